#include "cli/cli_args.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "engine/ini_file.h"
#include "imaging/core/ioparams.h"

namespace ardenvale::cli {

using engine::EqualsNoCase;
using engine::ParseInteger;
using engine::TConvertOptions;

const char* const kMainHelp =
    "Usage: ardenvale-cli <command> [options]\n"
    "\n"
    "Commands:\n"
    "  convert   convert image files into an output folder\n"
    "  info      show format, size, depth, resolution and pages of image files\n"
    "  formats   list the known file formats\n"
    "\n"
    "Run 'ardenvale-cli <command> --help' for the options of a command.\n";

const char* const kConvertHelp =
    "Usage: ardenvale-cli convert [options] INPUT... -o OUTDIR\n"
    "\n"
    "INPUT is an image file or a folder (the readable images in it, by name).\n"
    "  -o, --output DIR        output folder (must exist)\n"
    "  -r, --recursive         also take images from subfolders\n"
    "  --format F              original|bmp|jpeg|png|gif|tiff|pcx|tga|psd|jp2|j2k|dcx|\n"
    "                          wbmp|pdf|ps|ico (default: original)\n"
    "  --color C               bw|gray|16|32|64|128|256|true (jpeg, jp2, j2k: gray|true)\n"
    "  --quality N             JPEG quality 10..100 in steps of 5, or JPEG 2000 1..9, 10..100\n"
    "  --compression ENTRY     PNG 0..9; TIFF none|ccitt1d|g3fax1d|g3fax2d|g4fax|lzw|jpeg|\n"
    "                          packbits|zip|deflate; PDF none|rle|g3fax2d|g4fax|lzw|jpeg;\n"
    "                          PS rle|g4fax|g3fax2d|jpeg; ICO size 512|256|128|72|64|48|32|24|16\n"
    "                          (the full entry text, such as TIFF_LZW, works too)\n"
    "  --rotate R              90 (anticlockwise)|-90 (clockwise)|180|flipv|fliph\n"
    "  --scale PCT             resize by percentage, 5..10000\n"
    "  --size WxH              resize to a given size, each side 5..30000\n"
    "  --fit MODE              with --size: stretch|crop|fit (default stretch)\n"
    "  --fill COLOR            with --fit fit: fill the rest with COLOR (#RRGGBB)\n"
    "  --brightness N          -100..100 (negative darkens)\n"
    "  --contrast N            -100..100 (negative lowers)\n"
    "  --watermark FILE        draw this image on every output\n"
    "  --wm-pos P              1..9, reading order from the top left (default 5)\n"
    "  --wm-margin X,Y         margins in pixels, 0..500\n"
    "  --wm-opacity N          0..255 (default 255)\n"
    "  --wm-scale PCT          10..1000 (default 100)\n"
    "  --dpi N                 write this resolution, 10..500\n"
    "  --keep-exif             copy the EXIF block of JPEG sources into JPEG outputs\n"
    "  --merge                 merge all pages into one file (tiff, dcx, pdf, ps, ico)\n"
    "  --paper NAME            PDF/PS paper: A0..A6, B5, US Letter, US Legal, US Ledger,\n"
    "                          US Tabloid\n"
    "  --margin CM             PDF page margin, 0..5\n"
    "  --ico-transparent       icons: the top-left colour becomes transparent\n"
    "  --set KEY=VALUE         any settings key of the [CONVERT] section\n"
    "  --overwrite             replace existing files (default: numbered names a-001.png)\n"
    "  --page N                page N (1-based) of multi-page sources (default 1)\n"
    "  --all-pages             every page of multi-page sources\n"
    "  --jobs N                files converted at a time (default: number of cores)\n"
    "  --quiet                 no progress bar and no summary\n"
    "\n"
    "Exit status: 0 all converted, 1 some failed, 2 usage error, 130 interrupted.\n";

const char* const kInfoHelp =
    "Usage: ardenvale-cli info [--json] FILE...\n"
    "\n"
    "Prints format, size, bits per sample, samples per pixel, resolution and page count.\n"
    "  --json    one JSON object per file (keys path, format, width, height,\n"
    "            bits_per_sample, samples_per_pixel, dpi_x, dpi_y, pages, error)\n";

const char* const kFormatsHelp =
    "Usage: ardenvale-cli formats\n"
    "\n"
    "Lists the file formats: name, extensions, whether they are read and written.\n";

namespace {

[[noreturn]] void Fail(const std::string& message) {
  throw TUsageError{message};
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int IntInRange(const std::string& option, const std::string& value, int lo, int hi) {
  int64_t v = 0;
  if (!ParseInteger(value, v) || v < lo || v > hi)
    Fail(option + ": '" + value + "' is not a whole number from " + std::to_string(lo) + " to " +
         std::to_string(hi));
  return static_cast<int>(v);
}

int FormatIndex(const std::string& value) {
  static const std::map<std::string, int> formats = {
      {"original", engine::ofOriginal}, {"bmp", engine::ofBMP},  {"jpeg", engine::ofJPEG},
      {"jpg", engine::ofJPEG},          {"png", engine::ofPNG},  {"gif", engine::ofGIF},
      {"tiff", engine::ofTIFF},         {"tif", engine::ofTIFF}, {"pcx", engine::ofPCX},
      {"tga", engine::ofTGA},           {"psd", engine::ofPSD},  {"jp2", engine::ofJP2},
      {"j2k", engine::ofJ2K},           {"dcx", engine::ofDCX},  {"wbmp", engine::ofWBMP},
      {"pdf", engine::ofPDF},           {"ps", engine::ofPS},    {"ico", engine::ofICON},
      {"icon", engine::ofICON}};
  const auto it = formats.find(Lower(value));
  if (it == formats.end())
    Fail("--format: '" + value +
         "' is not one of original, bmp, jpeg, png, gif, tiff, pcx, tga, psd, jp2, j2k, dcx, "
         "wbmp, pdf, ps, ico");
  return it->second;
}

int ColourPosition(const std::string& value) {
  static const std::map<std::string, int> colours = {{"bw", 0},  {"gray", 1}, {"grey", 1},
                                                     {"16", 2},  {"32", 3},   {"64", 4},
                                                     {"128", 5}, {"256", 6},  {"true", 7}};
  const auto it = colours.find(Lower(value));
  if (it == colours.end())
    Fail("--color: '" + value + "' is not one of bw, gray, 16, 32, 64, 128, 256, true");
  return it->second;
}

// Finds Value in the second list of the chosen format: the entry text, the
// text without its format prefix and "(B/W)" suffix, or for icons the size.
int SecondEntry(int type, const std::string& option, const std::string& value) {
  const auto& list = engine::SecondList(type);
  if (list.empty()) Fail(option + ": the chosen --format has no quality or compression choice");
  const std::string v = Lower(value);
  for (size_t i = 0; i < list.size(); ++i) {
    std::string e = Lower(list[i]);
    if (e == v) return static_cast<int>(i);
    if (const size_t u = e.find('_'); u != std::string::npos) e = e.substr(u + 1);
    if (const size_t b = e.find("(b/w)"); b != std::string::npos) e = e.substr(0, b);
    if (e == v || (e == "uncompressed" && v == "none")) return static_cast<int>(i);
    if (type == engine::ofICON && std::to_string(engine::IconSizeOfEntry(list[i])) == v)
      return static_cast<int>(i);
  }
  std::string allowed;
  for (const auto& e : list) allowed += (allowed.empty() ? "" : ", ") + e;
  Fail(option + ": '" + value + "' is not one of " + allowed);
}

TColor ParseColour(const std::string& value) {
  std::string v = value;
  if (!v.empty() && v[0] == '#') v = v.substr(1);
  static const std::map<std::string, TColor> named = {{"black", 0x000000}, {"white", 0xFFFFFF},
                                                      {"red", 0x0000FF},   {"green", 0x00FF00},
                                                      {"blue", 0xFF0000},  {"gray", 0x808080}};
  if (const auto it = named.find(Lower(v)); it != named.end()) return it->second;
  if (v.size() != 6 || !std::all_of(v.begin(), v.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
      }))
    Fail("--fill: '" + value +
         "' is not a colour (#RRGGBB or black, white, red, green, blue, gray)");
  const uint32_t rgb = static_cast<uint32_t>(std::stoul(v, nullptr, 16));
  // TColor keeps red in the low byte.
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

void ParseSize(const std::string& value, TConvertOptions& o) {
  const size_t x = Lower(value).find('x');
  if (x == std::string::npos) Fail("--size: '" + value + "' is not WIDTHxHEIGHT, such as 800x600");
  o.Width = IntInRange("--size (width)", value.substr(0, x), 5, 30000);
  o.Height = IntInRange("--size (height)", value.substr(x + 1), 5, 30000);
}

}  // namespace

TConvertCommand ParseConvert(const std::vector<std::string>& args) {
  TConvertCommand c;
  TConvertOptions& o = c.Options;
  o.Type = engine::ofOriginal;
  int colour = -2;
  std::string quality, compression, fit;
  std::vector<std::pair<std::string, std::string>> sets;
  bool haveScale = false, haveSize = false;
  int brightness = 0, contrast = 0;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) Fail(a + " needs a value");
      return args[++i];
    };
    if (a == "-o" || a == "--output")
      c.OutputFolder = value();
    else if (a == "-r" || a == "--recursive")
      c.Recurse = true;
    else if (a == "--format")
      o.Type = FormatIndex(value());
    else if (a == "--color" || a == "--colour")
      colour = ColourPosition(value());
    else if (a == "--quality")
      quality = value();
    else if (a == "--compression")
      compression = value();
    else if (a == "--rotate") {
      const std::string r = Lower(value());
      static const std::map<std::string, int> rotations = {{"90", 0},  {"-90", 1},   {"270", 1},
                                                           {"180", 2}, {"flipv", 3}, {"fliph", 4}};
      const auto it = rotations.find(r);
      if (it == rotations.end())
        Fail("--rotate: '" + r + "' is not one of 90, -90, 180, flipv, fliph");
      o.Rotate90 = true;
      o.RotateIdx = it->second;
    } else if (a == "--scale") {
      o.Scale = IntInRange(a, value(), 5, 10000);
      haveScale = true;
    } else if (a == "--size") {
      ParseSize(value(), o);
      haveSize = true;
    } else if (a == "--fit")
      fit = Lower(value());
    else if (a == "--fill") {
      o.Fill = true;
      o.FillColor = ParseColour(value());
    } else if (a == "--brightness")
      brightness = IntInRange(a, value(), -100, 100);
    else if (a == "--contrast")
      contrast = IntInRange(a, value(), -100, 100);
    else if (a == "--watermark") {
      c.Watermark = value();
      o.ShuiYin = true;
    } else if (a == "--wm-pos")
      o.ShuiYinPos = IntInRange(a, value(), 1, 9);
    else if (a == "--wm-margin") {
      const std::string v = value();
      const size_t comma = v.find(',');
      if (comma == std::string::npos) Fail("--wm-margin: '" + v + "' is not X,Y such as 10,20");
      o.ShuiYinLR = IntInRange(a + " (X)", v.substr(0, comma), 0, 500);
      o.ShuiYinTB = IntInRange(a + " (Y)", v.substr(comma + 1), 0, 500);
    } else if (a == "--wm-opacity")
      o.ShuiYinTrans = IntInRange(a, value(), 0, 255);
    else if (a == "--wm-scale")
      o.ShuiYinScale = IntInRange(a, value(), 10, 1000);
    else if (a == "--dpi") {
      o.DPI = true;
      o.DPIvalue = IntInRange(a, value(), 10, 500);
    } else if (a == "--keep-exif")
      o.Exif = true;
    else if (a == "--merge")
      o.InOne = true;
    else if (a == "--paper") {
      const std::string v = value();
      const int idx = PaperSizeIndex(v, -1);
      if (idx < 0 || idx > 11)
        Fail("--paper: '" + v +
             "' is not one of A0, A1, A2, A3, A4, A5, A6, B5, US Letter, "
             "US Legal, US Ledger, US Tabloid");
      o.Paper = kPaperSizes[idx].Name;
    } else if (a == "--margin")
      o.PDFMargin = IntInRange(a, value(), 0, 5);
    else if (a == "--ico-transparent")
      o.IcoTran = true;
    else if (a == "--set") {
      const std::string v = value();
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) Fail("--set: '" + v + "' is not KEY=VALUE");
      sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--overwrite")
      o.Rename = false;
    else if (a == "--page")
      c.Page = IntInRange(a, value(), 1, 1000000) - 1;
    else if (a == "--all-pages")
      c.AllPages = true;
    else if (a == "--jobs" || a == "-j")
      c.Jobs = IntInRange(a, value(), 1, 256);
    else if (a == "--quiet" || a == "-q")
      c.Quiet = true;
    else if (!a.empty() && a[0] == '-' && a != "-")
      Fail("unknown option " + a);
    else
      c.Inputs.push_back(a);
  }

  if (!sets.empty()) {
    static const char* const kKeys[] = {
        "Type",      "Color",   "JPEG_Com",  "PNG_Com",   "Tiff_Com",     "JP2000_Com",
        "PDF_Com",   "PS_Com",  "ICO_Com",   "DPI",       "DPIvalue",     "Exif",
        "PDFMargin", "InOne",   "IcoTran",   "Rotate90",  "RotateIdx",    "Resize",
        "UseScale",  "Scale",   "ResizeCut", "Width",     "Height",       "Fill",
        "FillColor", "ShuiYin", "ShuiYinLR", "ShuiYinTB", "ShuiYinTrans", "ShuiYinScale",
        "ShuiYinPos"};
    engine::TIniFile ini;
    engine::WriteOptions(ini, "CONVERT", o, true);
    for (const auto& [key, val] : sets) {
      if (std::none_of(std::begin(kKeys), std::end(kKeys),
                       [&](const char* k) { return EqualsNoCase(k, key); }))
        Fail("--set: '" + key + "' is not a settings key of the [CONVERT] section");
      ini.WriteString("CONVERT", key, val);
    }
    const TConvertOptions before = o;
    engine::ReadOptions(ini, "CONVERT", o, true);
    o.Paper = before.Paper;
    o.Rename = before.Rename;
  }

  if (haveScale && haveSize) Fail("--scale and --size cannot be used together");
  if (haveScale || haveSize) {
    o.Resize = true;
    o.UseScale = haveScale;
  }
  if (!fit.empty()) {
    if (!haveSize) Fail("--fit needs --size");
    if (fit == "stretch")
      o.ResizeCut = 0;
    else if (fit == "crop")
      o.ResizeCut = 1;
    else if (fit == "fit")
      o.ResizeCut = 2;
    else
      Fail("--fit: '" + fit + "' is not one of stretch, crop, fit");
  }
  if (colour != -2) {
    if (o.ShortColourList()) {
      if (colour != 1 && colour != 7)
        Fail("--color: jpeg, jp2 and j2k output takes only gray or true");
      o.Color = colour == 1 ? 0 : 1;
    } else {
      o.Color = colour;
    }
  } else if (sets.empty()) {
    // Without --color the image keeps its depth: no colour handling at all.
    o.Color = -1;
  }
  if (!quality.empty()) {
    if (o.Type != engine::ofJPEG && o.Type != engine::ofJP2 && o.Type != engine::ofJ2K)
      Fail("--quality applies to jpeg, jp2 and j2k output");
    o.SetSecondIndex(SecondEntry(o.Type, "--quality", quality));
  }
  if (!compression.empty()) o.SetSecondIndex(SecondEntry(o.Type, "--compression", compression));
  o.BrightMode = brightness > 0 ? 0 : brightness < 0 ? 1 : 2;
  o.BrightValue = std::abs(brightness);
  o.ContrastMode = contrast > 0 ? 0 : contrast < 0 ? 1 : 2;
  o.ContrastValue = std::abs(contrast);

  if (c.Inputs.empty()) Fail("no input files or folders given");
  if (c.OutputFolder.empty()) Fail("no output folder given (-o DIR)");
  return c;
}

TInfoCommand ParseInfo(const std::vector<std::string>& args) {
  TInfoCommand c;
  for (const std::string& a : args) {
    if (a == "--json")
      c.Json = true;
    else if (!a.empty() && a[0] == '-' && a != "-")
      Fail("unknown option " + a);
    else
      c.Files.push_back(a);
  }
  if (c.Files.empty()) Fail("no files given");
  return c;
}

}  // namespace ardenvale::cli
