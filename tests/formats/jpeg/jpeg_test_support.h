#pragma once

// Helpers of the JPEG tests: files made at test time with cjpeg and
// ImageMagick, libjpeg's own decoding through djpeg as the oracle, and a
// small segment walker for checking what a writer produced.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "tests/support/test_support.h"

namespace ardenvale::jpegtest {

using test::ReadFileBytes;
using test::RunStatus;
using test::TTempDir;
using test::WriteFileBytes;

bool HaveTools();  // djpeg, cjpeg, jpegtran and ImageMagick's convert

// Smooth gradients with a little noise and a few sharp edges, so that every
// DCT method and the upsampling have something to get wrong.
void MakePhoto(TPxBitmap& bitmap, int32_t width, int32_t height, uint32_t seed = 1);
// Writes a px24RGB image as a binary PPM.
bool WritePpm(const TPxBitmap& bitmap, const std::filesystem::path& path);

// A PNM (P5 or P6) as djpeg writes it.
struct Pnm {
  int32_t width = 0;
  int32_t height = 0;
  int channels = 0;
  std::vector<uint8_t> samples;  // rows of width x channels bytes
  const uint8_t* Row(int32_t y) const {
    return samples.data() + static_cast<size_t>(y) * width * channels;
  }
};
bool ReadPnm(const std::filesystem::path& path, Pnm& out);
// djpeg's decoding of File with its arguments (for example "-dct int").
// djpeg ends with status 2 after warnings (a truncated file, say); that
// counts as decoded only when AllowWarnings.
bool Djpeg(const std::filesystem::path& file, const std::string& arguments, Pnm& out,
           bool allowWarnings = false);

struct ReadResult {
  bool aborted = false;
  int32_t rows = 0;
  std::string error;
  TPxBitmap bitmap;
  TIOParams params;
};
// Reads Bytes with ReadJpegStream into Out, whose parameters a test may set
// up first.
void ReadBytes(const std::vector<uint8_t>& bytes, ReadResult& out,
               const jpeg::TJpegReadOptions& options = {});
// Writes Bitmap with WriteJpegStream; empty when the writer failed.
std::vector<uint8_t> WriteBytes(TPxBitmap& bitmap, TIOParams& params);

// One marker segment of a file (up to the first SOS).
struct Segment {
  uint8_t marker = 0;
  size_t offset = 0;  // of the FF byte
  std::vector<uint8_t> payload;
};
std::vector<Segment> Segments(const std::vector<uint8_t>& file);
// Payloads of the segments of one marker type.
std::vector<std::vector<uint8_t>> PayloadsOf(const std::vector<uint8_t>& file, uint8_t marker);
// The file with a segment (marker, payload) inserted at Offset.
std::vector<uint8_t> InsertSegment(const std::vector<uint8_t>& file, size_t offset, uint8_t marker,
                                   const std::vector<uint8_t>& payload);
// The offset just after SOI and, when there is one, the first APP0 segment.
size_t AfterJfif(const std::vector<uint8_t>& file);
// Concatenated payloads of every DQT segment.
std::vector<uint8_t> QuantTables(const std::vector<uint8_t>& file);

}  // namespace ardenvale::jpegtest
