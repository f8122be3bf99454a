// Everyday jobs of ardenvale-cli, checked with real files and, where one
// exists, an independent tool: ImageMagick, libtiff's tiffinfo, Pillow and
// Python's JSON parser.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "cli/cli_args.h"
#include "cli/cli_commands.h"
#include "engine/run.h"
#include "engine/transform.h"
#include "formats/register_formats.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/bitmap_io.h"
#include "imaging/io/image_io.h"
#include "tests/support/test_support.h"

namespace ardenvale::cli {
namespace {

namespace fs = std::filesystem;

// Runs command lines through RunCli inside the test process and judges them by exit status,
// captured text and the files they leave. A fixture gives each test its own folder tree: helpers
// build sources under "in", the command writes under "out", and the results are read back with the
// project's own loaders or with outside tools. The standard input test and the installation test
// go through a shell instead, because they need real pipes or an installed tree. Tests that depend
// on an outside tool check for it first and skip, wholly or in part, when it is absent.
constexpr const char* kProfile = "/usr/share/color/icc/ghostscript/a98.icc";
// Tests try this interpreter with the module they need before relying on it, so a machine without
// it loses those checks but does not fail.
constexpr const char* kPython = "/usr/bin/python3";

// The tests below expect status 0 when the job is done, even if files were skipped, 1 when a
// source failed or an output was refused, and 2 when the arguments themselves were rejected.
struct CliResult {
  int status;
  std::string out;
  std::string err;
};

// The command runs in this process, not in a child, so it shares the test's working directory and
// its registered formats. Fresh streams for each call keep messages from one run out of the next
// one's checks.
CliResult RunArgs(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = RunCli(args, out, err);
  return {status, out.str(), err.str()};
}

// A file that cannot be opened gives an empty string and no error. Compare the result with
// expected content, or check that it is not empty, so that a missing file is noticed.
std::string Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Binary mode keeps line ends and NUL bytes as given, which the hand-made JPEG and the
// NUL-separated list need. The temporary stream closes at the end of the statement, so the file is
// complete when the function returns.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The output of a shell command, or "" when it failed.
std::string Capture(const std::string& command) {
  std::string out;
  // A failed command gives its output wrapped in a "<failed: ...>" marker, so an equality check
  // against the expected text fails and prints what the tool said.
  return test::RunStatus(command, &out) == 0 ? out : std::string("<failed: " + out + ">");
}

// An APP1 segment with an EXIF block made by hand: Make "Ardenvale Test",
// the given orientation, and DateTimeOriginal in the EXIF directory.
std::string ExifSegment(int orientation) {
  // Everything from here to the payload is a little-endian TIFF block whose offsets count from its
  // own first byte. The offsets are written as fixed numbers, so a longer string or one more
  // directory entry means working them out again.
  std::string t;
  auto u16 = [&t](unsigned v) {
    t += static_cast<char>(v & 0xFF);
    t += static_cast<char>(v >> 8);
  };
  auto u32 = [&](unsigned v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // The fourth header byte is NUL and is added as a char, because appending a C string stops at
  // the first NUL.
  t += "II*";
  t += '\0';
  u32(8);
  // The directory takes 2 bytes for the count, 3 times 12 for the entries and 4 for the
  // next-directory offset, 42 in all. Starting at 8 it ends at 50, which is where the Make text
  // goes.
  u16(3);  // IFD0 at 8: Make, Orientation, the EXIF directory's offset
  u16(0x010F), u16(2), u32(15), u32(50);
  // A 16-bit value sits in the first half of the 4-byte value field in little-endian order, so a
  // zero follows to fill the field.
  u16(0x0112), u16(3), u32(1), u16(static_cast<unsigned>(orientation)), u16(0);
  u16(0x8769), u16(4), u32(1), u32(66);
  u32(0);
  // The text is 14 characters and its NUL makes the count of 15 given above; the second NUL is
  // padding that puts the next directory at the even offset 66.
  t += std::string("Ardenvale Test") + '\0' + '\0';  // at 50, padded to 66
  u16(1);                                            // EXIF IFD at 66
  // This directory has one entry and takes 2 + 12 + 4 = 18 bytes, so its text starts at 66 + 18 =
  // 84. The date has 19 characters and a NUL, hence the count of 20.
  u16(0x9003), u16(2), u32(20), u32(84);
  u32(0);
  t += std::string("2024:05:06 07:08:09") + '\0';  // at 84
  const std::string payload = std::string("Exif") + '\0' + '\0' + t;
  // A JPEG segment length counts its own two bytes but not the marker. Here the TIFF block is 104
  // bytes and the payload 110, so the length is 112, written high byte first as 0x00 0x70, unlike
  // the little-endian block inside.
  const size_t length = payload.size() + 2;
  return std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xFF) + payload;
}

class EverydayTest : public ::testing::Test {
 protected:
  // This runs before each test, so when several tests share a process the formats are registered
  // again each time.
  void SetUp() override {
    formats::RegisterBuiltinFormats();
    // The process id and the test name together keep tests apart when several processes run at
    // once.
    root_ = fs::temp_directory_path() /
            ("ardenvale-everyday-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers go first, since a process id can come round again. Only "in" is created here:
    // "out" stays absent so that tests can see whether the command creates it or leaves it alone.
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
  }
  void TearDown() override { fs::remove_all(root_); }

  // With no name the result ends in a slash, because appending an empty path adds a separator.
  // Code that joins "/name" to it would get two slashes.
  std::string In(const std::string& name = "") const { return (root_ / "in" / name).string(); }
  std::string Out(const std::string& name = "") const { return (root_ / "out" / name).string(); }

  // A colour picture whose every pixel differs from its mirror images.
  static void WriteBmp(const std::string& path, int32_t w, int32_t h, int seed = 0) {
    // Creating the parents here lets callers pass nested names such as "a/pic.bmp". Not for the
    // output side, where folder creation is what is being tested.
    fs::create_directories(fs::path(path).parent_path());
    TPxBitmap b;
    ASSERT_TRUE(b.Allocate(w, h, px24RGB));
    // The first channel moves by 11 per column and the second by 7 per row; both are odd, so
    // neither repeats within 256 steps even though they wrap. The seed tells pictures apart: pixel
    // (1,1) is 21, 10, 190 with seed 10 and 101, 10, 110 with seed 90.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        b.SetPixel(x, y,
                   MakeRGB(static_cast<uint8_t>(x * 11 + seed), static_cast<uint8_t>(y * 7 + 3),
                           static_cast<uint8_t>(200 - seed)));
    ASSERT_TRUE(SaveBitmapToFile(b, path, ftBMP));
  }

