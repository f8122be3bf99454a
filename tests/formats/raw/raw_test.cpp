// Camera raw files through LibRaw: DNG files made here decode to the same
// pixels as LibRaw's own dcraw_emu at the settings the reader uses, the
// embedded preview is never taken for the image, a preview load decodes at
// half size, the camera's data reach the EXIF fields, detection finds the
// TIFF-based variants, and broken files fail with a reason.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/options.h"
#include "engine/transform.h"
#include "formats/exif/exif.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/stream.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"
#include "tests/formats/raw/dng_builder.h"
#include "tests/support/oracle.h"
#include "tests/support/test_support.h"

namespace ardenvale::test {
namespace {

using Bytes = std::vector<uint8_t>;

// What is left of a load once its TImageIO is gone. The status and parameters are copied out of
// the reader before it is destroyed, while the bitmap is decoded in place.
struct TLoaded {
  bool ok = false;
  TIOStatus status;
  TPxBitmap bitmap;
  TIOParams params;
};

std::unique_ptr<TLoaded> LoadRawBytes(const Bytes& data, bool preview = false) {
  // On the heap, so the bitmap whose address the reader gets below stays where it is when the
  // result is handed to the caller.
  auto r = std::make_unique<TLoaded>();
  TImageIO io(&r->bitmap);
  io.Params().IsPreviewLoad = preview;
  TPxMemoryStream s(data);
  r->ok = io.LoadFromStream(s, ftRAW);
  // Taken whether or not the load succeeded, since the bad-input tests read the failure from here.
  r->status = io.Status;
  r->params.Assign(io.Params());
  return r;
}

// dcraw_emu at the reader's settings: camera white balance, sRGB, the sRGB
// tone curve, AHD, 8 bits; -h for the half-size decode.
bool ReferenceDecode(const std::string& path, bool half, TRefImage& out) {
  const std::string flags = std::string("-w -o 1 -g 2.4 12.92 -q 3") + (half ? " -h" : "");
  if (!RunTool("dcraw_emu " + flags + " " + Quote(path))) return false;
  // The tool writes its picture next to the input as path.ppm. The full-size and half-size runs on
  // one path share that name, so each result has to be parsed before the next run replaces it.
  return ParseRefPnm(ReadFileBytes(path + ".ppm"), out);
}

// The size checks come first because the loop runs over the reference's size and would otherwise
// read outside a smaller bitmap. A failed ASSERT leaves this helper but not the calling test.
// Differing pixels are counted, so a bad decode gives one failure instead of one for each pixel.
void ExpectSamePixels(const TPxBitmap& got, const TRefImage& want, const std::string& what) {
  ASSERT_EQ(got.Width(), want.width) << what;
  ASSERT_EQ(got.Height(), want.height) << what;
  ASSERT_EQ(got.PixelFormat(), px24RGB) << what;
  int64_t differing = 0;
  for (int32_t y = 0; y < want.height; ++y)
    for (int32_t x = 0; x < want.width; ++x)
      if (!(got.Pixel(x, y) == want.Colour(x, y))) ++differing;
  EXPECT_EQ(differing, 0) << what;
}

class RawOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a machine without the tool reports a
    // skip and not a failure.
    if (!HaveTool("dcraw_emu")) GTEST_SKIP() << "dcraw_emu (libraw-bin) is not installed";
  }
  TTempDir dir_;
};

