// What a read puts into the parameters and which image it delivers: start
// search, pixel formats, resolution rules, scale choice, parameter-only
// reads, thumbnails, orientation, metadata and colour management.

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>

#include "formats/jpeg/jpeg.h"
#include "formats/exif/exif.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/pixel_conv.h"
#include "jpeg_test_support.h"

namespace ardenvale::jpegtest {
namespace {

// A file of our own writer (its output is checked against libjpeg in the
// writer tests).
std::vector<uint8_t> Encode(int32_t width, int32_t height, int32_t colourSpace = 2,
                            int32_t quality = 90) {
  // The fixed seed makes the picture repeat: two calls with the same arguments give the same
  // pixels, so separate reads can be compared byte for byte.
  TPxBitmap b;
  MakePhoto(b, width, height, 11);
  TIOParams p;
  p.JpegColorSpace = colourSpace;
  p.JpegQuality = quality;
  return WriteBytes(b, p);
}

// The APP1 payload of an EXIF block built from Params.
std::vector<uint8_t> ExifPayload(TIOParams& exif) {
  // The flag is set in the caller's own parameters, which is why they come in as a non-const
  // reference.
  exif.HasExif = true;
  return tiff::BuildExifBlock(exif);
}

// Sets the JFIF density fields of a file written by our writer.
void SetJfif(std::vector<uint8_t>& file, uint8_t unit, uint16_t x, uint16_t y) {
  // The offsets count from the start of the file: SOI takes 2 bytes, the APP0 marker and length 4,
  // so the identifier starts at 6. Its 5 bytes and the 2 version bytes put the unit at 13, with
  // the big-endian densities behind it. The edit therefore needs the JFIF segment to come first in
  // the file.
  ASSERT_EQ(std::memcmp(file.data() + 6, "JFIF", 4), 0);
  file[13] = unit;
  file[14] = static_cast<uint8_t>(x >> 8);
  file[15] = static_cast<uint8_t>(x);
  file[16] = static_cast<uint8_t>(y >> 8);
  file[17] = static_cast<uint8_t>(y);
}

// The limit applies to the offset at which SOI begins: with 149 bytes of filler the image is still
// found, with 150 the read aborts and delivers no rows.
TEST(JpegRead, StartIsSearchedWithinTheFirst150Bytes) {
  const std::vector<uint8_t> file = Encode(40, 30);
  for (size_t garbage : {0, 1, 100, 149, 150, 400}) {
    std::vector<uint8_t> bytes(garbage, 0x5A);
    bytes.insert(bytes.end(), file.begin(), file.end());
    ReadResult r;
    ReadBytes(bytes, r);
    EXPECT_EQ(r.aborted, garbage >= 150) << garbage;
    EXPECT_EQ(r.rows, garbage >= 150 ? 0 : 30) << garbage;
    // The search is also called directly. With the flag set it returns the offset of the start or
    // -1; without it only a start at the current position counts. The stream must stand at 0 again
    // after the two calls, so that a caller can go on reading from where it was.
    TPxMemoryStream s(bytes);
    s.Seek(0);
    EXPECT_EQ(jpeg::JpegFindStart(s, true), garbage < 150 ? static_cast<int64_t>(garbage) : -1);
    EXPECT_EQ(jpeg::JpegFindStart(s, false), garbage == 0 ? 0 : -1);
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST(JpegRead, GreyAndCmykPixelFormats) {
  const std::vector<uint8_t> grey = Encode(40, 30, 1);
  ReadResult asRgb, native;
  ReadBytes(grey, asRgb);
  jpeg::TJpegReadOptions keep;
  keep.NativeFormat = true;
  ReadBytes(grey, native, keep);
  ASSERT_EQ(asRgb.bitmap.PixelFormat(), px24RGB);
  ASSERT_EQ(native.bitmap.PixelFormat(), px8g);
  // SamplesPerPixel describes the stored file, not the bitmap delivered: a grey file reports 1
  // although it was expanded to 24 bits, and the CMYK file below reports 4 although it came out as
  // RGB.
  EXPECT_EQ(asRgb.params.SamplesPerPixel, 1);
  // Expansion from grey must copy the value into the three channels unchanged, so the comparison
  // has no tolerance.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const uint8_t* p = asRgb.bitmap.Scanline(y) + 3 * x;
      const uint8_t g = native.bitmap.Scanline(y)[x];
      ASSERT_TRUE(p[0] == g && p[1] == g && p[2] == g) << x << "," << y;
    }

  const std::vector<uint8_t> cmyk = Encode(40, 30, 3);
  ReadResult cmykRgb, cmykNative;
  ReadBytes(cmyk, cmykRgb);
  ReadBytes(cmyk, cmykNative, keep);
  ASSERT_EQ(cmykRgb.bitmap.PixelFormat(), px24RGB);
  ASSERT_EQ(cmykNative.bitmap.PixelFormat(), pxCMYK);
  EXPECT_EQ(cmykRgb.params.SamplesPerPixel, 4);
  EXPECT_EQ(cmykNative.params.SamplesPerPixel, 4);
  // The reader's own CMYK to RGB step must equal the shared row conversion applied to the native
  // pixels. Both start from the same decoded inks, so the rows have to match exactly.
  std::vector<uint8_t> bgr(40 * 3);
  for (int32_t y = 0; y < 30; ++y) {
    PxGlobalSettings().ConvertPixelRow(cmykNative.bitmap.Scanline(y), kLayoutCMYK, bgr.data(),
                                       nullptr, 40, kLayoutBGR);
    ASSERT_EQ(std::memcmp(bgr.data(), cmykRgb.bitmap.Scanline(y), bgr.size()), 0) << y;
  }
}

TEST(JpegRead, ResolutionFromJfifAndExif) {
  struct Case {
    uint8_t unit;
    uint16_t x, y;
    double exifDpi;  // 0: no EXIF block
    int32_t dpiX, dpiY;
  };
  // Densities per centimetre are turned into dots per inch and cut down, not rounded: 118 x 2.54 =
  // 299.72 gives 299. They also win over EXIF: 100 and 50 give 254 and 127 although the EXIF block
  // says 96.
  const Case cases[] = {
      {0, 1, 1, 72, 72, 72},        // aspect ratio only: the EXIF resolution counts
      {1, 300, 300, 72, 300, 300},  // a real JFIF resolution wins
      {2, 118, 118, 0, 299, 299},   // dots per centimetre
      {2, 100, 50, 96, 254, 127},
      {0, 1, 1, 0, 1, 1},  // nothing known: the driver gives the default later
      {1, 72, 96, 0, 72, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.unit) << " " << c.x << " " << c.exifDpi);
    std::vector<uint8_t> file = Encode(16, 16);
    SetJfif(file, c.unit, c.x, c.y);
    if (c.exifDpi > 0) {
      TIOParams exif;
      exif.SetDpi(static_cast<int32_t>(c.exifDpi));
      // The EXIF block goes behind APP0, so the JFIF header stays the first segment and the fields
      // set above keep their place.
      file = InsertSegment(file, AfterJfif(file), 0xE1, ExifPayload(exif));
    }
    ReadResult r;
    ReadBytes(file, r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.HasExif, c.exifDpi > 0);
    EXPECT_EQ(r.params.DpiX(), c.dpiX);
    EXPECT_EQ(r.params.DpiY(), c.dpiY);
  }
}

TEST(JpegRead, AutomaticScaleTakesTheLargestReductionThatStillCovers) {
  struct Case {
    int32_t width, height, wantW, wantH;
    int denominator;
  };
  const Case cases[] = {
      {1600, 1200, 100, 100, 8},  // 200 x 150
      {700, 500, 100, 100, 4},    // 175 x 125; 87 x 62 is too small
      {1600, 1200, 0, 0, 1},      // nothing requested
      {1600, 1200, 800, 601, 1},  // 800 x 600 misses the height
      {1600, 1200, 800, 600, 2}, {100, 80, 500, 500, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " for " << c.wantW);
    ReadResult r;
    // Width and Height have two roles here: before the read they hold the size wanted, afterwards
    // the size delivered. ReadBytes does not reset the parameters, so the request set here reaches
    // the reader.
    r.params.JpegScale = jpeg::jsAuto;
    r.params.Width = c.wantW;
    r.params.Height = c.wantH;
    ReadBytes(Encode(c.width, c.height, 2, 50), r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.JpegScaleUsed, c.denominator);
    // A reduced size is the stored size divided by the denominator and rounded up, so a remainder
    // would still get its own pixel. For 700 x 500 at a quarter, (700 + 3) / 4 = 175 and (500 + 3)
    // / 4 = 125.
    const int32_t w = (c.width + c.denominator - 1) / c.denominator;
    const int32_t h = (c.height + c.denominator - 1) / c.denominator;
    EXPECT_EQ(r.bitmap.Width(), w);
    EXPECT_EQ(r.bitmap.Height(), h);
    EXPECT_EQ(r.params.Width, w);
    EXPECT_EQ(r.params.Height, h);
    EXPECT_EQ(r.params.OriginalWidth, c.width);
    EXPECT_EQ(r.params.OriginalHeight, c.height);
  }
}

TEST(JpegRead, ParamsOnlyLeavesTheBitmapAlone) {
  TPxBitmap b;
  MakePhoto(b, 50, 40);
  TIOParams p;
  p.JpegProgressive = true;
  p.JpegColorSpace = 1;
  const std::vector<uint8_t> file = WriteBytes(b, p);
  ReadResult r;
  // A small bitmap of another size and format serves as a mark: if the read allocated or decoded
  // anything, its width would no longer be 3.
  r.bitmap.Allocate(3, 2, px8g);
  // The requested scale is reported as denominator 4, yet Width and Height must stay at the stored
  // 50 x 40, since no reduced image is produced.
  r.params.JpegScale = jpeg::jsQuarter;
  jpeg::TJpegReadOptions probe;
  probe.ParamsOnly = true;
  ReadBytes(file, r, probe);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.rows, 0);
  EXPECT_EQ(r.bitmap.Width(), 3);
  EXPECT_EQ(r.params.Width, 50);
  EXPECT_EQ(r.params.Height, 40);
  EXPECT_EQ(r.params.OriginalWidth, 50);
  EXPECT_EQ(r.params.SamplesPerPixel, 1);
  EXPECT_EQ(r.params.BitsPerSample, 8);
  EXPECT_EQ(r.params.ImageCount(), 1);
  EXPECT_TRUE(r.params.JpegProgressive);
  EXPECT_EQ(r.params.JpegScaleUsed, 4);
}

TEST(JpegRead, ThumbnailFromExifOrFromAReducedDecode) {
  auto thumb = std::make_shared<TPxBitmap>();
  MakePhoto(*thumb, 80, 60, 5);
  TIOParams exif;
  exif.ExifThumbnail = thumb;
  std::vector<uint8_t> file = Encode(1600, 1200, 2, 40);
  // The plain file is kept as well; it has no EXIF block and serves the second half of the test,
  // where no embedded thumbnail exists.
  const std::vector<uint8_t> withThumb =
      InsertSegment(file, AfterJfif(file), 0xE1, ExifPayload(exif));

  ReadResult r;
  r.params.SetLoadThumbnail(true);
  ReadBytes(withThumb, r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.bitmap.Width(), 80);
  EXPECT_EQ(r.bitmap.Height(), 60);
  // The bitmap is the embedded 80 x 60 picture, while the original size still describes the main
  // image.
  EXPECT_EQ(r.params.OriginalWidth, 1600);

  ReadResult reduced;
  reduced.params.SetLoadThumbnail(true);
  ReadBytes(file, reduced);
  ASSERT_FALSE(reduced.aborted);
  // An eighth would give 200 x 150 and miss the thumbnail size; a quarter gives 1600 / 4 = 400 by
  // 1200 / 4 = 300.
  EXPECT_EQ(reduced.bitmap.Width(), 400);  // a quarter covers 300 x 300
  EXPECT_EQ(reduced.bitmap.Height(), 300);
  // The reduction must not show in the parameters: the scale setting reads full and Width and
  // Height give the stored size, although the bitmap is smaller.
  EXPECT_EQ(reduced.params.JpegScale, jpeg::jsFull);
  EXPECT_EQ(reduced.params.Width, 1600);
  EXPECT_EQ(reduced.params.Height, 1200);
}

TEST(JpegRead, ExifOrientationTurnsTheImageOnlyWhenAsked) {
  // Left half dark, right half light, top quarter of the light half red.
  TPxBitmap b;
  b.Allocate(64, 32, px24RGB);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 64; ++x)
      b.SetPixel(x, y,
                 x < 32  ? MakeRGB(20, 20, 20)
                 : y < 8 ? MakeRGB(250, 0, 0)
                         : MakeRGB(230, 230, 230));
  TIOParams w;
  w.JpegQuality = 95;
  std::vector<uint8_t> file = WriteBytes(b, w);
  TIOParams exif;
  exif.TiffOrientation = 6;  // the camera was turned clockwise
  file = InsertSegment(file, AfterJfif(file), 0xE1, ExifPayload(exif));

