// Interoperability with independent readers and writers: ImageMagick,
// netpbm (ppmtotga, tgatoppm) and, for the 1-bit files the other two refuse,
// Pillow. Files they write decode to their pixels; every variant we write
// decodes to our pixels in each of them.
//
// No independent reader here takes 4-bit TGA files (ImageMagick, tgatoppm
// and Pillow all refuse the depth), so the 4-bit output is checked only
// against our own reader, in tga_writer_test.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/proc/colour_reduce.h"
#include "tests/formats/tga/tga_test_util.h"
#include "tests/support/oracle.h"
#include "tests/support/test_support.h"

namespace ardenvale::test {
namespace {

constexpr int32_t kW = 37, kH = 23;
const char* const kPython = "/usr/bin/python3";

enum TReader : unsigned { kMagick = 1, kNetpbm = 2, kPillow = 4 };

class TgaOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureQuantizerInstalled(); }
  void SetUp() override {
    if (!HaveTool("convert") || !HaveTool("tgatoppm") || !HaveTool("ppmtotga") ||
        !RunTool(std::string(kPython) + " -c 'import PIL'"))
      GTEST_SKIP() << "ImageMagick, netpbm or Pillow is missing";
  }

  std::string Path(const std::string& name) const { return dir_ / name; }

  // A colourful source picture made by ImageMagick.
  std::string Source(const std::string& name, const std::string& extra = "") {
    const std::string path = Path(name);
    EXPECT_TRUE(RunTool("convert -size " + std::to_string(kW) + "x" + std::to_string(kH) +
                        " gradient:'#20c040'-'#f03080' -swirl 120 " + extra + " -depth 8 " +
                        Quote(path)));
    return path;
  }

  // Our reading of a file.
  std::unique_ptr<TLoaded> Ours(const std::string& file) { return LoadTga(ReadFileBytes(file)); }

  // The pixels Reader gives for File, as a binary PNM or raw RGBA samples.
  ::testing::AssertionResult Matches(TReader reader, const std::string& file,
                                     const TPxBitmap& ours) {
    const std::string out = Path("reference.ppm");
    std::filesystem::remove(out);
    if (reader == kMagick) {
      // ImageMagick records the row order and the right-to-left bit as an
      // orientation instead of moving the pixels; -auto-orient applies it.
      TRawRef ref{ours.Width(), ours.Height(), 4, {}};
      const std::string raw = Path("reference.rgba");
      std::filesystem::remove(raw);
      if (!RunTool("convert " + Quote(file) + " -auto-orient -depth 8 rgba:" + Quote(raw)) ||
          (ref.bytes = ReadFileBytes(raw)).size() != size_t{4} * ref.width * ref.height)
        return ::testing::AssertionFailure() << "ImageMagick did not decode " << file;
      if (auto colours = SamePixels(ours, ref); !colours) return colours << " (ImageMagick)";
      for (int32_t y = 0; y < ref.height; ++y)
        for (int32_t x = 0; x < ref.width; ++x)
          if (ours.Alpha(x, y) != ref.Alpha(x, y))
            return ::testing::AssertionFailure()
                   << "alpha at " << x << "," << y << " ours " << int(ours.Alpha(x, y))
                   << " ImageMagick " << int(ref.Alpha(x, y));
      return ::testing::AssertionSuccess();
    }
    const std::string command =
        reader == kNetpbm
            ? "tgatoppm " + Quote(file) + " > " + Quote(out)
            : std::string(kPython) + " -c \"import sys; from PIL import Image; " +
                  "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')\" " +
                  Quote(file) + " " + Quote(out);
    TRefImage ref;
    if (!DecodeWith(command, out, ref))
      return ::testing::AssertionFailure()
             << (reader == kNetpbm ? "tgatoppm" : "Pillow") << " did not decode " << file;
    if (ref.maxValue == 31) return SameFiveBitColours(ours, ref);
    return SamePixels(ours, ref) << (reader == kNetpbm ? " (tgatoppm)" : " (Pillow)");
  }

  // tgatoppm gives 15/16-bit colours at five bits a channel; ours are those
  // values times 8.
  static ::testing::AssertionResult SameFiveBitColours(const TPxBitmap& ours,
                                                       const TRefImage& ref) {
    if (ours.Width() != ref.width || ours.Height() != ref.height)
      return ::testing::AssertionFailure() << "size differs";
    for (int32_t y = 0; y < ref.height; ++y)
      for (int32_t x = 0; x < ref.width; ++x) {
        const TRGB c = ours.Pixel(x, y);
        if (c.r != ref.At(x, y, 0) * 8 || c.g != ref.At(x, y, 1) * 8 || c.b != ref.At(x, y, 2) * 8)
          return ::testing::AssertionFailure() << "five-bit colour at " << x << "," << y;
      }
    return ::testing::AssertionSuccess();
  }

  TTempDir dir_;
};