TEST_F(RawOracle, DecodesAsDcrawEmuDoesAtFullAndHalfSize) {
  struct Case {
    const char* name;
    TDngLayout layout;
  };
  std::vector<Case> cases;
  cases.push_back({"plain 64 x 48", {}});
  TDngLayout odd;
  // Odd sides cut the last 2 x 2 Bayer cells short: 37 columns are 18 whole cells and one column
  // over. This exercises the edge handling and the rounding of the half size.
  odd.Width = 37;
  odd.Height = 29;
  odd.Seed = 3;
  cases.push_back({"odd size 37 x 29", odd});
  TDngLayout turned;
  turned.Orientation = 6;
  cases.push_back({"orientation 6", turned});
  TDngLayout upsideDown;
  upsideDown.Orientation = 3;
  // The builder scales the photosites to the white level, so the values here rise above 50000 and
  // use the upper bits that a level of 4095 leaves empty.
  upsideDown.WhiteLevel = 65535;
  cases.push_back({"orientation 3, 16-bit white level", upsideDown});
  TDngLayout withPreview;
  withPreview.PreviewWidth = 16;
  withPreview.PreviewHeight = 12;
  cases.push_back({"embedded preview before the mosaic", withPreview});

  for (const Case& c : cases) {
    // The index comes from the address of c within the vector, so c must stay a reference; a copy
    // would not point into cases. The files become shot-0.dng, shot-1.dng and so on.
    const std::string path =
        dir_ / (std::string("shot-") + std::to_string(&c - cases.data()) + ".dng");
    ASSERT_TRUE(WriteFileBytes(path, TDngBuilder::Build(c.layout)));
    for (bool half : {false, true}) {
      const std::string what = std::string(c.name) + (half ? ", half size" : ", full size");
      TRefImage want;
      ASSERT_TRUE(ReferenceDecode(path, half, want)) << what;
      TPxBitmap bitmap;
      TImageIO io(&bitmap);
      io.Params().IsPreviewLoad = half;
      ASSERT_TRUE(io.LoadFromFile(path, true)) << what << ": " << io.Status.Failure.Text();
      ExpectSamePixels(bitmap, want, what);
      EXPECT_EQ(io.Params().FileType, ftRAW) << what;
      EXPECT_EQ(io.Params().Width, bitmap.Width()) << what;
      // The stored size is the full picture's, also after a half-size decode.
      const bool quarterTurn = c.layout.Orientation >= 5;
      // Orientations 5 to 8 swap the axes: 64 x 48 with orientation 6 is stored as 48 x 64, while
      // orientation 3 keeps 64 x 48.
      EXPECT_EQ(io.Params().OriginalWidth, quarterTurn ? c.layout.Height : c.layout.Width) << what;
      EXPECT_EQ(io.Params().OriginalHeight, quarterTurn ? c.layout.Width : c.layout.Height) << what;
      if (half) {
        // Matching the reference would not show that the picture shrank if both decoders had
        // ignored the half-size request.
        EXPECT_LT(bitmap.Width(), io.Params().OriginalWidth) << what;
      }
    }
  }
}

TEST_F(RawOracle, EmbeddedPreviewIsNotTheImage) {
  TDngLayout s;
  s.PreviewWidth = 32;
  s.PreviewHeight = 24;
  const auto r = LoadRawBytes(TDngBuilder::Build(s));
  ASSERT_TRUE(r->ok) << r->status.Failure.Text();
  // The preview is 32 x 24, so the size alone tells which of the two pictures was decoded.
  EXPECT_EQ(r->bitmap.Width(), 64);
  EXPECT_EQ(r->bitmap.Height(), 48);
  // The preview is flat grey; the mosaic's ramps make the corners differ.
  EXPECT_FALSE(r->bitmap.Pixel(2, 2) == r->bitmap.Pixel(61, 45));
}

