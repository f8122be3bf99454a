#pragma once

// The elements of a DICOM data set as the DICOM reader found them: an ordered
// list of element records, each with the value bytes exactly as stored (never
// byte-swapped) and, for a sequence, one element list per item.

#include <cstdint>
#include <string>
#include <vector>

namespace ardenvale {

struct TPxDicomTag;

class TPxDicomTags {
 public:
  // A sorted list keeps ascending (group, element) order, an equal tag going
  // after the ones already there; an unsorted list (an item) keeps the order
  // of adding.
  explicit TPxDicomTags(bool sorted = false) : sorted_(sorted) {}

  bool Sorted() const { return sorted_; }
  int32_t Count() const { return static_cast<int32_t>(tags_.size()); }
  bool Empty() const { return tags_.empty(); }
  const TPxDicomTag& operator[](int32_t index) const { return tags_[static_cast<size_t>(index)]; }
  TPxDicomTag& operator[](int32_t index) { return tags_[static_cast<size_t>(index)]; }
  std::vector<TPxDicomTag>::const_iterator begin() const { return tags_.begin(); }
  std::vector<TPxDicomTag>::const_iterator end() const { return tags_.end(); }

  void Clear() { tags_.clear(); }
  // Adds a record and returns it (valid until the next change of the list).
  TPxDicomTag& Add(TPxDicomTag tag);
  TPxDicomTag& Add(uint16_t group, uint16_t element, uint8_t vr, std::vector<uint8_t> data = {},
                   std::vector<TPxDicomTags> items = {});
  // Index of the first record of (Group, Element); -1 when there is none.
  int32_t IndexOf(uint16_t group, uint16_t element) const;
  const TPxDicomTag* Find(uint16_t group, uint16_t element) const;
  // The items of (Group, Element); null when it is absent or has none.
  const std::vector<TPxDicomTags>* ItemsOf(uint16_t group, uint16_t element) const;
  // The value of (Group, Element) as text up to its first zero byte; empty
  // when it is absent.
  std::string Text(uint16_t group, uint16_t element) const;

  friend bool operator==(const TPxDicomTags&, const TPxDicomTags&);

 private:
  std::vector<TPxDicomTag> tags_;
  bool sorted_ = false;
};

struct TPxDicomTag {
  uint16_t Group = 0;
  uint16_t Element = 0;
  // A TDicomVR code of the DICOM module (29: none).
  uint8_t VR = 29;
  // The value bytes as stored in the file; empty when the value was not
  // read (a sequence with items, a length beyond the data).
  std::vector<uint8_t> Data;
  // A sequence's items, each an unsorted list; empty for other elements.
  std::vector<TPxDicomTags> Items;

  int32_t DataLen() const { return static_cast<int32_t>(Data.size()); }
  // The value up to its first zero byte.
  std::string Text() const;
  friend bool operator==(const TPxDicomTag&, const TPxDicomTag&) = default;
};

// Depth-first search through a sequence's items: each item's records in
// order, a record's own items before the next record. Null when none matches.
const TPxDicomTag* FindInItems(const std::vector<TPxDicomTags>& items, uint16_t group,
                               uint16_t element);

}  // namespace ardenvale
