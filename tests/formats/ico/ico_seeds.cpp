// Seeds of the robustness sweep and the fuzz corpus for the icon and cursor
// reader: icons our writers make at every depth, a PNG entry, a list icon of
// three entries, and hand-made layouts the writers never produce (all-zero
// alpha over an AND mask, a short palette, a cursor with its hotspot, a
// bitmap file under an icon's name).

#include <stdexcept>

#include "formats/ico/ico.h"
#include "imaging/core/file_types.h"
#include "tests/formats/ico/ico_fixtures.h"
#include "tests/imaging/robustness/robustness_seeds.h"

namespace ardenvale::icotest {
namespace {

using robustness::AddRange;
using robustness::MakeSeed;
using robustness::TSeed;

void Pattern(TPxBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, px24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The casts wrap at 256: x = 12 gives 276, stored as 20. The exclusive or makes blue depend
      // on both coordinates, so neighbouring pixels differ in every direction.
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(x * 23), static_cast<uint8_t>(y * 31),
                         static_cast<uint8_t>((x ^ y) * 9)));
      // Column 0 is invisible, the rest of row 0 is opaque and lower rows fade by 7 each, down to
      // 255 - 70 = 185 in row 10. A seed thus has full, partial and no transparency.
      b.SetAlpha(x, y, static_cast<uint8_t>(x == 0 ? 0 : 255 - y * 7));
    }
}

TBytes Sizes(std::initializer_list<std::pair<int32_t, int32_t>> entries, bool png = false) {
  TPxBitmap image;
  Pattern(image, 13, 11);
  TIOParams p;
  p.IcoPng = png;
  int i = 0;
  for (const auto& [side, depth] : entries) {
    p.IcoSizes[i][0] = side;
    // The height is 2 less than the width, so no entry is square. A side of 13 gives 13 x 11, the
    // size of the image itself; the other sides need resampling.
    p.IcoSizes[i][1] = side - 2;
    p.IcoBitCounts[i] = depth;
    ++i;
  }
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  WriteIcoSizes(stream, image, p, progress);
  // A failed write would leave a truncated file that could still pass for a seed, so it stops the
  // whole family instead.
  if (aborting) throw std::runtime_error("the icon writer failed on a seed");
  return stream.Data();
}

TBytes List() {
  TPxBitmap a, b, c;
  Pattern(a, 9, 9);
  Pattern(b, 7, 5);
  // The three images differ in kind: one with alpha, one opaque and asked for at 4 bits, one grey.
  // Pattern also sets alpha, which is why it has to be removed here.
  b.RemoveAlphaChannel();
  c.Allocate(6, 4, px8g);
  c.Fill(90);
  TIOParams pa, pb, pc;
  pb.BitsPerSample = 4;
  pb.SamplesPerPixel = 1;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  WriteIcoList(stream, {{&a, &pa}, {&b, &pb}, {&c, &pc}}, progress);
  if (aborting) throw std::runtime_error("the icon list writer failed on a seed");
  return stream.Data();
}

TBytes ZeroAlphaOverMask() {
  TDibLayout s;
  s.width = 7;
  s.height = 5;
  s.bits = 32;
  // The largest value is 6 * 0x10203 + 4 = 0x60C16, which leaves the top byte 0 in every pixel.
  // Only then does the mask on the diagonal decide.
  s.pixel = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 0x10203 + y); };
  s.transparent = [](int32_t x, int32_t y) { return x == y; };
  return BuildIconFile(1, {EntryOf(s)});
}

TBytes ShortPalette() {
  TDibLayout s;
  s.width = 9;
  s.height = 3;
  s.bits = 8;
  s.palette = {MakeRGB(1, 2, 3), MakeRGB(200, 100, 0), MakeRGB(0, 50, 250)};
  s.shortPalette = true;
  s.pixel = [](int32_t x, int32_t) { return static_cast<uint32_t>(x % 3); };
  // Columns 7 and 8 are transparent. They are the last bit of the first mask byte and the first
  // bit of the second, so the mask crosses a byte boundary.
  s.transparent = [](int32_t x, int32_t) { return x > 6; };
  return BuildIconFile(1, {EntryOf(s)});
}

