// Files we write are read by opj_decompress and ImageMagick: lossless ones
// to our exact pixels, lossy ones close to them, with the rate, wavelet and
// progression opj_dump reports.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "j2k_test_support.h"
#include "tests/support/oracle.h"

namespace ardenvale::j2ktest {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

// One image to write and what the decoder must return for it. Make fills the bitmap and may adjust
// the parameters; expected is asked after writing and works from that same bitmap, so conversions
// done in make are already included.
struct TWriteCase {
  std::string name;
  std::function<void(TPxBitmap&, TIOParams&)> make;
  // Sample (x, y, c) opj_decompress must give, from our image.
  std::function<uint32_t(const TPxBitmap&, int32_t, int32_t, int)> expected;
  // Channels and maximum of the file opj_decompress writes, which can differ from those of the
  // source bitmap.
  int channels;
  uint32_t maxValue;
};

// Returns the channel asked for: 0 is red, 1 green, any other value blue.
uint32_t Red(const TPxBitmap& b, int32_t x, int32_t y, int c) {
  const TRGB p = b.Pixel(x, y);
  return c == 0 ? p.r : c == 1 ? p.g : p.b;
}

uint32_t RedAlpha(const TPxBitmap& b, int32_t x, int32_t y, int c) {
  return c == 3 ? b.Alpha(x, y) : Red(b, x, y, c);
}

// Grey pixels have equal components, so any one of them gives the level.
uint32_t GreyOf(const TPxBitmap& b, int32_t x, int32_t y, int) {
  return b.Pixel(x, y).r;
}

// The fourth channel ramps from 0 in the top row to 255 in the bottom one, so the alpha is truly
// partial and has to be stored.
void Rgba(TPxBitmap& b, TIOParams&) {
  TSamples s = Pattern(30, 22, 4, 255, 3);
  ToBitmap(s, b);
}

std::vector<TWriteCase> Cases() {
  return {
      {"RGB", [](TPxBitmap& b, TIOParams&) { ToBitmap(Pattern(41, 27, 3, 255), b); }, Red, 3, 255},
      {"RGBA", Rgba, RedAlpha, 4, 255},
      {"grey px8g, whatever the colour space says",
       [](TPxBitmap& b, TIOParams& p) {
         ToBitmap(Pattern(23, 31, 1, 255), b);
         // Asks for colour on purpose: a grey bitmap must still be written with one component.
         p.J2000ColorSpace = j2kcsRGB;
       },
       GreyOf, 1, 255},
      {"16-bit grey", [](TPxBitmap& b, TIOParams&) { ToBitmap(Pattern(23, 19, 1, 65535), b); },
       [](const TPxBitmap& b, int32_t x, int32_t y, int) -> uint32_t { return Word(b, x, y); }, 1,
       65535},
      {"1-bit grey",
       [](TPxBitmap& b, TIOParams&) {
         ToBitmap(Pattern(29, 9, 3, 255), b);
         // The reduction to one bit happens before writing, so the case does not depend on the
         // threshold: expected reads the reduced pixels, and anything not black counts as 1.
         b.SetPixelFormat(px1g);
       },
       [](const TPxBitmap& b, int32_t x, int32_t y, int) -> uint32_t {
         return b.Pixel(x, y).r ? 1 : 0;
       },
       1, 1},
      {"RGB written as grey by the colour space",
       [](TPxBitmap& b, TIOParams& p) {
         ToBitmap(Pattern(26, 14, 3, 255), b);
         p.J2000ColorSpace = j2kcsGrey;
       },
       [](const TPxBitmap& b, int32_t x, int32_t y, int) -> uint32_t {
         const TRGB c = b.Pixel(x, y);
         // The weights add up to 100, so white stays 255. For (100, 200, 50) the sum is 2100 +
         // 14200 + 400 = 16700, giving 167.
         return (c.r * 21u + c.g * 71u + c.b * 8u) / 100u;
       },
       1, 255},
      {"RGB as 4-bit grey",
       [](TPxBitmap& b, TIOParams& p) {
         ToBitmap(Pattern(26, 14, 3, 255), b);
         p.J2000ColorSpace = j2kcsGrey;
         p.BitsPerSample = 4;
       },
       [](const TPxBitmap& b, int32_t x, int32_t y, int) -> uint32_t {
         const TRGB c = b.Pixel(x, y);
         // Both divisions truncate, in this order: first to 8-bit grey, then to 0..15. A grey of
         // 167 becomes 2505 / 255 = 9, and 255 becomes 15. Merging them into one division could
         // change some results.
         return (c.r * 21u + c.g * 71u + c.b * 8u) / 100u * 15u / 255u;
       },
       1, 15},
      {"48-bit colour keeps 16 bits",
       [](TPxBitmap& b, TIOParams& p) {
         // ToBitmap makes only 24-bit colour, so the rows are filled by hand: six bytes a pixel,
         // red first, each sample low byte first.
         const TSamples s = Pattern(17, 13, 3, 65535);
         ASSERT_TRUE(b.Allocate(s.width, s.height, pxRGB48));
         for (int32_t y = 0; y < s.height; ++y)
           for (int32_t x = 0; x < s.width; ++x)
             for (int c = 0; c < 3; ++c) {
               b.Scanline(y)[6 * x + 2 * c] = static_cast<uint8_t>(s.At(x, y, c));
               b.Scanline(y)[6 * x + 2 * c + 1] = static_cast<uint8_t>(s.At(x, y, c) >> 8);
             }
         // Requests 16 bits a sample, which the decoded maximum of 65535 then confirms.
         p.BitsPerSample = 16;
       },
       [](const TPxBitmap& b, int32_t x, int32_t y, int c) -> uint32_t {
         const uint8_t* p = b.Scanline(y) + 6 * x + 2 * c;
         return p[0] | (p[1] << 8);
       },
       3, 65535},
      {"palette image as colour",
       [](TPxBitmap& b, TIOParams&) {
         // The largest index is 11 * 20 + 6 = 226, so every pixel stays inside the 256 entries
         // without wrapping. Expected values come through Pixel, which gives the palette's colour
         // and not the index.
         ASSERT_TRUE(b.Allocate(12, 7, px8p));
         for (int i = 0; i < 256; ++i)
           b.SetPaletteEntry(i, MakeRGB(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                        static_cast<uint8_t>(i * 7)));
         for (int32_t y = 0; y < 7; ++y)
           for (int32_t x = 0; x < 12; ++x) b.Scanline(y)[x] = static_cast<uint8_t>(x * 20 + y);
       },
       Red, 3, 255},
      {"one pixel", [](TPxBitmap& b, TIOParams&) { ToBitmap(Pattern(1, 1, 3, 255), b); }, Red, 3,
       255},
      {"3 x 2", [](TPxBitmap& b, TIOParams&) { ToBitmap(Pattern(3, 2, 3, 255), b); }, Red, 3, 255},
  };
}

class J2kWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveOpenJpegTools()) GTEST_SKIP() << "OpenJPEG's tools (libopenjp2-tools) are missing";
  }
  TTempDir dir_;
};

