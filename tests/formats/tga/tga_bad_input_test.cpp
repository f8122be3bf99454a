// Broken and hostile files: each fails through the driver with a reason of
// the expected kind, and nothing larger than the data can describe is
// allocated.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/core/global_settings.h"
#include "tests/formats/tga/tga_test_util.h"

namespace ardenvale::test {
namespace {

// One damaged file and the way it must fail. The cases that clear beforeAllocation have run-length
// data whose end shows only while decoding, so a bitmap may already exist.
struct TBadCase {
  std::string name;
  TBytes data;
  TIOFailure category;
  // The header alone tells: no image may be allocated at all.
  bool beforeAllocation = true;
};

TTgaSpec Grey(uint16_t w, uint16_t h, TBytes pixels, bool runLength = false) {
  TTgaSpec s;
  // TGA type 3 is uncompressed grey and 11 its run-length form. Pixels must then hold packets
  // instead of plain samples.
  s.imageType = runLength ? 11 : 3;
  s.depth = 8;
  s.width = w;
  s.height = h;
  s.pixels = std::move(pixels);
  return s;
}

TBytes Cut(TBytes d, size_t n) {
  d.resize(std::min(n, d.size()));
  return d;
}

std::vector<TBadCase> BadFiles() {
  std::vector<TBadCase> cases;
  const TBytes good = BuildTga(Grey(4, 4, TBytes(16, 9)));
  cases.push_back({"empty", {}, frTruncated});
  cases.push_back({"header cut", Cut(good, 10), frTruncated});
  cases.push_back({"last row cut", Cut(good, good.size() - 2), frTruncated});

  // Each change is applied to a fresh copy of a valid 4 x 4 file, so one case never carries over
  // into the next.
  auto header = [&](auto change) {
    TTgaSpec s = Grey(4, 4, TBytes(16, 9));
    change(s);
    return BuildTga(s);
  };
  cases.push_back({"image type 0", header([](TTgaSpec& s) { s.imageType = 0; }), frUnsupported});
  cases.push_back({"image type 32", header([](TTgaSpec& s) { s.imageType = 32; }), frUnsupported});
  cases.push_back({"pixel depth 12", header([](TTgaSpec& s) { s.depth = 12; }), frUnsupported});
  cases.push_back({"colour-map type 2", header([](TTgaSpec& s) { s.mapType = 2; }), frUnsupported});
  cases.push_back({"colour-map entries of 8 bits", header([](TTgaSpec& s) {
                     s.mapType = 1;
                     s.mapLength = 4;
                     s.mapEntryBits = 8;
                   }),
                   frUnsupported});
  cases.push_back({"no pixels", header([](TTgaSpec& s) { s.width = 0; }), frCorrupt});
  cases.push_back({"image ID past the end", header([](TTgaSpec& s) {
                     s.idLength = 200;
                     s.pixels.clear();
                   }),
                   frTruncated});
  // The map would need 65535 entries of 4 bytes, 262140 in all, and none are supplied.
  cases.push_back({"colour map past the end", header([](TTgaSpec& s) {
                     s.mapType = 1;
                     s.mapLength = 65535;
                     s.mapEntryBits = 32;
                   }),
                   frTruncated});

  // Sizes beyond the pixel limit, and sizes under it that the data cannot hold.
  TTgaSpec huge = Grey(65535, 65535, TBytes(4096, 1));
  cases.push_back({"65535 x 65535", BuildTga(huge), frTooLarge});
  // 900 million pixels of 4 bytes call for 3.6 GB against 4096 bytes present.
  huge.width = huge.height = 30000;
  huge.imageType = 2;
  huge.depth = 32;
  cases.push_back({"30000 x 30000 with 4 KiB of pixels", BuildTga(huge), frTruncated});
  huge.imageType = 10;
  // Even 128 pixels for each of the 64 bytes would make only 8192, so the size can be refused
  // without decoding a packet.
  huge.pixels.assign(64, 0xFF);  // 32 packets of 128 pixels at most
  cases.push_back({"30000 x 30000 run-length coded in 64 bytes", BuildTga(huge), frTruncated});
  // A row of 64 one-bit pixels takes 8 bytes; 100 rows need 800 and 700 are there.
  cases.push_back({"1-bit rows past the end", BuildTga([] {
                     TTgaSpec s = Grey(64, 100, TBytes(700, 0));
                     s.depth = 1;
                     return s;
                   }()),
                   frTruncated});

  // Run-length data that ends early.
  cases.push_back({"literal packet past the end", BuildTga(Grey(4, 4, {0x7F, 1, 2, 3}, true)),
                   frTruncated, false});
  // The top bit of a packet byte marks a repeat and the low seven bits hold the count less one:
  // 0x8F repeats a pixel 16 times, the whole image, but the pixel's byte is missing.
  cases.push_back({"repeated packet without its pixel", BuildTga(Grey(4, 4, {0x8F}, true)),
                   frTruncated, false});
  // 0x87 gives 8 pixels, which fill two of the four rows.
  cases.push_back({"packets end before the last row", BuildTga(Grey(4, 4, {0x87, 5}, true)),
                   frTruncated, false});
  // One repeated pixel of three bytes, of which two are present.
  TTgaSpec colour = Grey(3, 2, {0x80, 1, 2}, true);
  colour.imageType = 10;
  colour.depth = 24;
  cases.push_back({"repeated colour cut inside the pixel", BuildTga(colour), frTruncated, false});
  return cases;
}

TEST(TgaBadInput, EveryCaseFailsWithItsReasonAndWithinTheData) {
  for (const TBadCase& c : BadFiles()) {
    auto r = LoadTga(c.data);
    EXPECT_FALSE(r->ok) << c.name;
    EXPECT_EQ(r->status.Failure.Category, c.category) << c.name << ": " << r->status.Failure.Text();
    EXPECT_FALSE(r->status.Failure.Detail.empty()) << c.name;
    if (c.beforeAllocation) {
      EXPECT_TRUE(r->bitmap.IsEmpty()) << c.name;
    } else {
      // A packet yields at most 128 pixels and takes at least one byte, which bounds what the data
      // could describe. The product is formed in 64 bits so that a huge size cannot overflow.
      EXPECT_LE(int64_t{r->bitmap.Width()} * r->bitmap.Height(),
                int64_t{128} * static_cast<int64_t>(c.data.size()))
          << c.name;
    }
    EXPECT_FALSE(r->bitmap.HasAlphaChannel()) << c.name;
  }
}

TEST(TgaBadInput, PixelLimitIsCheckedBeforeAllocating) {
  auto& g = PxGlobalSettings();
  const int64_t saved = g.MaxPixels;
  // One less than the 16 pixels of the file, so the check is tried right at its edge.
  g.MaxPixels = 15;
  auto r = LoadTga(BuildTga(Grey(4, 4, TBytes(16, 9))));
  // Restored before the expectations, as the limit is shared by the whole process.
  g.MaxPixels = saved;
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->status.Failure.Category, frTooLarge);
  EXPECT_EQ(r->status.Failure.Detail, "4 x 4 exceeds the pixel limit");
  EXPECT_TRUE(r->bitmap.IsEmpty());
}

TEST(TgaBadInput, TruncatedRowIsNamedInTheReason) {
  // 0x87 fills rows 1 and 2 with the value 5. 0x00 then announces one literal pixel for row 3, and
  // the data ends before it.
  auto r = LoadTga(BuildTga(Grey(4, 4, {0x87, 5, 0x00}, true)));
  EXPECT_EQ(r->status.Failure.Detail, "stored row 3 of 4: data ends");
}

}  // namespace
}  // namespace ardenvale::test
