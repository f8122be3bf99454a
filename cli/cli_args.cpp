/*
 * Turns the words of the command line into checked command structures for convert and info, and
 * supplies the help texts. The raw words first go through NormaliseArguments, which puts them into
 * one plain form, option then value; ParseConvert and ParseInfo then walk that list and rely on
 * its shape. Ranges and format names come from the engine's tables, for the checks and the convert
 * help alike. A convert option therefore has three places to keep in step: the option lists, the
 * branch in ParseConvert and the help template. Usage errors leave as a thrown TUsageError.
 */
#include "cli/cli_args.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "engine/ini_file.h"
#include "engine/option_table.h"
#include "engine/template_file.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/ioparams.h"

namespace ardenvale::cli {

using engine::EqualsNoCase;
using engine::ParseInteger;
using engine::TConvertOptions;

const char* const kMainHelp =
    "Usage: ardenvale-cli <command> [options]\n"
    "       ardenvale-cli --version\n"
    "\n"
    "Commands:\n"
    "  convert   convert image files into an output folder or file\n"
    "  info      show format, size, depth, resolution and pages of image files\n"
    "  formats   list the known file formats\n"
    "\n"
    "Run 'ardenvale-cli <command> --help' for the options of a command.\n";

// Text in braces is a placeholder that ConvertHelp fills in, so a literal brace cannot stand here.
// A name in braces must be "formats", "signed:" plus the end of a control's name, or a key of the
// option table.
const char* const kConvertHelpTemplate =
    "Usage: ardenvale-cli convert [options] INPUT... -o OUTPUT\n"
    "\n"
    "INPUT is an image file, a folder (the readable images in it, by name) or - for\n"
    "standard input. OUTPUT is a folder (created when missing), a file when there is\n"
    "one source and the name ends in a format's extension, or - for standard output\n"
    "(--format needed). Outputs are named after their sources: photo.jpg gives\n"
    "photo.png.\n"
    "\n"
    "Names and files:\n"
    "  -o, --output OUTPUT     output folder, file or -\n"
    "  -r, --recursive         also take images from subfolders and recreate the\n"
    "                          folder tree under the output folder (files named\n"
    "                          directly keep their relative folders too)\n"
    "  --files-from FILE       also take the sources named in FILE (- for standard\n"
    "                          input), one a line\n"
    "  -0, --null              names in --files-from end with a NUL byte, not a newline\n"
    "  --shard I/N             convert only part I (0..N-1) of N of the sorted sources;\n"
    "                          N runs with I = 0..N-1 convert every file exactly once\n"
    "  --overwrite             replace existing output files\n"
    "  --skip-existing         leave existing output files alone and count them\n"
    "                          (without either an existing output fails that file)\n"
    "  --numbered              numbered names as the window makes them (photo-001.png),\n"
    "                          never replacing a file\n"
    "  --page N                page N (1-based) of multi-page sources (default 1)\n"
    "  --all-pages             every page of multi-page sources (photo-page2.png)\n"
    "\n"
    "Output format:\n"
    "  --format F              {formats} (default: original, or the\n"
    "                          output file's extension)\n"
    "  --color C               bw|gray|16|32|64|128|256|true (jpeg, jp2, j2k: gray|true);\n"
    "                          default: the source's colours are kept\n"
    "  --quality N             JPEG quality 1..100 (also without --format for JPEG\n"
    "                          sources), WebP and AVIF 10..100 in steps of 5, or\n"
    "                          JPEG 2000 1..9, 10..100\n"
    "  --lossless              WebP: lossless coding\n"
    "  --compression ENTRY     PNG 0..9; TIFF none|ccitt1d|g3fax1d|g3fax2d|g4fax|lzw|jpeg|\n"
    "                          packbits|zip|deflate; PDF none|rle|g3fax2d|g4fax|lzw|jpeg;\n"
    "                          PS rle|g4fax|g3fax2d|jpeg; ICO size 512|256|128|72|64|48|32|24|16\n"
    "                          (the full entry text, such as TIFF_LZW, works too)\n"
    "  --dpi N                 write this resolution, {DPIvalue}\n"
    "  --merge                 merge all pages into one file (tiff, dcx, pdf, ps, ico)\n"
    "  --paper NAME            PDF/PS paper: A0..A6, B5, US Letter, US Legal, US Ledger,\n"
    "                          US Tabloid\n"
    "  --margin CM             PDF page margin, {PDFMargin}\n"
    "  --ico-transparent       icons: the top-left colour becomes transparent\n"
    "\n"
    "Metadata: by default outputs keep the resolution and the embedded ICC colour\n"
    "profile (JPEG, PNG, TIFF, JP2), and pictures with an EXIF or TIFF orientation\n"
    "are written upright. The EXIF block is kept only when asked.\n"
    "  --keep-exif             keep the EXIF block in JPEG, TIFF and PNG outputs\n"
    "  --strip                 write no metadata: no EXIF block, no ICC profile\n"
    "\n"
    "Processing, in this order:\n"
    "  --rotate R              90 (anticlockwise)|-90 (clockwise)|180|flipv|fliph\n"
    "  --scale PCT             resize by percentage, {Scale} (50 or 50%)\n"
    "  --size WxH              resize into WxH keeping the aspect ratio, each side {Width}\n"
    "  --long-edge N           resize so that the longer side is N pixels\n"
    "  --fit MODE              with --size: fit (default: inside WxH), fill (fit, then\n"
    "                          pad to WxH with --fill), crop (cover WxH, cut the rest),\n"
    "                          stretch (exactly WxH, aspect ratio not kept)\n"
    "  --fill COLOR            padding colour of --fit fill (#RRGGBB or a name;\n"
    "                          default black)\n"
    "  --no-enlarge            images that would be scaled up keep their size\n"
    "  --watermark FILE        draw this image on every output\n"
    "  --wm-pos P              {ShuiYinPos}, reading order from the top left (default 5)\n"
    "  --wm-margin X,Y         margins in pixels, {ShuiYinLR}\n"
    "  --wm-opacity N          {ShuiYinTrans} (default 255)\n"
    "  --wm-scale PCT          {ShuiYinScale} (default 100)\n"
    "  --brightness N          {signed:BrightValue} (negative darkens)\n"
    "  --contrast N            {signed:ContrastValue} (negative lowers)\n"
    "  --set KEY=VALUE         any settings key of the [CONVERT] section\n"
    "  --template FILE         start from the options (and watermark image) of a\n"
    "                          template file (.ecv); the other options override it\n"
    "\n"
    "Running:\n"
    "  -j, --jobs N            files converted at a time (default: number of cores)\n"
    "  -v, --verbose           print 'input -> output' for every file written\n"
    "  --dry-run               print 'input -> output' for every file that would be\n"
    "                          written, and write nothing\n"
    "  -q, --quiet             no progress bar and no summary\n"
    "  --strict                a file whose data is damaged fails instead of being\n"
    "                          converted with a warning\n"
    "  --limit-pixels N        largest image, in pixels (K, M, G: thousands, millions,\n"
    "                          billions; default 1073741824)\n"
    "  --limit-memory SIZE     largest pixel storage of one image (K, M, G: KiB, MiB,\n"
    "                          GiB; default 8G)\n"
    "  -h, --help              this help\n"
    "  --version               the program's version\n"
    "\n"
    "Options take their value as the next argument or after '=' (--format=png, -j4);\n"
    "'--' ends the options. Limits can also be set with ARDENVALE_LIMIT_PIXELS and\n"
    "ARDENVALE_LIMIT_MEMORY; an image beyond them fails with \"too large\" before it\n"
    "is decoded.\n"
    "\n"
    "Exit status: 0 all converted (or skipped), 1 some failed, 2 usage error,\n"
    "130 interrupted (Ctrl-C: the files in hand are finished; a second Ctrl-C stops\n"
    "at once), 143 terminated. Temporary files are removed either way.\n";

const char* const kInfoHelp =
    "Usage: ardenvale-cli info [options] FILE...\n"
    "\n"
    "Prints format, size, bits per sample, samples per pixel, resolution and page count.\n"
    "  --json                one JSON object per file, one a line: path, format, width,\n"
    "                        height, bits_per_sample, samples_per_pixel, dpi_x, dpi_y,\n"
    "                        alpha, colour_space, compression, icc_profile,\n"
    "                        orientation, pages (one object per page with its width,\n"
    "                        height, bits_per_sample and samples_per_pixel), or error.\n"
    "                        Unknown values are null; name bytes that are not UTF-8\n"
    "                        are written as \\udcXX.\n"
    "  --format TEMPLATE     one line per file from TEMPLATE: %f path, %m format,\n"
    "                        %w width, %h height, %b bits per sample, %s samples per\n"
    "                        pixel, %x %y resolution, %n pages, %c colour space,\n"
    "                        %a alpha (yes/no), %o orientation, %%; \\n and \\t;\n"
    "                        unknown values print as '-'\n"
    "  --limit-pixels N      largest image to decode, in pixels (K, M, G)\n"
    "  --limit-memory SIZE   largest pixel storage of one image (K, M, G: KiB, MiB, GiB)\n"
    "  -h, --help            this help\n";

const char* const kFormatsHelp =
    "Usage: ardenvale-cli formats\n"
    "\n"
    "Lists the file formats: name, extensions, whether they are read and written.\n";

std::string VersionText() {
  return std::string("ardenvale-cli ") + ARDENVALE_VERSION;
}

namespace {

std::string FormatNames();
std::string RangeOf(const char* key);

// Being noreturn lets callers such as SecondEntry end on this call without a return value, and the
// failing cases in LoadTemplates do without a break.
[[noreturn]] void Fail(const std::string& message) {
  throw TUsageError{message};
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 are where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Checks the range on the 64-bit value before narrowing it. 4294967297, which would wrap to 1 in
// 32 bits, is refused this way. Both ends of the range are allowed.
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
    // CliNames holds the names of one format separated by spaces. With a single name find returns
    // npos and substr takes the whole text.
    names += all.substr(0, all.find(' '));
  }
  return names;
}

int FormatIndex(const std::string& value) {
  // A negative index means that no format has this name; the message then lists the names that
  // FormatNames gives.
  const int index = engine::OutputFormatByCliName(value);
  if (index < 0) Fail("--format: '" + value + "' is not one of " + FormatNames());
  return index;
}

// A number for the option row of Key, in that row's range.
int InRangeOf(const char* key, const std::string& option, const std::string& value) {
  // The key must have a row in the option table, as the row is used straight away. Callers pass
  // fixed keys, so what the user types does not decide the lookup.
  const engine::TOptionSpec* spec = engine::OptionByKey(key);
  return IntInRange(option, value, static_cast<int>(spec->Min), static_cast<int>(spec->Max));
}

std::string RangeOf(const char* key) {
  const engine::TOptionSpec* spec = engine::OptionByKey(key);
  return std::to_string(spec->Min) + ".." + std::to_string(spec->Max);
}

// --brightness and --contrast: the amount's range either way.
int SignedAmount(const std::string& option, const std::string& value, const char* control) {
  // Looks the row up by its control's name and uses its maximum for both directions: with a
  // maximum of 100 the range is -100 to 100. The row's own minimum plays no part.
  const engine::TOptionSpec* spec = engine::OptionByControl(control);
  const int hi = static_cast<int>(spec->Max);
  return IntInRange(option, value, -hi, hi);
}

// binary chooses what K, M and G stand for: powers of 1024 for memory sizes, powers of 1000 for
// pixel counts, as the help says.
int64_t Limit(const std::string& option, const std::string& value, bool binary) {
  int64_t v = 0;
  if (!ParseLimit(value, binary, v))
    Fail(option + ": '" + value + "' is not a whole number above 0 with an optional K, M or G");
  return v;
}

// Returns the place in the full list of eight colour depths, 0 for black and white up to 7 for
// true colour. Formats with the short list number their entries differently, so ParseConvert
// translates the result once the format is settled.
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
  // Formats without a second list stop here, so the loop and the message below have entries to
  // work with.
  if (list.empty()) Fail(option + ": the chosen --format has no quality or compression choice");
  const std::string v = Lower(value);
  for (size_t i = 0; i < list.size(); ++i) {
    std::string e = Lower(list[i]);
    // The full entry text is tried before it is cut down, so "tiff_lzw" matches as well as "lzw".
    if (e == v) return static_cast<int>(i);
    // An entry such as TIFF_LZW loses what stands up to its first underscore and becomes "lzw".
    // The next step cuts from "(b/w)" on. The first entry that matches wins.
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
  // The # is optional and is dropped before the names are looked up, so "#red" means the same as
  // "red".
  if (!v.empty() && v[0] == '#') v = v.substr(1);
  static const std::map<std::string, TColor> named = {{"black", 0x000000}, {"white", 0xFFFFFF},
                                                      {"red", 0x0000FF},   {"green", 0x00FF00},
                                                      {"blue", 0xFF0000},  {"gray", 0x808080}};
  if (const auto it = named.find(Lower(v)); it != named.end()) return it->second;
  // The length and digits are checked first because stoul would also take a sign, leading blanks
  // or a 0x prefix, and would throw its own exception for text that is no number.
  if (v.size() != 6 || !std::all_of(v.begin(), v.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
      }))
    Fail("--fill: '" + value +
         "' is not a colour (#RRGGBB or black, white, red, green, blue, gray)");
  // #FF8000 is read as 0xFF8000 and returned as 0x0080FF: red moves to the low byte, green stays
  // in the middle and blue goes on top. The table of names above is already in that order.
  const uint32_t rgb = static_cast<uint32_t>(std::stoul(v, nullptr, 16));
  // TColor keeps red in the low byte.
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

void ParseSize(const std::string& value, TConvertOptions& o) {
  // Searching a lower-case copy accepts 800X600 too. Lower changes no lengths, so the position
  // also fits the original text: 800x600 is split at 3 into 800 and 600.
  const size_t x = Lower(value).find('x');
  if (x == std::string::npos) Fail("--size: '" + value + "' is not WIDTHxHEIGHT, such as 800x600");
  o.Width = InRangeOf("Width", "--size (width)", value.substr(0, x));
  o.Height = InRangeOf("Height", "--size (height)", value.substr(x + 1));
}

// --template: the template's options, and its watermark image when it turns
// the watermark on. Every other option of the command line overrides them,
// so the templates are read before the rest.
bool LoadTemplates(const std::vector<std::string>& args, TConvertCommand& c) {
  bool loaded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--template") continue;
    if (i + 1 >= args.size()) Fail("--template needs a value");
    // Steps over the path, so that a path is not itself examined as an option.
    const std::string& path = args[++i];
    engine::TTemplate t;
    switch (engine::LoadTemplateFile(path, t)) {
      case engine::TTemplateResult::Ok:
        break;
      case engine::TTemplateResult::Foreign:
        Fail("--template: '" + path + "' is not a template file");
      case engine::TTemplateResult::Truncated:
        Fail("--template: '" + path + "' is cut short");
      case engine::TTemplateResult::Unreadable:
        Fail("--template: '" + path + "' cannot be read");
    }
    engine::ApplyTemplateOptions(t.OptionsIni, c.Options);
    const engine::TTemplateFile* image = engine::TemplateWatermark(t);
    // Replaced for each template, so the last one decides: if it has no image, or the watermark is
    // off after its options were applied, an image from an earlier template is dropped.
    c.TemplateWatermark = image && c.Options.ShuiYin ? image->Data : std::string();
    loaded = true;
  }
  return loaded;
}

