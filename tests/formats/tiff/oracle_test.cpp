// Our codec against libtiff: files that libtiff's tiffcp writes in every
// compression and layout decode to the source pixels in our reader, and every
// file our writer produces passes tiffinfo and decodes to the same pixels
// through libtiff's tiff2rgba.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "formats/tiff/lzw.h"
#include "imaging/core/global_settings.h"
#include "tiff_test_util.h"

namespace ardenvale::tifftest {
namespace {

// Uses libtiff as the judge in both directions. On the reading side a Source couples a small file
// with a function for the colour of each pixel; tiffcp converts the file, our reader loads the
// result and ExpectPixels compares. On the writing side WriteAndDecode saves a bitmap, lets
// tiffinfo check the file and tiff2rgba decode it, and ExpectSame compares. The tools and our code
// pass data through fixed file names in ScratchDir, so a step must finish before the next
// overwrites its file. Tests are skipped when the tools are not installed.
struct Expected {
  TRGB rgb;
  // Opaque unless a source sets it, which matches the 255 that ExpectPixels assumes without a
  // mask.
  uint8_t alpha = 255;
};

// A source image: the file our mini writer makes and the colour each pixel
// must come out as.
struct Source {
  std::string name;
  MiniTiff tiff;
  // May stay empty, as in Cmyk; such a source must not go to ExpectPixels, because calling an
  // empty std::function throws.
  std::function<Expected(int32_t, int32_t)> expected;
};

// Stretches a sample to 8 bits so that the largest value becomes 255: 3 x 85 for two bits and 15 x
// 17 for four. Sixteen-bit samples keep their high byte.
uint8_t High(uint32_t v, int bps) {
  switch (bps) {
    case 1:
      return v ? 255 : 0;
    case 2:
      return static_cast<uint8_t>(v * 85);
    case 4:
      return static_cast<uint8_t>(v * 17);
    case 8:
      return static_cast<uint8_t>(v);
    default:
      return static_cast<uint8_t>(v >> 8);
  }
}

Source Colour(int bps, bool alpha) {
  Source s;
  s.name = "rgb" + std::to_string(bps) + (alpha ? "a" : "");
  // 67 x 45 is not a multiple of the tile sizes used below, so tiles at the right and bottom edges
  // are partly filled.
  s.tiff.width = 67;
  s.tiff.height = 45;
  s.tiff.spp = alpha ? 4 : 3;
  s.tiff.bps = bps;
  s.tiff.photometric = 2;
  // Value 2 marks straight alpha, meaning the colours are not multiplied by it.
  if (alpha) s.tiff.extraSamples = {2};
  s.tiff.data = PackRows(s.tiff.width, s.tiff.height, s.tiff.spp, bps, PatternSample);
  // Works the colour out from the same PatternSample that filled the file. The captures are
  // copies, as the function outlives this call.
  s.expected = [bps, alpha](int32_t x, int32_t y) {
    Expected e;
    e.rgb = MakeRGB(High(PatternSample(x, y, 0, bps), bps), High(PatternSample(x, y, 1, bps), bps),
                    High(PatternSample(x, y, 2, bps), bps));
    if (alpha) e.alpha = High(PatternSample(x, y, 3, bps), bps);
    return e;
  };
  return s;
}

Source Grey(int bps, int photometric) {
  Source s;
  s.name = "grey" + std::to_string(bps) + (photometric == 0 ? "-miniswhite" : "");
  // At one bit per pixel a row is 75 bits, so the last of its 10 bytes has 5 unused bits.
  s.tiff.width = 75;
  s.tiff.height = 38;
  s.tiff.spp = 1;
  s.tiff.bps = bps;
  s.tiff.photometric = photometric;
  s.tiff.data = PackRows(s.tiff.width, s.tiff.height, 1, bps, PatternSample);
  s.expected = [bps, photometric](int32_t x, int32_t y) {
    uint8_t g = High(PatternSample(x, y, 0, bps), bps);
    // Photometric 0 means that zero is white, so the shown grey is the inverse of the sample.
    if (photometric == 0) g = static_cast<uint8_t>(255 - g);
    return Expected{TRGB{g, g, g}};
  };
  return s;
}

Source Palette(int bps) {
  Source s;
  s.name = "palette" + std::to_string(bps);
  s.tiff.width = 49;
  s.tiff.height = 31;
  s.tiff.spp = 1;
  s.tiff.bps = bps;
  s.tiff.photometric = 3;
  const int n = 1 << bps;
  // The colour map holds all reds, then all greens, then all blues, in 16 bits. Multiplying by 257
  // repeats the byte, so 200 becomes 0xC8C8, and either way of reducing to 8 bits gives 200 again.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < n; ++i)
      s.tiff.colorMap.push_back(static_cast<uint16_t>(((i * 37 + c * 91) % 256) * 257));
  s.tiff.data = PackRows(s.tiff.width, s.tiff.height, 1, bps, PatternSample);
  s.expected = [bps, n](int32_t x, int32_t y) {
    const uint32_t i = PatternSample(x, y, 0, bps);
    auto ch = [&](int c) { return static_cast<uint8_t>((i * 37 + c * 91) % 256); };
    (void)n;
    return Expected{MakeRGB(ch(0), ch(1), ch(2))};
  };
  return s;
}

// The samples of a CMYK source, compared through NativePixelFormat.
Source Cmyk() {
  Source s;
  s.name = "cmyk8";
  s.tiff.width = 33;
  s.tiff.height = 27;
  s.tiff.spp = 4;
  s.tiff.bps = 8;
  s.tiff.photometric = 5;
  s.tiff.data = PackRows(s.tiff.width, s.tiff.height, 4, 8, PatternSample);
  return s;
}

// Rises by 3 per pixel to the right and wraps at 256, which leaves long gentle slopes for JPEG.
// The unnamed last parameter is there to fit the sample function PackRows takes.
uint32_t SmoothSample(int32_t x, int32_t y, int s, int) {
  return static_cast<uint32_t>((x * 3 + y * (s + 1) + s * 60) % 256);
}

// Compares size, colour and alpha. The tolerance covers the colour channels alone; alpha has to
// match exactly.
void ExpectPixels(const Source& src, const TPxBitmap& b, const TPxMask* mask, int tolerance,
                  const std::string& what) {
  ASSERT_EQ(b.Width(), src.tiff.width) << what;
  ASSERT_EQ(b.Height(), src.tiff.height) << what;
  // Stops after 5 bad pixels, as a wrong decoder would otherwise log thousands.
  int bad = 0;
  for (int32_t y = 0; y < b.Height() && bad < 5; ++y)
    for (int32_t x = 0; x < b.Width() && bad < 5; ++x) {
      const Expected e = src.expected(x, y);
      const TRGB got = b.Pixel(x, y);
      const bool near = std::abs(got.r - e.rgb.r) <= tolerance &&
                        std::abs(got.g - e.rgb.g) <= tolerance &&
                        std::abs(got.b - e.rgb.b) <= tolerance;
      // No mask counts as opaque, so a source with alpha fails here if the reader returned no
      // mask.
      const uint8_t a = mask ? mask->GetPixel(x, y) : 255;
      if (!near || a != e.alpha) {
        ++bad;
        ADD_FAILURE() << what << " at " << x << "," << y << ": got " << int(got.r) << ","
                      << int(got.g) << "," << int(got.b) << " a " << int(a) << " want "
                      << int(e.rgb.r) << "," << int(e.rgb.g) << "," << int(e.rgb.b) << " a "
                      << int(e.alpha);
      }
    }
}

class TiffFromLibtiff : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
    formats::Register_tiff();
  }

