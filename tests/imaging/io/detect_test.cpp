/*
 * Tests how a format is recognised from content, from a file name and from both together. Builder
 * functions produce the smallest headers that pass or just fail, and Cases() pairs them with the
 * expected format, 0 meaning unrecognised. The stream tests run that table from several positions
 * and in shortened form, then add random data and formats registered at run time. The file tests
 * write such headers to a temporary directory under chosen names. Formats are registered
 * process-wide, so a test that adds or replaces one has to undo it before it ends.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fake_codec.h"
#include "formats/register_formats.h"
#include "imaging/core/byte_reader.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"
#include "imaging/io/registry.h"

namespace ardenvale {
namespace {

using Bytes = std::vector<uint8_t>;

// --- builders of minimal headers

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}

// Overwrites bytes in place and does not grow b, so at plus the length of with must stay within b.
Bytes Patch(Bytes b, size_t at, const Bytes& with) {
  std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  return b;
}

Bytes Cut(Bytes b, size_t size) {
  b.resize(std::min(size, b.size()));
  return b;
}

// Despite the zero fill this also shortens: a size below the current one cuts the tail off, which
// the case of the TIFF directory cut short relies on.
Bytes Pad(Bytes b, size_t size) {
  b.resize(size, 0);
  return b;
}

// Collects header bytes in one byte order fixed at construction. Each wider integer is written as
// two halves, high half first for big-endian, down to U8: U32(0x01020304) gives 04 03 02 01 in the
// default little-endian order. Str and Raw ignore the byte order.
class Builder {
 public:
  explicit Builder(bool bigEndian = false) : be_(bigEndian) {}
  Builder& U8(uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Builder& U16(uint16_t v) {
    return be_ ? U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v))
               : U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8));
  }
  Builder& U32(uint32_t v) {
    return be_ ? U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v))
               : U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16));
  }
  Builder& U64(uint64_t v) {
    return be_ ? U32(static_cast<uint32_t>(v >> 32)).U32(static_cast<uint32_t>(v))
               : U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32));
  }
  Builder& Str(const std::string& s) {
    for (char c : s) U8(static_cast<uint8_t>(c));
    return *this;
  }
  Builder& Raw(const Bytes& b) {
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
  }
  // Returns a copy, so a builder can be asked for its size and still be used, as Wmf does.
  Bytes Done() const { return b_; }

 private:
  bool be_;
  Bytes b_;
};

// One directory entry of 12 bytes: 2 for the tag, 2 for the type, 4 for the count and 4 for the
// value or its offset.
struct Tag {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
};

// Classic TIFF: header, the directory at IfdOffset (bytes between are zero).
Bytes Tiff(bool bigEndian, const std::vector<Tag>& tags, uint32_t ifdOffset = 8,
           uint16_t version = 42) {
  Builder b(bigEndian);
  b.Str(bigEndian ? "MM" : "II").U16(version).U32(ifdOffset);
  Bytes out = b.Done();
  // The header takes 8 bytes, so an ifdOffset below 8 would cut into it. A larger one leaves a
  // zeroed gap that a test can patch.
  out.resize(ifdOffset, 0);
  Builder d(bigEndian);
  d.U16(static_cast<uint16_t>(tags.size()));
  for (const Tag& t : tags) {
    d.U16(t.tag).U16(t.type).U32(t.count);
    // A single SHORT (type 3) sits in the first two bytes of the 4-byte field. In a big-endian
    // file the value 10 is therefore 00 0A 00 00, not the 00 00 00 0A that U32 would write.
    if (t.type == 3 && t.count == 1)
      d.U16(static_cast<uint16_t>(t.value)).U16(0);
    else
      d.U32(t.value);
  }
  // A next-directory offset of 0 ends the chain.
  d.U32(0);
  return Cat(out, d.Done());
}

// Width (256) and length (257), each a SHORT of 10. With the 8-byte header the file is 8 + 2 + 2 *
// 12 + 4 = 38 bytes long, the number that several cases below depend on.
const std::vector<Tag> kSize10 = {{256, 3, 1, 10}, {257, 3, 1, 10}};

// BigTIFF is version 43 with 8-byte offsets: the header is 16 bytes long, so the directory follows
// it directly. Counts and values are 64-bit, and the two sizes use different types, SHORT and
// LONG.
Bytes BigTiff() {
  Builder b;
  b.Str("II").U16(43).U16(8).U16(0).U64(16);
  b.U64(2);
  b.U16(256).U16(3).U64(1).U64(10);
  b.U16(257).U16(4).U64(1).U64(10);
  b.U64(0);
  return b.Done();
}

// The 6-byte header and one 16-byte entry end at byte 22, the smallest offset that lies outside
// the directory. Padding to 62 leaves room for the 40 bytes of data that most cases announce.
Bytes IconDirectory(uint16_t type, uint8_t reserved, uint32_t size, uint32_t offset) {
  Builder b;
  b.U16(0).U16(type).U16(1);
  b.U8(16).U8(16).U8(0).U8(reserved).U16(1).U16(32).U32(size).U32(offset);
  return Pad(b.Done(), 62);
}

// The fields add up to the 18-byte TGA header. The height is fixed at 2, so width is the size that
// a case can make invalid.
Bytes Tga(uint8_t mapType, uint8_t imageType, uint8_t depth, uint16_t width, size_t size = 18) {
  Builder b;
  b.U8(0).U8(mapType).U8(imageType).U16(0).U16(0).U8(0).U16(0).U16(0).U16(width).U16(2);
  b.U8(depth).U8(0x20);
  return Pad(b.Done(), size);
}

Bytes Pnm(int comments, const std::string& rest) {
  std::string s = "P6\n";
  for (int i = 0; i < comments; ++i) s += "# comment\n";
  return Text(s + rest);
}

// The terminating 0 is not added here: the caller lists it or leaves room for zero padding. With
// {16, 17} and size 12 the table fills the data and has no end.
Bytes Dcx(std::vector<uint32_t> offsets, size_t size) {
  Builder b;
  b.U32(0x3ADE68B1);
  for (uint32_t o : offsets) b.U32(o);
  return Pad(b.Done(), size);
}

// PSD is big-endian and its header is 26 bytes, the default size. The six reserved bytes are
// written as U32 and U16, and both dimensions are 4.
Bytes Psd(uint16_t version, uint16_t channels, uint16_t depth, uint16_t mode, size_t size = 26) {
  Builder b(true);
  b.Str("8BPS").U16(version).U32(0).U16(0).U16(channels).U32(4).U32(4).U16(depth).U16(mode);
  return Pad(b.Done(), size);
}

Bytes Wmf(bool placeable, uint16_t headerSize) {
  Builder b;
  // A placeable metafile has 22 extra bytes, 4 of magic and 18 more, in front of the standard
  // header.
  if (placeable) b.U32(0x9AC6CDD7).Raw(Zeros(18));
  b.U16(1).U16(headerSize).U16(0x300);
  // Six header bytes are written so far; 12 more complete the 18 that a header size of 9
  // sixteen-bit words announces.
  return Pad(b.Done(), b.Done().size() + 12);
}

Bytes Emf(const std::string& signature) {
  Builder b;
  // The signature lands at byte 40, after two 4-byte fields and 32 zeros.
  b.U32(1).U32(108).Raw(Zeros(32)).Str(signature);
  return Pad(b.Done(), 108);
}

Bytes Jpeg() {
  return Cat({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}, Pad(Text("JFIF"), 14));
}

// Without allTags the last tag, 48321, is dropped and the count follows, so the directory stays
// well formed and merely incomplete.
Bytes HdPhoto(bool allTags) {
  Builder b;
  b.Str("II").U8(0xBC).U8(0x01).U32(8);
  std::vector<uint16_t> tags = {48129, 48256, 48257, 48321};
  if (!allTags) tags.pop_back();
  b.U16(static_cast<uint16_t>(tags.size()));
  for (uint16_t t : tags) b.U16(t).U16(4).U32(1).U32(0);
  b.U32(0);
  return b.Done();
}

Bytes RawHeader(const std::string& head, size_t size) {
  return Pad(Text(head), size);
}

Bytes Crw() {
  // The bytes II, 1A and three zeros put HEAPCCDR at position 6.
  Bytes b = Text("II");
  b.push_back(0x1A);
  b.insert(b.end(), 3, 0);
  return Pad(Cat(b, Text("HEAPCCDR")), 26);
}

Bytes Png(size_t size) {
  return Pad({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, size);
}

Bytes Jp2(uint32_t content) {
  Builder b(true);
  // A signature box of 12 bytes carries content as its payload; an ftyp box of 20 bytes follows
  // and ends at 32, inside the padding to 40.
  b.U32(12).U32(0x6A502020).U32(content).U32(20).Str("ftypjp2 ");
  return Pad(b.Done(), 40);
}

// FF4F starts the codestream and FF51, the SIZ marker, has to come directly after it, so second
// decides whether the header is valid.
Bytes J2k(uint16_t second) {
  Builder b(true);
  b.U16(0xFF4F).U16(second).U16(41);
  return Pad(b.Done(), 48);
}

// --- the detection table

struct DetectCase {
  const char* name;
  Bytes data;
  int32_t expected;
};

// Most accepted headers have a neighbour that differs in one field or is one byte shorter and is
// refused. A change to a limit in the detector therefore shows up as a single named case.
std::vector<DetectCase> Cases() {
  std::vector<DetectCase> c;
  // Stream headers of the driver.
  c.push_back({"JFIF stream header", Pad(Text("JFIF"), 13), ftJPEG});
  c.push_back({"JFIF header one byte short", Pad(Text("JFIF"), 12), 0});
  c.push_back({"PCX2 stream header", Pad(Text("PCX2"), 13), ftPCX});
  c.push_back({"PCX stream header", Pad(Text("PCX"), 5), ftPCX});
  c.push_back({"PCX header one byte short", Pad(Text("PCX"), 4), 0});
  c.push_back({"TIFF stream header", Pad(Text("TIFF"), 13), ftTIFF});
  // At 20 bytes this is long enough, so it is the X in place of the zero after JFIF that gets it
  // refused.
  c.push_back({"signature without its zero", Pad(Text("JFIFX"), 20), 0});
  // GIF, BMP, PCX.
  c.push_back({"GIF", Pad(Text("GIF89a"), 14), ftGIF});
  c.push_back({"GIF of 13 bytes", Pad(Text("GIF89a"), 13), 0});
  c.push_back({"BMP", Pad(Text("BM"), 15), ftBMP});
  c.push_back({"BMP of 14 bytes", Pad(Text("BM"), 14), 0});
  c.push_back({"BMP of 10 bytes", Pad(Text("BM"), 10), 0});
  c.push_back({"PCX", Pad({0x0A, 0x05}, 129), ftPCX});
  // 128 bytes is a whole PCX header, yet at least one byte has to follow it.
  c.push_back({"PCX of 128 bytes", Pad({0x0A, 0x05}, 128), 0});
  c.push_back({"PCX version 6", Pad({0x0A, 0x06}, 129), 0});
  // TIFF and its camera raw relatives.
  c.push_back({"TIFF II", Tiff(false, kSize10), ftTIFF});
  c.push_back({"TIFF MM", Tiff(true, kSize10), ftTIFF});
  c.push_back({"BigTIFF", BigTiff(), ftTIFF});
  c.push_back({"TIFF without image length", Tiff(false, {{256, 3, 1, 10}, {258, 3, 1, 8}}), 0});
  c.push_back({"TIFF version 41", Tiff(false, kSize10, 8, 41), 0});
  // The patch rewrites the little-endian directory offset at byte 4. The file is 38 bytes long, so
  // offset 38 is the first position past its end.
  c.push_back({"TIFF directory past the end", Patch(Tiff(false, kSize10), 4, {38, 0, 0, 0}), 0});
  c.push_back({"TIFF directory offset 0", Patch(Tiff(false, kSize10), 4, {0, 0, 0, 0}), 0});
  // The directory announces two entries, which end at byte 34, but the data stops at 30.
  c.push_back({"TIFF directory cut short", Pad(Tiff(false, kSize10), 30), 0});
  // Moving the directory to 16 frees bytes 8 to 15, so CR can be placed at 8 without touching an
  // entry.
  c.push_back({"CR2: TIFF with CR at 8", Patch(Tiff(false, kSize10, 16), 8, {'C', 'R'}), ftRAW});
  // Tag 50706 with four BYTEs rules out plain TIFF. The result is 0 and not ftRAW because the
  // camera raw module finds no image in this bare header.
  c.push_back(
      {"DNG", Tiff(false, {{256, 3, 1, 10}, {257, 3, 1, 10}, {50706, 1, 4, 0x01040000}}), 0});
  // The same tag stored as SHORT does not count as a DNG version, so the file remains a TIFF.
  c.push_back({"DNG tag of type SHORT",
               Tiff(false, {{256, 3, 1, 10}, {257, 3, 1, 10}, {50706, 3, 2, 0x00040001}}), ftTIFF});
  // Photometric 32803 (colour filter array) and 34892 below (linear raw) mark sensor data, so a
  // TIFF reader must not claim the file. The RGB case shows that the tag alone does no harm.
  c.push_back(
      {"photometric 32803", Tiff(true, {{256, 3, 1, 10}, {257, 3, 1, 10}, {262, 3, 1, 32803}}), 0});
  c.push_back({"photometric 34892",
               Tiff(false, {{256, 3, 1, 10}, {257, 3, 1, 10}, {262, 3, 1, 34892}}), 0});
  c.push_back(
      {"photometric RGB", Tiff(true, {{256, 3, 1, 10}, {257, 3, 1, 10}, {262, 3, 1, 2}}), ftTIFF});
  // Tags 330 and 37398 together rule out TIFF only for a small image: 199 x 160 is refused, and
  // the next case differs just in being 200 wide and is accepted.
  c.push_back({"SubIFDs and 37398, small",
               Tiff(false, {{256, 3, 1, 199}, {257, 4, 1, 160}, {330, 4, 1, 0}, {37398, 1, 4, 0}}),
               0});
  c.push_back({"SubIFDs and 37398, 200 wide",
               Tiff(false, {{256, 3, 1, 200}, {257, 4, 1, 160}, {330, 4, 1, 0}, {37398, 1, 4, 0}}),
               ftTIFF});
  c.push_back({"HD Photo", HdPhoto(true), ftHDP});
  c.push_back({"HD Photo missing a tag", HdPhoto(false), 0});
  c.push_back({"ORF", RawHeader("IIRO", 17), ftRAW});
  c.push_back({"ORF of 16 bytes", RawHeader("IIRO", 16), 0});
  c.push_back({"RW2-like MMOR", RawHeader("MMOR", 17), ftRAW});
  c.push_back({"Fuji", RawHeader("FUJIFILM", 17), ftRAW});
  // The signature starts at the second byte, so a zero goes in front; 1 + 16 gives the same 17
  // bytes as the other raw cases.
  c.push_back({"Minolta", Cat({0}, RawHeader("MRM", 16)), ftRAW});
  c.push_back({"CRW", Crw(), ftRAW});
  // The content tests of step 10.
  c.push_back({"PNG", Png(9), ftPNG});
  c.push_back({"PNG of 8 bytes", Png(8), 0});
  // DICM follows a 128-byte preamble, so the shortest accepted data is 132 bytes.
  c.push_back({"DICOM", Cat(Zeros(128), Text("DICM")), ftDICOM});
  c.push_back({"DICOM one byte short", Cat(Zeros(128), Text("DIC")), 0});
  c.push_back({"DICOM wrong prefix", Cat(Zeros(128), Text("DICN")), 0});
  c.push_back({"ICO", IconDirectory(1, 0, 40, 22), ftICO});
  c.push_back({"CUR", IconDirectory(2, 0, 40, 22), ftCUR});
  c.push_back({"ICO offset inside the directory", IconDirectory(1, 0, 40, 21), 0});
  c.push_back({"ICO reserved byte set", IconDirectory(1, 1, 40, 22), 0});
  c.push_back({"ICO zero data size", IconDirectory(1, 0, 0, 22), 0});
  c.push_back({"ICO type 3", IconDirectory(3, 0, 40, 22), 0});
  // The directory is complete, but its entry points to byte 22, where the data now ends.
  c.push_back({"ICO of 22 bytes", Cut(IconDirectory(1, 0, 40, 22), 22), 0});
  c.push_back({"TGA", Tga(0, 2, 24, 2), ftTGA});
  c.push_back({"TGA colour-mapped RLE", Tga(1, 9, 8, 2), ftTGA});
  // TGA has no leading magic number, so the header length and the ranges of its fields have to
  // carry the test. The cases below break one field each.
  c.push_back({"TGA of 17 bytes", Bytes(17, 0), 0});
  c.push_back({"TGA depth 15", Tga(0, 2, 15, 2), 0});
  c.push_back({"TGA image type 4", Tga(0, 4, 24, 2), 0});
  c.push_back({"TGA map type 2", Tga(2, 2, 24, 2), 0});
  c.push_back({"TGA width 0", Tga(0, 2, 24, 0), 0});
  c.push_back({"PNM", Pnm(1, "3 2\n255\n"), ftPXM});
  // P6, 498 comment lines and the width make 500 tokens, so the height is the 501st and still gets
  // read. One more comment line pushes it out of reach.
  c.push_back({"PNM with 501 tokens", Pnm(498, "3 2\n255\n"), ftPXM});
  c.push_back({"PNM with 502 tokens", Pnm(499, "3 2\n255\n"), 0});
  c.push_back({"PNM width 0", Pnm(0, "0 2\n255\n"), 0});
  c.push_back({"PNM height missing", Pnm(0, "3"), 0});
  c.push_back({"PNM magic P7", Text("P7 3 2 255\n"), 0});
  c.push_back({"PNM magic P1", Text("P1\n1 1\n0\n"), ftPXM});
  c.push_back({"JP2", Jp2(0x0D0A870A), ftJP2});
  c.push_back({"JP2 wrong content", Jp2(0x0D0A870B), 0});
  c.push_back({"J2K", J2k(0xFF51), ftJ2K});
  c.push_back({"J2K without SIZ", J2k(0xFF52), 0});
  c.push_back({"AVI", Pad(Cat(Text("RIFF"), Cat(Zeros(4), Text("AVI LIST"))), 32), ftAVI});
  // RIFF is a container shared by several formats; the form type at byte 8 has to be AVI.
  c.push_back({"RIFF WAVE", Pad(Cat(Text("RIFF"), Cat(Zeros(4), Text("WAVEfmt "))), 32), 0});
  c.push_back({"DCX", Dcx({16, 0}, 20), ftDCX});
  // Page offsets must lie inside the data: 16 of 20 passes above, 20 of 20 does not.
  c.push_back({"DCX page at the end", Dcx({20, 0}, 20), 0});
  c.push_back({"DCX table without end", Dcx({16, 17}, 12), 0});
  c.push_back({"WMF placeable", Wmf(true, 9), ftWMF});
  c.push_back({"WMF", Wmf(false, 9), ftWMF});
  c.push_back({"WMF header size 10", Wmf(true, 10), 0});
  c.push_back({"EMF", Emf(" EMF"), ftEMF});
  c.push_back({"EMF wrong signature", Emf(" EMX"), 0});
  c.push_back({"PSD", Psd(1, 3, 8, 3), ftPSD});
  // Version 2, 24 channels, depth 16 and mode 9 are accepted here, and the cases from version 3 on
  // go one past each of them.
  c.push_back({"PSB", Psd(2, 24, 16, 9), ftPSD});
  c.push_back({"PSD of 25 bytes", Cut(Psd(1, 3, 8, 3), 25), 0});
  c.push_back({"PSD version 3", Psd(3, 3, 8, 3), 0});
  c.push_back({"PSD 25 channels", Psd(1, 25, 8, 3), 0});
  c.push_back({"PSD depth 17", Psd(1, 3, 17, 3), 0});
  c.push_back({"PSD mode 10", Psd(1, 3, 8, 10), 0});
  // JPEG by its start of image.
  c.push_back({"JPEG", Jpeg(), ftJPEG});
  // The start of image may lie at positions 0 to 149; the next case puts it at 150 and is refused.
  c.push_back({"JPEG at position 149", Cat(Zeros(149), {0xFF, 0xD8, 0xFF, 0xE0}), ftJPEG});
  c.push_back({"JPEG at position 150", Cat(Zeros(150), {0xFF, 0xD8, 0xFF, 0xE0}), 0});
  c.push_back({"JPEG without third byte", Pad({0xFF, 0xD8, 0xFE}, 20), 0});
  c.push_back({"nothing", Bytes(200, 0x20), 0});
  c.push_back({"empty", Bytes(), 0});
  return c;
}

// Detection reads from the current position and puts the stream back there.
TEST(Detect, TableOfHeadersFromAnyStreamPosition) {
  const Bytes prefix = Text("prefix!");
  for (const DetectCase& c : Cases()) {
    TPxMemoryStream plain(c.data);
    EXPECT_EQ(FindStreamFormat(plain), c.expected) << c.name;
    EXPECT_EQ(plain.Position(), 0) << c.name;

    // Offsets stored in a header count from where the stream stood, not from byte 0. With the
    // 7-byte prefix, the TIFF directory offset 8 has to be read at absolute position 15.
    TPxMemoryStream shifted(Cat(prefix, c.data));
    shifted.Seek(static_cast<int64_t>(prefix.size()));
    EXPECT_EQ(FindStreamFormat(shifted), c.expected) << c.name << " (after a prefix)";
    EXPECT_EQ(shifted.Position(), static_cast<int64_t>(prefix.size())) << c.name;
  }
}

// Every cut of every header is detected without reading outside the data
// (the sanitizer build checks) and leaves the position alone.
TEST(Detect, TruncatedHeadersAreSafe) {
  for (const DetectCase& c : Cases()) {
    for (size_t n = 0; n < c.data.size(); ++n) {
      // Long inputs: the cuts near either end are the interesting ones.
      if (n > 64 && n + 64 < c.data.size()) continue;
      const Bytes cut(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(n));
      // The stream views memory owned by cut, which must outlive it. The vector has exactly n
      // elements, so a read past the cut leaves its range.
      TPxSpanStream s(cut.data(), static_cast<int64_t>(cut.size()));
      const int32_t t = FindStreamFormat(s);
      // Only the range of the result is pinned, not which format a cut turns into.
      EXPECT_GE(t, 0);
      EXPECT_EQ(s.Position(), 0) << c.name << " cut to " << n;
    }
  }
}

TEST(Detect, RandomDataIsSafe) {
  // The fixed seed makes a failure repeatable; the lengths run from 0 to 399.
  std::mt19937 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    Bytes b(rng() % 400);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    // Seed the common magic bytes now and then so deeper paths run too.
    static const char* kHeads[] = {"II*", "MM", "II+", "\xB1h\xDE:", "8BPS", "P6 ", "RIFF"};
    // Odd rounds get a magic number. More than 4 bytes are required and no head is longer than 4,
    // so the copy fits.
    if (b.size() > 4 && i % 2) {
      const std::string head = kHeads[rng() % 7];
      std::memcpy(b.data(), head.data(), std::min(head.size(), b.size()));
    }
    TPxMemoryStream s(b);
    // Starting a third of the way in checks that the old position is restored, not merely 0.
    s.Seek(static_cast<int64_t>(b.size() / 3));
    const int64_t before = s.Position();
    (void)FindStreamFormat(s);
    EXPECT_EQ(s.Position(), before);
  }
}

TEST(Detect, ProbesDoNotOverrunALargeDcxTable) {
  // A DCX table filled to its 1024-entry limit with valid offsets is accepted
  // without reading further; the same table one entry short of data is not.
  Builder b;
  b.U32(0x3ADE68B1);
  // The 1024 entries end at byte 4100 with no zero among them, and each offset of 8000 lies inside
  // the 8200 bytes.
  for (int i = 0; i < 1024; ++i) b.U32(8000);
  Bytes full = Pad(b.Done(), 8200);
  TPxMemoryStream s(full);
  EXPECT_EQ(FindStreamFormat(s), ftDCX);
  // This keeps the magic and 1000 entries, 4004 bytes in all. The table then runs into the end of
  // the data, and its offsets of 8000 lie beyond it.
  Bytes shortTable(full.begin(), full.begin() + 4 + 4 * 1000);
  TPxMemoryStream t(shortTable);
  EXPECT_NE(FindStreamFormat(t), ftDCX);
}

TEST(Detect, CameraRawModuleRecognisesTheVariants) {
  const Bytes dng = Tiff(false, {{256, 3, 1, 10}, {257, 3, 1, 10}, {50706, 1, 4, 0x01040000}});
  TPxMemoryStream s(dng);
  // A DNG header without an image is no raw file to the module either.
  ASSERT_EQ(FindStreamFormat(s), 0);
  const TFormatModule* before = FindFormat(ftRAW);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(before->CountPages, nullptr);
  // Copied by value before RegisterFormat replaces the entry, so the original can be put back
  // whatever happens to the pointer.
  const TFormatModule saved = *before;
  TFormatModule raw = saved;
  // Stands in for a raw decoder that finds one image. It compares the bytes 49 49 2A 00, which
  // read as little-endian give 0x002A4949, so it accepts the DNG and would return 0 for a PNG.
  raw.CountPages = [](TPxStream& st) -> int32_t {
    TByteReader r(st);
    return r.U32LE() == 0x002A4949 ? 1 : 0;
  };
  RegisterFormat(raw);
  // The same stream gave 0 above; the module's non-zero page count is what turns the answer into
  // camera raw.
  EXPECT_EQ(FindStreamFormat(s), ftRAW);
  EXPECT_EQ(s.Position(), 0);
  TPxMemoryStream other(Png(9));
  EXPECT_EQ(FindStreamFormat(other), ftPNG);
  // The checks between the two registrations are EXPECTs, since a failing ASSERT would return and
  // leave the replaced module behind for other tests.
  RegisterFormat(saved);
  EXPECT_EQ(FindFormat(ftRAW)->CountPages, saved.CountPages);
}

TEST(Detect, AddedFormatsAreAskedAfterTheBuiltInTests) {
  TPxFileFormatInfo info;
  info.FileType = 201;
  info.Extensions = "ZZD";
  int calls = 0;
  // The lambda holds a reference to the local calls, so the format must be removed before this
  // function returns.
  info.TryFunction = [&calls](TPxStream& s, int32_t type) {
    ++calls;
    EXPECT_EQ(type, 201);
    uint8_t b[3] = {};
    return s.Read(b, 3) == 3 && std::memcmp(b, "ZZD", 3) == 0;
  };
  ASSERT_TRUE(AddFileFormat(info));
  TPxMemoryStream mine(Cat(Text("xxZZD"), Zeros(20)));
  // The signature is found only if TryFunction is called with the stream at position 2, the
  // caller's position.
  mine.Seek(2);
  EXPECT_EQ(FindStreamFormat(mine), 201);
  EXPECT_EQ(mine.Position(), 2);
  TPxMemoryStream png(Png(9));
  calls = 0;
  EXPECT_EQ(FindStreamFormat(png), ftPNG);
  // A built-in test has already claimed the PNG, so the added format is not asked.
  EXPECT_EQ(calls, 0);
  RemoveFileFormat(201);
}

TEST(Detect, JpegStartSearchIsBounded) {
  // The three marker bytes end the data, so the search has to accept a match with nothing behind
  // it.
  Bytes b = Cat(Zeros(10), {0xFF, 0xD8, 0xFF});
  TPxMemoryStream s(b);
  TByteReader r(s);
  EXPECT_EQ(detect::FindJpegStart(r), 10);
}

// --- files

class DetectFiles : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes that run side by side from deleting each
  // other's files.
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("ardenvale_detect_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const Bytes& data) {
    const auto path = dir_ / name;
    // The ofstream is a temporary, closed at the end of this statement, so the data is written out
    // before the path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return path.string();
  }
  std::filesystem::path dir_;
};

// The second argument selects the mode. With 0 the content decides; with 1 content and extension
// must agree; with 2 the content decides and the extension helps out when the content is unknown.
TEST_F(DetectFiles, ContentAndExtensionReconciled) {
  const std::string pngAsJpg = Write("photo.jpg", Png(40));
  EXPECT_EQ(FindFileFormat(pngAsJpg, 0), ftPNG);
  EXPECT_EQ(FindFileFormat(pngAsJpg, 1), 0);
  EXPECT_EQ(FindFileFormat(pngAsJpg, 2), ftPNG);

  const std::string icoAsCur = Write("pointer.cur", IconDirectory(1, 0, 40, 22));
  // Icon content under a cursor name counts as agreement, and the extension then picks the result:
  // ftCUR here, but ftICO when only the content is asked.
  EXPECT_EQ(FindFileFormat(icoAsCur, 1), ftCUR);
  EXPECT_EQ(FindFileFormat(icoAsCur, 0), ftICO);
  // Only icons and cursors swap; an icon named as PNG does not agree.
  const std::string icoAsPng = Write("icon.png", IconDirectory(1, 0, 40, 22));
  EXPECT_EQ(FindFileFormat(icoAsPng, 1), 0);

  const std::string unknownPng = Write("blank.png", Bytes(64, 0x20));
  EXPECT_EQ(FindFileFormat(unknownPng, 0), 0);
  EXPECT_EQ(FindFileFormat(unknownPng, 1), 0);
  EXPECT_EQ(FindFileFormat(unknownPng, 2), ftPNG);
  const std::string unknownNoExt = Write("blank", Bytes(64, 0x20));
  EXPECT_EQ(FindFileFormat(unknownNoExt, 2), 0);

  const std::string pngNoExt = Write("picture", Png(40));
  EXPECT_EQ(FindFileFormat(pngNoExt, 0), ftPNG);
  EXPECT_EQ(FindFileFormat(pngNoExt, 1), 0);

  const Bytes avi = Pad(Cat(Text("RIFF"), Cat(Zeros(4), Text("AVI LIST"))), 32);
  EXPECT_EQ(FindFileFormat(Write("clip.avi", avi), 1), ftAVI);
  EXPECT_EQ(FindFileFormat(Write("clip.bin", avi), 1), 0);

  // A camera raw name with TIFF content is camera raw in every mode.
  const std::string tiffAsNef = Write("shot.nef", Tiff(false, kSize10));
  EXPECT_EQ(FindFileFormat(tiffAsNef, 0), ftRAW);
  EXPECT_EQ(FindFileFormat(tiffAsNef, 1), ftRAW);
  const std::string tiffAsTif = Write("shot.tif", Tiff(false, kSize10));
  EXPECT_EQ(FindFileFormat(tiffAsTif, 1), ftTIFF);

  EXPECT_EQ(FindFileFormat("", 2), 0);
  // Mode 2 does not fall back to the extension when the file cannot be read, although .png is
  // known.
  EXPECT_EQ(FindFileFormat((dir_ / "missing.png").string(), 2), 0);
  EXPECT_EQ(FindFileFormat(dir_.string(), 2), 0);
}

TEST_F(DetectFiles, AddedFormatTakesItsExtension) {
  TPxFileFormatInfo info;
  info.FileType = 202;
  info.Extensions = "ZZE";
  ASSERT_TRUE(AddFileFormat(info));
  // The content is a PNG and mode 1 wants agreement, yet the extension of the added format wins.
  EXPECT_EQ(FindFileFormat(Write("a.zze", Png(40)), 1), 202);
  RemoveFileFormat(202);
}

TEST_F(DetectFiles, CanReadFile) {
  // No test writes these files, so the answer comes from the name, and the case of the extension
  // does not matter.
  EXPECT_TRUE(CanReadFile("a/movie.AVI", true));
  EXPECT_FALSE(CanReadFile("a/movie.wmv", false));
  EXPECT_TRUE(CanReadFile("a/b.png", false));
  EXPECT_TRUE(CanReadFile("a/b.CUR", false));
  EXPECT_FALSE(CanReadFile("a/b.ps", false));
  EXPECT_FALSE(CanReadFile("a/b.pdf", true));
  EXPECT_TRUE(CanReadFile("a/b.webp", false));
  EXPECT_TRUE(CanReadFile("a/b.HEIC", false));
  EXPECT_FALSE(CanReadFile("a/b.dds", true));
  EXPECT_FALSE(CanReadFile("a/b", true));
}

TEST_F(DetectFiles, ImageCountUsesTheCodecCounter) {
  const std::string dcx = Write("pages.dcx", Dcx({100, 200, 300, 0}, 400));
  const std::string png = Write("one.png", Png(40));
  const TCountProc own = FindFormat(ftDCX)->CountPages;
  {
    // No counter registered: every file counts one.
    testing::TFakeCodecScope fake({ftDCX});
    // The change is made inside the scope of the fake codec, whose destructor puts the saved
    // module back, counter included.
    TFormatModule withoutCounter = *FindFormat(ftDCX);
    withoutCounter.CountPages = nullptr;
    RegisterFormat(withoutCounter);
    EXPECT_EQ(ImageCountInFile(dcx), 1);
  }
  {
    testing::TFakeCodecScope fake({ftDCX});
    // The fake counter reads three non-zero offsets before the terminating 0. The PNG counts one
    // by content, as no fake is installed for it.
    EXPECT_EQ(ImageCountInFile(dcx), 3);
    EXPECT_EQ(ImageCountInFile(png), 1);
  }
  EXPECT_EQ(FindFormat(ftDCX)->CountPages, own);
}

}  // namespace
}  // namespace ardenvale
