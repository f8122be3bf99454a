// The strip coders on their own: LZW, PackBits, CCITT, Deflate, and the
// directory builder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "formats/exif/ifd.h"
#include "formats/tiff/ccitt.h"
#include "formats/tiff/deflate.h"
#include "formats/tiff/lzw.h"
#include "formats/tiff/packbits.h"

namespace ardenvale::tiff {
namespace {

// Runs the strip coders on generated rows, decodes the result and compares bytes, and pins parts
// of the formats with hand-written bit patterns. The random inputs come from mt19937 with fixed
// seeds, so a failing case repeats with the same data. A round trip can hide a mistake that coder
// and decoder share, so some tests look at the coded stream itself, with ScanCodes for LZW, Bits
// for the fax codes and literal packets for PackBits. Damaged LZW streams are decoded into buffers
// filled with a marker byte, which shows up wherever nothing was written. The directory builder is
// checked by reading its output back.
std::vector<uint8_t> NoisyBytes(size_t n, uint32_t seed, int alphabet) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  // A small alphabet makes repeats likely and gives the coders something to match; 256 gives bytes
  // that hardly compress.
  for (auto& b : v) b = static_cast<uint8_t>(rng() % static_cast<uint32_t>(alphabet));
  return v;
}

// Walks the codes of a TIFF LZW stream by the format's width rule and counts
// the clear codes and the widest code seen.
struct CodeScan {
  int clears = 0;
  // Grows when a wider code has really been read, not when the table merely reaches the size for
  // it.
  int maxWidth = 9;
  bool endSeen = false;
};
// Tracks the table size without building any strings, since the width of the next code depends on
// nothing else.
CodeScan ScanCodes(const std::vector<uint8_t>& s) {
  CodeScan r;
  size_t bit = 0;
  // 256 is the clear code and 257 the end code, so the first free table entry is 258.
  int width = 9, next = 258;
  bool afterClear = true;
  // Stops when less than a whole code is left, so the padding bits of the last byte are not taken
  // for a code.
  while (bit + static_cast<size_t>(width) <= s.size() * 8) {
    int code = 0;
    // Codes run from the top bit down and cross byte ends: the second 9-bit code starts at bit 9,
    // which is mask 0x40 of byte 1.
    for (int k = 0; k < width; ++k, ++bit)
      code = (code << 1) | ((s[bit >> 3] >> (7 - (bit & 7))) & 1);
    r.maxWidth = std::max(r.maxWidth, width);
    // The clear code itself is read at the current width; the return to 9 bits holds from the code
    // after it.
    if (code == 256) {
      ++r.clears;
      width = 9;
      next = 258;
      afterClear = true;
      continue;
    }
    if (code == 257) {
      r.endSeen = true;
      break;
    }
    // The first code after a clear adds no string, because there is no previous code to extend.
    if (!afterClear) ++next;
    afterClear = false;
    // TIFF widens one code early, at 511 and not at 512. After a clear, 254 codes take 9 bits: one
    // that adds nothing and 253 that move next from 258 to 511. The 255th code takes 10 bits.
    if (next == 511) width = 10;
    if (next == 1023) width = 11;
    if (next == 2047) width = 12;
  }
  return r;
}

TEST(TiffLzw, RoundTripsUniformNoisyAndRowWiseInput) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  // Equal bytes make the encoder use a string right after defining it. The decoder reads 0x5A,
  // then 258 before it has entered 258, and must build that string from the previous one.
  const std::vector<Case> cases = {
      {"200000 equal bytes", std::vector<uint8_t>(200000, 0x5A)},
      {"200000 noisy bytes", NoisyBytes(200000, 7, 256)},
      {"few symbols", NoisyBytes(50000, 8, 3)},
      {"one byte", {42}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> enc =
        LzwEncodeBuffer(c.data.data(), static_cast<int64_t>(c.data.size()));
    std::vector<uint8_t> dec;
    ASSERT_TRUE(LzwDecodeBuffer(enc.data(), static_cast<int64_t>(enc.size()),
                                static_cast<int64_t>(c.data.size()), dec))
        << c.name;
    EXPECT_EQ(dec, c.data) << c.name;
    // The decoder knows the wanted size and could stop without the end code, so its presence is
    // checked separately.
    EXPECT_TRUE(ScanCodes(enc).endSeen) << c.name;
  }
}

TEST(TiffLzw, FullTableClearsAndWidthsGrowToTwelveBits) {
  // Random bytes seldom repeat a pair, so nearly each one adds a string. The codes between 258 and
  // the 12-bit limit are used up after about 4000 bytes, dozens of times in this input.
  const std::vector<uint8_t> data = NoisyBytes(200000, 11, 256);
  const std::vector<uint8_t> enc = LzwEncodeBuffer(data.data(), static_cast<int64_t>(data.size()));
  const CodeScan scan = ScanCodes(enc);
  EXPECT_GT(scan.clears, 1);  // the first clear, then one per full table
  EXPECT_EQ(scan.maxWidth, 12);
}

TEST(TiffLzw, HookCodersWorkRowByRowWithLeftovers) {
  // Rows of 37 bytes: decoded strings straddle row ends.
  const std::vector<uint8_t> data = NoisyBytes(37 * 500, 3, 4);
  TPxMemoryStream out;
  std::unique_ptr<TLzwCoderState> enc;
  // enc starts out null and links the calls, so the 500 rows form one code stream and not 500
  // separate ones.
  for (int r = 0; r < 500; ++r) TiffLzwCompress(data.data() + r * 37, 37, out, enc);
  // A null row of length 0 closes the stream. It has to come before out is read, and it must also
  // release the state.
  TiffLzwCompress(nullptr, 0, out, enc);
  EXPECT_EQ(enc, nullptr);
  std::unique_ptr<TLzwCoderState> dec;
  for (int r = 0; r < 500; ++r) {
    // The arguments are the same for all rows and the whole stream is passed again, so the read
    // position and any bytes decoded past a row end have to live in dec.
    const uint8_t* row = TiffLzwDecompress(out.Data().data(), out.Size(), 37, dec, 1);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(std::memcmp(row, data.data() + r * 37, 37), 0) << "row " << r;
  }
  // The same closing call on the decoding side; it needs no source data to release the state.
  TiffLzwDecompress(nullptr, 0, 0, dec, 1);
  EXPECT_EQ(dec, nullptr);
}

TEST(TiffLzw, FillOrderTwoReversesEveryByte) {
  const std::vector<uint8_t> data = NoisyBytes(3000, 5, 16);
  std::vector<uint8_t> enc = LzwEncodeBuffer(data.data(), 3000);
  // Bit k moves to bit 7 - k, so 0x80 becomes 0x01 and 0x06 becomes 0x60.
  for (auto& b : enc) {
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
      if (b & (1 << k)) r |= static_cast<uint8_t>(0x80 >> k);
    b = r;
  }
  // The last argument is the fill order. The mirroring has to be undone per byte before bits are
  // joined into codes, as the codes cross byte ends.
  TTiffLzwDecoder dec(enc.data(), static_cast<int64_t>(enc.size()), 2);
  std::vector<uint8_t> out(3000);
  ASSERT_TRUE(dec.Decode(out.data(), 3000));
  EXPECT_EQ(out, data);
}

// Writes 9-bit codes most significant bit first.
std::vector<uint8_t> NineBitCodes(const std::vector<int>& codes) {
  // Rounds up to whole bytes: three codes are 27 bits and take 4 bytes, with 5 zero bits at the
  // end. The width stays at 9, so a list must be shorter than the 254 codes after which a decoder
  // expects 10 bits.
  std::vector<uint8_t> s((codes.size() * 9 + 7) / 8, 0);
  size_t bit = 0;
  for (int c : codes)
    for (int k = 8; k >= 0; --k, ++bit)
      if (c & (1 << k)) s[bit >> 3] |= static_cast<uint8_t>(0x80 >> (bit & 7));
  return s;
}

TEST(TiffLzw, BrokenStreamsEndTheRowOrFail) {
  struct Case {
    const char* name;
    std::vector<int> codes;
    bool ok;
    std::vector<uint8_t> start;  // decoded bytes before the stream broke off
  };
  // In the first case 259 is the highest code that could be defined when 300 arrives. In the last,
  // 258 arrives after 65 alone, so it stands for the string being defined, 65 65; with the 65
  // before it and the 66 after it that makes 65 65 65 66.
  const std::vector<Case> cases = {
      {"code beyond the table ends the data", {256, 65, 66, 300, 67}, true, {65, 66}},
      {"first code after a clear in the table range", {256, 260, 65}, false, {}},
      {"stream runs short", {256, 65, 66}, true, {65, 66}},
      {"no clear at the start", {65, 258, 66, 257}, true, {65, 65, 65, 66}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> s = NineBitCodes(c.codes);
    TTiffLzwDecoder dec(s.data(), static_cast<int64_t>(s.size()), 1);
    // The marker 0xEE tells zeros written by the decoder from bytes it left alone.
    std::vector<uint8_t> out(8, 0xEE);
    EXPECT_EQ(dec.Decode(out.data(), 8), c.ok) << c.name;
    // A refused stream promises nothing about the output, so its bytes are not compared.
    if (!c.ok) continue;
    EXPECT_TRUE(std::equal(c.start.begin(), c.start.end(), out.begin())) << c.name;
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(c.start.size()), out.end(),
                            [](uint8_t b) { return b == 0; }))
        << c.name;
  }
}