struct TForeignCase {
  const char* name;
  std::string command;  // {src} and {out}
  uint8_t imageType, depth;
};

std::string Fill(std::string command, const std::string& src, const std::string& out) {
  for (const auto& [key, value] : {std::pair{"{src}", src}, std::pair{"{out}", out}}) {
    const size_t at = command.find(key);
    if (at != std::string::npos) command.replace(at, std::string(key).size(), Quote(value));
  }
  return command;
}

// ImageMagick writes the top row first but marks its files as starting at
// the bottom, so standard readers (ours, tgatoppm, Pillow, ImageMagick's own
// after -auto-orient) all show them upside down, and agree on every pixel.
TEST_F(TgaOracle, ImageMagickFilesDecodeToImageMagicksPixels) {
  const std::string src = Source("src.png", "-alpha set -channel A -fx 'i/w' +channel");
  const TForeignCase cases[] = {
      {"true colour", "convert {src} -alpha off -type TrueColor {out}", 2, 24},
      {"true colour RLE", "convert {src} -alpha off -type TrueColor -compress RLE {out}", 10, 24},
      {"with alpha", "convert {src} -type TrueColorAlpha {out}", 2, 32},
      {"with alpha RLE", "convert {src} -type TrueColorAlpha -compress RLE {out}", 10, 32},
      {"grey", "convert {src} -alpha off -colorspace Gray -type Grayscale {out}", 3, 8},
      {"grey RLE", "convert {src} -alpha off -colorspace Gray -type Grayscale -compress RLE {out}",
       11, 8},
      {"palette", "convert {src} -alpha off -colors 50 -type Palette {out}", 1, 8},
      {"palette RLE", "convert {src} -alpha off -colors 50 -type Palette -compress RLE {out}", 9,
       8},
  };
  for (const TForeignCase& c : cases) {
    const std::string file = Path(std::string("magick-") + std::to_string(&c - cases) + ".tga");
    ASSERT_TRUE(RunTool(Fill(c.command, src, file))) << c.name;
    const TBytes data = ReadFileBytes(file);
    ASSERT_GT(data.size(), 18u) << c.name;
    ASSERT_EQ(data[2], c.imageType) << c.name;
    ASSERT_EQ(data[16], c.depth) << c.name;
    auto r = LoadTga(data);
    ASSERT_TRUE(r->ok) << c.name << ": " << r->status.Failure.Text();
    EXPECT_EQ(r->bitmap.HasAlphaChannel(), c.depth == 32) << c.name;
    for (TReader reader : {kMagick, kNetpbm, kPillow}) {
      EXPECT_TRUE(Matches(reader, file, r->bitmap)) << c.name;
    }
  }
}

TEST_F(TgaOracle, NetpbmFilesDecodeToTgatoppmsPixels) {
  const std::string src = Source("src.ppm", "-colors 60");
  struct Case {
    const char* options;
    uint8_t imageType, depth, mapBits;
  };
  const Case cases[] = {
      {"-rgb", 10, 24, 0},        {"-rgb -norle", 2, 24, 0}, {"-cmap", 9, 8, 24},
      {"-cmap -norle", 1, 8, 24}, {"-cmap16", 9, 8, 15},     {"-cmap16 -norle", 1, 8, 15},
      {"-mono", 11, 8, 0},        {"-mono -norle", 3, 8, 0},
  };
  for (const Case& c : cases) {
    const std::string file = Path(std::string("netpbm-") + std::to_string(&c - cases) + ".tga");
    ASSERT_TRUE(
        RunTool("ppmtotga " + std::string(c.options) + " " + Quote(src) + " > " + Quote(file)))
        << c.options;
    const TBytes data = ReadFileBytes(file);
    ASSERT_GT(data.size(), 18u) << c.options;
    ASSERT_EQ(data[2], c.imageType) << c.options;
    ASSERT_EQ(data[16], c.depth) << c.options;
    ASSERT_EQ(data[7], c.mapBits) << c.options;
    auto r = LoadTga(data);
    ASSERT_TRUE(r->ok) << c.options << ": " << r->status.Failure.Text();
    EXPECT_TRUE(Matches(kNetpbm, file, r->bitmap)) << c.options;
  }
}

