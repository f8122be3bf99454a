#pragma once

// Reading and building TIFF directories (IFDs). The reader works on a
// bounds-checked TByteReader whose position 0 is the start of the TIFF data;
// the builder writes little-endian classic directories.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/exif/tiff_tags.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/stream.h"

namespace ardenvale::tiff {

struct TTiffHeader {
  bool BigEndian = false;
  bool BigTiff = false;
  uint64_t FirstIfd = 0;
};

// Reads the header at position 0 of Reader. False for anything that is not a
// classic or BigTIFF header, or whose first directory offset is 0 or outside
// the data.
bool ReadTiffHeader(TByteReader& reader, TTiffHeader& header);

// The directory offsets of the page chain, first page first. A zero link ends
// it, and so does any link that cannot lead to a new, readable, non-empty
// directory (a loop, an offset inside the header or past the data).
std::vector<uint64_t> WalkIfdChain(TByteReader& reader, const TTiffHeader& header);

class TPxTIFFIFDReader {
 public:
  struct Entry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint64_t Count = 0;
    uint8_t Field[8] = {};  // the value or offset field as stored
  };

  TPxTIFFIFDReader(TByteReader& reader, bool bigEndian, bool bigTiff)
      : reader_(reader), bigEndian_(bigEndian), bigTiff_(bigTiff) {}

  // Loads the directory at Offset; false when it cannot be read whole or is
  // empty.
  bool Load(uint64_t offset);
  uint64_t NextOffset() const { return next_; }
  bool BigEndian() const { return bigEndian_; }
  bool BigTiff() const { return bigTiff_; }
  TByteReader& Reader() { return reader_; }
  const std::vector<Entry>& Entries() const { return entries_; }

  // Index of the entry of Tag, or -1.
  int Find(uint16_t tag) const;
  bool Has(uint16_t tag) const { return Find(tag) >= 0; }
  uint16_t Type(int index) const { return entries_[static_cast<size_t>(index)].Type; }
  uint64_t Count(int index) const { return entries_[static_cast<size_t>(index)].Count; }

  // Element K of entry Index as an integer (rationals and floats truncated);
  // 0 when it cannot be read.
  int64_t Integer(int index, uint64_t k = 0);
  // Element K as a number; a rational with a zero denominator counts n/1.
  double Number(int index, uint64_t k = 0);
  // Element 0 of Tag, or Default when the tag is absent or unreadable.
  int64_t Value(uint16_t tag, int64_t defaultValue);
  double NumberValue(uint16_t tag, double defaultValue);
  // All elements, at most MaxCount of them (the rest is ignored). Empty when
  // the tag is absent or its data lies outside the file.
  std::vector<int64_t> Integers(uint16_t tag, uint64_t maxCount);
  std::vector<double> Numbers(uint16_t tag, uint64_t maxCount);
  // The bytes of the entry as stored (file byte order); empty when absent or
  // outside the file.
  std::vector<uint8_t> Raw(int index);
  std::vector<uint8_t> Raw(uint16_t tag) {
    const int i = Find(tag);
    return i < 0 ? std::vector<uint8_t>{} : Raw(i);
  }
  // Text of an ASCII (or BYTE) entry up to its first zero byte.
  std::string Text(uint16_t tag);
  // Where the data of entry Index starts, or -1 when it lies in the entry.
  int64_t DataOffset(int index) const;
  // Decodes one element at P of Type in the file's byte order.
  int64_t DecodeInteger(const uint8_t* p, uint16_t type) const;
  double DecodeNumber(const uint8_t* p, uint16_t type) const;

 private:
  bool FieldHolds(const Entry& e) const;
  uint64_t FieldOffset(const Entry& e) const;
  // Reads Bytes bytes of entry E starting at element K into Out.
  bool ReadElements(const Entry& e, uint64_t k, uint64_t count, std::vector<uint8_t>& out);
  // Integers and Numbers: the elements of Tag read through Decode(p, type).
  template <typename T, typename Decode>
  std::vector<T> Elements(uint16_t tag, uint64_t maxCount, Decode decode);

  TByteReader& reader_;
  bool bigEndian_;
  bool bigTiff_;
  std::vector<Entry> entries_;
  uint64_t next_ = 0;
};

// Builds one little-endian classic directory. Data that does not fit an entry
// goes to Out at word-aligned positions as it is added; WriteIfd then writes
// the sorted entries. Offsets are Out.Position() - Origin, so a directory can
// be built in a separate stream whose data will later sit elsewhere.
class TPxTIFFIFDWriter {
 public:
  TPxTIFFIFDWriter(TPxStream& out, int64_t origin) : out_(out), origin_(origin) {}

  void AddLong(uint16_t tag, uint32_t value);
  void AddShort(uint16_t tag, uint16_t value);
  void AddByte(uint16_t tag, uint8_t value);
  // Empty texts give no entry; up to 4 characters stay in the entry without
  // a terminating zero.
  void AddAscii(uint16_t tag, const std::string& text);
  void AddRational(uint16_t tag, const std::vector<double>& values);
  void AddShorts(uint16_t tag, const std::vector<uint16_t>& values);
  void AddLongs(uint16_t tag, const std::vector<uint32_t>& values);
  // BYTE or UNDEFINED block.
  void AddBlock(uint16_t tag, uint16_t type, const uint8_t* data, size_t size);
  // UTF-8 text stored as UTF-16LE characters and a zero character (BYTE).
  void AddUtf16(uint16_t tag, const std::string& utf8);
  // Any type, with the elements already little-endian.
  void AddRaw(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& le);
  bool Has(uint16_t tag) const;
  void Remove(uint16_t tag);
  size_t EntryCount() const { return entries_.size(); }

  // Writes the directory at the next word-aligned position and returns its
  // offset.
  uint32_t WriteIfd(uint32_t nextOffset);
  // The directory as bytes (sorted entries), without writing it.
  std::vector<uint8_t> IfdBytes(uint32_t nextOffset);
  TPxStream& Out() { return out_; }
  int64_t Origin() const { return origin_; }
  // Offset the next byte written to Out will have.
  int64_t Offset() const { return out_.Position() - origin_; }
  void AlignWord();
  void Write(const void* data, int64_t size);
  bool Failed() const { return failed_; }

 private:
  struct Entry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint8_t Field[4] = {};
  };
  void Put(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* le, size_t size);

  TPxStream& out_;
  int64_t origin_;
  std::vector<Entry> entries_;
  bool failed_ = false;
};

// Numerator and denominator of Value by continued fractions, closer than
// 5e-9 (or the best pair that fits 32 bits).
void ToRational(double value, uint32_t& numerator, uint32_t& denominator);

// UTF-8 to UTF-16 code units and back (invalid sequences become U+FFFD).
std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);

}  // namespace ardenvale::tiff
