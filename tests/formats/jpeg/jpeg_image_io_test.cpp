// The JPEG codec through the load and save driver: keeping the EXIF block on
// a JPEG-to-JPEG conversion, the EXIF rewrite rules, the preview's reduced
// decode, parameter reads and metadata carried by a save.

#include <gtest/gtest.h>

#include <cstring>

#include "formats/jpeg/jpeg.h"
#include "formats/exif/exif.h"
#include "imaging/io/image_io.h"
#include "jpeg_test_support.h"

namespace ardenvale::jpegtest {
namespace {

class JpegThroughDriver : public ::testing::Test {
 protected:
  void SetUp() override { formats::Register_jpeg(); }

  // A cjpeg-made file (or our own when cjpeg is missing) with an EXIF block
  // built by the TIFF module spliced in after its JFIF header.
  std::string CameraFile(TIOParams& exif) {
    TPxBitmap b;
    MakePhoto(b, 120, 80, 9);
    std::vector<uint8_t> file;
    if (HaveTools() && WritePpm(b, dir_ / "cam.ppm") &&
        RunStatus("cjpeg -outfile '" + (dir_ / "cam0.jpg") + "' '" + (dir_ / "cam.ppm") + "'") ==
            0) {
      file = ReadFileBytes(dir_ / "cam0.jpg");
    } else {
      TIOParams p;
      file = WriteBytes(b, p);
    }
    exif.HasExif = true;
    tiff::SetExifText(exif, tiff::edPrimary, 271, "Ardenvale Optics");
    tiff::SetExifText(exif, tiff::edPrimary, 272, "Model 7");
    tiff::SetExifText(exif, tiff::edExif, tiff::etDateTimeOriginal, "2024:05:06 07:08:09");
    tiff::SetExifRationals(exif, tiff::edExif, tiff::etExposureTime, {0.004});
    exif.SetDpi(72);
    file = InsertSegment(file, AfterJfif(file), 0xE1, tiff::BuildExifBlock(exif));
    WriteFileBytes(dir_ / "camera.jpg", file);
    return (dir_ / "camera.jpg");
  }

  TTempDir dir_;
};

// The converter's keep-EXIF path: load a JPEG with EXIF, save the image as
// another JPEG with fresh parameters, rewrite the EXIF block of the output
// from the loader's parameters, and read it back.
TEST_F(JpegThroughDriver, KeepingExifCopiesTheSourceBlockIntoTheOutput) {
  TIOParams exif;
  const std::string source = CameraFile(exif);

  TPxBitmap image;
  TImageIO loader(&image);
  ASSERT_TRUE(loader.LoadFromFile(source, true));
  ASSERT_TRUE(loader.Params().HasExif);
  EXPECT_EQ(tiff::ExifText(loader.Params(), tiff::edPrimary, 271), "Ardenvale Optics");

  TImageIO saver(&image);
  saver.Params().ClearInfo(0);
  saver.Params().JpegQuality = 70;
  const std::string output = (dir_ / "out.jpg");
  ASSERT_TRUE(saver.SaveToFile(output));
  TPxBitmap probe;
  {
    TImageIO check(&probe);
    ASSERT_TRUE(check.LoadFromFile(output, false));
    EXPECT_FALSE(check.Params().HasExif);
  }

  ASSERT_TRUE(loader.RewriteJpegExif(output));
  EXPECT_FALSE(loader.Aborting);

  TImageIO check(&probe);
  ASSERT_TRUE(check.LoadFromFile(output, false));
  const TIOParams& got = check.Params();
  ASSERT_TRUE(got.HasExif);
  EXPECT_EQ(got.ExifEntries, loader.Params().ExifEntries);
  EXPECT_EQ(tiff::ExifText(got, tiff::edPrimary, 272), "Model 7");
  EXPECT_EQ(tiff::ExifText(got, tiff::edExif, tiff::etDateTimeOriginal), "2024:05:06 07:08:09");
  EXPECT_DOUBLE_EQ(tiff::ExifNumber(got, tiff::edExif, tiff::etExposureTime), 0.004);
  // The block in the output is the one the loader's parameters give.
  TIOParams fromLoader = loader.Params();
  const std::vector<uint8_t> written = ReadFileBytes(output);
  const auto app1 = PayloadsOf(written, 0xE1);
  ASSERT_EQ(app1.size(), 1u);
  EXPECT_EQ(app1[0], tiff::BuildExifBlock(fromLoader));
  EXPECT_EQ(Segments(written)[0].marker, 0xE0);
  EXPECT_EQ(Segments(written)[1].marker, 0xE1);
  // The pixels are those of the saved image.
  EXPECT_EQ(probe.Width(), 120);
  if (HaveTools()) {
    Pnm decoded;
    EXPECT_TRUE(Djpeg(output, "", decoded));
  }
}

TEST_F(JpegThroughDriver, RewriteReplacesAnExifSegmentAfterTheJfifHeader) {
  TIOParams old;
  const std::string path = CameraFile(old);
  std::vector<uint8_t> before = ReadFileBytes(path);
  // Put a COM between APP0 and the old EXIF segment: the new block goes
  // right after APP0 and the old one disappears.
  before = InsertSegment(before, AfterJfif(before), 0xFE, {'c'});
  WriteFileBytes(path, before);

  TImageIO driver;
  tiff::SetExifText(driver.Params(), tiff::edPrimary, 271, "Replaced");
  driver.Params().HasExif = true;
  ASSERT_TRUE(driver.RewriteJpegExif(path));
  const std::vector<uint8_t> after = ReadFileBytes(path);
  const std::vector<Segment> s = Segments(after);
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s[0].marker, 0xE0);
  EXPECT_EQ(s[1].marker, 0xE1);
  EXPECT_EQ(s[2].marker, 0xFE);
  EXPECT_EQ(PayloadsOf(after, 0xE1).size(), 1u);
  TIOParams back;
  ASSERT_TRUE(tiff::ParseExifBlock(s[1].payload.data(), s[1].payload.size(), back));
  EXPECT_EQ(tiff::ExifText(back, tiff::edPrimary, 271), "Replaced");
  // Everything from the scan on is copied unchanged.
  const auto sosBefore = Segments(before).back(), sosAfter = s.back();
  EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(sosBefore.offset), before.end(),
                         after.begin() + static_cast<long>(sosAfter.offset), after.end()));
}

