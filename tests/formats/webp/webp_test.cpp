// WebP through libwebp, against cwebp, dwebp, img2webp and webpmux: their
// files decode to their pixels, every variant our writer makes is accepted
// by dwebp and decodes to our pixels, the frames of an animation are pages
// composed as a player shows them, metadata chunks reach the parameters,
// and broken files fail with a reason.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "engine/options.h"
#include "formats/exif/exif.h"
#include "imaging/io/registry.h"
#include "tests/support/library_codec_util.h"

namespace ardenvale::test {
namespace {

using Bytes = std::vector<uint8_t>;

class WebpTest : public ::testing::Test {
 protected:
  // All four tools are required for each test, even one that runs only cwebp, so a partly
  // installed package skips the whole fixture.
  void SetUp() override {
    for (const char* tool : {"cwebp", "dwebp", "img2webp", "webpmux"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " (package webp) is not installed";
  }
  // Writes a test picture as PNG and returns its path, for the tools to read. A repeated name
  // replaces the earlier file. The check is an EXPECT because an ASSERT cannot be used in a
  // function that returns a value.
  std::string Png(const std::string& name, int32_t w, int32_t h, bool alpha, int seed = 0) {
    TPxBitmap b;
    MakePicture(b, w, h, alpha, seed);
    const std::string path = dir_ / name;
    EXPECT_TRUE(SaveThroughDriver(b, path));
    return path;
  }
  TTempDir dir_;
};

TEST_F(WebpTest, FilesOfCwebpDecodeToTheirPixels) {
  struct Case {
    const char* name;
    bool alpha;
    const char* flags;
    bool lossless;
  };
  // The -exact flag keeps the colours under fully transparent pixels, which cwebp may otherwise
  // change; without it the lossless comparison with the PNG could fail.
  const Case cases[] = {
      {"lossless", false, "-lossless", true},
      {"lossless with alpha", true, "-lossless -exact", true},
      {"lossy", false, "-q 80", false},
      {"lossy with alpha", true, "-q 80", false},
      {"lossy, sharp YUV, odd size", false, "-q 60 -sharp_yuv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size hangs on the case's name: one with "odd" in it is 37 pixels wide, so renaming a
    // case can change what it covers.
    const int32_t w = std::string(c.name).find("odd") != std::string::npos ? 37 : 48;
    const std::string png = Png("in.png", w, 30, c.alpha);
    const std::string webp = dir_ / "in.webp";
    ASSERT_TRUE(
        RunTool(std::string("cwebp -quiet ") + c.flags + " " + Quote(png) + " -o " + Quote(webp)));
    const auto got = LoadFromFileWith(webp);
    ASSERT_TRUE(got->ok) << got->status.Failure.Text();
    EXPECT_EQ(got->params.FileType, ftWEBP);
    EXPECT_EQ(got->bitmap.HasAlphaChannel(), c.alpha);
    EXPECT_EQ(got->params.SamplesPerPixel, c.alpha ? 4 : 3);
    EXPECT_EQ(got->params.ImageCount(), 1);
    // Only a lossless file can be held against its source. The lossy ones are checked solely
    // against the decode by dwebp below.
    if (c.lossless) {
      const auto original = LoadFromFileWith(png);
      EXPECT_EQ(DifferentPixels(got->bitmap, original->bitmap), 0);
    }
    // dwebp's decode of the same file, with the same defaults.
    const std::string ref = dir_ / "ref.png";
    ASSERT_TRUE(RunTool("dwebp -quiet " + Quote(webp) + " -o " + Quote(ref)));
    const auto want = LoadFromFileWith(ref);
    ASSERT_TRUE(want->ok);
    EXPECT_EQ(DifferentPixels(got->bitmap, want->bitmap), 0);
  }
}

TEST_F(WebpTest, FramesOfAnAnimationArePages) {
  // img2webp codes each picture as the canvas a player must show.
  std::vector<std::string> frames;
  // Only the middle picture has alpha, and the seeds 0, 3 and 6 keep the pictures apart, so a page
  // taken from the wrong frame would be noticed.
  for (int i = 0; i < 3; ++i)
    frames.push_back(Png("f" + std::to_string(i) + ".png", 40, 28, i == 1, i * 3));
  const std::string anim = dir_ / "anim.webp";
  ASSERT_TRUE(RunTool("img2webp -lossless -d 80 " + Quote(frames[0]) + " " + Quote(frames[1]) +
                      " " + Quote(frames[2]) + " -o " + Quote(anim)));
  EXPECT_EQ(ImageCountInFile(anim), 3);
  for (int32_t page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const auto got = LoadFromFileWith(anim, page);
    ASSERT_TRUE(got->ok) << got->status.Failure.Text();
    EXPECT_EQ(got->params.ImageCount(), 3);
    const auto want = LoadFromFileWith(frames[static_cast<size_t>(page)]);
    EXPECT_EQ(DifferentPixels(got->bitmap, want->bitmap), 0);
  }
  const auto beyond = LoadFromFileWith(anim, 3);
  EXPECT_FALSE(beyond->ok);
  EXPECT_EQ(beyond->status.Failure.Category, frCorrupt);

  // A canvas far beyond what the frames cover is refused before any of it
  // is allocated.
  Bytes wide = ReadFileBytes(anim);
  // The offsets below hold only if the first chunk is VP8X. Its payload starts at byte 20 with 4
  // bytes of flags, followed by width - 1 at 24 and height - 1 at 27, each in 3 bytes with the low
  // one first.
  ASSERT_TRUE(std::equal(wide.begin() + 12, wide.begin() + 16, "VP8X"));
  for (size_t at : {size_t{24}, size_t{27}}) {
    wide[at] = 0x7F;  // 16000 - 1
    wide[at + 1] = 0x3E;
    wide[at + 2] = 0;
  }
  const auto huge = LoadFromBytes(wide, ftWEBP);
  EXPECT_FALSE(huge->ok);
  EXPECT_EQ(huge->status.Failure.Category, frTooLarge) << huge->status.Failure.Text();
  EXPECT_TRUE(huge->bitmap.IsEmpty());
}

TEST_F(WebpTest, LaterFramesAreBlendedOverTheCanvas) {
  // A full opaque frame, then a half-transparent 10 x 10 patch at (10, 10)
  // blended over it.
  TPxBitmap base, patch;
  MakePicture(base, 40, 30, false, 1);
  ASSERT_TRUE(patch.Allocate(10, 10, px24RGB));
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      patch.SetPixel(x, y, MakeRGB(250, 10, 20));
      patch.SetAlpha(x, y, 128);
    }
  ASSERT_TRUE(SaveThroughDriver(base, dir_ / "base.png"));
  ASSERT_TRUE(SaveThroughDriver(patch, dir_ / "patch.png"));
  // Both parts are coded without loss and with -exact, so any difference found later comes from
  // composing the frames.
  for (const char* name : {"base", "patch"})
    ASSERT_TRUE(RunTool("cwebp -quiet -lossless -exact " +
                        Quote(dir_ / (std::string(name) + ".png")) + " -o " +
                        Quote(dir_ / (std::string(name) + ".webp"))));
  const std::string anim = dir_ / "blend.webp";
  // The base is shown for 100 ms with default placement. The patch has a duration of 100, the
  // offset 10, 10, no disposal (0) and blending (b). WebP stores half of each frame offset, so
  // offsets have to be even.
  ASSERT_TRUE(RunTool("webpmux -frame " + Quote(dir_ / "base.webp") + " +100 -frame " +
                      Quote(dir_ / "patch.webp") + " +100+10+10+0+b -loop 0 -o " + Quote(anim)));
  const auto first = LoadFromFileWith(anim, 0);
  const auto second = LoadFromFileWith(anim, 1);
  ASSERT_TRUE(first->ok && second->ok) << second->status.Failure.Text();
  EXPECT_EQ(DifferentPixels(first->bitmap, base), 0);
  EXPECT_FALSE(second->bitmap.HasAlphaChannel());  // the canvas stays opaque
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const TRGB under = base.Pixel(x, y), got = second->bitmap.Pixel(x, y);
      // Outside the patch, columns and rows 10 to 19, the base must come through unchanged, so
      // these pixels are compared exactly.
      if (x < 10 || x >= 20 || y < 10 || y >= 20) {
        ASSERT_EQ(got, under) << x << "," << y;
        continue;
      }
      // Source-over blending with alpha 128 of 255. Over a red of 100, the patch's 250 gives (250
      // x 128 + 100 x 127) / 255 = 175. The tolerance of 2 below leaves room for a decoder that
      // rounds differently.
      const auto mix = [](int top, int bottom) { return (top * 128 + bottom * 127) / 255; };
      EXPECT_NEAR(got.r, mix(250, under.r), 2) << x << "," << y;
      EXPECT_NEAR(got.g, mix(10, under.g), 2) << x << "," << y;
      EXPECT_NEAR(got.b, mix(20, under.b), 2) << x << "," << y;
    }
}

// The format is what the source picture is converted to before saving, not a property of the file.
struct TWriteCase {
  const char* name;
  TPxPixelFormat format;
  bool alpha;
  bool lossless;
  int quality;
};

TEST_F(WebpTest, EveryVariantWeWriteIsReadByDwebp) {
  const TWriteCase cases[] = {
      {"lossless", px24RGB, false, true, 75},
      {"lossless with alpha", px24RGB, true, true, 75},
      {"lossy 90", px24RGB, false, false, 90},
      {"lossy 30", px24RGB, false, false, 30},
      {"lossy with alpha", px24RGB, true, false, 80},
      {"grey source, lossless", px8g, false, true, 75},
      {"black and white source, lossless", px1g, false, true, 75},
      {"256 colours, lossy", px8p, false, false, 85},
  };
  // Filled in the loop by the names "lossy 90" and "lossy 30". If those cases are renamed, both
  // stay 0 and the last check fails.
  int64_t size90 = 0, size30 = 0;
  for (const TWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap picture;
    MakePicture(picture, 45, 31, c.alpha, 2);
    if (c.format != px24RGB) picture.SetPixelFormat(c.format);
    const std::string path = dir_ / "out.webp";
    TImageIO io(&picture);
    io.Params().WebpLossless = c.lossless;
    io.Params().WebpQuality = c.quality;
    ASSERT_TRUE(io.SaveToFile(path, 0)) << io.Status.Failure.Text();
    // The caller's picture keeps its format.
    EXPECT_EQ(picture.PixelFormat(), c.format);
    const std::string ref = dir_ / "ref.png";
    ASSERT_TRUE(RunTool("dwebp -quiet " + Quote(path) + " -o " + Quote(ref)));
    const auto want = LoadFromFileWith(ref);
    const auto got = LoadFromFileWith(path);
    ASSERT_TRUE(got->ok) << got->status.Failure.Text();
    // Our reader and dwebp have to agree on the file before its pixels are compared with the
    // source, so a fault in reading is not taken for one in writing.
    EXPECT_EQ(DifferentPixels(got->bitmap, want->bitmap), 0);
    EXPECT_EQ(got->bitmap.HasAlphaChannel(), c.alpha);
    // Built from the picture after its conversion to grey, 1 bit or palette, so the colours lost
    // there are not counted against the WebP writer.
    TPxBitmap expected;
    expected.Assign(picture);
    expected.SetPixelFormat(px24RGB);
    if (c.lossless) {
      EXPECT_EQ(DifferentPixels(got->bitmap, expected), 0);
    } else {
      // cwebp at the same quality loses as much.
      ASSERT_TRUE(SaveThroughDriver(expected, dir_ / "same.png"));
      ASSERT_TRUE(RunTool("cwebp -quiet -q " + std::to_string(c.quality) + " " +
                          Quote(dir_ / "same.png") + " -o " + Quote(dir_ / "same.webp")));
      const auto theirs = LoadFromFileWith(dir_ / "same.webp");
      ASSERT_TRUE(theirs->ok);
      // Our file may be at most 0.5 dB worse than the one cwebp makes at the same quality. The
      // floor of 24 dB catches the case where both are poor.
      EXPECT_GT(Psnr(got->bitmap, expected), Psnr(theirs->bitmap, expected) - 0.5);
      EXPECT_GT(Psnr(got->bitmap, expected), 24.0);
    }
    const auto size = static_cast<int64_t>(ReadFileBytes(path).size());
    if (std::string(c.name) == "lossy 90") size90 = size;
    if (std::string(c.name) == "lossy 30") size30 = size;
  }
  // Shows that the quality setting reaches the encoder, since the pictures of the two cases are
  // the same.
  EXPECT_LT(size30, size90);
}

TEST_F(WebpTest, MetadataChunksReachTheParameters) {
  const std::string png = Png("in.png", 40, 24, false);
  const std::string plain = dir_ / "plain.webp";
  ASSERT_TRUE(RunTool("cwebp -quiet -lossless " + Quote(png) + " -o " + Quote(plain)));
  TIOParams exif;
  // Tag 271 is the Make field of TIFF, a plain text that is easy to recognise after the round
  // trip.
  tiff::SetExifText(exif, tiff::edPrimary, 271, "Ardenvale Maker");
  exif.TiffOrientation = 6;
  exif.HasExif = true;
  Bytes block = tiff::BuildExifBlock(exif);
  ASSERT_GT(block.size(), 6u);
  // The block starts with the 6-byte Exif marker that JPEG files carry, which must go before
  // webpmux stores it. The size check above keeps this erase within the block.
  block.erase(block.begin(), block.begin() + 6);  // WebP keeps the TIFF data alone
  ASSERT_TRUE(WriteFileBytes(dir_ / "exif.bin", block));
  // Arbitrary bytes and not a working profile: the test asks only that they arrive unchanged.
  const Bytes icc = {0, 0, 1, 0, 'a', 'r', 'd', 'v', 1, 2, 3, 4};
  ASSERT_TRUE(WriteFileBytes(dir_ / "icc.bin", icc));
  ASSERT_TRUE(WriteFileBytes(dir_ / "xmp.bin", Bytes{'<', 'x', '/', '>'}));
  const std::string full = dir_ / "meta.webp";
  // Each webpmux call adds one chunk to the output of the call before: plain, then a with Exif, b
  // with the profile too, and the full file with XMP as well. Their order has to stay as it is.
  ASSERT_TRUE(RunTool("webpmux -set exif " + Quote(dir_ / "exif.bin") + " " + Quote(plain) +
                      " -o " + Quote(dir_ / "a.webp")));
  ASSERT_TRUE(RunTool("webpmux -set icc " + Quote(dir_ / "icc.bin") + " " + Quote(dir_ / "a.webp") +
                      " -o " + Quote(dir_ / "b.webp")));
  ASSERT_TRUE(RunTool("webpmux -set xmp " + Quote(dir_ / "xmp.bin") + " " + Quote(dir_ / "b.webp") +
                      " -o " + Quote(full)));

  const auto stored = LoadFromFileWith(full, 0, false);
  ASSERT_TRUE(stored->ok) << stored->status.Failure.Text();
  EXPECT_TRUE(stored->params.HasExif);
  EXPECT_EQ(tiff::ExifText(stored->params, tiff::edPrimary, 271), "Ardenvale Maker");
  // Loaded without turning, the picture keeps its stored 40 x 24 shape, and the orientation is
  // only reported.
  EXPECT_EQ(stored->params.TiffOrientation, 6);
  EXPECT_EQ(stored->bitmap.Width(), 40);
  EXPECT_EQ(stored->params.InputProfile, icc);
  EXPECT_EQ(stored->params.XMP, "<x/>");

  // Asked to, the reader turns the picture upright like the JPEG reader.
  const auto upright = LoadFromFileWith(full, 0, true);
  ASSERT_TRUE(upright->ok);
  EXPECT_EQ(upright->bitmap.Width(), 24);
  EXPECT_EQ(upright->bitmap.Height(), 40);
  EXPECT_EQ(upright->params.Width, 24);
  // The orientation has to go back to 1 once the pixels are turned, or a later step that honours
  // it would turn them again.
  EXPECT_EQ(upright->params.TiffOrientation, 1);
  // Orientation 6 means a quarter turn clockwise: 40 x 24 becomes 24 x 40, and the stored top left
  // pixel lands at the top right, x = 23.
  EXPECT_EQ(upright->bitmap.Pixel(23, 0), stored->bitmap.Pixel(0, 0));
}

TEST_F(WebpTest, DetectionByContent) {
  const std::string png = Png("in.png", 20, 20, false);
  ASSERT_TRUE(RunTool("cwebp -quiet -q 50 " + Quote(png) + " -o " + Quote(dir_ / "a.webp")));
  const Bytes data = ReadFileBytes(dir_ / "a.webp");
  TPxMemoryStream s(data);
  EXPECT_EQ(FindStreamFormat(s), ftWEBP);
  ASSERT_TRUE(WriteFileBytes(dir_ / "renamed.png", data));
  // The content wins over the misleading .png name here, and the load below has to succeed under
  // that name too.
  EXPECT_EQ(FindFileFormat(dir_ / "renamed.png", 0), ftWEBP);
  EXPECT_EQ(FindFileFormat(dir_ / "renamed.png", 1), 0);
  const auto loaded = LoadFromFileWith(dir_ / "renamed.png");
  EXPECT_TRUE(loaded->ok) << loaded->status.Failure.Text();
  // The platform-codec switch "-" turns the test off.
  SetOtherPlatformFormats("-");
  EXPECT_EQ(FindStreamFormat(s), ftUnknown);
  SetOtherPlatformFormats("");
  // A RIFF video is not WebP.
  Bytes avi = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T'};
  // 48 bytes in all agree with the size field: 40 plus the 8 bytes of the RIFF tag and the size
  // itself.
  avi.resize(48, 0);
  TPxMemoryStream a(avi);
  EXPECT_EQ(FindStreamFormat(a), ftAVI);
}

TEST_F(WebpTest, CommandLineWritesLossyAndLossless) {
  const std::string png = Png("in.png", 33, 21, false);
  for (const auto& [flags, lossless] :
       {std::pair{std::vector<std::string>{"--quality", "50"}, false},
        std::pair{std::vector<std::string>{"--lossless"}, true}}) {
    // A new directory for each run, so in.webp cannot be left over from the other setting.
    TTempDir out;
    std::vector<std::string> args = {"convert",           png,      "--format", "webp", "-o",
                                     out.Path().string(), "--quiet"};
    args.insert(args.end(), flags.begin(), flags.end());
    std::ostringstream o, e;
    ASSERT_EQ(cli::RunCli(args, o, e), 0) << e.str();
    const std::string written = out / "in.webp";
    const auto got = LoadFromFileWith(written);
    ASSERT_TRUE(got->ok) << got->status.Failure.Text();
    const auto original = LoadFromFileWith(png);
    // The lossy run has to differ from its source. A PSNR below 99 shows that: a single sample off
    // by 1 among 33 x 21 x 3 = 2079 already gives about 81 dB.
    if (lossless)
      EXPECT_EQ(DifferentPixels(got->bitmap, original->bitmap), 0);
    else
      EXPECT_LT(Psnr(got->bitmap, original->bitmap), 99);
    EXPECT_TRUE(RunTool("dwebp -quiet " + Quote(written) + " -o /dev/null"));
  }
  std::ostringstream o, e;
  // An option that does not fit the output format is a usage error: exit code 2, with the reason
  // on the error stream.
  EXPECT_EQ(
      cli::RunCli({"convert", png, "--format", "png", "--lossless", "-o", dir_.Path().string()}, o,
                  e),
      2);
  EXPECT_NE(e.str().find("--lossless applies to webp"), std::string::npos) << e.str();
}

// --- broken files

Bytes Cut(Bytes d, size_t n) {
  // The minimum lets this only shorten the data; a plain resize past the end would append zeros.
  d.resize(std::min(n, d.size()));
  return d;
}

// Overwrites four bytes at the given place, low byte first as in RIFF: 0x1234 becomes 34 12 00 00.
// The data must reach at least to at + 4, as nothing is checked here.
void Put32(Bytes& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST_F(WebpTest, BrokenFilesFailWithAReasonBeforeAllocating) {
  const std::string png = Png("in.png", 64, 48, false);
  ASSERT_TRUE(RunTool("cwebp -quiet -q 70 " + Quote(png) + " -o " + Quote(dir_ / "lossy.webp")));
  ASSERT_TRUE(
      RunTool("cwebp -quiet -lossless " + Quote(png) + " -o " + Quote(dir_ / "lossless.webp")));
  const Bytes lossy = ReadFileBytes(dir_ / "lossy.webp");
  const Bytes lossless = ReadFileBytes(dir_ / "lossless.webp");
  // The patches below count on the simple layout: 12 bytes of RIFF header and 8 of chunk header
  // put the VP8 frame at byte 20, its start code at 23, the width at 26 and the height at 28.
  ASSERT_TRUE(std::equal(lossy.begin() + 12, lossy.begin() + 16, "VP8 "));

  std::vector<TBadInput> cases;
  cases.push_back({"empty", {}, frTruncated});
  cases.push_back({"RIFF header only", Cut(lossy, 12), frTruncated});
  cases.push_back({"lossy data cut", Cut(lossy, lossy.size() / 2), frTruncated});
  cases.push_back({"lossless data cut", Cut(lossless, lossless.size() - 10), frTruncated});
  Bytes riffTooLong = lossy;
  // The header now claims four times the real length, so the file looks as if its end were missing
  // and the expected reason is truncation, not corruption.
  Put32(riffTooLong, 4, static_cast<uint32_t>(lossy.size() * 4));
  cases.push_back({"RIFF size beyond the data", riffTooLong, frTruncated});
  Bytes notWebp = lossy;
  std::copy_n("WEBQ", 4, notWebp.begin() + 8);
  cases.push_back({"not WEBP in the RIFF header", notWebp, frCorrupt});
  // The VP8 frame header: 3 bytes of frame tag, the start code, then the
  // 14-bit width and height. 16383 x 16383 cannot be coded in this file.
  Bytes huge = lossy;
  for (size_t at : {size_t{26}, size_t{28}}) {
    huge[at] = 0xFF;
    huge[at + 1] = 0x3F;
  }
  // The size itself is legal in VP8, so the expected reason is the lack of data for it.
  cases.push_back({"16383 x 16383 lossy in a small file", huge, frTruncated});
  // Garbled coefficients decode to garbled pixels, but a frame without
  // its start code is no VP8 frame.
  Bytes noStartCode = lossy;
  // Byte 23 is the first of the three start code bytes.
  noStartCode[23] = 0x00;
  cases.push_back({"VP8 start code missing", noStartCode, frCorrupt});

  ExpectFailures(cases, ftWEBP);
  // 64 x 48 = 3072 is exactly the number of pixels in the picture, which is otherwise a sound
  // lossless file.
  ExpectPixelLimitRefuses(lossless, ftWEBP, 64 * 48);
}

}  // namespace
}  // namespace ardenvale::test
