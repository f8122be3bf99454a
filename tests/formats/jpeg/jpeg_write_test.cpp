// Files we write: libjpeg decodes them, they carry the quality tables of the
// quality asked for, the JFIF density, the colour-space segments, the kept
// markers in their order, and the caller's image is left as it was.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "formats/jpeg/jpeg.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/pixel_conv.h"
#include "jpeg_test_support.h"

namespace ardenvale::jpegtest {
namespace {

uint16_t U16At(const std::vector<uint8_t>& b, size_t i) {
  return static_cast<uint16_t>((b[i] << 8) | b[i + 1]);
}

// Frame header facts: component ids and sampling factors.
struct Frame {
  // Stays 0 when the file has no frame header of the types looked for.
  uint8_t marker = 0;
  std::vector<uint8_t> ids;
  std::vector<uint8_t> sampling;  // high nibble horizontal, low vertical
};
Frame FrameOf(const std::vector<uint8_t>& file) {
  Frame f;
  for (const Segment& s : Segments(file)) {
    // SOF0 to SOF2 are baseline, extended and progressive frames. In their payload, byte 5 is the
    // component count after precision, height and width. Three bytes per component follow: id,
    // sampling factors and table number.
    if (s.marker < 0xC0 || s.marker > 0xC2) continue;
    f.marker = s.marker;
    for (size_t i = 0; i < s.payload[5]; ++i) {
      f.ids.push_back(s.payload[6 + 3 * i]);
      f.sampling.push_back(s.payload[7 + 3 * i]);
    }
  }
  return f;
}

std::vector<uint8_t> Write(TPxBitmap& bitmap, TIOParams& params, const TTempDir& dir,
                           const std::string& name) {
  // The bytes are returned for inspection and also saved, since the command-line tools need a
  // file. A failed write is recorded here but does not stop the calling test.
  std::vector<uint8_t> bytes = WriteBytes(bitmap, params);
  EXPECT_FALSE(bytes.empty());
  WriteFileBytes(dir / name, bytes);
  return bytes;
}

class JpegWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests below need no check of their
    // own.
    if (!HaveTools()) GTEST_SKIP() << "djpeg, cjpeg or ImageMagick missing";
    // Both sides are multiples of 16, so the picture fills whole blocks even with chroma halved in
    // both directions.
    MakePhoto(photo_, 96, 64, 3);
  }
  TPxBitmap photo_;
  TTempDir dir_;
};

TEST_F(JpegWriter, QuantTablesAreThoseOfTheQuality) {
  ASSERT_TRUE(WritePpm(photo_, dir_ / "in.ppm"));
  // Quality 5 is the case that needs the baseline limit: libjpeg scales its standard tables by
  // 5000 / 5 = 1000 percent, so an entry of 99 would become 990 and is capped at 255. At 100 the
  // entries fall to 1.
  for (int quality : {5, 50, 85, 100}) {
    SCOPED_TRACE(quality);
    TIOParams p;
    p.JpegQuality = quality;
    const std::vector<uint8_t> ours = Write(photo_, p, dir_, "q.jpg");
    const std::string ref = (dir_ / "ref.jpg");
    ASSERT_EQ(RunStatus("cjpeg -baseline -quality " + std::to_string(quality) + " -outfile '" +
                        ref + "' '" + (dir_ / "in.ppm") + "'"),
              0);
    EXPECT_EQ(QuantTables(ours), QuantTables(ReadFileBytes(ref)));
    // Baseline forcing keeps every table entry within 8 bits.
    for (const auto& dqt : PayloadsOf(ours, 0xDB)) EXPECT_EQ(dqt[0] >> 4, 0);
    Pnm decoded;
    EXPECT_TRUE(Djpeg(dir_ / "q.jpg", "", decoded));
    EXPECT_EQ(decoded.width, 96);
    EXPECT_EQ(decoded.height, 64);
  }
  // ImageMagick estimates the quality back from the tables.
  TIOParams p;
  p.JpegQuality = 85;
  Write(photo_, p, dir_, "q85.jpg");
  // The status is that of grep, the last command of the pipe, and -x demands that the whole line
  // reads 85.
  EXPECT_EQ(RunStatus("identify -format %Q '" + (dir_ / "q85.jpg") + "' | grep -qx 85"), 0);
}

