#pragma once

// The single content tests behind FindStreamFormat (imaging/io/registry.h).
// Each looks at the data from the reader's start (position 0), may move the
// reader anywhere inside the data and never reads outside it.

#include <cstdint>

#include "imaging/core/byte_reader.h"

namespace ardenvale::detect {

// The 12-byte header the driver writes before JPEG, PCX and TIFF data saved
// to a stream: the first bytes up to a zero byte (at most MaxLength) spell
// Signature.
bool HasStreamSignature(TByteReader& r, const char* signature, int maxLength);

// Result of the TIFF content test.
enum class TiffKind { None, Plain, CameraRawVariant };
TiffKind ProbeTiff(TByteReader& r);
bool IsHdPhoto(TByteReader& r);
bool IsCameraRawHeader(TByteReader& r);
bool IsPng(TByteReader& r);
bool IsDicom(TByteReader& r);
// Type 1: icon; 2: cursor.
bool IsIconDirectory(TByteReader& r, uint16_t type);
bool IsTgaHeader(TByteReader& r);
bool IsPnm(TByteReader& r);
bool IsJp2(TByteReader& r);
bool IsJ2k(TByteReader& r);
bool IsAvi(TByteReader& r);
bool IsDcx(TByteReader& r);
bool IsWmf(TByteReader& r);
bool IsEmf(TByteReader& r);
bool IsPsd(TByteReader& r);
// Offset of the first FF D8 FF among the first 150 positions, or -1.
int64_t FindJpegStart(TByteReader& r);

}  // namespace ardenvale::detect
