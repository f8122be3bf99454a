#pragma once

// Helpers of the PNG tests: a small PNG chunk builder for hand-made and
// malformed files, and ImageMagick / pngcheck as independent oracles.

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/png/png_codec.h"
#include "tests/support/test_support.h"

namespace ardenvale::pngtest {

// Builds PNG files chunk by chunk; CRCs are right unless a test breaks them.
class PngBuilder {
 public:
  PngBuilder() { bytes_ = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

  PngBuilder& Chunk(const std::string& type, const std::vector<uint8_t>& data) {
    PutU32(static_cast<uint32_t>(data.size()));
    const size_t start = bytes_.size();
    bytes_.insert(bytes_.end(), type.begin(), type.end());
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    PutU32(static_cast<uint32_t>(
        crc32(0, bytes_.data() + start, static_cast<uInt>(bytes_.size() - start))));
    return *this;
  }
  PngBuilder& Ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType,
                   uint8_t interlace = 0) {
    std::vector<uint8_t> d;
    Append32(d, w);
    Append32(d, h);
    d.insert(d.end(), {depth, colourType, 0, 0, interlace});
    return Chunk("IHDR", d);
  }
  // Raw rows (each starting with its filter byte) compressed into one IDAT.
  PngBuilder& Idat(const std::vector<uint8_t>& raw, int level = 6) {
    return Chunk("IDAT", Deflate(raw, level));
  }
  PngBuilder& Iend() { return Chunk("IEND", {}); }
  std::vector<uint8_t>& Bytes() { return bytes_; }

  static std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw, int level = 6) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
    out.resize(size);
    return out;
  }
  static void Append32(std::vector<uint8_t>& d, uint32_t v) {
    d.insert(d.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                       static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  }

 private:
  void PutU32(uint32_t v) { Append32(bytes_, v); }
  std::vector<uint8_t> bytes_;
};

struct ReadResult {
  bool aborted = false;
  TPxBitmap bitmap;
  TIOParams params;
};

// Reads Bytes through the codec from a memory stream.
void ReadPngBytes(const std::vector<uint8_t>& bytes, ReadResult& out, bool native = false,
                  bool paramsOnly = false);

using test::ReadFileBytes;
using test::RunStatus;
using test::TTempDir;
using test::WriteFileBytes;

bool HaveImageMagick();
bool HavePngcheck();

// ImageMagick's decoding of a file as 16-bit R,G,B,A samples, row by row.
struct Oracle {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint16_t> rgba;
  uint16_t At(int32_t x, int32_t y, int c) const {
    return rgba[(static_cast<size_t>(y) * width + x) * 4 + c];
  }
};
bool DecodeWithImageMagick(const std::filesystem::path& file, Oracle& out);

// Header facts of a PNG file.
struct Ihdr {
  uint32_t width = 0, height = 0;
  int depth = 0, colourType = 0, interlace = 0;
  bool hasTrns = false;
};
Ihdr ParseIhdr(const std::vector<uint8_t>& bytes);
// Number of chunks of the type in the file.
int CountChunks(const std::vector<uint8_t>& bytes, const std::string& type);

}  // namespace ardenvale::pngtest
