#pragma once

// DCT coding of the TIFF codec through libjpeg: JPEG strips and tiles
// (compression 7, with an optional abbreviated tables stream), old-style
// interchange streams (compression 6) and the EXIF thumbnail.

#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/core/progress.h"

namespace ardenvale::tiff {

enum class TJpegOutput {
  Auto,        // as the library reads the file: grey, RGB or CMYK
  Raw,         // the components as stored, no colour conversion
  YCbCrToRGB,  // Y, Cb, Cr converted to R, G, B
};

struct TJpegImage {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Components = 0;
  bool Cmyk = false;  // Auto output gave C, M, Y, K (ink values)
  int32_t RowsDecoded = 0;
  std::vector<uint8_t> Pixels;  // Height rows of Width x Components bytes
  // Why the decode failed (frNone when it did not), and the damage the
  // library decoded around, in its own words.
  TIOMessage Error;
  std::vector<TIOMessage> Warnings;
};

// Decodes Data (after Tables, an abbreviated tables-only stream, when given)
// through the JPEG module's library glue. Images larger than MaxPixels are
// refused. False on any library error; the rows decoded before it stay in
// Image.
bool JpegDecode(const uint8_t* tables, size_t tablesSize, const uint8_t* data, size_t size,
                TJpegOutput output, int64_t maxPixels, TJpegImage& image);

// Reads only the frame header: size and component count.
bool JpegReadSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height,
                  int32_t& components);

enum class TJpegInput { Grey, RGB, CMYK };
enum class TJpegFileColour { Grey, RGB, YCbCr, CMYK, YCCK };

struct TJpegEncodeOptions {
  int32_t Width = 0;
  int32_t Height = 0;
  TJpegInput Input = TJpegInput::RGB;  // rows of 1, 3 (R, G, B) or 4 (ink C, M, Y, K) bytes
  TJpegFileColour File = TJpegFileColour::YCbCr;
  int32_t Quality = 80;
  int32_t DpiX = 0;  // JFIF density in dots per inch; 0 leaves the aspect ratio 1:1
  int32_t DpiY = 0;
};

// Encodes a complete JPEG stream (SOI to EOI). Row fills one input row.
bool JpegEncode(const TJpegEncodeOptions& options,
                const std::function<void(int32_t y, uint8_t* row)>& row, std::vector<uint8_t>& out);

// Bytes from Data to the end of the first EOI marker (markers with a
// length are skipped whole); Size when there is none.
size_t JpegStreamLength(const uint8_t* data, size_t size);

}  // namespace ardenvale::tiff
