// Value representations and the data dictionary.

#include <algorithm>

#include "formats/dicom/dicom_internal.h"

namespace ardenvale::dicom {

namespace {

// Answers questions about representations and tags from two constant tables. A name's index in
// kNames is its TDicomVR code, so both must change together; the empty names at 28 and 29 hold the
// places of codes that have no two letters. VRFromBytes scans the names, while LookUp does a
// binary search and so relies on the dictionary being sorted by group and element.
constexpr std::string_view kNames[kVRCodes] = {
    "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT",
    "OB", "OF", "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "TM", "UI", "UL",
    "UN", "UR", "US", "UT", "",   "",   "UC", "OD", "OL", "OV", "SV", "UV"};

constexpr TDictionaryEntry kDictionary[] = {
#include "formats/dicom/dicom_dictionary_table.inc"
};

}  // namespace

TDicomVR VRFromBytes(uint8_t a, uint8_t b) {
  for (int i = 0; i < kVRCodes; ++i) {
    const std::string_view n = kNames[i];
    if (n.size() == 2 && static_cast<uint8_t>(n[0]) == a && static_cast<uint8_t>(n[1]) == b)
      return static_cast<TDicomVR>(i);
  }
  return vrNone;
}

std::string_view VRName(uint8_t vr) {
  return vr < kVRCodes ? kNames[vr] : std::string_view();
}

int VRUnit(uint8_t vr) {
  switch (vr) {
    case vrSS:
    case vrUS:
      return 2;
    case vrFL:
    case vrSL:
    case vrUL:
      return 4;
    case vrFD:
      return 8;
    default:
      return 1;
  }
}

bool HasLongLength(uint8_t vr) {
  switch (vr) {
    case vrOB:
    case vrOF:
    case vrOW:
    case vrSQ:
    case vrUN:
    case vrUT:
    case vrUR:
    case vrUC:
    case vrOD:
    case vrOL:
    case vrOV:
    case vrSV:
    case vrUV:
      return true;
    default:
      return false;
  }
}

std::span<const TDictionaryEntry> Dictionary() {
  return kDictionary;
}

const TDictionaryEntry* LookUp(uint16_t group, uint16_t element) {
  const uint32_t key = (uint32_t{group} << 16) | element;
  const auto* end = std::end(kDictionary);
  const auto* at = std::lower_bound(std::begin(kDictionary), end, key,
                                    [](const TDictionaryEntry& e, uint32_t k) {
                                      return ((uint32_t{e.Group} << 16) | e.Element) < k;
                                    });
  // lower_bound gives the first entry not below the key, which for an unknown tag is a neighbour
  // or the end, so the match has to be checked.
  return at != end && at->Group == group && at->Element == element ? at : nullptr;
}

}  // namespace ardenvale::dicom