TBytes Cursor() {
  std::vector<TEntryLayout> entries;
  for (const uint16_t bits : {1, 4}) {
    TDibLayout s;
    s.width = 8;
    s.height = 6;
    s.bits = bits;
    s.palette = {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255), MakeRGB(9, 99, 199)};
    s.pixel = [bits](int32_t x, int32_t y) {
      // An index has to fit its depth: one bit can hold only 0 and 1, while the 4-bit entry uses
      // all three colours.
      return static_cast<uint32_t>((x + y) % (bits == 1 ? 2 : 3));
    };
    s.transparent = [](int32_t x, int32_t) { return x < 2; };
    TEntryLayout e = EntryOf(s);
    e.planes = 3;    // hotspot x
    e.bitCount = 4;  // hotspot y
    entries.push_back(e);
  }
  return BuildIconFile(2, entries);
}

TBytes BitmapFile() {
  TDibLayout s;
  s.width = 5;
  s.height = 3;
  s.headerHeight = 3;
  s.withMask = false;
  s.pixel = [](int32_t x, int32_t) { return 0x405060u + static_cast<uint32_t>(x); };
  const TBytes dib = BuildDib(s);
  TBytes d = {'B', 'M'};
  Put32(d, static_cast<uint32_t>(14 + dib.size()));
  Put32(d, 0);
  Put32(d, 54);
  d.insert(d.end(), dib.begin(), dib.end());
  return d;
}

// The directory and the info header of every entry are the fields.
void MarkHeaders(TSeed& seed) {
  const TBytes& d = seed.Data;
  // An icon or cursor starts with a zero byte, so a leading B is enough to tell the bitmap file
  // apart. Its fields are the 14-byte file header and the 40-byte info header, 54 bytes together.
  if (d.size() < 6 || d[0] == 'B') {
    AddRange(seed, 0, 54);
    return;
  }
  const size_t count = Get16(d, 4);
  // The directory is a 6-byte head and 16 bytes per entry, 38 bytes for two entries. The last four
  // bytes of each record, at +12, are the offset of its data.
  AddRange(seed, 0, 6 + 16 * count);
  for (size_t i = 0; i < count; ++i) {
    const size_t offset = Get32(d, 6 + 16 * i + 12);
    // In a PNG entry the same 40 bytes cover the 8-byte signature and the 25-byte IHDR chunk, so
    // its size and depth fields are marked too.
    AddRange(seed, offset, offset + 40);
  }
}

std::vector<TSeed> IcoSeeds() {
  std::vector<TSeed> seeds;
  // The page count is given by hand and must match the number of entries in the file: 2 for the
  // mixed depths and the cursor, 3 for the list.
  auto add = [&](const std::string& name, TBytes data, int32_t pages = 1, int32_t type = ftICO) {
    seeds.push_back(
        MakeSeed("ico/" + name, type, type == ftCUR ? ".cur" : ".ico", std::move(data)));
    seeds.back().PageCount = pages;
  };
  add("1bit", Sizes({{12, 1}}));
  add("4bit", Sizes({{11, 4}}));
  add("8bit", Sizes({{10, 8}}));
  add("24bit-and-32bit", Sizes({{13, 24}, {9, 32}}), 2);
  add("png", Sizes({{12, 32}}, true));
  add("list", List(), 3);
  add("zero-alpha-over-mask", ZeroAlphaOverMask());
  add("short-palette", ShortPalette());
  add("cursor", Cursor(), 2, ftCUR);
  add("bitmap-file", BitmapFile());
  for (TSeed& s : seeds) MarkHeaders(s);
  return seeds;
}

// The initialiser of this constant registers the family at program start. Nothing needs to read
// the value, but this file has to be linked in for the seeds to exist.
const bool kRegistered = robustness::RegisterSeedFamily("ico", ftICO, IcoSeeds);

}  // namespace
}  // namespace ardenvale::icotest
