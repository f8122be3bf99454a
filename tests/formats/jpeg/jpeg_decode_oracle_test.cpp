// Our decoding equals libjpeg's own (djpeg) for the same DCT method and
// scale, for files made by cjpeg and ImageMagick at test time.

#include <gtest/gtest.h>

#include <cmath>

#include "jpeg_test_support.h"

namespace ardenvale::jpegtest {
namespace {

// Compares our decoder with djpeg sample by sample over a table of encoder commands and decode
// settings. Each case writes a generated photo as PPM, has an external tool turn it into a JPEG,
// and decodes that file both ways with the same DCT method and scale. Our pixels are then
// converted to the RGB form djpeg shows before they are compared, and the reported parameters are
// checked too. Without the external tools the cases are skipped.
struct DecodeCase {
  const char* name;
  const char* make;  // command line; {in} is a PPM, {out} the JPEG to make
  int dct;           // JpegDctMethod
  int scale;         // JpegScale (1 full, 2 half, 3 quarter, 4 eighth)
  bool native;
  int32_t colourSpace;  // expected JpegColorSpace
  bool progressive;
};

// Any value other than 0 and 1 selects float.
const char* DctArgument(int dct) {
  return dct == 0 ? "int" : dct == 1 ? "fast" : "float";
}
// Only 2, 3 and 4 reduce the image; any other value, 0 included, asks djpeg for full size.
const char* ScaleArgument(int scale) {
  return scale == 2 ? "1/2" : scale == 3 ? "1/4" : scale == 4 ? "1/8" : "1/1";
}

// Fills in the paths wrapped in single quotes, so spaces in them survive the shell. The search
// restarts from the beginning after each replacement, so a value must not contain its own key, or
// the loop would not end; a single quote in a path would break the quoting.
std::string Expand(std::string command, const std::string& in, const std::string& out) {
  auto put = [&](const std::string& key, const std::string& value) {
    for (size_t at = command.find(key); at != std::string::npos; at = command.find(key))
      command.replace(at, key.size(), "'" + value + "'");
  };
  put("{in}", in);
  put("{out}", out);
  return command;
}

// djpeg shows CMYK as R = C x K / 255 rounded (likewise G from M, B from Y),
// on the stored (inverted) samples.
uint8_t CmykShown(uint8_t ink, uint8_t k) {
  // Adding 0.5 before the cast, which truncates, rounds to nearest: 100 and 130 give 50.98, then
  // 51.48, then 51. The largest input gives 255.5, which still fits as 255.
  return static_cast<uint8_t>(static_cast<double>(ink) * k / 255.0 + 0.5);
}

class DecodeMatchesDjpeg : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeMatchesDjpeg, SameSamples) {
  if (!HaveTools()) GTEST_SKIP() << "djpeg, cjpeg or ImageMagick missing";
  const DecodeCase& c = GetParam();
  TTempDir dir;
  TPxBitmap photo;
  // Neither side is a multiple of 8, so the blocks at the right and bottom edges are partly
  // padding. Reduced sizes round up as well: half scale gives 102 x 67.
  MakePhoto(photo, 203, 133, 7);
  ASSERT_TRUE(WritePpm(photo, dir / "in.ppm"));
  ASSERT_EQ(RunStatus(Expand(c.make, (dir / "in.ppm"), (dir / "t.jpg"))), 0) << c.make;

  Pnm expected;
  ASSERT_TRUE(Djpeg(dir / "t.jpg",
                    std::string("-dct ") + DctArgument(c.dct) + " -scale " + ScaleArgument(c.scale),
                    expected));

  ReadResult r;
  // The same params object carries the settings into the read and the findings out of it, so these
  // must be set before ReadBytes.
  r.params.JpegDctMethod = c.dct;
  r.params.JpegScale = c.scale;
  jpeg::TJpegReadOptions options;
  options.NativeFormat = c.native;
  ReadBytes(ReadFileBytes(dir / "t.jpg"), r, options);
  ASSERT_FALSE(r.aborted) << r.error;
  EXPECT_EQ(r.params.JpegWarningCount, 0);
  EXPECT_EQ(r.params.JpegColorSpace, c.colourSpace);
  EXPECT_EQ(r.params.JpegProgressive, c.progressive);
  // The original size stays that of the file at every scale, while Width and Height follow the
  // reduced bitmap.
  EXPECT_EQ(r.params.OriginalWidth, 203);
  EXPECT_EQ(r.params.OriginalHeight, 133);
  // These two must stop the test on failure, because the loops below index both images by the
  // expected size.
  ASSERT_EQ(r.bitmap.Width(), expected.width);
  ASSERT_EQ(r.bitmap.Height(), expected.height);
  EXPECT_EQ(r.params.Width, expected.width);
  EXPECT_EQ(r.params.Height, expected.height);
  EXPECT_EQ(r.rows, expected.height);

