#include "engine/streamed_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/run.h"
#include "formats/register_formats.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/file_types.h"
#include "imaging/core/ioparams.h"
#include "imaging/io/image_io.h"
#include "tests/support/test_support.h"

namespace ardenvale::engine {
namespace {

namespace fs = std::filesystem;

using test::Quote;
using test::ReadFileBytes;
using test::RunTool;
using test::TTempDir;

// Whether a source goes the streamed way.
enum class TStreams {
  Never,
  Always,
  OneRowOnly,  // an interlaced PNG: only its single row comes once per pass
};

// A source made by ImageMagick from a seeded plasma picture, or (Options
// null) by our JPEG writer with an EXIF block saying the rows are turned.
struct TSourceKind {
  const char* Name;
  const char* Extension;
  const char* Options;  // convert options before the output name
  const char* Prefix;   // output coder prefix ("PNG24:")
  TStreams Streams;
};

const TSourceKind kKinds[] = {
    {"jpeg", "jpg", "-quality 90", "", TStreams::Always},
    {"jpeg progressive", "jpg", "-quality 85 -interlace Plane", "", TStreams::Always},
    {"jpeg grey", "jpg", "-colorspace Gray -quality 90", "", TStreams::Always},
    {"jpeg cmyk", "jpg", "-colorspace CMYK -quality 90", "", TStreams::Always},
    // The rows must be turned first: the general path does that.
    {"jpeg exif orientation 6", "jpg", nullptr, "", TStreams::Never},
    // PNG sources are read as 24-bit colour (16-bit samples lose their low
    // byte, grey is spread over the three channels).
    {"png rgb", "png", "", "PNG24:", TStreams::Always},
    {"png grey", "png", "-colorspace Gray -depth 8 -define png:color-type=0",
     "PNG:", TStreams::Always},
    {"png grey 16-bit", "png", "-colorspace Gray -depth 16 -define png:color-type=0",
     "PNG:", TStreams::Always},
    {"png rgb 16-bit", "png", "-depth 16", "PNG48:", TStreams::Always},
    // The alpha channel is a second image the band does not keep.
    {"png alpha", "png", "-alpha set -channel A -evaluate set 60% +channel",
     "PNG32:", TStreams::Never},
    {"png interlaced", "png", "-interlace PNG", "PNG24:", TStreams::OneRowOnly},
};

struct TChain {
  const char* Name;
  int Type;  // output format
  bool UseScale;
  int Scale;
  int Width, Height;
};

const TChain kChains[] = {
    {"50% jpeg", ofJPEG, true, 50, 0, 0},   {"50% png", ofPNG, true, 50, 0, 0},
    {"20x15 png", ofPNG, false, 0, 20, 15}, {"150% jpeg", ofJPEG, true, 150, 0, 0},
    {"33% png", ofPNG, true, 33, 0, 0},
};

void MakeTurnedJpeg(const std::string& path, int32_t w, int32_t h) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(w, h, px24RGB));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixel(x, y, MakeRGB(static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5), 90));
  TImageIO io(&b);
  io.Params().HasExif = true;
  io.Params().TiffOrientation = 6;
  ASSERT_TRUE(io.SaveToFile(path, ftJPEG));
}

TConvertOptions OptionsOf(const TChain& c) {
  TConvertOptions o;
  o.Type = c.Type;
  o.Color = -1;
  o.Resize = true;
  o.UseScale = c.UseScale;
  o.Scale = c.Scale;
  o.Width = c.Width;
  o.Height = c.Height;
  o.ResizeCut = 0;
  return o;
}

// The output of one conversion of Source with streaming on or off, and
// whether it went the streamed way.
std::vector<uint8_t> Convert(const TConvertOptions& o, const std::string& source,
                             const fs::path& folder, bool streaming, bool& streamed) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  SetStreamingEnabled(streaming);
  const int64_t before = StreamedConversions();
  TRunListener listener;
  const TRunResult r = RunConversion(o, {{source}}, folder.string(), nullptr, listener);
  SetStreamingEnabled(true);
  streamed = StreamedConversions() > before;
  EXPECT_EQ(r.Outcome, TRunOutcome::Succeeded) << source;
  EXPECT_EQ(r.Written, 1) << source;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  // Nothing but the output is left behind (no temporary file).
  EXPECT_EQ(files.size(), 1u) << source;
  return files.size() == 1 ? ReadFileBytes(files[0]) : std::vector<uint8_t>{};
}

class StreamedEntryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formats::RegisterBuiltinFormats(); }
};

