#include "imaging/core/ioparams.h"

#include <gtest/gtest.h>

namespace ardenvale {
namespace {

TEST(IOParams, FreshRecordDefaults) {
  TIOParams p;
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 300);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_EQ(p.PsTitle, "No Title");
}

TEST(IOParams, PaperSizes) {
  EXPECT_EQ(PaperSizeIndex("us letter", 4), 8);
  EXPECT_EQ(PaperSizeIndex("Letter", 4), 4);
  EXPECT_EQ(PaperSizeName(12), "Auto");
  EXPECT_EQ(PaperSizeName(13), "");
  TIOParams p;
  p.SetPsPaperSize(12);
  EXPECT_EQ(p.PsPaperWidth, 595);
  EXPECT_EQ(p.PsPaperHeight, 842);
  p.SetPdfPaperSize(8);
  EXPECT_EQ(p.PdfPaperWidth, 612);
  p.SetPdfPaperSize(12);
  EXPECT_EQ(p.PdfPaperWidth, 612);
}

TEST(IOParams, ImageIndexReachesEveryFormat) {
  TIOParams p;
  p.SetImageIndex(3);
  EXPECT_EQ(p.TiffImageIndex, 3);
  EXPECT_EQ(p.GifImageIndex, 3);
  EXPECT_EQ(p.DcxImageIndex, 3);
}

TEST(IOParams, ClearInfoKeepsOutputSettings) {
  TIOParams p;
  p.JpegQuality = 55;
  p.TiffCompression = 5;
  p.PdfPaperWidth = 612;
  p.SetDpi(72);
  p.XMP = "x";
  p.HasExif = true;
  p.ClearInfo(0);
  EXPECT_EQ(p.JpegQuality, 55);
  EXPECT_EQ(p.TiffCompression, 5);
  EXPECT_EQ(p.PdfPaperWidth, 612);
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_TRUE(p.XMP.empty());
  EXPECT_FALSE(p.HasExif);
}

}  // namespace
}  // namespace ardenvale
