// HEIF through libheif, against heif-enc and heif-convert: their files
// decode to the pixels heif-convert gives, the images of a file are pages
// with the primary one first, the ICC profile and EXIF block reach the
// parameters, detection tells HEIF from AVIF, and broken files fail with a
// reason.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/options.h"
#include "formats/exif/exif.h"
#include "imaging/io/registry.h"
#include "tests/support/library_codec_util.h"

namespace ardenvale::test {
namespace {

using Bytes = std::vector<uint8_t>;

class HeifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"heif-enc", "heif-convert"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " (libheif-examples) is not installed";
  }
  std::string Png(const std::string& name, int32_t w, int32_t h, bool alpha, int seed = 0) {
    TPxBitmap b;
    MakePicture(b, w, h, alpha, seed);
    const std::string path = dir_ / name;
    EXPECT_TRUE(SaveThroughDriver(b, path));
    return path;
  }
  // heif-convert's decode of one image (1-based among several).
  std::unique_ptr<TLoadResult> Reference(const std::string& heic, int images = 1, int which = 1) {
    const std::string out = dir_ / "ref.png";
    EXPECT_TRUE(RunTool("heif-convert " + Quote(heic) + " " + Quote(out)));
    const std::string name = images == 1 ? out : dir_ / ("ref-" + std::to_string(which) + ".png");
    return LoadFromFileWith(name);
  }
  TTempDir dir_;
};

TEST_F(HeifTest, FilesOfHeifEncDecodeAsHeifConvertDoes) {
  struct Case {
    const char* name;
    int32_t w, h;
    bool alpha;
    const char* flags;
    double minPsnr;
  };
  const Case cases[] = {
      {"quality 80", 48, 32, false, "-q 80", 30},
      {"quality 30, odd size", 37, 29, false, "-q 30", 24},
      {"alpha", 32, 24, true, "-q 70", 28},
      {"4:4:4 lossless coding", 24, 16, false, "-L -p chroma=444", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = Png("in.png", c.w, c.h, c.alpha);
    const std::string heic = dir_ / "in.heic";
    ASSERT_TRUE(
        RunTool(std::string("heif-enc ") + c.flags + " " + Quote(png) + " -o " + Quote(heic)));
    const auto got = LoadFromFileWith(heic);
    ASSERT_TRUE(got->ok) << got->status.Failure.Text();
    EXPECT_EQ(got->params.FileType, ftHEIF);
    EXPECT_EQ(got->bitmap.Width(), c.w);
    EXPECT_EQ(got->bitmap.Height(), c.h);
    EXPECT_EQ(got->bitmap.HasAlphaChannel(), c.alpha);
    EXPECT_EQ(got->params.SamplesPerPixel, c.alpha ? 4 : 3);
    const auto want = Reference(heic);
    ASSERT_TRUE(want->ok);
    EXPECT_EQ(DifferentPixels(got->bitmap, want->bitmap), 0);
    const auto original = LoadFromFileWith(png);
    EXPECT_GT(Psnr(got->bitmap, original->bitmap), c.minPsnr);

    // The parameter read agrees without decoding.
    TPxBitmap none;
    TImageIO io(&none);
    ASSERT_TRUE(io.ReadParamsFromFile(heic, false));
    EXPECT_EQ(io.Params().Width, c.w);
    EXPECT_EQ(io.Params().Height, c.h);
    EXPECT_EQ(io.Params().ImageCount(), 1);
    EXPECT_TRUE(none.IsEmpty());
  }
}

TEST_F(HeifTest, ImagesOfAFileArePagesPrimaryFirst) {
  // heif-enc makes the first picture the primary image.
  const std::string a = Png("a.png", 24, 16, false, 1);
  const std::string b = Png("b.png", 16, 24, false, 5);
  const std::string c = Png("c.png", 20, 20, true, 9);
  const std::string heic = dir_ / "three.heic";
  ASSERT_TRUE(RunTool("heif-enc -q 90 " + Quote(a) + " " + Quote(b) + " " + Quote(c) + " -o " +
                      Quote(heic)));
  EXPECT_EQ(ImageCountInFile(heic), 3);
  const int32_t sizes[3][2] = {{24, 16}, {16, 24}, {20, 20}};
  const std::string originals[3] = {a, b, c};
  for (int32_t page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const auto got = LoadFromFileWith(heic, page);
    ASSERT_TRUE(got->ok) << got->status.Failure.Text();
    EXPECT_EQ(got->params.ImageCount(), 3);
    EXPECT_EQ(got->bitmap.Width(), sizes[page][0]);
    EXPECT_EQ(got->bitmap.Height(), sizes[page][1]);
    const auto want = Reference(heic, 3, page + 1);
    ASSERT_TRUE(want->ok);
    EXPECT_EQ(DifferentPixels(got->bitmap, want->bitmap), 0);
    EXPECT_GT(Psnr(got->bitmap, LoadFromFileWith(originals[page])->bitmap), 18);
  }
  const auto beyond = LoadFromFileWith(heic, 3);
  EXPECT_FALSE(beyond->ok);
  EXPECT_EQ(beyond->status.Failure.Category, frCorrupt);
}

TEST_F(HeifTest, ProfileAndExifReachTheParameters) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  const std::string icc = "/usr/share/color/icc/ghostscript/srgb.icc";
  ASSERT_TRUE(std::filesystem::exists(icc));
  // A JPEG with an EXIF block (our writer) and an ICC profile (ImageMagick);
  // heif-enc carries both over.
  TPxBitmap picture;
  MakePicture(picture, 32, 20, false);
  {
    TImageIO io(&picture);
    tiff::SetExifText(io.Params(), tiff::edPrimary, 271, "Ardenvale Maker");
    io.Params().HasExif = true;
    io.Params().TiffOrientation = 1;
    ASSERT_TRUE(io.SaveToFile(dir_ / "plain.jpg", 0));
  }
  ASSERT_TRUE(RunTool("convert " + Quote(dir_ / "plain.jpg") + " -profile " + Quote(icc) + " " +
                      Quote(dir_ / "tagged.jpg")));
  const std::string heic = dir_ / "tagged.heic";
  ASSERT_TRUE(RunTool("heif-enc -q 80 " + Quote(dir_ / "tagged.jpg") + " -o " + Quote(heic)));
  const auto got = LoadFromFileWith(heic);
  ASSERT_TRUE(got->ok) << got->status.Failure.Text();
  EXPECT_EQ(got->params.InputProfile, ReadFileBytes(icc));
  EXPECT_TRUE(got->params.HasExif);
  EXPECT_EQ(tiff::ExifText(got->params, tiff::edPrimary, 271), "Ardenvale Maker");
  // The file's own transforms are applied; the EXIF orientation says so.
  EXPECT_EQ(got->params.TiffOrientation, 1);
}

