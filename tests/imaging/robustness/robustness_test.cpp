// Every reader against truncated and mutated copies of small valid files and
// against the reproducers of faults found before: each case must end in time
// with a clean failure that names its reason or a decoded image, without a
// sanitizer report and without a memory peak that the data cannot justify.
//
// The sweep is deterministic. ARDENVALE_ROBUSTNESS_SCALE multiplies the number
// of mutants and ARDENVALE_ROBUSTNESS_SEED changes the generator, for longer
// runs by hand. A failing case leaves its data in the system temporary folder
// under ardenvale-robustness/.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "formats/register_formats.h"
#include "imaging/core/arith.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/stream.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"
#include "tests/imaging/robustness/robustness_mutate.h"
#include "tests/imaging/robustness/robustness_seeds.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace ardenvale::robustness {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr double kSlowCaseSeconds = 2.0;  // processor time
constexpr int kHangSeconds = 30;
// The sweep lowers the limits for one image; no case may raise the peak
// memory above them by more than the sanitizers, the seeds and the test
// itself take.
constexpr int64_t kSweepMaxPixels = int64_t{64} << 20;
constexpr int64_t kSweepMaxImageBytes = int64_t{256} << 20;
constexpr long kRssMarginKb = 768L * 1024;
constexpr long kPeakRssLimitKb = static_cast<long>(kSweepMaxImageBytes / 1024) + kRssMarginKb;
constexpr uint32_t kGeneratorSeed = 20261216;
constexpr int kMutantsPerSeed = 160;
constexpr size_t kTruncationSpread = 10;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

fs::path FailureDir() {
  return fs::temp_directory_path() / "ardenvale-robustness";
}

std::string FileSafe(const std::string& label) {
  std::string s;
  for (char c : label) s += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
  return s.substr(0, 120);
}

// The case under test, for the watchdog and the sanitizer's last words. Only
// the test thread writes it; the others read it under the lock.
struct TCurrentCase {
  std::mutex Lock;
  std::string Label;
  std::string Extension;
  const TBytes* Data = nullptr;
  Clock::time_point Deadline{};
  bool Armed = false;
};

TCurrentCase& Current() {
  static TCurrentCase c;
  return c;
}

std::string SaveReproducer(const std::string& label, const std::string& ext, const TBytes& data) {
  std::error_code ec;
  fs::create_directories(FailureDir(), ec);
  const fs::path path = FailureDir() / (FileSafe(label) + ext);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  return path.string();
}

// Called with the lock free: the process is about to end.
void ReportCurrentAndDie(const char* why) {
  TCurrentCase& c = Current();
  if (c.Data) {
    const std::string path = SaveReproducer(c.Label, c.Extension, *c.Data);
    std::fprintf(stderr, "\n*** %s in case %s (data: %s)\n", why, c.Label.c_str(), path.c_str());
  }
}

#if defined(__SANITIZE_ADDRESS__)
void OnSanitizerDeath() {
  ReportCurrentAndDie("sanitizer report");
}
#endif

// Ends the process when one case runs far beyond the slow-case limit, naming
// the case; a hang would otherwise end only at the ctest time-out.
void StartWatchdog() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(OnSanitizerDeath);
#endif
    std::thread([] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        TCurrentCase& c = Current();
        std::unique_lock lock(c.Lock);
        if (c.Armed && Clock::now() > c.Deadline) {
          lock.unlock();
          ReportCurrentAndDie("hang");
          std::_Exit(3);
        }
      }
    }).detach();
  });
}

// CPU time of the calling thread: unlike the wall clock it does not grow when
// other work shares the machine.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Reads the first, middle and last byte of every row, so a row outside its
// allocation shows up under the address sanitizer without the cost of
// reading a gigapixel image byte by byte.
uint64_t Touch(const TPxBitmap& image) {
  uint64_t sum = 0;
  if (image.IsEmpty()) return 0;
  const int64_t last = image.RowLen() - 1;
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.Scanline(y);
    sum += row[0] + row[last / 2] + row[last];
  }
  if (const TPxBitmap* alpha = image.AlphaChannelIfAny()) sum += Touch(*alpha);
  return sum;
}

struct TOutcome {
  bool StreamLoaded = false;
  bool FileLoaded = false;
};

class TSweep {
 public:
  explicit TSweep(fs::path scratch) : scratch_(std::move(scratch)) {
    StartWatchdog();
    std::printf("each case is written to %s before it runs\n", scratch_.c_str());
    std::fflush(stdout);
  }

