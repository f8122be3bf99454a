#pragma once

// Helpers of the content tests behind FindStreamFormat (imaging/io/registry.h).
// Each test looks at the data from the reader's start (position 0), may move
// the reader anywhere inside the data and never reads outside it. The types'
// own tests live in their registration blocks; these are the pieces several
// of them share.

#include <cstdint>

#include "imaging/core/byte_reader.h"

namespace ardenvale::detect {

// Size of the header the driver writes before JPEG, PCX and TIFF data saved
// to a stream: four signature bytes, four zero bytes, a 32-bit length.
inline constexpr int64_t kStreamHeaderSize = 12;

// Copies Count bytes at Offset; false when they are not all inside the data.
bool ReadAt(TByteReader& r, int64_t offset, void* out, int64_t count);
// The bytes at Offset spell Text (at most 16 characters).
bool TextAt(TByteReader& r, int64_t offset, const char* text);
bool U16At(TByteReader& r, int64_t offset, bool bigEndian, uint16_t& v);
bool U32At(TByteReader& r, int64_t offset, bool bigEndian, uint32_t& v);
uint16_t U16Of(const uint8_t* b, bool bigEndian);
uint32_t U32Of(const uint8_t* b, bool bigEndian);

// The first bytes up to a zero byte (at most MaxLength) spell Signature.
bool HasStreamSignature(TByteReader& r, const char* signature, int maxLength);

// The TIFF test: an "II" or "MM" header and a readable first directory that
// gives the image width and height. Camera makers' TIFF-based raw files
// pass the header test but are told apart by their first directory.
enum class TiffKind { None, Plain, CameraRawVariant };
TiffKind ProbeTiff(TByteReader& r);
bool IsHdPhoto(TByteReader& r);
bool IsCameraRawHeader(TByteReader& r);
// Offset of the first FF D8 FF among the first 150 positions, or -1.
int64_t FindJpegStart(TByteReader& r);

}  // namespace ardenvale::detect
