// Broken and hostile PCX and DCX files through the driver: each fails with
// its reason, without reading outside the data or allocating more than the
// data can describe.

#include <gtest/gtest.h>

#include "formats/register_formats.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/image_io.h"
#include "tests/formats/pcx/pcx_test_util.h"

namespace ardenvale::test {
namespace {

using TBytes = std::vector<uint8_t>;

// One broken file, the reader it goes to and the failure category that reader must report. The
// name labels the case in the trace.
struct TBadCase {
  std::string name;
  int32_t fileType;
  TBytes data;
  TIOFailure category;
};

// Describes a 24-bit file whose lines stop after 8 rows, whatever height the header claims. Rgb(6,
// 8) is therefore complete, while Rgb(30000, 30000) promises far more rows than it carries.
TPcxFile Rgb(int32_t w, int32_t h) {
  TPcxFile s;
  s.planes = 3;
  s.width = w;
  s.height = h;
  s.lines.assign(static_cast<size_t>(PlaneLineOf(s)) * 3 * std::min(h, 8), 0x21);
  return s;
}

// Keeps the first n bytes. The minimum matters because resize alone would lengthen a shorter file
// with zeros.
TBytes Cut(TBytes d, size_t n) {
  d.resize(std::min(n, d.size()));
  return d;
}

// Most PCX cases patch one field of a copy of the valid 6 x 8 file, so that the expected category
// can be put down to that field alone. The others describe a wrong layout to BuildPcx or cut the
// result short.
std::vector<TBadCase> BadFiles() {
  std::vector<TBadCase> c;
  const TBytes good = BuildPcx(Rgb(6, 8));
  c.push_back({"empty", ftPCX, {}, frTruncated});
  c.push_back({"header cut", ftPCX, Cut(good, 100), frTruncated});
  c.push_back({"rows cut", ftPCX, Cut(good, good.size() - 20), frTruncated});
  c.push_back({"header only", ftPCX, Cut(good, 128), frTruncated});
  auto maker = good;
  maker[0] = 11;
  c.push_back({"manufacturer 11", ftPCX, maker, frCorrupt});
  auto encoding = good;
  encoding[2] = 2;
  c.push_back({"encoding 2", ftPCX, encoding, frUnsupported});
  auto deep = good;
  deep[3] = 16;
  c.push_back({"16 bits per pixel", ftPCX, deep, frUnsupported});
  TPcxFile twoPlanes = Rgb(6, 2);
  twoPlanes.planes = 2;
  c.push_back({"2 planes of 8 bits", ftPCX, BuildPcx(twoPlanes), frUnsupported});
  TPcxFile fiveBits = Rgb(6, 2);
  fiveBits.bits = 5, fiveBits.planes = 1;
  c.push_back({"5 bits in one plane", ftPCX, BuildPcx(fiveBits), frUnsupported});
  auto window = good;
  window[4] = 9;  // x minimum beyond x maximum 5
  c.push_back({"empty window", ftPCX, window, frCorrupt});
  TPcxFile narrow = Rgb(6, 2);
  narrow.bytesPerLine = 2;
  c.push_back({"plane line shorter than the width", ftPCX, BuildPcx(narrow), frCorrupt});
  TPcxFile zeroLine = Rgb(6, 2);
  zeroLine.bytesPerLine = 0;
  auto zero = BuildPcx(zeroLine);
  // The line length is cleared in the finished bytes, so the case holds whatever BuildPcx makes of
  // a bytesPerLine of 0.
  zero[66] = zero[67] = 0;
  c.push_back({"plane lines of 0 bytes", ftPCX, zero, frCorrupt});
  // These two cases form a pair: 1.6 billion pixels must be refused for their size, while 900
  // million must be reported as missing data.
  c.push_back({"40000 x 40000", ftPCX, BuildPcx(Rgb(40000, 40000)), frTooLarge});
  c.push_back({"30000 x 30000 from a few bytes", ftPCX, BuildPcx(Rgb(30000, 30000)), frTruncated});
  TPcxFile raw = Rgb(6, 8);
  raw.encoding = 0;
  // The whole file would be a header of 128 bytes and 6 * 3 * 8 = 144 raw bytes, 272 in all. The
  // cut leaves 271, so just the last blue byte is missing.
  c.push_back({"raw rows cut", ftPCX, Cut(BuildPcx(raw), 128 + 6 * 3 * 8 - 1), frTruncated});
  TPcxFile lostValue = Rgb(2, 1);
  lostValue.useEncoded = true;
  // The image needs 2 * 3 = 6 bytes. The first run gives 4 and the last run would give exactly the
  // other 2, so only its lost value makes the file fail.
  lostValue.encoded = {0xC4, 1, 0xC2};  // the last run has no value
  c.push_back({"run without its value", ftPCX, BuildPcx(lostValue), frTruncated});
  TPcxFile vga;
  vga.width = 4;
  vga.height = 2;
  // The pixel rows are complete here, so the failure can only come from the absent palette.
  vga.lines = {1, 2, 3, 4, 5, 6, 7, 8};
  c.push_back({"8 bits without the 256-colour palette", ftPCX, BuildPcx(vga), frTruncated});

  // DCX.
  const TBytes page = BuildPcx(Rgb(3, 3));
  const TBytes dcx = BuildDcx({page, page});
  auto signature = dcx;
  signature[0] = 0;
  c.push_back({"DCX signature", ftDCX, signature, frCorrupt});
  auto offset = dcx;
  offset[6] = 0x10;  // page 1 at 1 MB
  c.push_back({"DCX offset beyond the data", ftDCX, offset, frTruncated});
  // Nine bytes hold the signature, the first entry and one byte of the second.
  c.push_back({"DCX table cut", ftDCX, Cut(dcx, 9), frTruncated});
  c.push_back({"DCX without pages", ftDCX, {0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0, 9}, frCorrupt});
  auto intoTable = dcx;
  intoTable[4] = 4;  // page 1 starts inside the table
  c.push_back({"DCX page inside the table", ftDCX, intoTable, frCorrupt});
  // The page table is intact here, but the page it points to ends inside its 128-byte PCX header.
  auto cutPage = BuildDcx({Cut(page, 60)});
  c.push_back({"DCX page cut", ftDCX, cutPage, frTruncated});
  return c;
}

// Runs each case twice, as a full load and as a read of the parameters alone, each on a fresh
// stream so that the second starts from the beginning.
TEST(PcxBadInput, EveryCaseFailsWithItsReason) {
  formats::RegisterBuiltinFormats();
  for (const TBadCase& c : BadFiles()) {
    SCOPED_TRACE(c.name);
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    TPxMemoryStream stream(c.data);
    EXPECT_FALSE(io.LoadFromStream(stream, c.fileType));
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.Status.Failure.Category, c.category) << io.Status.Failure.Text();
    EXPECT_FALSE(io.Status.Failure.Detail.empty());
    // Nothing larger than the data can describe was allocated.
    EXPECT_LE(int64_t{bitmap.Width()} * bitmap.Height(), 6 * 8);
    // The parameter read gives the same answer for what the header decides.
    TImageIO probe;
    TPxMemoryStream again(c.data);
    const bool paramsRead = probe.ReadParamsFromStream(again, c.fileType);
    // Truncated and oversized files are left out because a cut file may still have a whole header,
    // as in "rows cut", and nothing is demanded of the parameter read there.
    if (c.category != frTruncated && c.category != frTooLarge) {
      EXPECT_FALSE(paramsRead);
    }
  }
}

// A 6 x 8 image has 48 pixels, one more than the limit of 47, so the load must fail before the
// bitmap is given any size.
TEST(PcxBadInput, MaxPixelsBoundsTheAllocation) {
  formats::RegisterBuiltinFormats();
  auto& g = PxGlobalSettings();
  const int64_t saved = g.MaxPixels;
  g.MaxPixels = 47;
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  TPxMemoryStream stream(BuildPcx(Rgb(6, 8)));
  const bool loaded = io.LoadFromStream(stream, ftPCX);
  // The limit is global, so it is put back before the checks and later tests see the usual value.
  g.MaxPixels = saved;
  EXPECT_FALSE(loaded);
  EXPECT_EQ(io.Status.Failure.Category, frTooLarge);
  EXPECT_TRUE(bitmap.IsEmpty());
}

}  // namespace
}  // namespace ardenvale::test
