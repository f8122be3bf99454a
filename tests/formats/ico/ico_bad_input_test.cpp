// Malformed and hostile icons and cursors through the load driver: each
// fails with the expected reason and allocates nothing beyond what the data
// can hold.

#include <gtest/gtest.h>

#include "imaging/io/format_module.h"
#include "imaging/io/image_io.h"
#include "tests/formats/ico/ico_test_util.h"

namespace ardenvale::icotest {
namespace {

// One damaged file and the outcome the load driver has to give for it. BadFiles fills the fields
// by position, so a new field belongs at the end and needs a default.
struct TBadCase {
  std::string name;
  TBytes data;
  TIOFailure want;
  int32_t fileType = ftICO;
  int32_t index = 0;
};

// Only ever shortens: a length past the end leaves the data whole, where a plain resize would
// append zeros.
TBytes Cut(TBytes d, size_t n) {
  d.resize(std::min(n, d.size()));
  return d;
}

// A valid 6 x 5 entry for the cases to damage. A 24-bit row is 18 bytes padded to 20, so the
// 24-bit file has 22 + 40 + 100 + 20 = 182 bytes. For 8 bits BuildDib pads the two colours to 256.
TDibLayout Small(uint16_t bits) {
  TDibLayout s;
  s.width = 6;
  s.height = 5;
  s.bits = bits;
  s.palette = {MakeRGB(1, 2, 3), MakeRGB(4, 5, 6)};
  return s;
}

// Patches the little-endian 32-bit value at At.
TBytes With32(TBytes d, size_t at, uint32_t v) {
  // Lowest byte first; at() throws if the patch would leave the data, so a wrong offset shows up.
  for (int i = 0; i < 4; ++i) d.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
  return d;
}

constexpr size_t kEntry = 6 + 16;  // the first entry's data in a one-entry file

std::vector<TBadCase> BadFiles() {
  std::vector<TBadCase> cases;
  const TBytes good24 = BuildIconFile(1, {EntryOf(Small(24))});
  const TBytes good8 = BuildIconFile(1, {EntryOf(Small(8))});
  cases.push_back({"empty", {}, frTruncated});
  cases.push_back({"header cut", {0, 0, 1, 0}, frTruncated});
  cases.push_back({"no entries", {0, 0, 1, 0, 0, 0, 1, 2, 3, 4}, frCorrupt});
  TBytes many = good24;
  // The directory would need 6 + 16 x 65535 = 1048566 bytes; the file has 182.
  many[4] = many[5] = 0xFF;
  cases.push_back({"65535 entries in a small file", many, frTruncated});
  cases.push_back({"directory cut", Cut(good24, 15), frTruncated});
  cases.push_back({"entry offset beyond the data", With32(good24, 6 + 12, 0x7FFFFFF0), frCorrupt});
  // The data now starts at byte 162 of 182, which leaves half of the 40-byte info header.
  cases.push_back({"entry header cut",
                   With32(good24, 6 + 12, static_cast<uint32_t>(good24.size() - 20)), frTruncated});
  cases.push_back({"core header of 12 bytes", With32(good24, kEntry, 12), frUnsupported});
  cases.push_back({"header size beyond the data", With32(good24, kEntry, 0x10000000), frCorrupt});
  TBytes noDepth = good24;
  noDepth[6 + 6] = noDepth[6 + 7] = 0;              // directory bit count
  noDepth[kEntry + 14] = noDepth[kEntry + 15] = 0;  // header bit count
  cases.push_back({"no depth anywhere", noDepth, frCorrupt});
  // The patch is 32 bits wide and runs on into the compression field, which stays 0 because the
  // value is below 65536.
  cases.push_back({"16 bits per pixel", With32(good24, kEntry + 14, 16), frUnsupported});
  cases.push_back({"7 bits per pixel", With32(good24, kEntry + 14, 7), frUnsupported});
  // The directory bytes are cleared as well, so no place in the file still says 6 x 5.
  TBytes zero = With32(With32(good24, kEntry + 4, 0), kEntry + 8, 0);
  zero[6] = zero[7] = 0;
  cases.push_back({"zero size", zero, frCorrupt});
  TBytes negative = With32(good24, kEntry + 8, static_cast<uint32_t>(-10));
  negative[6] = negative[7] = 0;
  cases.push_back({"negative height", negative, frCorrupt});
  // The header height counts colour rows and mask together, hence twice the side.
  TBytes huge = With32(With32(good24, kEntry + 4, 65535), kEntry + 8, 2 * 65535);
  huge[6] = huge[7] = 0;
  cases.push_back({"65535 x 65535 beyond the pixel limit", huge, frTooLarge});
  // This size is expected to pass the pixel limit and fail on the data: the colour rows alone
  // would take 90000 x 30000 bytes.
  TBytes large = With32(With32(good24, kEntry + 4, 30000), kEntry + 8, 2 * 30000);
  large[6] = large[7] = 0;
  cases.push_back({"30000 x 30000 with a few bytes of data", large, frTruncated});
  // Keeps 30 of the 100 colour bytes, one and a half rows.
  cases.push_back({"colour rows cut", Cut(good24, kEntry + 40 + 30), frTruncated});
  cases.push_back({"palette cut", Cut(good8, kEntry + 40 + 100), frTruncated});
  cases.push_back({"8-bit entry without its AND mask", Cut(good8, good8.size() - 4), frTruncated});
  TEntryLayout png;
  png.data = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  png.data.resize(60, 0x41);
  // The first chunk claims 0x41414141 bytes, far more than the entry holds.
  cases.push_back({"broken PNG entry", BuildIconFile(1, {png}), frTruncated});
  cases.push_back({"PNG entry of a cursor", BuildIconFile(2, {png}), frUnsupported, ftCUR});
  cases.push_back({"entry index beyond the directory", good24, frUnsupported, ftICO, 3});
  cases.push_back({"negative entry index", good24, frUnsupported, ftCUR, -1});
  return cases;
}

TEST(IcoBadInput, EveryCaseFailsWithItsReason) {
  for (const TBadCase& c : BadFiles()) {
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.Params().SetImageIndex(c.index);
    TPxSpanStream stream(c.data.data(), static_cast<int64_t>(c.data.size()));
    EXPECT_FALSE(io.LoadFromStream(stream, c.fileType)) << c.name;
    EXPECT_TRUE(io.Aborting) << c.name;
    EXPECT_EQ(io.Status.Failure.Category, c.want) << c.name << ": " << io.Status.Failure.Text();
    EXPECT_FALSE(io.Status.Failure.Detail.empty()) << c.name;
    // Nothing larger than the data describes was allocated.
    EXPECT_LE(int64_t{bitmap.Width()} * bitmap.Height(), 64) << c.name;

    // A parameter read of the same data fails or stays within the data too.
    TImageIO probe;
    // A second stream starts at position 0 again. The probe keeps its default image index, so the
    // two index cases hand it an intact file and the read may succeed.
    TPxSpanStream again(c.data.data(), static_cast<int64_t>(c.data.size()));
    if (probe.ReadParamsFromStream(again, c.fileType)) {
      EXPECT_GE(probe.Params().Width, 1) << c.name;
    }
  }
}

TEST(IcoBadInput, PageCounterStaysWithinTheDirectory) {
  const TBytes good = BuildIconFile(1, {EntryOf(Small(24)), EntryOf(Small(8))});
  TPxSpanStream whole(good.data(), static_cast<int64_t>(good.size()));
  const TFormatModule* icon = FindFormat(ftICO);
  ASSERT_TRUE(icon && icon->CountPages);
  EXPECT_EQ(icon->CountPages(whole), 2);
  EXPECT_EQ(whole.Position(), 0);
  TBytes many = good;
  // A count the file cannot hold gives 0 pages, not 65535 and not the two that are there.
  many[4] = many[5] = 0xFF;
  TPxSpanStream lying(many.data(), static_cast<int64_t>(many.size()));
  EXPECT_EQ(icon->CountPages(lying), 0);
}

}  // namespace
}  // namespace ardenvale::icotest
