/*
 * Reads and writes TIFF directories, in the classic form and, for reading, also in the BigTIFF
 * form with 64-bit offsets. ReadTiffHeader finds the byte order and the first directory,
 * WalkIfdChain follows the links between pages, and the reader's Load copies one directory's
 * entries into memory. Values are fetched from the stream only when asked for, and each such fetch
 * goes through ReadElements, which holds the bounds checks. The writer works the other way round:
 * adding a tag sends long values to the stream at once and keeps the entry, so WriteIfd has to
 * come after the last tag. Its errors gather in failed_.
 */
#include "formats/exif/ifd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace ardenvale::tiff {

namespace {

uint16_t Load16(const uint8_t* p, bool be) {
  return be ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// The bytes are widened before the shift, because a byte promoted to int and shifted by 24 could
// reach the sign bit.
uint32_t Load32(const uint8_t* p, bool be) {
  if (be)
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Both halves are read in the file's byte order, then that order also decides which half is the
// high one.
uint64_t Load64(const uint8_t* p, bool be) {
  const uint64_t a = Load32(p, be), b = Load32(p + 4, be);
  return be ? (a << 32) | b : (b << 32) | a;
}

// Directory entry count and entry size of the two forms.
struct DirShape {
  int countSize;
  int entrySize;
  // Width of the link to the next directory, which follows the last entry.
  int nextSize;
};
DirShape ShapeOf(bool bigTiff) {
  return bigTiff ? DirShape{8, 20, 8} : DirShape{2, 12, 4};
}

// Number of entries of the directory at Offset when all of them lie inside
// the data; 0 otherwise.
uint64_t DirectoryEntries(TByteReader& r, uint64_t offset, bool be, bool bigTiff) {
  // On success the reader stands just behind the count, at the first entry. Load relies on this
  // and reads the entries without seeking.
  const DirShape s = ShapeOf(bigTiff);
  const auto size = static_cast<uint64_t>(r.Size());
  if (offset >= size || size - offset < static_cast<uint64_t>(s.countSize)) return 0;
  uint8_t buf[8];
  r.Seek(static_cast<int64_t>(offset));
  if (!r.Bytes(buf, s.countSize)) return 0;
  const uint64_t n = bigTiff ? Load64(buf, be) : Load16(buf, be);
  // Dividing the remaining room avoids multiplying an untested count, which could wrap in BigTIFF.
  // In a classic file of 100 bytes with a directory at 8, room is (100 - 8 - 2) / 12 = 7 entries.
  // The next link is not counted, so a directory cut off right after its entries is still
  // accepted.
  const uint64_t room =
      (size - offset - static_cast<uint64_t>(s.countSize)) / static_cast<uint64_t>(s.entrySize);
  if (n == 0 || n > room) return 0;
  return n;
}

}  // namespace

// Fills the header from the start of the data and succeeds only when the first directory offset is
// non-zero and inside the data. The fields of the header may already be changed when it returns
// false.
bool ReadTiffHeader(TByteReader& r, TTiffHeader& h) {
  uint8_t b[16];
  if (r.Size() < 8 || !r.Seek(0) || !r.Bytes(b, 8)) return false;
  if (b[0] == 'I' && b[1] == 'I')
    h.BigEndian = false;
  else if (b[0] == 'M' && b[1] == 'M')
    h.BigEndian = true;
  else
    return false;
  const uint16_t magic = Load16(b + 2, h.BigEndian);
  if (magic == 42) {
    h.BigTiff = false;
    h.FirstIfd = Load32(b + 4, h.BigEndian);
  } else if (magic == 43) {
    // BigTIFF states its offset size, which must be 8, followed by a zero word. The 64-bit
    // directory offset comes after these, so eight more bytes are read from where the first read
    // stopped.
    if (Load16(b + 4, h.BigEndian) != 8 || Load16(b + 6, h.BigEndian) != 0) return false;
    if (!r.Bytes(b + 8, 8)) return false;
    h.BigTiff = true;
    h.FirstIfd = Load64(b + 8, h.BigEndian);
  } else {
    return false;
  }
  return h.FirstIfd != 0 && h.FirstIfd < static_cast<uint64_t>(r.Size());
}

// Returns the offsets of the directories in link order. A broken link ends the walk but keeps the
// pages found before it, so the result may be short or empty and there is no separate error.
std::vector<uint64_t> WalkIfdChain(TByteReader& r, const TTiffHeader& h) {
  std::vector<uint64_t> chain;
  std::unordered_set<uint64_t> visited;
  const DirShape s = ShapeOf(h.BigTiff);
  uint64_t offset = h.FirstIfd;
  while (offset != 0) {
    // Offsets below 8 would point into the header.
    if (offset < 8 || offset >= static_cast<uint64_t>(r.Size())) break;
    // A link back to a directory already seen would otherwise loop forever.
    if (!visited.insert(offset).second) break;
    const uint64_t n = DirectoryEntries(r, offset, h.BigEndian, h.BigTiff);
    if (n == 0) break;
    chain.push_back(offset);
    // For a classic directory at 8 with 3 entries the link lies at 8 + 2 + 3 * 12 = 46.
    const uint64_t nextAt = offset + static_cast<uint64_t>(s.countSize) + n * s.entrySize;
    uint8_t buf[8];
    // This directory is already in the chain, so a missing link only makes it the last one.
    if (!r.Seek(static_cast<int64_t>(nextAt)) || !r.CanRead(s.nextSize)) break;
    r.Bytes(buf, s.nextSize);
    offset = h.BigTiff ? Load64(buf, h.BigEndian) : Load32(buf, h.BigEndian);
  }
  return chain;
}

// ---------------------------------------------------------------- reader

bool TPxTIFFIFDReader::Load(uint64_t offset) {
  // The old entries go first, so after a failed load the reader is empty instead of showing the
  // previous directory. Indexes from Find hold only until the next Load.
  entries_.clear();
  next_ = 0;
  const uint64_t n = DirectoryEntries(reader_, offset, bigEndian_, bigTiff_);
  if (n == 0) return false;
  const DirShape s = ShapeOf(bigTiff_);
  // The size of this buffer is bounded by the data itself, since DirectoryEntries has checked that
  // all n entries fit.
  std::vector<uint8_t> buf(static_cast<size_t>(n) * s.entrySize);
  if (!reader_.Bytes(buf.data(), static_cast<int64_t>(buf.size()))) return false;
  entries_.resize(static_cast<size_t>(n));
  for (size_t i = 0; i < entries_.size(); ++i) {
    const uint8_t* p = buf.data() + i * s.entrySize;
    Entry& e = entries_[i];
    e.Tag = Load16(p, bigEndian_);
    e.Type = Load16(p + 2, bigEndian_);
    if (bigTiff_) {
      e.Count = Load64(p + 4, bigEndian_);
      // The field is kept as raw bytes in file order, because whether it holds the value or an
      // offset depends on type and count. FieldHolds decides that later.
      std::memcpy(e.Field, p + 12, 8);
    } else {
      e.Count = Load32(p + 4, bigEndian_);
      std::memcpy(e.Field, p + 8, 4);
    }
  }
  uint8_t nb[8];
  // A directory without room for its link still loads, with next_ left at 0, the value that also
  // ends a chain.
  if (reader_.CanRead(s.nextSize)) {
    reader_.Bytes(nb, s.nextSize);
    next_ = bigTiff_ ? Load64(nb, bigEndian_) : Load32(nb, bigEndian_);
  }
  return true;
}

// With duplicate tags the first entry wins. Returns -1 when the tag is absent; the methods that
// take an index do not check it, so callers must test for that.
int TPxTIFFIFDReader::Find(uint16_t tag) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].Tag == tag) return static_cast<int>(i);
  return -1;
}