TEST_F(J2kWrite, LosslessFilesDecodeInOpjDecompressToOurPixels) {
  // Numbers the files so that no case reads the output of an earlier one.
  int n = 0;
  for (const TWriteCase& c : Cases())
    for (TJ2kContainer container : {j2kJP2File, j2kCodeStream}) {
      SCOPED_TRACE(c.name + (container == j2kJP2File ? " (JP2)" : " (J2K)"));
      TPxBitmap b;
      TIOParams p;
      // Set before make runs, so that a case can still change any parameter.
      p.J2000Rate = 1.0;
      c.make(b, p);
      const std::vector<uint8_t> bytes = WriteBytes(b, p, container);
      ASSERT_FALSE(bytes.empty());
      const std::string base = "w" + std::to_string(n++);
      const std::string file = dir_ / (base + (container == j2kJP2File ? ".jp2" : ".j2k"));
      ASSERT_TRUE(WriteFileBytes(file, bytes));
      TSamples theirs;
      // The extension tells opj_decompress which format to write; four channels need PAM, because
      // PGM and PPM have no alpha.
      const char* ext = c.channels == 4 ? ".pam" : c.channels == 3 ? ".ppm" : ".pgm";
      ASSERT_TRUE(OpjDecompress(file, dir_ / (base + ext), theirs));
      // Channels and size are asserted before the loops, since At computes its index from the
      // decoded image's own dimensions.
      ASSERT_EQ(theirs.channels, c.channels);
      ASSERT_EQ(theirs.maxValue, c.maxValue);
      ASSERT_EQ(theirs.width, b.Width());
      ASSERT_EQ(theirs.height, b.Height());
      for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x)
          for (int ch = 0; ch < c.channels; ++ch)
            ASSERT_EQ(theirs.At(x, y, ch), c.expected(b, x, y, ch))
                << "(" << x << "," << y << ") channel " << ch;
      // The writer updates the parameters to what it really wrote. In the px8g case the colour
      // space goes in as j2kcsRGB and must come out as j2kcsGrey.
      EXPECT_EQ(p.J2000ColorSpace == j2kcsGrey, c.channels == 1);
    }
}

