#pragma once

// Shared by the JPEG 2000 tests: sample images independent of our bitmap,
// PNM and PAM files for OpenJPEG's tools, running opj_compress,
// opj_decompress and opj_dump, and loading and saving through the driver.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/jpeg2000/jpeg2000.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "tests/support/test_support.h"

namespace ardenvale::j2ktest {

using test::TTempDir;

// Interleaved samples, top row first.
struct TSamples {
  int32_t width = 0;
  int32_t height = 0;
  int channels = 0;
  uint32_t maxValue = 255;
  std::vector<uint32_t> v;

  uint32_t At(int32_t x, int32_t y, int c) const {
    return v[(static_cast<size_t>(y) * width + x) * channels + c];
  }
};

// A gradient with noise: neighbouring samples differ, every channel spans
// its range.
TSamples Pattern(int32_t w, int32_t h, int channels, uint32_t maxValue, uint32_t seed = 7);
// Smooth content that lossy coding keeps well.
TSamples SmoothPattern(int32_t w, int32_t h, int channels);

// P5 / P6 for one and three channels, P7 (GRAYSCALE_ALPHA, RGB_ALPHA) for two
// and four; 16-bit samples big-endian as the formats say.
bool WritePnm(const std::string& path, const TSamples& s);
// Parses P5, P6 and P7 files (as opj_decompress writes them).
bool ReadPnm(const std::string& path, TSamples& s);
// Raw planar 8-bit samples, for opj_compress -F.
bool WriteRaw(const std::string& path, const std::vector<uint8_t>& bytes);

bool HaveOpenJpegTools();
// opj_compress -i In -o Out Args; false when it fails.
bool OpjCompress(const std::string& in, const std::string& out, const std::string& args = "");
// opj_decompress -i In -o Out (.pgm, .ppm or .pam) and parse the result.
bool OpjDecompress(const std::string& in, const std::string& out, TSamples& s);
// The text of opj_dump for File.
std::string OpjDump(const std::string& file);
// The same for data in memory (JP2 or code stream, told by content).
std::string OpjDumpOf(const std::vector<uint8_t>& bytes);

// Loads a file through the driver (by extension, then content).
struct TLoad {
  TPxBitmap bitmap;
  TIOParams params;
  bool ok = false;
  TIOStatus status;
};
void LoadFile(const std::string& path, TLoad& out);
void LoadBytes(const std::vector<uint8_t>& bytes, int32_t fileType, TLoad& out);

// Writes Bitmap with WriteJ2kStream into memory; empty on failure.
std::vector<uint8_t> WriteBytes(TPxBitmap& bitmap, TIOParams& params, TJ2kContainer container,
                                TIOStatus* status = nullptr);

// Bitmaps made from samples: px24RGB (with alpha from a fourth channel),
// px8g, px16g.
void ToBitmap(const TSamples& s, TPxBitmap& b);

// Peak signal-to-noise ratio of 8-bit colour, in dB.
double Psnr(const TPxBitmap& a, const TPxBitmap& b);

// 16-bit grey word of pixel (X, Y) of a px16g image.
uint16_t Word(const TPxBitmap& b, int32_t x, int32_t y);

}  // namespace ardenvale::j2ktest