// The entry of the colour list shown for O's format that keeps the colour
// depth Position, as the window keeps a choice when the format changes; the
// last entry (true colour) when that list has none.
int ShownColourIndex(const TConvertOptions& o, int position) {
  // In the full list position and index are the same. A negative position, which names no depth,
  // becomes the last entry.
  if (!o.ShortColourList()) return position >= 0 ? position : engine::kColourDepthCount - 1;
  const auto& shown = engine::kShortColourPositions;
  // In the short list the index is the place where the position is found. With gray at 0 and true
  // colour at 1, as ParseConvert numbers them, position 7 gives 1, and so does position 6 (256
  // colours), which is not in the list.
  const auto it = std::find(shown.begin(), shown.end(), position);
  return static_cast<int>(it != shown.end() ? it - shown.begin() : shown.size() - 1);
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
      // "signed:" is seven characters long, so {signed:BrightValue} looks up the control
      // SpinEditBrightValue. With a maximum of 100 the text would read -100..100.
      const engine::TOptionSpec* spec = engine::OptionByControl("SpinEdit" + name.substr(7));
      value = "-" + std::to_string(spec->Max) + ".." + std::to_string(spec->Max);
    } else {
      value = RangeOf(name.c_str());
    }
    text.replace(open, close - open + 1, value);
    // Goes on behind the inserted text, whose length differs from the placeholder's, so the
    // inserted text itself is not searched for braces.
    open += value.size();
  }
  return text;
}

