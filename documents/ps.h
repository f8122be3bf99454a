#pragma once

// The PostScript writer: Level 2 documents following the structuring
// conventions, one raster image per page, scaled to fill the paper from its
// top-left corner. All image data is coded (run-length, CCITT or JPEG) and
// then ASCII85 text, so the file is 7-bit clean. Opening a document writes
// its header, each page is written as it is added, and closing writes the
// trailer. The single-image save of the load and save driver is one such
// document with one page.

#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale::ps {

// Values of TIOParams::PsCompression.
enum : int32_t { pscRunLength = 0, pscG4 = 1, pscG3_2D = 2, pscJpeg = 3 };

// What an open document keeps between the calls.
struct TPsDocument {
  TPxStream* Stream = nullptr;
  // Where the page count of the "%%Pages: " line stands (a field of six
  // characters, rewritten in place for every page).
  int64_t PagesField = 0;
  // Where the next page, or the trailer, goes.
  int64_t End = 0;
  int32_t PageCount = 0;
  bool IsOpen() const { return Stream != nullptr; }
};

// Opens a document on Stream and writes its header: title PsTitle, bounding
// box from PsPaperWidth and PsPaperHeight, page count 0. A short write fails
// with frIOError.
void BeginPSDocument(TPsDocument& document, TPxStream& stream, const TIOParams& params,
                     TProgressRec& progress);

// Writes Bitmap as the next page: scaled to the largest size that fits the
// paper of Params with its aspect ratio kept, from the top-left corner, coded
// as PsCompression says (colour pages take run-length coding for the fax
// schemes, black-and-white pages CCITT G3 2-D for JPEG). Bitmap itself is
// converted to px24RGB unless it is px1g or px24RGB. An empty image, or no
// open document, adds nothing.
void AddPSPage(TPsDocument& document, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Writes the trailer and closes the document. Without an open document it
// does nothing.
void EndPSDocument(TPsDocument& document, TProgressRec& progress);

}  // namespace ardenvale::ps

namespace ardenvale::formats {
// Registers file type 17 (write only).
void Register_ps();
}  // namespace ardenvale::formats
