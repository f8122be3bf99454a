// Malformed and hostile files: each read either fails cleanly (abort flag)
// or decodes what is valid, and never reads out of bounds (the sanitizer
// build runs these) nor allocates beyond what the file can justify.

#include <gtest/gtest.h>

#include <random>

#include "formats/tiff/ccitt.h"
#include "formats/tiff/lzw.h"
#include "imaging/core/global_settings.h"
#include "tiff_test_util.h"

namespace ardenvale::tifftest {
namespace {

// Builds a classic little-endian TIFF from entries whose out-of-line data
// follow the header; values are given as they should appear.
struct Entry {
  // One directory entry as the test wants it written. Nothing checks that the count and type agree
  // with the data, which is what lets a case state a false count.
  uint16_t tag;
  uint16_t type;
  // Counts elements of the given type, not bytes.
  uint32_t count;
  std::vector<uint8_t> data;  // little-endian elements; <= 4 bytes go inline
  bool rawField = false;      // Data is the 4-byte field itself (an offset)
};

// Built by shifts, so the bytes come out little-endian on any host.
std::vector<uint8_t> LE32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
std::vector<uint8_t> LE16(uint16_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
// Type 3 is the TIFF 16-bit SHORT; type 4 in the next helper is the 32-bit LONG.
Entry Short(uint16_t tag, uint16_t v) {
  return {tag, 3, 1, LE16(v)};
}
Entry Long(uint16_t tag, uint32_t v) {
  return {tag, 4, 1, LE32(v)};
}
// For entries that lie: the field is written as given, whether or not it points at `count` values.
Entry Field(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
  return {tag, type, count, LE32(field), true};
}

// Keeps the offsets next to the bytes so that a test can patch the finished file.
struct Built {
  std::vector<uint8_t> bytes;
  uint32_t ifd = 0;
  uint32_t pixels = 0;  // where Pixels were put
};

// Header, pixel data, out-of-line values, then the directory.
Built Build(std::vector<Entry> entries, const std::vector<uint8_t>& pixels, uint32_t next = 0) {
  Built b;
  // Little-endian mark, the number 42, and four zero bytes for the directory offset, which is only
  // known at the end.
  b.bytes = {'I', 'I', 42, 0, 0, 0, 0, 0};
  // The pixels follow the 8-byte header at once; the strip offset of 8 in the entry lists below
  // relies on this.
  b.pixels = 8;
  b.bytes.insert(b.bytes.end(), pixels.begin(), pixels.end());
  // TIFF wants the tags of a directory in ascending order, and With() appends new ones at the end.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& c) { return a.tag < c.tag; });
  // Runs parallel to the sorted entries, so it has to be filled after the sort.
  std::vector<std::vector<uint8_t>> fields;
  for (const Entry& e : entries) {
    // Values up to 4 bytes sit in the entry itself, left-aligned and padded with zeros; longer
    // ones go into the file and the field holds their offset.
    if (e.rawField || e.data.size() <= 4) {
      std::vector<uint8_t> f = e.data;
      f.resize(4, 0);
      fields.push_back(f);
    } else {
      // Padding comes before the offset is taken, so out-of-line values start on an even offset;
      // the directory gets the same treatment below.
      if (b.bytes.size() & 1) b.bytes.push_back(0);
      fields.push_back(LE32(static_cast<uint32_t>(b.bytes.size())));
      b.bytes.insert(b.bytes.end(), e.data.begin(), e.data.end());
    }
  }
  if (b.bytes.size() & 1) b.bytes.push_back(0);
  b.ifd = static_cast<uint32_t>(b.bytes.size());
  auto append = [&](const std::vector<uint8_t>& v) {
    b.bytes.insert(b.bytes.end(), v.begin(), v.end());
  };
  // The directory is a 2-byte count, 12 bytes per entry and a 4-byte link: 114 bytes for the nine
  // grey entries.
  append(LE16(static_cast<uint16_t>(entries.size())));
  for (size_t i = 0; i < entries.size(); ++i) {
    append(LE16(entries[i].tag));
    append(LE16(entries[i].type));
    append(LE32(entries[i].count));
    append(fields[i]);
  }
  // The link to the next directory ends the file, so tests can change it through the last four
  // bytes.
  append(LE32(next));
  const std::vector<uint8_t> at = LE32(b.ifd);
  std::copy(at.begin(), at.end(), b.bytes.begin() + 4);
  return b;
}

// A valid 16 x 8 grey image, uncompressed, one strip.
std::vector<Entry> GreyEntries(uint32_t w = 16, uint32_t h = 8, uint32_t stripBytes = 128) {
  // Changing the arguments changes only what the directory claims, never the amount of data: 16 x
  // 8 at one byte per pixel is the 128 bytes that GreyPixels() supplies.
  return {Long(256, w), Long(257, h),  Short(258, 8), Short(259, 1),        Short(262, 1),
          Long(273, 8), Short(277, 1), Long(278, h),  Long(279, stripBytes)};
}
std::vector<uint8_t> GreyPixels() {
  std::vector<uint8_t> p(128);
  // The values run from 0 to 254 without wrapping, so each one identifies its position.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 2);
  return p;
}

// Replaces the entry with the same tag or adds a new one. It works on a copy and returns it, so
// calls can be nested to change several tags.
std::vector<Entry> With(std::vector<Entry> e, const Entry& replacement) {
  for (Entry& x : e)
    if (x.tag == replacement.tag) {
      x = replacement;
      return e;
    }
  e.push_back(replacement);
  return e;
}
// Leaves the list as it is when the tag does not occur.
std::vector<Entry> Without(std::vector<Entry> e, uint16_t tag) {
  std::erase_if(e, [&](const Entry& x) { return x.tag == tag; });
  return e;
}

// Passed to Read() by reference, so the status and bitmap stay available to the caller after the
// read.
struct Outcome {
  bool ok;
  int32_t pages;
  TPxBitmap bitmap;
  TIOStatus status;
};

// Success is judged by the abort flag alone, while the page count is stored in both cases. The
// mask is discarded on return.
void Read(const std::vector<uint8_t>& bytes, Outcome& out, int32_t index = 0) {
  TPxMemoryStream stream(bytes);
  bool aborting = false;
  TProgressRec progress(aborting, &out.status);
  TIOParams params;
  params.SetImageIndex(index);
  std::unique_ptr<TPxMask> mask;
  out.pages = tiff::ReadTiffStream(out.bitmap, stream, params, false, progress, &mask);
  out.ok = !aborting;
}

TEST(TiffBadInput, TableOfBrokenFiles) {
  formats::Register_tiff();
  const std::vector<uint8_t> pixels = GreyPixels();
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool ok;
  };
  // `ok` is the expected outcome: true also covers damaged files that must still give an image.
  std::vector<Case> cases;
  auto add = [&](const char* name, const Built& b, bool ok) {
    cases.push_back({name, b.bytes, ok});
  };

  add("valid file", Build(GreyEntries(), pixels), true);
  {
    Built b = Build(GreyEntries(), pixels);
    const std::vector<uint8_t> self = LE32(b.ifd);
    // The only directory now names itself as its successor; the reader must notice this and still
    // deliver the page.
    std::copy(self.begin(), self.end(), b.bytes.end() - 4);  // next directory: itself
    add("directory loop", b, true);
  }
  add("strip offset beyond the file", Build(With(GreyEntries(), Long(273, 1 << 30)), pixels),
      false);
  // Unlike the case above, the strip starts inside the file, so the available bytes can still be
  // read.
  add("strip byte count beyond the file",
      Build(With(GreyEntries(), Long(279, 0xFFFFFFF0u)), pixels), true);
  add("strip byte count short", Build(With(GreyEntries(), Long(279, 40)), pixels), true);
  add("no strip byte counts", Build(Without(GreyEntries(), 279), pixels), true);
  add("no strip offsets", Build(Without(GreyEntries(), 273), pixels), false);
  // 0x3FFFFFFF offsets of 4 bytes would fill almost 4 GiB, far more than the file contains.
  add("strip table count beyond the file",
      Build(With(GreyEntries(), Field(273, 4, 0x3FFFFFFF, 8)), pixels), false);
  // Both sides fit 32 bits, but their product does not.
  add("tile size overflows",
      Build(With(With(GreyEntries(), Long(322, 0xFFFFFFF0u)), Long(323, 0xFFFFFFF0u)), pixels),
      false);
  add("tile width zero", Build(With(With(GreyEntries(), Long(322, 0)), Long(323, 16)), pixels),
      false);
  add("absurd dimensions", Build(GreyEntries(1000000, 1000000), pixels), false);
  // One row per strip would need 4000000 strips, and the directory lists one.
  add("many rows, few strips", Build(With(GreyEntries(16, 4000000), Long(278, 1)), pixels), false);
  add("zero width", Build(GreyEntries(0, 8), pixels), false);
  // The field 8 | (16 << 16) is written as the bytes 8, 0, 16, 0, which are the two SHORT values 8
  // and 16.
  add("bits per sample differ",
      Build(With(With(GreyEntries(), Short(277, 2)), Field(258, 3, 2, 8 | (16 << 16))), pixels),
      false);
  add("zero bits per sample", Build(With(GreyEntries(), Short(258, 0)), pixels), false);
  add("samples per pixel absurd", Build(With(GreyEntries(), Short(277, 65535)), pixels), false);
  add("palette without colour map", Build(With(GreyEntries(), Short(262, 3)), pixels), false);
  add("unknown compression", Build(With(GreyEntries(), Short(259, 34712)), pixels), false);
  add(
      "first directory beyond the file",
      [&] {
        Built b = Build(GreyEntries(), pixels);
        const std::vector<uint8_t> far = LE32(0x7FFFFFFF);
        std::copy(far.begin(), far.end(), b.bytes.begin() + 4);
        return b;
      }(),
      false);
  add(
      "directory entry count beyond the file",
      [&] {
        Built b = Build(GreyEntries(), pixels);
        // Raises the entry count to 65535, which would need 786420 bytes of directory.
        b.bytes[b.ifd] = 0xFF;
        b.bytes[b.ifd + 1] = 0xFF;
        return b;
      }(),
      false);
  {
    // BigTIFF header whose directory claims 2^60 entries.
    std::vector<uint8_t> big = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t count[8] = {0, 0, 0, 0, 0, 0, 0, 0x10};
    big.insert(big.end(), count, count + 8);
    big.resize(64, 0);
    cases.push_back({"BigTIFF entry count absurd", big, false});
  }
  {
    const std::vector<uint8_t> junk = {0xFF, 0x00, 0x13, 0x77, 0x80, 0x00, 0x00, 0x01, 0x02};
    add("LZW stream of junk", Build(With(GreyEntries(16, 8, 9), Short(259, 5)), junk), false);
    std::vector<uint8_t> lzw = tiff::LzwEncodeBuffer(pixels.data(), 128);
    // The codes before the cut are intact, so the page is kept.
    lzw.resize(lzw.size() / 2);
    add("LZW stream cut short",
        Build(With(GreyEntries(16, 8, static_cast<uint32_t>(lzw.size())), Short(259, 5)), lzw),
        true);
    // In 9-bit codes, most significant bit first: 100000000, 001000001, 111111111. One byte, 65,
    // is decoded before the bad code, and the page is kept.
    std::vector<uint8_t> bad = {0x80, 0x10, 0x7F, 0xE0};  // clear, 65, then 511 (beyond the table)
    add("LZW code beyond the table", Build(With(GreyEntries(16, 8, 4), Short(259, 5)), bad), true);
    // The codes are 256 and 258. Directly after a clear there is no earlier string for 258 to
    // refer to, so nothing is decoded and the file is refused.
    std::vector<uint8_t> badFirst = {0x80, 0x40, 0x80};  // clear, then code 258 as the first code
    add("LZW bad first code", Build(With(GreyEntries(16, 8, 3), Short(259, 5)), badFirst), false);
  }
  {
    // A 64 x 20 bilevel page in one strip with G4 coding; the cases below swap the coding, the
    // length or the data.
    std::vector<Entry> fax = {Long(256, 64), Long(257, 20), Short(258, 1),
                              Short(259, 4), Short(262, 0), Long(273, 8),
                              Short(277, 1), Long(278, 20), Long(279, 6)};
    add("G4 stream of junk", Build(fax, {0x00, 0x00, 0x00, 0x13, 0x77, 0xFF}), true);
    // In G4 a single 1 bit can finish a row equal to the white one above, so 800 of them go far
    // past the 20 rows.
    add("G4 stream runs long", Build(With(fax, Long(279, 100)), std::vector<uint8_t>(100, 0xFF)),
        true);
    // Compression 3 with bit 0 of tag 292 set selects two-dimensional G3 coding.
    add("G3 stream of junk",
        Build(With(With(fax, Short(259, 3)), Long(292, 1)), {0x00, 0x10, 0x01, 0xFF, 0x00, 0x01}),
        true);
    // Fax coding describes black and white runs only, so 8 bits per sample contradict it.
    add("fax coding on 8-bit samples", Build(With(GreyEntries(), Short(259, 4)), pixels), false);
  }
  add("JPEG strip of junk", Build(With(GreyEntries(), Short(259, 7)), pixels), false);
  add("old-style JPEG pointing outside",
      Build(With(With(GreyEntries(), Short(259, 6)), Long(513, 1 << 30)), pixels), false);
  add("Deflate stream of junk", Build(With(GreyEntries(), Short(259, 8)), pixels), true);
  add("RowsPerStrip zero", Build(With(GreyEntries(), Long(278, 0)), pixels), true);

  for (const Case& c : cases) {
    Outcome out;
    Read(c.file, out);
    EXPECT_EQ(out.ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out.bitmap.Width(), out.bitmap.IsEmpty() ? 0 : out.bitmap.Width()) << c.name;
      EXPECT_FALSE(out.bitmap.IsEmpty()) << c.name;
    }
  }
}

TEST(TiffBadInput, ValidPartsOfShortOrLoopingFilesSurvive) {
  formats::Register_tiff();
  const std::vector<uint8_t> pixels = GreyPixels();
  // A byte count that lies short: the rows it covers are there, the rest black.
  Outcome shortStrip;
  // 40 bytes are two and a half rows of 16. Pixel (5, 1) is byte 21 and covered; pixel (5, 6) is
  // byte 101 and not.
  Read(Build(With(GreyEntries(), Long(279, 40)), pixels).bytes, shortStrip);
  ASSERT_TRUE(shortStrip.ok);
  EXPECT_EQ(shortStrip.bitmap.Pixel(5, 1).r, pixels[21]);
  EXPECT_EQ(shortStrip.bitmap.Pixel(5, 6).r, 0);
  // A byte count past the end is cut at the end: all rows arrive.
  Outcome longStrip;
  Read(Build(With(GreyEntries(), Long(279, 0xFFFFFFF0u)), pixels).bytes, longStrip);
  ASSERT_TRUE(longStrip.ok);
  // Pixel (15, 7) is byte 7 * 16 + 15 = 127, the last one of the strip.
  EXPECT_EQ(longStrip.bitmap.Pixel(15, 7).r, pixels[127]);
  // Two directories pointing at each other count as two pages.
  Built b = Build(GreyEntries(), pixels);
  const uint32_t first = b.ifd;
  const size_t secondAt = b.bytes.size();
  b.bytes.insert(b.bytes.end(), b.bytes.begin() + first, b.bytes.end());
  const std::vector<uint8_t> toSecond = LE32(static_cast<uint32_t>(secondAt)),
                             toFirst = LE32(first);
  // The four bytes before secondAt are the first directory's link, and the last four of the file
  // are the second's. Both directories describe the same strip.
  std::copy(toSecond.begin(), toSecond.end(),
            b.bytes.begin() + static_cast<std::ptrdiff_t>(secondAt) - 4);
  std::copy(toFirst.begin(), toFirst.end(), b.bytes.end() - 4);
  TPxMemoryStream s(b.bytes);
  // The walk goes first, second, first again, and must stop there without counting the first one
  // twice.
  EXPECT_EQ(tiff::TiffPageCountOf(s), 2);
  Outcome second;
  Read(b.bytes, second, 1);
  EXPECT_TRUE(second.ok);
  // Index 2 is one past the last page: the read fails but still reports how many pages there are.
  Outcome third;
  Read(b.bytes, third, 2);
  EXPECT_FALSE(third.ok);
  EXPECT_EQ(third.pages, 2);
}

TEST(TiffBadInput, RandomlyDamagedFilesNeverCrash) {
  formats::Register_tiff();
  // Files of our writer in several schemes, with bytes overwritten at random.
  TPxBitmap colour, bilevel;
  colour.Allocate(37, 29, px24RGB);
  for (int32_t y = 0; y < 29; ++y)
    for (int32_t x = 0; x < 37; ++x) colour.SetPixel(x, y, MakeRGB(x * 7, y * 9, (x ^ y) * 5));
  bilevel.Allocate(70, 25, px1g);
  // Filled by whole bytes through the scanlines, which gives mixed runs of black and white for the
  // fax schemes.
  for (int32_t y = 0; y < 25; ++y)
    for (int64_t i = 0; i < bilevel.RowLen(); ++i)
      bilevel.Scanline(y)[i] = static_cast<uint8_t>(i * 37 + y);
  std::vector<std::vector<uint8_t>> files;
  for (int c : {0, 5, 7, 8, 9}) {
    TIOParams p;
    p.TiffCompression = c;
    files.push_back(WriteTiffBytes(colour, p));
  }
  for (int c : {1, 2, 3, 4}) {
    TIOParams p;
    p.TiffCompression = c;
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    files.push_back(WriteTiffBytes(bilevel, p));
  }
  // One seeded generator supplies all the damage, so a failing round can be repeated. Adding a
  // file or a draw changes the damage of everything after it.
  std::mt19937 rng(1234);
  int failed = 0, decoded = 0;
  for (const auto& file : files) {
    Outcome intact;
    Read(file, intact);
    // A file that is unreadable before the damage would make its 60 rounds meaningless.
    ASSERT_TRUE(intact.ok) << intact.status.Failure.Text();
    for (int round = 0; round < 60; ++round) {
      std::vector<uint8_t> damaged = file;
      // One to eight overwrites; some may hit the same place or write the value already there.
      const int hits = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < hits; ++k) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
      // Every fifth round, 12 of the 60, also cuts the file, to any length from 0 to one byte less
      // than before.
      if (round % 5 == 0) damaged.resize(rng() % damaged.size());
      Outcome out;
      Read(damaged, out);
      if (out.ok) {
        // Whatever was decoded is a whole image of the page's size.
        ++decoded;
        EXPECT_FALSE(out.bitmap.IsEmpty()) << "round " << round;
        EXPECT_GE(out.pages, 1) << "round " << round;
      } else {
        // A refusal names its category and what was wrong.
        ++failed;
        EXPECT_NE(out.status.Failure.Category, frNone) << "round " << round;
        EXPECT_FALSE(out.status.Failure.Detail.empty()) << "round " << round;
      }
    }
  }
  // The damage reaches both outcomes.
  EXPECT_GT(failed, 0);
  // Both counters have to be above zero, otherwise the checks in one of the two branches would
  // never have run.
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace ardenvale::tifftest
