#pragma once

// HEIF through libheif. The top-level images of a file are its pages, the
// primary image first and the others in file order. The file's rotation,
// mirroring and crop are applied; alpha, the ICC profile, EXIF and XMP are
// handed over; deeper samples become 8 bits. Read only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale::heif {

void ReadHeifStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool paramsOnly);
int32_t CountHeifImages(TPxStream& stream);

// Which family the brands of a file's "ftyp" box name: HEIF of the HEVC
// kind, AVIF (AV1), or neither. Files that name the common "mif1"/"msf1"
// structure brands go by their other brands; structure brands alone mean
// HEIF, which libheif decodes whatever the coding.
enum class TBrandFamily { None, Heif, Avif };
TBrandFamily BrandFamilyOf(TByteReader& reader);

// The type of the first top-level box of an ISO base media file that ends
// after the data does ("meta"), or "" when every box ends inside it. The
// libraries report a cut file as a missing box; this tells them apart.
std::string CutBox(const uint8_t* data, size_t size);

}  // namespace ardenvale::heif

namespace ardenvale::formats {

void Register_heif();

}  // namespace ardenvale::formats