TEST(TiffLzw, GarbageNeverReadsOutsideItsInput) {
  int refused = 0, ended = 0;
  for (uint32_t seed = 0; seed < 200; ++seed) {
    // Lengths run from 64 to 263 bytes. The longest holds 2104 bits, at most 233 codes of 9 bits,
    // so by the width rule in ScanCodes these streams stay below 10-bit codes.
    std::vector<uint8_t> junk = NoisyBytes(64 + seed, seed, 256);
    junk[0] = 0x80;  // a clear code to begin with
    TTiffLzwDecoder dec(junk.data(), static_cast<int64_t>(junk.size()), 1);
    std::vector<uint8_t> out(5000, 0xAA);
    if (!dec.Decode(out.data(), 5000)) {
      ++refused;
      continue;
    }
    // What the codes gave, then zeros where the stream stopped.
    ASSERT_LE(dec.Produced(), 5000) << seed;
    EXPECT_TRUE(std::all_of(out.begin() + dec.Produced(), out.end(), [](uint8_t b) {
      return b == 0;
    })) << seed;
    if (!dec.Ended()) continue;
    ++ended;
    EXPECT_NE(dec.Stop(), TTiffLzwDecoder::TStop::Running) << seed;
    // Asking an ended decoder for more must still succeed and give zeros, so a caller can go on
    // with the remaining rows.
    std::vector<uint8_t> more(100, 0xAA);
    EXPECT_TRUE(dec.Decode(more.data(), 100)) << seed;
    EXPECT_TRUE(std::all_of(more.begin(), more.end(), [](uint8_t b) { return b == 0; })) << seed;
  }
  // Junk meets both ends: a corrupt table, and a stream that stops early.
  EXPECT_GT(refused, 0);
  EXPECT_GT(ended, 0);
}