TEST_F(J2kWrite, ImageMagickReadsWhatWeWrite) {
  for (TJ2kContainer container : {j2kJP2File, j2kCodeStream}) {
    TPxBitmap b;
    TIOParams p;
    p.J2000Rate = 1.0;
    Rgba(b, p);
    const std::string file = dir_ / (container == j2kJP2File ? "m.jp2" : "m.j2k");
    ASSERT_TRUE(WriteFileBytes(file, WriteBytes(b, p, container)));
    test::TRawRef magick;
    // The raw output is requested as RGBA so that alpha takes part; it is compared in a loop of
    // its own below.
    ASSERT_TRUE(test::ImageMagickDecode(file, "rgba", b.Width(), b.Height(),
                                        dir_ / (container == j2kJP2File ? "mj" : "mk"), magick));
    EXPECT_TRUE(test::SamePixels(b, magick));
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) ASSERT_EQ(magick.Alpha(x, y), b.Alpha(x, y));
  }
}

// "100" (rate 1) is lossless on the reversible 5/3 wavelet; smaller rates
// are ratios on the 9/7 wavelet; progression 0 and 1 are LRCP and RLCP.
TEST_F(J2kWrite, RateAndProgressionReachTheCodeStream) {
  struct TRateCase {
    double rate;
    int32_t progression;
    const char* wavelet;           // qmfbid in opj_dump: 1 reversible 5/3, 0 irreversible 9/7
    const char* progressionShown;  // prg in opj_dump
  };
  // The line break in "0\n" is needed because "prg=0" would also match "prg=0x1". The last case
  // passes progression 7, which is neither of the two known orders, and must come out as LRCP.
  const TRateCase cases[] = {
      {0.07, j2kprgLRCP, "0", "0\n"},
      {0.5, j2kprgRLCP, "0", "0x1"},
      {1.0, j2kprgRLCP, "1", "0x1"},
      {0.3, 7, "0", "0\n"},
  };
  TPxBitmap source;
  ToBitmap(SmoothPattern(160, 120, 3), source);
  const double raw = 160.0 * 120 * 3;
  for (const TRateCase& c : cases)
    for (TJ2kContainer container : {j2kJP2File, j2kCodeStream}) {
      SCOPED_TRACE("rate " + std::to_string(c.rate) + " progression " +
                   std::to_string(c.progression) + (container == j2kJP2File ? " JP2" : " J2K"));
      TPxBitmap b;
      // Each run writes a fresh copy, because the writer takes its bitmap by non-const reference
      // and the source is also the reference image.
      b.Assign(source);
      TIOParams p;
      p.J2000Rate = c.rate;
      p.J2000Progression = c.progression;
      const std::vector<uint8_t> bytes = WriteBytes(b, p, container);
      ASSERT_FALSE(bytes.empty());
      const std::string file = dir_ / (container == j2kJP2File ? "r.jp2" : "r.j2k");
      ASSERT_TRUE(WriteFileBytes(file, bytes));
      const std::string dump = OpjDump(file);
      EXPECT_NE(dump.find(std::string("prg=") + c.progressionShown), std::string::npos) << dump;
      EXPECT_NE(dump.find("numlayers=1"), std::string::npos);
      EXPECT_NE(dump.find(std::string("qmfbid=") + c.wavelet), std::string::npos);
      TSamples theirs;
      ASSERT_TRUE(OpjDecompress(file, dir_ / "r.ppm", theirs));
      TPxBitmap decoded;
      ToBitmap(theirs, decoded);
      // A lossless file has no size target to meet, so only exact equality is checked and the
      // limits below are skipped.
      if (c.rate >= 1.0) {
        EXPECT_TRUE(test::SamePixels(decoded, source));
        continue;
      }
      // The code stream keeps to its share of the raw size, and lossy
      // coding of smooth content stays close.
      EXPECT_LE(static_cast<double>(bytes.size()), c.rate * raw + 400);
      // A ratio of 30 dB means a mean squared error of about 65, roughly 8 levels a sample.
      EXPECT_GE(Psnr(decoded, source), 30.0);
      // Our reader gives what OpenJPEG's own tool gives.
      TLoad ours;
      LoadFile(file, ours);
      ASSERT_TRUE(ours.ok);
      EXPECT_TRUE(test::SamePixels(ours.bitmap, decoded));
    }
}