  // Feeds Data through every entry point of the driver.
  TOutcome Run(const TSeed& seed, const TBytes& data, const std::string& label) {
    {
      TCurrentCase& c = Current();
      std::lock_guard lock(c.Lock);
      c.Label = label;
      c.Extension = seed.Extension;
      c.Data = &data;
      c.Deadline = Clock::now() + std::chrono::seconds(kHangSeconds);
      c.Armed = true;
    }
    const int failuresBefore = FailureCount();
    WriteCase(seed, data, label);
    const double start = ThreadSeconds();
    const TOutcome outcome = Exercise(seed, data, label);
    const double seconds = ThreadSeconds() - start;
    {
      TCurrentCase& c = Current();
      std::lock_guard lock(c.Lock);
      c.Armed = false;
      c.Data = nullptr;
    }
    ++cases_;
    loaded_ += outcome.StreamLoaded ? 1 : 0;
    if (seconds > slowest_) slowest_ = seconds, slowestLabel_ = label;
    if (FailureCount() > failuresBefore)
      std::printf("data of %s kept at %s\n", label.c_str(),
                  SaveReproducer(label, seed.Extension, data).c_str());
    if (seconds > kSlowCaseSeconds)
      ADD_FAILURE() << label << " took " << seconds << " s of processor time; data kept at "
                    << SaveReproducer(label, seed.Extension, data);
    if (!rssReported_ && PeakRssKb() > kPeakRssLimitKb) {
      rssReported_ = true;
      ADD_FAILURE() << label << " raised the peak memory to " << PeakRssKb() / 1024
                    << " MB; data kept at " << SaveReproducer(label, seed.Extension, data);
    }
    return outcome;
  }

  int Cases() const { return cases_; }
  int Loaded() const { return loaded_; }
  double Slowest() const { return slowest_; }
  const std::string& SlowestLabel() const { return slowestLabel_; }

 private:
  fs::path CaseFile(const TSeed& seed) const { return scratch_ / ("case" + seed.Extension); }

  // The case's data and name stay in the scratch folder when a sanitizer
  // ends the process before any report of ours.
  void WriteCase(const TSeed& seed, const TBytes& data, const std::string& label) const {
    std::ofstream(CaseFile(seed), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    std::ofstream(scratch_ / "case.txt", std::ios::trunc) << label << '\n';
  }

  static int FailureCount() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  // A failed load says why. The driver's own fallback reason has no detail,
  // so a reader that failed without giving its reason shows here; only an
  // exception's lack of memory comes without one.
  static void CheckFailed(const TImageIO& io, const std::string& label) {
    const TIOMessage& failure = io.Status.Failure;
    EXPECT_NE(failure.Category, frNone) << label << ": a failed load without a category";
    EXPECT_TRUE(!failure.Detail.empty() || failure.Category == frOutOfMemory)
        << label << ": the reader gave no reason (" << failure.Text() << ")";
  }

  // A successful load gives an image, unless the file itself declares a size
  // of no pixels (a BMP header may, and then loads as parameters only).
  static void CheckLoaded(TImageIO& io, const TPxBitmap& image, const std::string& label) {
    const bool declaredEmpty = io.Params().Width == 0 || io.Params().Height == 0;
    EXPECT_TRUE(!image.IsEmpty() || declaredEmpty)
        << label << ": a load that succeeded gave no image";
    volatile uint64_t sum = Touch(image);
    (void)sum;
  }

  TOutcome Exercise(const TSeed& seed, const TBytes& data, const std::string& label) {
    TOutcome outcome;
    const auto size = static_cast<int64_t>(data.size());
    {
      TPxBitmap image;
      TImageIO io(&image);
      TPxSpanStream stream(data.data(), size);
      outcome.StreamLoaded = io.LoadFromStream(stream, seed.FileType);
      if (outcome.StreamLoaded)
        CheckLoaded(io, image, label);
      else
        CheckFailed(io, label);
    }
    {
      TImageIO probe;
      TPxSpanStream stream(data.data(), size);
      if (probe.ReadParamsFromStream(stream, seed.FileType)) {
        EXPECT_GE(probe.Params().Width, 0) << label;
        EXPECT_GE(probe.Params().Height, 0) << label;
      } else {
        CheckFailed(probe, label + " (parameters)");
      }
    }
    const fs::path file = CaseFile(seed);
    {
      // The last page, composed or oriented where the format does that.
      TPxBitmap image;
      TImageIO io(&image);
      io.Params().SetImageIndex(seed.PageCount - 1);
      io.Params().JpegAutoOrient = true;
      io.Params().TiffAutoOrient = true;
      outcome.FileLoaded = io.LoadFromFile(file.string(), true);
      if (outcome.FileLoaded)
        CheckLoaded(io, image, label);
      else
        CheckFailed(io, label + " (file)");
    }
    {
      TImageIO probe;
      probe.ReadParamsFromFile(file.string(), false);
    }
    const int32_t pages = ImageCountInFile(file.string());
    EXPECT_GE(pages, 0) << label;
    // Every page takes at least one byte of the file.
    EXPECT_LE(pages, std::max<int64_t>(1, size)) << label;
    return outcome;
  }

  fs::path scratch_;
  int cases_ = 0;
  int loaded_ = 0;
  double slowest_ = 0;
  std::string slowestLabel_;
  bool rssReported_ = false;
};

uint32_t NameHash(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    formats::RegisterBuiltinFormats();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ =
        fs::temp_directory_path() / ("ardenvale-robustness-" + std::to_string(::getpid()) + "-" +
                                     FileSafe(std::string(info->name()) + "-" +
                                              (info->value_param() ? info->value_param() : "")));
    fs::create_directories(scratch_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }
  fs::path scratch_;
};

class RobustnessSweep : public ScratchTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RobustnessSweep, TruncatedAndMutatedFilesFailCleanly) {
  const std::vector<TSeed> seeds = BuildSeeds(GetParam());
  ASSERT_FALSE(seeds.empty());
  const int mutants = kMutantsPerSeed * std::max(1, EnvInt("ARDENVALE_ROBUSTNESS_SCALE", 1));
  const auto generator = static_cast<uint32_t>(EnvInt("ARDENVALE_ROBUSTNESS_SEED", kGeneratorSeed));
  TSweep sweep(scratch_);
  TPxGlobalSettings& limits = PxGlobalSettings();
  const int64_t savedPixels = limits.MaxPixels, savedBytes = limits.MaxImageBytes;
  limits.MaxPixels = kSweepMaxPixels;
  limits.MaxImageBytes = kSweepMaxImageBytes;
  const auto start = Clock::now();
  for (const TSeed& seed : seeds) {
    // The intact seed decodes, or the sweep would test only the failure paths.
    const TOutcome intact = sweep.Run(seed, seed.Data, seed.Name + " intact");
    EXPECT_TRUE(intact.StreamLoaded) << seed.Name;
    EXPECT_EQ(intact.FileLoaded, seed.FileForm) << seed.Name;

    for (size_t n : TruncationLengths(seed.Data.size(), kTruncationSpread)) {
      const TBytes cut(seed.Data.begin(), seed.Data.begin() + static_cast<ptrdiff_t>(n));
      sweep.Run(seed, cut, seed.Name + " cut " + std::to_string(n));
    }
    TMutator mutator(generator ^ NameHash(seed.Name));
    for (int i = 0; i < mutants; ++i) {
      const TMutant m = mutator.Next(seed);
      sweep.Run(seed, m.Data, seed.Name + " mutant " + std::to_string(i) + " " + m.What);
    }
  }
  limits.MaxPixels = savedPixels;
  limits.MaxImageBytes = savedBytes;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%s: %zu seeds, %d cases (%d decoded) in %.1f s; slowest %.3f s (%s); peak %ld MB\n",
              GetParam().c_str(), seeds.size(), sweep.Cases(), sweep.Loaded(), seconds,
              sweep.Slowest(), sweep.SlowestLabel().c_str(), PeakRssKb() / 1024);
}