TEST_F(JpegThroughDriver, RewriteLeavesAFileWithoutApp0OrApp1Alone) {
  TPxBitmap b;
  MakePhoto(b, 32, 32);
  TIOParams p;
  p.JpegColorSpace = 0;  // RGB: Adobe segment, no JFIF header
  const std::vector<uint8_t> file = WriteBytes(b, p);
  ASSERT_TRUE(PayloadsOf(file, 0xE0).empty());
  WriteFileBytes(dir_ / "rgb.jpg", file);

  TImageIO driver;
  driver.Params().HasExif = true;
  tiff::SetExifText(driver.Params(), tiff::edPrimary, 271, "x");
  EXPECT_FALSE(driver.RewriteJpegExif((dir_ / "rgb.jpg")));
  EXPECT_EQ(ReadFileBytes(dir_ / "rgb.jpg"), file);
}

TEST_F(JpegThroughDriver, ReplaceExifStopsAtAnImpossibleMarker) {
  TPxBitmap b;
  MakePhoto(b, 16, 16);
  TIOParams p;
  std::vector<uint8_t> file = WriteBytes(b, p);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
  };
  std::vector<uint8_t> reserved = file;
  reserved.insert(reserved.begin() + 2, {0xFF, 0x30});  // reserved marker code
  std::vector<uint8_t> lying = file;
  lying[4] = 0xFF;  // APP0 length beyond the end
  lying[5] = 0xF0;
  lying.resize(200);
  std::vector<uint8_t> trailing = file;
  trailing.insert(trailing.end(), {1, 2, 3, 0xFF, 0x02});  // after EOI: copied as is
  for (const Case& c : {Case{"plain", file, true}, Case{"reserved", reserved, false},
                        Case{"lying length", lying, false}, Case{"trailing", trailing, true}}) {
    TPxMemoryStream in(c.bytes), out;
    TIOParams exif;
    exif.HasExif = true;
    bool aborting = false;
    TProgressRec progress(aborting);
    int last = -1;
    progress.Callback = [&](void*, int percent) { last = percent; };
    EXPECT_EQ(jpeg::JpegReplaceExif(in, out, exif, progress), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(last, 100) << c.name;
    const std::vector<uint8_t> block = tiff::BuildExifBlock(exif);
    EXPECT_EQ(out.Data().size(), c.bytes.size() + block.size() + 4) << c.name;
    EXPECT_TRUE(std::equal(c.bytes.end() - 5, c.bytes.end(), out.Data().end() - 5)) << c.name;
  }
}