  ReadResult plain;
  // Without the request the pixels stay as stored and the tag is passed on, so that the caller can
  // still turn the image.
  ReadBytes(file, plain);
  EXPECT_EQ(plain.bitmap.Width(), 64);
  EXPECT_EQ(plain.params.TiffOrientation, 6);

  ReadResult turned;
  turned.params.JpegAutoOrient = true;
  ReadBytes(file, turned);
  ASSERT_FALSE(turned.aborted);
  ASSERT_EQ(turned.bitmap.Width(), 32);
  ASSERT_EQ(turned.bitmap.Height(), 64);
  EXPECT_EQ(turned.params.Width, 32);
  // The tag must become 1 together with the turn; with 6 left in place, the next program to honour
  // it would turn the image a second time.
  EXPECT_EQ(turned.params.TiffOrientation, 1);
  // Turned clockwise: the dark left half is on top, the red top strip on the
  // right of the lower half.
  EXPECT_LT(turned.bitmap.Pixel(16, 10).g, 60);
  // A clockwise quarter turn moves stored pixel (x, y) to (31 - y, x). So (28, 50) comes from (50,
  // 3) in the red strip, (2, 50) from (50, 29) in the light area, and (16, 10) from (10, 15) in
  // the dark half. The thresholds are wide because JPEG is lossy.
  EXPECT_GT(turned.bitmap.Pixel(28, 50).r, 200);
  EXPECT_LT(turned.bitmap.Pixel(28, 50).g, 60);
  EXPECT_GT(turned.bitmap.Pixel(2, 50).g, 200);
}