  // Writes Source, converts it with tiffcp Options and reads the result.
  void Check(const Source& src, const std::string& options, int tolerance = 0) {
    const fs::path in = ScratchDir() / (src.name + ".src.tif");
    const fs::path out = ScratchDir() / (src.name + ".out.tif");
    WriteFileBytes(in, BuildMiniTiff(src.tiff));
    std::string log;
    ASSERT_EQ(
        RunStatus("tiffcp " + options + " '" + in.string() + "' '" + out.string() + "'", &log), 0)
        << options << ": " << log;
    TPxBitmap b;
    TIOParams p;
    std::unique_ptr<TPxMask> mask;
    ASSERT_TRUE(ReadTiffFile(out, b, p, &mask)) << src.name << " " << options;
    ExpectPixels(src, b, mask.get(), tolerance, src.name + " [" + options + "]");
  }
};

TEST_F(TiffFromLibtiff, ColourImagesInEveryLosslessLayout) {
  // In tiffcp's options -r sets the rows per strip, -t with -w and -l makes tiles, -B writes
  // big-endian and -8 BigTIFF, -p separate stores a plane per channel, and :2 after a scheme turns
  // on horizontal differencing.
  const std::vector<std::string> options = {"-c none",
                                            "-c lzw",
                                            "-c lzw:2",
                                            "-c packbits",
                                            "-c zip",
                                            "-c zip:2",
                                            "-r 7 -c lzw:2",
                                            "-t -w 16 -l 32 -c lzw",
                                            "-t -w 32 -l 16 -c none -p separate",
                                            "-p separate -c zip",
                                            "-B -c lzw:2",
                                            "-B -c none",
                                            "-8 -c zip",
                                            "-8 -B -t -w 16 -l 16 -c packbits",
                                            "-f lsb2msb -c lzw"};
  for (const Source& src : {Colour(8, false), Colour(16, false), Colour(8, true)})
    for (const std::string& o : options) {
      // tiffcp separates planes of 8-bit samples only.
      if (src.tiff.bps != 8 && o.find("separate") != std::string::npos) continue;
      Check(src, o);
    }
}

