#include "cli/cli_args.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "engine/ini_file.h"
#include "engine/option_table.h"
#include "imaging/core/global_settings.h"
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

const char* const kConvertHelpTemplate =
    "Usage: ardenvale-cli convert [options] INPUT... -o OUTDIR\n"
    "\n"
    "INPUT is an image file or a folder (the readable images in it, by name).\n"
    "  -o, --output DIR        output folder (must exist)\n"
    "  -r, --recursive         also take images from subfolders\n"
    "  --format F              {formats} (default: original)\n"
    "  --color C               bw|gray|16|32|64|128|256|true (jpeg, jp2, j2k: gray|true)\n"
    "  --quality N             JPEG, WebP and AVIF quality 10..100 in steps of 5, or JPEG 2000\n"
    "                          1..9, 10..100\n"
    "  --lossless              WebP: lossless coding\n"
    "  --compression ENTRY     PNG 0..9; TIFF none|ccitt1d|g3fax1d|g3fax2d|g4fax|lzw|jpeg|\n"
    "                          packbits|zip|deflate; PDF none|rle|g3fax2d|g4fax|lzw|jpeg;\n"
    "                          PS rle|g4fax|g3fax2d|jpeg; ICO size 512|256|128|72|64|48|32|24|16\n"
    "                          (the full entry text, such as TIFF_LZW, works too)\n"
    "  --rotate R              90 (anticlockwise)|-90 (clockwise)|180|flipv|fliph\n"
    "  --scale PCT             resize by percentage, {Scale}\n"
    "  --size WxH              resize to a given size, each side {Width}\n"
    "  --fit MODE              with --size: stretch|crop|fit (default stretch)\n"
    "  --fill COLOR            with --fit fit: fill the rest with COLOR (#RRGGBB)\n"
    "  --brightness N          {signed:BrightValue} (negative darkens)\n"
    "  --contrast N            {signed:ContrastValue} (negative lowers)\n"
    "  --watermark FILE        draw this image on every output\n"
    "  --wm-pos P              {ShuiYinPos}, reading order from the top left (default 5)\n"
    "  --wm-margin X,Y         margins in pixels, {ShuiYinLR}\n"
    "  --wm-opacity N          {ShuiYinTrans} (default 255)\n"
    "  --wm-scale PCT          {ShuiYinScale} (default 100)\n"
    "  --dpi N                 write this resolution, {DPIvalue}\n"
    "  --keep-exif             copy the EXIF block of JPEG sources into JPEG outputs\n"
    "  --merge                 merge all pages into one file (tiff, dcx, pdf, ps, ico)\n"
    "  --paper NAME            PDF/PS paper: A0..A6, B5, US Letter, US Legal, US Ledger,\n"
    "                          US Tabloid\n"
    "  --margin CM             PDF page margin, {PDFMargin}\n"
    "  --ico-transparent       icons: the top-left colour becomes transparent\n"
    "  --set KEY=VALUE         any settings key of the [CONVERT] section\n"
    "  --overwrite             replace existing files (default: numbered names a-001.png)\n"
    "  --page N                page N (1-based) of multi-page sources (default 1)\n"
    "  --all-pages             every page of multi-page sources\n"
    "  --jobs N                files converted at a time (default: number of cores)\n"
    "  --quiet                 no progress bar and no summary\n"
    "  --strict                a file whose data is damaged fails instead of being\n"
    "                          converted with a warning\n"
    "  --limit-pixels N        largest image, in pixels (K, M, G: thousands, millions,\n"
    "                          billions; default 1073741824)\n"
    "  --limit-memory SIZE     largest pixel storage of one image (K, M, G: KiB, MiB,\n"
    "                          GiB; default 8G)\n"
    "\n"
    "Limits can also be set with ARDENVALE_LIMIT_PIXELS and ARDENVALE_LIMIT_MEMORY; an\n"
    "image beyond them fails with \"too large\" before it is decoded.\n"
    "\n"
    "Exit status: 0 all converted, 1 some failed, 2 usage error, 130 interrupted\n"
    "(Ctrl-C: the files in hand are finished; a second Ctrl-C stops at once),\n"
    "143 terminated. Temporary files are removed either way.\n";

