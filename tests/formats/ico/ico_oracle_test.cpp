// Our icon codec against independent ones: icons and cursors written by
// icoutils and ImageMagick decode to the pixels ImageMagick gives, and every
// variant we write is listed by icotool with its size and depth and decodes
// to our pixels in icotool and ImageMagick.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "imaging/io/bitmap_io.h"
#include "imaging/io/registry.h"
#include "imaging/proc/colour_reduce.h"
#include "tests/formats/ico/ico_test_util.h"
#include "tests/support/oracle.h"

namespace ardenvale::icotest {
namespace {

using test::Quote;
using test::RunStatus;
using test::RunTool;

// The sizes the icon size list offers.
constexpr int32_t kOfferedSizes[] = {512, 256, 128, 72, 64, 48, 32, 24, 16};

// One line of "icotool -l".
struct TListed {
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;
};

// Runs the tool and keeps one record per line that matches the pattern; other lines are skipped. A
// failing tool gives an empty list, so callers check the size or use at() before they index.
std::vector<TListed> IcotoolList(const std::string& file) {
  std::string out;
  std::vector<TListed> listed;
  if (RunStatus("icotool -l " + Quote(file) + " 2>/dev/null", &out) != 0) return listed;
  static const std::regex line(R"(--width=(\d+) --height=(\d+) --bit-depth=(\d+))");
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line))
      listed.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])});
  }
  return listed;
}

