// Malformed and hostile files fail cleanly, or give the partial image a
// truncated file holds, without crashing or leaking (the sanitizer build
// checks both).

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <jerror.h>
#include <jpeglib.h>

#include "formats/jpeg/jpeg.h"
#include "imaging/core/global_settings.h"
#include "jpeg_test_support.h"

namespace ardenvale::jpegtest {
namespace {

// Builds valid JPEGs in memory from one small generated photo, damages copies of them, and checks
// how the reader takes each one. The cases share the intact files and a set of segment offsets,
// which fit only the baseline file and exact copies of it. Every damaged file is decoded twice,
// with NativeFormat off and on, and each decode is followed by a parameters-only read. Separate
// tests pin the warnings and pixels of a truncated file and the wording of library messages.
std::vector<uint8_t> Base(bool progressive = false) {
  TPxBitmap b;
  MakePhoto(b, 64, 48, 21);
  TIOParams p;
  p.JpegProgressive = progressive;
  return WriteBytes(b, p);
}

// Gives the position of the first such segment's 0xFF byte, so the length field is at +2 and the
// payload at +4. A missing marker records a failure but still returns 0, and the caller goes on
// with that offset.
size_t OffsetOf(const std::vector<uint8_t>& file, uint8_t marker) {
  for (const Segment& s : Segments(file))
    if (s.marker == marker) return s.offset;
  ADD_FAILURE() << "no marker " << int(marker);
  return 0;
}

// Relies on Segments ending its list with the SOS header. The 4 covers the two marker bytes and
// the two length bytes.
size_t ScanDataStart(const std::vector<uint8_t>& file) {
  const Segment sos = Segments(file).back();
  return sos.offset + 4 + sos.payload.size();
}

// JPEG fields are big-endian: 30000 is 0x7530 and is stored as 0x75, 0x30. Both at and at + 1 must
// lie inside the vector.
void PutU16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = static_cast<uint8_t>(v >> 8);
  f[at + 1] = static_cast<uint8_t>(v);
}

// Partial demands all 48 rows and no error text. Either accepts an abort or a finished read, but
// the latter must have counted a warning.
enum class Outcome { Fails, Partial, Either };

// The makers capture the test's local vectors and offsets by reference, so a case must not outlive
// the test body that defines it.
struct BadCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  Outcome outcome;
};