const char* const kInfoHelp =
    "Usage: ardenvale-cli info [--json] FILE...\n"
    "\n"
    "Prints format, size, bits per sample, samples per pixel, resolution and page count.\n"
    "  --json                one JSON object per file (keys path, format, width, height,\n"
    "                        bits_per_sample, samples_per_pixel, dpi_x, dpi_y, pages, error)\n"
    "  --limit-pixels N      largest image to decode, in pixels (K, M, G)\n"
    "  --limit-memory SIZE   largest pixel storage of one image (K, M, G: KiB, MiB, GiB)\n";

const char* const kFormatsHelp =
    "Usage: ardenvale-cli formats\n"
    "\n"
    "Lists the file formats: name, extensions, whether they are read and written.\n";

namespace {

std::string FormatNames();
std::string RangeOf(const char* key);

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

// The first name of each output format, for messages and help.
std::string FormatNames() {
  std::string names;
  for (const engine::TOutputFormatSpec& f : engine::OutputFormats()) {
    const std::string all = f.CliNames;
    if (!names.empty()) names += ", ";
    names += all.substr(0, all.find(' '));
  }
  return names;
}

int FormatIndex(const std::string& value) {
  const int index = engine::OutputFormatByCliName(value);
  if (index < 0) Fail("--format: '" + value + "' is not one of " + FormatNames());
  return index;
}

// A number for the option row of Key, in that row's range.
int InRangeOf(const char* key, const std::string& option, const std::string& value) {
  const engine::TOptionSpec* spec = engine::OptionByKey(key);
  return IntInRange(option, value, static_cast<int>(spec->Min), static_cast<int>(spec->Max));
}

std::string RangeOf(const char* key) {
  const engine::TOptionSpec* spec = engine::OptionByKey(key);
  return std::to_string(spec->Min) + ".." + std::to_string(spec->Max);
}

// --brightness and --contrast: the amount's range either way.
int SignedAmount(const std::string& option, const std::string& value, const char* control) {
  const engine::TOptionSpec* spec = engine::OptionByControl(control);
  const int hi = static_cast<int>(spec->Max);
  return IntInRange(option, value, -hi, hi);
}

int64_t Limit(const std::string& option, const std::string& value, bool binary) {
  int64_t v = 0;
  if (!ParseLimit(value, binary, v))
    Fail(option + ": '" + value + "' is not a whole number above 0 with an optional K, M or G");
  return v;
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
  o.Width = InRangeOf("Width", "--size (width)", value.substr(0, x));
  o.Height = InRangeOf("Height", "--size (height)", value.substr(x + 1));
}

}  // namespace

// The help with every range and name taken from the option and format
// tables: "{Key}" becomes the range of that settings key, "{signed:Name}"
// the range either way of the unstored amount of control SpinEditName, and
// "{formats}" the format names.
std::string ConvertHelp() {
  std::string text = kConvertHelpTemplate;
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open)) {
    const size_t close = text.find('}', open);
    const std::string name = text.substr(open + 1, close - open - 1);
    std::string value;
    if (name == "formats") {
      value = FormatNames();
    } else if (name.starts_with("signed:")) {
      const engine::TOptionSpec* spec = engine::OptionByControl("SpinEdit" + name.substr(7));
      value = "-" + std::to_string(spec->Max) + ".." + std::to_string(spec->Max);
    } else {
      value = RangeOf(name.c_str());
    }
    text.replace(open, close - open + 1, value);
    open += value.size();
  }
  return text;
}

