/*
 * Exercises the parameter record that carries image file settings and metadata: its defaults,
 * resets, paper sizes, selective clearing, copying and storage in a stream or file. Several values
 * exist twice, once in general form and once per file format, and much of the checking concerns
 * when the general value overwrites the specific ones. The setters and Assign spread the general
 * page index, whereas a saved record keeps differing indices. Global defaults are shared by the
 * whole process, so the test that alters one puts it back.
 */
#include "imaging/core/ioparams.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/stream.h"

namespace ardenvale {
namespace {

// The record has no owner bitmap, so width and height stay 0; the remaining values are the
// built-in defaults that other tests here rely on, such as 300 dpi and the 595 x 842 paper.
TEST(IOParams, FreshRecordDefaults) {
  TIOParams p;
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 300);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.FileType, 0);
  EXPECT_EQ(p.ImageIndex(), 0);
  EXPECT_EQ(p.ImageCount(), 0);
  EXPECT_FALSE(p.NativePixelFormat);
  EXPECT_TRUE(p.FileName.empty());
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_EQ(p.PngCompression, 5);
  EXPECT_EQ(p.PngFilter, 0);
  EXPECT_FALSE(p.BmpCompressed);
  EXPECT_EQ(p.IcoBitCounts[0], 8);
  EXPECT_EQ(p.IcoBitCounts[1], 0);
  EXPECT_EQ(p.IcoBackground, MakeRGB(255, 255, 255));
  EXPECT_EQ(p.CurBackground, MakeRGB(255, 255, 255));
  EXPECT_EQ(p.GifVersion, "GIF89a");
  EXPECT_EQ(p.TiffCompression, 0);
  EXPECT_DOUBLE_EQ(p.J2000Rate, 0.95);
  EXPECT_EQ(p.PsTitle, "No Title");
  EXPECT_EQ(p.PsCompression, 1);
  EXPECT_EQ(p.PdfCompression, 2);
  EXPECT_EQ(p.PdfMargin, 0);
  EXPECT_EQ(p.PsPaperWidth, 595);
  EXPECT_EQ(p.PdfPaperHeight, 842);
}

TEST(IOParams, ResetTakesSizeFromTheOwnerAndKeepsABitmapsResolution) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(7, 5, px8g));
  // Without the second argument the record takes its size from the bitmap, but a reset discards
  // its resolution: 72 goes back to 300.
  TIOParams driver(&image);
  EXPECT_EQ(driver.Width, 7);
  EXPECT_EQ(driver.Height, 5);
  driver.SetDpi(72);
  driver.JpegQuality = 20;
  driver.ResetToDefaults();
  EXPECT_EQ(driver.DpiX(), 300);
  EXPECT_EQ(driver.JpegQuality, 80);

  // The true flag marks the record as the bitmap's own, and its resolution then survives a reset:
  // 96 stays 96.
  TIOParams own(&image, true);
  own.SetDpi(96);
  own.ResetToDefaults();
  EXPECT_EQ(own.DpiX(), 96);

  // ResetToDefaults reads the global defaults at the time of the call, so a change there reaches
  // an existing record. The check is an EXPECT, not an ASSERT, so the line that restores the old
  // value is reached even on failure.
  auto& g = PxGlobalSettings();
  const int32_t saved = g.IODefaults.JpegQuality;
  g.IODefaults.JpegQuality = 65;
  driver.ResetToDefaults();
  EXPECT_EQ(driver.JpegQuality, 65);
  g.IODefaults.JpegQuality = saved;
}

