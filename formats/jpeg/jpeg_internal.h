#pragma once

// Marker-segment helpers shared by the reader, the writer and the segment
// copier.

#include <cstdint>
#include <string>
#include <vector>

namespace ardenvale::jpeg {

inline constexpr uint8_t kApp0 = 0xE0;
inline constexpr uint8_t kApp1 = 0xE1;
inline constexpr uint8_t kApp2 = 0xE2;
inline constexpr uint8_t kApp13 = 0xED;
inline constexpr uint8_t kApp14 = 0xEE;
inline constexpr uint8_t kCom = 0xFE;

// The largest payload a marker segment can carry: its 16-bit length counts
// the two length bytes too.
inline constexpr size_t kMaxSegmentPayload = 65533;

// Profile bytes per APP2 chunk on write.
inline constexpr size_t kIccChunkBytes = 32000;
// "ICC_PROFILE", a zero byte, sequence number, chunk count.
inline constexpr size_t kIccHeaderBytes = 14;

// Payload begins with "Exif".
bool IsExifPayload(const std::vector<uint8_t>& payload);
// Payload is an ICC chunk; Sequence and Count receive its numbers.
bool IsIccChunk(const std::vector<uint8_t>& payload, int& sequence, int& count);
// The XMP packet of an APP1 payload that carries the XMP signature.
bool XmpOfPayload(const std::vector<uint8_t>& payload, std::string& xmp);

}  // namespace ardenvale::jpeg