TEST_F(JpegWriter, JfifDensityInDotsPerInch) {
  struct Case {
    int32_t dpiX, dpiY;
    uint16_t x, y;
  };
  // A resolution of 0 is not written as such: the field gets 300 instead, while the other axis
  // keeps its own 72.
  for (const Case& c : {Case{200, 150, 200, 150}, Case{0, 72, 300, 72},
                        // The fields hold 16 bits: larger values are capped
                        // rather than wrapped to a meaningless density.
                        Case{70000, 65535, 65535, 65535}}) {
    TIOParams p;
    p.SetDpiX(c.dpiX);
    p.SetDpiY(c.dpiY);
    const std::vector<uint8_t> file = Write(photo_, p, dir_, "d.jpg");
    const auto app0 = PayloadsOf(file, 0xE0);
    ASSERT_EQ(app0.size(), 1u);
    ASSERT_EQ(std::memcmp(app0[0].data(), "JFIF\0", 5), 0);
    EXPECT_EQ(app0[0][5], 1);  // JFIF 1.01
    EXPECT_EQ(app0[0][6], 1);
    EXPECT_EQ(app0[0][7], 1);  // dots per inch
    // The 5 identifier bytes, 2 version bytes and the unit come first, so the horizontal density
    // is at 8 and the vertical one at 10.
    EXPECT_EQ(U16At(app0[0], 8), c.x);
    EXPECT_EQ(U16At(app0[0], 10), c.y);
  }
  TIOParams p;
  p.SetDpiX(200);
  p.SetDpiY(150);
  Write(photo_, p, dir_, "d.jpg");
  EXPECT_EQ(RunStatus("identify -format '%x %y %U' '" + (dir_ / "d.jpg") +
                      "' | grep -q '^200 150 PixelsPerInch'"),
            0);
}

TEST_F(JpegWriter, ColourSpacesAndTheirSegments) {
  struct Case {
    int32_t colourSpace;
    int32_t subsampling;
    bool jfif, adobe;
    std::vector<uint8_t> ids;
    std::vector<uint8_t> sampling;
  };
  // Subsampling 0 halves chroma horizontally, 1 in both directions and 2 not at all; 7, outside
  // that range, behaves like 1. It only matters for spaces 2 and 4: the RGB and CMYK rows ask for
  // 1 and still have 0x11 throughout. In space 4 the fourth component keeps full resolution, like
  // the first.
  const Case cases[] = {
      {0, 1, false, true, {'R', 'G', 'B'}, {0x11, 0x11, 0x11}},
      {1, 1, true, false, {1}, {0x11}},
      {2, 0, true, false, {1, 2, 3}, {0x21, 0x11, 0x11}},
      {2, 1, true, false, {1, 2, 3}, {0x22, 0x11, 0x11}},
      {2, 2, true, false, {1, 2, 3}, {0x11, 0x11, 0x11}},
      {2, 7, true, false, {1, 2, 3}, {0x22, 0x11, 0x11}},
      {3, 1, true, true, {'C', 'M', 'Y', 'K'}, {0x11, 0x11, 0x11, 0x11}},
      {4, 1, false, true, {1, 2, 3, 4}, {0x22, 0x11, 0x11, 0x22}},
  };
  for (const Case& c : cases) {
    // The trace number joins both settings: 27 is colour space 2 with subsampling 7.
    SCOPED_TRACE(c.colourSpace * 10 + c.subsampling);
    TIOParams p;
    p.JpegColorSpace = c.colourSpace;
    p.JpegChromaSubsampling = c.subsampling;
    const std::vector<uint8_t> file = Write(photo_, p, dir_, "c.jpg");
    EXPECT_EQ(PayloadsOf(file, 0xE0).size(), c.jfif ? 1u : 0u);
    // APP14 is the Adobe segment, whose transform byte tells decoders how to read three or four
    // components that JFIF alone does not settle.
    EXPECT_EQ(PayloadsOf(file, 0xEE).size(), c.adobe ? 1u : 0u);
    const Frame f = FrameOf(file);
    EXPECT_EQ(f.ids, c.ids);
    EXPECT_EQ(f.sampling, c.sampling);
    Pnm decoded;
    EXPECT_TRUE(Djpeg(dir_ / "c.jpg", "", decoded));

    ReadResult back;
    back.params.NativePixelFormat = true;
    jpeg::TJpegReadOptions native;
    native.NativeFormat = true;
    ReadBytes(file, back, native);
    ASSERT_FALSE(back.aborted);
    // The reader has to recognise the colour space from the file alone, because the writer's
    // parameters are not passed on to it.
    EXPECT_EQ(back.params.JpegColorSpace, c.colourSpace);
  }
}