TEST(JpegRead, XmpAndIptcAreRead) {
  std::vector<uint8_t> file = Encode(16, 16);
  const std::string xmp = "<x:xmpmeta>caption</x:xmpmeta>";
  std::vector<uint8_t> app1(std::begin("http://ns.adobe.com/xap/1.0/"),
                            std::end("http://ns.adobe.com/xap/1.0/"));
  app1.insert(app1.end(), xmp.begin(), xmp.end());
  // A Photoshop segment with a caption resource before the IPTC block.
  std::vector<uint8_t> app13(std::begin("Photoshop 3.0"), std::end("Photoshop 3.0"));
  // The resource holds a one-letter name and 3 data bytes, padded to 4. A reader has to step over
  // the name, the size and the padding correctly to arrive at the next 8BIM signature.
  const uint8_t other[] = {'8', 'B', 'I', 'M', 0x03, 0xF0, 1, 'n', 0, 0, 0, 3, 'a', 'b', 'c', 0};
  app13.insert(app13.end(), std::begin(other), std::end(other));
  // The block declares 12 bytes: 7 for dataset 2:120 with the text "hi" and 5 for dataset 2:5 with
  // length 0. The last zero lies beyond them. The empty dataset must be kept as an entry with no
  // data.
  const uint8_t iptc[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0,    0, 0, 0, 0, 12, 0x1C,
                          2,   120, 0,   2,   'h',  'i',  0x1C, 2, 5, 0, 0, 0};
  app13.insert(app13.end(), std::begin(iptc), std::end(iptc));
  file = InsertSegment(file, AfterJfif(file), 0xED, app13);
  // Both insertions use the same offset, so the later one lands in front: the file order becomes
  // APP0, APP1, APP13.
  file = InsertSegment(file, AfterJfif(file), 0xE1, app1);
  ReadResult r;
  ReadBytes(file, r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.params.XMP, xmp);
  EXPECT_EQ(r.params.Dictionary["XMP"], xmp);
  const TPxIPTCInfoList expected = {{2, 120, {'h', 'i'}}, {2, 5, {}}};
  EXPECT_EQ(r.params.IPTC, expected);
}