  // A JPEG made by ImageMagick with the A98 profile, and with a hand-made
  // EXIF block of the given orientation put in after SOI.
  void WriteExifJpeg(const std::string& path, int orientation) {
    // A failed ASSERT in a helper leaves only the helper. Callers wrap this one in
    // ASSERT_NO_FATAL_FAILURE so that the test stops too and does not go on with a missing source.
    const std::string plain = path + ".plain.jpg";
    ASSERT_TRUE(
        test::RunTool("convert -size 40x20 gradient:red-blue -fill white -draw "
                      "'rectangle 0,0 9,4' -profile " +
                      std::string(kProfile) + " -quality 95 " + test::Quote(plain)));
    const std::string jpeg = Bytes(plain);
    // Below, the file is cut after its second byte, and substr(2) throws on anything shorter than
    // two bytes. This turns an empty or truncated file into a plain test failure.
    ASSERT_GT(jpeg.size(), 2u);
    WriteText(path, jpeg.substr(0, 2) + ExifSegment(orientation) + jpeg.substr(2));
    fs::remove(plain);
  }

  // The first of Tools that is not installed, or "".
  static std::string MissingTool(std::initializer_list<const char*> tools) {
    // The name is returned and the skipping left to the caller, because GTEST_SKIP returns from
    // the function it stands in and so has to be in the test body.
    for (const char* tool : tools)
      if (!test::HaveTool(tool)) return tool;
    return {};
  }