TEST_F(HeifTest, DetectionTellsHeifFromAvif) {
  const std::string png = Png("in.png", 16, 16, false);
  ASSERT_TRUE(RunTool("heif-enc -q 50 " + Quote(png) + " -o " + Quote(dir_ / "a.heic")));
  ASSERT_TRUE(RunTool("heif-enc -A -q 50 " + Quote(png) + " -o " + Quote(dir_ / "a.avif")));
  const Bytes heic = ReadFileBytes(dir_ / "a.heic");
  const Bytes avif = ReadFileBytes(dir_ / "a.avif");
  TPxMemoryStream h(heic), a(avif);
  EXPECT_EQ(FindStreamFormat(h), ftHEIF);
  EXPECT_EQ(FindStreamFormat(a), ftAVIF);
  // Named as the other one, each is found by its content.
  ASSERT_TRUE(WriteFileBytes(dir_ / "heic-named.avif", heic));
  ASSERT_TRUE(WriteFileBytes(dir_ / "avif-named.heic", avif));
  EXPECT_EQ(FindFileFormat(dir_ / "heic-named.avif", 0), ftHEIF);
  EXPECT_EQ(FindFileFormat(dir_ / "avif-named.heic", 0), ftAVIF);
  const auto loaded = LoadFromFileWith(dir_ / "heic-named.avif");
  EXPECT_TRUE(loaded->ok) << loaded->status.Failure.Text();
  EXPECT_EQ(loaded->params.FileType, ftHEIF);
  // Keeping the source's format writes HEIF sources as JPEG.
  EXPECT_EQ(engine::ResolveOutputType(engine::ofOriginal, dir_ / "a.heic").FileType, ftJPEG);
  // HEIF has no writer.
  TPxBitmap b;
  MakePicture(b, 4, 4, false);
  EXPECT_FALSE(SaveThroughDriver(b, dir_ / "out.heic"));
}

Bytes Cut(Bytes d, size_t n) {
  d.resize(std::min(n, d.size()));
  return d;
}

TEST_F(HeifTest, BrokenFilesFailWithAReasonBeforeAllocating) {
  const std::string png = Png("in.png", 64, 48, false);
  ASSERT_TRUE(RunTool("heif-enc -q 60 " + Quote(png) + " -o " + Quote(dir_ / "a.heic")));
  const Bytes good = ReadFileBytes(dir_ / "a.heic");
  // The image's spatial extent: "ispe", version and flags, width, height.
  const auto ispe = std::search(good.begin(), good.end(), std::begin("ispe"), std::end("ispe") - 1);
  ASSERT_NE(ispe, good.end());
  const auto ispeAt = static_cast<size_t>(ispe - good.begin());
  Bytes huge = good;
  for (size_t at : {ispeAt + 8, ispeAt + 12}) {
    huge[at] = 0x00;
    huge[at + 1] = 0x01;  // 65536 + 48 or so on each side
  }
  // heif-enc lays this picture out as a grid of tiles; tiles of an unknown
  // coding leave the grid without its images.
  Bytes unknownCoding = good;
  for (auto it = unknownCoding.begin();
       (it = std::search(it, unknownCoding.end(), std::begin("hvc1"), std::end("hvc1") - 1)) !=
       unknownCoding.end();)
    it = std::copy_n("zzz1", 4, it);
  const std::vector<TBadInput> cases = {
      {"empty", {}, frTruncated},
      {"file type box only", Cut(good, 24), frTruncated},
      {"meta box cut", Cut(good, 120), frTruncated},
      {"image data cut", Cut(good, good.size() - 40), frTruncated},
      {"tiles of a coding libheif does not know", unknownCoding, frCorrupt},
      {"size beyond libheif's limit", huge, frTooLarge},
  };
  ExpectFailures(cases, ftHEIF);
  ExpectPixelLimitRefuses(good, ftHEIF, 64 * 48);
}

}  // namespace
}  // namespace ardenvale::test