TEST(JpegBadInput, FailsCleanlyOrGivesThePartialImage) {
  const std::vector<uint8_t> good = Base();
  const std::vector<uint8_t> progressive = Base(true);
  const size_t sof = OffsetOf(good, 0xC0);
  const size_t dqt = OffsetOf(good, 0xDB);
  const size_t dht = OffsetOf(good, 0xC4);
  const size_t sos = OffsetOf(good, 0xDA);
  const size_t scan = ScanDataStart(good);

  const BadCase cases[] = {
      {"empty", [] { return std::vector<uint8_t>{}; }, Outcome::Fails},
      {"SOI only",
       [] {
         return std::vector<uint8_t>{0xFF, 0xD8};
       },
       Outcome::Fails},
      {"SOI and a marker start",
       [] {
         return std::vector<uint8_t>{0xFF, 0xD8, 0xFF};
       },
       Outcome::Fails},
      {"PNG signature", [] { return std::vector<uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10}; },
       Outcome::Fails},
      {"150 bytes of garbage first",
       [&] {
         // The filler is all 0xFF, so the file opens with FF FF instead of FF D8, although a whole
         // good file follows.
         std::vector<uint8_t> f(150, 0xFF);
         f.insert(f.end(), good.begin(), good.end());
         return f;
       },
       Outcome::Fails},
      {"cut inside the quantisation table",
       [&] { return std::vector<uint8_t>(good.begin(), good.begin() + dqt + 20); }, Outcome::Fails},
      {"cut before the scan",
       [&] { return std::vector<uint8_t>(good.begin(), good.begin() + sos); }, Outcome::Fails},
      {"cut in the scan data",
       [&] { return std::vector<uint8_t>(good.begin(), good.begin() + (scan + good.size()) / 2); },
       Outcome::Partial},
      {"progressive cut inside its third scan",
       [&] {
         // The loop steps once more after the third FF DA, leaving at on its second byte. With
         // that marker at 500, at is 501 and 521 bytes are kept, enough to pass the scan header
         // and stop early in its data.
         size_t at = 0;
         for (int found = 0; found < 3 && at + 1 < progressive.size(); ++at)
           if (progressive[at] == 0xFF && progressive[at + 1] == 0xDA) ++found;
         return std::vector<uint8_t>(progressive.begin(),
                                     progressive.begin() + static_cast<long>(at) + 20);
       },
       Outcome::Partial},
      {"corrupt Huffman data",
       [&] {
         std::vector<uint8_t> f = good;
         // The remainder is at most 254, so no written byte is 0xFF and could start a marker. The
         // first 40 scan bytes stay intact, and the i + 2 bound spares the closing EOI.
         for (size_t i = scan + 40; i < scan + 140 && i + 2 < f.size(); ++i)
           f[i] = static_cast<uint8_t>((i * 37) % 255);
         return f;
       },
       Outcome::Either},
      {"marker inside the scan data",
       [&] {
         std::vector<uint8_t> f = good;
         f[scan + 30] = 0xFF;
         f[scan + 31] = 0xC4;
         return f;
       },
       Outcome::Either},
      {"absurd dimensions",
       [&] {
         std::vector<uint8_t> f = good;
         // In SOF the height is at +5, the width at +7 and the component count at +9. 65500 is the
         // largest side stock libjpeg accepts, so its own dimension limit does not catch this
         // case.
         PutU16(f, sof + 5, 65500);
         PutU16(f, sof + 7, 65500);
         return f;
       },
       Outcome::Fails},
      {"dimensions far beyond what the data can carry",
       [&] {
         std::vector<uint8_t> f = good;
         // These are 900 million pixels claimed by a file whose scan holds 64 x 48, or 3072.
         PutU16(f, sof + 5, 30000);
         PutU16(f, sof + 7, 30000);
         return f;
       },
       Outcome::Fails},
      {"zero width",
       [&] {
         std::vector<uint8_t> f = good;
         PutU16(f, sof + 7, 0);
         return f;
       },
       Outcome::Fails},
      {"no components",
       [&] {
         std::vector<uint8_t> f = good;
         f[sof + 9] = 0;
         return f;
       },
       Outcome::Fails},
      {"two components",
       [&] {
         std::vector<uint8_t> f = good;
         // The segment length still fits three components, 8 + 3 * 3 = 17, where two would need
         // 14.
         f[sof + 9] = 2;
         return f;
       },
       Outcome::Fails},
      {"APP1 whose length runs past the end",
       [&] {
         std::vector<uint8_t> f = InsertSegment(good, AfterJfif(good), 0xE1, {'E', 'x', 'i', 'f'});
         // The new segment starts exactly where it was inserted, so +2 is its length field.
         // Halving the file keeps the claimed 65535 bytes well out of reach.
         PutU16(f, AfterJfif(good) + 2, 0xFFFF);
         f.resize(f.size() / 2);
         return f;
       },
       Outcome::Fails},
      {"EXIF block with lying offsets",
       [&] {
         // The offset after the byte-order header points far beyond this 16-byte block. Bad
         // metadata must not cost the picture, hence Partial.
         const std::vector<uint8_t> exif = {'E', 'x', 'i',  'f',  0,    0,    'I', 'I',
                                            42,  0,   0xF0, 0xFF, 0xFF, 0x7F, 1,   0};
         return InsertSegment(good, AfterJfif(good), 0xE1, exif);
       },
       Outcome::Partial},
      {"ICC chunk numbers out of range",
       [&] {
         // The two bytes after the zero-terminated tag are the chunk number and the chunk count:
         // chunk 9 of 2.
         std::vector<uint8_t> icc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I',
                                     'L', 'E', 0,   9,   2,   1,   2,   3};
         return InsertSegment(good, AfterJfif(good), 0xE2, icc);
       },
       Outcome::Partial},
      {"quantisation table length below its own size",
       [&] {
         std::vector<uint8_t> f = good;
         // A segment length counts its own two bytes, so anything below 2 is impossible.
         PutU16(f, dqt + 2, 1);
         return f;
       },
       Outcome::Fails},
      {"Huffman table with too many codes",
       [&] {
         std::vector<uint8_t> f = good;
         // The 16 code counts follow the table's class and id byte at +4. Together they claim 3200
         // codes, while a table can hold at most 256.
         for (size_t i = 0; i < 16; ++i) f[dht + 5 + i] = 200;
         return f;
       },
       Outcome::Fails},
      {"scan naming a component the frame lacks",
       [&] {
         std::vector<uint8_t> f = good;
         // +4 is the number of components in the scan and +5 the id of the first one.
         f[sos + 5] = 9;
         return f;
       },
       Outcome::Fails},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = c.make();
    for (bool native : {false, true}) {
      ReadResult r;
      jpeg::TJpegReadOptions options;
      options.NativeFormat = native;
      ReadBytes(bytes, r, options);
      switch (c.outcome) {
        case Outcome::Fails:
          EXPECT_TRUE(r.aborted);
          break;
        case Outcome::Partial:
          EXPECT_FALSE(r.aborted);
          EXPECT_EQ(r.rows, 48);
          break;
        case Outcome::Either:
          EXPECT_TRUE(r.aborted || r.params.JpegWarningCount > 0);
          break;
      }
      if (c.outcome == Outcome::Partial) {
        EXPECT_EQ(r.error, "");
      }
      // This also holds an Either case that finished to the true size, so damage in the scan
      // cannot change the dimensions.
      if (!r.aborted) {
        EXPECT_EQ(r.bitmap.Width(), 64);
        EXPECT_EQ(r.bitmap.Height(), 48);
      }
      // A parameter read of the same bytes is just as safe.
      ReadResult probe;
      // Nothing is expected of probe, since a file that fails in its scan may still have readable
      // headers. The call is there for a crash or a sanitizer report.
      jpeg::TJpegReadOptions paramsOnly;
      paramsOnly.ParamsOnly = true;
      ReadBytes(bytes, probe, paramsOnly);
    }
  }
}

