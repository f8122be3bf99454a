/*
 * Keeps photo metadata as a flat list of directory, tag, type and little-endian value in
 * TIOParams, and converts it from and to TIFF-style directories. Reading walks the primary
 * directory and the sub-directories it points to, filters tags through the keep lists and
 * normalizes byte order, so the getters and setters work on one layout. Writing turns the list
 * back into nested directories, either in a TIFF being written or in a self-contained block with
 * an "Exif" prefix. Orientation, resolution and the thumbnail travel in their own fields of
 * TIOParams, and the thumbnail is coded through callbacks that have to be registered beforehand.
 */
#include "formats/exif/exif.h"

#include <algorithm>
#include <cstring>

namespace ardenvale::tiff {

namespace {

// A function-local static is built on first use, so registering a coder from another file's static
// initializer works whatever the initialization order.
TExifThumbnailCoder& ThumbnailCoder() {
  static TExifThumbnailCoder coder;
  return coder;
}

// Orientation and the resolution tags are absent because WriteExifDirectories writes them from
// their own fields; listing them here would put them in the directory twice.
constexpr uint16_t kPrimaryTags[] = {tagImageDescription,
                                     tagMake,
                                     tagModel,
                                     tagSoftware,
                                     tagDateTime,
                                     tagArtist,
                                     tagCopyright,
                                     tagRating,
                                     tagXPTitle,
                                     tagXPComment,
                                     tagXPAuthor,
                                     tagXPKeywords,
                                     tagXPSubject,
                                     tagWhitePoint,
                                     tagPrimaryChromaticities,
                                     tagYCbCrCoefficients,
                                     tagYCbCrPositioning,
                                     tagReferenceBlackWhite};

// The pointer to the interop directory is not listed, since an offset from the source file means
// nothing in the output. WriteExifDirectories makes a new one.
constexpr uint16_t kExifTags[] = {
    33434, 33437, 34850, 34855, 36864, 36867, 36868, 37122, 37377, 37378, 37379,
    37380, 37381, 37382, 37383, 37384, 37385, 37386, 37396, 37500, 37510, 37520,
    37521, 37522, 40960, 40961, 40962, 40963, 40964, 41486, 41487, 41488, 41492,
    41493, 41495, 41728, 41729, 41985, 41986, 41987, 41988, 41989, 41990, 41991,
    41992, 41993, 41994, 41996, 42016, 42032, 42033, 42035, 42036, 42037, 42240};

// Larger values (a maker note of a raw file, say) are not kept.
constexpr uint64_t kMaxValueBytes = 1 << 20;

// Converts the elements of an entry from the file's byte order to
// little-endian.
std::vector<uint8_t> ToLittleEndian(std::vector<uint8_t> raw, uint16_t type, bool bigEndian) {
  // Count and type stay valid because bytes are swapped within each element. A big-endian short 01
  // 02 becomes 02 01.
  if (!bigEndian) return raw;
  int unit = TypeSize(type);
  // A rational is two 32-bit numbers, so each half is reversed separately: 00 00 00 48 00 00 00 01
  // becomes 48 00 00 00 01 00 00 00. Reversing eight bytes at once would also swap numerator and
  // denominator.
  if (type == ttRational || type == ttSRational) unit = 4;
  if (unit <= 1) return raw;
  for (size_t i = 0; i + static_cast<size_t>(unit) <= raw.size(); i += static_cast<size_t>(unit))
    std::reverse(raw.begin() + static_cast<std::ptrdiff_t>(i),
                 raw.begin() + static_cast<std::ptrdiff_t>(i) + unit);
  return raw;
}

// Replaces an entry with the same directory and tag in place, else appends, so a pair occurs once
// among the entries stored this way and list order is stable. Reading into params that already
// hold entries therefore merges, with the newly read value winning.
void Store(TIOParams& params, TPxExifEntry entry) {
  for (TPxExifEntry& e : params.ExifEntries) {
    if (e.Dir == entry.Dir && e.Tag == entry.Tag) {
      e = std::move(entry);
      return;
    }
  }
  params.ExifEntries.push_back(std::move(entry));
}

void KeepTags(TPxTIFFIFDReader& ifd, uint8_t dir, TIOParams& params) {
  for (int i = 0; i < static_cast<int>(ifd.Entries().size()); ++i) {
    const auto& e = ifd.Entries()[static_cast<size_t>(i)];
    if (!IsKeptExifTag(dir, e.Tag)) continue;
    const int size = TypeSize(e.Type);
    // Unknown types, the 64-bit types and directory offsets are skipped. The limit is divided by
    // the element size instead of multiplying the count, so a huge count in a damaged file cannot
    // overflow: for 8-byte elements the largest count kept is 131072.
    if (size == 0 || e.Type >= ttLong8 || e.Type == ttIfd || e.Count == 0 ||
        e.Count > kMaxValueBytes / static_cast<uint64_t>(size))
      continue;
    std::vector<uint8_t> raw = ifd.Raw(i);
    if (raw.empty()) continue;
    TPxExifEntry entry;
    entry.Dir = dir;
    entry.Tag = e.Tag;
    entry.Type = e.Type;
    // The size check above keeps Count within 32 bits, so the cast loses nothing.
    entry.Count = static_cast<uint32_t>(e.Count);
    entry.Value = ToLittleEndian(std::move(raw), e.Type, ifd.BigEndian());
    Store(params, std::move(entry));
  }
}

// Loads the directory that Tag of Ifd points to into Sub.
bool LoadPointed(TPxTIFFIFDReader& ifd, uint16_t tag, TPxTIFFIFDReader& sub) {
  const int64_t offset = ifd.Value(tag, 0);
  // Offsets below 8 would fall inside the TIFF header; this also covers the 0 that stands for a
  // missing tag.
  return offset >= 8 && sub.Load(static_cast<uint64_t>(offset));
}

void AddEntries(TPxTIFFIFDWriter& w, const TIOParams& params, uint8_t dir) {
  for (const TPxExifEntry& e : params.ExifEntries)
    if (e.Dir == dir) w.AddRaw(e.Tag, e.Type, e.Count, e.Value);
}

bool HasEntries(const TIOParams& params, uint8_t dir) {
  return std::any_of(params.ExifEntries.begin(), params.ExifEntries.end(),
                     [&](const TPxExifEntry& e) { return e.Dir == dir; });
}

// Decodes one element from the little-endian bytes by shifting, so the result does not depend on
// the host's byte order. An index past Count, a value shorter than its count implies, or a type
// not handled below gives 0.
double ElementNumber(const TPxExifEntry& e, uint32_t index) {
  const int size = TypeSize(e.Type);
  if (size == 0 || index >= e.Count || e.Value.size() < static_cast<size_t>(index + 1) * size)
    return 0.0;
  const uint8_t* p = e.Value.data() + static_cast<size_t>(index) * size;
  auto u32 = [](const uint8_t* q) {
    return static_cast<uint32_t>(q[0]) | (static_cast<uint32_t>(q[1]) << 8) |
           (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[3]) << 24);
  };
  switch (e.Type) {
    case ttByte:
    case ttUndefined:
    case ttAscii:
      return p[0];
    case ttSByte:
      return static_cast<int8_t>(p[0]);
    case ttShort:
      return p[0] | (p[1] << 8);
    case ttSShort:
      return static_cast<int16_t>(p[0] | (p[1] << 8));
    case ttLong:
      return u32(p);
    case ttSLong:
      return static_cast<int32_t>(u32(p));
    case ttRational: {
      const uint32_t d = u32(p + 4);
      // A zero denominator counts as 1 to avoid dividing by zero: 1/4 gives 0.25, 5/0 gives 5.
      return u32(p) / static_cast<double>(d == 0 ? 1 : d);
    }
    case ttSRational: {
      const auto d = static_cast<int32_t>(u32(p + 4));
      return static_cast<int32_t>(u32(p)) / static_cast<double>(d == 0 ? 1 : d);
    }
    case ttFloat: {
      float f;
      const uint32_t v = u32(p);
      std::memcpy(&f, &v, 4);
      return f;
    }
    case ttDouble: {
      double d;
      const uint64_t v = u32(p) | (static_cast<uint64_t>(u32(p + 4)) << 32);
      std::memcpy(&d, &v, 8);
      return d;
    }
    default:
      return 0.0;
  }
}

// Stops at the first zero unit or at the end of the bytes, so a terminator is optional; an odd
// last byte is ignored.
std::u16string Utf16FromLE(const uint8_t* p, size_t bytes) {
  std::u16string s;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const auto c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

}  // namespace

// Has to run before BuildExifBlock or ParseExifBlock for thumbnails to be handled; both skip the
// thumbnail when their callback is not set.
void SetExifThumbnailCoder(const TExifThumbnailCoder& coder) {
  ThumbnailCoder() = coder;
}

// Decides what KeepTags takes over from a file. The setters do not consult it, so a tag set by
// hand is stored even if reading would drop it.
bool IsKeptExifTag(uint8_t dir, uint16_t tag) {
  switch (dir) {
    case edPrimary:
      return std::find(std::begin(kPrimaryTags), std::end(kPrimaryTags), tag) !=
             std::end(kPrimaryTags);
    case edExif:
      return std::find(std::begin(kExifTags), std::end(kExifTags), tag) != std::end(kExifTags);
    case edGps:
      return tag <= 26 || tag == 29;
    case edInterop:
      return tag == etInteropIndex || tag == etInteropVersion;
    default:
      return false;
  }
}

// The pointer refers into ExifEntries, so adding or removing entries can invalidate it. Returns
// null when nothing matches.
const TPxExifEntry* FindExif(const TIOParams& params, uint8_t dir, uint16_t tag) {
  for (const TPxExifEntry& e : params.ExifEntries)
    if (e.Dir == dir && e.Tag == tag) return &e;
  return nullptr;
}

double ExifNumber(const TIOParams& params, uint8_t dir, uint16_t tag, double absent,
                  uint32_t index) {
  const TPxExifEntry* e = FindExif(params, dir, tag);
  // The caller's default covers a missing tag or an index past the count; an entry whose bytes
  // cannot be decoded gives 0 instead.
  if (!e || index >= e->Count) return absent;
  return ElementNumber(*e, index);
}

std::string ExifText(const TIOParams& params, uint8_t dir, uint16_t tag) {
  const TPxExifEntry* e = FindExif(params, dir, tag);
  if (!e) return {};
  const std::vector<uint8_t>& v = e->Value;
  // The range test relies on the XP tags having consecutive numbers. Their text is UTF-16 stored
  // as bytes, so the plain path below would stop at the zero high byte of the first Latin letter.
  if (dir == edPrimary && tag >= tagXPTitle && tag <= tagXPSubject)
    return Utf16ToUtf8(Utf16FromLE(v.data(), v.size()));
  if (dir == edExif && tag == etUserComment) {
    // A user comment starts with an 8-byte character code; anything shorter has no text.
    if (v.size() < 8) return {};
    const std::string code(v.begin(), v.begin() + 8);
    if (code.compare(0, 7, "UNICODE") == 0)
      return Utf16ToUtf8(Utf16FromLE(v.data() + 8, v.size() - 8));
    // Fields of fixed length are often padded with zeros or spaces, so the padding is trimmed from
    // the end.
    std::string text(v.begin() + 8, v.end());
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    return text;
  }
  const auto end = std::find(v.begin(), v.end(), uint8_t{0});
  return std::string(v.begin(), end);
}

// The other setters end up here. Bytes that are empty or not a whole number of elements are
// ignored and an existing entry stays as it was: six bytes of ttShort give Count 3, five are
// refused. The bytes must already be little-endian.
void SetExifBytes(TIOParams& params, uint8_t dir, uint16_t tag, uint16_t type,
                  const std::vector<uint8_t>& bytes) {
  const int size = TypeSize(type);
  if (size == 0 || bytes.empty() || bytes.size() % static_cast<size_t>(size) != 0) return;
  TPxExifEntry e;
  e.Dir = dir;
  e.Tag = tag;
  e.Type = type;
  e.Count = static_cast<uint32_t>(bytes.size() / static_cast<size_t>(size));
  e.Value = bytes;
  Store(params, std::move(e));
}

void SetExifText(TIOParams& params, uint8_t dir, uint16_t tag, const std::string& text) {
  if (text.empty()) {
    RemoveExif(params, dir, tag);
    return;
  }
  std::vector<uint8_t> b(text.begin(), text.end());
  // The terminating zero is part of the count, so "abc" is stored with Count 4.
  b.push_back(0);
  SetExifBytes(params, dir, tag, ttAscii, b);
}

void SetExifShorts(TIOParams& params, uint8_t dir, uint16_t tag,
                   const std::vector<uint16_t>& values) {
  std::vector<uint8_t> b;
  for (uint16_t v : values) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  SetExifBytes(params, dir, tag, ttShort, b);
}

void SetExifLongs(TIOParams& params, uint8_t dir, uint16_t tag,
                  const std::vector<uint32_t>& values) {
  std::vector<uint8_t> b;
  for (uint32_t v : values)
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
  SetExifBytes(params, dir, tag, ttLong, b);
}

void SetExifRationals(TIOParams& params, uint8_t dir, uint16_t tag,
                      const std::vector<double>& values) {
  std::vector<uint8_t> b;
  for (double v : values) {
    uint32_t n, d;
    ToRational(v, n, d);
    // Numerator first, then denominator, each low byte first, as ElementNumber reads them.
    for (uint32_t x : {n, d})
      for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(x >> s));
  }
  SetExifBytes(params, dir, tag, ttRational, b);
}