// The components of an RGB file are R, G, B in that order: decoded by
// libjpeg at quality 100, each pixel is close to the source's.
TEST_F(JpegWriter, RgbFileHoldsRedGreenBlue) {
  TIOParams p;
  p.JpegColorSpace = 0;
  // At this quality the quantisation steps are 1, so what remains is rounding error and a small
  // tolerance is enough to notice exchanged channels.
  p.JpegQuality = 100;
  Write(photo_, p, dir_, "rgb.jpg");
  Pnm decoded;
  ASSERT_TRUE(Djpeg(dir_ / "rgb.jpg", "", decoded));
  int worst = 0;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 96; ++x) {
      const uint8_t* s = photo_.Scanline(y) + 3 * x;
      const uint8_t* d = decoded.Row(y) + 3 * x;
      // The PNM has red first and the bitmap blue first, hence the mirrored index 2 - ch.
      for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(d[ch] - s[2 - ch]));
    }
  EXPECT_LE(worst, 6);
}

// A CMYK file decodes in libjpeg exactly as we decode it, and its inks are
// those of the shared colour conversion.
TEST_F(JpegWriter, CmykFileMatchesTheColourConversion) {
  TIOParams p;
  p.JpegColorSpace = 3;
  p.JpegQuality = 100;
  const std::vector<uint8_t> file = Write(photo_, p, dir_, "cmyk.jpg");
  ReadResult back;
  jpeg::TJpegReadOptions native;
  native.NativeFormat = true;
  ReadBytes(file, back, native);
  ASSERT_FALSE(back.aborted);
  ASSERT_EQ(back.bitmap.PixelFormat(), pxCMYK);
  EXPECT_EQ(back.params.SamplesPerPixel, 4);
  std::vector<uint8_t> inks(96 * 4);
  int worst = 0;
  for (int32_t y = 0; y < 64; ++y) {
    // The expected inks are computed from the source picture without any JPEG step and then
    // compared with the native read, so the tolerance covers only the coding loss.
    PxGlobalSettings().ConvertPixelRow(photo_.Scanline(y), kLayoutBGR, inks.data(), nullptr, 96,
                                       kLayoutCMYK);
    const uint8_t* got = back.bitmap.Scanline(y);
    for (int i = 0; i < 96 * 4; ++i) worst = std::max(worst, std::abs(got[i] - inks[i]));
  }
  EXPECT_LE(worst, 6);
}

