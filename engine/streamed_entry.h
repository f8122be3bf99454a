#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/options.h"

namespace ardenvale {
class TImageIO;
class TPxBitmap;
}  // namespace ardenvale

namespace ardenvale::engine {

// Streamed conversion is on by default; off, every entry takes the general
// path (the reference the streamed one is compared with).
void SetStreamingEnabled(bool enabled);
bool StreamingEnabled();
// Entries converted the streamed way since the program started.
int64_t StreamedConversions();

// Whether an entry may go the streamed way at all: a JPEG or PNG source (by
// name), first page, JPEG or PNG output and a chain that only resizes. The
// attempt itself still checks what it finds in the file.
bool MayStream(const TConvertOptions& options, const std::string& sourcePath, int32_t page,
               int32_t outputType, bool watermark);

// Converts SourcePath to OutputPath (a file of OutputType) without holding
// either image whole: rows are decoded on a second thread, resampled as they
// come and handed to the writer, with only a band of rows in memory. The
// bytes equal those of loading, TransformImage and writing the whole image.
// Loader keeps the parameters of the source, as after LoadSource. False when
// the file turned out to need the general path (an orientation to apply, an
// alpha channel, a pixel format or read order the band does not serve, any
// damage the reader reported, a failed write); nothing is then left at
// OutputPath, and the caller converts the entry the general way.
// PrepareSaver attaches the image to the saver and sets the output
// parameters from the loader's, as for a whole image.
using TPrepareSaver = std::function<void(TImageIO& saver, TPxBitmap& image)>;
bool ConvertStreamed(const TConvertOptions& options, const std::string& sourcePath,
                     TImageIO& loader, TImageIO& saver, const TPrepareSaver& prepareSaver,
                     int32_t outputType, const std::string& outputPath);

}  // namespace ardenvale::engine
