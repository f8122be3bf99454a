// AVIF through libavif, against avifenc and avifdec: their files decode to
// the pixels avifdec gives, the frames of a sequence are pages, the file's
// rotation and mirroring are applied, metadata reaches the parameters, every
// variant our writer makes is read by avifdec, and broken files fail with a
// reason.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "formats/avif/avif.h"
#include "formats/exif/exif.h"
#include "imaging/io/registry.h"
#include "tests/support/library_codec_util.h"

namespace ardenvale::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The reference tools run as separate programs, so pictures pass through files in dir_. Each test
// gets its own fixture object and with it its own directory, so fixed file names cannot clash
// between tests.
class AvifTest : public ::testing::Test {
 protected:
  // Skipping here also keeps the test body from running, so a machine without the tools reports
  // skipped tests instead of failures.
  void SetUp() override {
    for (const char* tool : {"avifenc", "avifdec"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " (libavif-bin) is not installed";
  }
  // Writes a test picture and returns its path. The seed varies the content, and a name used again
  // replaces the earlier file.
  std::string Png(const std::string& name, int32_t w, int32_t h, bool alpha, int seed = 0) {
    TPxBitmap b;
    MakePicture(b, w, h, alpha, seed);
    const std::string path = dir_ / name;
    EXPECT_TRUE(SaveThroughDriver(b, path));
    return path;
  }
  // Gives avifdec's own view of an image in the file. Depth 8 is forced so that 10-bit files can
  // be compared with our 8-bit bitmaps. Each call overwrites ref.png, which is fine because the
  // pixels are loaded before returning.
  std::unique_ptr<TLoadResult> Reference(const std::string& avif, int index = 0) {
    const std::string out = dir_ / "ref.png";
    EXPECT_TRUE(RunTool("avifdec -d 8 --index " + std::to_string(index) + " " + Quote(avif) + " " +
                        Quote(out)));
    return LoadFromFileWith(out);
  }
  TTempDir dir_;
};

TEST_F(AvifTest, FilesOfAvifencDecodeAsAvifdecDoes) {
  struct Case {
    const char* name;
    int32_t w, h;
    bool alpha;
    const char* flags;
    bool lossless;
  };
  const Case cases[] = {
      {"lossless", 32, 24, false, "-l", true},
      {"lossless with alpha", 24, 16, true, "-l", true},
      {"4:2:0, quantizer 20", 48, 32, false, "-y 420 --min 20 --max 20", false},
      {"4:2:0, odd size", 37, 29, false, "-y 420 --min 30 --max 30", false},
      {"10 bits", 40, 24, false, "-d 10 --min 10 --max 10", false},
      {"alpha, limited range", 32, 32, true, "-r limited --min 25 --max 25", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = Png("in.png", c.w, c.h, c.alpha);
    const std::string avif = dir_ / "in.avif";
    ASSERT_TRUE(
        RunTool(std::string("avifenc -s 8 ") + c.flags + " " + Quote(png) + " " + Quote(avif)));
    const auto got = LoadFromFileWith(avif);
    ASSERT_TRUE(got->ok) << got->status.Failure.Text();
    EXPECT_EQ(got->params.FileType, ftAVIF);
    EXPECT_EQ(got->bitmap.HasAlphaChannel(), c.alpha);
    // The parameters describe the decoded picture: four samples of 8 bits make 32 with alpha,
    // three make 24 without, and the 10-bit file reports 24 as well.
    EXPECT_EQ(got->params.BitsPerSample * got->params.SamplesPerPixel, c.alpha ? 32 : 24);
    const auto want = Reference(avif);
    ASSERT_TRUE(want->ok);
    // Lossy files are held to avifdec's output, not to the PNG, since coding has already changed
    // the pixels. Lossless ones must also give back the source exactly.
    EXPECT_EQ(DifferentPixels(got->bitmap, want->bitmap), 0);
    if (c.lossless) {
      EXPECT_EQ(DifferentPixels(got->bitmap, LoadFromFileWith(png)->bitmap), 0);
    }
  }
}

TEST_F(AvifTest, FramesOfASequenceArePages) {
  std::vector<std::string> frames;
  // Seeds 0, 4 and 8 make the frames differ, so that returning the wrong page would be seen.
  for (int i = 0; i < 3; ++i)
    frames.push_back(Png("f" + std::to_string(i) + ".png", 32, 16, false, i * 4));
  const std::string seq = dir_ / "seq.avifs";
  // libaom 3.6 codes lossless inter frames wrongly at speed 8; 6 is sound.
  ASSERT_TRUE(RunTool("avifenc -s 6 -l " + Quote(frames[0]) + " " + Quote(frames[1]) + " " +
                      Quote(frames[2]) + " " + Quote(seq)));
  EXPECT_EQ(ImageCountInFile(seq), 3);
  for (int32_t page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const auto got = LoadFromFileWith(seq, page);
    ASSERT_TRUE(got->ok) << got->status.Failure.Text();
    EXPECT_EQ(got->params.ImageCount(), 3);
    EXPECT_EQ(DifferentPixels(got->bitmap, Reference(seq, page)->bitmap), 0);
    EXPECT_EQ(
        DifferentPixels(got->bitmap, LoadFromFileWith(frames[static_cast<size_t>(page)])->bitmap),
        0);
  }
  // Pages count from 0, so 3 is the first one past the end; it must fail and not fall back to
  // another frame.
  EXPECT_EQ(LoadFromFileWith(seq, 3)->status.Failure.Category, frCorrupt);
}

// The expected picture is found backwards: for each shown pixel the loops work out which source
// pixel must have landed there. The size of 20 x 12 is uneven on purpose of the check, as a square
// would hide swapped sides. The last case sets both properties and so also fixes their order.
TEST_F(AvifTest, RotationAndMirroringAreApplied) {
  const int32_t w = 20, h = 12;
  const std::string png = Png("in.png", w, h, false, 3);
  const auto original = LoadFromFileWith(png);
  struct Case {
    int irot;  // -1: none
    int imir;  // -1: none
  };
  for (const Case c :
       {Case{1, -1}, Case{2, -1}, Case{3, -1}, Case{-1, 0}, Case{-1, 1}, Case{1, 1}}) {
    SCOPED_TRACE(std::to_string(c.irot) + " " + std::to_string(c.imir));
    std::string flags = "-l";
    if (c.irot >= 0) flags += " --irot " + std::to_string(c.irot);
    if (c.imir >= 0) flags += " --imir " + std::to_string(c.imir);
    const std::string avif = dir_ / "turned.avif";
    ASSERT_TRUE(RunTool("avifenc -s 8 " + flags + " " + Quote(png) + " " + Quote(avif)));
    const auto got = LoadFromFileWith(avif);
    ASSERT_TRUE(got->ok) << got->status.Failure.Text();
    int32_t cw = w, ch = h;
    // One or three quarter turns swap the sides, giving 12 x 20; a half turn or a mirror keeps 20
    // x 12.
    if (c.irot == 1 || c.irot == 3) std::swap(cw, ch);
    ASSERT_EQ(got->bitmap.Width(), cw);
    ASSERT_EQ(got->bitmap.Height(), ch);
    for (int32_t y = 0; y < ch; ++y)
      for (int32_t x = 0; x < cw; ++x) {
        // Where the shown pixel comes from: the mirror is undone first, then
        // the anticlockwise quarter turns one by one.
        int32_t sx = x, sy = y;
        if (c.imir == 1) sx = cw - 1 - sx;
        if (c.imir == 0) sy = ch - 1 - sy;
        int32_t tw = cw, th = ch;
        // With one turn, shown pixel (0, 0) of the 12 x 20 picture comes from (20 - 1 - 0, 0) =
        // (19, 0), the source's top right corner. With the mirror as well, sx is first 11, which
        // leads to (19, 11). The sides must be swapped after each turn, because the next one
        // measures against the new height.
        for (int turn = 0; turn < std::max(c.irot, 0); ++turn) {
          // (sx, sy) of the tw x th picture comes from the th x tw one before.
          const int32_t px = th - 1 - sy, py = sx;
          std::swap(tw, th);
          sx = px;
          sy = py;
        }
        ASSERT_EQ(got->bitmap.Pixel(x, y), original->bitmap.Pixel(sx, sy)) << x << "," << y;
      }
    // Orientation 1 means upright. The turn is already in the pixels, so any other value would
    // make a later step turn them again.
    EXPECT_EQ(got->params.TiffOrientation, 1);
    EXPECT_EQ(got->params.Width, cw);
  }
}

// The EXIF block carries orientation 3 while the file has no rotation of its own, so the two
// sources disagree and the test can tell which one wins.
TEST_F(AvifTest, MetadataReachesTheParameters) {
  const std::string png = Png("in.png", 16, 16, false);
  TIOParams exif;
  tiff::SetExifText(exif, tiff::edPrimary, 272, "Ardenvale Model");
  exif.HasExif = true;
  exif.TiffOrientation = 3;
  ASSERT_TRUE(WriteFileBytes(dir_ / "exif.bin", tiff::BuildExifBlock(exif)));
  const std::string icc = "/usr/share/color/icc/ghostscript/srgb.icc";
  // A missing profile fails the test here, instead of showing up later as a puzzling error from
  // avifenc.
  ASSERT_TRUE(std::filesystem::exists(icc));
  const std::string avif = dir_ / "meta.avif";
  ASSERT_TRUE(RunTool("avifenc -s 8 --exif " + Quote(dir_ / "exif.bin") + " --icc " + Quote(icc) +
                      " " + Quote(png) + " " + Quote(avif)));
  const auto got = LoadFromFileWith(avif, 0, true);
  ASSERT_TRUE(got->ok) << got->status.Failure.Text();
  EXPECT_TRUE(got->params.HasExif);
  EXPECT_EQ(tiff::ExifText(got->params, tiff::edPrimary, 272), "Ardenvale Model");
  // The container's transforms rule; the EXIF orientation is only a note.
  EXPECT_EQ(got->params.TiffOrientation, 1);
  EXPECT_EQ(got->params.InputProfile, ReadFileBytes(icc));
}

TEST_F(AvifTest, EveryVariantWeWriteIsReadByAvifdec) {
  struct Case {
    const char* name;
    TPxPixelFormat format;
    bool alpha;
    int quality;
  };
  const Case cases[] = {
      {"quality 60", px24RGB, false, 60},
      {"quality 90", px24RGB, false, 90},
      {"quality 100, full chroma", px24RGB, false, 100},
      {"alpha", px24RGB, true, 75},
      {"grey source", px8g, false, 80},
      {"16 colours", px8p, false, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap picture;
    // Both sides are odd, so the reduced-chroma variants also pass through the rounded-up chroma
    // planes.
    MakePicture(picture, 41, 27, c.alpha, 6);
    if (c.format != px24RGB) picture.SetPixelFormat(c.format);
    const std::string path = dir_ / "out.avif";
    TImageIO io(&picture);
    io.Params().AvifQuality = c.quality;
    io.Params().AvifSpeed = 8;
    ASSERT_TRUE(io.SaveToFile(path, 0)) << io.Status.Failure.Text();
    // Saving a grey or palette picture needs a conversion to colour, which must not leak into the
    // caller's bitmap.
    EXPECT_EQ(picture.PixelFormat(), c.format);
    const auto want = Reference(path);
    ASSERT_TRUE(want->ok);
    const auto got = LoadFromFileWith(path);
    ASSERT_TRUE(got->ok) << got->status.Failure.Text();
    EXPECT_EQ(DifferentPixels(got->bitmap, want->bitmap), 0);
    EXPECT_EQ(got->bitmap.HasAlphaChannel(), c.alpha);
    TPxBitmap expected;
    // The comparison picture is made from the source after its reduction to grey or 16 colours, so
    // the loss measured below is that of the AVIF coding alone.
    expected.Assign(picture);
    expected.SetPixelFormat(px24RGB);
    // avifenc at the same quantizer and chroma loses as much.
    ASSERT_TRUE(SaveThroughDriver(expected, dir_ / "same.png"));
    const int q = avif::QuantizerOfQuality(c.quality);
    ASSERT_TRUE(RunTool("avifenc -s 8 -y " + std::string(c.quality >= 100 ? "444" : "420") +
                        " --min " + std::to_string(q) + " --max " + std::to_string(q) + " " +
                        Quote(dir_ / "same.png") + " " + Quote(dir_ / "same.avif")));
    const auto theirs = LoadFromFileWith(dir_ / "same.avif");
    ASSERT_TRUE(theirs->ok);
    // Absolute quality depends on the picture, so the yardstick is avifenc at equal settings, with
    // 1 dB of slack. The fixed floor of 22 dB catches the case where both results are poor.
    EXPECT_GT(Psnr(got->bitmap, expected), Psnr(theirs->bitmap, expected) - 1.0);
    EXPECT_GT(Psnr(got->bitmap, expected), 22.0);
  }
}

TEST_F(AvifTest, CommandLineWritesAvifAtTheQualityAsked) {
  const std::string png = Png("in.png", 40, 30, false, 2);
  int64_t sizes[2] = {};
  for (int i = 0; i < 2; ++i) {
    // Both rounds write a file called in.avif, so each needs a directory of its own.
    TTempDir out;
    std::ostringstream o, e;
    ASSERT_EQ(cli::RunCli({"convert", png, "--format", "avif", "--quality", i == 0 ? "30" : "95",
                           "-o", out.Path().string(), "--quiet"},
                          o, e),
              0)
        << e.str();
    const std::string written = out / "in.avif";
    EXPECT_TRUE(LoadFromFileWith(written)->ok);
    EXPECT_TRUE(RunTool("avifdec " + Quote(written) + " " + Quote(out / "check.png")));
    sizes[i] = static_cast<int64_t>(ReadFileBytes(written).size());
  }
  // The same picture at quality 30 must be smaller than at 95, which shows that the option reaches
  // the encoder.
  EXPECT_LT(sizes[0], sizes[1]);
  std::ostringstream o, e;
  // Asking for lossless AVIF is refused with exit code 2 instead of quietly writing a lossy file.
  EXPECT_EQ(
      cli::RunCli({"convert", png, "--format", "avif", "--lossless", "-o", dir_.Path().string()}, o,
                  e),
      2);
}

// A length beyond the end leaves the data as it is, since resize would otherwise pad it with
// zeros.
Bytes Cut(Bytes d, size_t n) {
  d.resize(std::min(n, d.size()));
  return d;
}

TEST_F(AvifTest, BrokenFilesFailWithAReasonBeforeAllocating) {
  const std::string png = Png("in.png", 64, 48, false);
  ASSERT_TRUE(
      RunTool("avifenc -s 8 --min 30 --max 30 " + Quote(png) + " " + Quote(dir_ / "a.avif")));
  const Bytes good = ReadFileBytes(dir_ / "a.avif");
  const auto ispe = std::search(good.begin(), good.end(), std::begin("ispe"), std::end("ispe") - 1);
  ASSERT_NE(ispe, good.end());
  const auto ispeAt = static_cast<size_t>(ispe - good.begin());
  Bytes huge = good;
  // After the four type letters come four bytes of version and flags, then width and height, each
  // big-endian. Setting the top byte turns 64 into 0x01000040 = 16777280 and 48 into 16777264,
  // while the coded data stays small.
  for (size_t at : {ispeAt + 8, ispeAt + 12}) huge[at] = 0x01;  // about 16 million a side
  Bytes noBrand = good;
  // The main brand sits at byte 8 and the list of compatible brands starts at 16; the version
  // number at 12 is left alone. All the brands up to byte 32 must go, as a reader may accept the
  // file on any one of them.
  std::copy_n("zzzz", 4, noBrand.begin() + 8);
  std::copy_n("zzzz", 4, noBrand.begin() + 16);
  for (size_t at = 20; at + 4 <= 32; at += 4)
    std::copy_n("zzzz", 4, noBrand.begin() + static_cast<ptrdiff_t>(at));
  const std::vector<TBadInput> cases = {
      {"empty", {}, frTruncated},
      {"file type box cut", Cut(good, 20), frTruncated},
      {"meta box cut", Cut(good, 100), frTruncated},
      {"coded data cut", Cut(good, good.size() - 30), frTruncated},
      {"no AVIF brand", noBrand, frCorrupt},
      {"16 million pixels a side", huge, frTooLarge},
  };
  ExpectFailures(cases, ftAVIF);
  // The limit passed is the picture's own pixel count, 3072.
  ExpectPixelLimitRefuses(good, ftAVIF, 64 * 48);
}

}  // namespace
}  // namespace ardenvale::test
