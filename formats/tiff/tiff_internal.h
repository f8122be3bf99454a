#pragma once

// Pieces shared by the TIFF reader, writer and EXIF code.

#include <cstdint>

#include "formats/exif/ifd.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"

namespace ardenvale::tiff {

// Converts Count pixels through the global colour-conversion routine, or the
// built-in formulas when none is installed. Layouts as the routine's.
void ConvertPixels(const uint8_t* source, int sourceLayout, uint8_t* destination, TIOParams* params,
                   int32_t count, int destinationLayout);

struct TPageReadOptions {
  bool ParamsOnly = false;
  int32_t MaxSide = 0;       // > 0: refuse images larger than this a side
  bool ReadMetadata = true;  // EXIF, IPTC, XMP, ICC, Photoshop tags
};

// Reads the page whose directory is Ifd (already loaded) into Bitmap and
// Params. Mask receives the alpha sample. False on bad data.
bool ReadTiffPage(TPxTIFFIFDReader& ifd, TPxBitmap& bitmap, TIOParams& params,
                  const TPageReadOptions& options, TProgressRec& progress,
                  std::unique_ptr<TPxMask>* mask);

// Gives the EXIF block code this module's thumbnail reader and writer.
void InstallExifThumbnailCoder();

}  // namespace ardenvale::tiff