TEST(JpegRead, ImagesAboveTheGlobalPixelLimitAreRefused) {
  const std::vector<uint8_t> file = Encode(96, 64);
  const int64_t saved = PxGlobalSettings().MaxPixels;
  // The limit is one pixel short: 96 x 64 = 6144 against 6143. Half scale delivers 48 x 32 = 1536
  // pixels and passes.
  PxGlobalSettings().MaxPixels = 96 * 64 - 1;
  ReadResult refused;
  ReadBytes(file, refused);
  // A reduced decode fits.
  ReadResult half;
  half.params.JpegScale = jpeg::jsHalf;
  ReadBytes(file, half);
  // A progressive file holds the whole stored image in the library while it
  // decodes, so even its reduced decode is refused.
  TPxBitmap b;
  MakePhoto(b, 96, 64);
  TIOParams w;
  w.JpegProgressive = true;
  ReadResult progressiveHalf;
  progressiveHalf.params.JpegScale = jpeg::jsHalf;
  ReadBytes(WriteBytes(b, w), progressiveHalf);
  // The setting is global to the process, so it is put back as soon as the reads are done and
  // before the results are checked.
  PxGlobalSettings().MaxPixels = saved;
  EXPECT_TRUE(progressiveHalf.aborted);
  EXPECT_TRUE(refused.aborted);
  EXPECT_TRUE(refused.bitmap.IsEmpty());
  EXPECT_FALSE(half.aborted);
  EXPECT_EQ(half.bitmap.Width(), 48);
}