// Whether the value sits in the entry itself. In a classic file two shorts fill the 4 bytes and
// are held, while three need 6 and are stored elsewhere. Dividing the field size avoids overflow
// with a huge count. An unknown type, of size 0, is never held.
bool TPxTIFFIFDReader::FieldHolds(const Entry& e) const {
  const int size = TypeSize(e.Type);
  if (size == 0) return false;
  const uint64_t field = bigTiff_ ? 8 : 4;
  return e.Count <= field / static_cast<uint64_t>(size);
}

uint64_t TPxTIFFIFDReader::FieldOffset(const Entry& e) const {
  return bigTiff_ ? Load64(e.Field, bigEndian_) : Load32(e.Field, bigEndian_);
}

// Position of the value in the stream, or -1 when the entry itself holds it. The offset comes
// straight from the file and is not compared with the data size here, only capped so that it
// cannot turn negative.
int64_t TPxTIFFIFDReader::DataOffset(int index) const {
  const Entry& e = entries_[static_cast<size_t>(index)];
  if (FieldHolds(e)) return -1;
  return static_cast<int64_t>(std::min<uint64_t>(FieldOffset(e), INT64_MAX));
}

// Copies count elements starting at element k into out, still in file byte order. It fails for an
// unknown type, a range beyond the entry's count or data outside the stream. After a failure out
// may already be resized, so its content must not be used.
bool TPxTIFFIFDReader::ReadElements(const Entry& e, uint64_t k, uint64_t count,
                                    std::vector<uint8_t>& out) {
  const auto size = static_cast<uint64_t>(TypeSize(e.Type));
  // Comparing with e.Count - k after testing k avoids the wrap that k + count could have.
  if (size == 0 || k > e.Count || count > e.Count - k) return false;
  const auto total = static_cast<uint64_t>(reader_.Size());
  // No genuine value is larger than the whole stream. Testing this before the resize keeps a false
  // count from causing a huge allocation, and keeps count * size from overflowing.
  if (count > total / size) return false;
  out.resize(static_cast<size_t>(count * size));
  if (FieldHolds(e)) {
    // An entry of no elements leaves Out empty, whose data() may be null.
    if (!out.empty()) std::memcpy(out.data(), e.Field + k * size, out.size());
    return true;
  }
  const uint64_t start = FieldOffset(e);
  // The same care applies to the position: k is compared with the elements that fit behind start,
  // so the product below cannot wrap. Rationals at 100 with k = 2 are read from 116.
  if (start > total || k > (total - start) / size) return false;
  const uint64_t at = start + k * size;
  if (out.size() > total - at) return false;
  reader_.Seek(static_cast<int64_t>(at));
  return reader_.Bytes(out.data(), static_cast<int64_t>(out.size()));
}

