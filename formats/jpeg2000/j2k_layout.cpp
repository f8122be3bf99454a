/*
 * Walks the boxes and marker segments of JPEG 2000 data without decoding it, and refuses headers
 * that ask for more than the bytes could hold. ScanJ2kLayout resets the layout and runs a TScanner
 * over it: Boxes finds the code stream in a JP2 file, then CodeStream reads SIZ, checks the
 * geometry, gathers the coding styles of the main and tile headers and ends by counting packets.
 * The scanner's methods share the reader's position and the layout, so the order matters: the
 * bounds of the code stream first, then SIZ, then the checks that divide by its values.
 */
#include "formats/jpeg2000/j2k_layout.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "imaging/core/global_settings.h"

namespace ardenvale::j2k {

namespace {

constexpr uint32_t kBoxSignature = 0x6A502020;   // "jP  "
constexpr uint32_t kBoxHeader = 0x6A703268;      // "jp2h"
constexpr uint32_t kBoxPalette = 0x70636C72;     // "pclr"
constexpr uint32_t kBoxCodeStream = 0x6A703263;  // "jp2c"

// SOC, SOD and EOC stand alone. The others are followed by a 16-bit length that counts itself but
// not the marker, which is why the walks below step by 2 + length.
constexpr uint16_t kSOC = 0xFF4F, kSIZ = 0xFF51, kCOD = 0xFF52, kCOC = 0xFF53;
constexpr uint16_t kSOT = 0xFF90, kSOD = 0xFF93, kEOC = 0xFFD9;

constexpr int kMaxComponents = 16384;
// CodingParameters rejects a higher level count before it fills TCoding::Precincts, whose size is
// this value plus one for resolution 0.
constexpr int kMaxLevels = 32;
// Isot is 16 bits wide.
constexpr int64_t kMaxTiles = 65535;
// SOT and SOD: the least a tile-part takes.
constexpr int64_t kMinTilePart = 14;

// Small images pass on the pixel limit alone: 64 M samples (256 MB of
// OpenJPEG's 32-bit samples), enough for an 8000 x 8000 grey page that
// codes to 250 bytes.
constexpr int64_t kSamplesWithoutData = int64_t{1} << 26;
// Beyond that, each byte of the code stream may stand for this many.
constexpr int64_t kSamplesPerByte = int64_t{1} << 16;

// Leading zeros are dropped only above the low four digits: 0xFF52 prints as 0xFF52, and 5 as
// 0x0005.
std::string Hex(uint32_t v) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s = "0x";
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const uint32_t d = (v >> shift) & 0xF;
    if (d || started || shift <= 12) {
      s += kDigits[d];
      started = true;
    }
  }
  return s;
}