TEST_F(StreamedEntryTest, StreamedBytesEqualTheGeneralPath) {
  ASSERT_TRUE(test::HaveTool("convert")) << "imagemagick is installed by scripts/setup.sh test";
  TTempDir dir;
  struct TSize {
    int W, H;
  };
  const TSize sizes[] = {{37, 23}, {1, 1}, {3, 200}, {201, 1}};
  int streamedCount = 0;
  for (const TSourceKind& kind : kKinds) {
    for (const TSize& size : sizes) {
      const std::string name =
          std::string(kind.Name) + " " + std::to_string(size.W) + "x" + std::to_string(size.H);
      SCOPED_TRACE(name);
      const std::string source = dir / ("src" + std::to_string(size.W) + "x" +
                                        std::to_string(size.H) + "." + kind.Extension);
      if (kind.Options)
        ASSERT_TRUE(RunTool("convert -seed 11 -size " + std::to_string(size.W) + "x" +
                            std::to_string(size.H) + " plasma:red-blue " + kind.Options + " " +
                            Quote(std::string(kind.Prefix) + source)));
      else
        MakeTurnedJpeg(source, size.W, size.H);
      for (const TChain& chain : kChains) {
        SCOPED_TRACE(chain.Name);
        const TConvertOptions o = OptionsOf(chain);
        bool generalStreamed = true, streamed = false;
        const std::vector<uint8_t> general =
            Convert(o, source, dir.Path() / "general", false, generalStreamed);
        const std::vector<uint8_t> band = Convert(o, source, dir.Path() / "band", true, streamed);
        EXPECT_FALSE(generalStreamed);
        ASSERT_FALSE(general.empty());
        EXPECT_TRUE(general == band) << "streamed output differs";
        const bool single = size.W == 1 && size.H == 1;
        const bool expected = !single && (kind.Streams == TStreams::Always ||
                                          (kind.Streams == TStreams::OneRowOnly && size.H == 1));
        EXPECT_EQ(streamed, expected);
        streamedCount += streamed ? 1 : 0;
      }
      fs::remove(source);
    }
  }
  EXPECT_GT(streamedCount, 0);
}

// A picture big enough for the band to wrap around many times, with the
// reader well ahead of the writer, and a damaged file that must come out as
// the general path makes it (with its warning).
TEST_F(StreamedEntryTest, LargeAndDamagedSources) {
  ASSERT_TRUE(test::HaveTool("convert"));
  TTempDir dir;
  const std::string big = dir / "big.jpg";
  ASSERT_TRUE(RunTool("convert -seed 5 -size 1201x803 plasma: -quality 92 " + Quote(big)));
  for (const TChain& chain : kChains) {
    SCOPED_TRACE(chain.Name);
    bool generalStreamed = true, streamed = false;
    const TConvertOptions o = OptionsOf(chain);
    const auto general = Convert(o, big, dir.Path() / "general", false, generalStreamed);
    const auto band = Convert(o, big, dir.Path() / "band", true, streamed);
    EXPECT_TRUE(streamed);
    EXPECT_TRUE(general == band);
  }

  // Cut off in the middle: the reader warns, the streamed attempt gives way.
  std::vector<uint8_t> bytes = ReadFileBytes(big);
  bytes.resize(bytes.size() / 2);
  const std::string cut = dir / "cut.jpg";
  ASSERT_TRUE(test::WriteFileBytes(cut, bytes));
  const TConvertOptions o = OptionsOf(kChains[0]);
  bool generalStreamed = true, streamed = true;
  const auto general = Convert(o, cut, dir.Path() / "general", false, generalStreamed);
  const auto band = Convert(o, cut, dir.Path() / "band", true, streamed);
  EXPECT_FALSE(streamed);
  EXPECT_TRUE(general == band);
}

