/*
 * Sorts a file by the brands in its leading "ftyp" box, and finds the box at which the data of a
 * file breaks off. The brand test reads a few bytes through the reader and judges the major brand
 * first, turning to the compatible brands only when the major one names just a structure. The cut
 * test walks the top-level boxes of a buffer already in memory, from length field to length field.
 */
#include <cstring>

#include "formats/heif/heif.h"
#include "imaging/io/detect.h"

namespace ardenvale::heif {

namespace {

bool OneOf(const uint8_t* brand, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (std::memcmp(brand, n, 4) == 0) return true;
  return false;
}

bool IsHevcBrand(const uint8_t* b) {
  return OneOf(b, {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"});
}
bool IsAv1Brand(const uint8_t* b) {
  return OneOf(b, {"avif", "avis"});
}
bool IsStructureBrand(const uint8_t* b) {
  return OneOf(b, {"mif1", "msf1", "mif2", "miaf"});
}

}  // namespace

TBrandFamily BrandFamilyOf(TByteReader& r) {
  uint8_t head[16];
  if (!detect::ReadAt(r, 0, head, 16) || std::memcmp(head + 4, "ftyp", 4) != 0)
    return TBrandFamily::None;
  const uint32_t boxSize = detect::U32Of(head, true);
  // Sixteen bytes hold the size, the type, the major brand and the minor version. Brands are four
  // bytes each, hence the multiple of 4, and the ceiling of 4096 bounds the loop below.
  if (boxSize < 16 || boxSize > 4096 || boxSize % 4 != 0 || boxSize > r.Size())
    return TBrandFamily::None;
  const uint8_t* major = head + 8;
  if (IsHevcBrand(major)) return TBrandFamily::Heif;
  if (IsAv1Brand(major)) return TBrandFamily::Avif;
  if (!IsStructureBrand(major)) return TBrandFamily::None;
  // The compatible brands follow the minor version.
  bool hevc = false, av1 = false;
  // A box of 24 bytes has two compatible brands, at 16 and 20.
  for (uint32_t at = 16; at + 4 <= boxSize; at += 4) {
    uint8_t brand[4];
    if (!detect::ReadAt(r, at, brand, 4)) return TBrandFamily::None;
    hevc = hevc || IsHevcBrand(brand);
    av1 = av1 || IsAv1Brand(brand);
  }
  // "mif1" with "avif" gives Avif; "mif1" with both "avif" and "heic" gives Heif.
  return av1 && !hevc ? TBrandFamily::Avif : TBrandFamily::Heif;
}

std::string CutBox(const uint8_t* data, size_t size) {
  uint64_t at = 0;
  while (at < size) {
    if (size - at < 8) return "box header";
    uint64_t length = (uint64_t{data[at]} << 24) | (uint64_t{data[at + 1]} << 16) |
                      (uint64_t{data[at + 2]} << 8) | data[at + 3];
    const std::string type(reinterpret_cast<const char*>(data + at + 4), 4);
    // A length of 1 means that the real length follows the type as a 64-bit big-endian number, so
    // the header takes 16 bytes.
    if (length == 1) {
      if (size - at < 16) return type;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | data[at + 8 + i];
    } else if (length == 0) {
      return "";  // the box runs to the end of the file
    }
    // A length below 8 would not even cover the box's own header, and 0 would keep the loop in
    // place. Comparing with the bytes left, not with a sum, keeps a huge 64-bit length from
    // wrapping around.
    if (length < 8 || length > size - at) return type;
    at += length;
  }
  return "";
}

}  // namespace ardenvale::heif