TEST(IOParams, PaperSizes) {
  // Names match regardless of case but must be complete: "Letter" does not find "US Letter" at 8
  // and returns the second argument, 4.
  EXPECT_EQ(PaperSizeIndex("us letter", 4), 8);
  EXPECT_EQ(PaperSizeIndex("Letter", 4), 4);
  EXPECT_EQ(PaperSizeIndex("a3", -1), 3);
  EXPECT_EQ(PaperSizeName(12), "Auto");
  EXPECT_EQ(PaperSizeName(13), "");
  EXPECT_EQ(PaperSizeName(-1), "");
  TIOParams p;
  // Index 12, "Auto", names no fixed size and leaves the current 595 x 842 alone.
  p.SetPsPaperSize(12);
  EXPECT_EQ(p.PsPaperWidth, 595);
  EXPECT_EQ(p.PsPaperHeight, 842);
  p.SetPsPaperSize(10);
  EXPECT_EQ(p.PsPaperWidth, 1224);
  EXPECT_EQ(p.PsPaperHeight, 792);
  // An index outside the table is ignored as well, so the width of 1224 from index 10 remains.
  p.SetPsPaperSize(40);
  EXPECT_EQ(p.PsPaperWidth, 1224);
  // The PDF paper size is kept apart from the PostScript one and follows the same rules.
  p.SetPdfPaperSize(8);
  EXPECT_EQ(p.PdfPaperWidth, 612);
  EXPECT_EQ(p.PdfPaperHeight, 792);
  p.SetPdfPaperSize(12);
  EXPECT_EQ(p.PdfPaperWidth, 612);
  // Index 0 is a real paper size, not a marker for none.
  p.SetPdfPaperSize(0);
  EXPECT_EQ(p.PdfPaperWidth, 2380);
  EXPECT_EQ(p.PdfPaperHeight, 3368);
}

// One call on the general setter must update the field of each format, because those fields can
// also be read and written on their own.
TEST(IOParams, IndexCountAndThumbnailSettersReachEveryFormat) {
  TIOParams p;
  p.SetImageIndex(3);
  EXPECT_EQ(p.ImageIndex(), 3);
  EXPECT_EQ(p.TiffImageIndex, 3);
  EXPECT_EQ(p.GifImageIndex, 3);
  EXPECT_EQ(p.DcxImageIndex, 3);
  EXPECT_EQ(p.IcoImageIndex, 3);
  EXPECT_EQ(p.CurImageIndex, 3);
  p.SetImageCount(9);
  EXPECT_EQ(p.ImageCount(), 9);
  EXPECT_EQ(p.TiffPageCount, 9);
  EXPECT_EQ(p.GifImageCount, 9);
  EXPECT_EQ(p.DcxPageCount, 9);
  p.SetLoadThumbnail(true);
  EXPECT_TRUE(p.LoadThumbnail());
  EXPECT_TRUE(p.JpegGetThumbnail);
  p.SetLoadThumbnail(false);
  EXPECT_FALSE(p.JpegGetThumbnail);
  // Sets the horizontal resolution only, in both its integer and its floating-point form; the
  // vertical one keeps the default of 300.
  p.SetDpiX(150);
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_DOUBLE_EQ(p.DpiXFloat, 150.0);
  EXPECT_EQ(p.DpiY(), 300);
}

TEST(IOParams, ClearInfoKeepsOutputSettings) {
  TIOParams p;
  p.JpegQuality = 55;
  p.TiffCompression = 5;
  p.PdfPaperWidth = 612;
  p.PsTitle = "Report";
  p.SetDpi(72);
  p.XMP = "x";
  p.Dictionary["XMP"] = "x";
  p.HasExif = true;
  p.IPTC.push_back({2, 5, {1}});
  p.InputProfile = {1, 2};
  p.GifComments = {"c"};
  p.PngTextKeys = {"k"};
  p.DICOM_RescaleSlope = 3;
  // Zero has no section bit set but means every section. What describes the loaded image is
  // removed, while the choices for writing and the resolution stay.
  p.ClearInfo(0);
  EXPECT_EQ(p.JpegQuality, 55);
  EXPECT_EQ(p.TiffCompression, 5);
  EXPECT_EQ(p.PdfPaperWidth, 612);
  EXPECT_EQ(p.PsTitle, "Report");
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_TRUE(p.XMP.empty());
  // Uses count because operator[] would insert the missing key.
  EXPECT_EQ(p.Dictionary.count("XMP"), 0u);
  EXPECT_FALSE(p.HasExif);
  EXPECT_TRUE(p.IPTC.empty());
  EXPECT_TRUE(p.InputProfile.empty());
  EXPECT_TRUE(p.GifComments.empty());
  EXPECT_TRUE(p.PngTextKeys.empty());
  // The slope goes back to 1, the neutral factor, and not to 0.
  EXPECT_EQ(p.DICOM_RescaleSlope, 1.0);
}

