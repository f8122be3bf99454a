// The EXIF block shared with the JPEG codec, and EXIF data on TIFF pages.

#include <gtest/gtest.h>

#include <cstring>

#include "formats/exif/exif.h"
#include "formats/exif/tiff_tags.h"
#include "tiff_test_util.h"

namespace ardenvale::tifftest {
namespace {

using namespace ardenvale::tiff;

// Builds EXIF data in TIOParams, sends it through a bare EXIF block or through a whole TIFF page,
// and checks what comes back. FillExif and ExpectExif belong together: a value changed in one has
// to change in the other. Further tests assemble or patch bytes by hand to reach cases the writer
// does not produce, such as big-endian blocks and resolutions per centimetre. The libtiff tools
// give a second opinion where they are installed.
void FillExif(TIOParams& p) {
  p.HasExif = true;
  SetExifText(p, edPrimary, tagMake, "Ardenvale Optics");
  SetExifText(p, edPrimary, tagModel, "AV-1");
  SetExifText(p, edPrimary, tagDateTime, "2024:05:06 07:08:09");
  SetExifUtf16(p, tagXPTitle, "Grüße");
  SetExifRationals(p, edExif, etExposureTime, {1.0 / 250});
  SetExifRationals(p, edExif, etFNumber, {5.6});
  SetExifShorts(p, edExif, etIsoSpeed, {400});
  SetExifText(p, edExif, etDateTimeOriginal, "2024:05:06 07:08:09");
  SetExifUserComment(p, "Zürich");
  SetExifBytes(p, edExif, etExifVersion, ttUndefined, {'0', '2', '3', '1'});
  // Tag 2 of the GPS directory is the latitude in degrees, minutes and seconds, here 47, 22 and
  // 30.5; tag 1 says north or south.
  SetExifRationals(p, edGps, 2, {47, 22, 30.5});
  SetExifText(p, edGps, 1, "N");
  SetExifText(p, edInterop, etInteropIndex, "R98");
  p.TiffOrientation = 6;
  p.ExifXResolution = 72;
  p.ExifYResolution = 72;
}

// Leaves out orientation and resolution, as they depend on how the data were read; the tests check
// those themselves.
void ExpectExif(const TIOParams& p) {
  EXPECT_TRUE(p.HasExif);
  EXPECT_EQ(ExifText(p, edPrimary, tagMake), "Ardenvale Optics");
  EXPECT_EQ(ExifText(p, edPrimary, tagModel), "AV-1");
  EXPECT_EQ(ExifText(p, edPrimary, tagXPTitle), "Grüße");
  EXPECT_NEAR(ExifNumber(p, edExif, etExposureTime), 0.004, 1e-12);
  EXPECT_NEAR(ExifNumber(p, edExif, etFNumber), 5.6, 1e-9);
  EXPECT_EQ(ExifNumber(p, edExif, etIsoSpeed), 400);
  EXPECT_EQ(ExifText(p, edExif, etUserComment), "Zürich");
  EXPECT_EQ(ExifText(p, edExif, etExifVersion), "0231");
  // The last argument picks the value within the tag, so index 2 is the seconds. The -1 before it
  // is what a missing tag would give.
  EXPECT_NEAR(ExifNumber(p, edGps, 2, -1, 2), 30.5, 1e-9);
  EXPECT_EQ(ExifText(p, edGps, 1), "N");
  EXPECT_EQ(ExifText(p, edInterop, etInteropIndex), "R98");
  EXPECT_EQ(ExifNumber(p, edExif, 37379, -1000), -1000);  // brightness absent
}

TEST(TiffExif, BlockRoundTripsTagsAndThumbnail) {
  TIOParams p;
  FillExif(p);
  auto thumb = std::make_shared<TPxBitmap>();
  thumb->Allocate(160, 120, px24RGB);
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 0; x < 160; ++x) thumb->SetPixel(x, y, MakeRGB(x, y * 2, 90));
  p.ExifThumbnail = thumb;
  const std::vector<uint8_t> block = BuildExifBlock(p);
  ASSERT_GT(block.size(), 14u);
  // A JPEG segment stores its length in 16 bits and counts those two bytes too, which leaves 65533
  // for the data.
  ASSERT_LT(block.size(), 65533u);
  EXPECT_EQ(std::memcmp(block.data(), "Exif\0\0II*\0\x08\0\0\0", 14), 0);