namespace {

// The options that take a value. NormaliseArguments makes sure that one follows each of them, and
// the value() of ParseConvert relies on it. A name added here needs a branch in ParseConvert too,
// or the option and its value would both land among the inputs.
const std::vector<std::string>& ConvertValueOptions() {
  static const std::vector<std::string> v = {
      "-o",          "--output",      "--format",       "--color",        "--colour",
      "--quality",   "--compression", "--rotate",       "--scale",        "--size",
      "--fit",       "--fill",        "--long-edge",    "--brightness",   "--contrast",
      "--watermark", "--wm-pos",      "--wm-margin",    "--wm-opacity",   "--wm-scale",
      "--dpi",       "--paper",       "--margin",       "--set",          "--page",
      "-j",          "--jobs",        "--limit-pixels", "--limit-memory", "--files-from",
      "--shard",     "--template"};
  return v;
}

// The options that stand alone; a value attached to a long one with = is an error. An option that
// needs a value must not be listed here, since the word after it would be taken as an input.
const std::vector<std::string>& ConvertFlags() {
  static const std::vector<std::string> v = {"-r",           "--recursive",
                                             "--keep-exif",  "--strip",
                                             "--merge",      "--ico-transparent",
                                             "--overwrite",  "--skip-existing",
                                             "--numbered",   "--all-pages",
                                             "-q",           "--quiet",
                                             "-v",           "--verbose",
                                             "--dry-run",    "--strict",
                                             "--no-enlarge", "--lossless",
                                             "-0",           "--null",
                                             "-h",           "--help",
                                             "--version"};
  return v;
}

// The info command has its own lists: --format takes an output template here, where convert
// expects a file format.
const std::vector<std::string>& InfoValueOptions() {
  static const std::vector<std::string> v = {"--format", "--limit-pixels", "--limit-memory"};
  return v;
}

const std::vector<std::string>& InfoFlags() {
  static const std::vector<std::string> v = {"--json", "-h", "--help", "--version"};
  return v;
}

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Counts the single-character insertions, deletions and replacements that turn a into b, keeping
// one row of the usual table instead of the whole. "--merg" and "--merge" are 1 apart. An empty
// word gives the length of the other.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the value up and to the left, from the row before. It needs a variable of its own
    // because row[j - 1] has already been overwritten by the time it is wanted.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

[[noreturn]] void UnknownOption(const std::string& word, const std::vector<std::string>& known) {
  std::string message = "unknown option " + word;
  // An empty answer means that nothing was close enough, and the message then goes out without a
  // suggestion.
  const std::string near = NearestOption(word, known);
  if (!near.empty()) message += "; did you mean " + near + "?";
  Fail(message);
}

// The percentage of --scale: "50" or "50%".
std::string WithoutPercent(const std::string& value) {
  if (!value.empty() && value.back() == '%') return value.substr(0, value.size() - 1);
  return value;
}

}  // namespace

