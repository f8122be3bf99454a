// Odd paths and signals: sources that are not files, folders that cannot be
// read, and a run stopped while it writes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/cli_commands.h"
#include "formats/register_formats.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/bitmap_io.h"
#include "imaging/io/registry.h"

namespace ardenvale::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  // Set when the child outlived its limit and was killed. The status is then 137, that is 128 + 9
  // for SIGKILL, so tests check this flag first.
  bool timedOut = false;
  // What RunCli wrote to its error stream. It stays empty for a killed child, which writes to the
  // pipe only after RunCli has returned.
  std::string err;
};

// Exit status of a child that could not give up root.
constexpr int kCannotDropPrivileges = 77;

// Runs the command in a child process, so a source that blocks fails the test
// instead of hanging it. AsNobody: the child runs as user and group 65534
// when it starts as root (root may read every folder).
Outcome RunInChild(const std::vector<std::string>& args, std::chrono::seconds limit,
                   bool asNobody = false) {
  int pipeFds[2];
  // Without a pipe no child is started, and the default status of -1 matches no exit status that a
  // test expects.
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    // The group has to change first: once the user is no longer root, the process may not change
    // its group any more.
    if (asNobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(kCannotDropPrivileges);
    std::ostringstream out, err;
    const int status = RunCli(args, out, err);
    // The error text goes through the pipe because the child's memory is its own copy. The child
    // then leaves with _exit, so it runs neither the remaining tests nor the exit handlers it
    // inherited from the test program.
    const std::string text = err.str();
    (void)!::write(pipeFds[1], text.data(), text.size());
    ::_exit(status);
  }
  ::close(pipeFds[1]);
  Outcome o;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs and fills status once it has ended,
  // so the loop can watch the clock between polls.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      o.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  char buf[4096];
  // The parent has closed its own write end by now. With the child gone too, read returns 0 after
  // the last byte; a write end left open here would make it wait forever.
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) o.err.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

// Gives each test a fresh tree with "in" for sources and "out" for results. The process id and the
// test name in the folder name keep tests that run at the same time apart.
class CliHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This runs before a test forks, so the children of RunInChild inherit whatever is registered
    // here.
    formats::RegisterBuiltinFormats();
    root_ = fs::temp_directory_path() /
            ("ardenvale-cli-hostile-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
    fs::create_directories(root_ / "out");
    ::chmod(root_.c_str(), 0777);
  }
  // A test may leave a folder that nobody can enter. Each entry gets its owner rights back before
  // the iterator steps into it, and only then can remove_all empty the tree. Errors go to ec, so a
  // link that points nowhere does not end the cleanup.
  void TearDown() override {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  // An empty name gives the folder itself, with a separator at the end.
  std::string In(const std::string& name = "") const { return (root_ / "in" / name).string(); }
  std::string Out(const std::string& name = "") const { return (root_ / "out" / name).string(); }
  // Fills the image with a pattern whose channels wrap at 256. A failed ASSERT here leaves only
  // this helper; the calling test goes on.
  void WriteImage(const std::string& path, int32_t w, int32_t h) {
    TPxBitmap b;
    ASSERT_TRUE(b.Allocate(w, h, px24RGB));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        b.SetPixel(x, y,
                   MakeRGB(static_cast<uint8_t>(x * 31 + y * 7), static_cast<uint8_t>(y * 13),
                           static_cast<uint8_t>((x ^ y) * 5)));
    ASSERT_TRUE(SaveBitmapToFile(b, path, ftBMP));
  }
  // Looks at the top level of "out" only. StopDuringWrite polls this to learn that a write has
  // begun, and the tests use it to see that nothing was left behind.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(root_ / "out"))
      if (e.path().extension() == ".tmp") found.push_back(e.path().string());
    return found;
  }
  fs::path root_;
};