// Bytes outside printable ASCII become '?', since the type comes straight from the file and ends
// up in a message.
std::string BoxName(uint32_t type) {
  std::string s = "'";
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((type >> shift) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s + "'";
}

// Rounds up for a >= 0 and b > 0: CeilDiv(1000, 32) is 1031 / 32 = 32. The 64-bit parameters keep
// a + b - 1 from wrapping for 32-bit grid coordinates. A zero b must be ruled out first, as Siz
// does for the sub-sampling steps and Geometry for the tile sizes.
int64_t CeilDiv(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}

// Coding style of one component: decomposition levels and precinct sizes.
struct TCoding {
  int Levels = 0;
  bool CustomPrecincts = false;
  uint8_t Precincts[kMaxLevels + 1] = {};  // PPx in the low nibble, PPy in the high

  // r is the resolution, 0 being the smallest. Without sizes of its own a component gets precincts
  // of 2^15 samples a side; a byte of 0x87 means 2^7 across and 2^8 down.
  int PrecinctShiftX(int r) const { return CustomPrecincts ? Precincts[r] & 0x0F : 15; }
  int PrecinctShiftY(int r) const { return CustomPrecincts ? Precincts[r] >> 4 : 15; }
};

// COD and COC of the main header or of one tile.
struct TCodingSet {
  // Stays false for a tile that brings only COC segments; CountPackets then keeps the layers and
  // the default style of the main header.
  bool HasCod = false;
  int Layers = 0;
  TCoding Default;
  // Keyed by component index and filled from COC segments only; a second COC for the same
  // component replaces the first.
  std::map<int, TCoding> PerComponent;
};

class TScanner {
 public:
  TScanner(TByteReader& r, TJ2kLayout& layout, TProgressRec& progress)
      : r_(r), l_(layout), progress_(progress) {}

  bool Boxes();
  bool CodeStream();

 private:
  bool Fail(TIOFailure category, std::string detail) {
    progress_.Fail(category, std::move(detail));
    return false;
  }
  bool Siz(int64_t at);
  bool Geometry();
  // Reads SPcod/SPcoc at the reader's position; Custom says whether
  // precinct sizes follow.
  bool CodingParameters(int64_t segmentEnd, bool custom, TCoding& c, const char* where);
  bool Segment(uint16_t marker, int64_t at, int64_t end, TCodingSet& set, const char* where);
  bool CountPackets(const TCodingSet& main, const std::map<int64_t, TCodingSet>& tiles);
  int64_t Offset() const { return r_.Position() - l_.CodeStreamStart; }

  TByteReader& r_;
  TJ2kLayout& l_;
  TProgressRec& progress_;
};

// Steps from box to box by the declared lengths and returns at the first code stream box, so later
// boxes are not looked at. Data that ends without one, empty data included, fails as truncated.
bool TScanner::Boxes() {
  const int64_t end = r_.Size();
  int64_t pos = 0;
  bool paletteSeen = false;
  // Every box takes at least 8 bytes, so the walk ends.
  while (pos < end) {
    r_.Seek(pos);
    if (end - pos < 8) return Fail(frTruncated, "box at " + std::to_string(pos) + ": data ends");
    uint64_t length = r_.U32BE();
    const uint32_t type = r_.U32BE();
    int64_t header = 8;
    // A length of 1 means that the real length follows the type as 64 bits, and 0 means that the
    // box runs to the end of the data. Either way length ends up counting the whole box, its
    // header included.
    if (length == 1) {
      if (end - pos < 16)
        return Fail(frTruncated, "box " + BoxName(type) + " at " + std::to_string(pos) +
                                     ": data ends in its length");
      length = r_.U64BE();
      header = 16;
    } else if (length == 0) {
      length = static_cast<uint64_t>(end - pos);
    }
    if (length < static_cast<uint64_t>(header))
      return Fail(frCorrupt, "box " + BoxName(type) + " at " + std::to_string(pos) + ": length " +
                                 std::to_string(length) + " is shorter than its header");
    // Compared as unsigned and before the cast below, so a 64-bit length above INT64_MAX is caught
    // here and pos + len cannot pass the end.
    if (length > static_cast<uint64_t>(end - pos))
      return Fail(frTruncated, "box " + BoxName(type) + " at " + std::to_string(pos) +
                                   " declares " + std::to_string(length) + " bytes, " +
                                   std::to_string(end - pos) + " are left");
    const auto len = static_cast<int64_t>(length);
    if (pos == 0 && type != kBoxSignature) return Fail(frCorrupt, "no JP2 signature box");
    if (type == kBoxHeader) {
      // The palette box sits inside the header box; its column count
      // multiplies the samples OpenJPEG makes.
      int64_t sub = pos + header;
      // Going on needs a whole 8-byte header and a length of at least 8 that stays within the
      // header box, so sub grows each time and the loop ends.
      while (sub + 8 <= pos + len) {
        r_.Seek(sub);
        const uint32_t subLength = r_.U32BE();
        const uint32_t subType = r_.U32BE();
        if (subLength < 8 || subLength > static_cast<uint64_t>(pos + len - sub)) break;
        // 11 bytes are the 8 of the sub-box header, 2 for the entry count and 1 for the column
        // count, so the reads stay inside the sub-box. The first palette found is the one that
        // counts.
        if (subType == kBoxPalette && subLength >= 11 && !paletteSeen) {
          r_.Skip(2);  // entries
          l_.PaletteColumns = r_.U8();
          paletteSeen = true;
        }
        sub += subLength;
      }
    }
    if (type == kBoxCodeStream) {
      // Only the contents count: a box of 1000 bytes at 85 with an 8-byte header gives a start of
      // 93 and 992 bytes.
      l_.CodeStreamStart = pos + header;
      l_.CodeStreamBytes = len - header;
      return true;
    }
    pos += len;
  }
  return Fail(frTruncated, "no code stream box");
}

// The position passed in is that of the length field, just after the marker. On success the reader
// stands right behind the segment, and CodeStream starts its walk of the main header from there.
bool TScanner::Siz(int64_t at) {
  if (at + 2 > l_.CodeStreamStart + l_.CodeStreamBytes) return Fail(frTruncated, "SIZ: data ends");
  r_.Seek(at);
  const uint16_t length = r_.U16BE();
  // 41 is the 38 fixed bytes, length field included, plus 3 for a single component. The later test
  // ties length and count together exactly: three components need 47.
  if (length < 41) return Fail(frCorrupt, "SIZ length " + std::to_string(length) + " is too short");
  if (at + length > l_.CodeStreamStart + l_.CodeStreamBytes)
    return Fail(frTruncated, "SIZ: data ends");
  r_.Skip(2);  // capabilities
  l_.X1 = r_.U32BE();
  l_.Y1 = r_.U32BE();
  l_.X0 = r_.U32BE();
  l_.Y0 = r_.U32BE();
  l_.TileWidth = r_.U32BE();
  l_.TileHeight = r_.U32BE();
  l_.TileX0 = r_.U32BE();
  l_.TileY0 = r_.U32BE();
  const int count = r_.U16BE();
  if (count < 1 || count > kMaxComponents)
    return Fail(frCorrupt, "SIZ: " + std::to_string(count) + " components");
  if (length != 38 + 3 * count)
    return Fail(frCorrupt, "SIZ length " + std::to_string(length) + " does not fit " +
                               std::to_string(count) + " components");
  l_.Components.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    TComponentSize& c = l_.Components[static_cast<size_t>(i)];
    // The low seven bits hold the depth less one and the top bit the sign: 0x07 is 8 bits
    // unsigned, 0x87 is 8 bits signed.
    const uint8_t depth = r_.U8();
    c.Precision = (depth & 0x7F) + 1;
    c.Signed = (depth & 0x80) != 0;
    c.StepX = r_.U8();
    c.StepY = r_.U8();
    if (c.StepX == 0 || c.StepY == 0)
      return Fail(frCorrupt, "component " + std::to_string(i) + ": sub-sampling step 0");
    // Depths above 38 bits are outside the format and count as corrupt; 17 to 38 bits are valid
    // but not supported here.
    if (c.Precision > 38)
      return Fail(frCorrupt,
                  "component " + std::to_string(i) + ": " + std::to_string(c.Precision) + " bits");
    if (c.Precision > 16)
      return Fail(frUnsupported, "component " + std::to_string(i) + ": " +
                                     std::to_string(c.Precision) + "-bit samples");
  }
  return !r_.Failed() || Fail(frTruncated, "SIZ: data ends");
}