// Picks the known option with the smallest distance to the word, or returns an empty string when
// even that one is too far off. On a tie the earlier entry of the list wins, because a later one
// has to be strictly closer.
std::string NearestOption(const std::string& word, const std::vector<std::string>& known) {
  std::string name = word;
  // Cuts off an attached value, which would otherwise count as typing errors: "--qualty=80" is
  // compared as "--qualty".
  if (const size_t eq = name.find('='); eq != std::string::npos) name = name.substr(0, eq);
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& k : known) {
    if (k.size() < 3) continue;  // short options are not suggested
    // A unique start of a long option ("--over") is the likeliest meaning.
    size_t d = k.starts_with(name) && name.size() >= 4 ? 1 : EditDistance(name, k);
    if (best.empty() || d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  // Two errors are allowed for words of up to 11 characters, and a quarter of the length beyond
  // that, so 16 characters may have 4. The distance of 1 given to a unique or shared start is
  // within this limit.
  const size_t allowed = std::max<size_t>(2, name.size() / 4);
  return !best.empty() && bestDistance <= allowed ? best : std::string();
}

// Brings the spellings of an option into one form, so the parsers compare whole words:
// "--format=png" becomes "--format", "png" and "-rj4" becomes "-r", "-j", "4". Missing values,
// unwanted values and unknown options are reported here. Plain words stay where they were among
// the options.
std::vector<std::string> NormaliseArguments(const std::vector<std::string>& args,
                                            const std::vector<std::string>& valueOptions,
                                            const std::vector<std::string>& flags) {
  std::vector<std::string> out;
  std::vector<std::string> known = valueOptions;
  known.insert(known.end(), flags.begin(), flags.end());
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each word after "--" is passed on with a "--" of its own, so the parser can tell a file from
    // an option: "-- -a.png b" becomes "--", "-a.png", "--", "b". The rest is used up here, hence
    // the break.
    if (a == "--") {
      for (size_t k = i + 1; k < args.size(); ++k) {
        out.push_back("--");
        out.push_back(args[k]);
      }
      break;
    }
    // A lone "-" counts as a plain word, not an option, because it stands for standard input.
    if (a.size() < 2 || a[0] != '-') {
      out.push_back(a);
      continue;
    }
    if (a.starts_with("--")) {
      const size_t eq = a.find('=');
      // Without an = eq is npos, and substr returns the whole word.
      const std::string name = a.substr(0, eq);
      if (Contains(valueOptions, name)) {
        out.push_back(name);
        if (eq != std::string::npos) {
          // Cut at the first =, so later ones stay in the value: "--set=Color=1" gives "Color=1".
          // Nothing after the = gives an empty value, which is left to the parser to judge.
          out.push_back(a.substr(eq + 1));
        } else {
          if (i + 1 >= args.size()) Fail(name + " needs a value");
          // The next word is taken whatever it looks like. That is what lets "--brightness -20"
          // and "--output -" work.
          out.push_back(args[++i]);
        }
      } else if (Contains(flags, name)) {
        if (eq != std::string::npos) Fail(name + " takes no value");
        out.push_back(name);
      } else {
        UnknownOption(a, known);
      }
      continue;
    }
    // Short options: "-j4", "-o out", "-rq", "-rj4".
    for (size_t k = 1; k < a.size(); ++k) {
      const std::string name = std::string("-") + a[k];
      if (Contains(valueOptions, name)) {
        out.push_back(name);
        if (k + 1 < a.size()) {
          out.push_back(a.substr(k + 1));
        } else {
          if (i + 1 >= args.size()) Fail(name + " needs a value");
          out.push_back(args[++i]);
        }
        break;
      }
      // A wrong first letter reports the whole word, which may be a long option typed with one
      // dash. Further in, just the letter is named: "-rz" reports -z.
      if (!Contains(flags, name)) UnknownOption(k == 1 ? a : name, known);
      out.push_back(name);
    }
  }
  return out;
}

