#pragma once

// The JPEG codec: baseline and progressive JFIF/EXIF files through libjpeg
// (the 6b interface), with our own stream managers and error manager, the
// marker segments the parameters keep, and the segment-level operations
// (start search, stream length, EXIF replacement) that need no decoding.

#include <cstdint>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale::jpeg {

// Values of TIOParams::JpegColorSpace.
enum : int32_t { jcsRGB = 0, jcsGrey = 1, jcsYCbCr = 2, jcsCMYK = 3, jcsYCCK = 4 };
// Values of TIOParams::JpegScale.
enum : int32_t { jsAuto = 0, jsFull = 1, jsHalf = 2, jsQuarter = 3, jsEighth = 4 };

struct TJpegReadOptions {
  // An abbreviated tables-only stream read before Stream (JPEG inside TIFF).
  TPxStream* Tables = nullptr;
  // Grey stays px8g and CMYK stays pxCMYK; otherwise everything is px24RGB.
  bool NativeFormat = false;
  // Rows to store; negative means the whole image.
  int32_t MaxLines = -1;
  bool ReadIcc = true;
  // With colour management on, the profile is spent on the pixels and the
  // APP2 chunks are dropped; otherwise the bitmap gets a copy of it.
  bool ReleaseIccAfterUse = true;
  // Complement CMYK samples (files whose CMYK is not stored inverted).
  bool InvertCmyk = false;
  bool ReadMetadata = true;
  // The components as stored, without colour conversion.
  bool RawComponents = false;
  // Fill Params only; no pixels are decoded.
  bool ParamsOnly = false;
  // Receives the library's message text when the read fails in the library.
  std::string* ErrorText = nullptr;
};

// Reads the JPEG data found within the first 150 bytes of the stream's
// position into Bitmap and fills Params. Returns the rows stored. Bad data
// fails with the library's message; a truncated or damaged file gives the
// rows the library could make, with a warning for each kind of damage and
// JpegWarningCount set.
int32_t ReadJpegStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                       TProgressRec& progress, const TJpegReadOptions& options = {});

// Writes one complete JPEG stream of Bitmap (the caller's image is left as
// it was). Params.JpegMarkers are sorted and written after the library's
// own APP0/APP14 segments.
void WriteJpegStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress);

// Absolute position of the first FF D8 FF at the stream's position (Search
// off) or within 150 positions from it (Search on); -1 when there is none.
// The stream position is restored.
int64_t JpegFindStart(TPxStream& stream, bool search);

// Collects the ICC profile from the APP2 chunks before the frame header into
// Params.InputProfile. The stream position is restored.
void JpegReadIccProfile(TPxStream& stream, TIOParams& params);

// Length of the JPEG data at the stream's position: up to and including the
// first EOI marker, or everything left when no EOI comes. The position is
// kept.
int64_t JpegStreamLength(TPxStream& stream);

// Copies the JPEG data of Source to Dest, dropping its EXIF APP1 segment and
// writing one built from Params after the first APP0 or APP1 segment. True
// when the copy reached the end and that point was reached.
bool JpegReplaceExif(TPxStream& source, TPxStream& dest, TIOParams& params, TProgressRec& progress);

// --- the marker list
// Replaces every APP2 entry by the chunks of Params.InputProfile.
void JpegIccToMarkers(TIOParams& params);
// Orders the entries by marker type (ICC chunks by sequence number) and puts
// an EXIF block first among the APP1 entries.
void SortJpegMarkers(TPxMarkerList& markers);
// Puts the IPTC records and the EXIF block of Params into the marker list,
// as a save does before writing.
void PutMetadataIntoMarkers(TIOParams& params);
// The IPTC records of an APP13 payload ("Photoshop 3.0" resources); false
// when it holds none.
bool ParseIptcSegment(const std::vector<uint8_t>& payload, TPxIPTCInfoList& records);
// IPTC-IIM records (0x1C, record, dataset, length, data), as the IPTC
// resource of a Photoshop resource block holds them; parsing stops at the
// first record that does not fit.
TPxIPTCInfoList ParseIptcRecords(const uint8_t* data, size_t size);
std::vector<uint8_t> BuildIptcRecords(const TPxIPTCInfoList& records);

// The library's text of a message code with its placeholders shown as "?";
// "Corrupted" for a code the library does not know.
std::string JpegMessageText(int code);

}  // namespace ardenvale::jpeg

namespace ardenvale::formats {
// Registers file type 3 (read, write, page count) and the EXIF rewriter.
void Register_jpeg();
}  // namespace ardenvale::formats
