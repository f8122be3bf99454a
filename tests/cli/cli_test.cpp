/*
 * Runs whole commands through RunCli inside the test process and checks the exit status, the
 * captured text and the files they write. Each test has its own folder tree: sources are made in
 * "in", results land in "out" and are loaded again to compare sizes and pixels, while PDF and
 * PostScript go to external tools. Status 0 means success, 1 that some file failed and 2 that the
 * command line was wrong. Several tests use one command's output as the next one's source, so
 * their steps must stay in order.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli_commands.h"
#include "formats/ico/ico.h"
#include "formats/pcx/pcx.h"
#include "formats/register_formats.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/bitmap_io.h"
#include "imaging/io/registry.h"
#include "tests/support/test_support.h"

namespace ardenvale::cli {
namespace {

namespace fs = std::filesystem;

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

// The first argument is the command name. Both streams are captured separately, so a test can tell
// a report from an error message.
CliResult RunArgs(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = RunCli(args, out, err);
  return {status, out.str(), err.str()};
}

class CliTest : public ::testing::Test {
 protected:
  // The process id and the test name make the folder unique among tests running at the same time.
  // Anything left under that name is removed first, because a stale output could make a test pass.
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

  // The seed shifts red and sets blue, so files with different seeds differ, while the same call
  // produces the same pixels every time.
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

  // Reads without any newline translation, which the byte comparisons and the "\r\n" checks need.
  // A missing file gives an empty string.
  static std::string Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }

  fs::path root_;
};

TEST_F(CliTest, BmpToBmpBatchKeepsThePixels) {
  WriteBmp("a.bmp", 6, 4, 10);
  WriteBmp("b.bmp", 3, 5, 20);
  // The source is a folder, so both images come from one run and each keeps its base name.
  const CliResult r = RunArgs({"convert", In(), "-o", Out(), "--format", "bmp", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [name, seed] : {std::pair{"a", 10}, std::pair{"b", 20}}) {
    TPxBitmap src, dst;
    ASSERT_TRUE(LoadBitmapFromFile(src, In(std::string(name) + ".bmp")));
    ASSERT_TRUE(LoadBitmapFromFile(dst, Out(std::string(name) + ".bmp"))) << name;
    // The sizes are asserted before the loop because it reads dst at the coordinates of src.
    ASSERT_EQ(dst.Width(), src.Width());
    ASSERT_EQ(dst.Height(), src.Height());
    for (int32_t y = 0; y < src.Height(); ++y)
      for (int32_t x = 0; x < src.Width(); ++x)
        ASSERT_EQ(dst.Pixel(x, y), src.Pixel(x, y)) << name << " " << x << "," << y;
  }
}

TEST_F(CliTest, PdfAndPostScriptTakeThePaperMarginAndCompression) {
  for (const char* tool : {"qpdf", "pdfinfo", "pdfimages", "gs"})
    if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  WriteBmp("a.bmp", 120, 60, 3);
  // A5 is 421 x 595 points; a margin of 2 cm is 57 points.
  CliResult r = RunArgs({"convert", In("a.bmp"), "-o", Out(), "--format", "pdf", "--paper", "a5",
                         "--margin", "2", "--color", "bw", "--compression", "g4fax", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pdf = Out("a.pdf");
  std::string out;
  EXPECT_EQ(test::RunStatus("qpdf --check " + test::Quote(pdf), &out), 0) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  ASSERT_EQ(test::RunStatus("pdfinfo " + test::Quote(pdf), &out), 0);
  EXPECT_NE(out.find("Page size:       421 x 595 pts (A5)"), std::string::npos) << out;
  ASSERT_EQ(test::RunStatus("pdfimages -list " + test::Quote(pdf), &out), 0);
  // One component of one bit with ccitt encoding shows that both --color bw and g4fax reached the
  // file.
  EXPECT_NE(out.find("120    60  gray    1   1  ccitt"), std::string::npos) << out;
  // The page's drawing commands are read uncompressed so that the placement can be compared as
  // text.
  ASSERT_EQ(
      test::RunStatus("qpdf --show-object=4 --filtered-stream-data " + test::Quote(pdf), &out), 0);
  // The image is fitted into the 307 points inside the margins.
  EXPECT_NE(out.find("1. 0. 0. 1. 210.50 461.50 cm\n307.00 0. 0. 153.00 0. 0. cm"),
            std::string::npos)
      << out;

  r = RunArgs({"convert", In("a.bmp"), "-o", Out(), "--format", "ps", "--paper", "US Letter",
               "--compression", "rle", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ps = Bytes(Out("a.ps"));
  EXPECT_NE(ps.find("%%BoundingBox: 0 0 611 791\r\n"), std::string::npos);
  // Without a margin the image takes the full width of 612 points, and its height is 612 * 60 /
  // 120 = 306. The origin is moved to the top of the page, so the height is negative and the image
  // extends downwards.
  EXPECT_NE(ps.find("0 792 translate\r\n612 -306 scale\r\n120 60 8\r\n"), std::string::npos);
  // The nullpage device interprets the whole file without producing a page. With -q, any text in
  // the output would be a message about the file.
  EXPECT_EQ(
      test::RunStatus(
          "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=nullpage " + test::Quote(Out("a.ps")), &out),
      0);
  EXPECT_EQ(out, "");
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
  // Equal channels prove the conversion to grey, since the source colours differ: its pixel (4, 4)
  // is (29, 20, 3).
  const TRGB p = dst.Pixel(2, 2);
  EXPECT_TRUE(p.r == p.g && p.g == p.b);
}

TEST_F(CliTest, ParallelAndSerialRunsGiveIdenticalFiles) {
  // Widths run from 20 to 39 and the seeds differ, so results swapped between files would show.
  // Starting at 100 gives all names the same length.
  for (int i = 0; i < 20; ++i) WriteBmp("img" + std::to_string(100 + i) + ".bmp", 20 + i, 15, i);
  fs::create_directories(Out("one"));
  fs::create_directories(Out("two"));
  // Both runs share these options and differ only in the folder and the number of jobs, so a
  // difference in the files can come only from running in parallel.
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
  // The count is checked first, because the loop below would pass without comparing anything if
  // the folder were empty.
  ASSERT_EQ(names.size(), 20u);
  for (const std::string& n : names) {
    ASSERT_TRUE(fs::exists(Out("two/" + n))) << n;
    // Whole files are compared, headers and palettes included, which is stricter than comparing
    // pixels.
    EXPECT_EQ(Bytes(Out("one/" + n)), Bytes(Out("two/" + n))) << n;
  }
}

TEST_F(CliTest, TransparentPngToTgaKeepsItsAlphaAndReadsBack) {
  TPxBitmap src;
  ASSERT_TRUE(src.Allocate(9, 5, px24RGB));
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      src.SetPixel(x, y, MakeRGB(static_cast<uint8_t>(x * 28), static_cast<uint8_t>(y * 50), 99));
      // Alpha runs from 0 to 8 * 31 = 248 across the row. Column 0 is fully transparent, and the
      // comparison below still expects its colour to survive.
      src.SetAlpha(x, y, static_cast<uint8_t>(x * 31));
    }
  ASSERT_TRUE(SaveBitmapToFile(src, In("t.png"), ftPNG));
  ASSERT_EQ(RunArgs({"convert", In("t.png"), "-o", Out(), "--format", "tga", "--quiet"}).status, 0);
  const CliResult info = RunArgs({"info", "--json", Out("t.tga")});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\"format\": \"Targa Image\""), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"width\": 9, \"height\": 5"), std::string::npos) << info.out;
  // And back: the TGA file as a source of another conversion.
  fs::create_directories(Out("back"));
  // The TGA file made above is the source here, so this step tests the reader and the writer
  // together.
  ASSERT_EQ(
      RunArgs({"convert", Out("t.tga"), "-o", Out("back"), "--format", "png", "--quiet"}).status,
      0);
  for (const std::string& path : {Out("t.tga"), Out("back/t.png")}) {
    TPxBitmap dst;
    ASSERT_TRUE(LoadBitmapFromFile(dst, path)) << path;
    // Checked before the alpha values, so that a file which lost its channel fails with a clear
    // reason.
    ASSERT_TRUE(dst.HasAlphaChannel()) << path;
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 9; ++x) {
        ASSERT_EQ(dst.Pixel(x, y), src.Pixel(x, y)) << path << " " << x << "," << y;
        ASSERT_EQ(dst.Alpha(x, y), src.Alpha(x, y)) << path << " " << x << "," << y;
      }
  }
}

TEST_F(CliTest, FailedFilesAreListedAndTheStatusIsOne) {
  WriteBmp("good.bmp", 4, 4, 0);
  { std::ofstream(In("bad.bmp")) << "not an image at all"; }
  // One source is good, one has the right extension but holds plain text, and one was never
  // created. The two failures belong to different categories.
  const CliResult r = RunArgs({"convert", In("good.bmp"), In("bad.bmp"), In("gone.bmp"), "-o",
                               Out(), "--format", "bmp", "--quiet"});
  EXPECT_EQ(r.status, 1);
  // One line per failed file: the program, the file, the category and detail.
  EXPECT_NE(r.err.find("ardenvale-cli: " + In("bad.bmp") + ": corrupt data"), std::string::npos)
      << r.err;
  EXPECT_NE(
      r.err.find("ardenvale-cli: " + In("gone.bmp") + ": I/O error: No such file or directory\n"),
      std::string::npos)
      << r.err;
  // The run goes on past failed files: the good one is still written although the status is 1.
  EXPECT_TRUE(fs::exists(Out("good.bmp")));
}

TEST_F(CliTest, UsageErrorsNameTheAllowedRange) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // The source "x" does not exist, yet the status is 2 and not 1: the command line is judged
  // before any source is opened. A few rows also show that keys ignore case, as in "scale", and
  // that Color is checked against the final Type, even when Type comes after it.
  const Case cases[] = {
      {{"convert", "x", "-o", "/tmp", "--scale", "3"}, "5 to 10000"},
      {{"convert", "x", "-o", "/tmp", "--format", "xyz"}, "original, bmp"},
      {{"convert", "x", "--format", "bmp"}, "-o DIR"},
      {{"convert", "x", "-o", "/tmp", "--format", "jpeg", "--color", "16"}, "gray or true"},
      {{"convert", "x", "-o", "/tmp", "--format", "tiff", "--compression", "zzz"}, "TIFF_LZW"},
      {{"convert", "x", "-o", "/tmp", "--wm-opacity", "300"}, "0 to 255"},
      {{"convert", "x", "-o", "/tmp", "--bogus"}, "unknown option --bogus"},
      {{"convert", "x", "-o", "/tmp", "--set", "Nope=1"}, "not a settings key"},
      // Settings keys are checked like the flags.
      {{"convert", "x", "-o", "/tmp", "--set", "Type=99"}, "from 0 to 17"},
      {{"convert", "x", "-o", "/tmp", "--set", "scale=100000"}, "from 5 to 10000"},
      {{"convert", "x", "-o", "/tmp", "--scale", "100000"}, "5 to 10000"},
      {{"convert", "x", "-o", "/tmp", "--set", "Color=5", "--set", "Type=2"}, "from 0 to 1"},
      {{"convert", "x", "-o", "/tmp", "--set", "DPI=yes"}, "0 or 1"},
      {{"convert", "x", "-o", "/tmp", "--set", "DPIvalue=9"}, "from 10 to 500"},
      {{"convert", "x", "-o", "/tmp", "--brightness", "101"}, "-100 to 100"},
      {{"frobnicate"}, "unknown command"},
  };
  for (const Case& c : cases) {
    const CliResult r = RunArgs(c.args);
    EXPECT_EQ(r.status, 2) << c.expected;
    // Each message has to name the accepted values or the missing part, so that the user can
    // correct the command from it.
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, InfoJsonAndFormats) {
  WriteBmp("a.bmp", 7, 3, 0);
  const CliResult r = RunArgs({"info", "--json", In("a.bmp"), In("none.bmp")});
  // One missing file makes the status 1, but the report still covers both. Its error is part of
  // the JSON on the output stream.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"width\": 7, \"height\": 3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"format\": \"Windows Bitmap\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"pages\": [{\"width\": 7, \"height\": 3,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"error\": \"I/O error: No such file or directory\""), std::string::npos)
      << r.out;

  const CliResult f = RunArgs({"formats"});
  EXPECT_EQ(f.status, 0);
  EXPECT_NE(f.out.find("Windows Bitmap"), std::string::npos);
  // Asking for help counts as success, although no source or folder is given.
  const CliResult help = RunArgs({"convert", "--help"});
  EXPECT_EQ(help.status, 0);
  // Ranges and names in the help come from the option and format tables.
  for (const char* text :
       {"resolution, 10..500", "-100..100 (negative darkens)", "percentage, 5..10000",
        "original, bmp, jpeg", ", ico, webp, avif (default", "--lossless"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  EXPECT_EQ(help.out.find('{'), std::string::npos) << help.out;
}

TEST_F(CliTest, SettingsKeysSetOptionsAfterTheFlags) {
  WriteBmp("a.bmp", 40, 20, 0);
  // The flag asks for 50 percent and the key for 25. The key wins, so 40 x 20 becomes 10 x 5.
  // "type" in lower case is accepted as well.
  const CliResult r = RunArgs({"convert", In("a.bmp"), "-o", Out(), "--format", "bmp", "--scale",
                               "50", "--set", "Scale=25", "--set", "type=1", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  TPxBitmap dst;
  ASSERT_TRUE(LoadBitmapFromFile(dst, Out("a.bmp")));
  EXPECT_EQ(dst.Width(), 10);
  EXPECT_EQ(dst.Height(), 5);
}

TEST_F(CliTest, PcxAndDcxOutputAndDcxPagesAsSources) {
  WriteBmp("a.bmp", 9, 5, 30);
  // Both formats write to the same base name with different extensions, and a.dcx is used again
  // further down.
  for (const char* format : {"pcx", "dcx"}) {
    const CliResult r = RunArgs(
        {"convert", In("a.bmp"), "-o", Out(), "--format", format, "--overwrite", "--quiet"});
    ASSERT_EQ(r.status, 0) << format << ": " << r.err;
    TPxBitmap src, dst;
    ASSERT_TRUE(LoadBitmapFromFile(src, In("a.bmp")));
    ASSERT_TRUE(LoadBitmapFromFile(dst, Out(std::string("a.") + format))) << format;
    ASSERT_EQ(dst.Width(), 9);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(dst.Pixel(x, y), src.Pixel(x, y)) << format;
  }
  // The two pages of a DCX become two outputs.
  TPxBitmap second;
  // The second page is saved and loaded again, so the bitmap that is inserted and compared later
  // has the form in which a file delivers it.
  ASSERT_TRUE(second.Allocate(3, 4, 0x00112233));
  ASSERT_TRUE(SaveBitmapToFile(second, In("b.bmp"), ftBMP));
  ASSERT_TRUE(LoadBitmapFromFile(second, In("b.bmp")));
  // Moves the one-page DCX output to the sources, where it becomes the file that receives the
  // second page.
  fs::rename(Out("a.dcx"), In("pages.dcx"));
  {
    TIOParams params;
    params.SetImageIndex(1);
    bool aborting = false;
    TProgressRec progress(aborting);
    // Inserting at index 1 puts the new page behind the existing page 0. The expected result of 2
    // is the new number of pages.
    ASSERT_EQ(InsertDcxPage(In("pages.dcx"), second, params, progress), 2);
  }
  const CliResult info = RunArgs({"info", "--json", In("pages.dcx")});
  // The sizes differ, so this text also proves the order: 9 x 5 first, then 3 x 4.
  EXPECT_NE(info.out.find("\"pages\": [{\"width\": 9, \"height\": 5, \"bits_per_sample\": 8, "
                          "\"samples_per_pixel\": 3}, {\"width\": 3, \"height\": 4,"),
            std::string::npos)
      << info.out;
  fs::create_directories(Out("pages"));
  const CliResult r = RunArgs({"convert", In("pages.dcx"), "-o", Out("pages"), "--format", "bmp",
                               "--all-pages", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  TPxBitmap page;
  // With --all-pages the page number becomes part of the name, counted from 1, so the inserted
  // page at index 1 is "page2".
  ASSERT_TRUE(LoadBitmapFromFile(page, Out("pages/pages-page2.bmp")));
  EXPECT_EQ(page.Width(), 3);
  // (2, 3) is the last pixel of the 3 x 4 page.
  EXPECT_EQ(page.Pixel(2, 3), second.Pixel(2, 3));
}

TEST_F(CliTest, WatermarkIsDrawnAtItsPosition) {
  WriteBmp("a.bmp", 40, 30, 0);
  TPxBitmap wm;
  ASSERT_TRUE(wm.Allocate(4, 4, 0x00FFFFFF));
  // The watermark lies in "out", so the result goes to a folder of its own below it.
  ASSERT_TRUE(SaveBitmapToFile(wm, Out("wm.bmp"), ftBMP));
  fs::create_directories(Out("res"));
  const CliResult r =
      RunArgs({"convert", In("a.bmp"), "-o", Out("res"), "--format", "bmp", "--watermark",
               Out("wm.bmp"), "--wm-pos", "9", "--wm-margin", "2,3", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  TPxBitmap dst;
  ASSERT_TRUE(LoadBitmapFromFile(dst, Out("res/a.bmp")));
  // The margin "2,3" means 2 pixels from the right edge and 3 from the bottom.
  EXPECT_EQ(dst.Pixel(34, 23), MakeRGB(255, 255, 255));  // 40 - 2 - 4, 30 - 3 - 4
  EXPECT_EQ(dst.Pixel(37, 26), MakeRGB(255, 255, 255));
  // Only "not white" is checked, because the source is a pattern. It was made with seed 0, so its
  // blue is 0 and no source pixel can be white.
  EXPECT_NE(dst.Pixel(38, 26), MakeRGB(255, 255, 255));
}

TEST_F(CliTest, IconOutputAtAChosenSizeWithTheTopLeftColourTransparent) {
  // A 32 x 32 image whose top-left colour also fills a diagonal.
  TPxBitmap src;
  ASSERT_TRUE(src.Allocate(32, 32, px24RGB));
  // The other pixels all have green 40, never 200, so the key colour occurs on the diagonal only.
  // Pixel (0, 0) lies on it and thus supplies the transparent colour.
  const TRGB key = MakeRGB(10, 200, 30);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x)
      src.SetPixel(
          x, y,
          x == y ? key : MakeRGB(static_cast<uint8_t>(x * 8), 40, static_cast<uint8_t>(y * 8)));
  ASSERT_TRUE(SaveBitmapToFile(src, In("a.bmp"), ftBMP));
  // For icons, --compression selects the size. At 32 the image is not scaled, so its pixels can be
  // compared exactly.
  const CliResult r = RunArgs({"convert", In("a.bmp"), "-o", Out(), "--format", "ico",
                               "--compression", "32", "--ico-transparent", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  TPxBitmap dst;
  ASSERT_TRUE(LoadBitmapFromFile(dst, Out("a.ico")));
  ASSERT_EQ(dst.Width(), 32);
  ASSERT_EQ(dst.Height(), 32);
  ASSERT_TRUE(dst.HasAlphaChannel());
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      EXPECT_EQ(dst.Alpha(x, y), x == y ? 0 : 255) << x << "," << y;
      // The colour under a transparent pixel is not compared; only the visible pixels have to
      // match.
      if (x != y) {
        EXPECT_EQ(dst.Pixel(x, y), src.Pixel(x, y)) << x << "," << y;
      }
    }
}

TEST_F(CliTest, IconEntriesArePages) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(40, 40, 0x00336699));
  TIOParams p;
  // Each row holds the width and height of one entry, and the order of the rows becomes the order
  // of the pages.
  p.IcoSizes[0][0] = p.IcoSizes[0][1] = 16;
  p.IcoSizes[1][0] = p.IcoSizes[1][1] = 24;
  {
    bool aborting = false;
    TProgressRec progress(aborting);
    // The inner block closes this stream before "info" opens the same file.
    TPxFileStream file(In("two.ico"), TPxFileStream::Mode::Create);
    WriteIcoSizes(file, image, p, progress);
    ASSERT_FALSE(aborting);
  }
  const CliResult info = RunArgs({"info", "--json", In("two.ico")});
  EXPECT_EQ(info.status, 0) << info.err;
  // Two entries, two pages, each with its own size.
  EXPECT_NE(info.out.find("\"pages\": [{\"width\": 16, \"height\": 16"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("}, {\"width\": 24, \"height\": 24"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"format\": \"Windows Icon\""), std::string::npos) << info.out;
  // Pages count from 1 on the command line, so --page 2 picks the entry set through IcoSizes[1],
  // the one of 24 x 24.
  const CliResult r =
      RunArgs({"convert", In("two.ico"), "-o", Out(), "--format", "png", "--page", "2", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  TPxBitmap second;
  ASSERT_TRUE(LoadBitmapFromFile(second, Out("two.png")));
  EXPECT_EQ(second.Width(), 24);
  // The fill value given to Allocate has red in its lowest byte: 0x00336699 is red 0x99, green
  // 0x66 and blue 0x33. A single colour stays the same when scaled from 40 to 24, so any pixel
  // will do.
  EXPECT_EQ(second.Pixel(5, 5), MakeRGB(0x99, 0x66, 0x33));
}

}  // namespace
}  // namespace ardenvale::cli
