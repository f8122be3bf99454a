// Malformed and hostile files: the reader fails cleanly (or keeps the valid
// part) and never allocates beyond what the file can hold.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "png_test_support.h"

namespace ardenvale::pngtest {
namespace {

// Feeds damaged, oversized and merely odd PNG byte streams to the reader and checks how each one
// ends. Cases() returns a table whose entries build their bytes on demand, and one test reads each
// entry into a fresh result, limits the time and compares the abort flag with the expected
// outcome. An entry can add its own check of what was decoded. A second test guards the other
// side: an honest image that compresses extremely well must still load.
constexpr uint32_t kSide = 16;

// Each row starts with filter byte 0, so its bytes are stored unfiltered. The seed is fixed and
// runs on across rows, so a repeated call gives the same data and a call with fewer rows gives a
// prefix of it; the checks rely on this to recompute expected pixels.
std::vector<uint8_t> NoiseRows(uint32_t width, uint32_t height, int bytesPerPixel) {
  std::vector<uint8_t> raw;
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (uint32_t i = 0; i < width * static_cast<uint32_t>(bytesPerPixel); ++i) {
      seed = seed * 1664525u + 1013904223u;
      raw.push_back(static_cast<uint8_t>(seed >> 24));
    }
  }
  return raw;
}

std::vector<uint8_t> ValidRgb() {
  PngBuilder b;
  b.Ihdr(kSide, kSide, 8, 2).Idat(NoiseRows(kSide, kSide, 3)).Iend();
  return b.Bytes();
}

// Offset of the first chunk of a type (its length field).
size_t ChunkOffset(const std::vector<uint8_t>& b, const std::string& type) {
  // Starts behind the 8 signature bytes. The loop condition guarantees that the length and type
  // fields are readable.
  for (size_t pos = 8; pos + 8 <= b.size();) {
    const uint32_t len = (uint32_t{b[pos]} << 24) | (uint32_t{b[pos + 1]} << 16) |
                         (uint32_t{b[pos + 2]} << 8) | b[pos + 3];
    if (std::string(b.begin() + static_cast<long>(pos) + 4,
                    b.begin() + static_cast<long>(pos) + 8) == type)
      return pos;
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, so an IHDR with 13 data
    // bytes advances the position by 25.
    pos += 12 + len;
  }
  // 0 means not found; no chunk can start there because of the signature.
  return 0;
}

// Works on its own copy, so the caller's bytes stay intact. The chunk type must be present.
std::vector<uint8_t> FlipCrcOf(std::vector<uint8_t> b, const std::string& type) {
  const size_t pos = ChunkOffset(b, type);
  const uint32_t len = (uint32_t{b[pos]} << 24) | (uint32_t{b[pos + 1]} << 16) |
                       (uint32_t{b[pos + 2]} << 8) | b[pos + 3];
  // The CRC follows length, type and data: for an IHDR at 8 with 13 data bytes, its first byte is
  // at 29. XOR with a nonzero value changes the byte whatever it held.
  b[pos + 8 + len] ^= 0x55;
  return b;
}

// The stream stops right after IHDR, so a case can append its own bytes or leave the image without
// data.
std::vector<uint8_t> Header(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType) {
  PngBuilder b;
  b.Ihdr(w, h, depth, colourType);
  return b.Bytes();
}

// A small IDAT that inflates to Bytes zero bytes, behind a header that
// promises far more.
std::vector<uint8_t> Bomb(uint32_t w, uint32_t h, size_t bytes) {
  PngBuilder b;
  b.Ihdr(w, h, 8, 0).Idat(std::vector<uint8_t>(bytes, 0), 9).Iend();
  return b.Bytes();
}

// One row of 8-bit palette indexes, as wide as the index list. An empty PLTE or tRNS list leaves
// that chunk out altogether; PLTE goes first because PNG requires it ahead of tRNS.
std::vector<uint8_t> PaletteImage(const std::vector<uint8_t>& plte,
                                  const std::vector<uint8_t>& trns,
                                  const std::vector<uint8_t>& indexes) {
  PngBuilder b;
  b.Ihdr(static_cast<uint32_t>(indexes.size()), 1, 8, 3);
  if (!plte.empty()) b.Chunk("PLTE", plte);
  if (!trns.empty()) b.Chunk("tRNS", trns);
  std::vector<uint8_t> raw = {0};
  raw.insert(raw.end(), indexes.begin(), indexes.end());
  b.Idat(raw).Iend();
  return b.Bytes();
}

// Fails demands an abort but leaves the bitmap open, since rows decoded before the error may
// remain. FailsBeforeAllocating also demands an empty bitmap. Succeeds demands that the reader did
// not abort.
enum class Outcome { Fails, FailsBeforeAllocating, Succeeds };

// The optional check runs after the outcome has been compared, on the same result. An ASSERT
// inside it leaves only that check, so the remaining cases still run.
struct BadCase {
  std::string name;
  std::function<std::vector<uint8_t>()> make;
  Outcome outcome;
  bool native = false;
  std::function<void(const ReadResult&)> check = nullptr;
};

std::vector<BadCase> Cases() {
  // The lambdas capture this by value because they are called after Cases() has returned.
  const std::vector<uint8_t> valid = ValidRgb();
  return {
      {"empty stream", [] { return std::vector<uint8_t>{}; }, Outcome::FailsBeforeAllocating},
      {"signature only", [valid] { return std::vector<uint8_t>(valid.begin(), valid.begin() + 8); },
       Outcome::FailsBeforeAllocating},
      {"damaged signature",
       [valid] {
         // Byte 5 of a PNG signature is a line feed, 0x0A; the other seven bytes stay correct.
         auto b = valid;
         b[5] = 0;
         return b;
       },
       Outcome::FailsBeforeAllocating},
      {"IHDR CRC", [valid] { return FlipCrcOf(valid, "IHDR"); }, Outcome::FailsBeforeAllocating},
      {"IDAT CRC", [valid] { return FlipCrcOf(valid, "IDAT"); }, Outcome::Fails},
      {"ancillary chunk CRC",
       [valid] {
         // A damaged CRC in an ancillary chunk costs only that chunk: the image loads and the text
         // key is not reported.
         PngBuilder b;
         b.Ihdr(kSide, kSide, 8, 2)
             .Chunk("tEXt", {'k', 0, 'v'})
             .Idat(NoiseRows(kSide, kSide, 3))
             .Iend();
         return FlipCrcOf(b.Bytes(), "tEXt");
       },
       Outcome::Succeeds, false,
       [](const ReadResult& r) { EXPECT_TRUE(r.params.PngTextKeys.empty()); }},
      {"truncated in a later IDAT",
       [] {
         // Encoders split the data over several IDAT chunks; the chunks
         // before the cut are complete and their rows decode.
         const std::vector<uint8_t> z = PngBuilder::Deflate(NoiseRows(kSide, kSide, 3));
         // The 784 raw bytes are noise and hardly shrink, so slices of 100 give several IDAT
         // chunks and half the file still holds some whole ones.
         PngBuilder b;
         b.Ihdr(kSide, kSide, 8, 2);
         for (size_t at = 0; at < z.size(); at += 100)
           b.Chunk("IDAT", std::vector<uint8_t>(
                               z.begin() + static_cast<long>(at),
                               z.begin() + static_cast<long>(std::min(at + 100, z.size()))));
         b.Iend();
         auto bytes = b.Bytes();
         bytes.resize(bytes.size() / 2);
         return bytes;
       },
       Outcome::Fails, false,
       [](const ReadResult& r) {
         ASSERT_EQ(r.bitmap.Width(), static_cast<int32_t>(kSide));
         const std::vector<uint8_t> raw = NoiseRows(kSide, kSide, 3);
         // raw[0] is the filter byte of the first row, so the first pixel starts at index 1.
         const uint8_t* first = &raw[1];
         EXPECT_EQ(r.bitmap.Pixel(0, 0), MakeRGB(first[0], first[1], first[2]));
         EXPECT_EQ(r.bitmap.Pixel(kSide - 1, kSide - 1), TRGB{});  // never arrived
       }},
      {"truncated interlaced",
       [] {
         PngBuilder b;
         // A 16 by 16 RGBA image takes 1054 bytes over the seven Adam7 passes, 1024 for pixels and
         // 30 for filter bytes. The 2080 bytes given here exceed that.
         b.Ihdr(kSide, kSide, 8, 6, 1).Idat(NoiseRows(kSide, kSide * 2, 4)).Iend();
         auto bytes = b.Bytes();
         // Keeps the length, the type and 300 data bytes of the IDAT, whose length field still
         // promises more.
         bytes.resize(ChunkOffset(bytes, "IDAT") + 8 + 300);
         return bytes;
       },
       Outcome::Fails},
      {"no IEND",
       [valid] {
         // All the pixel data is present here; the absence of IEND alone must make the read fail.
         return std::vector<uint8_t>(valid.begin(),
                                     valid.begin() + static_cast<long>(ChunkOffset(valid, "IEND")));
       },
       Outcome::Fails},
      {"too few rows of data",
       [] {
         PngBuilder b;
         // The chunks and the zlib stream are complete, but they carry 392 of the 784 bytes that
         // the header calls for.
         b.Ihdr(kSide, kSide, 8, 2).Idat(NoiseRows(kSide, kSide / 2, 3)).Iend();
         return b.Bytes();
       },
       Outcome::Fails},
      {"largest dimensions PNG allows", [] { return Header(0x7FFFFFFF, 0x7FFFFFFF, 8, 6); },
       Outcome::FailsBeforeAllocating},
      {"above MaxPixels", [] { return Bomb(60000, 60000, 1000); }, Outcome::FailsBeforeAllocating},
      {"decompression bomb", [] { return Bomb(30000, 30000, 1 << 20); },
       Outcome::FailsBeforeAllocating},
      {"zero width", [] { return Bomb(0, 10, 10); }, Outcome::FailsBeforeAllocating},
      {"bit depth 3", [] { return Header(4, 4, 3, 0); }, Outcome::FailsBeforeAllocating},
      {"colour type 5", [] { return Header(4, 4, 8, 5); }, Outcome::FailsBeforeAllocating},
      {"16-bit palette", [] { return Header(4, 4, 16, 3); }, Outcome::FailsBeforeAllocating},
      {"chunk length beyond 2^31",
       [] {
         auto b = Header(4, 4, 8, 0);
         // PNG limits a chunk length to 2^31 - 1. Only the type and three data bytes follow.
         PngBuilder::Append32(b, 0x80000010u);
         b.insert(b.end(), {'t', 'E', 'X', 't', 'a', 0, 'b'});
         return b;
       },
       Outcome::FailsBeforeAllocating},
      {"chunk longer than the file",
       [] {
         auto b = Header(4, 4, 8, 0);
         // 1 MiB is a legal length, so this one can be refused only by noticing that three data
         // bytes are left.
         PngBuilder::Append32(b, 0x00100000u);
         b.insert(b.end(), {'t', 'E', 'X', 't', 'a', 0, 'b'});
         return b;
       },
       Outcome::FailsBeforeAllocating},
      {"IDAT before IHDR",
       [] {
         PngBuilder b;
         b.Idat({0, 1, 2, 3}).Ihdr(1, 1, 8, 0).Iend();
         return b.Bytes();
       },
       Outcome::FailsBeforeAllocating},
      {"palette image without PLTE",
       [] {
         return PaletteImage({}, {}, {0, 1});
       },
       Outcome::FailsBeforeAllocating},
      {"PLTE of 300 entries",
       [] {
         // 900 bytes make 300 entries, while a PNG palette holds at most 256.
         return PaletteImage(std::vector<uint8_t>(900, 7), {}, {0, 1});
       },
       Outcome::FailsBeforeAllocating},
      {"tRNS longer than PLTE",
       [] {
         // Two colours but four alpha values, all 0. The image must load with no alpha channel, so
         // the oversized tRNS is not applied even to the entries that exist.
         return PaletteImage({1, 2, 3, 4, 5, 6}, {0, 0, 0, 0}, {0, 1});
       },
       Outcome::Succeeds, true,
       [](const ReadResult& r) { EXPECT_FALSE(r.bitmap.HasAlphaChannel()); }},
      {"indexes beyond PLTE and tRNS",
       [] {
         // Two colours and one alpha value. Index 0 is transparent, index 1 has no tRNS entry and
         // is opaque, and index 255 lies beyond both tables and must come out opaque with the
         // default colour.
         return PaletteImage({10, 20, 30, 40, 50, 60}, {0}, {0, 1, 2, 200, 255});
       },
       Outcome::Succeeds, true,
       [](const ReadResult& r) {
         ASSERT_EQ(r.bitmap.PixelFormat(), px8p);
         EXPECT_EQ(r.bitmap.Alpha(0, 0), 0);
         EXPECT_EQ(r.bitmap.Alpha(1, 0), 255);
         EXPECT_EQ(r.bitmap.Alpha(4, 0), 255);
         EXPECT_EQ(r.bitmap.Pixel(4, 0), TRGB{});
       }},
      {"indexes beyond PLTE, expanded",
       [] {
         // Without the native format the indexes are turned into colours while reading, so 200 and
         // 255 must not run past the two entries. Index 1 takes bytes 3 to 5 of PLTE.
         return PaletteImage({10, 20, 30, 40, 50, 60}, {}, {0, 1, 2, 200, 255});
       },
       Outcome::Succeeds, false,
       [](const ReadResult& r) {
         ASSERT_EQ(r.bitmap.PixelFormat(), px24RGB);
         EXPECT_EQ(r.bitmap.Pixel(1, 0), MakeRGB(40, 50, 60));
       }},
      {"extra compressed data",
       [] {
         PngBuilder b;
         b.Ihdr(2, 2, 8, 0);
         auto z = PngBuilder::Deflate({0, 1, 2, 0, 3, 4});
         // The surplus lies inside the IDAT chunk, after the end of the zlib stream; the rows 1 2
         // and 3 4 are complete before it.
         z.insert(z.end(), {9, 9, 9, 9});
         b.Chunk("IDAT", z).Iend();
         return b.Bytes();
       },
       Outcome::Succeeds, false,
       [](const ReadResult& r) { EXPECT_EQ(r.bitmap.Pixel(1, 1), MakeRGB(4, 4, 4)); }},
      {"zTXt bomb",
       [] {
         PngBuilder b;
         b.Ihdr(1, 1, 8, 0);
         // A zTXt chunk holds the keyword, a zero byte, the compression method 0 and then the zlib
         // data.
         std::vector<uint8_t> z = {'b', 'o', 'm', 'b', 0, 0};
         // The text inflates to 64 MiB, while the check accepts no value above 8 MiB. The image
         // itself must load whether the text is cut or dropped.
         const auto packed = PngBuilder::Deflate(std::vector<uint8_t>(64 << 20, 'x'), 9);
         z.insert(z.end(), packed.begin(), packed.end());
         b.Chunk("zTXt", z).Idat({0, 5}).Iend();
         return b.Bytes();
       },
       Outcome::Succeeds, false,
       [](const ReadResult& r) {
         for (const auto& v : r.params.PngTextValues) EXPECT_LE(v.size(), 8u << 20);
       }},
      {"thousands of text chunks",
       [] {
         PngBuilder b;
         b.Ihdr(1, 1, 8, 0);
         // Each chunk is valid by itself; the limit under test is their number, of which at most
         // 1000 may be kept.
         for (int i = 0; i < 3000; ++i) b.Chunk("tEXt", {'k', 0, 'v'});
         b.Idat({0, 5}).Iend();
         return b.Bytes();
       },
       Outcome::Succeeds, false,
       [](const ReadResult& r) { EXPECT_LT(r.params.PngTextKeys.size(), 1001u); }},
      {"junk after IEND",
       [valid] {
         auto b = valid;
         b.insert(b.end(), 100, 0xEE);
         return b;
       },
       Outcome::Succeeds},
  };
}

TEST(PngBadInput, FailsCleanlyOrKeepsTheValidPart) {
  for (const BadCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The input is built before the clock starts, so compressing the large bombs does not count
    // against the time limit.
    const std::vector<uint8_t> bytes = c.make();
    ReadResult r;
    const auto start = std::chrono::steady_clock::now();
    ReadPngBytes(bytes, r, c.native);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20.0);
    // Checks both directions: a bad file that loads is as much an error as a good one that aborts.
    EXPECT_EQ(r.aborted, c.outcome != Outcome::Succeeds);
    if (c.outcome == Outcome::FailsBeforeAllocating) {
      EXPECT_TRUE(r.bitmap.IsEmpty());
    }
    if (c.check) c.check(r);
  }
}

TEST(PngBadInput, HonestHighlyCompressedImageLoads) {
  // Solid rows compress close to deflate's limit; the size guard must not
  // mistake them for a bomb.
  PngBuilder b;
  const uint32_t w = 3000, h = 2000;
  // The raw data is 2000 rows of 9001 bytes, about 18 MB. The size check below proves that the
  // file is under 30000 bytes, a ratio of more than 600 to 1, so the test really strains the
  // guard.
  b.Ihdr(w, h, 8, 2).Idat(std::vector<uint8_t>((w * 3 + 1) * h, 0), 9).Iend();
  ReadResult r;
  ReadPngBytes(b.Bytes(), r);
  ASSERT_FALSE(r.aborted);
  EXPECT_LT(b.Bytes().size(), 30000u);
  EXPECT_EQ(r.bitmap.Pixel(w - 1, h - 1), TRGB{});
}

}  // namespace
}  // namespace ardenvale::pngtest