// P must point at a whole element of the type, as ReadElements delivers it. Unknown types give 0.
int64_t TPxTIFFIFDReader::DecodeInteger(const uint8_t* p, uint16_t type) const {
  switch (type) {
    case ttByte:
    case ttAscii:
    case ttUndefined:
      return p[0];
    case ttSByte:
      return static_cast<int8_t>(p[0]);
    case ttShort:
      return Load16(p, bigEndian_);
    case ttSShort:
      return static_cast<int16_t>(Load16(p, bigEndian_));
    case ttLong:
    case ttIfd:
      return Load32(p, bigEndian_);
    case ttSLong:
      return static_cast<int32_t>(Load32(p, bigEndian_));
    case ttLong8:
    case ttIfd8:
      // Unsigned values above the signed range are capped, so a large offset or count does not
      // come out negative.
      return static_cast<int64_t>(std::min<uint64_t>(Load64(p, bigEndian_), INT64_MAX));
    case ttSLong8:
      return static_cast<int64_t>(Load64(p, bigEndian_));
    case ttRational:
    case ttSRational:
    case ttFloat:
    case ttDouble: {
      const double v = DecodeNumber(p, type);
      // Converting a double outside the int64_t range is undefined, so such values become 0. The
      // negated test also catches NaN. Fractions are cut towards zero: -7/2 gives -3.
      if (!(v > -9.2e18 && v < 9.2e18)) return 0;
      return static_cast<int64_t>(std::trunc(v));
    }
    default:
      return 0;
  }
}

double TPxTIFFIFDReader::DecodeNumber(const uint8_t* p, uint16_t type) const {
  switch (type) {
    case ttRational: {
      const double n = Load32(p, bigEndian_);
      const uint32_t d = Load32(p + 4, bigEndian_);
      // A zero denominator counts as 1, so 5/0 reads as 5 and callers never get an infinity or NaN
      // from a rational.
      return n / (d == 0 ? 1.0 : static_cast<double>(d));
    }
    case ttSRational: {
      const double n = static_cast<int32_t>(Load32(p, bigEndian_));
      const auto d = static_cast<int32_t>(Load32(p + 4, bigEndian_));
      return n / (d == 0 ? 1.0 : static_cast<double>(d));
    }
    case ttFloat: {
      const uint32_t bits = Load32(p, bigEndian_);
      float f;
      std::memcpy(&f, &bits, 4);
      // Infinities and NaN read as 0, so the results of this method are always finite.
      return std::isfinite(f) ? f : 0.0;
    }
    case ttDouble: {
      const uint64_t bits = Load64(p, bigEndian_);
      double d;
      std::memcpy(&d, &bits, 8);
      return std::isfinite(d) ? d : 0.0;
    }
    // The integer types go to DecodeInteger, which in turn sends rationals and floats here. The
    // two must keep their type lists complementary, or a type that each passes to the other would
    // recurse without end.
    default:
      return static_cast<double>(DecodeInteger(p, type));
  }
}