TEST(JpegRead, RawComponentsInvertedCmykAndLimitedRows) {
  const std::vector<uint8_t> ycc = Encode(40, 30);
  ReadResult rgb, raw;
  ReadBytes(ycc, rgb);
  jpeg::TJpegReadOptions asStored;
  asStored.RawComponents = true;
  ReadBytes(ycc, raw, asStored);
  ASSERT_FALSE(raw.aborted);
  // Y, Cb, Cr as stored: the shared conversion gives (nearly) the library's
  // own R, G, B.
  std::vector<uint8_t> bgr(40 * 3);
  int worst = 0;
  for (int32_t y = 0; y < 30; ++y) {
    PxGlobalSettings().ConvertPixelRow(raw.bitmap.Scanline(y), kLayoutYCbCr, bgr.data(), nullptr,
                                       40, kLayoutBGR);
    for (int i = 0; i < 120; ++i)
      worst = std::max(worst, std::abs(bgr[i] - rgb.bitmap.Scanline(y)[i]));
  }
  EXPECT_LE(worst, 2);
  // Guards the comparison above: had the option been ignored, the raw bitmap would equal the RGB
  // one, so at least one of two bytes of a sample pixel has to differ.
  EXPECT_GT(std::abs(raw.bitmap.Scanline(5)[0] - rgb.bitmap.Scanline(5)[0]) +
                std::abs(raw.bitmap.Scanline(5)[2] - rgb.bitmap.Scanline(5)[2]),
            0);

  const std::vector<uint8_t> cmyk = Encode(40, 30, 3);
  jpeg::TJpegReadOptions native;
  native.NativeFormat = true;
  jpeg::TJpegReadOptions inverted = native;
  inverted.InvertCmyk = true;
  ReadResult plain, complemented;
  ReadBytes(cmyk, plain, native);
  ReadBytes(cmyk, complemented, inverted);
  // A row is 40 pixels of 4 inks, 160 bytes, and each byte is complemented by itself: 0 becomes
  // 255, 200 becomes 55.
  for (int32_t y = 0; y < 30; ++y)
    for (int i = 0; i < 160; ++i)
      ASSERT_EQ(complemented.bitmap.Scanline(y)[i], 255 - plain.bitmap.Scanline(y)[i]);

  // The first rows only: no complaint about the rows left unread.
  jpeg::TJpegReadOptions tenRows;
  tenRows.MaxLines = 10;
  ReadResult top;
  ReadBytes(ycc, top, tenRows);
  EXPECT_FALSE(top.aborted);
  EXPECT_EQ(top.rows, 10);
  // Row 9 is the last one asked for; it must be the same as in a full read, so stopping early does
  // not change what was decoded before.
  EXPECT_EQ(std::memcmp(top.bitmap.Scanline(9), rgb.bitmap.Scanline(9), 120), 0);
}