// Each bit selects one section: 0x04 Exif, 0x08 input profile, 0x20 JPEG markers, 0x40 XMP. The
// bits interact only for the ICC chunks in 0xE2 markers, which go when markers and profile are
// cleared together.
TEST(IOParams, ClearInfoSectionsByBit) {
  const TPxMarkerList markers = {{0xE1, {1}}, {0xE2, {2}}, {0xFE, {3}}};
  TIOParams p;
  p.JpegMarkers = markers;
  p.XMP = "x";
  p.HasExif = true;
  p.ClearInfo(0x20);  // markers except the ICC chunks
  ASSERT_EQ(p.JpegMarkers.size(), 1u);
  EXPECT_EQ(p.JpegMarkers[0].Type, 0xE2);
  // Removing the 0xE1 marker does not touch the XMP and Exif values already held in fields of
  // their own.
  EXPECT_EQ(p.XMP, "x");
  EXPECT_TRUE(p.HasExif);
  p.JpegMarkers = markers;
  p.ClearInfo(0x28);  // with the input profile: every marker
  EXPECT_TRUE(p.JpegMarkers.empty());
  p.JpegMarkers = markers;
  p.InputProfile = {1};
  p.ClearInfo(0x08);  // the profile alone keeps the markers
  EXPECT_TRUE(p.InputProfile.empty());
  // Markers are dropped only when their own bit is set, so all three remain, the 0xE2 one
  // included.
  EXPECT_EQ(p.JpegMarkers.size(), 3u);
  p.ClearInfo(0x04);
  EXPECT_FALSE(p.HasExif);
  EXPECT_EQ(p.XMP, "x");
  p.ClearInfo(0x40);
  EXPECT_TRUE(p.XMP.empty());
}

TEST(IOParams, AssignCopiesDeeplyAndSpreadsThePageIndex) {
  TIOParams a;
  a.SetImageIndex(2);
  // Assign carries the general index over to the format fields, so the copy gets 2 here and the 5
  // is lost.
  a.TiffImageIndex = 5;  // differs from the general index
  a.SetDpiX(72);
  a.SetDpiY(96);
  a.ColorMap = {MakeRGB(1, 2, 3)};
  a.PngTextKeys = {"Title"};
  a.Dictionary["k"] = "v";
  a.FileName = "in.png";
  TIOParams b;
  b.Assign(a);
  EXPECT_EQ(b.ImageIndex(), 2);
  EXPECT_EQ(b.TiffImageIndex, 2);
  EXPECT_EQ(b.DpiX(), 72);
  EXPECT_EQ(b.DpiY(), 96);
  EXPECT_EQ(b.ColorMap, a.ColorMap);
  EXPECT_EQ(b.FileName, "in.png");
  // Altering the source after the copy shows that the containers are not shared between the two
  // records.
  a.ColorMap[0] = MakeRGB(9, 9, 9);
  a.Dictionary["k"] = "w";
  EXPECT_EQ(b.ColorMap[0], MakeRGB(1, 2, 3));
  EXPECT_EQ(b.Dictionary["k"], "v");
}

