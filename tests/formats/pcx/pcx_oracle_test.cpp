// Our PCX and DCX codecs against independent ones: files written by netpbm and
// ImageMagick decode to the pixels they were made from, and every variant our
// writer makes decodes to our pixels in both tools.
//
// ImageMagick 6 shows every 1-bit single-plane PCX with index 0 white and
// index 1 black, whatever the header palette says (netpbm, like us, follows
// the palette, and a file without one is black on 0, white on 1). Our 1-bit
// files are checked against that rule in ImageMagick; netpbm must agree with
// us exactly. pcxtoppm reads no uncompressed PCX ("unknown encoding scheme"),
// so our raw files are checked with ImageMagick only.

#include <gtest/gtest.h>

#include <sstream>

#include "formats/register_formats.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"
#include "imaging/proc/colour_reduce.h"
#include "tests/formats/pcx/pcx_test_util.h"
#include "tests/support/oracle.h"

namespace ardenvale::test {
namespace {

// Checks the codec in both directions with command-line tools as judges. The fixture draws one
// pattern, stores it as src.ppm and has pnmquant derive copies with few colours; the tests then
// pass these to a tool and read the result with our reader, or write them with our writer and let
// the tools decode them. Header bytes are asserted before pixels are compared, so a file in an
// unexpected layout fails instead of quietly testing something else. Work files live in a
// directory made for each test, and the variants of one test overwrite the same file.
constexpr int32_t kW = 37, kH = 23;  // odd: padded plane lines in every layout

// Replaces each placeholder with the shell-quoted path, searching from the start again after every
// replacement. A path must therefore not contain a placeholder: its own would be found again
// without end, and "{out}" inside the source path would be replaced in the second round.
std::string Expand(std::string cmd, const std::string& src, const std::string& out) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{src}", Quote(src)},
                            std::pair<std::string, std::string>{"{out}", Quote(out)}})
    for (size_t p; (p = cmd.find(key)) != std::string::npos;) cmd.replace(p, key.size(), value);
  return cmd;
}

class PcxOracle : public ::testing::Test {
 protected:
  // Registration is needed once for the whole suite, while the images are made afresh for each
  // test in SetUp.
  static void SetUpTestSuite() {
    formats::RegisterBuiltinFormats();
    EnsureQuantizerInstalled();
  }
  void SetUp() override {
    // A missing tool skips the test rather than failing it. GTEST_SKIP returns from SetUp, so
    // nothing below runs and the test body is not entered.
    if (!HaveTool("convert") || !HaveTool("mogrify") || !HaveTool("identify"))
      GTEST_SKIP() << "ImageMagick is not installed";
    if (!HaveTool("pcxtoppm") || !HaveTool("ppmtopcx") || !HaveTool("pnmquant"))
      GTEST_SKIP() << "netpbm is not installed";
    ASSERT_TRUE(dir_.Valid());
    FillPattern(source_, kW, kH, 7);
    WriteRefPpm(Path("src.ppm"), source_);
    // Sources of few colours, made by netpbm's own quantiser.
    for (int n : {2, 4, 8, 16, 200})
      ASSERT_TRUE(RunTool("pnmquant " + std::to_string(n) + " " + Quote(Path("src.ppm")) + " > " +
                          Quote(Path("q" + std::to_string(n) + ".ppm")) + " 2>/dev/null"));
  }

  std::string Path(const std::string& name) const { return dir_ / name; }

  // Reads expected pixels with the tests' own PNM parser, so that a mistake in the library's
  // reader cannot hide on both sides of a comparison.
  static TRefImage Ppm(const std::string& path) {
    TRefImage ref;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(ParseRefPnm(ReadFileBytes(path), ref)) << path;
    return ref;
  }

  // The pixels of a PNM file as an image, through our PNM reader.
  static std::unique_ptr<TPxBitmap> Loaded(const std::string& path) {
    auto b = std::make_unique<TPxBitmap>();
    TImageIO io(b.get());
    EXPECT_TRUE(io.LoadFromFile(path, false)) << path;
    return b;
  }

  TTempDir dir_;
  TPxBitmap source_;
};

// One file made by a foreign tool: how to make it, and the layout its header must show.
struct TToolVariant {
  const char* name;
  std::string command;  // {src} and {out} are replaced
  const char* source;   // the file the tool was given, whose pixels must come back
  // Expected values of header bytes 3, 65 and 2, in this order.
  uint8_t bits, planes, encoding;
};