// Element k of the entry at index, or 0 when it can't be read. A caller that must tell a stored 0
// from a failure should use Value, which takes a default.
int64_t TPxTIFFIFDReader::Integer(int index, uint64_t k) {
  const Entry& e = entries_[static_cast<size_t>(index)];
  std::vector<uint8_t> b;
  if (!ReadElements(e, k, 1, b)) return 0;
  return DecodeInteger(b.data(), e.Type);
}

double TPxTIFFIFDReader::Number(int index, uint64_t k) {
  const Entry& e = entries_[static_cast<size_t>(index)];
  std::vector<uint8_t> b;
  if (!ReadElements(e, k, 1, b)) return 0.0;
  return DecodeNumber(b.data(), e.Type);
}

// First element of the tag. The default covers an absent tag, an entry without elements and data
// that can't be read; an unknown type also ends there, since ReadElements refuses it.
int64_t TPxTIFFIFDReader::Value(uint16_t tag, int64_t defaultValue) {
  const int i = Find(tag);
  if (i < 0 || entries_[static_cast<size_t>(i)].Count == 0) return defaultValue;
  std::vector<uint8_t> b;
  if (!ReadElements(entries_[static_cast<size_t>(i)], 0, 1, b)) return defaultValue;
  return DecodeInteger(b.data(), entries_[static_cast<size_t>(i)].Type);
}

double TPxTIFFIFDReader::NumberValue(uint16_t tag, double defaultValue) {
  const int i = Find(tag);
  if (i < 0 || entries_[static_cast<size_t>(i)].Count == 0) return defaultValue;
  std::vector<uint8_t> b;
  if (!ReadElements(entries_[static_cast<size_t>(i)], 0, 1, b)) return defaultValue;
  return DecodeNumber(b.data(), entries_[static_cast<size_t>(i)].Type);
}

// Shared body of Integers and Numbers. It reads at most maxCount elements in one go and decodes
// each one; if that range can't be read the result is empty, not partial.
template <typename T, typename Decode>
std::vector<T> TPxTIFFIFDReader::Elements(uint16_t tag, uint64_t maxCount, Decode decode) {
  const int i = Find(tag);
  if (i < 0) return {};
  const Entry& e = entries_[static_cast<size_t>(i)];
  std::vector<uint8_t> b;
  if (!ReadElements(e, 0, std::min(e.Count, maxCount), b)) return {};
  const int size = TypeSize(e.Type);
  // The size is not zero here, because ReadElements fails for unknown types.
  std::vector<T> v(b.size() / static_cast<size_t>(size));
  for (size_t k = 0; k < v.size(); ++k) v[k] = decode(b.data() + k * size, e.Type);
  return v;
}

std::vector<int64_t> TPxTIFFIFDReader::Integers(uint16_t tag, uint64_t maxCount) {
  return Elements<int64_t>(
      tag, maxCount, [this](const uint8_t* p, uint16_t type) { return DecodeInteger(p, type); });
}

std::vector<double> TPxTIFFIFDReader::Numbers(uint16_t tag, uint64_t maxCount) {
  return Elements<double>(
      tag, maxCount, [this](const uint8_t* p, uint16_t type) { return DecodeNumber(p, type); });
}

// The bytes keep the file's byte order, so multi-byte elements still need decoding.
std::vector<uint8_t> TPxTIFFIFDReader::Raw(int index) {
  const Entry& e = entries_[static_cast<size_t>(index)];
  std::vector<uint8_t> b;
  if (!ReadElements(e, 0, e.Count, b)) return {};
  return b;
}

std::string TPxTIFFIFDReader::Text(uint16_t tag) {
  const int i = Find(tag);
  if (i < 0) return {};
  const uint16_t type = entries_[static_cast<size_t>(i)].Type;
  if (type != ttAscii && type != ttByte && type != ttUndefined) return {};
  std::vector<uint8_t> b = Raw(i);
  // Text ends at the first zero, or at the end of the value when there is none.
  const auto end = std::find(b.begin(), b.end(), uint8_t{0});
  return std::string(b.begin(), end);
}

// ---------------------------------------------------------------- writer

void TPxTIFFIFDWriter::AlignWord() {
  if (Offset() & 1) Write("\0", 1);
}

// A short write is only noted in failed_. Nothing here clears it, so one check after the last step
// covers the whole sequence.
void TPxTIFFIFDWriter::Write(const void* data, int64_t size) {
  if (size > 0 && out_.Write(data, size) != size) failed_ = true;
}