// JPEG inside TIFF: the tables come in a stream of their own, the image
// stream is abbreviated.
TEST(JpegRead, TablesFromASeparateStream) {
  const std::vector<uint8_t> file = Encode(48, 32);
  std::vector<uint8_t> tables = {0xFF, 0xD8}, image = {0xFF, 0xD8};
  for (const Segment& s : Segments(file)) {
    // DQT and DHT segments go to the table stream, the others to the image stream. Both begin with
    // an SOI of their own, and the table stream gets its EOI after the loop.
    std::vector<uint8_t>& to = s.marker == 0xDB || s.marker == 0xC4 ? tables : image;
    // Segments stops at SOS and its payload is only the scan header. Copying to the end of the
    // file takes the entropy-coded data and the EOI along.
    const size_t end = s.marker == 0xDA ? file.size() : s.offset + 4 + s.payload.size();
    to.insert(to.end(), file.begin() + static_cast<long>(s.offset),
              file.begin() + static_cast<long>(end));
  }
  tables.insert(tables.end(), {0xFF, 0xD9});

  // The image stream must fail by itself; otherwise the success below would not prove that the
  // tables came from the other stream.
  ReadResult alone;
  ReadBytes(image, alone);
  EXPECT_TRUE(alone.aborted);

  ReadResult full, withTables;
  ReadBytes(file, full);
  TPxMemoryStream tableStream(tables);
  jpeg::TJpegReadOptions options;
  // The options only point to the stream, so it has to live until the read returns.
  options.Tables = &tableStream;
  ReadBytes(image, withTables, options);
  ASSERT_FALSE(withTables.aborted) << withTables.error;
  for (int32_t y = 0; y < 32; ++y)
    ASSERT_EQ(std::memcmp(withTables.bitmap.Scanline(y), full.bitmap.Scanline(y), 48 * 3), 0);
}

std::vector<uint8_t> SrgbProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // The first save has no buffer and only reports the size needed; the second fills a buffer of
  // that size.
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(srgb, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(srgb, bytes.data(), &size);
  cmsCloseProfile(srgb);
  return bytes;
}

