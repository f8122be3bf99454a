/*
 * Checks conversions between pixel layouts along three routes: plain formulas, a CMYK press
 * profile run through LittleCMS, and profiles carried in the image parameters. Tests set switches
 * in the global settings, mostly send bytes through ConvertPixelRow, and compare them with worked
 * values or a transform built directly with LittleCMS. Some repeat the work through
 * SetPixelFormat, which must agree. The settings are read at conversion time, so a switch has to
 * be set before the call it should affect. A CMYK profile must be installed for the press tests:
 * the thread test skips without one, the others fail.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <thread>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_mgmt.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/pixel_conv.h"

namespace ardenvale {
namespace {

class ColourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& g = PxGlobalSettings();
    cmyk_ = g.CmykColorManagement;
    files_ = g.ApplyFileProfiles;
    path_ = g.CmykProfilePath;
  }
  // Runs even after a failed ASSERT, so a test may change these settings freely without affecting
  // the next one.
  void TearDown() override {
    auto& g = PxGlobalSettings();
    g.CmykColorManagement = cmyk_;
    g.ApplyFileProfiles = files_;
    g.CmykProfilePath = path_;
  }
  static std::vector<uint8_t> Convert(const std::vector<uint8_t>& source, int from, int to,
                                      int32_t count, TIOParams* params = nullptr) {
    // The 0xEE filling marks bytes that were not written, which is how an unsupported pair of
    // layouts is recognised.
    std::vector<uint8_t> out(static_cast<size_t>(count) * PixelLayoutBytes(to), 0xEE);
    PxGlobalSettings().ConvertPixelRow(source.data(), from, out.data(), params, count, to);
    return out;
  }

 private:
  // SetUp overwrites these starting values before a test body runs, so they never reach the
  // settings.
  bool cmyk_ = true;
  bool files_ = false;
  std::string path_;
};

struct RowCase {
  int from;
  int to;
  std::vector<uint8_t> source;
  std::vector<uint8_t> expected;
};

TEST_F(ColourTest, ConvertPixelRowLayoutPairs) {
  // With management on, the CMYK rows would depend on the installed press profile instead of the
  // fixed formulas.
  PxGlobalSettings().CmykColorManagement = false;
  // Expected values follow integer rules. Grey 117 becomes the 16-bit value 117 x 256, bytes 0 and
  // 117, not 117 x 257 as in a bitmap's SetPixel. Going down to 8 bits keeps the high byte: 0x1234
  // gives 0x12. For Y, Cb, Cr all 0, green is (0.344 + 0.714) x 128, about 135, while red and blue
  // fall below 0 and are clamped.
  const std::vector<RowCase> cases = {
      {kLayoutRGB, kLayoutBGR, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
      {kLayoutBGR, kLayoutBGR, {1, 2, 3}, {1, 2, 3}},
      // R 200, G 100, B 50: K' 200, C' 255, M' 127, Y' 63; black: no colour, full black.
      {kLayoutBGR, kLayoutCMYK, {50, 100, 200, 0, 0, 0}, {255, 127, 63, 200, 255, 255, 255, 0}},
      {kLayoutBGR, kLayoutLab, {255, 255, 255, 0, 0, 0}, {255, 0, 0, 0, 0, 0}},
      {kLayoutBGR, kLayoutGrey, {50, 100, 200}, {117}},
      {kLayoutBGR, kLayoutGrey16, {50, 100, 200}, {0, 117}},
      {kLayoutCMYK, kLayoutBGR, {255, 127, 63, 200}, {49, 99, 200}},
      {kLayoutLab, kLayoutBGR, {255, 0, 0, 0, 0, 0}, {255, 255, 255, 0, 0, 0}},
      {kLayoutGrey, kLayoutBGR, {7, 250}, {7, 7, 7, 250, 250, 250}},
      {kLayoutGrey16, kLayoutBGR, {0x34, 0x12}, {0x12, 0x12, 0x12}},
      {kLayoutRGB48LE, kLayoutBGR, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}, {0x9A, 0x56, 0x12}},
      {kLayoutRGB48BE, kLayoutBGR, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, {0x9A, 0x56, 0x12}},
      // Y, Cb, Cr: neutral; clamped above and below; B = 1 + 221.5 rounds to
      // the even 222.
      {kLayoutYCbCr,
       kLayoutBGR,
       {100, 128, 128, 255, 128, 255, 0, 0, 0, 128, 128, 129, 1, 253, 128},
       {100, 100, 100, 255, 164, 255, 0, 135, 0, 128, 127, 129, 222, 0, 1}},
  };
  for (const RowCase& c : cases) {
    // The pixel count comes from the source length, so each source must hold whole pixels.
    const int32_t n = static_cast<int32_t>(c.source.size()) / PixelLayoutBytes(c.from);
    EXPECT_EQ(Convert(c.source, c.from, c.to, n), c.expected) << c.from << " -> " << c.to;
  }
  // Pairs the routine does not know leave the destination alone.
  for (auto [from, to] :
       {std::pair<int, int>{kLayoutGrey, kLayoutCMYK}, std::pair<int, int>{3, kLayoutBGR},
        std::pair<int, int>{kLayoutCMYK, kLayoutLab}}) {
    // Eight bytes are enough for one pixel of any source layout tried here.
    const std::vector<uint8_t> source(8, 1);
    const auto out = Convert(source, from, to, 1);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE)) << from << " -> " << to;
  }
}

TEST_F(ColourTest, CmykFormulasWhenManagementIsOff) {
  PxGlobalSettings().CmykColorManagement = false;
  // A null result is the sign to use the formulas; it is not an error.
  EXPECT_EQ(CmykColorTransforms(), nullptr);
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(2, 1, px24RGB));
  b.SetPixel(0, 0, MakeRGB(200, 100, 50));
  b.SetPixel(1, 0, MakeRGB(0, 0, 0));
  b.SetPixelFormat(pxCMYK);
  const uint8_t* row = b.Scanline(0);
  // For black the largest channel is 0 and gives no ratio to work with; the colour inks are then
  // stored as 255, no ink, beside K' = 0.
  EXPECT_EQ(std::vector<uint8_t>(row, row + 8),
            (std::vector<uint8_t>{255, 127, 63, 200, 255, 255, 255, 0}));
  TPxBitmap four;
  // Copied before b is converted back, so the 24-bit and 32-bit results start from the same ink
  // bytes.
  four.Assign(b);
  b.SetPixelFormat(px24RGB);
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(200, 99, 49));
  four.SetPixelFormat(px32RGB);
  EXPECT_EQ(four.Pixel(0, 0), MakeRGB(200, 99, 49));
  EXPECT_EQ(four.Scanline(0)[3], 255);
}

// A reference transform made here, with LittleCMS's default precision.
std::vector<uint8_t> ReferenceCmykToBgr(const std::string& profilePath,
                                        const std::vector<uint8_t>& cmyk) {
  cmsHPROFILE press = cmsOpenProfileFromFile(profilePath.c_str(), "r");
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t =
      cmsCreateTransform(press, TYPE_CMYK_16, srgb, TYPE_BGR_16, INTENT_PERCEPTUAL, 0);
  const size_t n = cmyk.size() / 4;
  std::vector<uint16_t> in(cmyk.size()), out(n * 3);
  // Storage is inverted, but LittleCMS expects the amount of ink: 255 becomes 0, and 0 becomes
  // 65535, full ink.
  for (size_t i = 0; i < cmyk.size(); ++i) in[i] = static_cast<uint16_t>((255 - cmyk[i]) * 257);
  cmsDoTransform(t, in.data(), out.data(), static_cast<cmsUInt32Number>(n));
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(press);
  std::vector<uint8_t> bgr(out.size());
  // Keeps the high byte of each 16-bit channel, so the result is cut and not rounded.
  for (size_t i = 0; i < out.size(); ++i) bgr[i] = static_cast<uint8_t>(out[i] >> 8);
  return bgr;
}

TEST_F(ColourTest, CmykThroughTheColourTransforms) {
  auto& g = PxGlobalSettings();
  g.CmykColorManagement = true;
  // An empty path selects the default profile, the same one the reference below opens.
  g.CmykProfilePath.clear();
  const auto t = CmykColorTransforms();
  ASSERT_NE(t, nullptr) << "no CMYK press profile at " << DefaultCmykProfileCandidates()[0];
  EXPECT_EQ(CmykColorTransforms(), t);  // built once and kept

  // Inverted storage: 255 255 255 255 is no ink, 255 255 255 0 full black.
  const std::vector<uint8_t> cmyk = {255, 255, 255, 255, 255, 255, 255, 0,  0,   255,
                                     255, 255, 128, 200, 220, 240, 60,  90, 180, 230};
  const auto bgr = Convert(cmyk, kLayoutCMYK, kLayoutBGR, 5);
  const auto reference = ReferenceCmykToBgr(DefaultCmykProfileCandidates()[0], cmyk);
  ASSERT_EQ(bgr.size(), reference.size());
  // The two transforms may differ in precision, so a few levels of difference are accepted.
  for (size_t i = 0; i < bgr.size(); ++i) EXPECT_NEAR(bgr[i], reference[i], 3) << i;
  // Bytes 0 to 2 are the first pixel, no ink, and bytes 3 to 5 the second, full black. The limits
  // are loose because a press profile maps them to paper and ink colours rather than to 255 and 0.
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(bgr[i], 240) << "paper white";
    EXPECT_LE(bgr[3 + i], 70) << "full black ink";
  }
  // The third pixel has full cyan and nothing else; in BGR order its blue is byte 6 and its red
  // byte 8.
  EXPECT_GT(bgr[6], bgr[8]) << "cyan ink: more blue than red";

  // Round trip of in-gamut colours stays close.
  const std::vector<uint8_t> colours = {128, 128, 128, 90, 140, 200, 60, 120, 80, 200, 200, 200};
  const auto ink = Convert(colours, kLayoutBGR, kLayoutCMYK, 4);
  const auto back = Convert(ink, kLayoutCMYK, kLayoutBGR, 4);
  for (size_t i = 0; i < colours.size(); ++i) EXPECT_NEAR(back[i], colours[i], 12) << i;
  // The transform, not the formula: the formula prints a mid grey with black
  // ink alone, the press profile mixes in colour inks.
  const auto grey = Convert({128, 128, 128}, kLayoutBGR, kLayoutCMYK, 1);
  uint8_t formula[4];
  RGBToCMYKFormula(128, 128, 128, formula);
  EXPECT_EQ(std::vector<uint8_t>(formula, formula + 4), (std::vector<uint8_t>{255, 255, 255, 128}));
  EXPECT_LT(grey[0], 250) << "some cyan ink";

  // The bitmap conversions take the same road.
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(5, 1, pxCMYK));
  std::memcpy(b.Scanline(0), cmyk.data(), cmyk.size());
  TPxBitmap four;
  four.Assign(b);
  b.SetPixelFormat(px24RGB);
  EXPECT_EQ(std::vector<uint8_t>(b.Scanline(0), b.Scanline(0) + 15), bgr);
  four.SetPixelFormat(px32RGB);
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(four.Pixel(x, 0), b.Pixel(x, 0));
    EXPECT_EQ(four.Scanline(0)[4 * x + 3], 255);
  }
  b.SetPixelFormat(pxCMYK);
  // The inks are compared with a fresh conversion of bgr, not with the starting cmyk: many ink
  // mixes give the same colour, so the way back need not find the original one.
  const auto again = Convert(bgr, kLayoutBGR, kLayoutCMYK, 5);
  EXPECT_EQ(std::vector<uint8_t>(b.Scanline(0), b.Scanline(0) + 20), again);
}

TEST_F(ColourTest, TransformsServeSeveralThreads) {
  PxGlobalSettings().CmykColorManagement = true;
  const auto t = CmykColorTransforms();
  if (!t) GTEST_SKIP() << "no CMYK press profile";
  std::vector<uint8_t> cmyk(4 * 4096);
  for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> a(3 * 4096), b(3 * 4096), c(3 * 4096);
  // This run on one thread is the yardstick for the other two.
  t->CMYKToBGR(cmyk.data(), a.data(), 4096);
  // Both threads share the transform and the source but write to their own buffers, so a
  // difference can only come from state inside the transform.
  std::thread one([&] { t->CMYKToBGR(cmyk.data(), b.data(), 4096); });
  std::thread two([&] { t->CMYKToBGR(cmyk.data(), c.data(), 4096); });
  one.join();
  two.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
}

TEST_F(ColourTest, MissingProfileFallsBackToTheFormulas) {
  auto& g = PxGlobalSettings();
  g.CmykColorManagement = true;
  // A path that is set but cannot be opened does not lead to the default profile; the formulas
  // take over.
  g.CmykProfilePath = "/nonexistent/press.icc";
  EXPECT_EQ(CmykColorTransforms(), nullptr);
  EXPECT_EQ(Convert({50, 100, 200}, kLayoutBGR, kLayoutCMYK, 1),
            (std::vector<uint8_t>{255, 127, 63, 200}));
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(1, 1, pxCMYK));
  const uint8_t ink[4] = {255, 127, 63, 200};
  std::memcpy(b.Scanline(0), ink, 4);
  b.SetPixelFormat(px24RGB);
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(200, 99, 49));
  // Back to the default profile.
  g.CmykProfilePath.clear();
  // The earlier failure must not stick: once the path changes, the transforms are looked up again.
  EXPECT_NE(CmykColorTransforms(), nullptr);
}

// Takes over the profile handle and closes it, so the caller must not use it afterwards. The first
// call with a null buffer only asks for the size, the second fills the bytes.
std::vector<uint8_t> SaveProfile(cmsHPROFILE p) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  return bytes;
}

TEST_F(ColourTest, FileProfileStep) {
  // A linear grey profile is far enough from sRGB to tell the routes apart: 128 stays 128 by the
  // plain rule but becomes about 188 through the profile.
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  const auto linearGrey = SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), linear));
  cmsFreeToneCurve(linear);
  const auto srgb = SaveProfile(cmsCreate_sRGBProfile());
  auto& g = PxGlobalSettings();
  TIOParams p;
  p.InputProfile = linearGrey;
  const std::vector<uint8_t> mid = {128};
  const std::vector<uint8_t> plain = {128, 128, 128};

  g.ApplyFileProfiles = false;
  EXPECT_EQ(Convert(mid, kLayoutGrey, kLayoutBGR, 1, &p), plain);

  g.ApplyFileProfiles = true;
  // Linear 0.5 is about 188 in sRGB.
  const auto managed = Convert(mid, kLayoutGrey, kLayoutBGR, 1, &p);
  EXPECT_NEAR(managed[0], 188, 3);
  EXPECT_EQ(managed[0], managed[1]);
  EXPECT_EQ(managed[1], managed[2]);
  EXPECT_EQ(Convert(mid, kLayoutGrey, kLayoutBGR, 1, nullptr), plain);

  // The flag says the colours have already been through the profile, so a second pass must not
  // happen.
  p.InputProfileApplied = true;
  EXPECT_EQ(Convert(mid, kLayoutGrey, kLayoutBGR, 1, &p), plain);
  p.InputProfileApplied = false;

  // A broken input profile gives way to the default input profile.
  p.InputProfile = {1, 2, 3, 4};
  // There is no default input profile yet, so a broken one leaves only the plain rule.
  EXPECT_EQ(Convert(mid, kLayoutGrey, kLayoutBGR, 1, &p), plain);
  p.DefaultInputProfile = linearGrey;
  EXPECT_EQ(Convert(mid, kLayoutGrey, kLayoutBGR, 1, &p), managed);

  // A profile of another colour space than the layout is not applied.
  p.InputProfile = srgb;
  // With the default still in place, the linear grey profile could step in for the rejected one
  // and hide the result.
  p.DefaultInputProfile.clear();
  EXPECT_EQ(Convert(mid, kLayoutGrey, kLayoutBGR, 1, &p), plain);
  // sRGB to sRGB leaves the colours as they are (give or take a level).
  const auto same = Convert({10, 200, 30}, kLayoutRGB, kLayoutBGR, 1, &p);
  EXPECT_NEAR(same[0], 30, 1);
  EXPECT_NEAR(same[1], 200, 1);
  EXPECT_NEAR(same[2], 10, 1);
  // An output profile that does not match the destination layout: plain.
  p.InputProfile = linearGrey;
  // A grey output profile does not fit the BGR destination of the next call, but it does fit the
  // grey destination of the last one, where equal profiles on both sides leave 128 as it is.
  p.OutputProfile = linearGrey;
  EXPECT_EQ(Convert(mid, kLayoutGrey, kLayoutBGR, 1, &p), plain);
  // Grey to grey has no plain rule; through the profiles it works.
  EXPECT_NEAR(Convert(mid, kLayoutGrey, kLayoutGrey, 1, &p)[0], 128, 1);
}

}  // namespace
}  // namespace ardenvale