TEST_F(TiffFromLibtiff, GreyPaletteAndBilevelImages) {
  const std::vector<std::string> options = {
      "-c none",    "-c lzw",   "-c packbits", "-c zip", "-t -w 16 -l 16 -c lzw",
      "-B -c none", "-8 -c lzw"};
  for (const Source& src : {Grey(8, 1), Grey(4, 1), Grey(16, 1), Grey(2, 1), Grey(8, 0), Grey(1, 1),
                            Grey(1, 0), Palette(8), Palette(4)})
    for (const std::string& o : options) Check(src, o);
  // The predictor takes differences between whole samples, so it is tried with 8 and 16 bits and
  // not with the packed depths.
  for (const std::string o : {"-c lzw:2", "-B -c zip:2"}) {
    Check(Grey(8, 1), o);
    Check(Grey(16, 1), o);
  }
}

TEST_F(TiffFromLibtiff, FaxCodedBilevelImages) {
  // Both polarities are needed: fax codes speak of white and black runs, and the photometric value
  // decides which bit value is which.
  for (const Source& src : {Grey(1, 0), Grey(1, 1)})
    for (const std::string o :
         {"-c g3:1d", "-c g3:2d", "-c g4", "-c g3:1d:fill", "-c g4 -f lsb2msb",
          "-c g3:2d -f lsb2msb", "-c g4 -r 9", "-c g4 -B", "-c g3:2d -8"})
      Check(src, o);
}

TEST_F(TiffFromLibtiff, JpegStripsAndTilesMatchLibtiffsDecoding) {
  REQUIRE_TOOL("tiff2rgba");
  // libtiff's own decoding is the reference for the lossy scheme.
  Source src = Colour(8, false);
  src.name = "smooth";
  src.tiff.data = PackRows(src.tiff.width, src.tiff.height, 3, 8, SmoothSample);
  src.expected = [](int32_t x, int32_t y) {
    return Expected{MakeRGB(static_cast<uint8_t>(SmoothSample(x, y, 0, 8)),
                            static_cast<uint8_t>(SmoothSample(x, y, 1, 8)),
                            static_cast<uint8_t>(SmoothSample(x, y, 2, 8)))};
  };
  for (const std::string o :
       {"-c jpeg -r 16", "-c jpeg:r -r 16", "-t -w 16 -l 16 -c jpeg", "-c jpeg:90 -r 32 -B"}) {
    const fs::path in = ScratchDir() / "jpeg.src.tif";
    const fs::path out = ScratchDir() / "jpeg.out.tif";
    const fs::path ref = ScratchDir() / "jpeg.ref.tif";
    WriteFileBytes(in, BuildMiniTiff(src.tiff));
    ASSERT_EQ(RunStatus("tiffcp " + o + " '" + in.string() + "' '" + out.string() + "'"), 0) << o;
    // -n leaves out the alpha sample, so ref is plain RGB to compare with.
    ASSERT_EQ(RunStatus("tiff2rgba -n -c none '" + out.string() + "' '" + ref.string() + "'"), 0)
        << o;
    TPxBitmap mine, theirs;
    TIOParams p1, p2;
    ASSERT_TRUE(ReadTiffFile(out, mine, p1)) << o;
    ASSERT_TRUE(ReadTiffFile(ref, theirs, p2)) << o;
    EXPECT_EQ(p1.TiffCompression, 7);
    Source ref2 = src;
    // Replaces the formula by libtiff's pixels. theirs is captured by reference, so ref2 must not
    // be used after this round of the loop.
    ref2.expected = [&](int32_t x, int32_t y) { return Expected{theirs.Pixel(x, y)}; };
    // The tolerance of 2 leaves room for rounding in the inverse transform and in the colour
    // conversion.
    ExpectPixels(ref2, mine, nullptr, 2, "jpeg [" + o + "]");
    // And near the source on average (swapped or shifted channels are not).
    double error = 0;
    for (int32_t y = 0; y < mine.Height(); ++y)
      for (int32_t x = 0; x < mine.Width(); ++x) {
        const TRGB a = mine.Pixel(x, y), b = src.expected(x, y).rgb;
        error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      }
    // The sum runs over three channels, so dividing by 3 x width x height gives the mean error per
    // sample.
    EXPECT_LT(error / (3.0 * mine.Width() * mine.Height()), 10.0) << o;
  }
}

TEST_F(TiffFromLibtiff, CmykSamplesReadNatively) {
  const Source src = Cmyk();
  for (const std::string o : {"-c none", "-c lzw:2", "-p separate -c packbits", "-B -c zip"}) {
    const fs::path in = ScratchDir() / "cmyk.src.tif";
    const fs::path out = ScratchDir() / "cmyk.out.tif";
    WriteFileBytes(in, BuildMiniTiff(src.tiff));
    ASSERT_EQ(RunStatus("tiffcp " + o + " '" + in.string() + "' '" + out.string() + "'"), 0);
    TPxBitmap b;
    TIOParams p;
    // Keeps the four channels; the second read below, without this option, has to give RGB.
    p.NativePixelFormat = true;
    ASSERT_TRUE(ReadTiffFile(out, b, p)) << o;
    ASSERT_EQ(b.PixelFormat(), pxCMYK);
    EXPECT_EQ(p.SamplesPerPixel, 4);
    // The native bitmap holds the ink values inverted: a file sample of 40 reads as 215.
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x)
        for (int c = 0; c < 4; ++c)
          ASSERT_EQ(b.Scanline(y)[4 * x + c], 255 - PatternSample(x, y, c, 8))
              << o << " " << x << "," << y;
    TPxBitmap rgb;
    TIOParams p2;
    ASSERT_TRUE(ReadTiffFile(out, rgb, p2));
    EXPECT_EQ(rgb.PixelFormat(), px24RGB);
  }
}