// A streamed output takes the place of an existing one the way a whole-image
// write does: same bytes, same permissions, a link followed, a folder in the
// way refused with the same reason, the source itself replaced.
TEST_F(StreamedEntryTest, ReplacesExistingOutputsLikeTheGeneralWrite) {
  ASSERT_TRUE(test::HaveTool("convert"));
  TTempDir dir;
  const std::string source = (dir.Path() / "in" / "a.jpg").string();
  fs::create_directories(dir.Path() / "in");
  ASSERT_TRUE(RunTool("convert -seed 9 -size 120x80 plasma: " + Quote(source)));
  TConvertOptions o = OptionsOf(kChains[0]);
  o.Rename = false;  // an existing output is replaced

  struct TOutcome {
    TRunResult Result;
    bool Streamed = false;
    std::vector<uint8_t> Bytes;
    fs::perms Mode{};
    bool LinkKept = false;
  };
  enum class TTarget { File, ReadOnlyModes, Link, Folder };
  TOutcome general, band;
  auto run = [&](TTarget target, bool streaming) {
    const fs::path out = dir.Path() / (streaming ? "band" : "general");
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path name = out / "a.jpg";
    const fs::path linked = out / "elsewhere.jpg";
    switch (target) {
      case TTarget::File:
      case TTarget::ReadOnlyModes:
        ASSERT_TRUE(test::WriteFileBytes(name, {1, 2, 3}));
        if (target == TTarget::ReadOnlyModes)
          fs::permissions(name,
                          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        break;
      case TTarget::Link:
        ASSERT_TRUE(test::WriteFileBytes(linked, {1, 2, 3}));
        fs::create_symlink(linked, name);
        break;
      case TTarget::Folder:
        fs::create_directories(name);
        break;
    }
    SetStreamingEnabled(streaming);
    const int64_t before = StreamedConversions();
    TRunListener listener;
    TOutcome& r = streaming ? band : general;
    r = {};
    r.Result = RunConversion(o, {{source}}, out.string(), nullptr, listener);
    SetStreamingEnabled(true);
    r.Streamed = StreamedConversions() > before;
    const fs::path written = target == TTarget::Link ? linked : name;
    if (fs::is_regular_file(written)) {
      r.Bytes = ReadFileBytes(written);
      r.Mode = fs::status(written).permissions();
    }
    r.LinkKept = fs::is_symlink(name);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++files;
    // No temporary file is left beside the output.
    EXPECT_EQ(files, target == TTarget::Link ? 2u : 1u);
  };
  for (TTarget target : {TTarget::File, TTarget::ReadOnlyModes, TTarget::Link, TTarget::Folder}) {
    SCOPED_TRACE(static_cast<int>(target));
    run(target, false);
    run(target, true);
    EXPECT_FALSE(general.Streamed);
    EXPECT_TRUE(band.Streamed);
    EXPECT_EQ(band.Result.Outcome, general.Result.Outcome);
    EXPECT_EQ(band.Result.Written, general.Result.Written);
    ASSERT_EQ(band.Result.Failures.size(), general.Result.Failures.size());
    if (!general.Result.Failures.empty()) {
      EXPECT_EQ(band.Result.Failures[0].Text, general.Result.Failures[0].Text);
    }
    EXPECT_TRUE(band.Bytes == general.Bytes);
    EXPECT_EQ(band.Mode, general.Mode);
    EXPECT_EQ(band.LinkKept, general.LinkKept);
  }
  EXPECT_EQ(general.Result.Outcome, TRunOutcome::Failed);  // the folder in the way

  // Onto the source itself: read whole before it is replaced.
  SetStreamingEnabled(true);
  const int64_t before = StreamedConversions();
  TRunListener listener;
  const TRunResult r =
      RunConversion(o, {{source}}, (dir.Path() / "in").string(), nullptr, listener);
  EXPECT_EQ(r.Outcome, TRunOutcome::Succeeded);
  EXPECT_GT(StreamedConversions(), before);
  TPxBitmap back;
  TImageIO io(&back);
  ASSERT_TRUE(io.LoadFromFile(source, true));
  EXPECT_EQ(back.Width(), 60);
  EXPECT_EQ(back.Height(), 40);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path() / "in")) ++files;
  EXPECT_EQ(files, 1u);
}

// Chains that do more than resize never stream.
TEST_F(StreamedEntryTest, OnlyResizeChainsMayStream) {
  TConvertOptions o = OptionsOf(kChains[0]);
  EXPECT_TRUE(MayStream(o, "a.jpg", 0, ftJPEG, false));
  EXPECT_TRUE(MayStream(o, "a.png", 0, ftPNG, false));
  EXPECT_FALSE(MayStream(o, "a.jpg", 1, ftJPEG, false));  // a later page
  EXPECT_FALSE(MayStream(o, "a.bmp", 0, ftJPEG, false));  // source type
  EXPECT_FALSE(MayStream(o, "a.jpg", 0, ftTIFF, false));  // output type
  struct TCase {
    const char* Name;
    void (*Change)(TConvertOptions&);
  };
  const TCase cases[] = {
      {"no resize", [](TConvertOptions& c) { c.Resize = false; }},
      {"rotation", [](TConvertOptions& c) { c.Rotate90 = true; }},
      {"brightness", [](TConvertOptions& c) { c.BrightMode = 0; }},
      {"contrast", [](TConvertOptions& c) { c.ContrastMode = 1; }},
      {"grey", [](TConvertOptions& c) { c.Color = c.ShortColourList() ? 0 : 1; }},
      {"watermark", [](TConvertOptions& c) { c.ShuiYin = true; }},
      {"canvas",
       [](TConvertOptions& c) {
         c.UseScale = false;
         c.Width = 100;
         c.Height = 100;
         c.ResizeCut = 1;
       }},
  };
  for (const TCase& c : cases) {
    TConvertOptions changed = o;
    c.Change(changed);
    EXPECT_FALSE(MayStream(changed, "a.jpg", 0, ftJPEG, true)) << c.Name;
  }
}

}  // namespace
}  // namespace ardenvale::engine
