#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli_commands.h"
#include "formats/ico/ico.h"
#include "formats/register_formats.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/bitmap_io.h"
#include "imaging/io/registry.h"

namespace ardenvale::cli {
namespace {

namespace fs = std::filesystem;

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

CliResult RunArgs(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = RunCli(args, out, err);
  return {status, out.str(), err.str()};
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    formats::RegisterBuiltinFormats();
    root_ = fs::temp_directory_path() /
            ("ardenvale-cli-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
    fs::create_directories(root_ / "out");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string In(const std::string& name = "") const { return (root_ / "in" / name).string(); }
  std::string Out(const std::string& name = "") const { return (root_ / "out" / name).string(); }

  void WriteBmp(const std::string& name, int32_t w, int32_t h, int seed) {
    TPxBitmap b;
    ASSERT_TRUE(b.Allocate(w, h, px24RGB));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        b.SetPixel(x, y,
                   MakeRGB(static_cast<uint8_t>(x * 7 + seed), static_cast<uint8_t>(y * 5),
                           static_cast<uint8_t>(seed * 3)));
    ASSERT_TRUE(SaveBitmapToFile(b, In(name), ftBMP));
  }

  static std::string Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }

  fs::path root_;
};

TEST_F(CliTest, BmpToBmpBatchKeepsThePixels) {
  WriteBmp("a.bmp", 6, 4, 10);
  WriteBmp("b.bmp", 3, 5, 20);
  const CliResult r = RunArgs({"convert", In(), "-o", Out(), "--format", "bmp", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [name, seed] : {std::pair{"a", 10}, std::pair{"b", 20}}) {
    TPxBitmap src, dst;
    ASSERT_TRUE(LoadBitmapFromFile(src, In(std::string(name) + ".bmp")));
    ASSERT_TRUE(LoadBitmapFromFile(dst, Out(std::string(name) + "-001.bmp"))) << name;
    ASSERT_EQ(dst.Width(), src.Width());
    ASSERT_EQ(dst.Height(), src.Height());
    for (int32_t y = 0; y < src.Height(); ++y)
      for (int32_t x = 0; x < src.Width(); ++x)
        ASSERT_EQ(dst.Pixel(x, y), src.Pixel(x, y)) << name << " " << x << "," << y;
  }
}

TEST_F(CliTest, ScaleOverwriteAndColour) {
  WriteBmp("a.bmp", 10, 8, 1);
  ASSERT_EQ(RunArgs({"convert", In("a.bmp"), "-o", Out(), "--format", "bmp", "--scale", "50",
                     "--color", "gray", "--overwrite", "--quiet"})
                .status,
            0);
  TPxBitmap dst;
  ASSERT_TRUE(LoadBitmapFromFile(dst, Out("a.bmp")));
  EXPECT_EQ(dst.Width(), 5);
  EXPECT_EQ(dst.Height(), 4);
  const TRGB p = dst.Pixel(2, 2);
  EXPECT_TRUE(p.r == p.g && p.g == p.b);
}

TEST_F(CliTest, ParallelAndSerialRunsGiveIdenticalFiles) {
  for (int i = 0; i < 20; ++i) WriteBmp("img" + std::to_string(100 + i) + ".bmp", 20 + i, 15, i);
  fs::create_directories(Out("one"));
  fs::create_directories(Out("two"));
  const std::vector<std::string> common = {"--format", "bmp", "--scale", "75",
                                           "--color",  "16",  "--quiet"};
  std::vector<std::string> a = {"convert", In(), "-o", Out("one"), "--jobs", "1"};
  std::vector<std::string> b = {"convert", In(), "-o", Out("two"), "--jobs", "2"};
  a.insert(a.end(), common.begin(), common.end());
  b.insert(b.end(), common.begin(), common.end());
  ASSERT_EQ(RunArgs(a).status, 0);
  ASSERT_EQ(RunArgs(b).status, 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Out("one"))) names.push_back(e.path().filename());
  ASSERT_EQ(names.size(), 20u);
  for (const std::string& n : names) {
    ASSERT_TRUE(fs::exists(Out("two/" + n))) << n;
    EXPECT_EQ(Bytes(Out("one/" + n)), Bytes(Out("two/" + n))) << n;
  }
}

TEST_F(CliTest, FailedFilesAreListedAndTheStatusIsOne) {
  WriteBmp("good.bmp", 4, 4, 0);
  { std::ofstream(In("bad.bmp")) << "not an image at all"; }
  const CliResult r = RunArgs({"convert", In("good.bmp"), In("bad.bmp"), In("gone.bmp"), "-o",
                               Out(), "--format", "bmp", "--quiet"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(In("bad.bmp")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(In("gone.bmp")), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(Out("good-001.bmp")));
}

TEST_F(CliTest, UsageErrorsNameTheAllowedRange) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{"convert", "x", "-o", "/tmp", "--scale", "3"}, "5 to 10000"},
      {{"convert", "x", "-o", "/tmp", "--format", "xyz"}, "original, bmp"},
      {{"convert", "x", "--format", "bmp"}, "-o DIR"},
      {{"convert", "x", "-o", "/tmp", "--format", "jpeg", "--color", "16"}, "gray or true"},
      {{"convert", "x", "-o", "/tmp", "--format", "tiff", "--compression", "zzz"}, "TIFF_LZW"},
      {{"convert", "x", "-o", "/tmp", "--wm-opacity", "300"}, "0 to 255"},
      {{"convert", "x", "-o", "/tmp", "--bogus"}, "unknown option --bogus"},
      {{"convert", "x", "-o", "/tmp", "--set", "Nope=1"}, "not a settings key"},
      {{"frobnicate"}, "unknown command"},
  };
  for (const Case& c : cases) {
    const CliResult r = RunArgs(c.args);
    EXPECT_EQ(r.status, 2) << c.expected;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
  }
  const CliResult missing = RunArgs({"convert", In(), "-o", Out("nope")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
}

TEST_F(CliTest, InfoJsonAndFormats) {
  WriteBmp("a.bmp", 7, 3, 0);
  const CliResult r = RunArgs({"info", "--json", In("a.bmp"), In("none.bmp")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"width\": 7, \"height\": 3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"format\": \"Windows Bitmap\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"pages\": 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"error\""), std::string::npos) << r.out;

  const CliResult f = RunArgs({"formats"});
  EXPECT_EQ(f.status, 0);
  EXPECT_NE(f.out.find("Windows Bitmap"), std::string::npos);
  EXPECT_EQ(RunArgs({"convert", "--help"}).status, 0);
}

TEST_F(CliTest, WatermarkIsDrawnAtItsPosition) {
  WriteBmp("a.bmp", 40, 30, 0);
  TPxBitmap wm;
  ASSERT_TRUE(wm.Allocate(4, 4, 0x00FFFFFF));
  ASSERT_TRUE(SaveBitmapToFile(wm, Out("wm.bmp"), ftBMP));
  fs::create_directories(Out("res"));
  const CliResult r =
      RunArgs({"convert", In("a.bmp"), "-o", Out("res"), "--format", "bmp", "--watermark",
               Out("wm.bmp"), "--wm-pos", "9", "--wm-margin", "2,3", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  TPxBitmap dst;
  ASSERT_TRUE(LoadBitmapFromFile(dst, Out("res/a-001.bmp")));
  EXPECT_EQ(dst.Pixel(34, 23), MakeRGB(255, 255, 255));  // 40 - 2 - 4, 30 - 3 - 4
  EXPECT_EQ(dst.Pixel(37, 26), MakeRGB(255, 255, 255));
  EXPECT_NE(dst.Pixel(38, 26), MakeRGB(255, 255, 255));
}

TEST_F(CliTest, IconOutputAtAChosenSizeWithTheTopLeftColourTransparent) {
  // A 32 x 32 image whose top-left colour also fills a diagonal.
  TPxBitmap src;
  ASSERT_TRUE(src.Allocate(32, 32, px24RGB));
  const TRGB key = MakeRGB(10, 200, 30);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x)
      src.SetPixel(
          x, y,
          x == y ? key : MakeRGB(static_cast<uint8_t>(x * 8), 40, static_cast<uint8_t>(y * 8)));
  ASSERT_TRUE(SaveBitmapToFile(src, In("a.bmp"), ftBMP));
  const CliResult r = RunArgs({"convert", In("a.bmp"), "-o", Out(), "--format", "ico",
                               "--compression", "32", "--ico-transparent", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  TPxBitmap dst;
  ASSERT_TRUE(LoadBitmapFromFile(dst, Out("a-001.ico")));
  ASSERT_EQ(dst.Width(), 32);
  ASSERT_EQ(dst.Height(), 32);
  ASSERT_TRUE(dst.HasAlphaChannel());
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      EXPECT_EQ(dst.Alpha(x, y), x == y ? 0 : 255) << x << "," << y;
      if (x != y) {
        EXPECT_EQ(dst.Pixel(x, y), src.Pixel(x, y)) << x << "," << y;
      }
    }
}

TEST_F(CliTest, IconEntriesArePages) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(40, 40, 0x00336699));
  TIOParams p;
  p.IcoSizes[0][0] = p.IcoSizes[0][1] = 16;
  p.IcoSizes[1][0] = p.IcoSizes[1][1] = 24;
  {
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxFileStream file(In("two.ico"), TPxFileStream::Mode::Create);
    WriteIcoSizes(file, image, p, progress);
    ASSERT_FALSE(aborting);
  }
  const CliResult info = RunArgs({"info", "--json", In("two.ico")});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\"pages\": 2"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"format\": \"Windows Icon\""), std::string::npos) << info.out;
  const CliResult r =
      RunArgs({"convert", In("two.ico"), "-o", Out(), "--format", "png", "--page", "2", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  TPxBitmap second;
  ASSERT_TRUE(LoadBitmapFromFile(second, Out("two-001.png")));
  EXPECT_EQ(second.Width(), 24);
  EXPECT_EQ(second.Pixel(5, 5), MakeRGB(0x99, 0x66, 0x33));
}

}  // namespace
}  // namespace ardenvale::cli