TEST_F(TiffFromLibtiff, FloatingPointGreyWithAndWithoutItsPredictor) {
  MiniTiff t;
  t.width = 45;
  t.height = 21;
  t.bps = 32;
  t.photometric = 1;
  t.inlineTags = {{339, 3, 1, 3}};  // SampleFormat: IEEE float
  // The remainder runs from 0 to 49, so the values lie between 0.25 and 0.74.
  auto value = [](int32_t x, int32_t y) {
    return 0.25f + static_cast<float>((x * 7 + y * 11) % 50) / 100.0f;
  };
  for (int32_t y = 0; y < t.height; ++y)
    for (int32_t x = 0; x < t.width; ++x) {
      const float f = value(x, y);
      // Copies the float in the machine's own byte order, so the file's order has to agree with
      // the machine's.
      const auto* p = reinterpret_cast<const uint8_t*>(&f);
      t.data.insert(t.data.end(), p, p + 4);
    }
  const fs::path in = ScratchDir() / "float.src.tif";
  const fs::path out = ScratchDir() / "float.out.tif";
  WriteFileBytes(in, BuildMiniTiff(t));
  // (libtiff 4.5 cannot read back its own big-endian files with the
  // floating-point predictor, so big-endian goes without it.)
  for (const std::string o :
       {"-c none", "-c lzw:3", "-c zip:3", "-B -c lzw", "-t -w 16 -l 16 -c zip:3"}) {
    ASSERT_EQ(RunStatus("tiffcp " + o + " '" + in.string() + "' '" + out.string() + "'"), 0) << o;
    TPxBitmap b;
    TIOParams p;
    p.NativePixelFormat = true;
    // Without this the reader would stretch the values to 0..1 and the exact comparison below
    // would fail.
    p.TiffNormalizeFloat = false;
    ASSERT_TRUE(ReadTiffFile(out, b, p)) << o;
    ASSERT_EQ(b.PixelFormat(), px32f);
    for (int32_t y = 0; y < t.height; ++y)
      for (int32_t x = 0; x < t.width; ++x)
        ASSERT_EQ(reinterpret_cast<const float*>(b.Scanline(y))[x], value(x, y))
            << o << " " << x << "," << y;
    // Normalised to 0..1, then to colour without the native option.
    TPxBitmap n;
    TIOParams q;
    ASSERT_TRUE(ReadTiffFile(out, n, q)) << o;
    ASSERT_EQ(n.PixelFormat(), px24RGB);
    // At x = 0 the remainder is 0 and at x = 7 it is 49, the two ends of the range. Stretching
    // sends them to 0 and 1, so to 0 and 255.
    EXPECT_EQ(n.Pixel(0, 0).r, 0);    // the smallest value, 0.25
    EXPECT_EQ(n.Pixel(7, 0).r, 255);  // the largest, 0.74
  }
}

TEST_F(TiffFromLibtiff, SubsampledYCbCrMatchesLibtiff) {
  REQUIRE_TOOL("tiff2rgba");
  // 2 x 2 blocks: four Y samples, then Cb and Cr.
  MiniTiff t;
  t.width = 22;  // not a multiple of the block width
  t.height = 14;
  t.spp = 3;
  t.photometric = 6;
  // Two shorts share the 4-byte value: horizontal factor 2 in the low half, vertical factor 2 in
  // the high half.
  t.inlineTags = {{530, 3, 2, 2 | (2 << 16)}};
  // 7 x 11 blocks of 6 bytes make 462 bytes for 308 pixels. The largest Y is 40 + 80 + 30 + 27 =
  // 177, so no sample wraps.
  for (int32_t by = 0; by < t.height / 2; ++by)
    for (int32_t bx = 0; bx < (t.width + 1) / 2; ++bx) {
      for (int k = 0; k < 4; ++k)
        t.data.push_back(static_cast<uint8_t>(40 + bx * 8 + by * 5 + k * 9));
      t.data.push_back(static_cast<uint8_t>(100 + bx * 3));
      t.data.push_back(static_cast<uint8_t>(160 - by * 4));
    }
  const fs::path in = ScratchDir() / "ycbcr.tif";
  const fs::path ref = ScratchDir() / "ycbcr.ref.tif";
  WriteFileBytes(in, BuildMiniTiff(t));
  ASSERT_EQ(RunStatus("tiff2rgba -n -c none '" + in.string() + "' '" + ref.string() + "'"), 0);
  TPxBitmap mine, theirs;
  TIOParams p1, p2;
  ASSERT_TRUE(ReadTiffFile(in, mine, p1));
  ASSERT_TRUE(ReadTiffFile(ref, theirs, p2));
  Source s;
  // ExpectPixels takes just the size from here; the colours come from libtiff's decoding.
  s.tiff = t;
  s.expected = [&](int32_t x, int32_t y) { return Expected{theirs.Pixel(x, y)}; };
  ExpectPixels(s, mine, nullptr, 2, "subsampled YCbCr");
}

