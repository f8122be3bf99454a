// Our GIF decoding and encoding against ImageMagick and gifsicle: animations
// they make decode frame by frame (composed) to the same pixels as theirs,
// and every GIF we write decodes identically in theirs.

#include <gtest/gtest.h>

#include <random>

#include "formats/gif/gif.h"
#include "gif_test_util.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/format_module.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"
#include "imaging/proc/colour_reduce.h"
#include "tests/support/test_support.h"

namespace ardenvale {
namespace {

using giftest::Bytes;
using giftest::Rgba;
using test::RunTool;
using test::TTempDir;

// Fixture for the tests below. The codec is registered once for the suite, the two command line
// tools are looked for before each test, and each test gets its own scratch directory, because
// gtest builds a new fixture object per test. File names such as base.png can therefore recur from
// test to test without clashing.
class GifOracle : public testing::Test {
 protected:
  // Runs once, before the first test of the suite. DecodeOurs asks FindFormat for the GIF codec
  // and uses the result without a null check, so registration has to come first.
  static void SetUpTestSuite() {
    formats::Register_gif();
    EnsureQuantizerInstalled();
  }
  // GTEST_SKIP in SetUp keeps the test body from running, so a machine without the tools reports
  // skipped tests rather than failures.
  void SetUp() override {
    if (!RunTool("convert -version") || !RunTool("gifsicle --version"))
      GTEST_SKIP() << "ImageMagick or gifsicle missing (scripts/setup.sh test)";
  }
  TTempDir dir_;
};

// Result of one decode. When ok is false, rgba and format keep their defaults, but frames still
// holds the count the codec left in the parameters.
struct Decoded {
  bool ok = false;
  int frames = 0;
  Rgba rgba;
  TPxPixelFormat format = pxNone;
};

// One frame through the registered codec, as RGBA.
Decoded DecodeOurs(const Bytes& file, int frame, bool raw, bool native = false) {
  Decoded d;
  TIOParams params;
  params.SetImageIndex(frame);
  params.GifRawFrame = raw;
  params.NativePixelFormat = native;
  TPxMemoryStream stream(file);
  TPxBitmap image;
  std::unique_ptr<TPxMask> mask;
  // Read's outcome is taken from this flag, which progress is built on: still false after the call
  // means the frame was decoded.
  bool aborting = false;
  TProgressRec progress(aborting);
  FindFormat(ftGIF)->Read(stream, image, params, progress, false, mask);
  d.ok = !aborting;
  d.frames = params.ImageCount();
  if (!d.ok) return d;
  d.format = image.PixelFormat();
  d.rgba.width = image.Width();
  d.rgba.height = image.Height();
  // The size_t cast comes first so that the whole product is computed in size_t instead of
  // overflowing int on a large picture.
  d.rgba.pixels.resize(size_t(image.Width()) * image.Height() * 4);
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const TRGB c = image.Pixel(x, y);
      uint8_t* p = d.rgba.pixels.data() + 4 * (size_t(y) * image.Width() + x);
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      // A null mask after Read means the frame has no transparency, so every pixel counts as
      // opaque.
      p[3] = mask ? mask->GetPixel(x, y) : 255;
    }
  return d;
}

// Same size, same alpha everywhere, same colour wherever a pixel shows.
// ImageMagick starts its canvas opaque when the first frame has no
// transparency; with OpaqueStart a pixel that nothing has covered may be
// transparent in ours and opaque in theirs, in the same background colour.
::testing::AssertionResult SamePicture(const Rgba& ours, const Rgba& theirs,
                                       bool opaqueStart = false) {
  // The sizes must agree before the loop, since At is called on both pictures with coordinates
  // bounded by ours alone.
  if (ours.width != theirs.width || ours.height != theirs.height)
    return ::testing::AssertionFailure() << "size " << ours.width << "x" << ours.height << " vs "
                                         << theirs.width << "x" << theirs.height;
  int mismatches = 0;
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  for (int y = 0; y < ours.height; ++y)
    for (int x = 0; x < ours.width; ++x) {
      const uint8_t* a = ours.At(x, y);
      const uint8_t* b = theirs.At(x, y);
      const bool sameColour = a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
      // Colour is ignored where both alphas are 0: ours 10,20,30/0 equals theirs 0,0,0/0. With
      // opaqueStart, ours 32,64,128/0 also equals theirs 32,64,128/255, but the reverse, opaque in
      // ours and transparent in theirs, still counts as a difference.
      const bool same = (a[3] == b[3] && (a[3] == 0 || sameColour)) ||
                        (opaqueStart && a[3] == 0 && b[3] == 255 && sameColour);
      // The increment is reached for differing pixels only, so mismatches ends as their total
      // while the message is built just for the first one.
      if (!same && mismatches++ == 0)
        result = ::testing::AssertionFailure()
                 << "first difference at " << x << "," << y << ": ours " << int(a[0]) << ","
                 << int(a[1]) << "," << int(a[2]) << "/" << int(a[3]) << " theirs " << int(b[0])
                 << "," << int(b[1]) << "," << int(b[2]) << "/" << int(b[3]);
    }
  if (mismatches) result << " (" << mismatches << " pixels differ)";
  return result;
}

// ImageMagick's composed frames of an animation.
std::vector<Rgba> TheirCoalescedFrames(const TTempDir& dir, const std::string& gif) {
  std::vector<Rgba> frames;
  // ImageMagick replaces %d with the frame number, counting from 0, and so writes one file per
  // frame.
  const std::string pattern = dir / "coalesced_%d.pam";
  // A failed run gives an empty list. Callers have to check the size, or their loops over the
  // frames would pass without comparing anything.
  if (!RunTool("convert '" + gif + "' -coalesce '" + pattern + "'")) return frames;
  // The frame count isn't known here, so the loop runs until a numbered file no longer parses as
  // PAM.
  for (int i = 0;; ++i) {
    const std::string name = dir / ("coalesced_" + std::to_string(i) + ".pam");
    Rgba rgba;
    if (!giftest::ParsePam(test::ReadFileBytes(name), rgba)) break;
    frames.push_back(rgba);
    // Each file goes once it is read, because the same directory serves several animations. After
    // the six frames of mixed.gif, a leftover coalesced_4.pam would otherwise be taken for a fifth
    // frame of none.gif, which has four.
    std::filesystem::remove(name);
  }
  return frames;
}

// Frame Index of a file as stored.
Rgba TheirSingleFrame(const TTempDir& dir, const std::string& gif, int index = 0) {
  Rgba rgba;
  const std::string out = dir / "single.pam";
  if (RunTool("convert '" + gif + "[" + std::to_string(index) + "]' '" + out + "'"))
    giftest::ParsePam(test::ReadFileBytes(out), rgba);
  // Removed so that a later call whose convert fails can't pick up this picture.
  std::filesystem::remove(out);
  return rgba;
}

// Source pictures of the animations, drawn by ImageMagick.
void MakeSources(const TTempDir& dir) {
  // The order matters: base_t.png and red_t.png are made from base.png and red.png, which must
  // exist by then. Paths are in single quotes because the commands go through a shell.
  const std::string cmds[] = {
      "convert -size 40x30 xc:'#204080' -fill yellow -draw 'circle 20,15 20,5' '" +
          (dir / "base.png") + "'",
      "convert -size 12x9 xc:red '" + (dir / "red.png") + "'",
      // One transparent pixel each, so that ImageMagick's canvas has alpha
      // from the first frame on.
      "convert '" + (dir / "base.png") + "' -alpha set -fill none -draw 'matte 0,0 point' '" +
          (dir / "base_t.png") + "'",
      "convert '" + (dir / "red.png") + "' -alpha set -fill none -draw 'matte 11,8 point' '" +
          (dir / "red_t.png") + "'",
      "convert -size 8x14 xc:none -fill blue -draw 'rectangle 1,1 6,9' '" + (dir / "blue.png") +
          "'",
      "convert -size 16x10 xc:none -fill lime -draw 'circle 8,5 8,1' -fill white -draw "
      "'point 0,0' '" +
          (dir / "lime.png") + "'",
      "convert -size 40x30 gradient:orange-purple -swirl 90 '" + (dir / "swirl.png") + "'",
      "convert -size 40x30 plasma:red-blue -seed 7 '" + (dir / "plasma.png") + "'",
  };
  // ASSERT_TRUE leaves only this helper, not the test that called it. The test goes on and then
  // fails at its own command that needs the missing picture.
  for (const auto& c : cmds) ASSERT_TRUE(RunTool(c)) << c;
}

TEST_F(GifOracle, AnimationsComposeLikeImageMagick) {
  MakeSources(dir_);
  auto src = [&](const char* name) { return "'" + (dir_ / name) + "'"; };
  struct Animation {
    std::string name, command;
    bool opaqueStart;
  };
  // Commands stop short of the output name, which the loop below appends; that is why the gifsicle
  // ones end in -o. Entries run in order and some read earlier results: previous.gif and
  // interlaced_im.gif need none.gif, while optimised.gif and interlaced.gif need mixed.gif.
  const std::vector<Animation> animations = {
      // Background and previous disposal, frames smaller than the screen at
      // offsets (one reaching past it), transparent frames.
      {"mixed.gif",
       "convert -delay 10 -dispose Background " + src("base_t.png") + " -page +3+4 " +
           src("red.png") + " -dispose Previous -page +20+5 " + src("blue.png") + " -page +1+1 " +
           src("lime.png") + " -dispose None -page +30+18 " + src("red.png") + " -page +5+12 " +
           src("blue.png"),
       false},
      {"none.gif",
       "convert -delay 5 -dispose None " + src("base_t.png") + " -page +2+3 " + src("lime.png") +
           " -page +22+15 " + src("blue.png") + " -page +9+9 " + src("red.png"),
       false},
      {"previous.gif", "gifsicle --disposal previous " + src("none.gif") + " -o", false},
      {"previous_opaque_start.gif",
       "convert -dispose Previous " + src("base.png") + " -page +2+3 " + src("lime.png") +
           " -page +9+9 " + src("red.png"),
       true},
      // Optimised frames: cropped, transparency for unchanged pixels, a
      // logical screen that gifsicle widened.
      {"optimised.gif", "gifsicle -O3 " + src("mixed.gif") + " -o", false},
      {"interlaced.gif", "gifsicle --interlace " + src("mixed.gif") + " -o", false},
      {"interlaced_im.gif", "convert " + src("none.gif") + " -interlace GIF", false},
      // Full-colour frames, each with its own table.
      {"photo.gif",
       "convert -delay 8 " + src("swirl.png") + " " + src("plasma.png") + " -page +4+4 " +
           src("lime.png"),
       false},
      // The first frame restores to the empty screen.
      {"first_previous.gif",
       "convert -dispose Previous -page 40x30+6+6 " + src("red_t.png") +
           " -dispose None -page +10+8 " + src("lime.png"),
       false},
  };
  for (const Animation& a : animations) {
    SCOPED_TRACE(a.name);
    const std::string gif = dir_ / a.name;
    ASSERT_TRUE(RunTool(a.command + " '" + gif + "'")) << a.command;
    const Bytes file = test::ReadFileBytes(gif);
    const std::vector<Rgba> theirs = TheirCoalescedFrames(dir_, gif);
    // Guards the loop below, which would pass on an empty list. Two is the lowest frame count
    // among the animations, that of first_previous.gif.
    ASSERT_GE(theirs.size(), 2u);
    for (size_t i = 0; i < theirs.size(); ++i) {
      const Decoded ours = DecodeOurs(file, static_cast<int>(i), /*raw=*/false);
      ASSERT_TRUE(ours.ok) << "frame " << i;
      EXPECT_EQ(ours.frames, static_cast<int>(theirs.size()));
      EXPECT_TRUE(SamePicture(ours.rgba, theirs[i], a.opaqueStart)) << "frame " << i;
    }
  }
}

TEST_F(GifOracle, RawFramesMatchTheStoredFrames) {
  MakeSources(dir_);
  const std::string gif = dir_ / "raw.gif";
  ASSERT_TRUE(RunTool("convert -dispose Background '" + (dir_ / "base.png") + "' -page +3+4 '" +
                      (dir_ / "blue.png") + "' -page +20+2 '" + (dir_ / "plasma.png") + "' '" +
                      gif + "'"));
  const Bytes file = test::ReadFileBytes(gif);
  for (int i = 0; i < 3; ++i) {
    // ImageMagick gives a frame as stored when asked for it alone.
    const Rgba theirs = TheirSingleFrame(dir_, gif, i);
    // With raw set, the frame should come back by itself. blue.png is 8x14, so a frame composed
    // onto the larger screen would already fail the size check in SamePicture.
    const Decoded ours = DecodeOurs(file, i, /*raw=*/true);
    ASSERT_TRUE(ours.ok);
    EXPECT_TRUE(SamePicture(ours.rgba, theirs)) << i;
  }
}

// ---------------------------------------------------------------- writing

struct WriteCase {
  std::string name;
  // Allocates and fills the empty bitmap it is given. It returns void because the ASSERT macros
  // used inside need a function without a return value.
  std::function<void(TPxBitmap&)> make;
  int bits;
  bool interlaced;
  bool exact;  // the written colours are the source's
};

// All 256 palette entries get random colours, but pixel indices stay below colours, so a case can
// match its bit depth: 16 colours for 4 bits, 4 colours for 2 bits. The fixed seed makes the
// picture repeatable.
void FillPalette(TPxBitmap& b, int w, int h, int colours, uint32_t seed) {
  ASSERT_TRUE(b.Allocate(w, h, px8p));
  std::mt19937 rng(seed);
  for (int i = 0; i < 256; ++i)
    b.Palette()[i] = MakeRGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Scanline(y)[x] = uint8_t(rng() % colours);
}

TEST_F(GifOracle, EverythingWeWriteDecodesTheSameInImageMagick) {
  const std::vector<WriteCase> cases = {
      {"palette 256", [](TPxBitmap& b) { FillPalette(b, 300, 200, 256, 1); }, 8, false, true},
      {"palette 16 interlaced", [](TPxBitmap& b) { FillPalette(b, 33, 17, 16, 2); }, 4, true, true},
      {"palette 1x1", [](TPxBitmap& b) { FillPalette(b, 1, 1, 4, 3); }, 2, false, true},
      {"black and white",
       [](TPxBitmap& b) {
         ASSERT_TRUE(b.Allocate(13, 7, px1g));
         for (int y = 0; y < 7; ++y)
           for (int x = 0; x < 13; ++x) b.SetPixel(x, y, ((x * y + x) % 3) ? 0xFFFFFFu : 0u);
       },
       1, false, true},
      {"two colours at one bit",
       [](TPxBitmap& b) {
         ASSERT_TRUE(b.Allocate(10, 10, px24RGB));
         for (int y = 0; y < 10; ++y)
           for (int x = 0; x < 10; ++x)
             b.SetPixel(x, y, (x + y) % 2 ? MakeRGB(200, 30, 30) : MakeRGB(10, 60, 220));
       },
       1, true, true},
      {"few colours, true colour",
       [](TPxBitmap& b) {
         ASSERT_TRUE(b.Allocate(50, 40, px24RGB));
         // Five steps across (0 to 240 in red) and five down (0 to 200 in green) give 25 colours,
         // which fit an 8-bit palette without loss, hence exact.
         for (int y = 0; y < 40; ++y)
           for (int x = 0; x < 50; ++x)
             b.SetPixel(x, y, MakeRGB(uint8_t((x / 10) * 60), uint8_t((y / 8) * 50), 77));
       },
       8, false, true},
      {"gradient, quantised",
       [](TPxBitmap& b) {
         ASSERT_TRUE(b.Allocate(120, 90, px24RGB));
         // Red depends on x alone and green on y alone, so all 10800 pixels differ in colour. A
         // palette of 256 can't hold them, and the case is therefore not exact.
         for (int y = 0; y < 90; ++y)
           for (int x = 0; x < 120; ++x)
             b.SetPixel(x, y, MakeRGB(uint8_t(x * 2), uint8_t(y * 2), uint8_t((x + y) % 256)));
       },
       8, true, false},
      {"grey ramp",
       [](TPxBitmap& b) {
         ASSERT_TRUE(b.Allocate(256, 3, px8g));
         for (int y = 0; y < 3; ++y)
           for (int x = 0; x < 256; ++x) b.Scanline(y)[x] = uint8_t(x);
       },
       8, false, false},
      {"alpha",
       [](TPxBitmap& b) {
         ASSERT_TRUE(b.Allocate(24, 18, px24RGB));
         for (int y = 0; y < 18; ++y)
           for (int x = 0; x < 24; ++x) {
             b.SetPixel(x, y, MakeRGB(uint8_t(x / 4 * 40), 90, uint8_t(y / 3 * 40)));
             // Alpha is either 0 or 255, as GIF has no partial transparency. The hole is a disc
             // around 12,9: at 18,9 the sum is 36, so transparent; at 18,11 it is 40, so opaque.
             b.SetAlpha(x, y, (x - 12) * (x - 12) + (y - 9) * (y - 9) < 40 ? 0 : 255);
           }
       },
       8, false, true},
      {"black and white with alpha",
       [](TPxBitmap& b) {
         ASSERT_TRUE(b.Allocate(9, 5, px1g));
         for (int y = 0; y < 5; ++y)
           for (int x = 0; x < 9; ++x) {
             b.SetPixel(x, y, x % 2 ? 0xFFFFFFu : 0u);
             // Row 2 is transparent across both stripe colours. Black, white and transparent are
             // three states, more than the two values of a one-bit index, yet the case asks for 1
             // bit and still expects exact colours.
             b.SetAlpha(x, y, y == 2 ? 0 : 255);
           }
       },
       1, false, true},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap image;
    c.make(image);
    TIOParams params;
    params.BitsPerSample = c.bits;
    params.GifInterlaced = c.interlaced;
    TPxMemoryStream stream;
    bool aborting = false;
    TProgressRec progress(aborting);
    WriteGif(stream, image, params, progress);
    ASSERT_FALSE(aborting);
    const std::string path = dir_ / "written.gif";
    test::WriteFileBytes(path, stream.Data());

    // gifsicle finds nothing to complain about.
    const std::string complaints = dir_ / "gifsicle.txt";
    // Warnings go to stderr, so the captured text must be empty in addition to the run succeeding.
    EXPECT_TRUE(RunTool("gifsicle --info '" + path + "' 2>'" + complaints + "'"));
    EXPECT_TRUE(test::ReadFileBytes(complaints).empty());

    // Read raw because TheirSingleFrame also yields the frame as stored; the two are compared
    // next.
    const Decoded ours = DecodeOurs(stream.Data(), 0, true);
    ASSERT_TRUE(ours.ok);
    EXPECT_TRUE(SamePicture(ours.rgba, TheirSingleFrame(dir_, path)));
    // The comparison above shows only that both decoders agree. This one checks the written file
    // against the source bitmap, which is possible only where no colours had to be reduced.
    if (c.exact) {
      for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
          const uint8_t* p = ours.rgba.At(x, y);
          const uint8_t alpha = image.HasAlphaChannel() ? image.Alpha(x, y) : 255;
          ASSERT_EQ(p[3], alpha) << x << "," << y;
          // Colour under a transparent pixel isn't compared: GIF marks transparency with a palette
          // index, so the source colour beneath it is not stored.
          if (alpha == 255) {
            ASSERT_EQ(MakeRGB(p[0], p[1], p[2]), image.Pixel(x, y)) << x << "," << y;
          }
        }
    }
  }
}

