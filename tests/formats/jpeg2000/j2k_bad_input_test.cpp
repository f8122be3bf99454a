// Broken and hostile files fail with a reason before the library allocates
// for them: truncations, counts and offsets beyond the data, huge declared
// sizes, bad codes, in both containers.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "j2k_test_support.h"

namespace ardenvale::j2ktest {
namespace {

using TBytes = std::vector<uint8_t>;

// Writes big-endian, the byte order of code stream and box fields, and drops bits above the low
// 16. Both bytes must already exist, since the vector's index operator neither grows nor checks
// it.
void Put16(TBytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// The shift falls 24, 16, 8, 0, so the most significant byte lands first.
void Put32(TBytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint32_t Get16(const TBytes& b, size_t at) {
  return (uint32_t{b[at]} << 8) | b[at + 1];
}

uint32_t Get32(const TBytes& b, size_t at) {
  return (Get16(b, at) << 16) | Get16(b, at + 2);
}

// A lossless grey code stream of our own writer.
TBytes CodeStream(int32_t w = 16, int32_t h = 16) {
  TPxBitmap b;
  ToBitmap(Pattern(w, h, 1, 255), b);
  TIOParams p;
  p.J2000Rate = 1.0;
  return WriteBytes(b, p, j2kCodeStream);
}

TBytes Jp2File() {
  TPxBitmap b;
  ToBitmap(Pattern(16, 16, 3, 255), b);
  TIOParams p;
  p.J2000Rate = 1.0;
  return WriteBytes(b, p, j2kJP2File);
}

// Offset of the first main-header segment with Marker; 0 when absent.
size_t Segment(const TBytes& b, uint32_t marker) {
  // Starts behind the two SOC bytes, which is also why 0 can stand for "absent". A length field
  // counts itself but not its marker, hence the extra 2 in each step.
  for (size_t at = 2; at + 4 <= b.size();) {
    const uint32_t m = Get16(b, at);
    if (m == marker) return at;
    // 0xFF90 opens the first tile-part, where the main header ends. It is tested after the match,
    // so a search for 0xFF90 itself would still succeed.
    if (m == 0xFF90) return 0;
    at += 2 + Get16(b, at + 2);
  }
  return 0;
}

// Offset of the first top-level box of Type in a JP2 file.
size_t Box(const TBytes& b, const char* type) {
  for (size_t at = 0; at + 8 <= b.size();) {
    // A box is a 4-byte length followed by its 4-byte type, so the type is compared at offset 4.
    // The walk steps over whole boxes and does not see those nested in a superbox.
    if (std::equal(type, type + 4, b.begin() + static_cast<long>(at) + 4)) return at;
    const uint32_t len = Get32(b, at);
    // Lengths below the 8-byte header, including the special values 0 and 1, end the search; a
    // length of 0 would otherwise loop forever.
    if (len < 8) return 0;
    at += len;
  }
  return 0;
}

// SIZ fields of a code stream (offsets from its start).
enum : size_t {
  // SOC, the SIZ marker, its length and the capabilities take two bytes each, so the first size
  // field sits at 8. In a JP2 file the start of the jp2c contents must be added.
  kXsiz = 8,
  kYsiz = 12,
  kXOsiz = 16,
  kYOsiz = 20,
  kXTsiz = 24,
  kYTsiz = 28,
  kXTOsiz = 32,
  kCsiz = 40,
  kSsiz = 42
};

TBytes WithSiz(std::initializer_list<std::pair<size_t, uint32_t>> fields, TBytes b = CodeStream()) {
  // The offset alone decides the width written: two bytes for kCsiz, one for kSsiz, four for the
  // rest. Fields are overwritten in place, so the stream keeps its length and later offsets stay
  // valid.
  for (const auto& [at, v] : fields) {
    if (at == kCsiz)
      Put16(b, at, v);
    else if (at == kSsiz)
      b[at] = static_cast<uint8_t>(v);
    else
      Put32(b, at, v);
  }
  return b;
}

// The main COD segment rewritten with Levels levels and, when Precinct is
// not negative, that precinct exponent for every resolution.
TBytes WithCoding(int layers, int levels, int precinct, TBytes b = CodeStream()) {
  const size_t cod = Segment(b, 0xFF52);
  Put16(b, cod + 5, static_cast<uint32_t>(layers));
  b[cod + 8] = static_cast<uint8_t>(levels);
  if (precinct >= 0) {
    // Bit 0 of the coding style byte announces that explicit precinct sizes follow the other
    // parameters.
    b[cod + 4] |= 1;
    // One byte per resolution, and there is one resolution more than levels: 5 levels give 6
    // bytes. The low half is the horizontal exponent and the high half the vertical one, so 3
    // would become 0x33.
    const TBytes sizes(static_cast<size_t>(levels) + 1,
                       static_cast<uint8_t>(precinct | (precinct << 4)));
    // The end comes from the old length, so it has to be read before the length grows below.
    // Without that update a reader would take the new bytes for the next marker.
    const size_t end = cod + 2 + Get16(b, cod + 2);
    b.insert(b.begin() + static_cast<long>(end), sizes.begin(), sizes.end());
    Put16(b, cod + 2, Get16(b, cod + 2) + static_cast<uint32_t>(sizes.size()));
  }
  return b;
}

// One broken input and the reasons accepted for refusing it. The bytes come from a function, so
// they are produced while the test loop runs that case.
struct TBadCase {
  std::string name;
  std::function<TBytes()> make;
  int32_t fileType;
  std::vector<TIOFailure> categories;  // any of these
};

std::vector<TBadCase> Cases() {
  // Built once and captured by value, because the lambdas outlive this function.
  const TBytes cs = CodeStream();
  const TBytes jp2 = Jp2File();
  // The first tile-part header; the cases below patch its tile index at +4 and its length at +6.
  const size_t sot = [&] {
    for (size_t at = 2; at + 4 <= cs.size(); at += 2 + Get16(cs, at + 2))
      if (Get16(cs, at) == 0xFF90) return at;
    return size_t{0};
  }();
  // The first cuts leave 4 bytes, which is two bare markers, then 30 bytes, which ends in the
  // middle of kYTsiz, and then everything up to three bytes before the first tile-part.
  return {
      {"empty", [] { return TBytes{}; }, ftJ2K, {frUnknownFormat}},
      {"another format",
       [] { return TBytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}; },
       ftJP2,
       {frUnknownFormat}},
      {"SOC and SIZ markers only",
       [cs] { return TBytes(cs.begin(), cs.begin() + 4); },
       ftJ2K,
       {frTruncated}},
      {"cut inside SIZ",
       [cs] { return TBytes(cs.begin(), cs.begin() + 30); },
       ftJ2K,
       {frTruncated}},
      {"cut inside the main header",
       [cs, sot] { return TBytes(cs.begin(), cs.begin() + sot - 3); },
       ftJ2K,
       {frTruncated}},
      {"no components",
       [] {
         return WithSiz({{kCsiz, 0}});
       },
       ftJ2K,
       {frCorrupt}},
      {"SIZ length against its components",
       [] {
         TBytes b = CodeStream();
         // The length must be 38 + 3 per component, so 41 fits the one grey component and 44
         // claims two.
         Put16(b, 4, 44);
         return b;
       },
       ftJ2K,
       {frCorrupt}},
      {"24-bit samples",
       [] {
         // The field holds the depth minus one, so 23 means 24 bits. That is legal in the format,
         // hence unsupported, while the 128 bits of the next case exceed what the format allows
         // and count as corrupt.
         return WithSiz({{kSsiz, 23}});
       },
       ftJ2K,
       {frUnsupported}},
      {"128-bit samples",
       [] {
         return WithSiz({{kSsiz, 0x7F}});
       },
       ftJ2K,
       {frCorrupt}},
      {"sub-sampling step 0",
       [] {
         TBytes b = CodeStream();
         // The byte after the depth is the horizontal step. It is set directly because WithSiz
         // would write four bytes at this offset.
         b[kSsiz + 1] = 0;
         return b;
       },
       ftJ2K,
       {frCorrupt}},
      {"empty image area",
       [] {
         // The image spans kXOsiz up to kXsiz, here 16 to 16, so its width is 0.
         return WithSiz({{kXOsiz, 16}});
       },
       ftJ2K,
       {frCorrupt}},
      {"tile origin right of the image origin",
       [] {
         return WithSiz({{kXTOsiz, 5}});
       },
       ftJ2K,
       {frCorrupt}},
      {"tile size 0",
       [] {
         return WithSiz({{kXTsiz, 0}});
       },
       ftJ2K,
       {frCorrupt}},
      {"65536 x 65536 beyond the pixel limit",
       [] {
         // 65536 x 65536 is 2^32, which wraps to 0 in a 32-bit product, so the pixel limit needs
         // wider arithmetic.
         return WithSiz({{kXsiz, 65536}, {kYsiz, 65536}, {kXTsiz, 65536}, {kYTsiz, 65536}});
       },
       ftJ2K,
       {frTooLarge}},
      {"4 G x 4 G",
       [] {
         // The tile size stays small, so the tile count is absurd too; expecting frTooLarge means
         // that the image size is judged first.
         return WithSiz({{kXsiz, 0xFFFFFFFF}, {kYsiz, 0xFFFFFFFF}});
       },
       ftJ2K,
       {frTooLarge}},
      {"20000 x 20000 from a few hundred bytes",
       [] {
         return WithSiz({{kXsiz, 20000}, {kYsiz, 20000}, {kXTsiz, 20000}, {kYTsiz, 20000}});
       },
       ftJ2K,
       {frTooLarge}},
      {"a million one-pixel tiles",
       [] {
         // A tile index has 16 bits, so 1000 x 1000 tiles cannot be numbered.
         return WithSiz({{kXsiz, 1000}, {kYsiz, 1000}, {kXTsiz, 1}, {kYTsiz, 1}});
       },
       ftJ2K,
       {frCorrupt}},
      {"256 tiles in a few hundred bytes",
       [] {
         // 16 x 16 tiles is a legal count, but each needs a tile-part with at least 14 bytes of
         // markers, 3584 in all, more than the stream holds.
         return WithSiz({{kXTsiz, 1}, {kYTsiz, 1}});
       },
       ftJ2K,
       {frTruncated}},
      {"no coding style",
       [] {
         TBytes b = CodeStream();
         Put16(b, Segment(b, 0xFF52), 0xFF64);  // COD becomes a comment
         return b;
       },
       ftJ2K,
       {frCorrupt}},
      {"0 quality layers", [] { return WithCoding(0, 5, -1); }, ftJ2K, {frCorrupt}},
      {"65535 quality layers", [] { return WithCoding(65535, 5, -1); }, ftJ2K, {frCorrupt}},
      {"33 decomposition levels", [] { return WithCoding(1, 33, -1); }, ftJ2K, {frCorrupt}},
      {"one-sample precincts on 3000 x 3000",
       [] {
         return WithSiz({{kXsiz, 3000}, {kYsiz, 3000}, {kXTsiz, 3000}, {kYTsiz, 3000}},
                        WithCoding(1, 5, 0));
       },
       ftJ2K,
       {frCorrupt}},
      {"tile-part longer than the data",
       [cs, sot] {
         TBytes b = cs;
         Put32(b, sot + 6, 1u << 30);
         return b;
       },
       ftJ2K,
       {frTruncated}},
      {"tile index beyond the tiles",
       [cs, sot] {
         TBytes b = cs;
         Put16(b, sot + 4, 5);
         return b;
       },
       ftJ2K,
       {frCorrupt}},
      {"cut in the tile data",
       [cs] { return TBytes(cs.begin(), cs.end() - 30); },
       ftJ2K,
       {frTruncated}},
      {"cut in the tile data, tile-part running to the end",
       [cs, sot] {
         // A tile-part length of 0 means "up to the end", so no declared length reveals the cut.
         // The loss shows only while the packets are read, and either category is accepted.
         TBytes b(cs.begin(), cs.end() - 30);
         Put32(b, sot + 6, 0);
         return b;
       },
       ftJ2K,
       {frTruncated, frCorrupt}},
      {"JP2 signature box only",
       [jp2] { return TBytes(jp2.begin(), jp2.begin() + 12); },
       ftJP2,
       {frTruncated}},
      {"JP2 box shorter than its header",
       [jp2] {
         TBytes b = jp2;
         Put32(b, Box(b, "ftyp"), 4);
         return b;
       },
       ftJP2,
       {frCorrupt}},
      {"JP2 code stream box longer than the file",
       [jp2] {
         TBytes b = jp2;
         // The box does not start at 0, so a length equal to the whole file reaches past its end.
         Put32(b, Box(b, "jp2c"), static_cast<uint32_t>(b.size()));
         return b;
       },
       ftJP2,
       {frTruncated}},
      {"JP2 extended box length of 2^62",
       [jp2] {
         TBytes b = jp2;
         const size_t at = Box(b, "ftyp");
         // A length of 1 moves the real length to the 64-bit field behind the type. Its high word
         // of 2^30 makes 2^62.
         Put32(b, at, 1);
         Put32(b, at + 8, 1u << 30);
         return b;
       },
       ftJP2,
       {frTruncated}},
      {"JP2 cut in the code stream",
       [jp2] { return TBytes(jp2.begin(), jp2.end() - 20); },
       ftJP2,
       {frTruncated}},
      {"JP2 without the file type box",
       [jp2] {
         TBytes b = jp2;
         const size_t at = Box(b, "ftyp");
         b.erase(b.begin() + static_cast<long>(at),
                 b.begin() + static_cast<long>(at + Get32(b, at)));
         return b;
       },
       ftJP2,
       {frCorrupt}},
      {"JP2 in CMYK",
       [jp2] {
         TBytes b = jp2;
         const size_t h = Box(b, "jp2h");
         // The colr box lies inside jp2h, out of reach of Box, so its type is searched byte by
         // byte. The colour space number follows at 11, behind the 8-byte header and three
         // single-byte fields; 12 is CMYK.
         for (size_t at = h + 8; at + 15 <= b.size(); ++at)
           if (std::equal(b.begin() + static_cast<long>(at) + 4,
                          b.begin() + static_cast<long>(at) + 8, "colr")) {
             Put32(b, at + 11, 12);
             break;
           }
         return b;
       },
       ftJP2,
       {frUnsupported}},
      {"JP2 palette of 255 columns on 3000 x 3000",
       [] {
         TBytes b = Jp2File();
         const size_t h = Box(b, "jp2h");
         // Two entries of 255 columns make a box of 11 + 255 + 510 = 776 bytes. Expanding it over
         // 3000 x 3000 pixels would take about 2.3 billion samples.
         TBytes pclr = {0, 0, 0, 0, 'p', 'c', 'l', 'r', 0, 2, 255};
         pclr.insert(pclr.end(), 255, 7);      // bit depths
         pclr.insert(pclr.end(), 2 * 255, 1);  // two entries
         Put32(pclr, 0, static_cast<uint32_t>(pclr.size()));
         b.insert(b.begin() + static_cast<long>(h + 8), pclr.begin(), pclr.end());
         // The enclosing jp2h must grow by the same amount, or the walk over top-level boxes would
         // go astray.
         Put32(b, h, Get32(b, h) + static_cast<uint32_t>(pclr.size()));
         // Looked up after the insertion, which moved this box; 8 skips its header so that the SIZ
         // offsets apply.
         const size_t cs = Box(b, "jp2c") + 8;
         for (size_t at : {kXsiz, kYsiz, kXTsiz, kYTsiz}) Put32(b, cs + at, 3000);
         return b;
       },
       ftJP2,
       {frTooLarge}},
  };
}

TEST(J2kBadInput, FailsCleanlyWithAReasonBeforeAllocating) {
  for (const TBadCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const TBytes bytes = c.make();
    const auto start = std::chrono::steady_clock::now();
    TLoad l;
    LoadBytes(bytes, c.fileType, l);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Allocation is not measured directly; the time limit and the empty bitmap are its outward
    // signs.
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(l.ok);
    EXPECT_TRUE(l.bitmap.IsEmpty());
    EXPECT_FALSE(l.status.Failure.Detail.empty());
    const auto& allowed = c.categories;
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), l.status.Failure.Category), allowed.end())
        << l.status.Failure.Text();
  }
}

// The limits must not refuse honest files that code very compactly.
TEST(J2kBadInput, HonestCompactImagesLoad) {
  struct {
    int32_t w, h;
  } sizes[] = {{3000, 2000}, {1, 1}, {1, 700}};
  for (const auto& s : sizes) {
    TPxBitmap b;
    ASSERT_TRUE(b.Allocate(s.w, s.h, px8g));
    // A single flat value leaves almost nothing to code, which gives an extreme but valid ratio of
    // pixels to bytes.
    b.Fill(200);
    TIOParams p;
    p.J2000Rate = 1.0;
    const TBytes bytes = WriteBytes(b, p, j2kCodeStream);
    TLoad l;
    LoadBytes(bytes, ftJ2K, l);
    ASSERT_TRUE(l.ok) << s.w << " x " << s.h << ": " << l.status.Failure.Text();
    EXPECT_EQ(l.bitmap.Pixel(s.w - 1, s.h - 1), MakeRGB(200, 200, 200));
    if (s.w == 3000) {
      // Proves that the case is as compact as intended: 6 million pixels in under 2000 bytes is
      // more than 3000 pixels per byte.
      EXPECT_LT(bytes.size(), 2000u);
    }
  }
}

}  // namespace
}  // namespace ardenvale::j2ktest