TEST(TiffPackBits, PacketsFollowTheRunRules) {
  struct Case {
    const char* name;
    std::vector<uint8_t> row;
    std::vector<uint8_t> packed;
  };
  std::vector<uint8_t> equal130(130, 7);
  std::vector<uint8_t> lit200(200);
  for (int i = 0; i < 200; ++i) lit200[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  // A literal header is the count less one: 127 for the first 128 bytes and 71 for the other 72.
  std::vector<uint8_t> lit200Packed = {127};
  lit200Packed.insert(lit200Packed.end(), lit200.begin(), lit200.begin() + 128);
  lit200Packed.push_back(71);
  lit200Packed.insert(lit200Packed.end(), lit200.begin() + 128, lit200.end());
  // A run header is 257 less the count, so 128 equal bytes give 0x81 (129) and four give 0xFD
  // (253). Two or three equal bytes stay in a literal, which is why the rest of the 130 bytes is
  // coded as 1, 7, 7.
  const std::vector<Case> cases = {
      {"130 equal bytes: run of 128 and literal of 2", equal130, {0x81, 7, 1, 7, 7}},
      {"short runs stay literal", {0, 1, 1, 1, 2}, {4, 0, 1, 1, 1, 2}},
      {"run of four", {9, 5, 5, 5, 5}, {0, 9, 0xFD, 5}},
      {"literals split at 128", lit200, lit200Packed},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    PackBitsEncodeRow(c.row.data(), static_cast<int64_t>(c.row.size()), out);
    EXPECT_EQ(out, c.packed) << c.name;
    std::vector<uint8_t> back(c.row.size());
    EXPECT_EQ(PackBitsDecode(out.data(), static_cast<int64_t>(out.size()), back.data(),
                             static_cast<int64_t>(back.size())),
              static_cast<int64_t>(c.row.size()));
    EXPECT_EQ(back, c.row) << c.name;
  }
}

TEST(TiffPackBits, DecoderSkipsNoOpsAndStopsAtEitherEnd) {
  // 0x80 does nothing, 2 announces three literals, 0xFE (254) repeats 9 three times, and 5
  // announces six literals of which one is there: 3 + 3 + 1 = 7 bytes.
  const std::vector<uint8_t> packed = {0x80, 2, 1, 2, 3,
                                       0xFE, 9, 5, 1};  // literal runs past the data
  std::vector<uint8_t> out(20, 0xEE);
  EXPECT_EQ(PackBitsDecode(packed.data(), static_cast<int64_t>(packed.size()), out.data(), 20), 7);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7),
            (std::vector<uint8_t>{1, 2, 3, 9, 9, 9, 1}));
  // Here the output ends first, in the middle of the first literal, and the result is the room
  // that was there.
  std::vector<uint8_t> small(2);
  EXPECT_EQ(PackBitsDecode(packed.data(), static_cast<int64_t>(packed.size()), small.data(), 2), 2);
}