// Layouts neither tool writes, made by hand: each decodes in the readers
// that take it as it does in ours.
TEST_F(TgaOracle, HandMadeLayoutsDecodeLikeTheIndependentReaders) {
  struct Case {
    const char* name;
    TTgaSpec spec;
    unsigned readers;
  };
  std::vector<Case> cases;
  {
    // Right to left, bottom row first; tgatoppm and Pillow ignore the bit.
    TTgaSpec s;
    s.width = 3;
    s.height = 2;
    s.descriptor = 0x10;
    s.pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9, 80, 80, 80, 200, 200, 200};
    cases.push_back({"right to left", s, kMagick});
    s.descriptor = 0x30;
    cases.push_back({"right to left, top row first", s, kMagick});
  }
  {
    // Packets across rows, bottom row first, repeated and literal; Pillow
    // refuses a packet that crosses a row.
    TTgaSpec s;
    s.imageType = 11;
    s.depth = 8;
    s.width = 5;
    s.height = 3;
    s.pixels = {0x86, 40, 0x04, 1, 2, 3, 4, 5, 0x83, 250};
    cases.push_back({"grey packets across rows", s, kMagick | kNetpbm});
    TTgaSpec t;
    t.imageType = 10;
    t.width = 3;
    t.height = 3;
    t.pixels = {0x83, 1, 2, 3, 0x02, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0x81, 5, 6, 7};
    cases.push_back({"colour packets across rows", t, kMagick | kNetpbm});
  }
  {
    // A 16-bit colour map (ppmtotga writes 15-bit ones) and 15/16-bit pixels.
    TTgaSpec s;
    s.mapType = 1;
    s.imageType = 1;
    s.mapLength = 4;
    s.mapEntryBits = 16;
    for (uint16_t v : {0x0000, 0x7FFF, 0x03E0 | 0x8000, 0x4C15}) Put16(s.map, v);
    s.depth = 8;
    s.width = 4;
    s.height = 2;
    s.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
    cases.push_back({"16-bit colour map", s, kNetpbm});
    TTgaSpec p;
    p.depth = 16;
    p.width = 3;
    p.height = 2;
    for (uint16_t v : {0x7C00, 0x03E0, 0x001F, 0xFFFF, 0x1234, 0x0421}) Put16(p.pixels, v);
    cases.push_back({"16-bit pixels", p, kNetpbm});
    p.depth = 15;
    cases.push_back({"15-bit pixels", p, kNetpbm});
  }
  for (const Case& c : cases) {
    const std::string file =
        Path(std::string("hand-") + std::to_string(&c - cases.data()) + ".tga");
    ASSERT_TRUE(WriteFileBytes(file, BuildTga(c.spec)));
    auto r = Ours(file);
    ASSERT_TRUE(r->ok) << c.name << ": " << r->status.Failure.Text();
    for (TReader reader : {kMagick, kNetpbm, kPillow})
      if (c.readers & reader) {
        EXPECT_TRUE(Matches(reader, file, r->bitmap)) << c.name;
      }
  }
}

TEST_F(TgaOracle, EveryVariantWeWriteDecodesToOurPixelsInTheirReaders) {
  struct Case {
    const char* name;
    int32_t bits, samples;
    bool compressed, grey, alpha, bilevel;
    unsigned readers;
  };
  const Case cases[] = {
      {"1-bit", 1, 1, false, false, false, true, kPillow},
      {"8-bit map", 8, 1, false, false, false, false, kMagick | kNetpbm | kPillow},
      {"8-bit map RLE", 8, 1, true, false, false, false, kMagick | kNetpbm | kPillow},
      {"8-bit grey", 8, 1, false, true, false, false, kMagick | kNetpbm | kPillow},
      {"8-bit grey RLE", 8, 1, true, true, false, false, kMagick | kNetpbm | kPillow},
      {"24-bit", 8, 3, false, false, false, false, kMagick | kNetpbm | kPillow},
      {"24-bit RLE", 8, 3, true, false, false, false, kMagick | kNetpbm | kPillow},
      {"32-bit", 8, 3, true, false, true, false, kMagick | kNetpbm | kPillow},
  };
  TPxBitmap picture;
  FillPattern(picture, kW, kH, 5);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < 9; ++x) picture.SetPixel(x, y, MakeRGB(10, 200, 30));  // runs
  for (const Case& c : cases) {
    TPxBitmap image;
    image.Assign(picture);
    if (c.bilevel) image.SetPixelFormat(px1g);
    if (c.alpha)
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) image.SetAlpha(x, y, static_cast<uint8_t>(x * 7 + y));
    TPxBitmap source;
    source.Assign(image);
    TImageIO io(&image);
    io.Params().BitsPerSample = c.bits;
    io.Params().SamplesPerPixel = c.samples;
    io.Params().TgaCompressed = c.compressed;
    io.Params().TgaGrayscale = c.grey;
    const std::string file = Path(std::string("ours-") + std::to_string(&c - cases) + ".tga");
    ASSERT_TRUE(io.SaveToFile(file, ftTGA)) << c.name;
    auto r = Ours(file);
    ASSERT_TRUE(r->ok) << c.name << ": " << r->status.Failure.Text();
    // Lossless depths give back the picture itself.
    if (c.bits == 1 || c.samples == 3) {
      EXPECT_TRUE(SameImage(r->bitmap, source)) << c.name;
    }
    for (TReader reader : {kMagick, kNetpbm, kPillow})
      if (c.readers & reader) {
        EXPECT_TRUE(Matches(reader, file, r->bitmap)) << c.name;
      }
  }
}

}  // namespace
}  // namespace ardenvale::test