TEST(Raw, ParameterReadGivesTheDecodedSizeAndTheCameraData) {
  TDngLayout s;
  s.Orientation = 8;
  TTempDir dir;
  const std::string path = dir / "shot.dng";
  ASSERT_TRUE(WriteFileBytes(path, TDngBuilder::Build(s)));
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  ASSERT_TRUE(io.ReadParamsFromFile(path, false)) << io.Status.Failure.Text();
  const TIOParams& p = io.Params();
  // Reading the parameters must not decode anything into the attached bitmap.
  EXPECT_TRUE(bitmap.IsEmpty());
  EXPECT_EQ(p.FileType, ftRAW);
  // Orientation 8 is a quarter turn, so the 64 x 48 mosaic is reported as 48 x 64.
  EXPECT_EQ(p.Width, 48);
  EXPECT_EQ(p.Height, 64);
  EXPECT_EQ(p.BitsPerSample * p.SamplesPerPixel, 24);
  EXPECT_EQ(p.ImageCount(), 1);
  EXPECT_TRUE(p.HasExif);
  EXPECT_EQ(p.TiffOrientation, 1);  // the rotation is in the pixels
  EXPECT_EQ(tiff::ExifText(p, tiff::edPrimary, 271), "Ardenvale");
  EXPECT_EQ(tiff::ExifText(p, tiff::edPrimary, 272), "Test Camera");
  // The builder stores 1/125 and 56/10 as rationals, hence the tolerances on the two quotients.
  EXPECT_NEAR(tiff::ExifNumber(p, tiff::edExif, tiff::etExposureTime), 1.0 / 125, 1e-6);
  EXPECT_NEAR(tiff::ExifNumber(p, tiff::edExif, tiff::etFNumber), 5.6, 1e-4);
  EXPECT_EQ(tiff::ExifNumber(p, tiff::edExif, tiff::etIsoSpeed), 200);
  EXPECT_EQ(tiff::ExifText(p, tiff::edExif, tiff::etDateTimeOriginal), "2023:05:17 10:20:30");
  EXPECT_FALSE(p.ExifRaw.empty());

  // The full read agrees with the parameter read.
  TPxBitmap full;
  TImageIO loader(&full);
  ASSERT_TRUE(loader.LoadFromFile(path, true));
  EXPECT_EQ(full.Width(), 48);
  EXPECT_EQ(full.Height(), 64);
}

TEST(Raw, DetectionFindsDngByTheRawModule) {
  TTempDir dir;
  const Bytes dng = TDngBuilder::Build({});
  TPxMemoryStream s(dng);
  EXPECT_EQ(FindStreamFormat(s), ftRAW);
  // Detection must put the stream back at its start, or a load that follows would begin in the
  // middle of the file.
  EXPECT_EQ(s.Position(), 0);
  // Any raw name, or none, finds it by content; a .tif name too.
  for (const char* name : {"a.dng", "a.nef", "noextension", "a.tif"}) {
    const std::string path = dir / name;
    ASSERT_TRUE(WriteFileBytes(path, dng));
    EXPECT_EQ(FindFileFormat(path, 0), ftRAW) << name;
    EXPECT_EQ(ImageCountInFile(path), 1) << name;
    TPxBitmap b;
    TImageIO io(&b);
    EXPECT_TRUE(io.LoadFromFile(path, true)) << name << ": " << io.Status.Failure.Text();
    EXPECT_EQ(b.Width(), 64) << name;
  }
  // Data LibRaw does not know stays unknown.
  const Bytes text(600, 'x');
  TPxMemoryStream t(text);
  EXPECT_EQ(FindStreamFormat(t), ftUnknown);
}

TEST(Raw, PreviewLoadOfTheEngineDecodesHalfSizeButKeepsTheFullSize) {
  TTempDir dir;
  TDngLayout s;
  s.Width = 120;
  s.Height = 80;
  const std::string path = dir / "shot.dng";
  ASSERT_TRUE(WriteFileBytes(path, TDngBuilder::Build(s)));
  TPxBitmap image;
  int32_t w0 = 0, h0 = 0;
  ASSERT_TRUE(engine::LoadSource(path, image, 0, engine::TChainMode::Preview, nullptr, w0, h0, {}));
  EXPECT_EQ(image.Width(), 60);
  EXPECT_EQ(image.Height(), 40);
  EXPECT_EQ(w0, 120);
  EXPECT_EQ(h0, 80);
  // The same bitmap is loaded again, so the full decode has to replace the 60 x 40 picture left by
  // the preview.
  ASSERT_TRUE(engine::LoadSource(path, image, 0, engine::TChainMode::Batch, nullptr, w0, h0, {}));
  EXPECT_EQ(image.Width(), 120);
  EXPECT_EQ(image.Height(), 80);
  // Keeping the source's format writes camera raw files as JPEG.
  const engine::TOutputType out = engine::ResolveOutputType(engine::ofOriginal, path);
  EXPECT_EQ(out.FileType, ftJPEG);
  EXPECT_EQ(out.Extension, ".jpg");
}

struct TBadCase {
  std::string name;
  Bytes data;
  TIOFailure category;
  const char* detail = "";  // a part of the reason's detail
};

