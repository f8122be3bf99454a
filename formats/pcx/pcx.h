#pragma once

// PC Paintbrush images (PCX) and their multi-page container (DCX).
//
// The reader decodes 1-, 2-, 4- and 8-bit single-plane images, 1 to 4 planes
// of 1 bit (2 to 16 colours from the header palette), 24-bit colour as three
// planes of 8 bits and 32-bit colour with alpha as four, run-length coded or
// raw. The writer produces 1-, 4-, 8- and 24-bit images. A DCX file is a page
// table followed by complete PCX images; pages are read one at a time and
// added by rebuilding the whole file with the new page in place.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// Decodes the PCX image at the stream position. ByteBudget is the number of
// bytes the image occupies from there (the page size inside a DCX); 0 or less
// means up to the end of the stream. The 256-colour palette of an 8-bit image
// is taken from the last 768 bytes of that range. Fills Params (size, depth,
// resolution, ColorMap, PcxVersion, ImageCount 1); with ParamsOnly no pixels
// are decoded. An image with an alpha plane hands it back in AlphaMask. Bad
// data: Progress.Fail with the reason.
void ReadPcx(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool paramsOnly,
             TProgressRec& progress, int64_t byteBudget,
             std::unique_ptr<TPxMask>* alphaMask = nullptr);

// Encodes Bitmap at the stream position as directed by BitsPerSample,
// SamplesPerPixel (above 3 it is lowered to 3 in Params), DpiX/DpiY,
// PcxVersion and PcxCompressed. The caller's bitmap is not changed. A short
// write fails the operation.
void WritePcx(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Run-length codes the Count values Source[0], Source[Stride], ... of one
// plane line and appends them to Out; an odd count gets one literal 0 more so
// the line decodes to its even stored length. Returns the bytes appended.
size_t EncodePcxLine(const uint8_t* source, int64_t count, int64_t stride,
                     std::vector<uint8_t>& out);

// The DCX signature and a page table whose every offset lies inside the data
// (at most 1024 entries, ended by 0). The stream position is restored.
bool IsDcxStream(TPxStream& stream);
// Pages of the DCX data at the stream position: its non-zero table entries
// (at most 1024); 0 when the data is not DCX. The position is restored.
int32_t DcxPageCount(TPxStream& stream);

// Decodes page Params.DcxImageIndex (clamped into the pages there are and
// stored back as the image index) of the DCX data at the stream position and
// sets ImageCount to the number of pages.
void ReadDcx(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool paramsOnly,
             TProgressRec& progress, std::unique_ptr<TPxMask>* alphaMask = nullptr);

// Writes to Dest a DCX holding the pages of the DCX data in Source (from its
// position to its end; empty data counts as a DCX without pages) with Bitmap,
// encoded by WritePcx, inserted as page Params.DcxImageIndex (clamped into
// 0 .. page count, so a large index appends). The table is rebuilt and the
// pages are copied unchanged. Returns the new page count; 0 when Source is not
// DCX or a write failed, with Progress failed and nothing written to Dest.
int32_t InsertDcxPage(TPxStream& source, TPxStream& dest, TPxBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress);

// Inserts Bitmap into the existing DCX file Path as page Params.DcxImageIndex
// (an empty file becomes a DCX of one page). The file is replaced only by a
// complete new one, so a failed insertion leaves the pages it had. Returns
// the new page count, 0 on failure (Progress failed). A file that cannot be
// opened raises EFOpenError; one that cannot be replaced, EFCreateError.
int32_t InsertDcxPage(const std::string& path, TPxBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress);

namespace formats {
// Registers PCX (type 4) and DCX (type 19): read, write, page count.
void Register_pcx();
}  // namespace formats

}  // namespace ardenvale
