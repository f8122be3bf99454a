#include "formats/gif/gif_lzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>

#include "gif_test_util.h"
#include "imaging/core/stream.h"

namespace ardenvale {
namespace {

using giftest::Bytes;
using giftest::CodePacker;

Bytes Encode(int w, int h, int bits, const Bytes& pixels, bool interlaced) {
  TPxMemoryStream s;
  GifLzwEncode(s, h, w, bits, pixels.data(), interlaced);
  return s.Data();
}

// Decodes Data into a w x h buffer pre-filled with 0xEE; reports where the
// stream was left.
Bytes Decode(const Bytes& data, int w, int h, bool interlaced, int64_t* endPosition = nullptr) {
  TPxMemoryStream s(data);
  Bytes out(size_t(w) * h, 0xEE);
  GifLzwDecode(s, h, w, out.data(), interlaced);
  if (endPosition) *endPosition = s.Position();
  return out;
}

Bytes RandomPixels(size_t n, int bits, uint32_t seed, int runLength = 1) {
  std::mt19937 rng(seed);
  Bytes p(n);
  for (size_t i = 0; i < n; ++i)
    p[i] = (i % runLength == 0 || i == 0) ? static_cast<uint8_t>(rng() & ((1u << bits) - 1))
                                          : p[i - 1];
  return p;
}

TEST(GifLzw, RoundTripsEveryDepthAndShape) {
  struct Case {
    int w, h, bits;
    bool interlaced;
    int run;
  };
  // Random data fills the 4096-entry table and forces clear codes; runs make
  // long strings; odd sizes exercise the interlace passes.
  const Case cases[] = {
      {1, 1, 1, false, 1},     {1, 1, 8, true, 1},      {9, 3, 1, false, 1},
      {17, 5, 2, true, 1},     {31, 9, 3, false, 2},    {64, 33, 4, true, 3},
      {100, 100, 5, false, 1}, {7, 200, 6, true, 1},    {300, 211, 7, false, 5},
      {512, 512, 8, false, 1}, {257, 129, 8, true, 40}, {1000, 7, 8, false, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.w << "x" << c.h << " bits " << c.bits << (c.interlaced ? " interlaced" : ""));
    const Bytes pixels = RandomPixels(size_t(c.w) * c.h, c.bits, c.w * 31 + c.h, c.run);
    const Bytes data = Encode(c.w, c.h, c.bits, pixels, c.interlaced);
    int64_t end = 0;
    EXPECT_EQ(Decode(data, c.w, c.h, c.interlaced, &end), pixels);
    EXPECT_EQ(end, static_cast<int64_t>(data.size()));
  }
}

TEST(GifLzw, OneBitImageUsesCodeSizeTwo) {
  const Bytes pixels{0, 1, 1, 0};
  const Bytes data = Encode(2, 2, 1, pixels, false);
  ASSERT_GE(data.size(), 3u);
  EXPECT_EQ(data[0], 2);
  // The first 3-bit code is the clear code 4.
  EXPECT_EQ(data[2] & 0x07, 4);
  EXPECT_EQ(Decode(data, 2, 2, false), pixels);
}

TEST(GifLzw, SubBlocksHold254BytesThenRemainderAndTerminator) {
  const Bytes pixels = RandomPixels(200 * 200, 8, 7);
  const Bytes data = Encode(200, 200, 8, pixels, false);
  size_t at = 1, full = 0;
  while (data[at] == 254) {
    at += 255;
    ++full;
  }
  ASSERT_GT(full, 2u);
  const size_t last = data[at];
  EXPECT_GT(last, 0u);
  EXPECT_LT(last, 254u);
  EXPECT_EQ(at + 1 + last + 1, data.size());
  EXPECT_EQ(data.back(), 0);
}

TEST(GifLzw, InterlacedEncodingEmitsPassOrder) {
  EXPECT_EQ(Decode(Encode(2, 3, 2, {0, 0, 1, 1, 2, 2}, true), 2, 3, false),
            (Bytes{0, 0, 2, 2, 1, 1}));
  int32_t rows[11];
  GifRowOrder(11, true, rows);
  EXPECT_EQ(std::vector<int32_t>(rows, rows + 11),
            (std::vector<int32_t>{0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9}));
}

// Hand-made code streams with minimum code size 2: clear 4, end 5, first
// free code 6; codes are 3 bits wide until the table reaches code 8.
struct DecodeCase {
  const char* name;
  std::vector<std::pair<int, int>> codes;  // code, width
  int width;                               // of the 1-row buffer
  Bytes expected;                          // after decoding (0xEE = untouched)
  bool fails;
};

TEST(GifLzw, HandMadeCodeStreams) {
  const DecodeCase cases[] = {
      {"plain", {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {5, 4}}, 4, {1, 2, 3, 0}, false},
      {"first code not clear is dropped",
       {{1, 3}, {2, 3}, {3, 3}, {0, 3}, {5, 4}},
       4,
       {2, 3, 0, 0xEE},
       false},
      {"code equal to next free as second code",
       {{4, 3}, {1, 3}, {6, 3}, {2, 3}, {5, 4}},
       4,
       {1, 1, 1, 2},
       false},
      {"code beyond the table", {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, 4, {}, true},
      {"end right after clear with data following",
       {{4, 3}, {5, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 3}},
       4,
       {},
       true},
      {"surplus pixels dropped",
       {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {1, 4}, {2, 4}, {3, 4}, {5, 4}},
       4,
       {1, 2, 3, 0},
       false},
      {"no end code", {{4, 3}, {3, 3}, {3, 3}, {3, 3}, {1, 4}}, 5, {3, 3, 3, 1, 0xEE}, false},
      {"repeated clears",
       {{4, 3}, {4, 3}, {4, 3}, {2, 3}, {4, 3}, {3, 3}, {5, 3}},
       4,
       {2, 3, 0xEE, 0xEE},
       false},
      // The last pixel's code lies wholly in the final byte, which was
      // fetched for the code before it.
      {"last code in the final byte",
       {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}},
       3,
       {1, 2, 3},
       false},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    CodePacker p;
    for (const auto& [code, width] : c.codes) p.Put(code, width);
    const Bytes data = giftest::ImageData(2, p.Finish());
    int64_t end = -1;
    const Bytes out = Decode(data, c.width, 1, false, &end);
    if (c.fails) {
      EXPECT_EQ(end, 0) << "the stream goes back to the code size byte";
    } else {
      EXPECT_EQ(end, static_cast<int64_t>(data.size()));
      EXPECT_EQ(out, c.expected);
    }
  }
}

TEST(GifLzw, RejectsCodeSizesOutsideTwoToNine) {
  for (int m : {0, 1, 10, 12, 255}) {
    const Bytes data{static_cast<uint8_t>(m), 1, 0x00, 0};
    int64_t end = -1;
    const Bytes out = Decode(data, 2, 1, false, &end);
    EXPECT_EQ(end, 0) << m;
    EXPECT_EQ(out, (Bytes{0xEE, 0xEE})) << m;
  }
}

TEST(GifLzw, MissingTerminatorAndTruncationDecodeWhatIsThere) {
  // 7-bit pixels, so the fill value 0xEE marks the pixels not reached.
  const Bytes pixels = RandomPixels(50 * 40, 7, 11);
  const Bytes full = Encode(50, 40, 7, pixels, false);
  for (size_t cut : {size_t{1}, size_t{2}, size_t{100}, full.size() / 2, full.size() - 1}) {
    SCOPED_TRACE(cut);
    const Bytes data(full.begin(), full.begin() + static_cast<long>(cut));
    int64_t end = -1;
    const Bytes out = Decode(data, 50, 40, false, &end);
    EXPECT_EQ(end, static_cast<int64_t>(cut));
    // The decoded part is exactly a prefix of the image.
    const size_t reached = std::find(out.begin(), out.end(), 0xEE) - out.begin();
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(reached), pixels.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(reached), out.end(),
                            [](uint8_t v) { return v == 0xEE; }));
    if (cut > 100) {
      EXPECT_GT(reached, 0u);
    }
  }
}

TEST(GifLzw, FullTableKeepsDecodingWithTwelveBitCodes) {
  // Literal codes only, no clear: each adds an entry until the table is
  // full at 4096; afterwards codes stay 12 bits wide and add nothing.
  const int m = 8;
  CodePacker p;
  int width = m + 1, next = (1 << m) + 2;
  Bytes expected;
  p.Put(1 << m, width);
  for (int i = 0; i < 5000; ++i) {
    const int literal = (i * 7) & 0xFF;
    p.Put(literal, width);
    expected.push_back(static_cast<uint8_t>(literal));
    if (i > 0 && next < 4096) {
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
  }
  // A code from the full table: entry 258 = literal 0 followed by literal 7.
  p.Put(258, 12);
  expected.insert(expected.end(), {0, 7});
  p.Put((1 << m) + 1, 12);
  const Bytes data = giftest::ImageData(m, p.Finish());
  int64_t end = -1;
  const Bytes out = Decode(data, static_cast<int>(expected.size()), 1, false, &end);
  EXPECT_EQ(end, static_cast<int64_t>(data.size()));
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace ardenvale