// Reads nothing, so the reader stays behind SIZ. The checks build on one another: the tile sizes
// must be non-zero before tiles are counted, and the area must be within the pixel limit before
// samples are.
bool TScanner::Geometry() {
  if (l_.X1 <= l_.X0 || l_.Y1 <= l_.Y0)
    return Fail(frCorrupt, "image area " + std::to_string(l_.X0) + ".." + std::to_string(l_.X1) +
                               " x " + std::to_string(l_.Y0) + ".." + std::to_string(l_.Y1) +
                               " is empty");
  if (l_.TileWidth == 0 || l_.TileHeight == 0) return Fail(frCorrupt, "tile size 0");
  // The sums are widened because origin plus size can exceed 32 bits. Once the first tile covers
  // the image origin, further columns and rows of tiles start inside the image, so there are no
  // more tiles than pixels and the product below cannot overflow.
  if (l_.TileX0 > l_.X0 || l_.TileY0 > l_.Y0 || int64_t{l_.TileX0} + l_.TileWidth <= l_.X0 ||
      int64_t{l_.TileY0} + l_.TileHeight <= l_.Y0)
    return Fail(frCorrupt, "the first tile does not cover the image origin");
  const int64_t w = l_.Width(), h = l_.Height();
  const int64_t maxPixels = PxGlobalSettings().MaxPixels;
  // Limiting both sides first keeps w * h within 64 bits.
  if (w > INT32_MAX || h > INT32_MAX || w * h > maxPixels)
    return Fail(frTooLarge,
                std::to_string(w) + " x " + std::to_string(h) + " exceeds the pixel limit");
  const int64_t tiles = l_.TilesAcross() * l_.TilesDown();
  if (tiles > kMaxTiles)
    return Fail(frCorrupt, std::to_string(tiles) + " tiles; a code stream holds at most 65535");
  // Every tile has a tile-part and every component of a tile a packet.
  const int64_t bytes = l_.CodeStreamBytes;
  // 100 tiles of 20 components need 1400 bytes for their tile-parts and 2000 for their packets, so
  // 1999 bytes fail. This also bounds the loops over tiles and components in CountPackets.
  if (tiles * kMinTilePart > bytes || tiles * static_cast<int64_t>(l_.Components.size()) > bytes)
    return Fail(frTruncated, std::to_string(tiles) + " tiles of " +
                                 std::to_string(l_.Components.size()) +
                                 " components cannot fit in " + std::to_string(bytes) + " bytes");
  const int64_t samples = l_.Samples();
  // Leaves room for four full-size planes at the pixel limit, such as RGB with opacity. Palette
  // columns count as planes too.
  if (samples > 4 * maxPixels)
    return Fail(frTooLarge, std::to_string(w) + " x " + std::to_string(h) + " with " +
                                std::to_string(l_.Components.size()) +
                                " components exceeds the pixel limit");
  if (samples > MaxSamplesFor(bytes))
    return Fail(frTooLarge, std::to_string(samples) + " samples (" + std::to_string(w) + " x " +
                                std::to_string(h) + ") cannot come from " + std::to_string(bytes) +
                                " bytes of code stream");
  return true;
}