  const TPxPixelFormat format = r.bitmap.PixelFormat();
  size_t mismatches = 0;
  for (int32_t y = 0; y < expected.height; ++y) {
    const uint8_t* want = expected.Row(y);
    const uint8_t* got = r.bitmap.Scanline(y);
    for (int32_t x = 0; x < expected.width; ++x) {
      uint8_t rgb[3];
      // Each bitmap layout is brought to red, green, blue order: grey is repeated three times,
      // CMYK is combined with its K sample in p[3], and the remaining layout is stored blue first.
      if (format == px8g) {
        rgb[0] = rgb[1] = rgb[2] = got[x];
      } else if (format == pxCMYK) {
        const uint8_t* p = got + 4 * x;
        rgb[0] = CmykShown(p[0], p[3]);
        rgb[1] = CmykShown(p[1], p[3]);
        rgb[2] = CmykShown(p[2], p[3]);
      } else {
        rgb[0] = got[3 * x + 2];
        rgb[1] = got[3 * x + 1];
        rgb[2] = got[3 * x];
      }
      for (int ch = 0; ch < 3; ++ch) {
        // djpeg writes one channel for a grey file, even where we decode it to three. In the
        // GreyAsRgb case all three of our samples are therefore checked against the same value.
        const uint8_t w = expected.channels == 1 ? want[x] : want[3 * x + ch];
        // The counter goes up only when the samples differ, and only the first three differences
        // are printed. A wholly wrong image thus gives three messages and a total instead of
        // thousands of lines.
        if (rgb[ch] != w && ++mismatches <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": " << int(rgb[ch])
                        << " instead of " << int(w);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

constexpr const char* kBaseline = "cjpeg -quality 85 -outfile {out} {in}";
constexpr const char* kProgressive = "cjpeg -quality 80 -progressive -outfile {out} {in}";

// The values after the command are DCT method, scale, native format, expected colour space and
// expected progressive flag. QuarterFast, with 1, 3, false, 2, false, runs djpeg with -dct fast
// -scale 1/4. The case name becomes the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, DecodeMatchesDjpeg,
    ::testing::Values(
        DecodeCase{"BaselineInt", kBaseline, 0, 1, false, 2, false},
        DecodeCase{"BaselineFast", kBaseline, 1, 1, false, 2, false},
        DecodeCase{"BaselineFloat", kBaseline, 2, 1, false, 2, false},
        DecodeCase{"ProgressiveInt", kProgressive, 0, 1, false, 2, true},
        DecodeCase{"ProgressiveFloat", kProgressive, 2, 1, false, 2, true},
        DecodeCase{"Sampling444", "cjpeg -sample 1x1 -outfile {out} {in}", 0, 1, false, 2, false},
        DecodeCase{"Sampling422", "cjpeg -sample 2x1 -outfile {out} {in}", 1, 1, false, 2, false},
        DecodeCase{"RestartEveryRow", "cjpeg -restart 1 -outfile {out} {in}", 0, 1, false, 2,
                   false},
        DecodeCase{"RestartEvery3Blocks", "cjpeg -restart 3B -progressive -outfile {out} {in}", 0,
                   1, false, 2, true},
        DecodeCase{"RgbColourSpace", "cjpeg -rgb -outfile {out} {in}", 0, 1, false, 0, false},
        DecodeCase{"GreyNative", "cjpeg -grayscale -outfile {out} {in}", 0, 1, true, 1, false},
        DecodeCase{"GreyAsRgb", "cjpeg -grayscale -outfile {out} {in}", 1, 1, false, 1, false},
        DecodeCase{"GreyProgressive", "cjpeg -grayscale -progressive -outfile {out} {in}", 0, 1,
                   true, 1, true},
        // ImageMagick stores CMYK as YCCK with an Adobe segment.
        DecodeCase{"YcckNative", "convert {in} -quality 90 -colorspace CMYK {out}", 0, 1, true, 4,
                   false},
        DecodeCase{"YcckNativeFloat", "convert {in} -colorspace CMYK -interlace JPEG {out}", 2, 1,
                   true, 4, true},
        DecodeCase{"HalfInt", kBaseline, 0, 2, false, 2, false},
        DecodeCase{"QuarterFast", kBaseline, 1, 3, false, 2, false},
        DecodeCase{"EighthInt", kBaseline, 0, 4, false, 2, false},
        DecodeCase{"EighthProgressive", kProgressive, 0, 4, false, 2, true},
        DecodeCase{"HalfGrey", "cjpeg -grayscale -outfile {out} {in}", 0, 2, true, 1, false}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ardenvale::jpegtest