INSTANTIATE_TEST_SUITE_P(Formats, RobustnessSweep, ::testing::ValuesIn(SeedFamilies()),
                         [](const auto& info) { return info.param; });

// The files of earlier faults, named <format>-<fault>.<ext>; each is read as
// the type its extension names, as page 2 where pages count, and must fail
// unless its name starts with "ok-". ARDENVALE_ROBUSTNESS_FILE names one more
// file to run the same way.
using RobustnessReproducers = ScratchTest;

TEST_F(RobustnessReproducers, FailCleanly) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(ARDENVALE_TEST_DATA) / "robustness"))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  if (const char* extra = std::getenv("ARDENVALE_ROBUSTNESS_FILE")) files.push_back(extra);
  ASSERT_FALSE(files.empty());
  TSweep sweep(scratch_);
  for (const fs::path& file : files) {
    TSeed seed;
    seed.Name = file.filename().string();
    seed.Extension = file.extension().string();
    seed.FileType = FileTypeFromFileName(file.string());
    seed.PageCount = 2;
    ASSERT_NE(seed.FileType, 0) << seed.Name;
    ASSERT_TRUE(ReadWholeFile(file.string(), seed.Data)) << seed.Name;
    const TOutcome outcome = sweep.Run(seed, seed.Data, seed.Name);
    const bool decodes = seed.Name.starts_with("ok-");
    EXPECT_EQ(outcome.StreamLoaded, decodes)
        << seed.Name << (decodes ? " no longer decodes" : " now decodes");
  }
}

// A resolution of -1.7e38 in a TIFF reached the rounding helpers, whose plain
// conversion of such a value is undefined (tiff-resolution-beyond-int64.tif;
// this build's sanitizer does not check float conversions, so the helpers are
// checked directly).
TEST(RobustnessArithmetic, ValuesBeyondTheIntegerRangeSaturate) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(RoundHalfEven(-1.70142e38), kMin);
  EXPECT_EQ(RoundHalfEven(1e300), kMax);
  EXPECT_EQ(Trunc(std::numeric_limits<double>::infinity()), kMax);
  EXPECT_EQ(Floor(-std::numeric_limits<double>::infinity()), kMin);
  EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
  EXPECT_EQ(Trunc(std::nan("")), 0);
  EXPECT_EQ(ClampByte(std::nan("")), 0);
  // In range, the rules are unchanged.
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(-3.5), -4);
  EXPECT_EQ(Trunc(-2.7), -2);
  EXPECT_EQ(Floor(-2.2), -3);
  EXPECT_EQ(Floor(-0x1p63), kMin);
  EXPECT_EQ(ClampByte(300.0), 255);
  EXPECT_EQ(ClampByte(12.9), 12);
  EXPECT_EQ(ClampByte(-4.0), 0);
}

}  // namespace
}  // namespace ardenvale::robustness