bool TScanner::CodingParameters(int64_t segmentEnd, bool custom, TCoding& c, const char* where) {
  c.Levels = r_.U8();
  if (c.Levels > kMaxLevels)
    return Fail(frCorrupt,
                std::string(where) + ": " + std::to_string(c.Levels) + " decomposition levels");
  r_.Skip(4);  // code-block width and height, style, transform
  c.CustomPrecincts = custom;
  if (custom) {
    // There is one byte for each resolution, which is one more than the levels: 5 levels need 6
    // bytes.
    if (r_.Position() + c.Levels + 1 > segmentEnd)
      return Fail(frCorrupt, std::string(where) + ": precinct sizes missing");
    for (int i = 0; i <= c.Levels; ++i) c.Precincts[i] = r_.U8();
  }
  // Catches a segment too short for the fixed fields, which were read above without a test of
  // their own.
  if (r_.Position() > segmentEnd)
    return Fail(frCorrupt, std::string(where) + ": segment too short");
  return true;
}

bool TScanner::Segment(uint16_t marker, int64_t at, int64_t end, TCodingSet& set,
                       const char* where) {
  // Skips the marker and its length. COD then sets the layers and the default style of the set,
  // while COC sets the style of a single component.
  r_.Seek(at + 4);
  if (marker == kCOD) {
    const uint8_t style = r_.U8();
    r_.Skip(1);  // progression order
    set.Layers = r_.U16BE();
    r_.Skip(1);  // multiple component transform
    // With 0 layers CountPackets would add nothing, whatever the precinct sizes.
    if (set.Layers == 0) return Fail(frCorrupt, std::string(where) + " COD: 0 quality layers");
    set.HasCod = true;
    return CodingParameters(end, (style & 1) != 0, set.Default, where);
  }
  // COC
  const size_t count = l_.Components.size();
  // The component index takes one byte for up to 256 components and two from 257 on.
  const int component = count < 257 ? r_.U8() : r_.U16BE();
  if (static_cast<size_t>(component) >= count)
    return Fail(frCorrupt, std::string(where) + " COC: component " + std::to_string(component) +
                               " of " + std::to_string(count));
  const uint8_t style = r_.U8();
  TCoding c;
  if (!CodingParameters(end, (style & 1) != 0, c, where)) return false;
  set.PerComponent[component] = c;
  return true;
}