// Works on a copy, so the good file can be cut again for the next case. The min keeps a large n
// from padding the data with zeros.
Bytes Cut(Bytes d, size_t n) {
  d.resize(std::min(n, d.size()));
  return d;
}

// Overwrites the 32-bit value of the first directory entry with Tag.
Bytes PatchTag(Bytes d, uint16_t tag, uint32_t value) {
  // Bytes 4 to 7 hold the little-endian offset of the first directory. The top byte is widened
  // first, as shifting it as an int could reach the sign bit.
  const uint32_t ifd = d[4] | (d[5] << 8) | (d[6] << 16) | (static_cast<uint32_t>(d[7]) << 24);
  const uint32_t count = d[ifd] | (d[ifd + 1] << 8);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    if ((d[e] | (d[e + 1] << 8)) != tag) continue;
    // An entry is 12 bytes with its value in the last four. With the builder's directory at 8,
    // entry 0 starts at 10 and its value at 18. A tag that is not found leaves the data unchanged.
    for (int b = 0; b < 4; ++b) d[e + 8 + b] = static_cast<uint8_t>(value >> (8 * b));
  }
  return d;
}

std::vector<TBadCase> BadFiles() {
  const Bytes good = TDngBuilder::Build({});
  std::vector<TBadCase> cases;
  cases.push_back({"empty", {}, frTruncated});
  cases.push_back({"TIFF header only", Cut(good, 8), frTruncated});
  // The directory starts at 8 and announces 25 entries, but 40 bytes hold two of them and half of
  // the third.
  cases.push_back({"directory cut", Cut(good, 40), frTruncated});
  // The mosaic is the last thing in the file and takes 64 * 48 * 2 = 6144 bytes. Dropping 3072
  // removes its lower half and leaves every directory whole.
  cases.push_back({"mosaic cut in half", Cut(good, good.size() - 64 * 24 * 2), frTruncated,
                   "ends before the image"});
  cases.push_back({"60000 x 60000", PatchTag(PatchTag(good, 256, 60000), 257, 60000), frTooLarge});
  // 400 million photosites of two bytes need 800 MB, which a file of a few kilobytes cannot hold.
  // The expected reason is the missing data, unlike the 60000 x 60000 case, which must fail on its
  // size.
  cases.push_back({"20000 x 20000 in a small file",
                   PatchTag(PatchTag(good, 256, 20000), 257, 20000), frTruncated,
                   "20000 x 20000 photosites cannot be held in"});
  cases.push_back({"strip offset past the end", PatchTag(good, 273, 0x7FFFFFF0), frTruncated});
  cases.push_back({"not a raw file", Bytes(4096, 0x5A), frUnsupported});
  return cases;
}

TEST(RawBadInput, EveryCaseFailsWithItsReasonAndWithinTheData) {
  for (const TBadCase& c : BadFiles()) {
    const auto r = LoadRawBytes(c.data);
    EXPECT_FALSE(r->ok) << c.name;
    EXPECT_EQ(r->status.Failure.Category, c.category) << c.name << ": " << r->status.Failure.Text();
    EXPECT_FALSE(r->status.Failure.Detail.empty()) << c.name;
    EXPECT_NE(r->status.Failure.Detail.find(c.detail), std::string::npos)
        << c.name << ": " << r->status.Failure.Detail;
    // A failed load must not leave a partly decoded picture behind.
    EXPECT_TRUE(r->bitmap.IsEmpty()) << c.name;
  }
}

TEST(RawBadInput, PixelLimitIsCheckedBeforeDecoding) {
  auto& g = PxGlobalSettings();
  const int64_t saved = g.MaxPixels;
  // The default mosaic has 64 * 48 = 3072 pixels, so it exceeds this limit although the file is
  // intact. The setting is global and is restored before the checks, so that later tests see the
  // old value.
  g.MaxPixels = 1000;
  const auto r = LoadRawBytes(TDngBuilder::Build({}));
  g.MaxPixels = saved;
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->status.Failure.Category, frTooLarge);
  EXPECT_TRUE(r->bitmap.IsEmpty());
}

}  // namespace
}  // namespace ardenvale::test