// All the Add methods end here. Le holds the value as little-endian bytes. Up to 4 bytes go into
// the entry; longer values are written to the stream now, and the entry gets their offset.
void TPxTIFFIFDWriter::Put(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* le,
                           size_t size) {
  Entry e;
  e.Tag = tag;
  e.Type = type;
  e.Count = count;
  if (size <= 4) {
    // An empty vector may pass a null pointer, which memcpy must not get even for size 0.
    if (size > 0) std::memcpy(e.Field, le, size);
  } else {
    AlignWord();
    const int64_t at = Offset();
    // Classic entries store 32-bit offsets, so the value must end within that range. On failure no
    // entry is added and an earlier one with this tag stays.
    if (at < 0 || at > static_cast<int64_t>(UINT32_MAX) - static_cast<int64_t>(size)) {
      failed_ = true;
      return;
    }
    Write(le, static_cast<int64_t>(size));
    const auto v = static_cast<uint32_t>(at);
    e.Field[0] = static_cast<uint8_t>(v);
    e.Field[1] = static_cast<uint8_t>(v >> 8);
    e.Field[2] = static_cast<uint8_t>(v >> 16);
    e.Field[3] = static_cast<uint8_t>(v >> 24);
  }
  // Adding a tag again replaces it, so a directory never lists a tag twice.
  Remove(tag);
  entries_.push_back(e);
}

void TPxTIFFIFDWriter::AddLong(uint16_t tag, uint32_t value) {
  AddLongs(tag, {value});
}
void TPxTIFFIFDWriter::AddShort(uint16_t tag, uint16_t value) {
  AddShorts(tag, {value});
}
void TPxTIFFIFDWriter::AddByte(uint16_t tag, uint8_t value) {
  Put(tag, ttByte, 1, &value, 1);
}

void TPxTIFFIFDWriter::AddAscii(uint16_t tag, const std::string& text) {
  if (text.empty()) return;
  if (text.size() <= 4) {
    Put(tag, ttAscii, static_cast<uint32_t>(text.size()),
        reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return;
  }
  std::vector<uint8_t> b(text.begin(), text.end());
  b.push_back(0);
  Put(tag, ttAscii, static_cast<uint32_t>(b.size()), b.data(), b.size());
}

void TPxTIFFIFDWriter::AddRational(uint16_t tag, const std::vector<double>& values) {
  if (values.empty()) return;
  std::vector<uint8_t> b;
  for (double v : values) {
    uint32_t n, d;
    ToRational(v, n, d);
    for (uint32_t x : {n, d})
      for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(x >> s));
  }
  Put(tag, ttRational, static_cast<uint32_t>(values.size()), b.data(), b.size());
}

void TPxTIFFIFDWriter::AddShorts(uint16_t tag, const std::vector<uint16_t>& values) {
  std::vector<uint8_t> b;
  for (uint16_t v : values) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  Put(tag, ttShort, static_cast<uint32_t>(values.size()), b.data(), b.size());
}

void TPxTIFFIFDWriter::AddLongs(uint16_t tag, const std::vector<uint32_t>& values) {
  std::vector<uint8_t> b;
  for (uint32_t v : values)
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
  Put(tag, ttLong, static_cast<uint32_t>(values.size()), b.data(), b.size());
}

// The count is the number of bytes, so type should be one whose elements are single bytes. Empty
// data adds no entry.
void TPxTIFFIFDWriter::AddBlock(uint16_t tag, uint16_t type, const uint8_t* data, size_t size) {
  if (size == 0 || size > UINT32_MAX) return;
  Put(tag, type, static_cast<uint32_t>(size), data, size);
}

// The text is stored as bytes with a two-byte zero at the end, and the count is in bytes: "Hi"
// gives 6. Empty text still adds an entry, holding just the terminator.
void TPxTIFFIFDWriter::AddUtf16(uint16_t tag, const std::string& utf8) {
  const std::u16string u = Utf8ToUtf16(utf8);
  std::vector<uint8_t> b;
  for (char16_t c : u) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  Put(tag, ttByte, static_cast<uint32_t>(b.size()), b.data(), b.size());
}

void TPxTIFFIFDWriter::AddRaw(uint16_t tag, uint16_t type, uint32_t count,
                              const std::vector<uint8_t>& le) {
  const int size = TypeSize(type);
  // Count and data must agree, for instance 6 bytes for 3 shorts; otherwise the entry is silently
  // left out.
  if (size == 0 || le.size() != static_cast<size_t>(count) * size) return;
  Put(tag, type, count, le.data(), le.size());
}