TEST_F(JpegWriter, ProgressionOptimisedCodingSmoothingAndDct) {
  TIOParams plain;
  const std::vector<uint8_t> base = Write(photo_, plain, dir_, "base.jpg");
  EXPECT_EQ(FrameOf(base).marker, 0xC0);

  TIOParams progressive;
  progressive.JpegProgressive = true;
  const std::vector<uint8_t> prog = Write(photo_, progressive, dir_, "prog.jpg");
  EXPECT_EQ(FrameOf(prog).marker, 0xC2);

  TIOParams optimal;
  optimal.JpegOptimalHuffman = true;
  const std::vector<uint8_t> opt = Write(photo_, optimal, dir_, "opt.jpg");
  // Tables fitted to this picture code it in fewer bits than the standard ones. If the option were
  // ignored, the two sizes would be equal.
  EXPECT_LT(opt.size(), base.size());
  // Optimised coding changes the Huffman tables, never the pixels.
  Pnm a, b;
  ASSERT_TRUE(Djpeg(dir_ / "base.jpg", "", a));
  ASSERT_TRUE(Djpeg(dir_ / "opt.jpg", "", b));
  EXPECT_EQ(a.samples, b.samples);

  TIOParams smooth;
  smooth.JpegSmoothing = 60;
  Write(photo_, smooth, dir_, "smooth.jpg");
  TIOParams fast;
  fast.JpegDctMethod = 1;
  Write(photo_, fast, dir_, "fast.jpg");
  Pnm s, f;
  ASSERT_TRUE(Djpeg(dir_ / "smooth.jpg", "", s));
  ASSERT_TRUE(Djpeg(dir_ / "fast.jpg", "", f));
  // Smoothing and the other DCT method alter the coefficients, so decoded samples identical to the
  // plain file would mean that the setting never reached the encoder.
  EXPECT_NE(s.samples, a.samples);
  EXPECT_NE(f.samples, a.samples);
}

TEST_F(JpegWriter, AlphaIsBlendedOverWhiteWithoutTouchingTheCaller) {
  TPxBitmap image;
  image.Assign(photo_);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 96; ++x) {
      // The transparent third is black, so a writer that ignored alpha would give values near 0
      // there and not the near-white expected below.
      if (x < 32) image.SetPixel(x, y, MakeRGB(0, 0, 0));
      image.SetAlpha(x, y, x < 32 ? 0 : 255);
    }
  // An independent copy taken before writing is the reference for both the colour rows and the
  // alpha rows afterwards.
  TPxBitmap before;
  before.Assign(image);
  TIOParams p;
  p.JpegQuality = 100;
  // Chroma at full resolution keeps colour from spreading across the border between the white and
  // the opaque part.
  p.JpegChromaSubsampling = 2;
  Write(image, p, dir_, "alpha.jpg");

  ASSERT_TRUE(image.HasAlphaChannel());
  ASSERT_EQ(image.PixelFormat(), px24RGB);
  for (int32_t y = 0; y < 64; ++y) {
    EXPECT_EQ(std::memcmp(image.Scanline(y), before.Scanline(y), 96 * 3), 0);
    EXPECT_EQ(
        std::memcmp(image.AlphaChannel()->Scanline(y), before.AlphaChannel()->Scanline(y), 96), 0);
  }
  Pnm decoded;
  ASSERT_TRUE(Djpeg(dir_ / "alpha.jpg", "", decoded));
  // Transparent black shows as white; opaque pixels as they are.
  EXPECT_GE(decoded.Row(10)[3 * 10], 250);
  EXPECT_GE(decoded.Row(10)[3 * 10 + 2], 250);
  // Green is the middle byte in the PNM as well as in the bitmap, so no index needs mirroring.
  EXPECT_NEAR(decoded.Row(40)[3 * 70 + 1], photo_.Pixel(70, 40).g, 6);
}

