// Malformed and hostile files: every one fails with the abort flag, without
// reading outside the data or allocating what the file cannot describe.

#include <gtest/gtest.h>

#include "formats/bmp/bmp.h"
#include "imaging/core/global_settings.h"
#include "tests/formats/bmp/bmp_test_util.h"

namespace ardenvale::test {
namespace {

struct TBadCase {
  const char* name;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> Truncate(std::vector<uint8_t> d, size_t n) {
  d.resize(std::min(n, d.size()));
  return d;
}

// Rows are padded to four bytes: a width of 5 needs 15 bytes and takes 16. The product is formed
// in 64 bits because a width of 0x7FFFFFFF times 3 would overflow 32.
TBmpSpec Plain24(int32_t w, int32_t h) {
  TBmpSpec s;
  s.width = w;
  s.height = h;
  // Data for at most a small image: huge sizes get far too little.
  const int64_t bytes = (int64_t{w} * 3 + 3) / 4 * 4 * h;
  s.pixels.assign(static_cast<size_t>(std::min<int64_t>(bytes, 4096)), 0x55);
  return s;
}

// The 256 palette entries are complete, so a case built on this fails for its run-length data and
// not for its colours.
TBmpSpec Rle8(int32_t w, int32_t h, std::vector<uint8_t> data) {
  TBmpSpec s;
  s.width = w;
  s.height = h;
  s.bitsPerPixel = 8;
  s.compression = 1;
  s.palette.assign(256, TRGB{});
  s.pixels = std::move(data);
  return s;
}

std::vector<TBadCase> BadFiles() {
  std::vector<TBadCase> cases;
  const auto good = BuildBmp(Plain24(4, 4));
  cases.push_back({"empty", {}});
  cases.push_back({"signature only", {'B', 'M'}});
  cases.push_back({"file header cut", Truncate(good, 10)});
  cases.push_back({"info header cut", Truncate(good, 30)});
  // A 4 x 4 picture has 48 pixel bytes in rows of 12, so losing 20 removes the last row and part
  // of the one before.
  cases.push_back({"pixel rows cut", Truncate(good, good.size() - 20)});
  auto wrongSig = good;
  wrongSig[0] = 'X';
  cases.push_back({"wrong signature", wrongSig});
  auto hugeHeader = good;
  // Bytes 14 to 17 hold the info header's size, which becomes 0xFFFFFFFF.
  hugeHeader[14] = hugeHeader[15] = hugeHeader[16] = hugeHeader[17] = 0xFF;
  cases.push_back({"header size beyond stream", hugeHeader});

  TBmpSpec pal;
  pal.bitsPerPixel = 8;
  pal.coloursUsed = 256;
  pal.palette.assign(10, TRGB{});
  cases.push_back({"palette beyond file", BuildBmp(pal)});
  TBmpSpec corePal;
  // The 12-byte header has no field for the number of colours, so 8 bits per pixel imply 256
  // entries, of which 20 are there.
  corePal.headerSize = 12;
  corePal.bitsPerPixel = 8;
  corePal.palette.assign(20, TRGB{});
  cases.push_back({"core palette beyond file", BuildBmp(corePal)});

  cases.push_back({"width beyond the data", BuildBmp(Plain24(0x7FFFFFFF, 1))});
  // The sides are changed after the pixels were made, so one row of data stands behind a claim of
  // 2^32 pixels, a count that wraps to 0 in 32 bits.
  TBmpSpec huge = Plain24(1, 1);
  huge.width = 65536;
  huge.height = 65536;
  cases.push_back({"pixels beyond the limit", BuildBmp(huge)});
  TBmpSpec negWidth = Plain24(1, 1);
  negWidth.width = -5;
  cases.push_back({"negative width", BuildBmp(negWidth)});
  TBmpSpec minHeight = Plain24(1, 1);
  // This height has no positive counterpart in 32 bits, so a reader cannot simply negate it as it
  // would for a top-down picture.
  minHeight.height = INT32_MIN;
  cases.push_back({"height of -2^31", BuildBmp(minHeight)});
  TBmpSpec wideRow = Plain24(1, 1);
  // At four bytes per pixel the row is 2^32 bytes long, which 32-bit arithmetic would see as 0.
  wideRow.width = 0x40000000;
  wideRow.bitsPerPixel = 32;
  cases.push_back({"row length overflowing 32 bits", BuildBmp(wideRow)});
  auto offset = good;
  // The offset is little-endian, so the two low bytes make it 0xFFF0 = 65520, far past the end.
  offset[10] = 0xF0;
  offset[11] = 0xFF;
  cases.push_back({"pixel offset beyond file", offset});

  // Run-length data.
  cases.push_back({"RLE image far larger than its data", BuildBmp(Rle8(20000, 20000, {0, 1}))});
  // A pair is a count and a value: 9 pixels for a row of 4. In the next cases 0, 2 moves by the
  // two bytes after it, here 5 rows down in a picture of 2, and 0, 40 announces 40 literal bytes
  // where three follow.
  cases.push_back({"RLE run past the row", BuildBmp(Rle8(4, 2, {9, 1, 0, 0, 4, 1, 0, 1}))});
  cases.push_back({"RLE delta below the image", BuildBmp(Rle8(4, 2, {0, 2, 0, 5, 1, 1, 0, 1}))});
  cases.push_back({"RLE absolute run past the data", BuildBmp(Rle8(4, 2, {0, 40, 1, 2, 3}))});
  cases.push_back({"RLE data ending before the last row", BuildBmp(Rle8(4, 3, {4, 1, 0, 0}))});
  cases.push_back({"RLE without data", BuildBmp(Rle8(4, 3, {}))});
  // In RLE4 a byte holds two pixels, so 30 literal pixels need 15 bytes, and two are present.
  TBmpSpec rle4 = Rle8(4, 1, {0, 30, 0x12, 0x34});
  rle4.bitsPerPixel = 4;
  rle4.compression = 2;
  rle4.palette.assign(16, TRGB{});
  cases.push_back({"RLE4 absolute run past the data", BuildBmp(rle4)});
  return cases;
}

TEST(BmpBadInput, EveryCaseFailsCleanly) {
  for (const TBadCase& c : BadFiles()) {
    auto r = ReadBmpBytes(c.data);
    EXPECT_TRUE(r->aborting) << c.name;
    // Nothing larger than the file describes was allocated.
    EXPECT_LE(static_cast<int64_t>(r->bitmap.Width()) * r->bitmap.Height(), 4 * 4 + 20000)
        << c.name;
  }
}

TEST(BmpBadInput, MaxPixelsBoundsEveryAllocation) {
  auto& g = PxGlobalSettings();
  const int64_t saved = g.MaxPixels;
  // The picture is valid and has 16 pixels, one more than allowed, so the limit alone can refuse
  // it. The setting is global and is put back right after the read, so that later tests in the
  // process are not bound by it.
  g.MaxPixels = 15;
  auto r = ReadBmpBytes(BuildBmp(Plain24(4, 4)));
  g.MaxPixels = saved;
  EXPECT_TRUE(r->aborting);
  EXPECT_TRUE(r->bitmap.IsEmpty());
}

TEST(BmpBadInput, RandomCorruptionNeverCrashes) {
  // Flipped bytes over valid files of every kind; only the absence of
  // crashes and sanitizer reports is checked here.
  std::vector<std::vector<uint8_t>> seeds = {
      BuildBmp(Plain24(5, 3)),
      BuildBmp(Rle8(6, 4, {3, 1, 0, 3, 1, 2, 3, 0, 0, 0, 2, 4, 2, 6, 7, 0, 1}))};
  TBmpSpec bits;
  bits.bitsPerPixel = 32;
  bits.compression = 3;
  bits.headerSize = 124;
  bits.width = 3;
  bits.height = 2;
  bits.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  bits.pixels.assign(24, 0x99);
  seeds.push_back(BuildBmp(bits));
  // A fixed start value makes every run corrupt the same bytes, so a crash can be repeated. The
  // state carries on from one seed file to the next.
  uint32_t s = 12345;
  int failures = 0;
  for (const auto& seed : seeds)
    for (int round = 0; round < 300; ++round) {
      auto d = seed;
      for (int k = 0; k < 3; ++k) {
        s = s * 1664525u + 1013904223u;
        // Position and value come from the higher bits, because the low bits of such a generator
        // repeat after a short period.
        d[(s >> 8) % d.size()] = static_cast<uint8_t>(s >> 24);
      }
      failures += ReadBmpBytes(d)->aborting ? 1 : 0;
    }
  // A changed pixel byte can leave a file valid, so single rounds may succeed; but no failure in
  // 900 rounds would mean that errors go unnoticed.
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace ardenvale::test