bool TScanner::CodeStream() {
  const int64_t start = l_.CodeStreamStart;
  const int64_t end = start + l_.CodeStreamBytes;
  r_.Seek(start);
  if (l_.CodeStreamBytes < 4 || r_.U16BE() != kSOC || r_.U16BE() != kSIZ)
    return Fail(frCorrupt, "the code stream does not start with SOC and SIZ");
  if (!Siz(start + 4) || !Geometry()) return false;

  TCodingSet main;
  // Siz left the reader at the first marker after SIZ, and Geometry did not move it.
  int64_t pos = r_.Position();
  // Main header: marker segments up to the first tile-part. Each takes at
  // least 4 bytes, so the walk ends.
  for (;;) {
    if (pos + 2 > end) return Fail(frTruncated, "main header: data ends");
    r_.Seek(pos);
    const uint16_t marker = r_.U16BE();
    // pos stays on the SOT marker, so the loop over the tile-parts reads it again.
    if (marker == kSOT) break;
    if (marker < 0xFF30)
      return Fail(frCorrupt, "main header: " + Hex(marker) + " at " + std::to_string(pos - start) +
                                 " is not a marker");
    if (pos + 4 > end) return Fail(frTruncated, "main header: data ends");
    const uint16_t length = r_.U16BE();
    if (length < 2)
      return Fail(frCorrupt, "marker " + Hex(marker) + ": length " + std::to_string(length));
    // The length leaves out the marker's 2 bytes: a segment at 100 with length 12 ends at 114.
    const int64_t segmentEnd = pos + 2 + length;
    if (segmentEnd > end)
      return Fail(frTruncated,
                  "marker " + Hex(marker) + " at " + std::to_string(pos - start) + ": data ends");
    if ((marker == kCOD || marker == kCOC) &&
        !Segment(marker, pos, segmentEnd, main, "main header"))
      return false;
    pos = segmentEnd;
  }
  // CountPackets falls back on this style for tiles and components without one of their own, so it
  // must exist.
  if (!main.HasCod) return Fail(frCorrupt, "main header: no coding style (COD)");

  // Tile-parts: their own COD and COC change the packet count of their tile.
  std::map<int64_t, TCodingSet> tiles;
  const int64_t tileCount = l_.TilesAcross() * l_.TilesDown();
  // 12 bytes are a whole SOT segment. Anything other than SOT ends the walk without a failure. An
  // accepted tile-part has at least 14 bytes or runs to the end, so pos moves on each time.
  while (pos + 12 <= end) {
    r_.Seek(pos);
    if (r_.U16BE() != kSOT) break;
    const uint16_t lsot = r_.U16BE();
    const uint16_t tile = r_.U16BE();
    const uint32_t psot = r_.U32BE();
    const uint8_t part = r_.U8();
    if (lsot != 10)
      return Fail(frCorrupt,
                  "SOT at " + std::to_string(pos - start) + ": length " + std::to_string(lsot));
    if (tile >= tileCount)
      return Fail(frCorrupt, "tile-part at " + std::to_string(pos - start) + ": tile " +
                                 std::to_string(tile) + " of " + std::to_string(tileCount));
    if (psot != 0 && psot < kMinTilePart)
      return Fail(frCorrupt,
                  "tile-part of tile " + std::to_string(tile) + ": length " + std::to_string(psot));
    // A Psot of 0 means that the tile-part reaches to the end of the code stream. Otherwise it
    // counts from the first byte of the SOT marker.
    const int64_t partEnd = psot == 0 ? end : pos + psot;
    if (partEnd > end)
      return Fail(frTruncated, "tile-part of tile " + std::to_string(tile) + " declares " +
                                   std::to_string(psot) + " bytes, " + std::to_string(end - pos) +
                                   " are left");
    // Walks only the header of the tile-part, up to SOD; the packet data behind it is skipped by
    // jumping to partEnd.
    int64_t at = pos + 12;
    for (;;) {
      if (at + 2 > partEnd)
        return Fail(frTruncated, "tile " + std::to_string(tile) + ": header ends before SOD");
      r_.Seek(at);
      const uint16_t marker = r_.U16BE();
      if (marker == kSOD) break;
      if (marker < 0xFF30 || at + 4 > partEnd)
        return Fail(frCorrupt, "tile " + std::to_string(tile) + ": header broken at " +
                                   std::to_string(at - start));
      const uint16_t length = r_.U16BE();
      const int64_t segmentEnd = at + 2 + length;
      if (length < 2 || segmentEnd > partEnd)
        return Fail(frCorrupt, "tile " + std::to_string(tile) + ": marker " + Hex(marker) +
                                   " overruns its tile-part");
      // COD and COC are taken from a tile's first tile-part only. The tests before Segment also
      // keep tiles[tile] from adding entries for tiles that have no style of their own.
      if ((marker == kCOD || marker == kCOC) && part == 0 &&
          !Segment(marker, at, segmentEnd, tiles[tile], "tile header"))
        return false;
      at = segmentEnd;
    }
    pos = partEnd;
    if (pos + 2 <= end) {
      r_.Seek(pos);
      if (r_.U16BE() == kEOC) break;
    }
  }
  return CountPackets(main, tiles);
}