  TIOParams back;
  ASSERT_TRUE(ParseExifBlock(block.data(), block.size(), back));
  ExpectExif(back);
  EXPECT_EQ(back.TiffOrientation, 6);
  EXPECT_EQ(back.ExifXResolution, 72);
  // FillExif sets no unit, so this shows that 2, dots per inch, is the default.
  EXPECT_EQ(back.ExifResolutionUnit, 2);
  EXPECT_EQ(back.ExifRaw, block);
  ASSERT_NE(back.ExifThumbnail, nullptr);
  EXPECT_EQ(back.ExifThumbnail->Width(), 160);
  EXPECT_EQ(back.ExifThumbnail->Height(), 120);
  // The source pixel at (100, 50) is (100, 100, 90). The thumbnail is stored as JPEG, hence the
  // tolerance of 8.
  const TRGB c = back.ExifThumbnail->Pixel(100, 50);
  EXPECT_NEAR(c.r, 100, 8);
  EXPECT_NEAR(c.g, 100, 8);
  EXPECT_NEAR(c.b, 90, 8);

  // libtiff reads the block's directories too.
  if (HaveTool("tiffdump")) {
    const fs::path f = ScratchDir() / "exif.tif";
    // The first 6 bytes are the "Exif" mark. What follows is a complete TIFF file with offsets
    // counted from its own start, so tiffdump can open it.
    WriteFileBytes(f, std::vector<uint8_t>(block.begin() + 6, block.end()));
    std::string log;
    EXPECT_EQ(RunStatus("tiffdump '" + f.string() + "'", &log), 0) << log;
    EXPECT_NE(log.find("Ardenvale Optics"), std::string::npos) << log;
    EXPECT_NE(log.find("34665"), std::string::npos) << log;  // the EXIF directory pointer
    EXPECT_NE(log.find("513"), std::string::npos) << log;    // the thumbnail's JPEG
  }
}

TEST(TiffExif, NoExifDataGivesNoBlock) {
  TIOParams p;
  EXPECT_TRUE(BuildExifBlock(p).empty());
}

TEST(TiffExif, BigEndianBlocksAndOversizedThumbnails) {
  // "MM" block: Make in IFD0, an EXIF directory with ISO, and an
  // uncompressed 500 x 1 thumbnail that must be refused.
  std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
  auto u16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  };
  // High half first, then u16 writes the high byte first: 500 becomes 0, 0, 1, 0xF4.
  auto u32 = [&](uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  };
  // IFD0 at 8: Make (inline "AB\0"), ExifIFD -> 38, next -> 56.
  u16(2);
  u16(271), u16(2), u32(3), b.insert(b.end(), {'A', 'B', 0, 0});
  // Offsets count from the "MM" mark, 6 bytes into b. IFD0 starts at 8 and takes 2 + 2 x 12 + 4 =
  // 30 bytes, which puts the EXIF directory at 38; that one takes 18 and ends at 56.
  u16(34665), u16(4), u32(1), u32(38);
  u32(56);
  // EXIF IFD at 38: ISO 800.
  u16(1);
  // A single short sits in the first half of the 4-byte value field even in big-endian files, so
  // the 800 comes before the zero filler.
  u16(34855), u16(3), u32(1), u16(800), u16(0);
  u32(0);
  // IFD1 at 56: 500 x 1 uncompressed grey.
  u16(5);
  u16(256), u16(4), u32(1), u32(500);
  u16(257), u16(4), u32(1), u32(1);
  u16(262), u16(3), u32(1), u16(1), u16(0);
  u16(273), u16(4), u32(1), u32(126);
  u16(279), u16(4), u32(1), u32(500);
  u32(0);
  // IFD1 ends at 56 + 2 + 5 x 12 + 4 = 122. The resize fills the 4 bytes up to the strip offset
  // 126 and adds 500 grey pixels.
  b.resize(6 + 126 + 500, 0x80);
  TIOParams p;
  ASSERT_TRUE(ParseExifBlock(b.data(), b.size(), p));
  EXPECT_EQ(ExifText(p, edPrimary, tagMake), "AB");
  EXPECT_EQ(ExifNumber(p, edExif, etIsoSpeed), 800);
  EXPECT_EQ(p.ExifThumbnail, nullptr);
  // Rebuilt as little-endian, the values stay.
  const std::vector<uint8_t> again = BuildExifBlock(p);
  TIOParams q;
  ASSERT_TRUE(ParseExifBlock(again.data(), again.size(), q));
  EXPECT_EQ(ExifNumber(q, edExif, etIsoSpeed), 800);
  // Not a block at all.
  const std::vector<uint8_t> junk = {'E', 'x', 'i', 'f', 0, 0, 'X', 'Y', 1, 2};
  TIOParams r;
  EXPECT_FALSE(ParseExifBlock(junk.data(), junk.size(), r));
}

