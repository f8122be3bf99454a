#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "documents/codecs.h"
#include "tests/documents/document_test_util.h"

namespace ardenvale::documents {
namespace {

// An ASCII85 decoder written from the format's definition, for round trips.
std::vector<uint8_t> DecodeAscii85(const std::string& text, bool* sawEnd) {
  std::vector<uint8_t> out;
  uint32_t group[5];
  int n = 0;
  *sawEnd = false;
  auto flush = [&](int count) {
    for (int k = count; k < 5; ++k) group[k] = 84;
    uint64_t v = 0;
    for (int k = 0; k < 5; ++k) v = v * 85 + group[k];
    for (int k = 0; k < count - 1; ++k) out.push_back(static_cast<uint8_t>(v >> (24 - 8 * k)));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '~') {
      *sawEnd = i + 1 < text.size() && text[i + 1] == '>';
      break;
    }
    if (c == '\r' || c == '\n') continue;
    if (c == 'z' && n == 0) {
      out.insert(out.end(), 4, 0);
      continue;
    }
    group[n++] = static_cast<uint32_t>(c - '!');
    if (n == 5) {
      flush(5);
      n = 0;
    }
  }
  if (n > 0) flush(n);
  return out;
}

TEST(Ascii85Test, KnownGroupsZeroGroupsAndShortEnds) {
  struct Case {
    std::vector<uint8_t> data;
    std::string text;
    int64_t characters;
  };
  const Case cases[] = {
      {{}, "~>\r\n", 0},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "zz~>\r\n", 2},
      // A zero group that is not complete is written as digits, not "z".
      {{0, 0}, "!!!~>\r\n", 3},
      {{'M', 'a', 'n', ' '}, "9jqo^~>\r\n", 5},
      {{'M', 'a', 'n', ' ', 's'}, "9jqo^Er~>\r\n", 7},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "s8W-!~>\r\n", 5},
      {{0, 0, 0, 0, 1}, "z!<~>\r\n", 3},
  };
  for (const Case& c : cases) {
    std::string out;
    int64_t counter = 0;
    Ascii85Encode(c.data.data(), static_cast<int64_t>(c.data.size()), out, counter);
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(counter, c.characters) << c.text;
  }
}

TEST(Ascii85Test, LinesBreakAfterTheGroupThatPassesSeventyFourCharacters) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  std::string out;
  int64_t counter = 5;  // the counter adds to what it held
  Ascii85Encode(data.data(), static_cast<int64_t>(data.size()), out, counter);
  EXPECT_EQ(counter, 5 + 375);
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  // 15 groups of five make 75 characters: the group that passes 74 ends
  // the line, so 75 groups fill five lines and the end marker has its own.
  ASSERT_EQ(all.size(), 6u);
  for (size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ(all[i].size(), 76u) << i;
  for (size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ(all[i].back(), '\r') << i;
  EXPECT_EQ(all.back(), "~>\r");
  bool end = false;
  EXPECT_EQ(DecodeAscii85(out, &end), data);
  EXPECT_TRUE(end);
}

TEST(Ascii85Test, RandomDataOfEveryTailLengthRoundTrips) {
  std::mt19937 rng(7);
  for (int length : {1, 2, 3, 4, 5, 6, 7, 63, 64, 65, 1001}) {
    std::vector<uint8_t> data(static_cast<size_t>(length));
    for (auto& b : data) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
    std::string out;
    int64_t counter = 0;
    Ascii85Encode(data.data(), length, out, counter);
    bool end = false;
    EXPECT_EQ(DecodeAscii85(out, &end), data) << length;
    EXPECT_TRUE(end);
    for (const char c : out)
      EXPECT_TRUE(c == '\r' || c == '\n' || (c >= '!' && c <= 'u') || c == 'z' || c == '~')
          << length;
  }
}

TEST(RunLengthTest, DecodesBackAndEndsWithTheEndOfDataByte) {
  std::mt19937 rng(3);
  std::vector<uint8_t> noisy(1000);
  for (auto& b : noisy) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> mixed;
  for (int i = 0; i < 40; ++i) {
    mixed.insert(mixed.end(), static_cast<size_t>(i * 7 % 300), static_cast<uint8_t>(i));
    mixed.push_back(static_cast<uint8_t>(rng()));
    mixed.push_back(static_cast<uint8_t>(rng()));
  }
  const std::vector<std::vector<uint8_t>> cases = {
      {},
      {42},
      {1, 1},
      std::vector<uint8_t>(128, 9),
      std::vector<uint8_t>(129, 9),
      std::vector<uint8_t>(1000, 0),
      noisy,
      mixed,
  };
  for (const auto& data : cases) {
    std::vector<uint8_t> coded;
    RunLengthEncode(data.data(), static_cast<int64_t>(data.size()), coded);
    ASSERT_FALSE(coded.empty());
    EXPECT_EQ(coded.back(), 128);
    bool end = false;
    EXPECT_EQ(test::DecodeRunLength(coded, &end), data) << data.size();
    EXPECT_TRUE(end);
    // Nothing follows the end-of-data byte.
    size_t pos = 0;
    while (pos < coded.size()) {
      const uint8_t n = coded[pos];
      if (n == 128) break;
      pos += n < 128 ? n + 2u : 2u;
    }
    EXPECT_EQ(pos, coded.size() - 1);
  }
  // Long runs really shrink.
  std::vector<uint8_t> coded;
  RunLengthEncode(cases[5].data(), 1000, coded);
  EXPECT_LE(coded.size(), 20u);
}

TEST(FitImageTest, LargestSizeInsideTheAreaTruncated) {
  struct Case {
    int64_t iw, ih, aw, ah, w, h;
  };
  const Case cases[] = {
      {1190, 421, 595, 842, 595, 210},   // reduced by half, the height truncated
      {539, 100, 539, 786, 539, 100},    // exactly the area's width: unchanged
      {1190, 842, 595, 842, 595, 421},   // width limits
      {100, 400, 595, 842, 210, 842},    // height limits, enlarged
      {1, 1, 595, 842, 595, 595},        // a pixel grows to the area's width
      {6000, 4000, 297, 421, 297, 198},  // a huge image on A6
      {3, 7, 10, 10, 4, 10},             // 3 x 10/7 = 4.28...
      {100000, 1, 595, 842, 595, 1},     // the thin side stays at least 1
      {1, 100000, 595, 842, 1, 842},
      {50, 50, 0, 842, 1, 1},    // no room at all
      {50, 50, -10, -10, 1, 1},  // margins larger than the paper
  };
  for (const Case& c : cases) {
    const TFittedSize s = FitImage(c.iw, c.ih, c.aw, c.ah);
    EXPECT_EQ(s.Width, c.w) << c.iw << "x" << c.ih << " in " << c.aw << "x" << c.ah;
    EXPECT_EQ(s.Height, c.h) << c.iw << "x" << c.ih << " in " << c.aw << "x" << c.ah;
  }
}

TEST(FormatFixed2Test, TwoDecimalsWithAPoint) {
  EXPECT_EQ(FormatFixed2(297.5), "297.50");
  EXPECT_EQ(FormatFixed2(-0.5), "-0.50");
  EXPECT_EQ(FormatFixed2(842), "842.00");
  EXPECT_EQ(FormatFixed2(0.125), "0.12");  // halves go to the even neighbour
  EXPECT_EQ(FormatFixed2(1.0 / 3.0), "0.33");
}

}  // namespace
}  // namespace ardenvale::documents