// The writer has to convert these formats to encode them. That the caller's bitmap still has its
// format afterwards shows that the conversion was done elsewhere.
TEST_F(JpegWriter, OtherPixelFormatsAreWrittenFromACopy) {
  TPxBitmap grey;
  grey.Assign(photo_);
  grey.SetPixelFormat(px8g);
  TIOParams p;
  Write(grey, p, dir_, "g.jpg");
  EXPECT_EQ(grey.PixelFormat(), px8g);
  TPxBitmap bw;
  bw.Assign(photo_);
  bw.SetPixelFormat(px1g);
  Write(bw, p, dir_, "bw.jpg");
  EXPECT_EQ(bw.PixelFormat(), px1g);
  Pnm decoded;
  ASSERT_TRUE(Djpeg(dir_ / "bw.jpg", "", decoded));
  EXPECT_EQ(decoded.width, 96);
}

TEST_F(JpegWriter, IccProfileInChunksOf32000) {
  TIOParams p;
  p.InputProfile.resize(70000);
  // The term i / 300 is needed: 32000 x 7 is a multiple of 256, so i * 7 alone would make the
  // first two chunks identical and an exchange of them would go unseen.
  for (size_t i = 0; i < p.InputProfile.size(); ++i)
    p.InputProfile[i] = static_cast<uint8_t>(i * 7 + i / 300);
  const std::vector<uint8_t> file = Write(photo_, p, dir_, "icc.jpg");
  const auto chunks = PayloadsOf(file, 0xE2);
  ASSERT_EQ(chunks.size(), 3u);
  // 70000 = 32000 + 32000 + 6000. Each payload is 14 bytes longer: 12 for the identifier with its
  // zero byte, one for the chunk number counted from 1, and one for the number of chunks.
  const size_t sizes[] = {32000, 32000, 6000};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(std::memcmp(chunks[k].data(), "ICC_PROFILE\0", 12), 0);
    EXPECT_EQ(chunks[k][12], k + 1);
    EXPECT_EQ(chunks[k][13], 3);
    EXPECT_EQ(chunks[k].size(), 14 + sizes[k]);
  }
  ReadResult back;
  ReadBytes(file, back);
  ASSERT_FALSE(back.aborted);
  EXPECT_EQ(back.params.InputProfile, p.InputProfile);
  EXPECT_EQ(back.bitmap.InputProfile, p.InputProfile);
  // ImageMagick finds the whole profile too.
  EXPECT_EQ(RunStatus("convert '" + (dir_ / "icc.jpg") + "' '" + (dir_ / "p.icc") + "'"), 0);
  // The external tool has to join the chunks to the same bytes, so the test does not rely on our
  // own reader alone.
  EXPECT_EQ(ReadFileBytes(dir_ / "p.icc"), p.InputProfile);
}

