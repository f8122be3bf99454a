// Files written by OpenJPEG's own opj_compress (grey, RGB, RGBA, grey with
// alpha, 1 to 16 bits, several resolutions, layers, progressions, tiles,
// precincts, offsets, sub-sampling, lossy 9/7) in both containers decode to
// the source pixels, or for lossy and sub-sampled files to what
// opj_decompress makes of them.

#include <gtest/gtest.h>

#include <functional>

#include "j2k_test_support.h"
#include "tests/support/oracle.h"

namespace ardenvale::j2ktest {
namespace {

using TCheck = std::function<void(const TLoad&, const TSamples& source, const std::string& file,
                                  const TTempDir& dir)>;

// One file to encode and the way to judge its decoding. The extension picks the container
// opj_compress writes, and check receives the loaded result, the source samples and the path of
// the encoded file.
struct TDecodeCase {
  std::string name;
  TSamples source;
  std::string args;
  std::string extension;
  TCheck check;
};

::testing::AssertionResult SameColours(const TPxBitmap& b, const TSamples& s) {
  // Sizes are compared first, so the loops below read only pixels that both sides have.
  if (b.Width() != s.width || b.Height() != s.height)
    return ::testing::AssertionFailure()
           << "size " << b.Width() << "x" << b.Height() << " vs " << s.width << "x" << s.height;
  for (int32_t y = 0; y < s.height; ++y)
    for (int32_t x = 0; x < s.width; ++x) {
      const TRGB p = b.Pixel(x, y);
      // One or two channels mean grey, without or with alpha. Channel 0 must then appear in red,
      // green and blue alike, and channel 1 of a two-channel source is left to SameAlpha.
      const bool grey = s.channels <= 2;
      const uint32_t r = s.At(x, y, 0), g = grey ? r : s.At(x, y, 1), bl = grey ? r : s.At(x, y, 2);
      if (p.r != r || p.g != g || p.b != bl)
        return ::testing::AssertionFailure()
               << "pixel (" << x << "," << y << ") ours " << int(p.r) << "," << int(p.g) << ","
               << int(p.b) << " source " << r << "," << g << "," << bl;
    }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameAlpha(const TPxBitmap& b, const TSamples& s) {
  // Alpha is the last source channel, index 1 for grey with alpha and 3 for RGBA. The loops follow
  // the source's size, which SameColours compares with the bitmap's.
  if (!b.HasAlphaChannel()) return ::testing::AssertionFailure() << "no alpha channel";
  for (int32_t y = 0; y < s.height; ++y)
    for (int32_t x = 0; x < s.width; ++x)
      if (b.Alpha(x, y) != s.At(x, y, s.channels - 1))
        return ::testing::AssertionFailure()
               << "alpha (" << x << "," << y << ") ours " << int(b.Alpha(x, y)) << " source "
               << s.At(x, y, s.channels - 1);
  return ::testing::AssertionSuccess();
}

// Lossless 8-bit colour or grey, without alpha.
void Exact(const TLoad& l, const TSamples& s, const std::string&, const TTempDir&) {
  EXPECT_EQ(l.bitmap.PixelFormat(), s.channels == 1 ? px8g : px24RGB);
  EXPECT_TRUE(SameColours(l.bitmap, s));
  EXPECT_FALSE(l.bitmap.HasAlphaChannel());
  // The parameters describe the file's samples, so they are checked apart from the bitmap's own
  // format.
  EXPECT_EQ(l.params.SamplesPerPixel, s.channels == 1 ? 1 : 3);
  EXPECT_EQ(l.params.BitsPerSample, 8);
}

// Alpha does not change the pixel format: the colours stay px8g or px24RGB, and the alpha values
// are read through the bitmap's separate accessor.
void ExactWithAlpha(const TLoad& l, const TSamples& s, const std::string&, const TTempDir&) {
  EXPECT_EQ(l.bitmap.PixelFormat(), s.channels == 2 ? px8g : px24RGB);
  EXPECT_TRUE(SameColours(l.bitmap, s));
  EXPECT_TRUE(SameAlpha(l.bitmap, s));
}

// Against opj_decompress's 8-bit output, within Tolerance per channel.
TCheck LikeOpjDecompress(int tolerance) {
  // The tolerance is captured by value because the check is stored in a case and runs after this
  // function has returned. The source is ignored, as lossy coding does not give it back.
  return
      [tolerance](const TLoad& l, const TSamples&, const std::string& file, const TTempDir& dir) {
        TSamples theirs;
        // A failed ASSERT returns only from this lambda, so the calling loop goes on to its next
        // case.
        ASSERT_TRUE(OpjDecompress(file, dir / "theirs.ppm", theirs));
        ASSERT_EQ(theirs.channels, 3);
        ASSERT_EQ(l.bitmap.Width(), theirs.width);
        ASSERT_EQ(l.bitmap.Height(), theirs.height);
        int worst = 0;
        for (int32_t y = 0; y < theirs.height; ++y)
          for (int32_t x = 0; x < theirs.width; ++x) {
            const TRGB p = l.bitmap.Pixel(x, y);
            // Keeps the largest difference over all pixels and channels, so a failure reports one
            // number that says how far off the image is.
            worst = std::max({worst, std::abs(p.r - static_cast<int>(theirs.At(x, y, 0))),
                              std::abs(p.g - static_cast<int>(theirs.At(x, y, 1))),
                              std::abs(p.b - static_cast<int>(theirs.At(x, y, 2)))});
          }
        EXPECT_LE(worst, tolerance);
      };
}

std::vector<TDecodeCase> Cases() {
  // Exact needs lossless files: without -r or -I the coding is reversible, and the layered "-r
  // 40,20,1" ends in a layer of rate 1 that completes the data. Sizes are mostly no multiple of
  // the tile size, so edge tiles are partial: 61 x 45 in tiles of 24 x 20 gives 3 x 3, the last
  // column 13 wide. With origin 7,5 and tile origin 3,2, the 35 x 26 image reaches 42,31 and
  // touches 3 x 2 tiles.
  return {
      {"grey code stream", Pattern(67, 45, 1, 255), "", ".j2k", Exact},
      {"grey JP2, 3 resolutions", Pattern(37, 29, 1, 255), "-n 3", ".jp2", Exact},
      {"RGB code stream", Pattern(70, 40, 3, 255), "", ".j2k", Exact},
      {"RGB JP2, three layers, RPCL", Pattern(40, 30, 3, 255), "-n 4 -r 40,20,1 -p RPCL", ".jp2",
       Exact},
      {"RGB, tiles, precincts, small code-blocks, SOP, EPH, CPRL", Pattern(61, 45, 3, 255),
       "-t 24,20 -c [32,32],[16,16] -b 16,16 -SOP -EPH -p CPRL -n 3", ".jp2", Exact},
      {"RGB, image and tile origins off zero", Pattern(35, 26, 3, 255),
       "-d 7,5 -T 3,2 -t 16,16 -n 3", ".j2k", Exact},
      {"PCRL, one resolution", Pattern(19, 23, 3, 255), "-n 1 -p PCRL", ".j2k", Exact},
      {"RGBA JP2", Pattern(33, 21, 4, 255), "-n 3", ".jp2", ExactWithAlpha},
      {"RGBA code stream", Pattern(33, 21, 4, 255), "-n 3", ".j2k", ExactWithAlpha},
      {"grey with alpha, JP2", Pattern(18, 14, 2, 255), "-n 2", ".jp2", ExactWithAlpha},
      {"16-bit grey JP2", Pattern(25, 17, 1, 65535), "-n 3", ".jp2",
       [](const TLoad& l, const TSamples& s, const std::string&, const TTempDir&) {
         // The whole 16-bit word is compared, since a check through 8-bit pixels would miss errors
         // in the low byte.
         ASSERT_EQ(l.bitmap.PixelFormat(), px16g);
         EXPECT_EQ(l.params.BitsPerSample, 16);
         for (int32_t y = 0; y < s.height; ++y)
           for (int32_t x = 0; x < s.width; ++x) ASSERT_EQ(Word(l.bitmap, x, y), s.At(x, y, 0));
       }},
      {"12-bit grey code stream", Pattern(25, 17, 1, 4095), "-n 3", ".j2k",
       [](const TLoad& l, const TSamples& s, const std::string&, const TTempDir&) {
         // 12 bits fill the 16-bit word: 0 stays black, 4095 becomes 65535.
         ASSERT_EQ(l.bitmap.PixelFormat(), px16g);
         EXPECT_EQ(l.params.BitsPerSample, 12);
         for (int32_t y = 0; y < s.height; ++y)
           for (int32_t x = 0; x < s.width; ++x) {
             const uint32_t v = s.At(x, y, 0);
             // The top four bits are repeated at the bottom instead of leaving zeros there: 2048
             // becomes 32768 + 8 = 32776, and 4095 becomes 65520 + 15 = 65535.
             ASSERT_EQ(Word(l.bitmap, x, y), (v << 4) | (v >> 8)) << x << "," << y;
           }
         // Both ends of the range are checked on their own. This relies on Pattern putting its
         // maximum at the end of the first row and 0 at its start.
         EXPECT_EQ(Word(l.bitmap, s.width - 1, 0), 65535);
         EXPECT_EQ(Word(l.bitmap, 0, 0), 0);
       }},
      {"4-bit grey JP2", Pattern(21, 13, 1, 15), "-n 2", ".jp2",
       [](const TLoad& l, const TSamples& s, const std::string& file, const TTempDir& dir) {
         // Grey of 4 bits is expected as 24-bit RGB with equal channels, while BitsPerSample still
         // reports the depth in the file.
         ASSERT_EQ(l.bitmap.PixelFormat(), px24RGB);
         EXPECT_EQ(l.params.BitsPerSample, 4);
         for (int32_t y = 0; y < s.height; ++y)
           for (int32_t x = 0; x < s.width; ++x) {
             // 17 is 255 / 15, so the 16 levels spread evenly over the full range: 0 stays 0, 7
             // becomes 119 and 15 becomes 255.
             const auto g = static_cast<uint8_t>(s.At(x, y, 0) * 17);
             ASSERT_EQ(l.bitmap.Pixel(x, y), MakeRGB(g, g, g)) << x << "," << y;
           }
         // ImageMagick stretches 4 bits to the full range the same way.
         test::TRawRef magick;
         ASSERT_TRUE(
             test::ImageMagickDecode(file, "rgb", s.width, s.height, (dir / "magick"), magick));
         EXPECT_TRUE(test::SamePixels(l.bitmap, magick));
       }},
      {"1-bit grey code stream", Pattern(29, 11, 1, 1), "-n 2", ".j2k",
       [](const TLoad& l, const TSamples& s, const std::string&, const TTempDir&) {
         ASSERT_EQ(l.bitmap.PixelFormat(), px1g);
         for (int32_t y = 0; y < s.height; ++y)
           for (int32_t x = 0; x < s.width; ++x) {
             // The two levels must come out as full black and full white, not as 0 and 1.
             const uint8_t g = s.At(x, y, 0) ? 255 : 0;
             ASSERT_EQ(l.bitmap.Pixel(x, y), MakeRGB(g, g, g)) << x << "," << y;
           }
       }},
      {"lossy 9/7 JP2", SmoothPattern(64, 48, 3), "-I -r 20", ".jp2", LikeOpjDecompress(0)},
      {"lossy 9/7 code stream, layers", Pattern(50, 40, 3, 255), "-I -r 30,10,5 -n 5", ".j2k",
       LikeOpjDecompress(0)},
      {"every component sub-sampled 2 x 2", Pattern(16, 12, 3, 255), "-s 2,2 -n 3", ".j2k",
       [](const TLoad& l, const TSamples& s, const std::string&, const TTempDir&) {
         // The image covers the whole reference grid; each sample covers
         // a 2 x 2 block of it.
         ASSERT_EQ(l.bitmap.Width(), 2 * s.width - 1);
         ASSERT_EQ(l.bitmap.Height(), 2 * s.height - 1);
         for (int32_t y = 0; y < l.bitmap.Height(); ++y)
           for (int32_t x = 0; x < l.bitmap.Width(); ++x)
             ASSERT_EQ(l.bitmap.Pixel(x, y), MakeRGB(static_cast<uint8_t>(s.At(x / 2, y / 2, 0)),
                                                     static_cast<uint8_t>(s.At(x / 2, y / 2, 1)),
                                                     static_cast<uint8_t>(s.At(x / 2, y / 2, 2))))
                 << x << "," << y;
       }},
  };
}

class J2kDecodeOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a machine without the tools reports a
    // skip and not a failure.
    if (!HaveOpenJpegTools()) GTEST_SKIP() << "OpenJPEG's tools (libopenjp2-tools) are missing";
  }
  // GoogleTest builds a new fixture object for each test, so the tests do not share this
  // directory.
  TTempDir dir_;
};

TEST_F(J2kDecodeOracle, OpjCompressFilesDecodeToTheirPixels) {
  int n = 0;
  for (const TDecodeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Files are numbered because the case names contain spaces and commas.
    const std::string base = "case" + std::to_string(n++);
    // PGM and PPM have no alpha channel, so sources with two or four channels go through PAM.
    const std::string ext = c.source.channels == 2 || c.source.channels == 4 ? ".pam"
                            : c.source.channels == 1                         ? ".pgm"
                                                                             : ".ppm";
    // Both are copies, because the branch for low depths replaces the input and extends the
    // arguments.
    std::string input = dir_ / (base + ext), args = c.args;
    const std::string file = dir_ / (base + c.extension);
    // The source's maximum picks the route: 1 goes through ImageMagick, values below 255 through
    // raw samples, and 8, 12 and 16 bits through a PNM file, whose header states the maximum.
    if (c.source.maxValue == 1) {
      // opj_compress has no 1-bit input; ImageMagick writes one through
      // OpenJPEG.
      ASSERT_TRUE(WritePnm(input, c.source));
      ASSERT_TRUE(
          test::RunTool("convert " + test::Quote(input) + " -depth 1 " + test::Quote(file)));
    } else if (c.source.maxValue < 255) {
      // opj_compress reads every PGM as 8 bits; depths below come from raw
      // samples, one byte each.
      int bits = 0;
      while ((1u << bits) - 1 < c.source.maxValue) ++bits;
      // The loop above finds the smallest depth that holds the maximum: for 15 it stops at 4, as
      // 2^4 - 1 = 15.
      input = dir_ / (base + ".raw");
      ASSERT_TRUE(WriteRaw(input, std::vector<uint8_t>(c.source.v.begin(), c.source.v.end())));
      // A raw file has no header, so the layout goes on the command line: width, height, one
      // component, depth, unsigned. The 4-bit case yields "-F 21,13,1,4,u". The fixed 1 limits
      // this route to single-channel sources.
      args += " -F " + std::to_string(c.source.width) + "," + std::to_string(c.source.height) +
              ",1," + std::to_string(bits) + ",u";
      ASSERT_TRUE(OpjCompress(input, file, args));
    } else {
      ASSERT_TRUE(WritePnm(input, c.source));
      ASSERT_TRUE(OpjCompress(input, file, args));
    }
    // Read under a neutral name, so only the content can tell the container.
    const std::string neutral = dir_ / (base + ".bin");
    ASSERT_TRUE(test::WriteFileBytes(neutral, test::ReadFileBytes(file)));
    TLoad l;
    LoadFile(neutral, l);
    // Unlike a failure inside a check, this one ends the whole test, and the remaining cases do
    // not run.
    ASSERT_TRUE(l.ok) << l.status.Failure.Text();
    EXPECT_EQ(l.params.FileType, c.extension == ".jp2" ? ftJP2 : ftJ2K);
    // The message indexes the first warning, which is fine because it is evaluated only when the
    // expectation fails and the list is therefore not empty.
    EXPECT_TRUE(l.status.Warnings.empty()) << l.status.Warnings[0].Text();
    EXPECT_EQ(l.params.ImageCount(), 1);
    EXPECT_EQ(l.params.DpiX(), 300);
    // Runs last, so a check may take a successful load for granted.
    c.check(l, c.source, file, dir_);
  }
}

// 4:2:0 chroma from a raw Y, Cb, Cr set: a code stream says nothing of its
// colours, so sub-sampled second and third components are read as chroma,
// as opj_decompress does.
TEST_F(J2kDecodeOracle, SubSampledChromaBecomesRgb) {
  const int32_t w = 32, h = 24;
  // The planes follow one another, not interleaved: 32 x 24 luma bytes, then two chroma planes of
  // 16 x 12, together 768 + 192 + 192 = 1152 bytes. The ramps stay within a byte: luma ends at 16
  // + 186 + 23 = 225, Cb falls from 200 to 101 and Cr rises from 90 to 210.
  std::vector<uint8_t> raw;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) raw.push_back(static_cast<uint8_t>(16 + x * 6 + y));
  for (int plane = 0; plane < 2; ++plane)
    for (int32_t y = 0; y < h / 2; ++y)
      for (int32_t x = 0; x < w / 2; ++x)
        raw.push_back(static_cast<uint8_t>(plane ? 90 + x * 8 : 200 - y * 9));
  ASSERT_TRUE(WriteRaw(dir_ / "ycc.raw", raw));
  for (const char* ext : {".j2k", ".jp2"}) {
    SCOPED_TRACE(ext);
    const std::string file = dir_ / (std::string("ycc") + ext);
    // The size here must match w and h above. The part behind the @ gives each component's step,
    // so the second and third hold half the columns and rows.
    ASSERT_TRUE(OpjCompress(dir_ / "ycc.raw", file, "-n 3 -F 32,24,3,8,u@1x1:2x2:2x2"));
    TLoad l;
    LoadFile(file, l);
    ASSERT_TRUE(l.ok) << l.status.Failure.Text();
    ASSERT_EQ(l.bitmap.PixelFormat(), px24RGB);
    EXPECT_EQ(l.params.SamplesPerPixel, 3);
    // opj_decompress truncates where we round.
    LikeOpjDecompress(2)(l, {}, file, dir_);
    // A grey luma ramp with neutral chroma would be grey; this one is not.
    const TRGB p = l.bitmap.Pixel(0, 0);
    // The first pixel has luma 16, Cb 200 and Cr 90, both chroma values far from the neutral 128,
    // so the conversion gives a clear blue. Equal channels would mean that the chroma had been
    // dropped.
    EXPECT_FALSE(p.r == p.g && p.g == p.b);
  }
}

}  // namespace
}  // namespace ardenvale::j2ktest