TEST_F(PcxOracle, FilesWrittenByOtherToolsReadIdentically) {
  // The same source appears under several options because the layout, not the colours, is under
  // test: q4.ppm comes as 2 planes of 1 bit, as 4 planes of 1 bit and as 1 plane of 2 bits, and
  // all three must give the same pixels.
  const std::vector<TToolVariant> variants = {
      {"netpbm 2 colours, 1 plane", "ppmtopcx {src} > {out}", "q2.ppm", 1, 1, 1},
      {"netpbm 4 colours, 2 planes", "ppmtopcx {src} > {out}", "q4.ppm", 1, 2, 1},
      {"netpbm 8 colours, 3 planes", "ppmtopcx {src} > {out}", "q8.ppm", 1, 3, 1},
      {"netpbm 16 colours, 4 planes", "ppmtopcx {src} > {out}", "q16.ppm", 1, 4, 1},
      {"netpbm 4 colours in 4 planes", "ppmtopcx -planes=4 {src} > {out}", "q4.ppm", 1, 4, 1},
      {"netpbm packed 1 bit", "ppmtopcx -packed {src} > {out}", "q2.ppm", 1, 1, 1},
      {"netpbm packed 2 bits", "ppmtopcx -packed {src} > {out}", "q4.ppm", 2, 1, 1},
      {"netpbm packed 4 bits", "ppmtopcx -packed {src} > {out}", "q16.ppm", 4, 1, 1},
      {"netpbm 8 bits of 16 colours", "ppmtopcx -8bit {src} > {out}", "q16.ppm", 8, 1, 1},
      {"netpbm 8 bits", "ppmtopcx {src} > {out}", "q200.ppm", 8, 1, 1},
      {"netpbm 24 bits", "ppmtopcx {src} > {out}", "src.ppm", 8, 3, 1},
      {"netpbm 24 bits of 16 colours", "ppmtopcx -24bit {src} > {out}", "q16.ppm", 8, 3, 1},
      {"ImageMagick 24 bits", "convert {src} {out}", "src.ppm", 8, 3, 1},
      {"ImageMagick 24 bits raw", "convert {src} -compress none {out}", "src.ppm", 8, 3, 0},
      {"ImageMagick 8 bits", "convert {src} -type palette {out}", "q200.ppm", 8, 1, 1},
      {"ImageMagick 8 bits raw", "convert {src} -type palette -compress none {out}", "q200.ppm", 8,
       1, 0},
  };
  for (const TToolVariant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string out = Path("variant.pcx");
    // Only the error output is dropped here; commands that write to standard output already carry
    // their own redirection to {out}.
    ASSERT_TRUE(RunTool(Expand(v.command, Path(v.source), out) + " 2>/dev/null"));
    const auto data = ReadFileBytes(out);
    // 128 bytes is the fixed PCX header, so the header bytes looked at below exist.
    ASSERT_GE(data.size(), 128u);
    // Which layout comes out is the tool's choice. Without this check a tool that chose
    // differently would leave the named layout untested while the pixels still matched.
    ASSERT_EQ(data[3], v.bits) << "the tool wrote another layout";
    ASSERT_EQ(data[65], v.planes) << "the tool wrote another layout";
    ASSERT_EQ(data[2], v.encoding);
    auto r = ReadPcxBytes(data);
    ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
    EXPECT_TRUE(SamePixels(r->bitmap, Ppm(Path(v.source))));
  }
}

TEST_F(PcxOracle, AlphaPlaneOfImageMagickComesBack) {
  const std::string out = Path("alpha.pcx");
  // The expression i/w makes alpha a ramp over the columns, from 0 at the left edge to 36/37 at
  // the right, so a shifted or swapped plane shows.
  ASSERT_TRUE(RunTool("convert " + Quote(Path("src.ppm")) +
                      " -alpha set -channel A -fx 'i/w' +channel " + Quote(out)));
  const auto data = ReadFileBytes(out);
  // Red, green, blue and alpha: a file without the fourth plane would prove nothing here.
  ASSERT_EQ(data[65], 4);
  auto r = ReadPcxBytes(data);
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  TRawRef ref;
  // The expected values come from ImageMagick's decoding of the same file, which spares the test
  // from repeating how the ramp was rounded to bytes.
  ASSERT_TRUE(ImageMagickDecode(out, "rgba", kW, kH, Path("im"), ref));
  EXPECT_TRUE(SamePixels(r->bitmap, ref));
  // The reader hands over the fourth plane as a separate mask, not as part of the bitmap.
  ASSERT_TRUE(r->mask);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) ASSERT_EQ(r->mask->GetPixel(x, y), ref.Alpha(x, y)) << x;
}

// One call of our writer: the parameters asked for, and the header the file must then have. The
// two can differ, as 5 bits per sample (32 colours) are stored as 8 bits per pixel.
struct TOurVariant {
  const char* name;
  const char* source;  // "src.ppm", "q16.ppm", ... or "bilevel", "two colours"
  int32_t bitsPerSample, samplesPerPixel;
  bool compressed;
  uint8_t bits, planes;
};

