#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/stream.h"

namespace ardenvale::tiff {

// Codes one row (no state carries over to the next row). Returns false when
// the stream took fewer bytes than written.
bool PackBitsEncodeRow(const uint8_t* row, int64_t length, TPxStream& output);
void PackBitsEncodeRow(const uint8_t* row, int64_t length, std::vector<uint8_t>& output);

// Decodes Data into Out (Out.size() bytes wanted); returns the bytes
// produced. Stops at the end of the data or when Out is full.
int64_t PackBitsDecode(const uint8_t* data, int64_t size, uint8_t* out, int64_t outSize);

}  // namespace ardenvale::tiff