// ---------------------------------------------------------------- writer

TPxBitmap* Noise24(TPxBitmap& b, int32_t w, int32_t h, uint32_t seed) {
  b.Allocate(w, h, px24RGB);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Smooth areas and noise, so the predictor and the coders both matter.
      const bool flat = (x / 10 + y / 10) % 2 == 0;
      // C++ leaves the order of the three rng() calls open, so the noise may differ between
      // compilers. Tests compare with the bitmap itself and must not rely on fixed pixel values.
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(flat ? x : rng()),
                         static_cast<uint8_t>(flat ? y * 3 : rng()),
                         static_cast<uint8_t>(flat ? 200 : rng())));
    }
  return &b;
}

// libtiff warns about the fax options tag of the other fax scheme (both are
// written for Group 3 and 4) and about old-style JPEG as such.
bool OnlyExpectedWarnings(const std::string& log) {
  size_t at = 0;
  while ((at = log.find("Warning", at)) != std::string::npos) {
    // Takes the text from the word "Warning" to the end of its line; without a newline substr
    // stops at the end of the log.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    // The space after the tag number keeps a longer number that starts with 292 from matching.
    if (line.find("Unknown field with tag 292 ") == std::string::npos &&
        line.find("Unknown field with tag 293 ") == std::string::npos &&
        line.find("old-style JPEG") == std::string::npos)
      return false;
    // Moves past the hit just looked at; find would otherwise return it again without end.
    ++at;
  }
  return true;
}

// Smooth colours, for the lossy schemes.
TPxBitmap* Smooth24(TPxBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, px24RGB);
  // At the 64 x 48 used below the channels reach 189, 188 and 155, so none wraps and no hard edge
  // appears.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 4),
                         static_cast<uint8_t>(100 + (x + y) / 2)));
  return &b;
}

class TiffToLibtiff : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("tiffinfo") || !HaveTool("tiff2rgba")) GTEST_SKIP() << "libtiff tools missing";
    formats::Register_tiff();
    // libtiff turns CMYK into RGB by the plain formula; so do we here.
    cmykManaged_ = PxGlobalSettings().CmykColorManagement;
    PxGlobalSettings().CmykColorManagement = false;
  }
  // Puts the global setting back, since tests that run later in the same process share it.
  void TearDown() override { PxGlobalSettings().CmykColorManagement = cmykManaged_; }
  // GoogleTest calls TearDown even when SetUp has skipped, and this initial value is then what
  // gets stored.
  bool cmykManaged_ = true;

  // Writes Bitmap with Params, checks the file with tiffinfo -D and returns
  // libtiff's RGBA decoding of it.
  void WriteAndDecode(TPxBitmap& bitmap, TIOParams params, TPxBitmap& decoded,
                      std::unique_ptr<TPxMask>& alpha, const std::string& what,
                      TIOParams* written = nullptr) {
    bool ok = false;
    const std::vector<uint8_t> bytes = WriteTiffBytes(bitmap, params, &ok);
    ASSERT_TRUE(ok) << what;
    // params is a copy that the writer may change; this hands its final values to the caller.
    if (written) *written = params;
    // The name is fixed, and callers read this file again with our own reader after the call. They
    // must do so before the next WriteAndDecode.
    const fs::path file = ScratchDir() / "ours.tif";
    const fs::path rgba = ScratchDir() / "ours.rgba.tif";
    WriteFileBytes(file, bytes);
    std::string log;
    // An exit code of 0 is not enough, so the log is searched for errors and unexpected warnings
    // as well.
    EXPECT_EQ(RunStatus("tiffinfo -D '" + file.string() + "'", &log), 0) << what << "\n" << log;
    EXPECT_EQ(log.find("rror"), std::string::npos) << what << "\n" << log;
    EXPECT_TRUE(OnlyExpectedWarnings(log)) << what << "\n" << log;
    // Without -n the alpha sample stays in the output, multiplied into the colours.
    ASSERT_EQ(RunStatus("tiff2rgba -c none '" + file.string() + "' '" + rgba.string() + "'", &log),
              0)
        << what << "\n"
        << log;
    TIOParams p;
    ASSERT_TRUE(ReadTiffFile(rgba, decoded, p, &alpha)) << what;
  }

  static void ExpectSame(const TPxBitmap& want, const TPxBitmap& got, int tolerance,
                         const std::string& what) {
    ASSERT_EQ(want.Width(), got.Width()) << what;
    ASSERT_EQ(want.Height(), got.Height()) << what;
    int bad = 0;
    // Pixel gives 8-bit colours, so bitmaps of different pixel formats can be compared here.
    for (int32_t y = 0; y < want.Height() && bad < 5; ++y)
      for (int32_t x = 0; x < want.Width() && bad < 5; ++x) {
        const TRGB a = want.Pixel(x, y), b = got.Pixel(x, y);
        if (std::abs(a.r - b.r) > tolerance || std::abs(a.g - b.g) > tolerance ||
            std::abs(a.b - b.b) > tolerance) {
          ++bad;
          ADD_FAILURE() << what << " at " << x << "," << y << ": want " << int(a.r) << ","
                        << int(a.g) << "," << int(a.b) << " got " << int(b.r) << "," << int(b.g)
                        << "," << int(b.b);
        }
      }
  }
};