TEST_F(PcxOracle, FilesWeWriteDecodeIdenticallyInBothTools) {
  const std::vector<TOurVariant> variants = {
      {"1 bit black and white", "bilevel", 1, 1, true, 1, 1},
      {"1 bit black and white raw", "bilevel", 1, 1, false, 1, 1},
      {"1 bit of two colours", "two colours", 1, 1, true, 1, 1},
      {"4 bits", "q16.ppm", 4, 1, true, 4, 1},
      {"4 bits raw", "q16.ppm", 4, 1, false, 4, 1},
      {"4 bits from many colours", "src.ppm", 4, 1, true, 4, 1},
      {"8 bits", "q200.ppm", 8, 1, true, 8, 1},
      {"8 bits raw", "q200.ppm", 8, 1, false, 8, 1},
      {"8 bits of 32 colours", "src.ppm", 5, 1, true, 8, 1},
      {"8 bits from many colours", "src.ppm", 8, 1, true, 8, 1},
      {"24 bits", "src.ppm", 8, 3, true, 8, 3},
      {"24 bits raw", "src.ppm", 8, 3, false, 8, 3},
  };
  for (const TOurVariant& v : variants) {
    SCOPED_TRACE(v.name);
    TPxBitmap image;
    const std::string name = v.source;
    if (name == "bilevel") {
      // Already a 1-bit image, so no colours need to be reduced. Black falls where x * (y + 1) is
      // a multiple of 3, which includes the whole first column.
      image.Allocate(kW, kH, px1g);
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) image.SetPixel(x, y, (x * y + x) % 3 ? 0xFFFFFFu : 0u);
    } else if (name == "two colours") {
      // A 24-bit image that holds just two colours, neither of them black or white: the 1-bit file
      // must carry both in its header palette.
      image.Allocate(kW, kH, px24RGB);
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
          image.SetPixel(x, y, (x + 2 * y) % 5 ? MakeRGB(230, 40, 10) : MakeRGB(20, 30, 160));
    } else {
      TImageIO io(&image);
      ASSERT_TRUE(io.LoadFromFile(Path(name), false));
    }
    // The callback sets the parameters that the writer is to follow for this variant.
    auto written = WritePcxBytes(image, [&](TIOParams& p) {
      p.BitsPerSample = v.bitsPerSample;
      p.SamplesPerPixel = v.samplesPerPixel;
      p.PcxCompressed = v.compressed;
    });
    ASSERT_FALSE(written.aborting) << written.status.Failure.Text();
    ASSERT_EQ(written.data[3], v.bits);
    ASSERT_EQ(written.data[65], v.planes);
    const std::string file = Path("ours.pcx");
    ASSERT_TRUE(WriteFileBytes(file, written.data));
    // Our own decoding is the reference for both tools. The source image cannot serve for all
    // variants, because src.ppm loses colours when it is written with a palette.
    auto ours = ReadPcxBytes(written.data);
    ASSERT_FALSE(ours->aborting);
    // Palette output of images with few colours is exact.
    if (name != "src.ppm" || v.planes == 3) {
      EXPECT_TRUE(SamePixels(ours->bitmap, image));
    }

    if (v.compressed) {
      TRefImage netpbm;
      ASSERT_TRUE(
          DecodeWith("pcxtoppm " + Quote(file) + " > " + Quote(Path("nb.ppm")) + " 2>/dev/null",
                     Path("nb.ppm"), netpbm));
      EXPECT_TRUE(SamePixels(ours->bitmap, netpbm)) << "netpbm";
    }
    TRawRef im;
    ASSERT_TRUE(ImageMagickDecode(file, "rgb", kW, kH, Path("im"), im));
    if (v.bits == 1) {
      // The header palette starts at byte 16 with three bytes per entry, so entry 1 is at bytes 19
      // to 21.
      const TRGB one = MakeRGB(written.data[19], written.data[20], written.data[21]);
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          // The index is recovered from the decoded colour. A pixel equal to entry 1 must be black
          // in ImageMagick and any other must be white, whatever the two palette colours are.
          const bool indexOne = ours->bitmap.Pixel(x, y) == one;
          ASSERT_EQ(im.Colour(x, y), indexOne ? TRGB{} : MakeRGB(255, 255, 255))
              << "ImageMagick at " << x << "," << y;
        }
    } else {
      EXPECT_TRUE(SamePixels(ours->bitmap, im)) << "ImageMagick";
    }
  }
}

