#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "imaging/core/codec_hooks.h"

namespace ardenvale {

class TIOParams;
class TPxBitmap;

// Shared colour-conversion routine: converts N pixels from one layout to
// another. Layout codes: 0 R,G,B bytes; 1 B,G,R bytes; 2 inverted CMYK bytes;
// 4 Lab bytes; 5 grey byte; 6 16-bit grey; 7 RGB 16-bit little-endian;
// 8 RGB 16-bit big-endian; 9 Y,Cb,Cr bytes.
using TConvertPixelRowProc =
    std::function<void(const uint8_t* source, int sourceLayout, uint8_t* destination,
                       TIOParams* params, int32_t count, int destinationLayout)>;

// Builds a palette of Colours entries for Source (px24RGB) and writes each
// pixel's palette index into Destination (px8p, allocated at the same size).
using TQuantizeToPaletteProc =
    std::function<void(const TPxBitmap& source, TPxBitmap& destination, int colours)>;

// Start values that every parameter reset copies in.
struct TIOParamDefaults {
  int32_t JpegQuality = 80;
  // TIOParams::DICOM_Range.
  int32_t DicomRange = 0;
};

// The one process-wide settings object of the imaging code.
class TPxGlobalSettings {
 public:
  TPxGlobalSettings();

  int32_t DefaultDpiX = 300;
  int32_t DefaultDpiY = 300;
  // Grey weights in percent.
  int32_t RedToGrayCoef = 21;
  int32_t GreenToGrayCoef = 71;
  int32_t BlueToGrayCoef = 8;
  // Folder of temporary files; empty means the system's temporary folder.
  std::string TempFolder;
  // Byte threshold above which images are stored in a temporary file; -1
  // means the machine's physical memory / 1.1.
  int64_t MinFileSize = -1;
  bool AllowSplitMemory = true;
  bool UseFileWhenOutOfMemory = true;
  // Upper limit of resampler worker threads.
  int32_t MaxThreads = 4;
  // Smallest source, in pixels, whose resampling is split over threads.
  int64_t ResampleThreadMinPixels = 65536;
  // CMYK conversions through the colour transforms (formulas when off or
  // when a profile cannot be opened).
  bool CmykColorManagement = true;
  // The file-profile step of ConvertPixelRow.
  bool ApplyFileProfiles = false;
  // CMYK press profile of the colour transforms; empty: the installed
  // default (see DefaultCmykProfileCandidates). Read when the transforms are
  // first needed, and again only when it changes.
  std::string CmykProfilePath;
  // Resource limits for one image, as guards against hostile headers and
  // decompression bombs: readers fail cleanly with "too large" above them.
  // The environment variables ARDENVALE_LIMIT_PIXELS and
  // ARDENVALE_LIMIT_MEMORY set them at start (see ParseLimit).
  // Largest image a reader may allocate, in pixels (about 1 gigapixel).
  int64_t MaxPixels = kDefaultMaxPixels;
  // Largest pixel storage of one image, in bytes (large images use the
  // file-backed storage, so this is not only memory).
  int64_t MaxImageBytes = kDefaultMaxImageBytes;
  static constexpr int64_t kDefaultMaxPixels = int64_t{1} << 30;
  static constexpr int64_t kDefaultMaxImageBytes = int64_t{8} << 30;

  TIOParamDefaults IODefaults;

  // DICOM reader: whether the top-level Pixel Data element, where the
  // element walk ends, goes into DICOM_Tags too (with its value when its
  // length is defined).
  bool DicomRecordPixelData = false;
  // A file without a VOI window gets one from: 0 its smallest/largest pixel
  // value elements, 1 the whole Bits Stored range, 2 the pixels themselves.
  int32_t DicomAutoWindow = 2;

  // Installed with the built-in routine (DefaultConvertPixelRow).
  TConvertPixelRowProc ConvertPixelRow;
  // The px24RGB -> px8p conversion calls this; the quantiser installs its
  // own. Unset, a uniform 6 x 6 x 6 colour cube is used
  // (QuantizeUniformPalette).
  TQuantizeToPaletteProc QuantizeToPalette;
  // Quantiser method for images with more colours than asked: -1 automatic
  // (box split below 128 colours, NeuQuant from 128), 0 NeuQuant, 1 box split.
  int32_t QuantizerMethod = -1;
  // NeuQuant sampling: -1 automatic by image size, else a quality 0..100
  // (100 learns from every pixel).
  int32_t QuantizerSampling = -1;

  TGifLzwDecodeProc GifLzwDecode = nullptr;
  TGifLzwEncodeProc GifLzwEncode = nullptr;
  TTiffLzwCompressProc TiffLzwCompress = nullptr;
  TTiffLzwDecompressProc TiffLzwDecompress = nullptr;

  // Grey of a colour by the current weights.
  int32_t Grey(int32_t r, int32_t g, int32_t b) const {
    return (r * RedToGrayCoef + g * GreenToGrayCoef + b * BlueToGrayCoef) / 100;
  }
  // MinFileSize resolved to a byte count.
  int64_t EffectiveMinFileSize() const;
  // Why an image of Width x Height at BitsPerPixel breaks a limit ("30000 x
  // 30000 exceeds the pixel limit of 1073741824"); empty when it does not.
  std::string ImageLimitProblem(int64_t width, int64_t height, int bitsPerPixel) const;
};

// The process-wide instance.
TPxGlobalSettings& PxGlobalSettings();

// A limit as written by a user: a whole number with an optional suffix K, M
// or G (powers of 1000 for pixels, of 1024 for bytes when Binary). False for
// anything else or a value below 1.
bool ParseLimit(const std::string& text, bool binary, int64_t& value);

}  // namespace ardenvale
