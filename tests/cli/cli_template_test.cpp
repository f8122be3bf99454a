// ardenvale-cli convert --template: a template's options and watermark image,
// the options that override it, and files that are no templates.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/cli_args.h"
#include "cli/cli_commands.h"
#include "engine/template_file.h"
#include "formats/register_formats.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/bitmap_io.h"
#include "imaging/io/registry.h"
#include "tests/support/test_support.h"

namespace ardenvale::cli {
namespace {

// Tests build a template file and source images in a temporary folder, run "convert" on them
// inside this process and read the results back from "out".
class CliTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    formats::RegisterBuiltinFormats();
    // A fatal failure in SetUp keeps the test body from running, so no test works without its
    // folder.
    ASSERT_TRUE(dir_.Valid());
    std::filesystem::create_directories(dir_ / "out");
  }

  std::string Path(const std::string& name) const { return dir_ / name; }

  // A template of Options, with Image (the bytes of a file) embedded when
  // it is not empty.
  std::string WriteTemplate(const std::string& name, const engine::TConvertOptions& options,
                            const std::string& image = {}) {
    engine::TTemplate t;
    // The options are stored as settings text, and the watermark is added as a named file beside
    // it. A template can therefore carry an image even when its options leave the watermark off.
    t.OptionsIni = engine::TemplateOptionsText(options);
    if (!image.empty()) t.Files.push_back({engine::kTemplateWatermarkName, image});
    EXPECT_TRUE(engine::SaveTemplateFile(Path(name), t));
    return Path(name);
  }

  // Paints every pixel in one colour, so a single pixel tells later whether a watermark covers it.
  // Red is the high byte of rgb: 0xFF0000 reads back as (255, 0, 0).
  std::string WriteImage(const std::string& name, int32_t w, int32_t h, uint32_t rgb,
                         int32_t type) {
    TPxBitmap b;
    // EXPECT is used because ASSERT returns without a value, which a function that returns a
    // string does not allow.
    EXPECT_TRUE(b.Allocate(w, h, px24RGB));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) b.SetPixel(x, y, rgb);
    EXPECT_TRUE(SaveBitmapToFile(b, Path(name), type));
    return Path(name);
  }

  // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string.
  static std::string Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }

  // Puts "convert" in front of its own copy of the arguments. Normal output is dropped; err, when
  // given, is replaced on every call and so holds the last run only.
  int Run(std::vector<std::string> args, std::string* err = nullptr) {
    std::ostringstream out, errors;
    args.insert(args.begin(), "convert");
    const int status = RunCli(args, out, errors);
    if (err) *err = errors.str();
    return status;
  }

  test::TTempDir dir_;
};