TEST_F(TiffToLibtiff, ColourImageInEveryCompression) {
  TPxBitmap noise, smooth;
  Noise24(noise, 61, 47, 1);
  // libtiff reads old-style JPEG only in whole blocks of 16 rows.
  Smooth24(smooth, 64, 48);
  for (int c = 0; c <= 10; ++c) {
    const bool lossy = c == 6 || c == 7;
    // The colour space matters to JPEG alone, so there are 15 files: nine lossless ones, five for
    // compression 7 and one for 6.
    for (int colourSpace : {0, 1, 2, 3, 4}) {
      if (!lossy && colourSpace > 0) break;
      // Old-style JPEG (EXIF thumbnails) is YCbCr; libtiff reads no other.
      if (c == 6 && colourSpace != 2) continue;
      TIOParams p;
      p.TiffCompression = c;
      p.TiffJpegColorSpace = colourSpace;
      p.TiffJpegQuality = 95;
      TPxBitmap out;
      std::unique_ptr<TPxMask> alpha;
      TIOParams written;
      const std::string what =
          "compression " + std::to_string(c) + " colour space " + std::to_string(colourSpace);
      TPxBitmap& src = lossy ? smooth : noise;
      WriteAndDecode(src, p, out, alpha, what, &written);
      if (!lossy) {
        ExpectSame(src, out, 0, what);
      } else if (colourSpace == 1) {
        // Grey: every channel near the grey of the source.
        for (int32_t y = 0; y < out.Height(); ++y)
          for (int32_t x = 0; x < out.Width(); ++x) {
            // Decoded grey must have three equal channels, near the luma of the source: weights
            // 0.299, 0.587 and 0.114.
            const TRGB s = src.Pixel(x, y), o = out.Pixel(x, y);
            ASSERT_EQ(o.r, o.g);
            ASSERT_NEAR(o.r, 0.299 * s.r + 0.587 * s.g + 0.114 * s.b, 6) << what;
          }
      } else {
        // Colour space 3 gets a wider tolerance, 12 in place of 8, on top of the loss at quality
        // 95.
        ExpectSame(src, out, colourSpace == 3 ? 12 : 8, what);
      }
    }
  }
}

TEST_F(TiffToLibtiff, ManyStripsLzwPredictorAndStripCounts) {
  TPxBitmap src;
  Noise24(src, 700, 800, 2);  // RowLen 2100: three strips of automatic size
  // 0 leaves the choice to the writer, 7 does not divide the 800 rows evenly, so strips cannot all
  // be equally tall, and 2000 asks for more strips than there are rows.
  for (int strips : {0, 7, 2000}) {
    TIOParams p;
    p.TiffCompression = 5;
    p.TiffStripCount = strips;
    TPxBitmap out;
    std::unique_ptr<TPxMask> alpha;
    WriteAndDecode(src, p, out, alpha, "strips " + std::to_string(strips));
    ExpectSame(src, out, 0, "strips " + std::to_string(strips));
  }
}

TEST_F(TiffToLibtiff, BilevelImagesInEveryFaxScheme) {
  TPxBitmap src;
  // 203 pixels end inside a byte. The loop fills the bits after them too, which the pixel
  // comparison does not look at.
  src.Allocate(203, 71, px1g);
  std::mt19937 rng(5);
  // Bands of 8 noisy rows alternate with 16 regular ones, whose 4-pixel bar moves right by one
  // pixel per row (0xF0, 0x78, 0x3C, 0x1E). The moving edges suit the two-dimensional codes, the
  // noise their worst case.
  for (int32_t y = 0; y < src.Height(); ++y) {
    uint8_t* row = src.Scanline(y);
    for (int64_t i = 0; i < src.RowLen(); ++i)
      row[i] =
          (y / 8) % 3 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(0xF0 >> (y % 4));
  }
  // 6 and 7 are left out, as JPEG does not code one-bit pixels.
  for (int c : {0, 1, 2, 3, 4, 5, 8, 9, 10})
    for (int fill : {1, 2}) {
      TIOParams p;
      p.TiffCompression = c;
      p.BitsPerSample = 1;
      p.SamplesPerPixel = 1;
      p.TiffFillOrder = fill;
      TPxBitmap out;
      std::unique_ptr<TPxMask> alpha;
      const std::string what =
          "bilevel compression " + std::to_string(c) + " fill " + std::to_string(fill);
      WriteAndDecode(src, p, out, alpha, what);
      ExpectSame(src, out, 0, what);
      // Our own reader agrees.
      TIOParams back;
      TPxBitmap mine;
      // Reads the file WriteAndDecode has just left, so a mistake in our reader can be told from
      // one in the writer.
      ASSERT_TRUE(ReadTiffFile(ScratchDir() / "ours.tif", mine, back)) << what;
      EXPECT_EQ(mine.PixelFormat(), px1g);
      ExpectSame(src, mine, 0, what + " (our reader)");
    }
}