// --- CCITT

std::vector<uint8_t> Bits(const std::string& s) {
  // Unused low bits of the last byte stay zero, so a pattern may leave out its final padding: the
  // 28 bits of the Group 4 pattern fill 4 bytes.
  std::vector<uint8_t> v((s.size() + 7) / 8, 0);
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '1') v[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
  return v;
}

TEST(TiffCcitt, CodeTablesArePrefixFree) {
  for (const auto* list : {&CcittWhiteCodes(), &CcittBlackCodes()}) {
    // The end-of-line code joins the list, since a decoder has to tell it from any run code.
    std::vector<std::string> codes = {"000000000001"};
    for (const TCcittCode& c : *list) codes.emplace_back(c.Bits);
    // One EOL, 64 codes for runs of 0 to 63, 27 for multiples of 64 up to 1728 and 13 more from
    // 1792 to 2560.
    ASSERT_EQ(codes.size(), 1u + 64 + 27 + 13);
    for (size_t i = 0; i < codes.size(); ++i)
      for (size_t j = 0; j < codes.size(); ++j) {
        // rfind with position 0 matches at the start alone, so 0 means codes[i] begins codes[j].
        // Two equal codes fail as well.
        if (i != j) {
          EXPECT_NE(codes[j].rfind(codes[i], 0), 0u) << codes[i] << " prefixes " << codes[j];
        }
      }
  }
}

