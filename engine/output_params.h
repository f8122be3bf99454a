#pragma once

#include <cstdint>
#include <string>

#include "engine/options.h"

namespace ardenvale {
class TPxBitmap;
class TIOParams;
class TImageIO;
}  // namespace ardenvale

namespace ardenvale::engine {

// Fills the save driver's parameters for output type T from the options;
// KeepFormat is the mode that keeps the source's format (entry 0).
void SetOutputParams(const TConvertOptions& options, TIOParams& save, const TIOParams& load,
                     int32_t fileType, bool keepFormat);
// The source's colour profile and, with Exif and ExifAnyFormat, its EXIF
// block for the save driver; writers that can carry them write them. Call
// after SetOutputParams, with the transformed image.
void CarryMetadata(const TConvertOptions& options, TIOParams& save, const TIOParams& load,
                   const TPxBitmap& image);
// Blends the alpha channel over white for formats without transparency, and
// keys out the top-left colour for icons when asked.
void PrepareAlpha(const TConvertOptions& options, TPxBitmap& image, int32_t fileType);
// Writes one output file through the save driver (its bitmap attached). The
// result is whether the file was written completely; an existing file at
// Path is replaced only then.
bool WriteSingleFile(const TConvertOptions& options, TImageIO& saver, TPxBitmap& image,
                     int32_t fileType, const std::string& path);
// Copies the source's EXIF block into a JPEG output when the window's EXIF
// box asks for it.
bool KeepExif(const TConvertOptions& options, TImageIO& loader, int32_t fileType,
              const std::string& outputPath);

}  // namespace ardenvale::engine