  fs::path root_;
};

// --- names, folders and existing files

TEST_F(EverydayTest, OutputsAreNamedAfterTheSourceAndExistingFilesNeedAChoice) {
  // One source is converted again and again into the same folder, so each step relies on the files
  // left by the step before. The order of the steps matters.
  WriteBmp(In("photo.bmp"), 6, 4);
  const std::vector<std::string> base = {"convert", In("photo.bmp"), "-o",
                                         Out(),     "--format",      "png"};
  auto with = [&](std::initializer_list<const char*> extra) {
    // The base arguments are copied on each call, so an option given in one step does not carry
    // over to the next.
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return RunArgs(a);
  };
  CliResult r = with({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(Out("photo.png")));
  EXPECT_NE(r.err.find("converted 1, skipped 0, failed 0"), std::string::npos) << r.err;

  // The output is there now: a second run must not replace it silently.
  WriteText(Out("photo.png"), "kept");
  // The marker text stands in for the earlier output: if it is still there after a run, the file
  // was not rewritten, which a second identical PNG could not show.
  r = with({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("ardenvale-cli: " + In("photo.bmp") + ": " + Out("photo.png") + " already exists"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(Bytes(Out("photo.png")), "kept");

  r = with({"--skip-existing"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("converted 0, skipped 1, failed 0"), std::string::npos) << r.err;
  EXPECT_EQ(Bytes(Out("photo.png")), "kept");

  r = with({"--overwrite"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The first byte of a PNG is not a letter, so the comparison starts at the second one.
  EXPECT_EQ(Bytes(Out("photo.png")).substr(1, 3), "PNG");

  // The window's numbered names never meet an existing file.
  for (const char* name : {"photo-001.png", "photo-002.png"}) {
    // The command is the same in both rounds. The first writes 001, and because that file then
    // exists the second moves on to 002.
    r = with({"--numbered"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(Out(name))) << name;
  }
  // One option picks a free name and the other replaces a taken one, so asking for both is
  // rejected as a usage error.
  EXPECT_EQ(with({"--numbered", "--overwrite"}).status, 2);
}

TEST_F(EverydayTest, SourcesThatWouldWriteTheSameFileAreReportedBeforeAnyWork) {
  // With jpg as the format, a.bmp and a.png both map to a.jpg, while b.bmp has a name to itself.
  // The third source is there to show that one clash holds back the whole run.
  WriteBmp(In("a.bmp"), 4, 4);
  ASSERT_TRUE(test::RunTool("convert -size 5x5 xc:red " + test::Quote(In("a.png"))));
  WriteBmp(In("b.bmp"), 3, 3);
  const CliResult r = RunArgs({"convert", In("a.bmp"), In("a.png"), In("b.bmp"), "-o", Out(),
                               "--format", "jpg", "--quiet"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ardenvale-cli: " + In("a.png") + ": would write " + Out("a.jpg") +
                       ", the output of " + In("a.bmp")),
            std::string::npos)
      << r.err;
  // Nothing at all was converted, not even the file without a clash.
  EXPECT_FALSE(fs::exists(Out("a.jpg")));
  // This is the telling check: b.jpg would exist if clashes were found file by file during the
  // work.
  EXPECT_FALSE(fs::exists(Out("b.jpg")));
  // Numbered names keep them apart.
  EXPECT_EQ(RunArgs({"convert", In("a.bmp"), In("a.png"), "-o", Out(), "--format", "jpg",
                     "--numbered", "--quiet"})
                .status,
            0);
  EXPECT_TRUE(fs::exists(Out("a-001.jpg")));
  EXPECT_TRUE(fs::exists(Out("a-002.jpg")));
}

TEST_F(EverydayTest, RecursiveRunsKeepTheTreeAndNeverReadTheirOwnOutputs) {
  // Two files of the same name in different folders, and the output folder
  // inside the input tree.
  WriteBmp(In("a/pic.bmp"), 5, 3, 10);
  // The two pic.bmp files differ in width and in seed, so the comparisons below would notice if
  // one had taken the other's place in the tree.
  WriteBmp(In("b/pic.bmp"), 7, 2, 90);
  WriteBmp(In("top.bmp"), 2, 2);
  const std::string out = In("converted");
  CliResult r = RunArgs({"convert", "-r", In(), "-o", out, "--format", "png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("converted 3,"), std::string::npos) << r.err;
  for (const auto& [name, source] : std::map<std::string, std::string>{
           {"a/pic.png", "a/pic.bmp"}, {"b/pic.png", "b/pic.bmp"}, {"top.png", "top.bmp"}}) {
    TPxBitmap src, dst;
    // ASSERT is needed for loading and for the width, since Pixel(1, 1) means something only once
    // both pictures are there and have the same width.
    ASSERT_TRUE(LoadBitmapFromFile(src, In(source)));
    ASSERT_TRUE(LoadBitmapFromFile(dst, out + "/" + name)) << name;
    ASSERT_EQ(dst.Width(), src.Width()) << name;
    EXPECT_EQ(dst.Pixel(1, 1), src.Pixel(1, 1)) << name;
  }

  // The same command again: the three outputs exist, and the output
  // folder's PNG files are not taken as new sources.
  r = RunArgs({"convert", "-r", In(), "-o", out, "--format", "png", "--skip-existing", "-v"});
  EXPECT_EQ(r.status, 0) << r.err;
  // If the output folder were scanned as input, its three PNG files would count as sources too,
  // the total would be six, and a nested "converted" folder would appear.
  EXPECT_NE(r.err.find("converted 0, skipped 3, failed 0"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out + "/converted"));
  size_t files = 0;
  // The bool adds 1 for each regular file and 0 for folders. Exactly three means that no temporary
  // file stayed behind either.
  for (const auto& e : fs::recursive_directory_iterator(out)) files += e.is_regular_file();
  EXPECT_EQ(files, 3u);
}

TEST_F(EverydayTest, OutputFoldersAreCreatedAndOneSourceCanNameItsFile) {
  WriteBmp(In("a.bmp"), 6, 5);
  CliResult r = RunArgs({"convert", In("a.bmp"), "-o", Out("new/deeper"), "--format", "bmp", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(Out("new/deeper/a.bmp")));

  // The format comes from the file name's extension, or from --format.
  struct Case {
    std::vector<std::string> extra;
    std::string file;
    std::string magic;
  };
  // The TIFF signature contains a NUL, so its length is given explicitly; without it the string
  // would stop after three characters. The last case shows --format deciding when the extension
  // does not name the format.
  const Case cases[] = {
      {{}, "named.tif", std::string("II*\0", 4)},
      {{}, "sub/named.png", "\x89PNG"},
      {{"--format", "bmp"}, "named.dat", "BM"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"convert", In("a.bmp"), "-o", Out(c.file), "-q"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    r = RunArgs(args);
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    EXPECT_EQ(Bytes(Out(c.file)).substr(0, c.magic.size()), c.magic) << c.file;
  }
  // A file name is for one source.
  WriteBmp(In("b.bmp"), 2, 2);
  // The same -o that would name a file for one source becomes a folder for two, even though it
  // ends in ".png". The merge test shows the different answer given when --merge is added.
  r = RunArgs({"convert", In("a.bmp"), In("b.bmp"), "-o", Out("two.png"), "-q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(Out("two.png"))) << "two sources make -o a folder";
}

TEST_F(EverydayTest, StandardInputAndOutputCarryTheImage) {
  if (const std::string missing = MissingTool({"identify"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  WriteBmp(In("a.bmp"), 6, 4);
  // A temporary folder of its own, to see that nothing is left in it.
  const std::string tmp = (root_ / "tmp").string();
  fs::create_directories(tmp);
  // The setting in front of the program applies to that one command in the shell, so the temporary
  // folder of the test process and of the other tools stays as it was.
  const std::string program = "TMPDIR=" + test::Quote(tmp) + " " + ARDENVALE_CLI_PROGRAM;
  const std::string png = In("piped.png");
  // The built program is run through a shell because RunArgs passes only string streams for output
  // and errors and has no way to feed standard input.
  ASSERT_EQ(test::RunStatus("cat " + test::Quote(In("a.bmp")) + " | " + program +
                            " convert - -o - --format png > " + test::Quote(png)),
            0);
  EXPECT_EQ(Capture("identify -format '%m %wx%h' " + test::Quote(png)), "PNG 6x4");
  TPxBitmap src, dst;
  ASSERT_TRUE(LoadBitmapFromFile(src, In("a.bmp")));
  ASSERT_TRUE(LoadBitmapFromFile(dst, png));
  // Column 5, row 3 is the last pixel of a 6x4 picture, so a stream cut short or rows in the wrong
  // order would show here.
  EXPECT_EQ(dst.Pixel(5, 3), src.Pixel(5, 3));
  // Standard input to a named file.
  ASSERT_EQ(test::RunStatus(program + " convert - -o " + test::Quote(In("named.jpg")) + " -q < " +
                            test::Quote(In("a.bmp"))),
            0);
  EXPECT_EQ(Capture("identify -format '%m %wx%h' " + test::Quote(In("named.jpg"))), "JPEG 6x4");
  // Standard output has no name to take a format from.
  std::string err;
  // The shell sends the error stream into the captured output, where the message is looked for.
  // The folder check below therefore also covers a run that was rejected.
  EXPECT_EQ(test::RunStatus(program + " convert " + test::Quote(In("a.bmp")) + " -o - 2>&1", &err),
            2);
  EXPECT_NE(err.find("ardenvale-cli: convert: -o - needs --format"), std::string::npos) << err;
  // Nothing is left in the temporary folder.
  EXPECT_TRUE(fs::is_empty(tmp));
}

// --merge: every source a page of one file named after the first source or
// by -o FILE; the whole merged file is skipped or refused when it exists.
TEST_F(EverydayTest, MergeWritesOneFileOfPagesInSourceOrder) {
  if (const std::string missing = MissingTool({"identify", "pdfinfo"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  WriteBmp(In("a.bmp"), 6, 5);
  WriteBmp(In("b.bmp"), 9, 2);
  // This source has the two letters a BMP starts with but no picture behind them. It sits between
  // good sources to show that the pages after it are still written.
  WriteText(In("c.bmp"), "BM broken");
  WriteBmp(In("d.bmp"), 3, 7);
  CliResult r = RunArgs({"convert", In("a.bmp"), In("b.bmp"), In("c.bmp"), In("d.bmp"), "-o",
                         Out("book.pdf"), "--merge", "-q"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("c.bmp"), std::string::npos) << r.err;
  // sed leaves only the number from pdfinfo's page line. Four sources, one of them broken, give
  // three pages, and the status above is still 1.
  EXPECT_EQ(Capture("pdfinfo " + test::Quote(Out("book.pdf")) + " | sed -n 's/^Pages: *//p'"),
            "3\n");

  // Into a folder: the first source names the file.
  r = RunArgs({"convert", In("a.bmp"), In("b.bmp"), In("d.bmp"), "-o", Out("f"), "--format", "tif",
               "--merge", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  // identify prints one size per page, and the three sources have different sizes, so this one
  // string checks the number of pages and their order.
  EXPECT_EQ(Capture("identify -format '%wx%h ' " + test::Quote(Out("f/a.tif"))), "6x5 9x2 3x7 ");
  EXPECT_FALSE(fs::exists(Out("f/b.tif")));

  // An existing merged file needs a choice; --overwrite replaces it whole.
  r = RunArgs({"convert", In("d.bmp"), In("a.bmp"), "-o", Out("f/a.tif"), "--merge", "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  r = RunArgs({"convert", In("d.bmp"), In("a.bmp"), "-o", Out("f/a.tif"), "--merge", "-q",
               "--skip-existing"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Capture("identify -format '%wx%h ' " + test::Quote(Out("f/a.tif"))), "6x5 9x2 3x7 ");
  r = RunArgs(
      {"convert", In("d.bmp"), In("a.bmp"), "-o", Out("f/a.tif"), "--merge", "-q", "--overwrite"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Capture("identify -format '%wx%h ' " + test::Quote(Out("f/a.tif"))), "3x7 6x5 ");

  // Nothing converted: no file, and a word saying so.
  r = RunArgs({"convert", In("c.bmp"), "-o", Out("none.ps"), "--merge"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(Out("none.ps")));
  EXPECT_NE(r.err.find("no merged file was written"), std::string::npos) << r.err;
  // Formats that hold one image still take one source per named file.
  r = RunArgs({"convert", In("a.bmp"), In("b.bmp"), "-o", Out("two.png"), "--merge", "-q"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("give one source, or --merge with tiff"), std::string::npos) << r.err;
}

// --- what photographs need

TEST_F(EverydayTest, OrientedPicturesAreWrittenUpright) {
  if (const std::string missing = MissingTool({"convert", "identify"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  // A JPEG with EXIF orientation 6 (the camera was turned clockwise) and a
  // TIFF with its Orientation tag: ImageMagick's -auto-orient is the oracle.
  ASSERT_NO_FATAL_FAILURE(WriteExifJpeg(In("phone.jpg"), 6));
  // This checks the hand-made EXIF block itself: if ImageMagick did not read orientation 6 from
  // it, the comparisons below would prove nothing about turning.
  ASSERT_EQ(Capture("identify -format '%[orientation] %wx%h' " + test::Quote(In("phone.jpg"))),
            "RightTop 40x20");
  // LeftBottom is a quarter turn the other way, so 30x12 becomes 12x30. The red rectangle marks
  // one corner, and storing the pixels without loss allows a tolerance of 0.
  ASSERT_TRUE(
      test::RunTool("convert -size 30x12 gradient:yellow-navy -fill red -draw "
                    "'rectangle 0,0 5,2' -orient LeftBottom -depth 8 -compress none " +
                    test::Quote(In("scan.tif"))));
  struct Case {
    std::string source;
    int width, height;
    int tolerance;  // JPEG decoders may round differently
  };
  for (const Case& c : {Case{"phone.jpg", 20, 40, 3}, Case{"scan.tif", 12, 30, 0}}) {
    const std::string reference = In(c.source + ".ref.png");
    ASSERT_TRUE(test::RunTool("convert " + test::Quote(In(c.source)) + " -auto-orient " +
                              test::Quote(reference)));
    const CliResult r =
        RunArgs({"convert", In(c.source), "-o", Out(), "--format", "png", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string output = Out(fs::path(c.source).stem().string() + ".png");
    TPxBitmap ours, theirs;
    ASSERT_TRUE(LoadBitmapFromFile(ours, output));
    ASSERT_TRUE(LoadBitmapFromFile(theirs, reference));
    ASSERT_EQ(ours.Width(), c.width) << c.source;
    ASSERT_EQ(ours.Height(), c.height) << c.source;
    ASSERT_EQ(theirs.Width(), c.width) << c.source;
    // The largest difference over all pixels and channels is kept and checked once, so a wrong
    // turn gives one failure with a number and not hundreds.
    int worst = 0;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        const TRGB a = ours.Pixel(x, y), b = theirs.Pixel(x, y);
        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      }
    EXPECT_LE(worst, c.tolerance) << c.source;
  }

  // With the EXIF block kept, its orientation says the rows are upright now:
  // a viewer must not turn the picture a second time.
  ASSERT_EQ(RunArgs({"convert", In("phone.jpg"), "-o", Out("kept"), "--format", "jpg",
                     "--keep-exif", "-q"})
                .status,
            0);
  EXPECT_EQ(
      Capture("identify -format '%[orientation] %wx%h' " + test::Quote(Out("kept/phone.jpg"))),
      "TopLeft 20x40");
  // Resizing works on the upright picture: the long side is the height.
  ASSERT_EQ(RunArgs({"convert", In("phone.jpg"), "-o", Out("small"), "--format", "png",
                     "--long-edge", "10", "-q"})
                .status,
            0);
  EXPECT_EQ(Capture("identify -format '%wx%h' " + test::Quote(Out("small/phone.png"))), "5x10");

  // The window's preview loads through the same routine, and its stored size
  // is the upright one.
  TPxBitmap preview;
  // LoadSource reports the stored size through these two, apart from the size of the bitmap it
  // fills. Both start at 0 so that a value it did not set would fail the checks.
  int32_t w0 = 0, h0 = 0;
  ASSERT_TRUE(engine::LoadSource(In("phone.jpg"), preview, 0, engine::TChainMode::Preview, nullptr,
                                 w0, h0));
  EXPECT_EQ(w0, 20);
  EXPECT_EQ(h0, 40);
  EXPECT_EQ(preview.Width(), 20);
  EXPECT_EQ(preview.Height(), 40);
}

TEST_F(EverydayTest, TheColourProfileIsKeptWhereTheOutputCanCarryIt) {
  if (const std::string missing = MissingTool({"convert", "identify"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  ASSERT_NO_FATAL_FAILURE(WriteExifJpeg(In("adobe.jpg"), 1));
  const std::string profile = Bytes(kProfile);
  // Bytes gives an empty string for a missing file, and two empty strings would compare equal
  // below, so the profile has to be real before it is used as the reference.
  ASSERT_FALSE(profile.empty());
  for (const char* format : {"jpg", "png", "tif", "jp2"}) {
    const CliResult r =
        RunArgs({"convert", In("adobe.jpg"), "-o", Out(), "--format", format, "-q"});
    ASSERT_EQ(r.status, 0) << format << ": " << r.err;
    const std::string output = Out(std::string("adobe.") + format);
    const std::string verbose = Capture("identify -verbose " + test::Quote(output));
    // The description shows that some readable form of the profile is there; the byte comparison
    // below shows that it is unchanged.
    EXPECT_NE(verbose.find("icc:description: Artifex Software A98 ICC Profile"), std::string::npos)
        << format << "\n"
        << verbose;
    // ImageMagick hands back exactly the source's profile.
    const std::string extracted = Out(std::string(format) + ".icc");
    // Writing to a name ending in .icc makes ImageMagick put out the embedded profile alone, and
    // the conversion fails if the picture carries none.
    ASSERT_TRUE(test::RunTool("convert " + test::Quote(output) + " " + test::Quote(extracted)));
    EXPECT_EQ(Bytes(extracted), profile) << format;
  }
  // A PNG source's profile (its iCCP chunk) goes on as well.
  ASSERT_EQ(
      RunArgs({"convert", Out("adobe.png"), "-o", Out("again"), "--format", "tif", "-q"}).status,
      0);
  ASSERT_TRUE(test::RunTool("convert " + test::Quote(Out("again/adobe.tif")) + " " +
                            test::Quote(Out("again.icc"))));
  EXPECT_EQ(Bytes(Out("again.icc")), profile);

  // No profile: --strip, and a grey output that an RGB profile does not
  // describe.
  for (const auto& extra :
       {std::vector<std::string>{"--strip"}, std::vector<std::string>{"--color", "gray"}}) {
    // Both rounds write none/adobe.jpg, so --overwrite is needed for the second one to replace the
    // first and not be refused.
    std::vector<std::string> args = {"convert",  In("adobe.jpg"), "-o", Out("none"),
                                     "--format", "jpg",           "-q", "--overwrite"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(RunArgs(args).status, 0) << extra[0];
    EXPECT_EQ(
        Capture("identify -verbose " + test::Quote(Out("none/adobe.jpg"))).find("Profile-icc"),
        std::string::npos)
        << extra[0];
  }

  // The window's run keeps it too: it calls the same engine.
  engine::TConvertOptions window;
  window.Type = engine::ofPNG;
  window.Color = 7;  // true colour
  fs::create_directories(Out("window"));
  engine::TRunListener listener;
  const engine::TRunResult run = engine::RunConversion(window, {{In("adobe.jpg"), 0, true, {}}},
                                                       Out("window"), nullptr, listener);
  ASSERT_EQ(run.Written, 1);
  EXPECT_NE(Capture("identify -verbose " + test::Quote(run.LastOutputPath))
                .find("icc:description: Artifex Software A98 ICC Profile"),
            std::string::npos);
}

TEST_F(EverydayTest, KeepExifKeepsTheBlockInJpegTiffAndPng) {
  if (const std::string missing = MissingTool({"convert", "identify", "tiffinfo"});
      !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  ASSERT_NO_FATAL_FAILURE(WriteExifJpeg(In("shot.jpg"), 1));
  // Each format is written twice, with and without the option, so that later checks can show both
  // that the block is kept on request and that it is absent otherwise.
  for (const char* format : {"jpg", "tif", "png"}) {
    const CliResult r = RunArgs(
        {"convert", In("shot.jpg"), "-o", Out("keep"), "--format", format, "--keep-exif", "-q"});
    ASSERT_EQ(r.status, 0) << format << ": " << r.err;
    ASSERT_EQ(
        RunArgs({"convert", In("shot.jpg"), "-o", Out("plain"), "--format", format, "-q"}).status,
        0);
  }
  // The string ends in a space because the quoted file name is appended to it. When neither field
  // exists only the bar between them is printed, which is the expected "|" further down.
  const std::string jpeg = "identify -format '%[exif:Make]|%[exif:DateTimeOriginal]' ";
  EXPECT_EQ(Capture(jpeg + test::Quote(Out("keep/shot.jpg"))),
            "Ardenvale Test|2024:05:06 07:08:09");
  const std::string tiff = Capture("tiffinfo " + test::Quote(Out("keep/shot.tif")));
  EXPECT_NE(tiff.find("Make: Ardenvale Test"), std::string::npos) << tiff;
  EXPECT_NE(tiff.find("DateTimeOriginal: 2024:05:06 07:08:09"), std::string::npos) << tiff;
  // Only the PNG check needs Pillow, so a machine without it still runs the JPEG and TIFF checks.
  if (test::RunStatus(std::string(kPython) + " -c 'import PIL'") == 0) {
    const std::string script =
        " -c 'import sys; from PIL import Image; e = Image.open(sys.argv[1])"
        ".getexif(); print(e.get(271), e.get_ifd(0x8769).get(36867))' ";
    EXPECT_EQ(Capture(kPython + script + test::Quote(Out("keep/shot.png"))),
              "Ardenvale Test 2024:05:06 07:08:09\n");
    EXPECT_EQ(Capture(kPython + script + test::Quote(Out("plain/shot.png"))), "None None\n");
  }
  // Without --keep-exif no block is written.
  EXPECT_EQ(Capture(jpeg + test::Quote(Out("plain/shot.jpg")) + " 2>/dev/null"), "|");
  EXPECT_EQ(Capture("tiffinfo " + test::Quote(Out("plain/shot.tif"))).find("Make:"),
            std::string::npos);
  // --strip and --keep-exif contradict each other.
  EXPECT_EQ(RunArgs({"convert", In("shot.jpg"), "-o", Out(), "--keep-exif", "--strip"}).status, 2);
  // The help says what is kept without asking.
  EXPECT_NE(ConvertHelp().find("by default outputs keep the resolution and the embedded ICC"),
            std::string::npos);
}

// --- options users reach for

TEST_F(EverydayTest, ResizeOptionsKeepTheAspectRatioUnlessAsked) {
  WriteBmp(In("wide.bmp"), 80, 20);
  struct Case {
    std::vector<std::string> options;
    int width, height;
  };
  // The source is 80x20. For a 40x40 box, fit takes the smaller factor, 40/80, and gives 40x10;
  // crop takes the larger, 40/20, which gives 160x40 before the cut; fill is the 40x10 result with
  // 30 rows of padding.
  const Case cases[] = {
      {{"--size", "40x40"}, 40, 10},                  // fit inside by default
      {{"--size", "40x40", "--fit", "fit"}, 40, 10},  //
      {{"--size", "40x40", "--fit", "stretch"}, 40, 40},
      {{"--size", "40x40", "--fit", "crop"}, 40, 40},   // cover, then cut
      {{"--size", "40x40", "--fit", "fill"}, 40, 40},   // fit, then pad
      {{"--size", "200x200", "--no-enlarge"}, 80, 20},  // would grow: kept
      {{"--size", "40x40", "--no-enlarge"}, 40, 10},    // shrinks as usual
      {{"--scale", "200", "--no-enlarge"}, 80, 20},
      {{"--scale", "50%"}, 40, 10},
      {{"--scale=25"}, 20, 5},
      {{"--long-edge", "16"}, 16, 4},
      {{"--long-edge", "160"}, 160, 40},
  };
  for (const Case& c : cases) {
    // All cases write the same wide.bmp, so --overwrite is needed and the output has to be loaded
    // before the next case replaces it.
    std::vector<std::string> args = {"convert",  In("wide.bmp"), "-o",          Out(),
                                     "--format", "bmp",          "--overwrite", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = RunArgs(args);
    ASSERT_EQ(r.status, 0) << c.options[0] << ": " << r.err;
    TPxBitmap out;
    ASSERT_TRUE(LoadBitmapFromFile(out, Out("wide.bmp")));
    EXPECT_EQ(out.Width(), c.width) << ::testing::PrintToString(c.options);
    EXPECT_EQ(out.Height(), c.height) << ::testing::PrintToString(c.options);
  }
  // Fill pads with the --fill colour above and below the fitted picture.
  ASSERT_EQ(RunArgs({"convert", In("wide.bmp"), "-o", Out(), "--format", "bmp", "--overwrite",
                     "--size", "40x40", "--fit", "fill", "--fill", "#00ff00", "-q"})
                .status,
            0);
  TPxBitmap padded;
  ASSERT_TRUE(LoadBitmapFromFile(padded, Out("wide.bmp")));
  // Of the 40 rows, 10 hold the picture and 30 are padding. Rows 2 and 37 lie in the bars on
  // either side, and row 20 lies in the picture.
  EXPECT_EQ(padded.Pixel(20, 2), MakeRGB(0, 255, 0));
  EXPECT_EQ(padded.Pixel(20, 37), MakeRGB(0, 255, 0));
  // The source has 200 in its blue channel throughout, so no part of the fitted picture can be
  // mistaken for pure green.
  EXPECT_NE(padded.Pixel(20, 20), MakeRGB(0, 255, 0));
}

TEST_F(EverydayTest, JpegQualityTakesAnyValueAndColoursAreKeptByDefault) {
  if (const std::string missing = MissingTool({"convert", "identify"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  ASSERT_TRUE(test::RunTool("convert -size 32x32 plasma:fractal -seed 4 -quality 90 " +
                            test::Quote(In("a.jpg"))));
  // 37 is not on the window's list; JPEG sources take it without --format.
  for (const auto& args :
       {std::vector<std::string>{"convert", In("a.jpg"), "-o", Out("same"), "--quality", "37"},
        std::vector<std::string>{"convert", In("a.jpg"), "-o", Out("jpeg"), "--format", "jpg",
                                 "--quality", "37"}}) {
    const CliResult r = RunArgs(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // args[3] is the folder after -o in both lists, so a new argument placed before it would break
    // this line. identify works the quality out from the tables in the file, not from anything the
    // program says.
    EXPECT_EQ(Capture("identify -format %Q " + test::Quote(args[3] + "/a.jpg")), "37");
  }
  WriteBmp(In("b.bmp"), 8, 8);
  // Without --format the output takes the source's format, here BMP, where a JPEG quality has no
  // meaning. It is rejected as a usage error and not quietly ignored.
  CliResult r = RunArgs({"convert", In("b.bmp"), "-o", Out(), "--quality", "37"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--quality without --format applies to JPEG sources"), std::string::npos)
      << r.err;
  EXPECT_EQ(
      RunArgs({"convert", In("a.jpg"), "-o", Out(), "--format", "jpg", "--quality", "0"}).status,
      2);

  // Any --set key leaves the colours alone unless it is Color itself.
  r = RunArgs({"convert", In("b.bmp"), "-o", Out("set"), "--format", "bmp", "--set", "DPI=1",
               "--set", "DPIvalue=150", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  TPxBitmap src, dst;
  ASSERT_TRUE(LoadBitmapFromFile(src, In("b.bmp")));
  ASSERT_TRUE(LoadBitmapFromFile(dst, Out("set/b.bmp")));
  // The keys set above concern only the resolution, so the output must still be 24-bit with the
  // same pixel values.
  EXPECT_EQ(dst.PixelFormat(), px24RGB);
  EXPECT_EQ(dst.Pixel(7, 7), src.Pixel(7, 7));
  r = RunArgs(
      {"convert", In("b.bmp"), "-o", Out("grey"), "--format", "bmp", "--set", "Color=1", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(LoadBitmapFromFile(dst, Out("grey/b.bmp")));
  const TRGB p = dst.Pixel(7, 7);
  // Equal channels mean grey. The source pixel (7,7) is 77, 52, 200, so they are equal only if the
  // colour was really taken out.
  EXPECT_TRUE(p.r == p.g && p.g == p.b);
}

TEST_F(EverydayTest, GnuStyleArgumentsAndMessagesThatNameTheCause) {
  WriteBmp(In("-dash.bmp"), 3, 3);
  WriteBmp(In("a.bmp"), 3, 3);
  // --opt=value, -j4, grouped flags, and "--" before a name starting with "-".
  const fs::path cwd = fs::current_path();
  // The name has to reach the parser as a bare "-dash.bmp"; with its folder in front it would
  // start with a slash and test nothing. The working directory belongs to the whole process, so it
  // is put back before the first ASSERT can leave the test.
  fs::current_path(In());
  const CliResult r =
      RunArgs({"convert", "--format=png", "-qj2", "-o", Out(), "--", "-dash.bmp", "a.bmp"});
  fs::current_path(cwd);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(Out("-dash.png")));
  EXPECT_TRUE(fs::exists(Out("a.png")));
  EXPECT_EQ(r.err, "");  // -q

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The sources named here do not exist, and a missing source gives status 1, so status 2 also
  // shows that the arguments were rejected before any file was looked for. The newline ending one
  // message proves that no suggestion follows when nothing is close. Shards count from 0, so 3/3
  // is out of range.
  const Case cases[] = {
      {{"convert", "x", "-o", "y", "--formt", "png"},
       "unknown option --formt; did you mean --format?"},
      {{"convert", "x", "-o", "y", "--overwite"}, "did you mean --overwrite?"},
      {{"convert", "x", "-o", "y", "--skip"}, "did you mean --skip-existing?"},
      {{"convert", "x", "-o", "y", "--no-such-thing-at-all"},
       "unknown option --no-such-thing-at-all\n"},
      {{"convert", "x", "-o", "y", "--format"}, "--format needs a value"},
      {{"convert", "x", "-o", "y", "--strict=yes"}, "--strict takes no value"},
      {{"convert", "x", "-o", "y", "-k"}, "unknown option -k"},
      {{"convert", "x", "-o", "y", "--shard", "3/3"},
       "--shard (I): '3' is not a whole number from 0 to 2"},
      {{"convert", "x", "-o", "y", "--fit", "cover", "--size", "40x40"},
       "not one of fit, fill, crop, stretch"},
      {{"info", "--jsn", "x"}, "did you mean --json?"},
      {{"convret"}, "unknown command 'convret'; did you mean 'convert'?"},
  };
  for (const Case& c : cases) {
    const CliResult e = RunArgs(c.args);
    EXPECT_EQ(e.status, 2) << c.message;
    EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
    EXPECT_TRUE(e.err.starts_with("ardenvale-cli: ")) << e.err;
  }
  // Run-time failures name the file and the cause, one line each.
  WriteText(In("broken.png"), "\x89PNG\r\n\x1a\n-not-really");
  const CliResult failed =
      RunArgs({"convert", In("broken.png"), In("missing.bmp"), "-o", Out("f"), "-q"});
  EXPECT_EQ(failed.status, 1);
  std::istringstream lines(failed.err);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(line.starts_with("ardenvale-cli: ")) << line;
    ++count;
  }
  // Two failed sources must give exactly two lines: -q removes the summary but not the errors, and
  // no message may spill over into a second line.
  EXPECT_EQ(count, 2) << failed.err;
  EXPECT_NE(failed.err.find(In("missing.bmp") + ": I/O error: No such file or directory"),
            std::string::npos);

  for (const auto& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"convert", "--version"}}) {
    const CliResult v = RunArgs(args);
    EXPECT_EQ(v.status, 0);
    EXPECT_TRUE(std::regex_match(v.out, std::regex("ardenvale-cli [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << v.out;
  }
}

TEST_F(EverydayTest, VerboseAndDryRunShowInputAndOutput) {
  WriteBmp(In("a.bmp"), 3, 3);
  WriteBmp(In("sub/b.bmp"), 3, 3);
  CliResult r = RunArgs({"convert", "-r", In(), "-o", Out(), "--format", "png", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The exact text fixes the order of the lines, a.bmp before sub/b.bmp, and shows that the slash
  // at the end of In() and Out() is not doubled in the printed paths.
  EXPECT_EQ(r.out, In("a.bmp") + " -> " + Out("a.png") + "\n" + In("sub/b.bmp") + " -> " +
                       Out("sub/b.png") + "\n");
  EXPECT_FALSE(fs::exists(Out())) << "a dry run writes nothing, not even the folder";

  // With one job the order of the printed lines cannot depend on which file finishes first, which
  // an exact comparison needs.
  r = RunArgs({"convert", "-r", In(), "-o", Out(), "--format", "png", "-v", "-j1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, In("a.bmp") + " -> " + Out("a.png") + "\n" + In("sub/b.bmp") + " -> " +
                       Out("sub/b.png") + "\n");
  // A dry run against existing outputs says what it would refuse.
  r = RunArgs({"convert", "-r", In(), "-o", Out(), "--format", "png", "--dry-run"});
  EXPECT_EQ(r.status, 1);
  // A plan that would be refused is reported only as errors. Standard output stays empty, so a
  // script reading it does not mistake it for a list of work to do.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(Out("a.png") + " already exists"), std::string::npos) << r.err;
}

// --- info

TEST_F(EverydayTest, InfoJsonIsValidWithNullsAndPerPageSizes) {
  if (const std::string missing = MissingTool({"convert"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  if (test::RunStatus(std::string(kPython) + " -c 'import json'") != 0)
    GTEST_SKIP() << "python3 is not installed";
  // A two-page TIFF with different page sizes and an orientation; a PNG with
  // alpha and no resolution chunk; a JPEG with the A98 profile; a name whose
  // bytes are not UTF-8.
  ASSERT_TRUE(
      test::RunTool("convert -size 4x3 xc:red -size 5x6 xc:blue -orient RightTop -type TrueColor "
                    "-depth 8 -compress lzw " +
                    test::Quote(In("two.tif"))));
  ASSERT_TRUE(
      test::RunTool("convert -size 6x2 xc:'rgba(10,20,30,0.5)' -strip -define png:color-type=6 " +
                    test::Quote(In("alpha.png"))));
  ASSERT_NO_FATAL_FAILURE(WriteExifJpeg(In("icc.jpg"), 6));
  // 0xE9 and 0xFF do not form valid UTF-8 where they stand. The file is a copy of alpha.png, so
  // its row must match that one in everything but the path.
  const std::string odd = In(std::string("caf\xE9-\xFF.png"));
  fs::copy_file(In("alpha.png"), odd);

  const CliResult r =
      RunArgs({"info", "--json", In("two.tif"), In("alpha.png"), In("icc.jpg"), odd});
  ASSERT_EQ(r.status, 0) << r.err;
  WriteText(In("info.json"), r.out);
  // Python's parser is the oracle: every line an object, values as expected.
  const std::string script =
      "import json, sys\n"
      "rows = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]\n"
      "for r in rows:\n"
      "  print(r['width'], r['height'], r['dpi_x'], r['alpha'], r['colour_space'],\n"
      "        r['compression'], r['icc_profile'], r['orientation'],\n"
      "        [(p['width'], p['height']) for p in r['pages']])\n"
      "print(rows[3]['path'].encode('utf-8', 'surrogateescape') == sys.argv[2].encode() + "
      "b'/caf\\xe9-\\xff.png')\n";
  WriteText(In("check.py"), script);
  const std::string parsed =
      Capture(std::string(kPython) + " " + test::Quote(In("check.py")) + " " +
              test::Quote(In("info.json")) + " " + test::Quote((root_ / "in").string()));
  // Width and height are those stored in the file: the 4x3 page and the 40x20 JPEG are reported
  // unturned, with orientation 6 beside them, while convert writes such pictures upright.
  EXPECT_EQ(parsed,
            "4 3 None False rgb lzw False 6 [(4, 3), (5, 6)]\n"
            "6 2 None True rgb deflate False None [(6, 2)]\n"
            "40 20 None False rgb jpeg True 6 [(40, 20)]\n"
            "6 2 None True rgb deflate False None [(6, 2)]\n"
            "True\n")
      << r.out;
  EXPECT_NE(r.out.find("\\udcff.png\""), std::string::npos) << r.out;

  // Templates for the shell.
  const CliResult t =
      RunArgs({"info", "--format", "%w %h %m|%n pages|%x dpi\\t%o%%", In("two.tif")});
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.out, "4 3 TIFF Image|2 pages|- dpi\t6%\n");
  EXPECT_EQ(RunArgs({"info", "--format", "%q", In("two.tif")}).status, 2);
}

// --- beyond one machine

TEST_F(EverydayTest, ThreeShardsWriteExactlyWhatOneRunWrites) {
  // Sources from a NUL-separated list, one of them with a newline in its name,
  // in two folders that -r keeps apart.
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    const std::string name = (i % 2 ? "odd/" : "even/") + std::string("pic") + std::to_string(i) +
                             (i == 5 ? "\nx" : "") + ".bmp";
    // Each source has its own width and seed, so a file converted under another's name would
    // differ in its bytes.
    WriteBmp(In(name), 9 + i, 7, i * 20);
    names.push_back(name);
  }
  std::string list;
  // The NUL goes after each name, the last one included. A list split at line ends would break the
  // name that contains a newline, hence -0 in the command.
  for (const std::string& n : names) list += n + '\0';
  WriteText(In("list"), list);
  const fs::path cwd = fs::current_path();
  // The names in the list are relative, so the run has to start in the input folder. -r then
  // carries their "odd/" and "even/" parts over to the output.
  fs::current_path(In());
  const std::vector<std::string> job = {"convert",  "--files-from", In("list"), "-0", "-r",
                                        "--format", "png",          "--scale",  "50"};
  // An empty shard leaves the option out, which gives the single full run that the shards are
  // compared with.
  auto run = [&](const std::string& out, const std::string& shard) {
    std::vector<std::string> args = job;
    args.insert(args.end(), {"-o", out});
    if (!shard.empty()) args.insert(args.end(), {"--shard", shard});
    return RunArgs(args);
  };
  const CliResult whole = run(Out("whole"), "");
  int converted = 0;
  for (const char* shard : {"0/3", "1/3", "2/3"}) {
    // All three shards write into one folder without --overwrite, so a file taken by two of them
    // would be refused and that shard's status would not be 0.
    const CliResult part = run(Out("sharded"), shard);
    EXPECT_EQ(part.status, 0) << shard << ": " << part.err;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(part.err, m, std::regex("converted ([0-9]+), skipped 0, failed 0")))
        << part.err;
    EXPECT_GE(std::stoi(m[1]), 2) << shard;  // 8 files: 3, 3 and 2
    converted += std::stoi(m[1]);
  }
  fs::current_path(cwd);
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(converted, 8) << "every file exactly once";
  // The maps go from relative path to file content, so comparing them checks names, folders and
  // bytes together, and shows a file missing on either side.
  std::map<std::string, std::string> a, b;
  for (const auto& e : fs::recursive_directory_iterator(Out("whole")))
    if (e.is_regular_file()) a[fs::relative(e.path(), Out("whole")).string()] = Bytes(e.path());
  for (const auto& e : fs::recursive_directory_iterator(Out("sharded")))
    if (e.is_regular_file()) b[fs::relative(e.path(), Out("sharded")).string()] = Bytes(e.path());
  EXPECT_EQ(a.size(), 8u);
  EXPECT_TRUE(a.count("odd/pic5\nx.png"));
  // Comparing inside EXPECT_TRUE keeps a failure from printing whole images, as EXPECT_EQ would do
  // with the two maps.
  EXPECT_TRUE(a == b) << "the shards together differ from one run";
}

// --- installation

TEST(CliInstall, ManPageAndCompletionAreInstalledAndNameEveryOption) {
  test::TTempDir prefix;
  ASSERT_TRUE(prefix.Valid());
  std::string log;
  // The install goes into a temporary prefix, so the system is not touched. The output is kept in
  // the log because it lists what was installed, which helps when one of the files below is
  // missing.
  ASSERT_EQ(test::RunStatus(std::string(ARDENVALE_CMAKE) + " --install " +
                                test::Quote(ARDENVALE_BUILD_DIR) + " --prefix " +
                                test::Quote(prefix.Path().string()),
                            &log),
            0)
      << log;
  const fs::path root = prefix.Path();
  const fs::path man = root / "share/man/man1/ardenvale-cli.1";
  const fs::path completion = root / "share/bash-completion/completions/ardenvale-cli";
  ASSERT_TRUE(fs::exists(root / "bin/ardenvale-cli")) << log;
  ASSERT_TRUE(fs::exists(man)) << log;
  ASSERT_TRUE(fs::exists(completion)) << log;

  // Every long option the parser knows is documented and completed.
  const std::string page = Bytes(man.string());
  const std::string script = Bytes(completion.string());
  for (const std::string& option : ConvertOptionNames()) {
    std::string roff;  // the man page writes "-" as "\-"
    // For example, --format has to appear in the page source as \-\-format; looking for the plain
    // form would not find it.
    for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(roff), std::string::npos) << option << " is not in the man page";
    EXPECT_NE(script.find(option), std::string::npos) << option << " is not completed";
  }
  // These names are looked up only in the man page; the completion script is checked for the
  // convert options alone.
  for (const std::string& option : InfoOptionNames()) {
    std::string roff;
    for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(roff), std::string::npos) << option << " is not in the man page";
  }
  if (test::HaveTool("groff")) {
    std::string warnings;
    // -z drops the formatted page and -ww turns all warnings on, so what matters is the status and
    // that nothing at all is printed.
    EXPECT_EQ(test::RunStatus("groff -man -Tutf8 -ww -z " + test::Quote(man.string()), &warnings),
              0);
    EXPECT_EQ(warnings, "");
  }
  // Completion offers the options and the format names.
  if (test::HaveTool("bash")) {
    // Bash's completion state is set up by hand: COMP_WORDS holds the typed words, COMP_CWORD the
    // index of the one being completed, counted from 0, and the function leaves its offers in
    // COMPREPLY. Index 2 is "--form" and index 3 is the "j" after --format.
    const std::string complete =
        "bash -c 'source " + completion.string() +
        "; COMP_WORDS=(ardenvale-cli convert --form); COMP_CWORD=2; _ardenvale_cli; "
        "echo ${COMPREPLY[@]}; COMP_WORDS=(ardenvale-cli convert --format j); COMP_CWORD=3; "
        "_ardenvale_cli; echo ${COMPREPLY[@]}'";
    // echo joins the offers with spaces, so this checks their order as well: one option for
    // "--form", then the four format names that start with j.
    EXPECT_EQ(Capture(complete), "--format\njpeg jpg jp2 j2k\n");
  }
}

}  // namespace
}  // namespace ardenvale::cli