// Fixture of the comparisons: a temporary folder holds the files, MagickFrames and IcotoolFrames
// give the reference pixels, Ours gives our decode, and SameAs compares the two.
class IcoOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureQuantizerInstalled(); }
  void SetUp() override {
    // A skip or a fatal failure here keeps the test body from running, so the tests need not look
    // for the tools again.
    if (!test::HaveTool("icotool")) GTEST_SKIP() << "icoutils is not installed";
    if (!test::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    ASSERT_TRUE(dir_.Valid());
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

  // ImageMagick's RGBA decode of every frame of File, in order.
  std::vector<TBytes> MagickFrames(const std::string& file) const {
    const std::filesystem::path folder = Path("frames");
    // Frames left by an earlier call would otherwise be taken for frames of this file, since the
    // loop below stops only at the first missing number.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::vector<TBytes> frames;
    // With +adjoin each frame gets its own file, numbered from 0; at depth 8 a pixel is four
    // bytes. A failed run returns no frames, which the callers' size checks catch.
    if (!RunTool("convert " + Quote(file) + " -depth 8 +adjoin rgba:" +
                 Quote((folder / "f-%d.rgba").string()) + " 2>/dev/null"))
      return frames;
    for (size_t i = 0;; ++i) {
      const std::filesystem::path f = folder / ("f-" + std::to_string(i) + ".rgba");
      if (!std::filesystem::exists(f)) break;
      frames.push_back(test::ReadFileBytes(f));
    }
    return frames;
  }

  // Every entry of Icon as "icotool -x" extracts it, decoded by ImageMagick.
  // (Its "-i" option picks the wrong entry among several PNG entries of 256
  // pixels or more, so all are extracted and told apart by their names.)
  std::vector<TBytes> IcotoolFrames(const std::string& icon, size_t count) const {
    const std::filesystem::path folder = Path("extracted");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // Sized up front: an entry that is not extracted stays empty, and SameAs then reports its byte
    // count.
    std::vector<TBytes> frames(count);
    // The wildcard stands outside the quotes so that the shell expands it; mogrify puts each .rgba
    // file next to its .png.
    if (!RunTool("icotool -x -o " + Quote(folder.string()) + " " + Quote(icon) +
                 " 2>/dev/null && mogrify -format rgba -depth 8 " + Quote(folder.string()) +
                 "/*.png"))
      return {};
    const std::string stem = std::filesystem::path(icon).stem().string();
    // The folder is listed in no particular order and holds the PNG files too, so the extension
    // filters and the name gives the index.
    for (const auto& f : std::filesystem::directory_iterator(folder)) {
      const std::string name = f.path().filename().string();
      if (f.path().extension() != ".rgba") continue;
      // Names count from 1, and the underscore after the number keeps entry 1 from matching entry
      // 10.
      for (size_t i = 0; i < count; ++i)
        if (name.starts_with(stem + "_" + std::to_string(i + 1) + "_"))
          frames[i] = test::ReadFileBytes(f.path());
    }
    return frames;
  }

  static test::TRawRef Raw(const TBytes& bytes, int32_t w, int32_t h) {
    test::TRawRef ref;
    ref.width = w;
    ref.height = h;
    ref.channels = 4;
    ref.bytes = bytes;
    return ref;
  }

  // Our decode of entry Index equals the reference: the same alpha, and
  // the same colour wherever a pixel shows.
  static ::testing::AssertionResult SameAs(const TReadResult& ours, const test::TRawRef& ref) {
    const TPxBitmap& b = ours.bitmap;
    // Has to come first: the pixel reads below index the reference by this size.
    if (ref.bytes.size() != static_cast<size_t>(ref.width) * ref.height * 4)
      return ::testing::AssertionFailure()
             << "the reference holds " << ref.bytes.size() << " bytes, not a " << ref.width << "x"
             << ref.height << " RGBA image";
    if (b.Width() != ref.width || b.Height() != ref.height)
      return ::testing::AssertionFailure() << "size " << b.Width() << "x" << b.Height() << " vs "
                                           << ref.width << "x" << ref.height;
    // Without an alpha channel in the bitmap, the transparency is taken from AlphaOf on the whole
    // read result instead.
    const bool pngAlpha = b.HasAlphaChannel();
    for (int32_t y = 0; y < ref.height; ++y)
      for (int32_t x = 0; x < ref.width; ++x) {
        const uint8_t a = pngAlpha ? b.Alpha(x, y) : AlphaOf(ours, x, y);
        if (a != ref.Alpha(x, y))
          return ::testing::AssertionFailure() << "alpha at (" << x << "," << y << ") ours "
                                               << int(a) << " theirs " << int(ref.Alpha(x, y));
        // Tools may store any colour under a fully transparent pixel, so colour counts only from
        // alpha 1 up.
        if (a != 0 && b.Pixel(x, y) != ref.Colour(x, y)) {
          const TRGB p = b.Pixel(x, y), q = ref.Colour(x, y);
          return ::testing::AssertionFailure()
                 << "pixel (" << x << "," << y << ") ours " << int(p.r) << "," << int(p.g) << ","
                 << int(p.b) << " theirs " << int(q.r) << "," << int(q.g) << "," << int(q.b);
        }
      }
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<TReadResult> Ours(const std::string& file, int32_t index, bool cursor = false) {
    return ReadIcon(test::ReadFileBytes(file), cursor,
                    [index](TIOParams& p) { p.SetImageIndex(index); });
  }

  // Saves Image (with its alpha channel) as a PNG source for the tools.
  void SavePng(TPxBitmap& image, const std::string& name) {
    // The fatal assertion needs a void function and leaves only this helper; the test itself goes
    // on.
    ASSERT_TRUE(SaveBitmapToFile(image, Path(name), ftPNG)) << name;
  }

  test::TTempDir dir_;
};

// W x H with Colours distinct colours; column X >= W - 3 transparent, and
// with PartialAlpha a ramp of alpha values elsewhere.
void MakeSource(TPxBitmap& b, int32_t w, int32_t h, int colours, bool partialAlpha) {
  b.Allocate(w, h, px24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Picks the colour by position, and channel values wrap at 256: with 9 colours, pixel (2,1)
      // has k = 17 % 9 = 8 and gets (40,88,247).
      const int k = (x * 7 + y * 3) % colours;
      b.SetPixel(x, y,
                 colours == 2 ? (k ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0))
                              : MakeRGB(static_cast<uint8_t>(k * 37), static_cast<uint8_t>(k * 11),
                                        static_cast<uint8_t>(255 - k)));
      // The ramp runs from 40 to 255 and never reaches 0, so only the last three columns are
      // hidden: (1,1) gets 40 + 18 = 58.
      const uint8_t a = partialAlpha ? static_cast<uint8_t>(40 + (x * 13 + y * 5) % 216) : 255;
      b.SetAlpha(x, y, x >= w - 3 ? 0 : a);
    }
}

// Here icotool writes and both we and ImageMagick read. Width 37 needs row padding at each depth
// below 32: 5 bytes become 8 at 1 bit, 111 become 112 at 24 bits.
TEST_F(IcoOracle, IconsIcotoolWritesAtEveryDepth) {
  struct Case {
    int depth;
    int colours;
    bool partialAlpha;
  };
  // The palette depths have room for their colours (2 of 2, 9 of 16, 200 of 256), which the
  // lossless check at the end relies on. Partial alpha is used only at 32 bits, as the AND mask is
  // just on or off.
  for (const Case& c : {Case{1, 2, false}, Case{4, 9, false}, Case{8, 200, false},
                        Case{24, 1000, false}, Case{32, 1000, true}}) {
    SCOPED_TRACE("depth " + std::to_string(c.depth));
    TPxBitmap source;
    MakeSource(source, 37, 23, c.colours, c.partialAlpha);
    SavePng(source, "src.png");
    const std::string ico = Path("icotool.ico");
    ASSERT_TRUE(RunTool("icotool -c -b " + std::to_string(c.depth) + " -o " + Quote(ico) + " " +
                        Quote(Path("src.png")) + " 2>/dev/null"));
    // An empty list makes at() throw, so a failed listing fails the test.
    ASSERT_EQ(IcotoolList(ico).at(0).depth, c.depth);
    auto ours = Ours(ico, 0);
    ASSERT_FALSE(ours->aborting) << ours->status.Failure.Text();
    EXPECT_EQ(ours->params.BitsPerSample * ours->params.SamplesPerPixel, c.depth);
    const std::vector<TBytes> theirs = MagickFrames(ico);
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_TRUE(SameAs(*ours, Raw(theirs[0], 37, 23)));
    // Lossless: the source itself, where it shows.
    for (int32_t y = 0; y < 23; ++y)
      for (int32_t x = 0; x < 34; ++x) ASSERT_EQ(ours->bitmap.Pixel(x, y), source.Pixel(x, y));
  }
}

TEST_F(IcoOracle, MultiEntryIconWithA256PngEntryAndACursor) {
  TPxBitmap big, small;
  MakeSource(big, 256, 256, 5000, true);
  MakeSource(small, 48, 48, 16, false);
  SavePng(big, "big.png");
  SavePng(small, "small.png");
  const std::string ico = Path("multi.ico");
  // The -r option stores big.png as it is, so entry 0 is a PNG entry; small.png is converted to a
  // bitmap entry.
  ASSERT_TRUE(RunTool("icotool -c -o " + Quote(ico) + " -r " + Quote(Path("big.png")) + " " +
                      Quote(Path("small.png")) + " 2>/dev/null"));
  const std::vector<TListed> listed = IcotoolList(ico);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(ImageCountInFile(ico), 2);
  const int32_t sides[2] = {256, 48};
  const std::vector<TBytes> frames = MagickFrames(ico);
  ASSERT_EQ(frames.size(), 2u);
  for (int32_t i = 0; i < 2; ++i) {
    auto ours = Ours(ico, i);
    ASSERT_FALSE(ours->aborting) << i << ": " << ours->status.Failure.Text();
    EXPECT_EQ(ours->params.IcoPng, i == 0);
    EXPECT_EQ(ours->params.ImageCount(), 2);
    EXPECT_TRUE(SameAs(*ours, Raw(frames[static_cast<size_t>(i)], sides[i], sides[i]))) << i;
  }

  // A cursor with its hotspot.
  const std::string cur = Path("pointer.cur");
  ASSERT_TRUE(RunTool("icotool -c --cursor -X 7 -Y 11 -o " + Quote(cur) + " " +
                      Quote(Path("small.png")) + " 2>/dev/null"));
  // In a cursor the directory fields for planes and bit count hold the hotspot instead, so this
  // file has to be read with cursor set.
  auto ours = Ours(cur, 0, true);
  ASSERT_FALSE(ours->aborting) << ours->status.Failure.Text();
  EXPECT_EQ(ours->params.CurHotspotX, 7);
  EXPECT_EQ(ours->params.CurHotspotY, 11);
  const std::vector<TBytes> theirs = MagickFrames(cur);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_TRUE(SameAs(*ours, Raw(theirs[0], 48, 48)));
}

TEST_F(IcoOracle, IconsImageMagickWrites) {
  TPxBitmap source;
  MakeSource(source, 300, 200, 3000, true);
  SavePng(source, "src.png");
  const std::string ico = Path("magick.ico");
  ASSERT_TRUE(RunTool("convert " + Quote(Path("src.png")) + " -define icon:auto-resize=256,48,16 " +
                      Quote(ico)));
  // The source is 300 x 200, but the entries are expected to be square, so one side per entry
  // serves as width and height.
  const int32_t sides[3] = {256, 48, 16};
  ASSERT_EQ(IcotoolList(ico).size(), 3u);
  const std::vector<TBytes> frames = MagickFrames(ico);
  ASSERT_EQ(frames.size(), 3u);
  for (int32_t i = 0; i < 3; ++i) {
    auto ours = Ours(ico, i);
    ASSERT_FALSE(ours->aborting) << i << ": " << ours->status.Failure.Text();
    EXPECT_TRUE(SameAs(*ours, Raw(frames[static_cast<size_t>(i)], sides[i], sides[i]))) << i;
  }
}

// Six variants of nine sizes each; an entry is checked against icotool's listing, its extraction
// and, up to 256 pixels, ImageMagick.
TEST_F(IcoOracle, OurIconsAtEverySizeAndDepth) {
  TPxBitmap source;
  MakeSource(source, 90, 70, 4000, true);
  struct Variant {
    const char* name;
    int depth;
    bool png;
  };
  for (const Variant& v :
       {Variant{"1-bit", 1, false}, Variant{"4-bit", 4, false}, Variant{"8-bit", 8, false},
        Variant{"24-bit", 24, false}, Variant{"32-bit", 32, false}, Variant{"PNG", 32, true}}) {
    SCOPED_TRACE(v.name);
    TPxBitmap image;
    // A fresh copy per variant, so nothing a write does to the bitmap reaches the next one.
    image.Assign(source);
    TIOParams p;
    p.IcoPng = v.png;
    // All nine slots are filled, one for each offered size, and the entries are expected back in
    // this order: slot 0 is 512, slot 8 is 16.
    for (int i = 0; i < 9; ++i) {
      p.IcoSizes[i][0] = p.IcoSizes[i][1] = kOfferedSizes[i];
      p.IcoBitCounts[i] = v.depth;
    }
    const std::string ico = Path(std::string(v.name) + ".ico");
    ASSERT_TRUE(test::WriteFileBytes(ico, WriteSizes(image, p)));

    const std::vector<TListed> listed = IcotoolList(ico);
    ASSERT_EQ(listed.size(), 9u);
    const std::vector<TBytes> extracted = IcotoolFrames(ico, 9);
    ASSERT_EQ(extracted.size(), 9u);
    const std::vector<TBytes> theirs = MagickFrames(ico);
    ASSERT_EQ(theirs.size(), 9u);
    for (int i = 0; i < 9; ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      const int32_t side = kOfferedSizes[i];
      EXPECT_EQ(listed[static_cast<size_t>(i)].width, side);
      EXPECT_EQ(listed[static_cast<size_t>(i)].height, side);
      EXPECT_EQ(listed[static_cast<size_t>(i)].depth, v.depth);
      auto ours = Ours(ico, i);
      ASSERT_FALSE(ours->aborting) << ours->status.Failure.Text();
      ASSERT_EQ(ours->bitmap.Width(), side);

      const auto at = static_cast<size_t>(i);
      EXPECT_TRUE(SameAs(*ours, Raw(extracted[at], side, side))) << "icotool -x";
      // ImageMagick's own icon reader takes a side of 512 from the
      // directory, where it can only say 256.
      if (side <= 256) {
        EXPECT_TRUE(SameAs(*ours, Raw(theirs[at], side, side))) << "ImageMagick";
      }
    }
  }
}

TEST_F(IcoOracle, OurListIcons) {
  TPxBitmap rgb, alpha, palette;
  MakeSource(rgb, 48, 48, 3000, false);
  MakeSource(alpha, 32, 32, 3000, true);
  MakeSource(palette, 16, 16, 60, false);
  // Drops the transparent columns together with the channel before the change to a palette format;
  // the 60 colours fit its 256 entries.
  palette.RemoveAlphaChannel();
  palette.SetPixelFormat(px8p);
  // Both p24 and p32 keep their defaults, so the expected depths of 24 and 32 come from the
  // bitmaps: rgb has only alpha 0 or 255, while alpha has a ramp.
  TIOParams p24, p32, p8;
  p8.BitsPerSample = 8;
  p8.SamplesPerPixel = 1;
  bool aborting = false;
  // The record is given the flag, which is checked after the write to see that it was not stopped.
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  WriteIcoList(stream, {{&rgb, &p24}, {&alpha, &p32}, {&palette, &p8}}, progress);
  ASSERT_FALSE(aborting);
  const std::string ico = Path("list.ico");
  ASSERT_TRUE(test::WriteFileBytes(ico, stream.Data()));
  const std::vector<TListed> listed = IcotoolList(ico);
  ASSERT_EQ(listed.size(), 3u);
  const int32_t sides[3] = {48, 32, 16};
  // Entries are expected in the order of the list: 48 pixels at 24 bits, 32 at 32 bits, 16 at 8
  // bits.
  const int depths[3] = {24, 32, 8};
  const std::vector<TBytes> frames = MagickFrames(ico);
  ASSERT_EQ(frames.size(), 3u);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(listed[static_cast<size_t>(i)].width, sides[i]);
    EXPECT_EQ(listed[static_cast<size_t>(i)].depth, depths[i]);
    auto ours = Ours(ico, i);
    ASSERT_FALSE(ours->aborting);
    EXPECT_TRUE(SameAs(*ours, Raw(frames[static_cast<size_t>(i)], sides[i], sides[i]))) << i;
  }
}

}  // namespace
}  // namespace ardenvale::icotest