// Every packet takes at least one byte of the code stream, so a coding
// style that asks for more packets than there are bytes (tiny precincts,
// thousands of layers) cannot describe this data; it would only make
// OpenJPEG allocate its precinct tables.
bool TScanner::CountPackets(const TCodingSet& main, const std::map<int64_t, TCodingSet>& tiles) {
  const int64_t bytes = l_.CodeStreamBytes;
  const int64_t across = l_.TilesAcross();
  const int64_t tileCount = across * l_.TilesDown();
  int64_t packets = 0;
  // Goes over the tile grid of SIZ rather than the tile-parts found, so a tile without any
  // tile-part is counted as well.
  for (int64_t t = 0; t < tileCount; ++t) {
    const auto found = tiles.find(t);
    const TCodingSet* own = found != tiles.end() ? &found->second : nullptr;
    // A tile with only COC segments keeps the layer count of the main header, since COC carries
    // none.
    const int layers = own && own->HasCod ? own->Layers : main.Layers;
    const int64_t p = t % across, q = t / across;
    // The tile is clipped to the image area: with tiles 512 wide from 0 and an image of 0..1000,
    // tile column 1 covers 512..1000. p and q are 64-bit, so the products do not wrap.
    const int64_t tx0 = std::max<int64_t>(l_.TileX0 + p * l_.TileWidth, l_.X0);
    const int64_t tx1 = std::min<int64_t>(l_.TileX0 + (p + 1) * l_.TileWidth, l_.X1);
    const int64_t ty0 = std::max<int64_t>(l_.TileY0 + q * l_.TileHeight, l_.Y0);
    const int64_t ty1 = std::min<int64_t>(l_.TileY0 + (q + 1) * l_.TileHeight, l_.Y1);
    for (size_t c = 0; c < l_.Components.size(); ++c) {
      const auto ci = static_cast<int>(c);
      // The later assignment wins, which gives the order of precedence: COD of the main header,
      // its COC, COD of the tile, COC of the tile. Swapping the steps would pick the wrong
      // precincts.
      const TCoding* coding = &main.Default;
      if (const auto m = main.PerComponent.find(ci); m != main.PerComponent.end())
        coding = &m->second;
      if (own && own->HasCod) coding = &own->Default;
      if (own)
        if (const auto m = own->PerComponent.find(ci); m != own->PerComponent.end())
          coding = &m->second;
      const TComponentSize& s = l_.Components[c];
      const int64_t cx0 = CeilDiv(tx0, s.StepX), cx1 = CeilDiv(tx1, s.StepX);
      const int64_t cy0 = CeilDiv(ty0, s.StepY), cy1 = CeilDiv(ty1, s.StepY);
      for (int r = 0; r <= coding->Levels; ++r) {
        // Each resolution below the top one halves the size: a component 0..1000 with 5 levels is
        // 32 samples wide at r = 0 (scale 32) and 1000 at r = 5.
        const int64_t scale = int64_t{1} << (coding->Levels - r);
        const int64_t rx0 = CeilDiv(cx0, scale), rx1 = CeilDiv(cx1, scale);
        const int64_t ry0 = CeilDiv(cy0, scale), ry1 = CeilDiv(cy1, scale);
        // A resolution without samples has no precincts and so no packets.
        if (rx1 <= rx0 || ry1 <= ry0) continue;
        const int px = coding->PrecinctShiftX(r), py = coding->PrecinctShiftY(r);
        // Precincts are aligned to 0, not to the edge of the area, so the start is rounded down
        // and the end up: 300..600 with px = 8 gives 3 - 1 = 2 precincts.
        const int64_t wide = CeilDiv(rx1, int64_t{1} << px) - (rx0 >> px);
        const int64_t high = CeilDiv(ry1, int64_t{1} << py) - (ry0 >> py);
        packets += layers * wide * high;
        // Tested inside the loop, so the count stops as soon as the limit is passed.
        if (packets > bytes)
          return Fail(frCorrupt, "the coding style asks for more packets than the " +
                                     std::to_string(bytes) + " bytes of code stream can hold");
      }
    }
  }
  return true;
}

}  // namespace