// Stored as ttByte, so Count is in bytes and includes the two-byte terminator: "Hi" becomes 48 00
// 69 00 00 00 with Count 6. Empty text removes the entry.
void SetExifUtf16(TIOParams& params, uint16_t tag, const std::string& utf8) {
  if (utf8.empty()) {
    RemoveExif(params, edPrimary, tag);
    return;
  }
  std::vector<uint8_t> b;
  for (char16_t c : Utf8ToUtf16(utf8)) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  SetExifBytes(params, edPrimary, tag, ttByte, b);
}

// Writes the 8-byte code that ExifText checks, then the text without a terminator. Pure ASCII
// takes one byte per character; one other character switches the whole text to UTF-16, so "é"
// gives the code plus E9 00, Count 10.
void SetExifUserComment(TIOParams& params, const std::string& utf8) {
  if (utf8.empty()) {
    RemoveExif(params, edExif, etUserComment);
    return;
  }
  const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::vector<uint8_t> b;
  if (ascii) {
    const char code[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
    b.assign(code, code + 8);
    b.insert(b.end(), utf8.begin(), utf8.end());
  } else {
    const char code[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
    b.assign(code, code + 8);
    for (char16_t c : Utf8ToUtf16(utf8)) {
      b.push_back(static_cast<uint8_t>(c));
      b.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
  SetExifBytes(params, edExif, etUserComment, ttUndefined, b);
}

void RemoveExif(TIOParams& params, uint8_t dir, uint16_t tag) {
  std::erase_if(params.ExifEntries,
                [&](const TPxExifEntry& e) { return e.Dir == dir && e.Tag == tag; });
}

// Sub-directories are read with the byte order and format of the main one. A missing or unreadable
// sub-directory is skipped, and the rest is still read.
void ReadExifDirectories(TPxTIFFIFDReader& ifd, TIOParams& params) {
  KeepTags(ifd, edPrimary, params);
  TPxTIFFIFDReader sub(ifd.Reader(), ifd.BigEndian(), ifd.BigTiff());
  if (LoadPointed(ifd, tagExifIfd, sub)) {
    params.HasExif = true;
    KeepTags(sub, edExif, params);
    TPxTIFFIFDReader interop(ifd.Reader(), ifd.BigEndian(), ifd.BigTiff());
    // The interop pointer sits in the Exif directory, not the primary one, so it can be followed
    // only once sub is loaded.
    if (LoadPointed(sub, tagInteropIfd, interop)) KeepTags(interop, edInterop, params);
  }
  TPxTIFFIFDReader gps(ifd.Reader(), ifd.BigEndian(), ifd.BigTiff());
  if (LoadPointed(ifd, tagGpsIfd, gps)) KeepTags(gps, edGps, params);
}

// Works from the innermost directory outwards: a pointer entry needs the offset that WriteIfd
// returns, so interop is written before exif, and exif before its pointer is added to ifd. The
// caller writes ifd itself afterwards.
void WriteExifDirectories(TPxTIFFIFDWriter& ifd, TIOParams& params) {
  AddEntries(ifd, params, edPrimary);
  if (params.ExifXResolution > 0) ifd.AddRational(tagXResolution, {params.ExifXResolution});
  if (params.ExifYResolution > 0) ifd.AddRational(tagYResolution, {params.ExifYResolution});
  const int unit = params.ExifResolutionUnit;
  // A unit outside 1 to 3 becomes 2 (inches), and below an orientation outside 1 to 8 becomes 1
  // (upright), the TIFF defaults.
  ifd.AddShort(tagResolutionUnit, static_cast<uint16_t>(unit >= 1 && unit <= 3 ? unit : 2));
  ifd.AddShort(tagOrientation,
               static_cast<uint16_t>(params.TiffOrientation >= 1 && params.TiffOrientation <= 8
                                         ? params.TiffOrientation
                                         : 1));

  TPxTIFFIFDWriter exif(ifd.Out(), ifd.Origin());
  AddEntries(exif, params, edExif);
  if (!exif.Has(etExifVersion)) {
    const std::vector<uint8_t> version = {'0', '2', '3', '0'};
    exif.AddBlock(etExifVersion, ttUndefined, version.data(), version.size());
  }
  if (HasEntries(params, edInterop)) {
    TPxTIFFIFDWriter interop(ifd.Out(), ifd.Origin());
    AddEntries(interop, params, edInterop);
    const uint32_t at = interop.WriteIfd(0);
    if (!interop.Failed()) exif.AddLong(tagInteropIfd, at);
  }
  ifd.AddLong(tagExifIfd, exif.WriteIfd(0));
  if (HasEntries(params, edGps)) {
    TPxTIFFIFDWriter gps(ifd.Out(), ifd.Origin());
    AddEntries(gps, params, edGps);
    ifd.AddLong(tagGpsIfd, gps.WriteIfd(0));
  }
}

// Returns an empty vector when there is no metadata or the directory writer fails. A thumbnail
// that cannot be added does not fail the block.
std::vector<uint8_t> BuildExifBlock(TIOParams& params) {
  if (!params.HasExif && params.ExifEntries.empty()) return {};
  // The directory follows the header and the data follow the directory; the
  // entry count fixes where the data start, so the data are built once to
  // count the entries and once more at their final place.
  auto build = [&](int64_t dataStart, TPxMemoryStream& data) {
    // Stream position 0 of data ends up at dataStart in the finished block, and the negative
    // origin makes offsets count from the block's header.
    auto ifd = std::make_unique<TPxTIFFIFDWriter>(data, -dataStart);
    WriteExifDirectories(*ifd, params);
    return ifd;
  };
  TPxMemoryStream probe;
  const size_t entries = build(8, probe)->EntryCount();
  // Header, 2-byte entry count, 12 bytes per entry and the 4-byte next pointer: with 12 entries
  // the data start at 8 + 2 + 144 + 4 = 158.
  const int64_t dataStart = 8 + 2 + 12 * static_cast<int64_t>(entries) + 4;
  TPxMemoryStream data;
  auto ifd = build(dataStart, data);
  if (ifd->Failed()) return {};

  TPxMemoryStream block;
  // Little-endian mark, the TIFF number 42 and the offset 8 of the first directory, which follows
  // directly.
  const uint8_t header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  block.Write(header, 8);
  const std::vector<uint8_t> dir = ifd->IfdBytes(0);
  block.Write(dir.data(), static_cast<int64_t>(dir.size()));
  block.Write(data.Data().data(), data.Size());

  const auto append = ThumbnailCoder().Append;
  if (append && params.ExifThumbnail && !params.ExifThumbnail->IsEmpty()) {
    block.Seek(0);
    const int64_t before = block.Size();
    if (!append(block, *params.ExifThumbnail, params.TiffJpegQuality)) {
      // Drops whatever the failed append left behind, so the block holds the metadata alone.
      block.Data().resize(static_cast<size_t>(before));
      // The thumbnail page may have patched IFD0's next pointer already.
      const size_t next = 8 + 2 + 12 * entries;
      // With 12 entries this is offset 154, the last four bytes before the data. Zero ends the
      // directory chain; otherwise it could point past the truncated block.
      std::memset(block.Data().data() + next, 0, 4);
    }
  }
  std::vector<uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), block.Data().begin(), block.Data().end());
  return out;
}

// The block may come with or without the "Exif" prefix. Failure is reported before params is
// touched, so a false result leaves it unchanged.
bool ParseExifBlock(const uint8_t* data, size_t size, TIOParams& params) {
  if (!data) return false;
  const uint8_t* tiff = data;
  size_t tiffSize = size;
  if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
    // Offsets in the block count from the TIFF header, so the prefix has to be skipped before the
    // stream is made.
    tiff += 6;
    tiffSize -= 6;
  }
  TPxSpanStream stream(tiff, static_cast<int64_t>(tiffSize));
  TByteReader reader(stream);
  TTiffHeader header;
  if (!ReadTiffHeader(reader, header)) return false;
  TPxTIFFIFDReader ifd(reader, header.BigEndian, header.BigTiff);
  if (!ifd.Load(header.FirstIfd)) return false;
  ReadExifDirectories(ifd, params);
  params.HasExif = true;
  params.TiffOrientation = static_cast<int32_t>(ifd.Value(tagOrientation, 1));
  // A resolution of 0 means absent, and WriteExifDirectories then leaves the tag out.
  params.ExifXResolution = ifd.NumberValue(tagXResolution, 0.0);
  params.ExifYResolution = ifd.NumberValue(tagYResolution, 0.0);
  params.ExifResolutionUnit = static_cast<int32_t>(ifd.Value(tagResolutionUnit, 2));
  // Keeps the input as given, prefix included.
  params.ExifRaw.assign(data, data + size);
  const uint64_t next = ifd.NextOffset();
  const auto read = ThumbnailCoder().Read;
  // The thumbnail is the second directory in the chain. The offset must lie past the header and
  // inside the data, and one that leads back to the first directory would read the main entries as
  // a thumbnail.
  if (read && next >= 8 && next < tiffSize && next != header.FirstIfd)
    params.ExifThumbnail = read(reader, header, next);
  return true;
}

}  // namespace ardenvale::tiff
