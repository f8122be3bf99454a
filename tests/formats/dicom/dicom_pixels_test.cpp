// Pixel layouts no oracle file here has: palette colour, YBR, packed 12-bit
// data, 1-bit bit order, short data, encapsulated frames without an offset
// table, hand-made RLE, a bare JPEG stream in the pixel data, and files
// without pixel data.

#include <gtest/gtest.h>

#include "formats/dicom/dicom_internal.h"
#include "tests/formats/dicom/dicom_test_util.h"

namespace ardenvale::test {
namespace {

TEST(DicomPixels, PaletteColourThroughTheTables) {
  // Tables of 256 16-bit entries; only the first four matter here.
  TBytes red(512, 0), green(512, 0), blue(512, 0);
  const uint16_t r[4] = {0, 0xFFFF, 0x8080, 0x0101};
  // Table entries are little-endian words. Red gets full 16-bit values, green and blue only a high
  // byte, so entry 2 of green is 120 x 256 = 30720.
  for (int i = 0; i < 4; ++i) {
    red[2 * i] = static_cast<uint8_t>(r[i]);
    red[2 * i + 1] = static_cast<uint8_t>(r[i] >> 8);
    green[2 * i + 1] = static_cast<uint8_t>(i * 60);
    blue[2 * i + 1] = 200;
  }
  TDataSet d;
  d.Image(1, 4, 8, 8, 1, "PALETTE COLOR");
  d.Raw(0x0028, 0x1201, "OW", red).Raw(0x0028, 0x1202, "OW", green).Raw(0x0028, 0x1203, "OW", blue);
  d.Pixels({0, 1, 2, 3}, "OB");
  auto l = LoadDicom(FileOf(d), 0);
  ASSERT_TRUE(l->ok) << l->status.Failure.Text();
  ASSERT_EQ(l->bitmap.PixelFormat(), px24RGB);
  // The 16-bit entries are divided by 257 and truncated: 200 x 256 = 51200 gives 199, and 30720 /
  // 257 = 119.5 gives 119. The red entries are multiples of 257 and come out exactly: 0xFFFF as
  // 255, 0x8080 as 128, 0x0101 as 1.
  EXPECT_EQ(l->bitmap.Pixel(0, 0), MakeRGB(0, 0, 200 * 256 / 257));
  EXPECT_EQ(l->bitmap.Pixel(1, 0), MakeRGB(255, 60 * 256 / 257, 200 * 256 / 257));
  EXPECT_EQ(l->bitmap.Pixel(2, 0), MakeRGB(128, 120 * 256 / 257, 200 * 256 / 257));
  EXPECT_EQ(l->bitmap.Pixel(3, 0), MakeRGB(1, 180 * 256 / 257, 200 * 256 / 257));

  // 16-bit indices give 48-bit colours from the tables as they are.
  TDataSet wide;
  wide.Image(1, 2, 16, 16, 1, "PALETTE COLOR");
  wide.Raw(0x0028, 0x1201, "OW", red)
      .Raw(0x0028, 0x1202, "OW", green)
      .Raw(0x0028, 0x1203, "OW", blue);
  wide.Pixels({2, 0, 0x00, 0x10});  // index 2, and 4096: outside the tables, black
  auto w = LoadDicom(FileOf(wide), 0);
  ASSERT_TRUE(w->ok) << w->status.Failure.Text();
  ASSERT_EQ(w->bitmap.PixelFormat(), pxRGB48);
  const uint8_t* p = w->bitmap.Scanline(0);
  // Each pixel takes six bytes, three little-endian words in the order red, green, blue. Green is
  // 120 << 8 here, not scaled down as in the 8-bit case.
  EXPECT_EQ(p[0] | (p[1] << 8), 0x8080);
  EXPECT_EQ(p[2] | (p[3] << 8), 120 << 8);
  // Bytes 6 to 11 are the second pixel, whose index lies beyond the 256 entries.
  for (int k = 6; k < 12; ++k) EXPECT_EQ(p[k], 0);
}

TEST(DicomPixels, YbrFullBecomesRgb) {
  TDataSet d;
  d.Image(1, 2, 8, 8, 3, "YBR_FULL");
  // Y 128 Cb 128 Cr 255: R = 128 + 1.402 x 127 (clamped), G = 128 - 0.71414 x 127, B = 128.
  d.Pixels({128, 128, 255, 76, 85, 255}, "OB");
  auto l = LoadDicom(FileOf(d), 0);
  ASSERT_TRUE(l->ok) << l->status.Failure.Text();
  EXPECT_EQ(l->bitmap.Pixel(0, 0), MakeRGB(255, 37, 128));
  // Y 76 Cb 85 Cr 255: R = 254.05, G = 76 + 14.80 - 90.70 = 0.10, B = 76 - 76.20 -> 0.
  EXPECT_EQ(l->bitmap.Pixel(1, 0), MakeRGB(254, 0, 0));

  TDataSet sub;
  // In this layout two neighbouring pixels share one Cb and one Cr, so four pixels take 8 bytes
  // and not 12.
  sub.Image(1, 4, 8, 8, 3, "YBR_FULL_422");
  // Two pairs: Y1 Y2 Cb Cr.
  sub.Pixels({128, 200, 128, 128, 50, 60, 128, 255}, "OB");
  auto s = LoadDicom(FileOf(sub), 0);
  ASSERT_TRUE(s->ok) << s->status.Failure.Text();
  // Cb and Cr of 128 mean no colour, so the first pair shows its two Y values as plain grey.
  EXPECT_EQ(s->bitmap.Pixel(0, 0), MakeRGB(128, 128, 128));
  EXPECT_EQ(s->bitmap.Pixel(1, 0), MakeRGB(200, 200, 200));
  EXPECT_EQ(s->bitmap.Pixel(2, 0), MakeRGB(228, 0, 50));  // 50 + 178.05, 50 - 90.70
  // Same chroma as its neighbour but its own Y: 60 + 178.05 gives 238, 60 - 90.70 is clamped to 0,
  // and blue stays 60.
  EXPECT_EQ(s->bitmap.Pixel(3, 0), MakeRGB(238, 0, 60));
}

TEST(DicomPixels, PackedTwelveBitAndOneBitLayouts) {
  TDataSet packed;
  packed.Image(1, 3, 12, 12);
  // 0x123, 0x456 in three bytes, then 0x789 in the next group.
  packed.Pixels({0x23, 0x61, 0x45, 0x89, 0x07, 0x00});
  // The middle byte 0x61 is shared: its low nibble 1 tops 0x23 to make 0x123, its high nibble 6
  // goes below 0x45 to make 0x456. The third pixel takes 0x89 and the low nibble of 0x07. Three
  // pixels need 4.5 bytes; the last byte fills up to an even length.
  auto l = LoadDicom(FileOf(packed), 2);
  ASSERT_TRUE(l->ok) << l->status.Failure.Text();
  EXPECT_EQ(GreyAt(l->bitmap, 0, 0), 0x123u);
  EXPECT_EQ(GreyAt(l->bitmap, 1, 0), 0x456u);
  EXPECT_EQ(GreyAt(l->bitmap, 2, 0), 0x789u);

  // 1-bit data: the first pixel in the lowest bit, running on across rows.
  // Row 0: 1 0 0 0 0, row 1: 1 0 1 1 1.
  for (const auto& [photometric, white] :
       {std::pair{"MONOCHROME2", 1}, std::pair{"MONOCHROME1", 0}}) {
    TDataSet b;
    b.Image(2, 5, 1, 1, 1, photometric);
    // Ten pixels in two bytes with no padding between rows: row 0 takes bits 0 to 4 of the first
    // byte, row 1 its bits 5 to 7 and then bits 0 and 1 of the second byte.
    b.Pixels({0b1010'0001, 0b0000'0011});
    auto one = LoadDicom(FileOf(b), 0);
    ASSERT_TRUE(one->ok) << one->status.Failure.Text();
    ASSERT_EQ(one->bitmap.PixelFormat(), px1g);
    const int expected[2][5] = {{1, 0, 0, 0, 0}, {1, 0, 1, 1, 1}};
    // With MONOCHROME2 a set bit must be white; with MONOCHROME1 white is 0, the right-hand side
    // flips and a set bit must be black.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(one->bitmap.Pixel(x, y).r == 255, (expected[y][x] == 1) == (white == 1))
            << photometric << " " << x << "," << y;
  }
}

TEST(DicomPixels, NativeDataMayLackTwoBytesButNotThree) {
  // The image needs 2 x 3 x 2 = 12 bytes. Up to 2 missing bytes, one whole pixel, the load
  // succeeds and the first pixel is intact; from 3 on it has to fail as truncated.
  for (int missing : {0, 1, 2, 3}) {
    TDataSet d;
    d.Image(2, 3, 16, 16);
    TBytes pixels(12, 0x11);
    pixels.resize(12 - static_cast<size_t>(missing));
    // The element keeps its declared length; the file simply ends.
    d.Header(0x7FE0, 0x0010, "OW", 12);
    d.Append(pixels);
    auto l = LoadDicom(FileOf(d), 2);
    EXPECT_EQ(l->ok, missing <= 2) << missing;
    if (missing <= 2) {
      EXPECT_EQ(GreyAt(l->bitmap, 0, 0), 0x1111u);
    } else {
      EXPECT_EQ(l->status.Failure.Category, frTruncated);
    }
  }
}

TEST(DicomPixels, EncapsulatedFramesWithoutAnOffsetTable) {
  // Two RLE frames of 2 x 3 8-bit pixels, one fragment each.
  const TBytes first = RleFrame({{1, 2, 3, 4, 5, 6}});
  const TBytes second = RleFrame({{9, 9, 9, 9, 9, 7}});
  for (bool table : {false, true}) {
    TDataSet d;
    d.Image(2, 3, 8, 8).Text(0x0028, 0x0008, "IS", "2");
    // Offsets count from the first fragment's item header. The second frame therefore starts after
    // the first one's data plus 8 bytes of tag and length. With the empty table the loader has to
    // match fragments to frames itself.
    d.Fragments({first, second},
                table ? std::vector<uint32_t>{0, static_cast<uint32_t>(first.size() + 8)}
                      : std::vector<uint32_t>{});
    const TBytes file = FileOf(d.Bytes(), kRle);
    // The second frame is loaded before the first, so finding it cannot depend on an earlier load.
    auto l = LoadDicom(file, 2, 1);
    ASSERT_TRUE(l->ok) << l->status.Failure.Text();
    EXPECT_EQ(l->params.ImageCount(), 2);
    EXPECT_EQ(GreyAt(l->bitmap, 0, 0), 9u);
    EXPECT_EQ(GreyAt(l->bitmap, 2, 1), 7u);
    auto f0 = LoadDicom(file, 2, 0);
    EXPECT_EQ(GreyAt(f0->bitmap, 2, 1), 6u);
  }
}

TEST(DicomPixels, RleOfSixteenBitAndColour) {
  TDataSet grey;
  grey.Image(2, 2, 16, 12);
  // RLE stores 16-bit samples as two segments, high bytes first. The first pixel joins 0x01 and
  // 0x23 to 0x123, the second 0x0F and 0xFF to 0xFFF, the fourth 0x08 and 0x00 to 0x800.
  grey.Fragments({RleFrame({{0x01, 0x0F, 0x00, 0x08}, {0x23, 0xFF, 0x00, 0x00}})}, {0});
  auto g = LoadDicom(FileOf(grey.Bytes(), kRle), 2);
  ASSERT_TRUE(g->ok) << g->status.Failure.Text();
  EXPECT_EQ(GreyAt(g->bitmap, 0, 0), 0x123u);
  EXPECT_EQ(GreyAt(g->bitmap, 1, 0), 0xFFFu);
  EXPECT_EQ(GreyAt(g->bitmap, 1, 1), 0x800u);

  TDataSet colour;
  colour.Image(1, 130, 8, 8, 3, "RGB");
  // 130 bytes exceed the 128 that one run can carry, for the constant red and blue as well as for
  // the green ramp without repeats. Pixel 129 is therefore right only if the second run is decoded
  // too.
  TBytes r(130, 200), gr(130), b(130, 7);
  for (int i = 0; i < 130; ++i) gr[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  colour.Fragments({RleFrame({r, gr, b})});
  auto c = LoadDicom(FileOf(colour.Bytes(), kRle), 0);
  ASSERT_TRUE(c->ok) << c->status.Failure.Text();
  EXPECT_EQ(c->bitmap.Pixel(129, 0), MakeRGB(200, 129, 7));
  EXPECT_EQ(c->bitmap.Pixel(0, 0), MakeRGB(200, 0, 7));
}

TEST(DicomPixels, BareJpegStreamInThePixelData) {
  TTempDir dir;
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  ASSERT_TRUE(RunTool("convert -size 16x8 gradient:white-black -colorspace gray -quality 100 " +
                      Quote(dir / "g.jpg")));
  const TBytes jpeg = ReadFileBytes(dir / "g.jpg");
  ASSERT_GT(jpeg.size(), 4u);
  ASSERT_EQ(jpeg[3], 0xE0);  // starts with SOI and a JFIF segment
  TDataSet d;
  d.Image(8, 16, 8, 8);
  // The syntax promises encapsulated fragments, but the element holds the JPEG stream directly.
  // The loader has to recognise this and decode it all the same.
  d.Pixels(jpeg, "OB");
  auto l = LoadDicom(FileOf(d.Bytes(), "1.2.840.10008.1.2.4.50"), 2);
  ASSERT_TRUE(l->ok) << l->status.Failure.Text();
  EXPECT_EQ(l->bitmap.Width(), 16);
  // The gradient runs from white at the top to black at the bottom. The limits are loose because
  // JPEG is lossy; they show that the image is decoded and the right way up.
  EXPECT_GT(GreyAt(l->bitmap, 0, 0), 240u);
  EXPECT_LT(GreyAt(l->bitmap, 0, 7), 30u);
  EXPECT_TRUE(l->params.DICOM_HasPixelData);
}

TEST(DicomPixels, FileWithoutPixelDataLoadsEmpty) {
  TDataSet d;
  d.Text(0x0008, 0x0060, "CS", "SR").Text(0x0010, 0x0010, "PN", "Doe^John");
  TPxBitmap bitmap;
  // The bitmap starts with a 3 x 3 image so that IsEmpty below proves the load cleared it, and not
  // that it was empty from the start.
  ASSERT_TRUE(bitmap.Allocate(3, 3, px24RGB));
  TImageIO io(&bitmap);
  const TBytes file = FileOf(d);
  TPxSpanStream stream(file.data(), static_cast<int64_t>(file.size()));
  // A file without pixels is not an error: the load succeeds, and the tags and DICOM_HasPixelData
  // tell the caller what was found.
  ASSERT_TRUE(io.LoadFromStream(stream, ftDICOM)) << io.Status.Failure.Text();
  EXPECT_TRUE(bitmap.IsEmpty());
  EXPECT_FALSE(io.Params().DICOM_HasPixelData);
  EXPECT_EQ(io.Params().DICOM_Tags.Count(), 3);  // with the transfer syntax
  EXPECT_EQ(io.Params().DICOM_Tags.Text(0x0010, 0x0010), "Doe^John");
}

TEST(DicomPixels, UnsupportedSyntaxesFailWithTheirName) {
  for (const char* syntax :
       {"1.2.840.10008.1.2.4.100", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.1.99"}) {
    TDataSet d;
    d.Image(2, 2, 8, 8);
    // The fragment holds 16 zero bytes, which are no valid stream of any codec. The failure must
    // still be about the syntax and quote its UID.
    d.Fragments({TBytes(16, 0)});
    auto l = LoadDicom(FileOf(d.Bytes(), syntax));
    EXPECT_FALSE(l->ok) << syntax;
    EXPECT_EQ(l->status.Failure.Category, frUnsupported) << syntax;
    EXPECT_NE(l->status.Failure.Detail.find(syntax), std::string::npos) << l->status.Failure.Detail;
  }
}

TEST(DicomPixels, MonochromeOneEightBitIsInvertedOnlyWhenMapped) {
  TDataSet d;
  d.Image(1, 3, 8, 8, 1, "MONOCHROME1");
  // Three pixels and a fourth byte that keeps the length even.
  d.Pixels({0, 100, 255, 0}, "OB");
  const TBytes file = FileOf(d);
  // The same bytes at three ranges. At range 0 the pixels span 0 to 255 and come out inverted;
  // range 1 inverts as well, so 100 becomes 255 - 100 = 155; range 2 returns the stored 100 and
  // leaves the polarity to the caller.
  auto windowed = LoadDicom(file, 0);
  EXPECT_EQ(GreyAt(windowed->bitmap, 0, 0), 255u);
  EXPECT_EQ(GreyAt(windowed->bitmap, 2, 0), 0u);
  auto black = LoadDicom(file, 1);
  EXPECT_EQ(GreyAt(black->bitmap, 1, 0), 155u);
  auto stored = LoadDicom(file, 2);
  EXPECT_EQ(GreyAt(stored->bitmap, 1, 0), 100u);
}

TEST(DicomPixels, PlatformBitmapGetsRgb) {
  TDataSet d;
  d.Image(1, 2, 16, 12);
  // Little-endian words 0 and 0x0FFF, the two ends of the 12-bit range, which have to become pure
  // black and pure white.
  d.Pixels({0, 0, 0xFF, 0x0F});
  const TBytes file = FileOf(d);
  TPxBitmap bitmap;
  // Set before the load, since the location decides the pixel format: 12-bit grey, which otherwise
  // would not need colour, arrives here as 24-bit RGB.
  bitmap.SetLocation(TPxLocation::TBitmap);
  TImageIO io(&bitmap);
  TPxSpanStream stream(file.data(), static_cast<int64_t>(file.size()));
  ASSERT_TRUE(io.LoadFromStream(stream, ftDICOM)) << io.Status.Failure.Text();
  EXPECT_EQ(bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(0, 0, 0));
  EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(255, 255, 255));
}

}  // namespace
}  // namespace ardenvale::test