// The preview asks for a reduced decode: automatic scale with a requested
// size of 500 x 500.
TEST_F(JpegThroughDriver, PreviewDecodesReduced) {
  TPxBitmap big;
  big.Allocate(4000, 2000, px24RGB);
  for (int32_t y = 0; y < 2000; ++y) {
    uint8_t* row = big.Scanline(y);
    for (int32_t x = 0; x < 4000; ++x) {
      row[3 * x] = static_cast<uint8_t>(x / 16);
      row[3 * x + 1] = static_cast<uint8_t>(y / 8);
      row[3 * x + 2] = 128;
    }
  }
  TImageIO writer(&big);
  writer.Params().JpegQuality = 60;
  ASSERT_TRUE(writer.SaveToFile((dir_ / "big.jpg")));

  TPxBitmap preview;
  TImageIO loader(&preview);
  loader.Params().JpegScale = 0;
  loader.Params().Width = 500;
  loader.Params().Height = 500;
  loader.Params().JpegDctMethod = 1;
  int last = -1;
  loader.OnProgress = [&](void*, int percent) { last = percent; };
  ASSERT_TRUE(loader.LoadFromFile((dir_ / "big.jpg"), true));
  EXPECT_EQ(preview.Width(), 1000);  // a quarter: an eighth would be 250 high
  EXPECT_EQ(preview.Height(), 500);
  EXPECT_EQ(loader.Params().JpegScaleUsed, 4);
  EXPECT_EQ(loader.Params().Width, 1000);
  EXPECT_EQ(loader.Params().OriginalWidth, 4000);
  EXPECT_EQ(loader.Params().OriginalHeight, 2000);
  EXPECT_EQ(last, 100);
}

TEST_F(JpegThroughDriver, ParameterReadAndMetadataCarriedBySave) {
  TPxBitmap b;
  MakePhoto(b, 64, 48);
  TImageIO writer(&b);
  writer.Params().IPTC = {{2, 120, {'c', 'a', 'p'}}, {2, 25, {'k', 'w'}}};
  writer.Params().HasExif = true;
  tiff::SetExifText(writer.Params(), tiff::edPrimary, 305, "Ardenvale");
  writer.Params().SetDpi(150);
  ASSERT_TRUE(writer.SaveToFile((dir_ / "meta.jpg")));

  TPxBitmap untouched;
  untouched.Allocate(2, 2, px8g);
  TImageIO reader(&untouched);
  ASSERT_TRUE(reader.ReadParamsFromFile((dir_ / "meta.jpg"), true));
  EXPECT_EQ(untouched.Width(), 2);
  const TIOParams& p = reader.Params();
  EXPECT_EQ(p.FileType, 3);
  EXPECT_EQ(p.Width, 64);
  EXPECT_EQ(p.Height, 48);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.ImageCount(), 1);
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_EQ(p.IPTC, writer.Params().IPTC);
  EXPECT_TRUE(p.HasExif);
  EXPECT_EQ(tiff::ExifText(p, tiff::edPrimary, 305), "Ardenvale");
  if (HaveTools()) {
    EXPECT_EQ(RunStatus("convert '" + (dir_ / "meta.jpg") + "' iptctext:- | grep -q 'cap'"), 0);
  }
}

TEST_F(JpegThroughDriver, StreamHeaderAndPositionAfterTheData) {
  TPxBitmap b;
  MakePhoto(b, 40, 24);
  TImageIO writer(&b);
  writer.StreamHeaders = true;
  TPxMemoryStream stream;
  ASSERT_TRUE(writer.SaveToStream(stream, 3));
  const int64_t end = stream.Size();
  const uint8_t tail[] = {'m', 'o', 'r', 'e'};
  stream.Write(tail, 4);
  EXPECT_EQ(std::memcmp(stream.Data().data(), "JFIF", 4), 0);

  stream.Seek(0);
  TPxBitmap loaded;
  TImageIO reader(&loaded);
  ASSERT_TRUE(reader.LoadFromStream(stream, 3));
  EXPECT_EQ(stream.Position(), end);
  EXPECT_EQ(loaded.Width(), 40);

  // Without the header the reader leaves the stream after the data it used.
  TPxMemoryStream plain;
  writer.StreamHeaders = false;
  ASSERT_TRUE(writer.SaveToStream(plain, 3));
  const int64_t plainEnd = plain.Size();
  plain.Write(tail, 4);
  plain.Seek(0);
  ASSERT_TRUE(reader.LoadFromStream(plain, 3));
  EXPECT_EQ(plain.Position(), plainEnd);
  plain.Seek(0);
  EXPECT_EQ(jpeg::JpegStreamLength(plain), plainEnd);
  EXPECT_EQ(plain.Position(), 0);
}

}  // namespace
}  // namespace ardenvale::jpegtest