// The rate is a size target: on content that does not compress by itself
// the code stream grows with it.
TEST_F(J2kWrite, SizeFollowsTheRate) {
  TPxBitmap noise;
  ToBitmap(Pattern(128, 96, 3, 255, 11), noise);
  const double raw = 128.0 * 96 * 3;
  size_t previous = 0;
  for (double rate : {0.02, 0.07, 0.2, 0.5}) {
    TIOParams p;
    p.J2000Rate = rate;
    const size_t size = WriteBytes(noise, p, j2kCodeStream).size();
    // The size must fall between 70% of the target and the target plus 300 bytes. Raw is 36864
    // bytes, so rate 0.2 accepts 5161 to 7672. The rates are listed in rising order, which the
    // comparison with the previous size relies on.
    EXPECT_LE(static_cast<double>(size), rate * raw + 300) << rate;
    EXPECT_GE(static_cast<double>(size), rate * raw * 0.7) << rate;
    EXPECT_GT(size, previous) << rate;
    previous = size;
  }
}

TEST_F(J2kWrite, AlphaRoundTripsAndOpaqueAlphaAddsNoComponent) {
  TPxBitmap b;
  TIOParams p;
  p.J2000Rate = 1.0;
  Rgba(b, p);
  TLoad back;
  LoadBytes(WriteBytes(b, p, j2kJP2File), ftJP2, back);
  ASSERT_TRUE(back.ok);
  ASSERT_TRUE(back.bitmap.HasAlphaChannel());
  EXPECT_TRUE(test::SamePixels(back.bitmap, b));
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) ASSERT_EQ(back.bitmap.Alpha(x, y), b.Alpha(x, y));
  EXPECT_NE(OpjDumpOf(WriteBytes(b, p, j2kJP2File)).find("numcomps=4"), std::string::npos);

  // The alpha channel still exists but is opaque everywhere, so the file must drop to three
  // components and load without alpha.
  b.FillAlpha(255);
  const std::vector<uint8_t> opaque = WriteBytes(b, p, j2kJP2File);
  EXPECT_NE(OpjDumpOf(opaque).find("numcomps=3"), std::string::npos);
  TLoad plain;
  LoadBytes(opaque, ftJP2, plain);
  ASSERT_TRUE(plain.ok);
  EXPECT_FALSE(plain.bitmap.HasAlphaChannel());
}

TEST(J2kWriteErrors, RateThatIsNoShareFails) {
  // NaN is listed because every ordered comparison with it is false: a test such as rate <= 0
  // alone would let it pass.
  for (double rate : {0.0, -1.0, std::nan("")}) {
    TPxBitmap b;
    ToBitmap(Pattern(8, 8, 3, 255), b);
    TIOParams p;
    p.J2000Rate = rate;
    TIOStatus status;
    EXPECT_TRUE(WriteBytes(b, p, j2kCodeStream, &status).empty());
    EXPECT_EQ(status.Failure.Category, frUnsupported) << rate;
  }
  // A bitmap that was never allocated has nothing to encode and must fail in the same category as
  // a bad rate.
  TPxBitmap empty;
  TIOParams p;
  TIOStatus status;
  EXPECT_TRUE(WriteBytes(empty, p, j2kJP2File, &status).empty());
  EXPECT_EQ(status.Failure.Category, frUnsupported);
}

}  // namespace
}  // namespace ardenvale::j2ktest