TEST(TiffExif, ResolutionKeepsOneUnitWhenTheDpiIsSet) {
  TIOParams p;
  p.HasExif = true;
  p.ExifXResolution = 118.11;
  p.ExifYResolution = 47.244;
  p.ExifResolutionUnit = 3;  // per centimetre, as a block may give it
  // Setting X to dots per inch changes the unit both axes share, so Y must be converted with it:
  // 47.244 x 2.54 is about 120.
  p.SetDpiX(300);
  EXPECT_EQ(p.ExifResolutionUnit, 2);
  EXPECT_EQ(p.ExifXResolution, 300);
  EXPECT_NEAR(p.ExifYResolution, 120, 1e-3);
  TIOParams back;
  const std::vector<uint8_t> block = BuildExifBlock(p);
  ASSERT_TRUE(ParseExifBlock(block.data(), block.size(), back));
  EXPECT_EQ(back.ExifResolutionUnit, 2);
  EXPECT_NEAR(back.ExifYResolution, 120, 1e-3);
}

TEST(TiffExif, PagesCarryTheirExifDirectories) {
  formats::Register_tiff();
  TPxBitmap b;
  b.Allocate(20, 10, px24RGB);
  b.Fill(0x336699);
  TIOParams p;
  FillExif(p);
  p.SetDpi(150);
  bool ok = false;
  const std::vector<uint8_t> bytes = WriteTiffBytes(b, p, &ok);
  ASSERT_TRUE(ok);
  TPxBitmap back;
  TIOParams q;
  // With automatic turning on, the page would be rotated and its orientation reset to 1, and the 6
  // could not be checked.
  q.TiffAutoOrient = false;
  ASSERT_TRUE(ReadTiffBytes(bytes, back, q));
  ExpectExif(q);
  EXPECT_EQ(q.DpiX(), 150);
  EXPECT_EQ(q.TiffOrientation, 6);
  if (HaveTool("tiffinfo")) {
    const fs::path f = ScratchDir() / "exifpage.tif";
    WriteFileBytes(f, bytes);
    std::string log;
    EXPECT_EQ(RunStatus("tiffinfo -D '" + f.string() + "'", &log), 0) << log;
    // Leaving out the first letter matches both "Error" and "error".
    EXPECT_EQ(log.find("rror"), std::string::npos) << log;
    EXPECT_NE(log.find("EXIFIFDOffset"), std::string::npos) << log;
  }
  // Turned by its orientation on request: 20 x 10 becomes 10 x 20.
  TPxBitmap turned;
  TIOParams t;
  t.TiffAutoOrient = true;
  ASSERT_TRUE(ReadTiffBytes(bytes, turned, t));
  EXPECT_EQ(turned.Width(), 10);
  EXPECT_EQ(turned.Height(), 20);
  // The pixels are upright now, so the orientation has to read 1; a viewer would otherwise turn
  // the image again.
  EXPECT_EQ(t.TiffOrientation, 1);
}