TEST(IOParams, StreamRoundTrip) {
  TIOParams a;
  a.FileName = "pages.tif";
  a.FileType = 3;
  a.Width = 640;
  a.SetImageIndex(4);
  // Must follow SetImageIndex, which would overwrite it. The differing value checks that loading
  // restores the format's own index after the general one, unlike Assign.
  a.GifImageIndex = 1;
  a.SetImageCount(7);
  a.SetDpi(72);
  a.SetLoadThumbnail(true);
  a.ColorMap = {MakeRGB(1, 2, 3), MakeRGB(4, 5, 6)};
  a.JpegMarkers = {{0xE1, {1, 2, 3}}};
  a.IPTC = {{2, 120, {'h', 'i'}}};
  a.ExifEntries = {TPxExifEntry{}};
  a.ExifEntries[0].Tag = 0x0112;
  a.ExifEntries[0].Value = {1, 0};
  a.Dictionary["XMP"] = "<x/>";
  a.PngTextKeys = {"Title", "Author"};
  // Values in the middle of the arrays reveal elements that are skipped or shifted when saving or
  // loading.
  a.IcoSizes[3][1] = 48;
  a.IcoBitCounts[2] = 32;
  a.CurImageIndex = 2;
  a.CurHotspotY = 11;
  a.CurBackground = MakeRGB(1, 0, 1);
  a.J2000Rate = 0.5;
  a.PsTitle = "Doc";
  a.PdfAuthor = "Me";
  a.PngBackground = MakeRGB(7, 8, 9);
  a.InputProfile = {9, 9};
  auto thumb = std::make_shared<TPxBitmap>();
  ASSERT_TRUE(thumb->Allocate(3, 2, px24RGB));
  // The lowest byte of the fill value is red, so 0x00123456 reads back as (0x56, 0x34, 0x12).
  thumb->Fill(0x00123456);
  a.ExifThumbnail = thumb;

  TPxMemoryStream stream;
  a.SaveToStream(stream);
  // Saving leaves the position behind the data, so the stream is rewound before loading.
  stream.Seek(0);
  TIOParams b;
  b.LoadFromStream(stream);
  EXPECT_EQ(b.FileName, a.FileName);
  EXPECT_EQ(b.FileType, 3);
  EXPECT_EQ(b.Width, 640);
  EXPECT_EQ(b.ImageIndex(), 4);
  EXPECT_EQ(b.TiffImageIndex, 4);
  EXPECT_EQ(b.GifImageIndex, 1);
  EXPECT_EQ(b.ImageCount(), 7);
  EXPECT_EQ(b.DpiX(), 72);
  EXPECT_TRUE(b.LoadThumbnail());
  EXPECT_EQ(b.ColorMap, a.ColorMap);
  EXPECT_EQ(b.JpegMarkers, a.JpegMarkers);
  EXPECT_EQ(b.IPTC, a.IPTC);
  EXPECT_EQ(b.ExifEntries, a.ExifEntries);
  EXPECT_EQ(b.Dictionary, a.Dictionary);
  EXPECT_EQ(b.PngTextKeys, a.PngTextKeys);
  EXPECT_EQ(b.IcoSizes[3][1], 48);
  EXPECT_EQ(b.IcoBitCounts[2], 32);
  EXPECT_EQ(b.CurImageIndex, 2);
  EXPECT_EQ(b.CurHotspotY, 11);
  EXPECT_EQ(b.CurBackground, MakeRGB(1, 0, 1));
  EXPECT_DOUBLE_EQ(b.J2000Rate, 0.5);
  EXPECT_EQ(b.PsTitle, "Doc");
  EXPECT_EQ(b.PdfAuthor, "Me");
  EXPECT_EQ(b.PngBackground, MakeRGB(7, 8, 9));
  EXPECT_EQ(b.InputProfile, a.InputProfile);
  // An ASSERT, since the next lines dereference the thumbnail pointer.
  ASSERT_TRUE(b.ExifThumbnail);
  EXPECT_EQ(b.ExifThumbnail->Width(), 3);
  EXPECT_EQ(b.ExifThumbnail->Pixel(2, 1), MakeRGB(0x56, 0x34, 0x12));

  // And through a file.
  const auto path = std::filesystem::temp_directory_path() / "ardenvale-ioparams-test.bin";
  a.SaveToFile(path.string());
  TIOParams c;
  c.LoadFromFile(path.string());
  EXPECT_EQ(c.FileName, a.FileName);
  std::filesystem::remove(path);
}

TEST(IOParams, LoadingOtherDataRaisesTheMessage) {
  const std::string message =
      "Invalid TIOParams stream. You cannot use TIOParams.LoadFromStream or LoadFromFile to load "
      "parameters from image files.";
  TIOParams good;
  good.PsTitle = "Kept";
  TPxMemoryStream saved;
  good.SaveToStream(saved);
  // Keeps the genuine start of a saved record but cuts it off after 40 bytes, so a check of the
  // first bytes alone would not detect it.
  std::vector<uint8_t> truncated(saved.Data().begin(), saved.Data().begin() + 40);
  std::vector<uint8_t> badCount = saved.Data();
  badCount[12] = 0xFF;  // field count far beyond the data
  badCount[13] = 0xFF;
  // Four kinds of bad input: the start of a PNG file, no data, a record cut short and one with an
  // impossible field count. All must raise the same message.
  for (const auto& bytes : {std::vector<uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13},
                            std::vector<uint8_t>{}, truncated, badCount}) {
    TPxMemoryStream stream(bytes);
    TIOParams p;
    p.PsTitle = "Before";
    try {
      p.LoadFromStream(stream);
      // Reached only if the load did not throw; it records a failure and lets the remaining inputs
      // run.
      ADD_FAILURE() << "loaded " << bytes.size() << " bytes";
    } catch (const EPxException& e) {
      EXPECT_EQ(e.what(), message);
    }
    // A failed load must leave the record as it was. The saved data carries the title "Kept", so
    // fields written before the error was found could show up here in place of "Before".
    EXPECT_EQ(p.PsTitle, "Before");  // untouched
  }
}

}  // namespace
}  // namespace ardenvale
