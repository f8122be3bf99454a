/*
 * Stores DICOM records and finds them by group and element. In sorted mode Add keeps them in key
 * order and IndexOf uses a binary search; otherwise they stay in arrival order and are scanned.
 * Find, ItemsOf and Text rest on IndexOf and see one level only, while FindInItems descends into
 * nested items.
 */
#include "imaging/core/dicom_tags.h"

#include <algorithm>

namespace ardenvale {

namespace {

uint32_t Key(uint16_t group, uint16_t element) {
  // The group takes the high half, so it decides the order first: group 0x0028, element 0x0010
  // gives 0x00280010.
  return (uint32_t{group} << 16) | element;
}

}  // namespace

TPxDicomTag& TPxDicomTags::Add(TPxDicomTag tag) {
  if (!sorted_) return tags_.emplace_back(std::move(tag));
  const uint32_t key = Key(tag.Group, tag.Element);
  // Files are written in tag order: the new record almost always goes last.
  if (tags_.empty() || Key(tags_.back().Group, tags_.back().Element) <= key)
    return tags_.emplace_back(std::move(tag));
  // Lands after records with an equal key, as the append above does, so duplicates keep their
  // arrival order.
  const auto at = std::upper_bound(tags_.begin(), tags_.end(), key, [](uint32_t k, const auto& t) {
    return k < Key(t.Group, t.Element);
  });
  return *tags_.insert(at, std::move(tag));
}

TPxDicomTag& TPxDicomTags::Add(uint16_t group, uint16_t element, uint8_t vr,
                               std::vector<uint8_t> data, std::vector<TPxDicomTags> items) {
  TPxDicomTag tag;
  tag.Group = group;
  tag.Element = element;
  tag.VR = vr;
  tag.Data = std::move(data);
  tag.Items = std::move(items);
  return Add(std::move(tag));
}

int32_t TPxDicomTags::IndexOf(uint16_t group, uint16_t element) const {
  const uint32_t key = Key(group, element);
  if (sorted_) {
    const auto at =
        std::lower_bound(tags_.begin(), tags_.end(), key,
                         [](const auto& t, uint32_t k) { return Key(t.Group, t.Element) < k; });
    // The search stops at the first key not below the wanted one, which may be a different tag.
    // Among duplicates it finds the earliest, like the scan below.
    return at != tags_.end() && Key(at->Group, at->Element) == key
               ? static_cast<int32_t>(at - tags_.begin())
               : -1;
  }
  for (size_t i = 0; i < tags_.size(); ++i)
    if (Key(tags_[i].Group, tags_[i].Element) == key) return static_cast<int32_t>(i);
  return -1;
}

const TPxDicomTag* TPxDicomTags::Find(uint16_t group, uint16_t element) const {
  const int32_t i = IndexOf(group, element);
  return i >= 0 ? &tags_[static_cast<size_t>(i)] : nullptr;
}

const std::vector<TPxDicomTags>* TPxDicomTags::ItemsOf(uint16_t group, uint16_t element) const {
  const TPxDicomTag* tag = Find(group, element);
  // Null stands both for a missing tag and for one without items.
  return tag && !tag->Items.empty() ? &tag->Items : nullptr;
}

std::string TPxDicomTags::Text(uint16_t group, uint16_t element) const {
  const TPxDicomTag* tag = Find(group, element);
  return tag ? tag->Text() : std::string();
}

bool operator==(const TPxDicomTags& a, const TPxDicomTags& b) {
  // Equal records still compare unequal when only one side is sorted.
  return a.sorted_ == b.sorted_ && a.tags_ == b.tags_;
}

std::string TPxDicomTag::Text() const {
  // Text ends at the first zero byte, or at the end of the data if there is none; padding spaces
  // stay.
  const auto zero = std::find(Data.begin(), Data.end(), uint8_t{0});
  return std::string(Data.begin(), zero);
}

const TPxDicomTag* FindInItems(const std::vector<TPxDicomTags>& items, uint16_t group,
                               uint16_t element) {
  for (const TPxDicomTags& item : items)
    for (const TPxDicomTag& tag : item) {
      // Depth first: a record is tested before its own items, and those before the next record.
      if (tag.Group == group && tag.Element == element) return &tag;
      if (const TPxDicomTag* inner = FindInItems(tag.Items, group, element)) return inner;
    }
  return nullptr;
}

}  // namespace ardenvale