std::vector<uint8_t> Encode(TCcittScheme scheme, int32_t width, const std::vector<uint8_t>& rows,
                            int32_t height, int fillOrder = 1) {
  TPxMemoryStream out;
  TCcittEncoder enc(scheme, width, fillOrder, out);
  const int64_t rowBytes = (width + 7) / 8;
  for (int32_t y = 0; y < height; ++y) enc.EncodeRow(rows.data() + y * rowBytes);
  // EncodeRow is not told which row is the last, so the closing codes and the padding come from
  // Finish. It has to run before the data are taken.
  enc.Finish();
  return out.Data();
}

// Both sides of a round trip could agree on a wrong code, so the exact bits are spelled out. A
// white row is a single 1 in Group 4, because the line above the first row counts as white.
TEST(TiffCcitt, KnownBitPatternsOfEachScheme) {
  const std::vector<uint8_t> white(3, 0x00);  // three white rows of 8 pixels
  // Group 4: V0 for each white row, then two EOLs, padded.
  EXPECT_EQ(Encode(TCcittScheme::Group4, 8, white, 3), Bits("111"
                                                            "000000000001"
                                                            "000000000001"
                                                            "0"));
  // Modified Huffman: white run 8 (10011), each row padded to a byte.
  EXPECT_EQ(Encode(TCcittScheme::ModifiedHuffman, 8, white, 2), Bits("10011000"
                                                                     "10011000"));
  // Group 3 2-D: EOL + 1 and a 1-D first row, EOL + 0 and V0 after; an EOL ends the strip.
  EXPECT_EQ(Encode(TCcittScheme::Group3_2D, 8, white, 2), Bits("000000000001"
                                                               "1"
                                                               "10011"
                                                               "000000000001"
                                                               "0"
                                                               "1"
                                                               "000000000001"
                                                               "0000"));
  // Group 3 1-D: rows are not byte-aligned.
  EXPECT_EQ(Encode(TCcittScheme::Group3_1D, 8, white, 2), Bits("000000000001"
                                                               "10011"
                                                               "000000000001"
                                                               "10011"
                                                               "000000"));
  // A black first pixel: white run 0, black run 2, white run 6.
  const std::vector<uint8_t> blackStart = {0xC0};
  // Coded rows open with a white run, so a black first pixel needs a white run of 0 (00110101).
  // The 14 bits are then padded to 16.
  EXPECT_EQ(Encode(TCcittScheme::ModifiedHuffman, 8, blackStart, 1), Bits("00110101"
                                                                          "11"
                                                                          "1110"
                                                                          "00"));
}

std::vector<uint8_t> RandomBilevel(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  const int64_t rowBytes = (w + 7) / 8;
  std::vector<uint8_t> rows(static_cast<size_t>(rowBytes * h), 0);
  for (int32_t y = 0; y < h; ++y) {
    // Runs of very different lengths, some rows copied from the one above.
    if (y > 0 && rng() % 3 == 0) {
      // A row equal to the one above exercises the two-dimensional schemes, which code a row by
      // its differences from the previous one.
      std::memcpy(rows.data() + y * rowBytes, rows.data() + (y - 1) * rowBytes,
                  static_cast<size_t>(rowBytes));
      continue;
    }
    int colour = static_cast<int>(rng() % 2);
    for (int32_t x = 0; x < w;) {
      // About a quarter of the runs are 1 to 3000 pixels long, the others 1 to 12. Runs above 63
      // need a make-up code, and those above 2560 need more than one.
      const int32_t run = static_cast<int32_t>(rng() % 4 == 0 ? rng() % 3000 : rng() % 12) + 1;
      for (int32_t k = 0; k < run && x < w; ++k, ++x)
        if (colour)
          rows[static_cast<size_t>(y * rowBytes + (x >> 3))] |=
              static_cast<uint8_t>(0x80 >> (x & 7));
      colour ^= 1;
    }
  }
  return rows;
}