// Gives 0 for a layout whose SIZ has not been read, instead of dividing by 0.
int64_t TJ2kLayout::TilesAcross() const {
  return TileWidth ? CeilDiv(int64_t{X1} - TileX0, TileWidth) : 0;
}

int64_t TJ2kLayout::TilesDown() const {
  return TileHeight ? CeilDiv(int64_t{Y1} - TileY0, TileHeight) : 0;
}

// Both edges are rounded up before subtracting, because only grid positions that are multiples of
// the step carry a sample: 1..4 with step 2 gives 2 - 1 = 1, the one at 2.
int64_t TJ2kLayout::Samples() const {
  int64_t total = 0;
  for (const TComponentSize& c : Components)
    total += (CeilDiv(X1, c.StepX) - CeilDiv(X0, c.StepX)) *
             (CeilDiv(Y1, c.StepY) - CeilDiv(Y0, c.StepY));
  // Each palette column adds a full-size plane to the index component: 3 columns on 100 x 100 add
  // 30000 samples to its 10000.
  return total + int64_t{PaletteColumns} * Width() * Height();
}

int64_t MaxSamplesFor(int64_t bytes) {
  // The two limits meet at 1024 bytes: 1000 bytes still allow 67108864 samples, 2000 bytes allow
  // 131072000.
  return std::max(kSamplesWithoutData, bytes * kSamplesPerByte);
}

bool ScanJ2kLayout(TByteReader& reader, bool jp2, TJ2kLayout& layout, TProgressRec& progress) {
  // Starts from a fresh layout, so that nothing from an earlier scan, such as palette columns,
  // enters the checks. After a failure it holds what was read up to then.
  layout = TJ2kLayout{};
  layout.Jp2 = jp2;
  TScanner scanner(reader, layout, progress);
  if (jp2) {
    if (!scanner.Boxes()) return false;
  } else {
    layout.CodeStreamStart = 0;
    layout.CodeStreamBytes = reader.Size();
  }
  return scanner.CodeStream();
}

}  // namespace ardenvale::j2k
