// The resource limits of one image: how users write them, what they refuse
// and the storage that enforces them last.

#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {
namespace {

// Both limits live in the process-wide PxGlobalSettings(), so the fixture copies them before each
// test and writes them back afterwards, even after a failed assertion. Without that, a test that
// lowers a limit would change what later tests see.
class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pixels_ = PxGlobalSettings().MaxPixels;
    bytes_ = PxGlobalSettings().MaxImageBytes;
  }
  void TearDown() override {
    PxGlobalSettings().MaxPixels = pixels_;
    PxGlobalSettings().MaxImageBytes = bytes_;
  }
  int64_t pixels_ = 0, bytes_ = 0;
};

TEST_F(LimitsTest, LimitsAreWholeNumbersWithAnOptionalSuffix) {
  // The binary field picks the meaning of the suffix: 16K read as binary is 16 * 1024 = 16384,
  // while 100M read as decimal is 100 * 1000000.
  const struct {
    const char* text;
    bool binary;
    bool ok;
    int64_t value;
  } cases[] = {
      {"1000", false, true, 1000},
      {"100M", false, true, 100000000},
      {"2g", false, true, 2000000000},
      {"16K", true, true, 16384},
      {"512M", true, true, int64_t{512} << 20},
      {"8G", true, true, int64_t{8} << 30},
      {"0", false, false, 0},
      {"", false, false, 0},
      {"-5", false, false, 0},
      {"12T", true, false, 0},
      {"1.5G", true, false, 0},
      {"M", true, false, 0},
      {"9999999999999999", false, false, 0},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(ParseLimit(c.text, c.binary, v), c.ok) << c.text;
    // A refused text must leave 0 in v, so this also runs for the failing rows.
    EXPECT_EQ(v, c.value) << c.text;
  }
}

// The pixel limit is 2^30 and inclusive: 40000 x 25000 is 1000000000 and passes, 40000 x 30000 is
// 1200000000 and does not. 32768 x 32768 equals the limit, so that case gets as far as the memory
// check, at 12 bytes a pixel.
TEST_F(LimitsTest, TheDefaultsLetAGigapixelThroughAndSayWhyBeyond) {
  const TPxGlobalSettings defaults;
  EXPECT_EQ(defaults.ImageLimitProblem(40000, 25000, 24), "");
  EXPECT_EQ(defaults.ImageLimitProblem(40000, 30000, 24),
            "40000 x 30000 exceeds the pixel limit of 1073741824");
  // The product is 2^32, which would wrap to 0 in 32 bits and slip under the limit.
  EXPECT_EQ(defaults.ImageLimitProblem(65536, 65536, 1),
            "65536 x 65536 exceeds the pixel limit of 1073741824");
  // A gigapixel of 16-bit colour needs more than the default memory limit.
  EXPECT_EQ(defaults.ImageLimitProblem(32768, 32768, 96),
            "32768 x 32768 needs 12884901888 bytes, above the memory limit of 8589934592");
  EXPECT_EQ(defaults.ImageLimitProblem(0, 10, 8), "0 x 10 is not an image size");
  EXPECT_NE(defaults.ImageLimitProblem(int64_t{1} << 40, 1, 1), "");
}

TEST_F(LimitsTest, StorageBeyondTheMemoryLimitIsRefused) {
  // A 24-bit row of 1000 pixels takes 3000 bytes, so 1000 rows meet this limit exactly and are
  // allowed. One more column goes over.
  PxGlobalSettings().MaxImageBytes = 3 * 1000 * 1000;
  TPxBitmap fits, beyond;
  EXPECT_TRUE(fits.Allocate(1000, 1000, px24RGB));
  EXPECT_FALSE(beyond.Allocate(1001, 1000, px24RGB));
  EXPECT_TRUE(beyond.IsEmpty());
  PxGlobalSettings().MaxPixels = 1000;
  EXPECT_EQ(PxGlobalSettings().ImageLimitProblem(40, 30, 8),
            "40 x 30 exceeds the pixel limit of 1000");
}

}  // namespace
}  // namespace ardenvale