TEST(JpegRead, FileProfileIsSpentOnThePixelsWhenColourManaged) {
  TPxBitmap b;
  MakePhoto(b, 40, 30);
  TIOParams w;
  w.InputProfile = SrgbProfile();
  const std::vector<uint8_t> file = WriteBytes(b, w);

  ReadResult plain;
  ReadBytes(file, plain);
  EXPECT_EQ(plain.params.InputProfile, w.InputProfile);
  EXPECT_FALSE(plain.params.InputProfileApplied);
  EXPECT_EQ(plain.bitmap.InputProfile, w.InputProfile);
  // The profile's APP2 segment is the one marker kept from this file.
  EXPECT_EQ(plain.params.JpegMarkers.size(), 1u);

  PxGlobalSettings().ApplyFileProfiles = true;
  ReadResult managed;
  ReadBytes(file, managed);
  // Switched off before the ASSERT below, which would leave the test on failure and let the global
  // setting reach later tests.
  PxGlobalSettings().ApplyFileProfiles = false;
  ASSERT_FALSE(managed.aborted);
  // Once the pixels are converted, the profile must be gone from the bitmap and from the kept
  // markers; anything that still found it there could apply it again.
  EXPECT_TRUE(managed.params.InputProfileApplied);
  EXPECT_TRUE(managed.params.JpegMarkers.empty());
  EXPECT_TRUE(managed.bitmap.InputProfile.empty());
  // sRGB to sRGB changes next to nothing.
  int worst = 0;
  for (int32_t y = 0; y < 30; ++y)
    for (int i = 0; i < 120; ++i)
      worst =
          std::max(worst, std::abs(managed.bitmap.Scanline(y)[i] - plain.bitmap.Scanline(y)[i]));
  EXPECT_LE(worst, 2);
}

TEST(JpegRead, IccProfileOfAnotherWriter) {
  if (!HaveTools()) GTEST_SKIP() << "cjpeg missing";
  TTempDir dir;
  TPxBitmap b;
  MakePhoto(b, 40, 30);
  ASSERT_TRUE(WritePpm(b, dir / "in.ppm"));
  // Larger than one segment: cjpeg cuts it into chunks of its own size.
  std::vector<uint8_t> profile(70000);
  // The bytes are no real profile, so the read has to hand them over as they are. The period of
  // 251 does not divide the chunk size, so misplaced chunks would change the result.
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i % 251);
  WriteFileBytes(dir / "p.icc", profile);
  ASSERT_EQ(RunStatus("cjpeg -icc '" + (dir / "p.icc") + "' -outfile '" + (dir / "icc.jpg") +
                      "' '" + (dir / "in.ppm") + "'"),
            0);
  const std::vector<uint8_t> file = ReadFileBytes(dir / "icc.jpg");
  // A segment's payload is at most 65533 bytes, 14 of them the chunk header. That leaves 65519 for
  // data, so 70000 bytes become 65519 + 4481.
  ASSERT_EQ(PayloadsOf(file, 0xE2).size(), 2u);
  ReadResult r;
  ReadBytes(file, r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.params.InputProfile, profile);

  // A chunk missing: no profile rather than a broken one.
  std::vector<uint8_t> broken = file;
  // Index 0 is the JFIF header and 1 the first chunk. Only the marker byte is changed, so the
  // segment keeps its length and the rest of the file still parses, but one of the two announced
  // chunks is absent.
  const Segment second = Segments(file)[2];
  ASSERT_EQ(second.marker, 0xE2);
  broken[second.offset + 1] = 0xE9;  // the second chunk becomes another segment
  ReadResult without;
  ReadBytes(broken, without);
  ASSERT_FALSE(without.aborted);
  EXPECT_TRUE(without.params.InputProfile.empty());
}

}  // namespace
}  // namespace ardenvale::jpegtest