TEST(JpegBadInput, TruncationIsReportedAsWarnings) {
  const std::vector<uint8_t> good = Base();
  // The scan data must be longer than 200 bytes, or the end iterator would pass the end of the
  // file.
  const std::vector<uint8_t> cut(good.begin(), good.begin() + (ScanDataStart(good) + 200));
  ReadResult r;
  ReadBytes(cut, r);
  EXPECT_FALSE(r.aborted);
  // The end of the data, then the decoder meeting our inserted EOI.
  EXPECT_GE(r.params.JpegWarningCount, 2);
  // The code belongs to the later of the two warnings, not to the first.
  EXPECT_EQ(r.params.JpegWarningCode, JWRN_HIT_MARKER);

  // The partial image is the one libjpeg itself makes of the same bytes.
  if (HaveTools()) {
    TTempDir dir;
    WriteFileBytes(dir / "cut.jpg", cut);
    Pnm expected;
    ASSERT_TRUE(Djpeg(dir / "cut.jpg", "-dct int", expected, true));
    ASSERT_EQ(expected.height, 48);
    // The bitmap stores blue first and the PNM red first, so channel 0 is compared with byte 2 of
    // the pixel.
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(r.bitmap.Scanline(y)[3 * x + 2 - ch], expected.Row(y)[3 * x + ch]);
  }

  ReadResult clean;
  ReadBytes(good, clean);
  // The uncut file gives no warnings, which ties those above to the truncation.
  EXPECT_EQ(clean.params.JpegWarningCount, 0);
  EXPECT_EQ(clean.params.JpegWarningCode, 0);
}

TEST(JpegBadInput, LibraryErrorsCarryTheLibraryText) {
  std::vector<uint8_t> f = Base();
  PutU16(f, OffsetOf(f, 0xDB) + 2, 1);
  ReadResult r;
  ReadBytes(f, r);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.error, "Bogus marker length");

  // The number is written out, so the library's message numbering is pinned along with the text.
  EXPECT_EQ(jpeg::JpegMessageText(67), "Application transferred too few scanlines");
  // Each format argument shows as a single question mark, because a bare code brings no values to
  // fill in.
  EXPECT_EQ(jpeg::JpegMessageText(JERR_NO_SOI), "Not a JPEG file: starts with 0x? 0x?");
  EXPECT_EQ(jpeg::JpegMessageText(0), "Bogus message code ?");
  // Codes outside the message table, below or above, get one fixed text.
  EXPECT_EQ(jpeg::JpegMessageText(-1), "Corrupted");
  EXPECT_EQ(jpeg::JpegMessageText(100000), "Corrupted");
}

}  // namespace
}  // namespace ardenvale::jpegtest