// Collects the long names from both lists, those with a value first; short forms such as -o are
// left out by the "--" test.
std::vector<std::string> ConvertOptionNames() {
  std::vector<std::string> names;
  for (const auto* list : {&ConvertValueOptions(), &ConvertFlags()})
    for (const std::string& n : *list)
      if (n.starts_with("--")) names.push_back(n);
  return names;
}

std::vector<std::string> InfoOptionNames() {
  std::vector<std::string> names;
  for (const auto* list : {&InfoValueOptions(), &InfoFlags()})
    for (const std::string& n : *list)
      if (n.starts_with("--")) names.push_back(n);
  return names;
}

// Works in three stages: templates first, then the options in the order given, then the settings
// that depend on one another. Choices whose meaning depends on the output format are only noted in
// the loop and resolved after it, so their place on the command line does not matter.
TConvertCommand ParseConvert(const std::vector<std::string>& raw) {
  const std::vector<std::string> args =
      NormaliseArguments(raw, ConvertValueOptions(), ConvertFlags());
  TConvertCommand c;
  TConvertOptions& o = c.Options;
  o.Type = engine::ofOriginal;
  // -2 means that --color was not given. It has to differ from -1, which in o.Color means that the
  // picture keeps its colours.
  int colour = -2;
  // Kept as text until the format is final: "--quality 80 --format webp" must be checked against
  // the WebP list although the format comes second.
  std::string quality, compression, fit;
  bool lossless = false;
  std::vector<std::pair<std::string, std::string>> sets;
  bool haveScale = false, haveSize = false, haveLongEdge = false, fillGiven = false;
  int brightness = 0, contrast = 0;
  const bool fromTemplate = LoadTemplates(args, c);
  // The format and colour as the template left them, noted before other options change them. The
  // colour step below needs both to carry the choice over to another format's list.
  const int templateType = o.Type;
  const int templateColour = o.ColourPosition();
  bool overwrite = false, skip = false;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // NormaliseArguments put every value right after its option.
    auto value = [&]() -> std::string { return args[++i]; };
    if (a == "--") {
      c.Inputs.push_back(value());
    } else if (a == "-h" || a == "--help" || a == "--version") {
      // Answered before the arguments are parsed.
    } else if (a == "-o" || a == "--output") {
      c.Output = value();
    } else if (a == "-r" || a == "--recursive") {
      c.Recurse = true;
    } else if (a == "--format") {
      o.Type = FormatIndex(value());
      c.FormatGiven = true;
    } else if (a == "--color" || a == "--colour") {
      colour = ColourPosition(value());
    } else if (a == "--quality") {
      quality = value();
    } else if (a == "--lossless") {
      lossless = true;
    } else if (a == "--compression") {
      compression = value();
    } else if (a == "--rotate") {
      const std::string r = Lower(value());
      // The numbers are places in the rotation list, not angles. -90 and 270 are the same
      // clockwise turn and share one entry.
      static const std::map<std::string, int> rotations = {{"90", 0},  {"-90", 1},   {"270", 1},
                                                           {"180", 2}, {"flipv", 3}, {"fliph", 4}};
      const auto it = rotations.find(r);
      if (it == rotations.end())
        Fail("--rotate: '" + r + "' is not one of 90, -90, 180, flipv, fliph");
      o.Rotate90 = true;
      o.RotateIdx = it->second;
    } else if (a == "--scale") {
      o.Scale = InRangeOf("Scale", a, WithoutPercent(value()));
      haveScale = true;
    } else if (a == "--size") {
      ParseSize(value(), o);
      haveSize = true;
    } else if (a == "--long-edge") {
      const int n = InRangeOf("Width", a, value());
      // Both sides of the box get the same length, and the resize step below picks the mode that
      // fits the picture inside it. A 4000 x 3000 picture with N = 1000 comes to 1000 x 750.
      o.Width = o.Height = n;
      haveLongEdge = true;
    } else if (a == "--fit") {
      fit = Lower(value());
    } else if (a == "--fill") {
      o.FillColor = ParseColour(value());
      fillGiven = true;
    } else if (a == "--no-enlarge") {
      o.NoEnlarge = true;
    } else if (a == "--brightness") {
      brightness = SignedAmount(a, value(), "SpinEditBrightValue");
    } else if (a == "--contrast") {
      contrast = SignedAmount(a, value(), "SpinEditContrastValue");
    } else if (a == "--watermark") {
      c.Watermark = value();
      o.ShuiYin = true;
    } else if (a == "--wm-pos") {
      o.ShuiYinPos = InRangeOf("ShuiYinPos", a, value());
    } else if (a == "--wm-margin") {
      const std::string v = value();
      const size_t comma = v.find(',');
      if (comma == std::string::npos) Fail("--wm-margin: '" + v + "' is not X,Y such as 10,20");
      o.ShuiYinLR = InRangeOf("ShuiYinLR", a + " (X)", v.substr(0, comma));
      o.ShuiYinTB = InRangeOf("ShuiYinTB", a + " (Y)", v.substr(comma + 1));
    } else if (a == "--wm-opacity") {
      o.ShuiYinTrans = InRangeOf("ShuiYinTrans", a, value());
    } else if (a == "--wm-scale") {
      o.ShuiYinScale = InRangeOf("ShuiYinScale", a, value());
    } else if (a == "--dpi") {
      o.DPI = true;
      o.DPIvalue = InRangeOf("DPIvalue", a, value());
    } else if (a == "--keep-exif") {
      o.Exif = true;
    } else if (a == "--strip") {
      o.StripMetadata = true;
    } else if (a == "--merge") {
      o.InOne = true;
    } else if (a == "--paper") {
      const std::string v = value();
      // -1 is the answer asked for when the name is unknown. The upper bound limits the choice to
      // the first twelve paper sizes, the ones the message lists.
      const int idx = PaperSizeIndex(v, -1);
      if (idx < 0 || idx > 11)
        Fail("--paper: '" + v +
             "' is not one of A0, A1, A2, A3, A4, A5, A6, B5, US Letter, "
             "US Legal, US Ledger, US Tabloid");
      // Stores the table's spelling of the name, not the user's.
      o.Paper = kPaperSizes[idx].Name;
    } else if (a == "--margin") {
      o.PDFMargin = InRangeOf("PDFMargin", a, value());
    } else if (a == "--ico-transparent") {
      o.IcoTran = true;
    } else if (a == "--set") {
      const std::string v = value();
      const size_t eq = v.find('=');
      // An empty key is refused, an empty value is not: "Key=" passes here and is judged when the
      // value is parsed.
      if (eq == std::string::npos || eq == 0) Fail("--set: '" + v + "' is not KEY=VALUE");
      sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--template") {
      // The path must still be skipped, or it would be taken for an input file.
      ++i;  // read before the other options
    } else if (a == "--overwrite") {
      overwrite = true;
    } else if (a == "--skip-existing") {
      skip = true;
    } else if (a == "--numbered") {
      c.Numbered = true;
    } else if (a == "--page") {
      // The user counts pages from 1, the command from 0, so --page 1 is stored as 0.
      c.Page = IntInRange(a, value(), 1, 1000000) - 1;
    } else if (a == "--all-pages") {
      c.AllPages = true;
    } else if (a == "--jobs" || a == "-j") {
      c.Jobs = IntInRange(a, value(), 1, 256);
    } else if (a == "--quiet" || a == "-q") {
      c.Quiet = true;
    } else if (a == "--verbose" || a == "-v") {
      c.Verbose = true;
    } else if (a == "--dry-run") {
      c.DryRun = true;
    } else if (a == "--strict") {
      c.Strict = true;
    } else if (a == "--limit-pixels") {
      c.LimitPixels = Limit(a, value(), false);
    } else if (a == "--limit-memory") {
      c.LimitMemory = Limit(a, value(), true);
    } else if (a == "--files-from") {
      c.FilesFrom = value();
    } else if (a == "-0" || a == "--null") {
      c.NulSeparated = true;
    } else if (a == "--shard") {
      const std::string v = value();
      const size_t slash = v.find('/');
      if (slash == std::string::npos) Fail("--shard: '" + v + "' is not I/N such as 0/4");
      c.ShardCount = IntInRange("--shard (N)", v.substr(slash + 1), 1, 1000000);
      c.ShardIndex = IntInRange("--shard (I)", v.substr(0, slash), 0, c.ShardCount - 1);
    } else {
      // What matched no option name is an input: a file, a folder or "-".
      c.Inputs.push_back(a);
    }
  }

  // Settings keys are checked like the flags: a known key, a value in its
  // range. The output format comes first, since the colour list depends on it.
  std::stable_sort(sets.begin(), sets.end(), [](const auto& x, const auto& y) {
    // Puts Type before the other keys and calls those equal, so the stable sort keeps them in the
    // order given. When a key is repeated, the last value stands.
    return EqualsNoCase(x.first, "Type") && !EqualsNoCase(y.first, "Type");
  });
  bool colourSet = false;
  // These run after the loop over the options, so --set replaces what an option stored in the same
  // setting: --scale 50 with --set Scale=30 gives 30.
  for (const auto& [key, text] : sets) {
    const engine::TOptionSpec* spec = engine::OptionByKey(key);
    if (!spec) Fail("--set: '" + key + "' is not a settings key of the [CONVERT] section");
    int64_t v = 0;
    std::string why;
    // The options as set so far are passed in because the range of a value can depend on the
    // format. On failure the reason comes back in why.
    if (!engine::ParseOptionValue(*spec, o, text, v, why))
      Fail("--set " + std::string(spec->Key) + ": " + why);
    engine::SetOptionValue(*spec, o, v);
    if (EqualsNoCase(key, "Color")) colourSet = true;
    if (EqualsNoCase(key, "Type")) c.FormatGiven = true;
  }

  if ((haveScale ? 1 : 0) + (haveSize ? 1 : 0) + (haveLongEdge ? 1 : 0) > 1)
    Fail("--scale, --size and --long-edge cannot be used together");
  // Skipped when no size option was given, so the resizing set by a template or by --set stays in
  // force.
  if (haveScale || haveSize || haveLongEdge) {
    o.Resize = true;
    o.UseScale = haveScale;
    // Inside the box, aspect ratio kept, unless --fit says otherwise.
    if (!haveScale) o.ResizeCut = 2;
  }
  if (!fit.empty()) {
    // The modes describe how a picture sits in a box of given width and height, which a percentage
    // or a single edge does not supply.
    if (!haveSize) Fail("--fit needs --size");
    if (fit == "stretch") {
      o.ResizeCut = 0;
    } else if (fit == "crop") {
      o.ResizeCut = 1;
    } else if (fit == "fit") {
      o.ResizeCut = 2;
    } else if (fit == "fill") {
      o.ResizeCut = 2;
      o.Fill = true;
    } else {
      Fail("--fit: '" + fit + "' is not one of fit, fill, crop, stretch");
    }
  }
  // A fill colour given with --fit fit pads as --fit fill does.
  if (fillGiven && haveSize && o.ResizeCut == 2) o.Fill = true;
  if (colour != -2) {
    if (o.ShortColourList()) {
      // The short list has two entries, gray and true colour, so positions 1 and 7 become the
      // indexes 0 and 1. Another depth is refused, not rounded to the nearest.
      if (colour != 1 && colour != 7)
        Fail("--color: jpeg, jp2 and j2k output takes only gray or true");
      o.Color = colour == 1 ? 0 : 1;
    } else {
      o.Color = colour;
    }
  } else if (fromTemplate) {
    // The template's colour is an index into the list of its own format.
    if (o.Type != templateType && !colourSet) o.Color = ShownColourIndex(o, templateColour);
  } else if (!colourSet) {
    // Without --color the image keeps its colours: no colour handling at all.
    o.Color = -1;
  }
  if (!quality.empty()) {
    c.QualityGiven = true;
    // ofOriginal is included because the format of each output then follows its source, which is
    // not known here.
    if (o.Type == engine::ofJPEG || o.Type == engine::ofOriginal) {
      // Any JPEG quality, not only the list's steps; without --format it
      // applies to the JPEG outputs of JPEG sources.
      o.JpegQualityValue = IntInRange("--quality", quality, 1, 100);
    } else {
      const engine::TOutputFormatSpec* f = engine::OutputFormat(o.Type);
      if (!f || !f->QualityList) Fail("--quality applies to jpeg, jp2, j2k, webp and avif output");
      o.SetSecondIndex(SecondEntry(o.Type, "--quality", quality));
    }
  }
  if (lossless) {
    if (o.Type != engine::ofWEBP) Fail("--lossless applies to webp output");
    if (!quality.empty()) Fail("--lossless and --quality cannot be used together");
    // Lossless coding is one entry of the same list that --quality chooses from, which is why the
    // two exclude each other.
    o.SetSecondIndex(SecondEntry(o.Type, "--lossless", engine::kWebpLosslessEntry));
  }
  // Runs after the quality step and writes through the same SetSecondIndex.
  if (!compression.empty()) o.SetSecondIndex(SecondEntry(o.Type, "--compression", compression));
  // The sign moves into the mode and the amount is stored without it: -20 gives mode 1 and value
  // 20, 20 gives mode 0 and value 20, and 0 gives mode 2. Contrast follows the same scheme.
  o.BrightMode = brightness > 0 ? 0 : brightness < 0 ? 1 : 2;
  o.BrightValue = std::abs(brightness);
  o.ContrastMode = contrast > 0 ? 0 : contrast < 0 ? 1 : 2;
  o.ContrastValue = std::abs(contrast);

  if (o.Exif && o.StripMetadata) Fail("--keep-exif and --strip cannot be used together");
  // The command line keeps EXIF wherever a writer can carry it.
  o.ExifAnyFormat = true;
  if (overwrite && skip) Fail("--overwrite and --skip-existing cannot be used together");
  if (c.Numbered && (overwrite || skip))
    Fail("--numbered never meets an existing file; drop --overwrite or --skip-existing");
  // Without either option an existing output makes that file fail. The check above has ruled out
  // both being set, so the order of the tests does not matter.
  c.Existing = overwrite ? TExisting::Overwrite : skip ? TExisting::Skip : TExisting::Fail;
  // Numbered names are the window's rename mode; plain names replace only
  // when allowed, which the command checks before the run.
  o.Rename = c.Numbered;

  // --files-from counts as a source by itself; whether its list holds names is not known yet.
  if (c.Inputs.empty() && c.FilesFrom.empty()) Fail("no input files or folders given");
  if (c.Output.empty()) Fail("no output given (-o DIR, -o FILE or -o -)");
  return c;
}