// identify's "page width x height" lines of a multi-page file.
std::vector<std::string> Pages(const std::string& file) {
  std::string out;
  // The doubled backslash lets identify receive \n and end each page's line itself. A failed run
  // gives an empty list, which equals none of the expected ones, so the caller's comparison fails.
  if (RunStatus("identify -format '%p %wx%h\\n' " + Quote(file), &out) != 0) return {};
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST_F(PcxOracle, DcxPagesAgreeWithImageMagick) {
  // ImageMagick's three pages, read page by page.
  const std::string theirs = Path("theirs.dcx");
  ASSERT_TRUE(RunTool("convert " + Quote(Path("src.ppm")) + " " + Quote(Path("q16.ppm")) + " " +
                      Quote(Path("q200.ppm")) + " " + Quote(theirs)));
  const std::vector<std::string> sources = {"src.ppm", "q16.ppm", "q200.ppm"};
  EXPECT_EQ(ImageCountInFile(theirs), 3);
  for (int i = 0; i < 3; ++i) {
    TPxBitmap page;
    TImageIO io(&page);
    // The page index has to be set before loading, since it selects the page to decode.
    io.Params().SetImageIndex(i);
    ASSERT_TRUE(io.LoadFromFile(theirs, false)) << i << " " << io.Status.Failure.Text();
    EXPECT_TRUE(SamePixels(page, Ppm(Path(sources[i])))) << "page " << i;
  }

  // Our three pages of different depths: identify counts them and shows
  // each one's pixels.
  const std::string ours = Path("ours.dcx");
  std::vector<std::unique_ptr<TPxBitmap>> images;
  // The second value is samples per pixel: 3 makes a 24-bit page, 1 a palette page. Together with
  // the bits set below, the pages are 24, 8 and 4 bits deep.
  const std::pair<std::string, int32_t> pages[] = {{"src.ppm", 3}, {"q200.ppm", 1}, {"q16.ppm", 1}};
  for (const auto& [name, samples] : pages) {
    images.push_back(std::make_unique<TPxBitmap>());
    TImageIO io(images.back().get());
    ASSERT_TRUE(io.LoadFromFile(Path(name), false));
    io.Params().SamplesPerPixel = samples;
    io.Params().BitsPerSample = name == "q16.ppm" ? 4 : 8;
    // The first image creates the file; the others are inserted behind the last page.
    if (images.size() == 1) {
      ASSERT_TRUE(io.SaveToFile(ours));
    } else {
      bool aborting = false;
      TProgressRec progress(aborting);
      // The new image is already in the list, so the index is its size less one: the second image
      // goes to index 1 and the file then has 2 pages.
      io.Params().SetImageIndex(static_cast<int32_t>(images.size()) - 1);
      ASSERT_EQ(InsertDcxPage(ours, *images.back(), io.Params(), progress),
                static_cast<int32_t>(images.size()));
    }
  }
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  EXPECT_EQ(Pages(ours), (std::vector<std::string>{"0 " + size, "1 " + size, "2 " + size}));
  for (int i = 0; i < 3; ++i) {
    TRawRef im;
    // The suffix "[i]" is ImageMagick's way to pick a single page of a file.
    ASSERT_TRUE(ImageMagickDecode(ours + "[" + std::to_string(i) + "]", "rgb", kW, kH,
                                  Path("im" + std::to_string(i)), im))
        << i;
    EXPECT_TRUE(SamePixels(*images[i], im)) << "page " << i;
  }

  // A page inserted into ImageMagick's file, whose table is 1024 entries
  // long: the rebuilt table is short and every page is still where it says.
  TPxBitmap inserted;
  // 9x31 differs from the 37x23 of the other pages, so identify's list shows where the page went.
  FillPattern(inserted, 9, 31, 99);
  bool aborting = false;
  TProgressRec progress(aborting);
  TIOParams params;
  params.SetImageIndex(1);
  // Inserting at index 1 moves the old pages 1 and 2 to 2 and 3, which makes 4 pages.
  ASSERT_EQ(InsertDcxPage(theirs, inserted, params, progress), 4);
  EXPECT_EQ(Pages(theirs),
            (std::vector<std::string>{"0 " + size, "1 9x31", "2 " + size, "3 " + size}));
  // The expected sources after the move. Slot 1 is not looked up, because that page is compared
  // with the inserted bitmap.
  const std::vector<std::string> order = {"src.ppm", "", "q16.ppm", "q200.ppm"};
  for (int i = 0; i < 4; ++i) {
    TRawRef im;
    // The decoder is told the size of the page, so the inserted one needs its own.
    const int32_t w = i == 1 ? 9 : kW, h = i == 1 ? 31 : kH;
    ASSERT_TRUE(ImageMagickDecode(theirs + "[" + std::to_string(i) + "]", "rgb", w, h,
                                  Path("re" + std::to_string(i)), im))
        << i;
    if (i == 1)
      EXPECT_TRUE(SamePixels(inserted, im));
    else
      EXPECT_TRUE(SamePixels(*Loaded(Path(order[i])), im)) << "page " << i;
  }
}

}  // namespace
}  // namespace ardenvale::test