TEST(TiffCcitt, EverySchemeRoundTripsInBothFillOrders) {
  for (const auto scheme : {TCcittScheme::ModifiedHuffman, TCcittScheme::Group3_1D,
                            TCcittScheme::Group3_2D, TCcittScheme::Group4}) {
    // 1 and 13 leave unused bits in the last byte, 1728 is the longest run of the basic make-up
    // codes, and 6000 leaves room for runs above 2560.
    for (const int32_t width : {1, 13, 64, 1728, 6000}) {
      for (const int fillOrder : {1, 2}) {
        const int32_t h = 23;
        const std::vector<uint8_t> rows =
            RandomBilevel(width, h, static_cast<uint32_t>(width * 7 + fillOrder));
        const std::vector<uint8_t> enc = Encode(scheme, width, rows, h, fillOrder);
        TCcittDecodeOptions o;
        o.Scheme = scheme;
        o.Width = width;
        o.Rows = h;
        o.FillOrder = fillOrder;
        const int64_t rowBytes = (width + 7) / 8;
        std::vector<uint8_t> back(rows.size());
        EXPECT_EQ(
            CcittDecode(enc.data(), static_cast<int64_t>(enc.size()), o, back.data(), rowBytes), h);
        // Bits past the width do not matter.
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y * rowBytes + (x >> 3));
            const int m = 0x80 >> (x & 7);
            ASSERT_EQ(rows[i] & m, back[i] & m)
                << "scheme " << int(scheme) << " width " << width << " row " << y << " x " << x;
          }
      }
    }
  }
}

TEST(TiffCcitt, TruncatedOrGarbageDataDecodesWhatIsValid) {
  const int32_t w = 300, h = 40;
  const std::vector<uint8_t> rows = RandomBilevel(w, h, 99);
  const std::vector<uint8_t> enc = Encode(TCcittScheme::Group4, w, rows, h);
  // Scheme and fill order stay at their defaults here, so the first part relies on those matching
  // Group 4 data with fill order 1.
  TCcittDecodeOptions o;
  o.Width = w;
  o.Rows = h;
  std::vector<uint8_t> back(rows.size());
  const int32_t got =
      CcittDecode(enc.data(), static_cast<int64_t>(enc.size() / 2), o, back.data(), (w + 7) / 8);
  EXPECT_GT(got, 0);
  EXPECT_LT(got, h);
  // The last row counted may be the one the cut went through, so the comparison stops one row
  // before it.
  EXPECT_EQ(std::memcmp(back.data(), rows.data(), static_cast<size_t>((got - 1) * ((w + 7) / 8))),
            0);
  // No result is checked for junk, as it may happen to decode to some rows; the calls just have to
  // return. back still has room for the 40 rows asked for.
  for (uint32_t seed = 0; seed < 100; ++seed) {
    const std::vector<uint8_t> junk = NoisyBytes(200, seed, 256);
    for (const auto scheme : {TCcittScheme::ModifiedHuffman, TCcittScheme::Group3_1D,
                              TCcittScheme::Group3_2D, TCcittScheme::Group4}) {
      o.Scheme = scheme;
      CcittDecode(junk.data(), static_cast<int64_t>(junk.size()), o, back.data(), (w + 7) / 8);
    }
  }
}