// ---------------------------------------------------------------- driver

TEST_F(GifOracle, LoadsThroughTheDriverAndOffersFramesAsPages) {
  MakeSources(dir_);
  const std::string gif = dir_ / "pages.gif";
  ASSERT_TRUE(RunTool("convert -dispose Previous '" + (dir_ / "base_t.png") + "' -page +3+4 '" +
                      (dir_ / "blue.png") + "' -page +20+2 '" + (dir_ / "lime.png") + "' '" + gif +
                      "'"));
  EXPECT_EQ(ImageCountInFile(gif), 3);
  const std::vector<Rgba> theirs = TheirCoalescedFrames(dir_, gif);
  ASSERT_EQ(theirs.size(), 3u);

  TPxBitmap image;
  TImageIO io(&image);
  // The index counts from 0 and is set before loading, so this picks the last of the three pages.
  // Its composed picture is right only if the earlier frames were disposed of correctly.
  io.Params().SetImageIndex(2);
  ASSERT_TRUE(io.LoadFromFile(gif, false));
  EXPECT_EQ(io.Params().ImageCount(), 3);
  EXPECT_EQ(io.Params().FileType, 2);
  ASSERT_TRUE(image.HasAlphaChannel());
  Rgba ours{image.Width(), image.Height(), {}};
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const TRGB c = image.Pixel(x, y);
      // Pixels are appended row by row, left to right, four bytes each, the same layout that
      // DecodeOurs fills by index.
      ours.pixels.insert(ours.pixels.end(), {c.r, c.g, c.b, image.Alpha(x, y)});
    }
  EXPECT_TRUE(SamePicture(ours, theirs[2]));

  // Saved through the driver, read back by ImageMagick.
  const std::string out = dir_ / "saved.gif";
  io.Params().BitsPerSample = 8;
  ASSERT_TRUE(io.SaveToFile(out));
  const Rgba back = TheirSingleFrame(dir_, out);
  EXPECT_EQ(back.width, image.Width());
  // The corner is transparent in this page: base_t.png has its clear pixel there and lime.png
  // starts at 20,2. The check therefore shows that transparency survives saving.
  EXPECT_EQ(back.At(0, 0)[3], image.Alpha(0, 0));

  // This object is given no bitmap, since only the parameters are read. The width of 40 is that of
  // base_t.png, the first frame, not of the smaller ones after it.
  TImageIO probe;
  ASSERT_TRUE(probe.ReadParamsFromFile(gif, true));
  EXPECT_EQ(probe.Params().ImageCount(), 3);
  EXPECT_EQ(probe.Params().Width, 40);
}

}  // namespace
}  // namespace ardenvale
