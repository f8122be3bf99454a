// The element walk: every element of the data set into the tag list, the
// image attributes from the elements the reader knows.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "formats/dicom/dicom_internal.h"

namespace ardenvale::dicom {

namespace {

// Reads a data set element by element from one reader into a tag list, and picks the image
// attributes out of the values on the way. WalkDataSet runs a TWalker, whose ReadElement works out
// tag, representation and length, and calls ReadItems for a sequence, which calls ReadElement
// again for the elements inside. The attributes are also input to the walk: the transfer syntax
// sets the byte order of what follows, and the pixel representation the sign of later ambiguous
// values, so elements must be taken in file order. A limit makes the walk fail, while data that
// ends early merely ends it.
constexpr uint32_t Key(uint16_t group, uint16_t element) {
  return (uint32_t{group} << 16) | element;
}
constexpr uint32_t kItem = Key(0xFFFE, 0xE000);
constexpr uint32_t kItemEnd = Key(0xFFFE, 0xE00D);
constexpr uint32_t kSequenceEnd = Key(0xFFFE, 0xE0DD);
constexpr uint32_t kPixelData = Key(0x7FE0, 0x0010);
constexpr uint32_t kSharedGroups = Key(0x5200, 0x9229);
constexpr uint32_t kUndefined = 0xFFFFFFFF;

uint16_t Swap16(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// Characters up to the space are what a text value is padded with.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// The value is written only on success. std::from_chars takes no leading plus sign, so one is
// dropped first, and it does accept "inf" and "nan", which the finite test turns away. Text left
// over after the number, as in "12mm", also fails.
bool WholeDouble(std::string_view s, double& value) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

class TWalker {
 public:
  TWalker(TByteReader& reader, TImageAttributes& attributes, bool recordPixelData,
          TProgressRec& progress)
      : r_(reader), a_(attributes), recordPixelData_(recordPixelData), progress_(progress) {}

  bool Walk(TPxDicomTags& tags) {
    while (r_.Position() < r_.Size() && !limitHit_)
      if (!ReadElement(tags, r_.Size(), 0)) break;
    return !limitHit_;
  }

 private:
  bool LittleEndianFor(uint16_t group) const { return group == 2 || a_.LittleEndian; }

  // A tag in the file's byte order (group 2 is always little-endian).
  uint32_t ReadTag() {
    // The tag is read as little-endian first, because the group decides the order: bytes 02 00
    // give group 2 and stay as they are. In a big-endian data set 00 28 00 10 reads as 2800,1000
    // and is swapped to 0028,0010.
    uint16_t group = r_.U16LE(), element = r_.U16LE();
    if (group != 2 && !a_.LittleEndian) {
      group = Swap16(group);
      element = Swap16(element);
    }
    return Key(group, element);
  }
  uint32_t PeekTag() {
    const int64_t here = r_.Position();
    const uint32_t tag = ReadTag();
    r_.Seek(here);
    return tag;
  }

  bool Count() {
    // Elements and sequence items share this one count. The 500000th still passes; the next one
    // sets limitHit_, which the callers check in order to unwind the recursion.
    if (++elements_ <= kMaxElements) return true;
    limitHit_ = true;
    progress_.Fail(frTooLarge, "more than " + std::to_string(kMaxElements) + " elements");
    return false;
  }

  // Reads one element into List. False when the walk ends here: at the
  // top-level Pixel Data, at the end of the data, or at a limit.
  bool ReadElement(TPxDicomTags& list, int64_t endLimit, int depth) {
    const bool topLevel = depth == 0;
    const int64_t start = r_.Position();
    if (!r_.CanRead(8)) {
      truncated_ = true;
      if (topLevel && r_.Remaining() > 0) NoteOverrun(start);
      r_.Seek(r_.Size());
      return false;
    }
    const uint32_t tag = ReadTag();
    const uint16_t group = static_cast<uint16_t>(tag >> 16);
    const uint16_t element = static_cast<uint16_t>(tag);
    const bool le = LittleEndianFor(group);

    uint8_t vr = vrUN;
    if (const TDictionaryEntry* entry = LookUp(group, element)) {
      vr = entry->VR;
    } else {
      // An unknown element with an undefined length whose value starts
      // with an item is a sequence.
      uint8_t ahead[8];
      if (r_.Peek(ahead, 8) && ahead[0] == 0xFF && ahead[1] == 0xFF && ahead[2] == 0xFF &&
          ahead[3] == 0xFF && ahead[4] == 0xFE && ahead[5] == 0xFF && ahead[6] == 0x00 &&
          ahead[7] == 0xE0)
        vr = vrSQ;
    }
    uint8_t vrBytes[2];
    r_.Bytes(vrBytes, 2);
    // These two bytes are a representation in explicit VR, but the first half of a 4-byte length
    // in implicit VR. For a 2-byte Rows value, "US" 02 00 gives a 2-byte length field holding 2;
    // 02 00 00 00 names no representation, so the reader goes back two bytes and reads all four as
    // the length.
    const TDicomVR fileVR = VRFromBytes(vrBytes[0], vrBytes[1]);
    uint32_t rawLength = 0;
    if (group == 2 || fileVR != vrNone) {
      // The dictionary's representation wins over the file's unless it is unknown or ambiguous.
      // The form of the length still goes by fileVR, since that is how the file laid out the
      // header.
      if (vr == vrUN || vr == vrAmbiguous) vr = fileVR;
      if ((a_.NoPreamble && fileVR == vrNone) || vr == vrNone) {
        r_.Seek(r_.Position() - 2);
        rawLength = r_.U32(!le);
      } else if (HasLongLength(fileVR)) {
        if (!r_.CanRead(6)) return EndOfData(start, topLevel);
        r_.Skip(2);
        rawLength = r_.U32(!le);
      } else {
        rawLength = r_.U16(!le);
      }
    } else {
      r_.Seek(r_.Position() - 2);
      rawLength = r_.U32(!le);
    }
    const bool undefined = rawLength == kUndefined;
    const int64_t length = undefined ? -1 : static_cast<int64_t>(rawLength);
    const int64_t valuePos = r_.Position();

    bool endOfWalk = false;
    if (tag == kPixelData) {
      uint8_t first[4];
      // A value that begins as a JPEG stream, in plain order or with the bytes of each 16-bit word
      // swapped, is noted at any depth and does not end the walk. Other Pixel Data ends it at top
      // level; inside a sequence it is treated as an ordinary element.
      const bool bareJpeg =
          r_.Peek(first, 4) &&
          ((first[0] == 0xFF && first[1] == 0xD8 && first[2] == 0xFF && first[3] == 0xE0) ||
           (first[0] == 0xD8 && first[1] == 0xFF && first[2] == 0xE0 && first[3] == 0xFF));
      if (bareJpeg) {
        a_.JpegPixelDataPosition = valuePos;
      } else if (topLevel) {
        a_.PixelDataPosition = valuePos;
        a_.PixelDataLength = length;
        endOfWalk = true;
        if (!recordPixelData_) return false;
      }
    }
    // An empty sequence of undefined length leaves its delimiter unread, and at top level that
    // arrives here as an element. Its header has been consumed, so nothing is recorded and the
    // walk goes on.
    if (tag == kSequenceEnd) return true;

    const bool fits = length > 0 && valuePos + length <= endLimit;
    if (topLevel && length > 0 && !fits) NoteOverrun(start);
    bool haveNumber = false;
    int64_t number = 0;
    std::vector<uint8_t> data;
    std::vector<TPxDicomTags> items;
    if (fits || (undefined && vr == vrSQ && !endOfWalk)) {
      if (fits) ReadNumber(vr, length, le, haveNumber, number);
      if (vr == vrSQ && !endOfWalk) {
        int64_t sequenceLength = length;
        const bool shared = tag == kSharedGroups;
        // While this is above zero, elements at any depth inside the shared groups are interpreted
        // as if they stood at top level. It has to drop again afterwards, or nested elements of
        // later sequences would overwrite the image's attributes.
        if (shared) ++sharedDepth_;
        const bool ok = depth < kMaxSequenceDepth &&
                        ReadItems(valuePos, sequenceLength, endLimit, depth + 1, items);
        if (shared) --sharedDepth_;
        if (limitHit_) return false;
        if (!ok) items.clear();
        // ReadItems leaves the reader wherever it stopped, so the position is set again from
        // valuePos: past the bytes the items took, or, when no items came out of a value that
        // fits, to read that value as plain bytes.
        r_.Seek(valuePos);
        if (!items.empty()) {
          if (sequenceLength > 0) r_.Seek(std::min(valuePos + sequenceLength, r_.Size()));
        } else if (fits) {
          data = r_.Vector(length);
        }
      } else {
        data = r_.Vector(length);
      }
    }
    if (!Count()) return false;
    const TPxDicomTag& recorded = list.Add(group, element, vr, std::move(data), std::move(items));
    // Nested elements outside the shared groups are recorded but not interpreted, so the Rows of
    // an image inside a sequence cannot replace those of the main image.
    if (topLevel || sharedDepth_ > 0) Interpret(recorded, haveNumber, number);
    return !endOfWalk;
  }

  bool EndOfData(int64_t start, bool topLevel) {
    truncated_ = true;
    if (topLevel) NoteOverrun(start);
    r_.Seek(r_.Size());
    return false;
  }

  void NoteOverrun(int64_t position) {
    if (a_.Overrun) return;
    a_.Overrun = true;
    a_.OverrunPosition = position;
  }

  // A value of one number: 8, 16 or 32 bits; SS and SL, and US-or-SS
  // elements of signed images, are signed.
  void ReadNumber(uint8_t vr, int64_t length, bool le, bool& have, int64_t& number) {
    int unit = VRUnit(vr);
    if (vr == vrAmbiguous && length == 2) unit = 2;
    // Values of several units, or of 8 bytes each, give no number. An ambiguous value has unit 1
    // in VRUnit, so two bytes are raised to unit 2 above; FF FF then gives -1 when
    // PixelRepresentation is 1 and 65535 otherwise.
    if (length / unit != 1 || (unit != 1 && unit != 2 && unit != 4)) return;
    const int64_t here = r_.Position();
    const bool isSigned =
        vr == vrSS || vr == vrSL || (vr == vrAmbiguous && a_.PixelRepresentation == 1);
    if (unit == 1) {
      number = r_.U8();
    } else if (unit == 2) {
      const uint16_t v = r_.U16(!le);
      number = isSigned ? static_cast<int16_t>(v) : v;
    } else {
      const uint32_t v = r_.U32(!le);
      number = isSigned ? static_cast<int32_t>(v) : static_cast<int64_t>(v);
    }
    r_.Seek(here);
    have = true;
  }

  // The items of a sequence whose value starts at Start, with Length bytes
  // (-1 undefined); Length becomes the bytes the items took. False when the
  // data ends inside them or they nest too deep.
  bool ReadItems(int64_t start, int64_t& length, int64_t endLimit, int depth,
                 std::vector<TPxDicomTags>& items) {
    for (;;) {
      const int64_t pos = r_.Position();
      if (pos >= endLimit || (length > 0 && pos >= start + length)) break;
      if (!r_.CanRead(8)) return false;
      if (ReadTag() != kItem) break;
      const bool le = LittleEndianFor(0xFFFE);
      const uint32_t itemLength = r_.U32(!le);
      if (itemLength == 0) {
        if (!Count()) return false;
        continue;
      }
      if (itemLength != kUndefined) {
        const int64_t itemEnd = r_.Position() + itemLength;
        const int64_t limit = std::min(endLimit, itemEnd);
        TPxDicomTags item(false);
        while (r_.Position() < limit)
          if (!ReadElement(item, itemEnd, depth)) break;
        if (limitHit_ || truncated_) return false;
        if (!Count()) return false;
        items.push_back(std::move(item));
        const int64_t consumed = r_.Position() - start;
        if (length < 0 || consumed > length) length = consumed;
        continue;
      }
      // Items of undefined length, each ended by its delimiter.
      for (;;) {
        TPxDicomTags item(false);
        while (r_.Position() < endLimit && r_.CanRead(8)) {
          const uint32_t next = PeekTag();
          if (next == kItemEnd) {
            r_.Skip(8);
            break;
          }
          // A missing item delimiter: the next item or the sequence's end.
          if (next == kItem || next == kSequenceEnd) break;
          if (!ReadElement(item, endLimit, depth)) break;
        }
        if (limitHit_ || truncated_) return false;
        if (!Count()) return false;
        items.push_back(std::move(item));
        if (!r_.CanRead(8)) {
          // The data ends before the sequence does.
          NoteOverrun(start);
          break;
        }
        const uint32_t next = ReadTag();
        if (next == kSequenceEnd) {
          r_.Skip(4);
          break;
        }
        if (next == kItem) {
          r_.Skip(4);
          continue;
        }
        r_.Seek(r_.Position() - 4);
        break;
      }
      // The caller skips by this length, so it includes the delimiters. An undefined item with one
      // 10-byte element takes 8 + 10 + 8 + 8 = 34 bytes, counting its header, its delimiter and
      // the sequence's.
      length = r_.Position() - start;
      break;
    }
    return true;
  }

  void Interpret(const TPxDicomTag& tag, bool haveNumber, int64_t number) {
    const int32_t n =
        haveNumber ? static_cast<int32_t>(std::clamp<int64_t>(number, INT32_MIN, INT32_MAX)) : 0;
    const std::string text = tag.Text();
    const std::string_view trimmed = Trim(text);
    double decimal = 0.0;
    switch (Key(tag.Group, tag.Element)) {
      case Key(0x0002, 0x0010):
        a_.TransferSyntax = std::string(trimmed);
        // From here on elements outside group 2 are read as big-endian, so this one has to come
        // before them.
        if (a_.TransferSyntax == "1.2.840.10008.1.2.2") a_.LittleEndian = false;
        break;
      case Key(0x0028, 0x0002):
        a_.SamplesPerPixel = n;
        break;
      case Key(0x0028, 0x0004):
        a_.Photometric = std::string(trimmed);
        for (char& c : a_.Photometric)
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        break;
      case Key(0x0028, 0x0006):
        a_.PlanarConfiguration = n;
        break;
      case Key(0x0028, 0x0008):
        if (!ParseInteger(text, a_.Frames)) a_.Frames = 1;
        break;
      case Key(0x0028, 0x0010):
        a_.Rows = n;
        break;
      case Key(0x0028, 0x0011):
        a_.Columns = n;
        break;
      case Key(0x0028, 0x0100):
        a_.BitsAllocated = n;
        // Each of the two bit counts stands in for the other until that is read: 16 allocated
        // gives 16 stored, and a later stored value of 12 replaces it.
        if (a_.BitsStored == 0) a_.BitsStored = n;
        break;
      case Key(0x0028, 0x0101):
        a_.BitsStored = n;
        if (a_.BitsAllocated == 0) a_.BitsAllocated = n;
        break;
      case Key(0x0028, 0x0103):
        a_.PixelRepresentation = n;
        break;
      case Key(0x0028, 0x0106):
        a_.SmallestPixelValue = n;
        break;
      case Key(0x0028, 0x0107):
        a_.LargestPixelValue = n;
        break;
      case Key(0x0028, 0x1050):
        a_.WindowCenter = ParseDecimal(text, decimal) ? decimal : kUnsetWindow;
        break;
      case Key(0x0028, 0x1051):
        a_.WindowWidth = ParseDecimal(text, decimal) ? decimal : kUnsetWindow;
        break;
      case Key(0x0028, 0x1052):
        a_.RescaleIntercept = ParseDecimal(text, decimal) ? decimal : 0.0;
        break;
      case Key(0x0028, 0x1053):
        a_.RescaleSlope = ParseDecimal(text, decimal) ? decimal : 1.0;
        break;
      default:
        break;
    }
  }

  TByteReader& r_;
  TImageAttributes& a_;
  bool recordPixelData_;
  TProgressRec& progress_;
  int sharedDepth_ = 0;
  int64_t elements_ = 0;
  bool limitHit_ = false;
  bool truncated_ = false;
};

}  // namespace

bool WalkDataSet(TByteReader& reader, TPxDicomTags& tags, TImageAttributes& attributes,
                 bool recordPixelData, TProgressRec& progress) {
  TWalker walker(reader, attributes, recordPixelData, progress);
  return walker.Walk(tags);
}

// Cuts at the first backslash, so "40\80" gives 40, then at a NUL. A comma is tried as the decimal
// point only when the text does not parse as it stands: "1,5" gives 1.5, while "1,234,5" fails on
// the second comma. The value is untouched on failure.
bool ParseDecimal(std::string_view text, double& value) {
  const size_t backslash = text.find('\\');
  if (backslash != std::string_view::npos) text = text.substr(0, backslash);
  const size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  text = Trim(text);
  if (WholeDouble(text, value)) return true;
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  std::string pointed(text);
  pointed[comma] = '.';
  return WholeDouble(pointed, value);
}

// Unlike ParseDecimal this does not cut at a backslash, so a list of several numbers fails, as do
// "12.5" and a number beyond 32 bits. The value is untouched on failure.
bool ParseInteger(std::string_view text, int32_t& value) {
  const size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  int32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  value = v;
  return true;
}

}  // namespace ardenvale::dicom