TEST_F(TiffToLibtiff, PaletteGreyAndDepthRequests) {
  // At most 16 colours: kept exactly at 4 and 8 bits.
  TPxBitmap few;
  few.Allocate(45, 33, px24RGB);
  for (int32_t y = 0; y < 33; ++y)
    for (int32_t x = 0; x < 45; ++x) {
      // i runs from 0 to 11, so there are 12 colours, few enough for a 4-bit palette without loss.
      const int i = (x / 5 + y / 4) % 12;
      few.SetPixel(x, y,
                   MakeRGB(static_cast<uint8_t>(i * 20), static_cast<uint8_t>(255 - i * 15),
                           static_cast<uint8_t>((i * 70) % 256)));
    }
  TPxBitmap grey;
  grey.Allocate(45, 33, px24RGB);
  for (int32_t y = 0; y < 33; ++y)
    for (int32_t x = 0; x < 45; ++x) {
      const auto g = static_cast<uint8_t>((x * 5 + y * 2) % 256);
      grey.SetPixel(x, y, MakeRGB(g, g, g));
    }
  struct Case {
    const char* name;
    TPxBitmap* image;
    int bits, samples, compression, photometric;
    // The value as a TIFF file numbers it, which is not the numbering of the request beside it.
    int wantPhotometric;
    int tolerance;
  };
  const std::vector<Case> cases = {
      {"16 colours, 4 bits", &few, 4, 1, 0, 2, 3, 0},
      {"16 colours, 4 bits, LZW", &few, 4, 1, 5, 2, 3, 0},
      {"16 colours, 8 bits, PackBits", &few, 8, 1, 8, 2, 3, 0},
      {"16 colours, 8 bits, ZIP", &few, 8, 1, 9, 2, 3, 0},
      {"16 colours, 8 bits, Deflate", &few, 8, 1, 10, 2, 3, 0},
      {"grey, 8 bits", &grey, 8, 1, 5, 2, 1, 0},
      {"grey, 4 bits", &grey, 4, 1, 0, 2, 1, 17},
      {"grey, 16 bits", &grey, 16, 1, 9, 2, 1, 0},
      {"grey, 2 bits", &grey, 2, 1, 8, 2, 1, 85},
      {"colour as CMYK", &few, 8, 3, 5, 5, 5, 2},
      {"colour as CIE Lab", &few, 8, 3, 0, 7, 8, 1},
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = c.samples;
    p.TiffCompression = c.compression;
    p.TiffPhotometric = c.photometric;
    TPxBitmap out;
    std::unique_ptr<TPxMask> alpha;
    TIOParams written;
    WriteAndDecode(*c.image, p, out, alpha, c.name, &written);
    // Turns the written parameter into the file's number: 7 is CIE Lab, which files call 8. Both
    // grey polarities, 0 and 1, count as 1.
    EXPECT_EQ(written.TiffPhotometric == 7
                  ? 8
                  : (written.TiffPhotometric == 0 ? 1 : written.TiffPhotometric),
              c.wantPhotometric)
        << c.name;
    if (c.wantPhotometric == 8) {
      // libtiff's L*a*b* conversion has its own white point; our reader is
      // the reference for the values.
      TPxBitmap mine;
      TIOParams back;
      ASSERT_TRUE(ReadTiffFile(ScratchDir() / "ours.tif", mine, back));
      // Converting to Lab and back in memory causes the same rounding as the file does, so the
      // tolerance of 1 covers just the trip through the file.
      TPxBitmap viaLab;
      viaLab.Assign(*c.image);
      viaLab.SetPixelFormat(pxCIELab);
      viaLab.SetPixelFormat(px24RGB);
      ExpectSame(viaLab, mine, c.tolerance, c.name);
    } else if (c.tolerance == 0 || c.wantPhotometric != 1) {
      ExpectSame(*c.image, out, c.tolerance, c.name);
    } else {
      // Fewer grey levels: level trunc(v x N / 256) of N.
      const int n = 1 << c.bits;
      for (int32_t y = 0; y < out.Height(); ++y)
        for (int32_t x = 0; x < out.Width(); ++x) {
          const int v = c.image->Pixel(x, y).r;
          ASSERT_EQ(out.Pixel(x, y).r, v * n / 256 * 255 / (n - 1)) << c.name;
        }
    }
  }
}

