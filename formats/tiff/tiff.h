#pragma once

// The TIFF codec: classic TIFF in both byte orders and BigTIFF on read,
// classic little-endian TIFF on write (new file or one more page inserted
// into an existing file).

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale::tiff {

// Reads page Params.TiffImageIndex (or its SubIFD TiffSubIfdIndex) from the
// TIFF data that starts at the stream's position. Fills Params; with
// ParamsOnly no pixels are decoded. When the image has an alpha sample, Mask
// receives it (8 bits, 255 = opaque). Returns the number of pages; bad data
// calls Progress.Fail().
int32_t ReadTiffStream(TPxBitmap& bitmap, TPxStream& stream, TIOParams& params, bool paramsOnly,
                       TProgressRec& progress, std::unique_ptr<TPxMask>* mask);

// Writes Bitmap as a new file (Insert false) or inserts it into the TIFF
// data at the stream's position as page Params.ImageIndex (Insert true).
// Params are normalised in place. Returns 1 for a new file, the new page
// count after an insertion, 0 on failure (Progress.Fail()).
int32_t WriteTiffStream(TPxStream& stream, bool insert, TPxBitmap& bitmap, TProgressRec& progress,
                        TIOParams& params);

// A file built page after page remembers where its last directory's link
// lies, so each page is appended without walking the chain again.
struct TTiffAppendPoint {
  int64_t LinkPos = 0;  // of the last directory's next-directory offset
  int32_t Pages = 0;
};

// Writes Bitmap as the first page (Point.Pages 0) or appends it after the
// page Point names, in the TIFF data that starts at the stream's position;
// Point then names the new page. Returns the page count, 0 on failure.
int32_t AppendTiffPage(TPxStream& stream, TTiffAppendPoint& point, TPxBitmap& bitmap,
                       TProgressRec& progress, TIOParams& params);

// Number of directories in the main chain; 0 when the data is not TIFF.
// The stream position is restored.
int32_t TiffPageCountOf(TPxStream& stream);

// Content test: more than 20 bytes, a valid header and a readable first
// directory holding ImageWidth and ImageLength. The position is restored.
bool IsTiffStream(TPxStream& stream);

// Inserts Bitmap into the existing file Path as page Params.ImageIndex
// (pages at and after it move one place on; an index past the end
// appends). Returns the new page count, 0 on failure (Progress.Fail()).
// Open errors raise EFOpenError.
int32_t InsertTiffPage(const std::string& path, TPxBitmap& bitmap, TIOParams& params,
                       TProgressRec& progress);

}  // namespace ardenvale::tiff

namespace ardenvale::formats {
// Registers file type 1 (read, write, page count) and installs the default
// TIFF LZW coders in the global settings.
void Register_tiff();
}  // namespace ardenvale::formats