// The smaller counterpart of ParseConvert: the same normalised list, with nothing that depends on
// the order of the options. Words that are not options are collected as files.
TInfoCommand ParseInfo(const std::vector<std::string>& raw) {
  const std::vector<std::string> args = NormaliseArguments(raw, InfoValueOptions(), InfoFlags());
  TInfoCommand c;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string { return args[++i]; };
    // NormaliseArguments put this marker before each word that followed "--", so a file name
    // starting with a dash gets here without being read as an option.
    if (a == "--")
      c.Files.push_back(value());
    else if (a == "-h" || a == "--help" || a == "--version")
      continue;  // answered before the arguments are parsed
    else if (a == "--json")
      c.Json = true;
    else if (a == "--format") {
      c.Template = value();
      // A flag of its own, so that an empty template still counts as given and still conflicts
      // with --json.
      c.HasTemplate = true;
    } else if (a == "--limit-pixels")
      c.LimitPixels = Limit(a, value(), false);
    else if (a == "--limit-memory")
      c.LimitMemory = Limit(a, value(), true);
    else
      c.Files.push_back(a);
  }
  if (c.Json && c.HasTemplate) Fail("--json and --format cannot be used together");
  if (c.Files.empty()) Fail("no files given");
  return c;
}

}  // namespace ardenvale::cli