TEST_F(TiffToLibtiff, AlphaChannelBecomesAnExtraSample) {
  TPxBitmap src;
  Noise24(src, 40, 30, 9);
  TPxBitmap* a = src.AlphaChannel();
  // The sum reaches 263 and wraps at 256, so the alpha values include both ends of the range.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) a->Scanline(y)[x] = static_cast<uint8_t>(x * 6 + y);
  for (int c : {0, 5, 8}) {
    TIOParams p;
    p.TiffCompression = c;
    TPxBitmap out;
    std::unique_ptr<TPxMask> alpha;
    TIOParams written;
    WriteAndDecode(src, p, out, alpha, "alpha compression " + std::to_string(c), &written);
    // The caller asked for no sample count; the writer itself has to raise it to 4 when the bitmap
    // has an alpha channel.
    EXPECT_EQ(written.SamplesPerPixel, 4);
    ASSERT_NE(alpha, nullptr);
    // tiff2rgba premultiplies straight alpha.
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        // The expected colour is the source times alpha: red 200 at alpha 100 gives 78.4, and the
        // tolerance of 1 takes up the rounding.
        const int al = a->Scanline(y)[x];
        ASSERT_EQ(alpha->GetPixel(x, y), al);
        const TRGB s = src.Pixel(x, y), o = out.Pixel(x, y);
        ASSERT_NEAR(o.r, s.r * al / 255.0, 1.0) << x << "," << y;
        ASSERT_NEAR(o.b, s.b * al / 255.0, 1.0) << x << "," << y;
      }
    // Our own reader gets the straight values back.
    TPxBitmap mine;
    TIOParams back;
    std::unique_ptr<TPxMask> mineAlpha;
    ASSERT_TRUE(ReadTiffFile(ScratchDir() / "ours.tif", mine, back, &mineAlpha));
    ExpectSame(src, mine, 0, "alpha, our reader");
    ASSERT_NE(mineAlpha, nullptr);
    // The source alpha at (13, 7) is 13 x 6 + 7 = 85.
    EXPECT_EQ(mineAlpha->GetPixel(13, 7), a->Scanline(7)[13]);
  }
}

TEST_F(TiffToLibtiff, NativeFormatsAreWrittenAsTheyAre) {
  struct Case {
    TPxPixelFormat format;
    int bits, samples;
  };
  for (const Case& c : {Case{px8g, 8, 1}, Case{px16g, 16, 1}, Case{pxRGB48, 16, 3},
                        Case{pxCMYK, 8, 4}, Case{px8p, 8, 1}}) {
    TPxBitmap rgb;
    Noise24(rgb, 31, 23, 3);
    TPxBitmap src;
    src.Assign(rgb);
    // Converts before writing, so any loss of the conversion is already in src and the file itself
    // must add none.
    src.SetPixelFormat(c.format);
    for (int comp : {0, 5}) {
      TIOParams p;
      p.BitsPerSample = c.bits;
      p.SamplesPerPixel = c.samples;
      p.TiffCompression = comp;
      TPxBitmap out;
      std::unique_ptr<TPxMask> alpha;
      const std::string what =
          "format " + std::to_string(c.format) + " compression " + std::to_string(comp);
      if (c.format == pxCMYK) {
        // libtiff converts CMYK by the plain formula; compare raw samples with our reader instead.
        bool ok = false;
        const std::vector<uint8_t> bytes = WriteTiffBytes(src, p, &ok);
        ASSERT_TRUE(ok);
        WriteFileBytes(ScratchDir() / "cmyk.tif", bytes);
        std::string log;
        EXPECT_EQ(RunStatus("tiffinfo -D '" + (ScratchDir() / "cmyk.tif").string() + "'", &log), 0)
            << log;
        EXPECT_EQ(log.find("rror"), std::string::npos) << log;
        TPxBitmap back;
        TIOParams bp;
        bp.NativePixelFormat = true;
        ASSERT_TRUE(ReadTiffBytes(bytes, back, bp));
        ASSERT_EQ(back.PixelFormat(), pxCMYK);
        // 31 pixels of 4 bytes; bytes after the pixels of a row are not compared.
        for (int32_t y = 0; y < 23; ++y)
          ASSERT_EQ(std::memcmp(back.Scanline(y), src.Scanline(y), 31 * 4), 0) << what;
        continue;
      }
      WriteAndDecode(src, p, out, alpha, what);
      ExpectSame(src, out, 0, what);
      TPxBitmap back;
      TIOParams bp;
      // libtiff's output has 8 bits per channel, so lost low bytes of the 16-bit formats would go
      // unnoticed there. The native read compares the stored bytes.
      bp.NativePixelFormat = true;
      ASSERT_TRUE(ReadTiffFile(ScratchDir() / "ours.tif", back, bp));
      EXPECT_EQ(back.PixelFormat(), c.format) << what;
      // Compares the bytes pixels occupy: 31 for 8 bits, 62 for 16 and 186 for 48. For px8p this
      // means that the palette indexes stay the same, not just the colours.
      for (int32_t y = 0; y < 23; ++y)
        ASSERT_EQ(std::memcmp(back.Scanline(y), src.Scanline(y),
                              static_cast<size_t>(src.BitCount() * 31 / 8)),
                  0)
            << what;
    }
  }
}

}  // namespace
}  // namespace ardenvale::tifftest