TEST(TiffExif, DocumentStringsResolutionUnitsAndPositions) {
  formats::Register_tiff();
  TPxBitmap b;
  b.Allocate(8, 4, px24RGB);
  b.Fill(0);
  TIOParams p;
  p.TiffDocumentName = "Dossier";
  p.TiffImageDescription = "abcd";  // four characters stay in the entry
  p.TiffPageName = "Page one";
  p.TiffPageNumber = {2, 9};
  p.TiffXPosition = 3;
  p.SetDpiX(96);
  p.SetDpiY(200);
  const std::vector<uint8_t> bytes = WriteTiffBytes(b, p);
  TPxBitmap back;
  TIOParams q;
  ASSERT_TRUE(ReadTiffBytes(bytes, back, q));
  EXPECT_EQ(q.TiffDocumentName, "Dossier");
  EXPECT_EQ(q.TiffImageDescription, "abcd");
  EXPECT_EQ(q.TiffPageName, "Page one");
  EXPECT_EQ(q.TiffPageNumber, (std::array<int32_t, 2>{2, 9}));
  EXPECT_EQ(q.TiffXPosition, 3);
  EXPECT_EQ(q.DpiX(), 96);
  EXPECT_EQ(q.DpiY(), 200);

  // Centimetres: 118.11 dots per cm reads as 300 dpi; no resolution: 300.
  for (const auto& [unit, xres, want] :
       {std::tuple{3, 118.11, 300}, std::tuple{2, 0.0, 300}, std::tuple{1, 72.0, 72}}) {
    TIOParams r;
    // A fresh copy per case, so one patch does not carry over into the next.
    std::vector<uint8_t> f = bytes;
    // Patch the resolution unit and XResolution rational in place.
    TPxMemoryStream ms(f);
    TByteReader rd(ms);
    TTiffHeader h;
    ASSERT_TRUE(ReadTiffHeader(rd, h));
    TPxTIFFIFDReader ifd(rd, false, false);
    ASSERT_TRUE(ifd.Load(h.FirstIfd));
    const int unitAt = ifd.Find(tagResolutionUnit);
    const int xAt = ifd.Find(tagXResolution);
    ASSERT_GE(unitAt, 0);
    ASSERT_GE(xAt, 0);
    // A directory is a 2-byte count followed by 12-byte entries, and the value field starts 8
    // bytes into an entry, after tag, type and count. The entry at index 3 has its value at 2 + 36
    // + 8 = 46 from the directory.
    const size_t unitField = h.FirstIfd + 2 + 12 * static_cast<size_t>(unitAt) + 8;
    // One byte is enough: the file is little-endian and the units are 1 to 3.
    f[unitField] = static_cast<uint8_t>(unit);
    // A rational takes 8 bytes and does not fit in its entry, so the entry holds the offset of the
    // data.
    const auto xData = static_cast<size_t>(ifd.DataOffset(xAt));
    uint32_t n, d;
    ToRational(xres, n, d);
    // Writes the numerator and then the denominator, low byte first.
    for (int k = 0; k < 4; ++k) {
      f[xData + k] = static_cast<uint8_t>(n >> (8 * k));
      f[xData + 4 + k] = static_cast<uint8_t>(d >> (8 * k));
    }
    TPxBitmap img;
    ASSERT_TRUE(ReadTiffBytes(f, img, r));
    // 118.11 x 2.54 is 300 dpi. A resolution of 0 falls back to 300, and unit 1, which names no
    // unit, keeps 72 as it is.
    EXPECT_EQ(r.DpiX(), want) << "unit " << unit << " x " << xres;
  }
}

}  // namespace
}  // namespace ardenvale::tifftest