TConvertCommand ParseConvert(const std::vector<std::string>& args) {
  TConvertCommand c;
  TConvertOptions& o = c.Options;
  o.Type = engine::ofOriginal;
  int colour = -2;
  std::string quality, compression, fit;
  bool lossless = false;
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
    else if (a == "--lossless")
      lossless = true;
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
      o.Scale = InRangeOf("Scale", a, value());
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
      brightness = SignedAmount(a, value(), "SpinEditBrightValue");
    else if (a == "--contrast")
      contrast = SignedAmount(a, value(), "SpinEditContrastValue");
    else if (a == "--watermark") {
      c.Watermark = value();
      o.ShuiYin = true;
    } else if (a == "--wm-pos")
      o.ShuiYinPos = InRangeOf("ShuiYinPos", a, value());
    else if (a == "--wm-margin") {
      const std::string v = value();
      const size_t comma = v.find(',');
      if (comma == std::string::npos) Fail("--wm-margin: '" + v + "' is not X,Y such as 10,20");
      o.ShuiYinLR = InRangeOf("ShuiYinLR", a + " (X)", v.substr(0, comma));
      o.ShuiYinTB = InRangeOf("ShuiYinTB", a + " (Y)", v.substr(comma + 1));
    } else if (a == "--wm-opacity")
      o.ShuiYinTrans = InRangeOf("ShuiYinTrans", a, value());
    else if (a == "--wm-scale")
      o.ShuiYinScale = InRangeOf("ShuiYinScale", a, value());
    else if (a == "--dpi") {
      o.DPI = true;
      o.DPIvalue = InRangeOf("DPIvalue", a, value());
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
      o.PDFMargin = InRangeOf("PDFMargin", a, value());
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
    else if (a == "--strict")
      c.Strict = true;
    else if (a == "--limit-pixels")
      c.LimitPixels = Limit(a, value(), false);
    else if (a == "--limit-memory")
      c.LimitMemory = Limit(a, value(), true);
    else if (!a.empty() && a[0] == '-' && a != "-")
      Fail("unknown option " + a);
    else
      c.Inputs.push_back(a);
  }

  // Settings keys are checked like the flags: a known key, a value in its
  // range. The output format comes first, since the colour list depends on it.
  std::stable_sort(sets.begin(), sets.end(), [](const auto& x, const auto& y) {
    return EqualsNoCase(x.first, "Type") && !EqualsNoCase(y.first, "Type");
  });
  for (const auto& [key, text] : sets) {
    const engine::TOptionSpec* spec = engine::OptionByKey(key);
    if (!spec) Fail("--set: '" + key + "' is not a settings key of the [CONVERT] section");
    int64_t v = 0;
    std::string why;
    if (!engine::ParseOptionValue(*spec, o, text, v, why))
      Fail("--set " + std::string(spec->Key) + ": " + why);
    engine::SetOptionValue(*spec, o, v);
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
    const engine::TOutputFormatSpec* f = engine::OutputFormat(o.Type);
    if (!f || !f->QualityList) Fail("--quality applies to jpeg, jp2, j2k, webp and avif output");
    o.SetSecondIndex(SecondEntry(o.Type, "--quality", quality));
  }
  if (lossless) {
    if (o.Type != engine::ofWEBP) Fail("--lossless applies to webp output");
    if (!quality.empty()) Fail("--lossless and --quality cannot be used together");
    o.SetSecondIndex(SecondEntry(o.Type, "--lossless", engine::kWebpLosslessEntry));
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
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) Fail(a + " needs a value");
      return args[++i];
    };
    if (a == "--json")
      c.Json = true;
    else if (a == "--limit-pixels")
      c.LimitPixels = Limit(a, value(), false);
    else if (a == "--limit-memory")
      c.LimitMemory = Limit(a, value(), true);
    else if (!a.empty() && a[0] == '-' && a != "-")
      Fail("unknown option " + a);
    else
      c.Files.push_back(a);
  }
  if (c.Files.empty()) Fail("no files given");
  return c;
}

}  // namespace ardenvale::cli