TEST_F(CliHostileTest, SourcesThatAreNotFilesFailWithAReasonAndNeverBlock) {
  WriteImage(In("good.bmp"), 8, 8);
  // Opening a FIFO for reading normally waits for a writer, and none ever comes. That is why these
  // commands run under a time limit.
  ASSERT_EQ(::mkfifo(In("fifo.png").c_str(), 0600), 0);
  // Each link names the other, so following either one ends in the system's "too many levels"
  // error. The first may be created before its target exists.
  fs::create_symlink(In("loop-b.png"), In("loop-a.png"));
  fs::create_symlink(In("loop-a.png"), In("loop-b.png"));
  fs::create_directories(In("folder.png"));

  const Outcome info = RunInChild({"info", In("fifo.png"), In("loop-a.png")}, 20s);
  ASSERT_FALSE(info.timedOut) << "info blocked on a FIFO";
  EXPECT_EQ(info.status, 1);
  EXPECT_NE(info.err.find(In("fifo.png") + ": I/O error: not a regular file"), std::string::npos)
      << info.err;
  EXPECT_NE(info.err.find(In("loop-a.png") + ": I/O error: Too many levels of symbolic links"),
            std::string::npos)
      << info.err;

  const Outcome convert = RunInChild({"convert", In("good.bmp"), In("fifo.png"), In("loop-a.png"),
                                      In("folder.png"), "-o", Out(), "--format", "png", "--quiet"},
                                     60s);
  ASSERT_FALSE(convert.timedOut) << "convert blocked on a FIFO";
  EXPECT_EQ(convert.status, 1) << convert.err;
  // The sources that fail do not keep the good one from being converted. Its output stays, which
  // is why the next run passes --overwrite.
  EXPECT_TRUE(fs::exists(Out("good.png")));
  for (const char* name : {"fifo.png", "loop-a.png"})
    EXPECT_NE(convert.err.find(In(name) + ": I/O error: "), std::string::npos) << convert.err;
  // Inside a folder given as input, the FIFO and the loops are not images.
  const Outcome folder =
      RunInChild({"convert", In(), "-o", Out(), "--format", "png", "--overwrite"}, 60s);
  ASSERT_FALSE(folder.timedOut);
  EXPECT_EQ(folder.status, 0) << folder.err;
}

// A G4 TIFF of 3.9 KB declaring 30000 x 30000 white pixels: every row is one
// vertical-mode code, so the data is real and would decode to 900 megapixels.
std::vector<uint8_t> GiantFaxTiff() {
  constexpr uint32_t kSide = 30000;
  constexpr uint32_t kDataBytes = kSide / 8;  // one bit a row
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // Both helpers write the low byte first, as the 'I', 'I' mark in the header promises: put16(256)
  // appends 0, then 1.
  const auto put16 = [&f](uint32_t v) {
    for (int s = 0; s < 16; s += 8) f.push_back(static_cast<uint8_t>(v >> s));
  };
  const auto put32 = [&f](uint32_t v) {
    for (int s = 0; s < 32; s += 8) f.push_back(static_cast<uint8_t>(v >> s));
  };
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  // The image data follows the header, the entry count, nine entries of 12 bytes and the link to
  // the next directory: 8 + 2 + 108 + 4 = 122. A new entry changes this sum and the count written
  // below.
  const uint32_t dataAt = 8 + 2 + 9 * 12 + 4;
  // Tags have to be in ascending order. Type 3 is a 16-bit value, yet put32 can write it: in
  // little-endian order its two bytes come first and the rest is zero padding.
  const Entry entries[] = {{256, 4, kSide}, {257, 4, kSide}, {258, 3, 1},
                           {259, 3, 4},     {262, 3, 0},     {273, 4, dataAt},
                           {277, 3, 1},     {278, 4, kSide}, {279, 4, kDataBytes}};
  put16(9);
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(1);
    put32(e.value);
  }
  put32(0);
  // A single 1 bit says that a row equals the one above it, and the row above the first counts as
  // white. So 3750 bytes of ones hold 30000 white rows.
  f.insert(f.end(), kDataBytes, 0xFF);
  return f;
}