TEST(TiffDeflate, RoundTripsAndStopsAtTheWantedSize) {
  const std::vector<uint8_t> data = NoisyBytes(100000, 4, 5);
  for (int level : {0, 1, 2}) {
    const std::vector<uint8_t> z = DeflateBuffer(data.data(), 100000, ZipLevelFor(level));
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(z[0] & 0x0F, 8);  // zlib header, deflate method
    std::vector<uint8_t> back(100000);
    EXPECT_EQ(InflateInto(z.data(), static_cast<int64_t>(z.size()), back.data(), 100000), 100000);
    EXPECT_EQ(back, data);
    std::vector<uint8_t> part(1000);
    // The stream holds 100000 bytes, but inflating must end as soon as the 1000 bytes of room are
    // full, and that counts as success.
    EXPECT_EQ(InflateInto(z.data(), static_cast<int64_t>(z.size()), part.data(), 1000), 1000);
    // With a third of the stream the count returned is the sign of the shortfall.
    EXPECT_LT(InflateInto(z.data(), static_cast<int64_t>(z.size() / 3), back.data(), 100000),
              100000);
  }
}

// --- directories

TEST(TiffIfdWriter, InlineValuesSortedEntriesAndWordAlignedData) {
  TPxMemoryStream s;
  s.Write("\0\0\0\0\0\0\0\0\0", 9);  // odd position: the next data must be padded
  TPxTIFFIFDWriter w(s, 0);
  // An entry has 4 bytes for its value. "abcd" fills them without a terminating zero, while
  // "abcde" and its zero need 6 bytes and go elsewhere.
  w.AddAscii(305, "abcd");
  w.AddAscii(269, "abcde");
  w.AddRational(282, {118.11});
  w.AddShorts(258, {8, 8, 8});
  w.AddLongs(273, {1234});
  // An empty string makes no entry, so tag 270 is missing from the list expected below.
  w.AddAscii(270, "");
  const uint32_t at = w.WriteIfd(0);
  ASSERT_FALSE(w.Failed());
  EXPECT_EQ(at % 2, 0u);

  s.Seek(0);
  TByteReader r(s);
  TPxTIFFIFDReader ifd(r, false, false);
  ASSERT_TRUE(ifd.Load(at));
  std::vector<uint16_t> tags;
  for (const auto& e : ifd.Entries()) tags.push_back(e.Tag);
  // TIFF wants the entries in ascending tag order, though they were added as 305, 269, 282, 258,
  // 273.
  EXPECT_EQ(tags, (std::vector<uint16_t>{258, 269, 273, 282, 305}));
  const int soft = ifd.Find(305);
  EXPECT_EQ(ifd.Count(soft), 4u);
  EXPECT_EQ(ifd.DataOffset(soft), -1);  // in the entry
  EXPECT_EQ(ifd.Text(305), "abcd");
  const int doc = ifd.Find(269);
  EXPECT_EQ(ifd.Count(doc), 6u);  // with its terminating zero
  EXPECT_EQ(ifd.DataOffset(doc) % 2, 0);
  EXPECT_EQ(ifd.Text(269), "abcde");
  EXPECT_EQ(ifd.DataOffset(ifd.Find(273)), -1);  // a single strip offset stays in its entry
  EXPECT_EQ(ifd.Value(273, 0), 1234);
  EXPECT_NEAR(ifd.NumberValue(282, 0), 118.11, 5e-9);
  EXPECT_EQ(ifd.Integers(258, 10), (std::vector<int64_t>{8, 8, 8}));
}

TEST(TiffRational, ContinuedFractionsAreExactEnough) {
  // The list mixes short fractions, a repeating one and values with no small denominator, so both
  // the exact and the approximating paths are used.
  for (double v : {0.5, 1.0 / 3.0, 118.11, 72.0, 299.9994, 1e-4, 3.14159265358979}) {
    uint32_t n, d;
    ToRational(v, n, d);
    ASSERT_GT(d, 0u);
    EXPECT_LT(std::abs(static_cast<double>(n) / d - v), 5e-9) << v;
  }
  uint32_t n, d;
  // A whole number has to keep the denominator 1 and not some multiple such as 600/2.
  ToRational(300, n, d);
  EXPECT_EQ(n, 300u);
  EXPECT_EQ(d, 1u);
}

}  // namespace
}  // namespace ardenvale::tiff