TEST_F(CliTemplateTest, TemplateOptionsAndTheOptionsThatOverrideThem) {
  engine::TConvertOptions o;
  o.Type = engine::ofBMP;
  o.Resize = true;
  o.UseScale = true;
  o.Scale = 50;
  const std::string tmpl = WriteTemplate("half.ecv", o);
  const std::string in = WriteImage("a.bmp", 40, 20, 0x336699, ftBMP);

  struct Case {
    std::vector<std::string> extra;
    std::string output;
    int32_t width, height;
  };
  // The order matters, because --numbered takes the next free number for the name and extension.
  // The PNG starts again at 001, and the last case gets 003 after the two earlier BMP files. Sizes
  // follow from 40 x 20: 75 percent gives 30 x 15.
  const Case cases[] = {
      {{}, "a-001.bmp", 20, 10},
      {{"--scale", "25"}, "a-002.bmp", 10, 5},
      {{"--format", "png"}, "a-001.png", 20, 10},
      {{"--set", "Scale=75"}, "a-003.bmp", 30, 15},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {in,     "-o",    Path("out"), "--template",
                                     tmpl,   "--quiet", "--numbered"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string err;
    ASSERT_EQ(Run(args, &err), 0) << err;
    TPxBitmap out;
    ASSERT_TRUE(LoadBitmapFromFile(out, Path("out/" + c.output))) << c.output;
    EXPECT_EQ(out.Width(), c.width) << c.output;
    EXPECT_EQ(out.Height(), c.height) << c.output;
  }
}

TEST_F(CliTemplateTest, ColourKeepsItsDepthWhenTheFormatIsOverridden) {
  // Color is an index into the list of one format, while the colour position means the same depth
  // in all of them. Changing the format has to keep the position and look up a new index.
  struct Case {
    int type;
    int color;  // index in the template's list
    std::vector<std::string> extra;
    int expectedColor;
    int expectedPosition;
  };
  // True colour is index 1 for JPEG but 7 for PNG, so the third row turns 1 into 7 with the
  // position unchanged. A depth the new format lacks becomes true colour. A colour given on the
  // command line counts in the list of the new format, as in the last two rows.
  const Case cases[] = {
      {engine::ofJPEG, 1, {}, 1, 7},                   // true colour stays an index
      {engine::ofJPEG, 0, {"--format", "bmp"}, 1, 1},  // grey
      {engine::ofJPEG, 1, {"--format", "png"}, 7, 7},  // true colour
      {engine::ofBMP, 4, {"--format", "jpeg"}, 1, 7},  // 64 colours: not offered
      {engine::ofBMP, 1, {"--format", "jpeg"}, 0, 1},  // grey is offered
      {engine::ofBMP, 4, {"--format", "jpeg", "--color", "gray"}, 0, 1},
      {engine::ofBMP, 4, {"--set", "Type=2", "--set", "Color=0"}, 0, 1},
  };
  for (const Case& c : cases) {
    engine::TConvertOptions o;
    o.Type = c.type;
    o.Color = c.color;
    const std::string tmpl = WriteTemplate("colour.ecv", o);
    // Only the parser runs here, so "in.bmp" and "out" need not exist and "convert" is left out.
    // The template is read from disk and written anew for each case.
    std::vector<std::string> args = {"in.bmp", "-o", "out", "--template", tmpl};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const TConvertCommand command = ParseConvert(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(command.Options.Color, c.expectedColor);
    EXPECT_EQ(command.Options.ColourPosition(), c.expectedPosition);
  }
}

TEST_F(CliTemplateTest, EmbeddedWatermarkIsDrawnWhenTheTemplateTurnsItOn) {
  const std::string in = WriteImage("a.bmp", 40, 30, 0x000000, ftBMP);
  const std::string mark = Bytes(WriteImage("mark.png", 4, 4, 0xFFFFFF, ftPNG));
  engine::TConvertOptions o;
  o.Type = engine::ofBMP;
  o.Color = 7;  // true colour: the red mark stays red
  o.ShuiYin = true;
  // Position 9 is the bottom right corner; the next two values are the distances from the right
  // and the bottom edge.
  o.ShuiYinPos = 9;
  o.ShuiYinLR = 2;
  o.ShuiYinTB = 3;
  const std::string on = WriteTemplate("on.ecv", o, mark);
  // The second template still embeds the image, so its run shows that the switch decides and not
  // the presence of a watermark.
  o.ShuiYin = false;
  const std::string off = WriteTemplate("off.ecv", o, mark);

  std::string err;
  ASSERT_EQ(Run({in, "-o", Path("out"), "--template", on, "--quiet", "--numbered"}, &err), 0)
      << err;
  TPxBitmap out;
  ASSERT_TRUE(LoadBitmapFromFile(out, Path("out/a-001.bmp")));
  EXPECT_EQ(out.Pixel(34, 23), MakeRGB(255, 255, 255));  // 40 - 2 - 4, 30 - 3 - 4
  // The mark is 4 pixels wide and high, so it ends at 34 + 3 = 37 and 23 + 3 = 26. The two checks
  // below look just outside its right and left edges.
  EXPECT_EQ(out.Pixel(37, 26), MakeRGB(255, 255, 255));
  EXPECT_EQ(out.Pixel(38, 26), MakeRGB(0, 0, 0));
  EXPECT_EQ(out.Pixel(33, 23), MakeRGB(0, 0, 0));

  ASSERT_EQ(Run({in, "-o", Path("out"), "--template", off, "--quiet", "--numbered"}, &err), 0)
      << err;
  ASSERT_TRUE(LoadBitmapFromFile(out, Path("out/a-002.bmp")));
  EXPECT_EQ(out.Pixel(34, 23), MakeRGB(0, 0, 0));

  // A watermark file given on the command line wins over the template's.
  const std::string red = WriteImage("red.bmp", 4, 4, 0xFF0000, ftBMP);
  ASSERT_EQ(Run({in, "-o", Path("out"), "--template", on, "--watermark", red, "--quiet",
                 "--numbered"},
                &err),
            0)
      << err;
  ASSERT_TRUE(LoadBitmapFromFile(out, Path("out/a-003.bmp")));
  EXPECT_EQ(out.Pixel(34, 23), MakeRGB(255, 0, 0));
}

TEST_F(CliTemplateTest, FilesThatAreNoTemplatesAreUsageErrors) {
  const std::string in = WriteImage("a.bmp", 4, 4, 0, ftBMP);
  engine::TConvertOptions o;
  o.Type = engine::ofBMP;
  const std::string good = WriteTemplate("good.ecv", o);
  const std::string whole = Bytes(good);
  {
    // The temporary stream closes at the end of the statement, so the shortened file is complete
    // before a command reads it.
    std::ofstream(Path("cut.ecv"), std::ios::binary) << whole.substr(0, whole.size() - 3);
    std::ofstream(Path("png.ecv"), std::ios::binary) << Bytes(WriteImage("x.png", 2, 2, 0, ftPNG));
  }
  // A template whose watermark image is not an image.
  engine::TConvertOptions on = o;
  // The watermark has to be on here, so that the run needs the embedded bytes as an image.
  on.ShuiYin = true;
  const std::string badImage = WriteTemplate("bad-image.ecv", on, "not a PNG at all");

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--template", Path("cut.ecv")}, "is cut short"},
      {{"--template", Path("png.ecv")}, "is not a template file"},
      {{"--template", Path("missing.ecv")}, "cannot be read"},
      {{"--template"}, "--template needs a value"},
      {{"--template", badImage}, "watermark image"},
  };
  for (const Case& c : cases) {
    // The case's arguments go last, which leaves a lone --template with nothing after it to take
    // as its value.
    std::vector<std::string> args = {in, "-o", Path("out"), "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string err;
    // Status 2 marks a usage error, unlike the 1 for a source that fails. The template is refused
    // before anything is converted, so "out" is still empty at the end.
    EXPECT_EQ(Run(args, &err), 2) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(Path("out")));
}

}  // namespace
}  // namespace ardenvale::cli