TEST_F(JpegWriter, KeptMarkersInSortedOrder) {
  TIOParams p;
  p.SetDpi(96);
  const std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  const std::string xmpText = "http://ns.adobe.com/xap/1.0/";
  std::vector<uint8_t> xmp(xmpText.begin(), xmpText.end());
  xmp.push_back(0);
  xmp.insert(xmp.end(), {'<', 'x', '/', '>'});
  // Both start as 14 zero bytes and get 11 letters, so byte 11 remains as the terminating zero.
  // These chunks carry a header and no profile data.
  std::vector<uint8_t> icc2(14, 0), icc1(14, 0);
  std::memcpy(icc2.data(), "ICC_PROFILE", 11);
  std::memcpy(icc1.data(), "ICC_PROFILE", 11);
  icc2[12] = 2;
  icc1[12] = 1;
  icc1[13] = icc2[13] = 2;
  // The entries are deliberately out of order: the second ICC chunk precedes the first and XMP
  // precedes EXIF. The writer has to sort by marker type, put EXIF before XMP, and order the ICC
  // chunks by their number.
  p.JpegMarkers = {{0xFE, {'h', 'i'}},     {0xE2, icc2}, {0xE1, xmp},  {0xEF, {9}},
                   {0xEE, {'A', 'd'}},     {0xE1, exif}, {0xE2, icc1}, {0xE0, {'A', 'V', 'I'}},
                   {0xED, {'x', 'y', 'z'}}};
  const std::vector<uint8_t> file = Write(photo_, p, dir_, "m.jpg");
  std::vector<uint8_t> order;
  for (const Segment& s : Segments(file))
    if (s.marker >= 0xE0) order.push_back(s.marker);
  // The first 0xE0 is the writer's own JFIF header and the second the entry from the list. Of the
  // nine entries eight are written, which with the header makes nine again.
  const std::vector<uint8_t> expected = {0xE0, 0xE0, 0xE1, 0xE1, 0xE2, 0xE2, 0xED, 0xEF, 0xFE};
  EXPECT_EQ(order, expected);
  const auto app1 = PayloadsOf(file, 0xE1);
  EXPECT_EQ(app1[0], exif);
  EXPECT_EQ(app1[1], xmp);
  const auto app2 = PayloadsOf(file, 0xE2);
  EXPECT_EQ(app2[0], icc1);
  EXPECT_EQ(app2[1], icc2);
  EXPECT_EQ(PayloadsOf(file, 0xE0)[1], (std::vector<uint8_t>{'A', 'V', 'I'}));
  // The Adobe entry of the list is not written; a YCbCr file has none.
  EXPECT_TRUE(PayloadsOf(file, 0xEE).empty());
  EXPECT_EQ(RunStatus("rdjpgcom '" + (dir_ / "m.jpg") + "' | grep -qx hi"), 0);

  // Read back: everything but the library's own JFIF header is kept.
  ReadResult back;
  ReadBytes(file, back);
  ASSERT_FALSE(back.aborted);
  // The eight written entries come back; index 0 is the list's own APP0, since the JFIF header is
  // left out.
  ASSERT_EQ(back.params.JpegMarkers.size(), 8u);
  EXPECT_EQ(back.params.JpegMarkers[0].Type, 0xE0);
  // The namespace identifier and its zero byte are removed, leaving only the packet text.
  EXPECT_EQ(back.params.XMP, "<x/>");
}

// A stream that takes only so many bytes.
class TShortStream final : public TPxStream {
 public:
  explicit TShortStream(int64_t limit) : limit_(limit) {}
  // Nothing can be read back; the stream only serves as a target for the writer.
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    // The room left is measured from the size reached so far. With a limit of 100 and 80 bytes
    // held, a write of 50 takes 20 and returns 20; the next one returns 0. The writer has to
    // notice such short counts.
    const int64_t n = std::min(count, limit_ - inner_.Size());
    return n > 0 ? inner_.Write(buffer, n) : 0;
  }
  int64_t Seek(int64_t position) override { return inner_.Seek(position); }
  int64_t Position() const override { return inner_.Position(); }
  int64_t Size() const override { return inner_.Size(); }

 private:
  int64_t limit_;
  TPxMemoryStream inner_;
};

TEST(JpegWriterFailures, EmptyImageAndRefusedBytesSetTheAbortFlag) {
  TPxBitmap empty;
  TIOParams p;
  TPxMemoryStream stream;
  bool aborting = false;
  TProgressRec progress(aborting);
  // An image without pixels must be refused before anything is written, so the stream stays empty.
  jpeg::WriteJpegStream(stream, empty, p, progress);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(stream.Size(), 0);

  TPxBitmap big;
  MakePhoto(big, 600, 600);
  // The limits make the stream refuse the first byte, break off inside the header tables, and
  // break off later in the image data. For the last one the picture must encode to more than 70000
  // bytes, or the write would succeed and the check fail.
  for (int64_t limit : {0, 100, 70000}) {
    TShortStream shortStream(limit);
    bool failed = false;
    TProgressRec rec(failed);
    int rows = 0;
    rec.Callback = [&](void*, int) { ++rows; };
    jpeg::WriteJpegStream(shortStream, big, p, rec);
    EXPECT_TRUE(failed) << limit;
  }
}

}  // namespace
}  // namespace ardenvale::jpegtest