bool TPxTIFFIFDWriter::Has(uint16_t tag) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.Tag == tag; });
}

void TPxTIFFIFDWriter::Remove(uint16_t tag) {
  std::erase_if(entries_, [&](const Entry& e) { return e.Tag == tag; });
}

// Writes the directory at the next even position and returns that offset for the caller to link
// to. 0 means that it did not fit 32-bit offsets or has too many entries. A failed write shows
// only in failed_.
uint32_t TPxTIFFIFDWriter::WriteIfd(uint32_t nextOffset) {
  AlignWord();
  const int64_t at = Offset();
  const int64_t size = 2 + 12 * static_cast<int64_t>(entries_.size()) + 4;
  if (at < 0 || at > static_cast<int64_t>(UINT32_MAX) - size || entries_.size() > 65535) {
    failed_ = true;
    return 0;
  }
  const std::vector<uint8_t> b = IfdBytes(nextOffset);
  Write(b.data(), static_cast<int64_t>(b.size()));
  return static_cast<uint32_t>(at);
}

// Builds the directory in memory, little-endian and without touching the stream. A nextOffset of 0
// marks the last directory. The entry count is stored in 16 bits, and the limit of 65535 is tested
// in WriteIfd, not here.
std::vector<uint8_t> TPxTIFFIFDWriter::IfdBytes(uint32_t nextOffset) {
  const int64_t size = 2 + 12 * static_cast<int64_t>(entries_.size()) + 4;
  // TIFF requires entries in ascending tag order, while callers may add them in any order.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.Tag < b.Tag; });
  std::vector<uint8_t> b;
  b.reserve(static_cast<size_t>(size));
  auto put16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
  };
  put16(static_cast<uint16_t>(entries_.size()));
  for (const Entry& e : entries_) {
    put16(e.Tag);
    put16(e.Type);
    put32(e.Count);
    b.insert(b.end(), e.Field, e.Field + 4);
  }
  put32(nextOffset);
  return b;
}

// ---------------------------------------------------------------- helpers

void ToRational(double value, uint32_t& numerator, uint32_t& denominator) {
  numerator = 0;
  denominator = 1;
  // Zero, negative values and NaN all leave 0/1.
  if (!(value > 0.0)) return;
  if (value >= static_cast<double>(UINT32_MAX)) {
    numerator = UINT32_MAX;
    return;
  }
  if (value == std::floor(value)) {
    numerator = static_cast<uint32_t>(value);
    return;
  }
  // Convergents h/k of the continued fraction of Value.
  double h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double x = value;
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(x);
    const double h2 = a * h1 + h0, k2 = a * k1 + k0;
    // Stops before either part outgrows 32 bits, keeping the last fraction that fitted.
    if (h2 > UINT32_MAX || k2 > UINT32_MAX) break;
    h0 = h1;
    h1 = h2;
    k0 = k1;
    k1 = k2;
    // Close enough ends the search and keeps the numbers small. Values below 5e-9 therefore end as
    // 0/1.
    if (std::fabs(value - h1 / k1) < 5e-9) break;
    const double frac = x - a;
    // A rest this small is rounding noise, and its reciprocal would only add a huge meaningless
    // term.
    if (frac < 1e-15) break;
    x = 1.0 / frac;
  }
  if (k1 == 0) return;
  numerator = static_cast<uint32_t>(h1);
  denominator = static_cast<uint32_t>(k1);
}

std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<uint8_t>(s[i]);
    // Stays as the replacement character when the byte can't start a sequence.
    uint32_t cp = 0xFFFD;
    int extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    }
    ++i;
    for (int k = 0; k < extra; ++k, ++i) {
      // The byte that breaks a sequence is not consumed, so it is decoded afresh: C3 41 gives
      // U+FFFD and then "A".
      if (i >= s.size() || (static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) {
        cp = 0xFFFD;
        break;
      }
      cp = (cp << 6) | (static_cast<uint8_t>(s[i]) & 0x3F);
    }
    if (cp > 0x10FFFF) cp = 0xFFFD;
    // Code points beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600, which splits into
    // D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // A high surrogate counts only with a low one right behind it, and both are consumed together:
    // D83D DE00 gives U+1F600. A surrogate on its own becomes U+FFFD below, since UTF-8 may not
    // encode it.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace ardenvale::tiff
