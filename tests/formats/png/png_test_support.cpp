/*
 * Runs PNG bytes through the codec under test and gathers independent facts about PNG files to
 * compare with. Chunks are found by walking the length fields, without checking CRCs. ImageMagick
 * is run as a command that leaves the size and raw samples in files beside the image, which are
 * then loaded into an Oracle.
 */
#include "png_test_support.h"

#include <fstream>

#include "imaging/core/stream.h"

namespace ardenvale::pngtest {

void ReadPngBytes(const std::vector<uint8_t>& bytes, ReadResult& out, bool native,
                  bool paramsOnly) {
  TPxMemoryStream stream(bytes);
  out.aborted = false;
  out.params.NativePixelFormat = native;
  TProgressRec progress(out.aborted);
  ReadPngStream(stream, out.bitmap, out.params, paramsOnly, progress);
}

bool HaveImageMagick() {
  return RunStatus("convert -version") == 0;
}
bool HavePngcheck() {
  return test::HaveTool("pngcheck");
}

Ihdr ParseIhdr(const std::vector<uint8_t>& b) {
  Ihdr h;
  // 8 signature bytes, 8 of length and type and 13 of IHDR data make 29; anything shorter yields
  // zeros.
  if (b.size() < 29) return h;
  auto u32 = [&](size_t i) {
    return (uint32_t{b[i]} << 24) | (uint32_t{b[i + 1]} << 16) | (uint32_t{b[i + 2]} << 8) |
           b[i + 3];
  };
  h.width = u32(16);
  h.height = u32(20);
  h.depth = b[24];
  h.colourType = b[25];
  h.interlace = b[28];
  h.hasTrns = CountChunks(b, "tRNS") > 0;
  return h;
}

int CountChunks(const std::vector<uint8_t>& b, const std::string& type) {
  int n = 0;
  size_t pos = 8;
  while (pos + 8 <= b.size()) {
    const uint32_t len = (uint32_t{b[pos]} << 24) | (uint32_t{b[pos + 1]} << 16) |
                         (uint32_t{b[pos + 2]} << 8) | b[pos + 3];
    if (std::string(b.begin() + static_cast<long>(pos) + 4,
                    b.begin() + static_cast<long>(pos) + 8) == type)
      ++n;
    // Length, type and CRC add 12 bytes: from IHDR at 8, with 13 data bytes, the next chunk is at
    // 33.
    pos += 12 + static_cast<size_t>(len);
  }
  return n;
}

bool DecodeWithImageMagick(const std::filesystem::path& file, Oracle& out) {
  const auto raw = file.string() + ".rgba16";
  const auto size = file.string() + ".size";
  if (RunStatus("convert '" + file.string() + "' -format '%w %h' info: > '" + size + "'") != 0)
    return false;
  if (RunStatus("convert '" + file.string() + "' -depth 16 -endian MSB rgba:'" + raw + "'") != 0)
    return false;
  std::ifstream dims(size);
  if (!(dims >> out.width >> out.height)) return false;
  const std::vector<uint8_t> bytes = ReadFileBytes(raw);
  const size_t samples = static_cast<size_t>(out.width) * out.height * 4;
  // A wrong size would make the loop below read past the end or leave samples out.
  if (bytes.size() != samples * 2) return false;
  out.rgba.resize(samples);
  for (size_t i = 0; i < samples; ++i)
    out.rgba[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  return true;
}

}  // namespace ardenvale::pngtest