TEST_F(CliHostileTest, ASmallFileDeclaringAGiantIsStoppedByTheLimits) {
  const std::vector<uint8_t> tiff = GiantFaxTiff();
  // The real size is 122 + 3750 = 3872 bytes.
  ASSERT_LT(tiff.size(), 4000u);
  std::ofstream(In("giant.tif"), std::ios::binary)
      .write(reinterpret_cast<const char*>(tiff.data()), static_cast<std::streamsize>(tiff.size()));
  struct Case {
    std::vector<std::string> limit;
    std::string reason;
  };
  // The memory figure is one bit a pixel with rows padded to four bytes: 30000 / 8 = 3750, rounded
  // up to 3752, times 30000 rows gives 112560000.
  const Case cases[] = {
      {{"--limit-pixels", "100M"}, "30000 x 30000 exceeds the pixel limit"},
      {{"--limit-memory", "64M"}, "30000 x 30000 needs 112560000 bytes, above the memory limit"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"convert", In("giant.tif"), "-o", Out(), "--format", "png"};
    args.insert(args.end(), c.limit.begin(), c.limit.end());
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = RunInChild(args, 60s);
    ASSERT_FALSE(r.timedOut) << c.limit[0];
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(In("giant.tif") + ": too large"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    // Refused from the header, long before a decode of 900 megapixels.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.limit[0];
    // Neither an output nor a temporary file may remain, and the second case relies on starting
    // with an empty folder.
    EXPECT_TRUE(fs::is_empty(Out())) << c.limit[0];
  }
}

TEST_F(CliHostileTest, UnreadableSubfoldersAreSkippedWithAWarning) {
  fs::create_directories(In("open"));
  fs::create_directories(In("closed"));
  WriteImage(In("open/a.bmp"), 8, 8);
  WriteImage(In("closed/b.bmp"), 8, 8);
  WriteImage(In("top.bmp"), 8, 8);
  // Everyone may read and write what the run needs, nobody may enter "closed".
  for (const auto& p : {root_ / "in", root_ / "in" / "open", root_ / "out"})
    fs::permissions(p, fs::perms::all);
  for (const auto& f : {In("open/a.bmp"), In("top.bmp")})
    fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // This has to come after b.bmp is written, since the folder cannot be entered from here on.
  fs::permissions(In("closed"), fs::perms::none);

  const Outcome r = RunInChild(
      {"convert", In(), "-r", "-o", Out(), "--format", "png", "--quiet", "--jobs", "1"}, 60s,
      /*asNobody=*/true);
  // The child used this status to say that it never ran the command, so it is checked before the
  // other expectations.
  if (r.status == kCannotDropPrivileges) GTEST_SKIP() << "cannot run as an unprivileged user";
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(In("closed") + ": warning: folder skipped: Permission denied"),
            std::string::npos)
      << r.err;
  // -r keeps the tree: the readable subfolder is recreated, the closed one is not.
  EXPECT_TRUE(fs::exists(Out("open/a.png")));
  EXPECT_TRUE(fs::exists(Out("top.png")));
  EXPECT_FALSE(fs::exists(Out("closed/b.png")));
}

// Starts the real program on a slow write and signals it once its temporary
// output exists.
class CliSignalTest : public CliHostileTest {
 protected:
  // Exit status (or 128 + signal) of the program after Signals were sent.
  int StopDuringWrite(std::initializer_list<int> signals) {
    // A fork followed by exec gives the signals a process of their own, with the program's own
    // handling of them and not that of the test runner.
    const pid_t child = ::fork();
    if (child == 0) {
      const std::string in = In("big.bmp"), out = Out();
      ::execl(ARDENVALE_CLI_PROGRAM, ARDENVALE_CLI_PROGRAM, "convert", in.c_str(), "-o",
              out.c_str(), "--format", "png", "--compression", "9", "--quiet", "--jobs", "1",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (TempFiles().empty() && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // Here waitpid has already collected the child, so its process id may be reused. Returning
      // at once keeps the signals below from reaching another process.
      if (::waitpid(child, &status, WNOHANG) == child) {
        ADD_FAILURE() << "the program ended before it wrote";
        return -1;
      }
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(TempFiles().empty()) << "no temporary output appeared";
    // The pause keeps two equal signals apart: a second SIGINT sent while the first is still
    // pending would merge with it. A child that has already ended keeps its process id until the
    // waitpid below, so kill cannot hit a stranger.
    for (int s : signals) {
      ::kill(child, s);
      std::this_thread::sleep_for(20ms);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST_F(CliSignalTest, TerminationAndASecondInterruptRemoveTheTemporaryOutput) {
  // At 6.25 million pixels and compression level 9, the write lasts long enough to be caught in
  // the middle.
  WriteImage(In("big.bmp"), 2500, 2500);
  // 143 is 128 + 15 for SIGTERM, and 130 below is 128 + 2 for SIGINT. Exiting with that number and
  // dying from the signal give the same result.
  EXPECT_EQ(StopDuringWrite({SIGTERM}), 143);
  // The second run depends on this too: a leftover temporary file would end its polling before the
  // program had written anything.
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_FALSE(fs::exists(Out("big.png")));

  EXPECT_EQ(StopDuringWrite({SIGINT, SIGINT}), 130);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_FALSE(fs::exists(Out("big.png")));
}

}  // namespace
}  // namespace ardenvale::cli
