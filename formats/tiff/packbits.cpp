/*
 * Codes bytes as PackBits runs and decodes them again: a count n from 0 to 127 precedes n + 1
 * literal bytes, and a negative n stands for the next byte repeated 1 - n times. The encoder
 * gathers runs shorter than four into a pending literal, which is written before a long run and at
 * the end of the row. The stream overload codes into memory first, so one write decides its
 * result. The decoder clamps each step to both buffers.
 */
#include "formats/tiff/packbits.h"

#include <algorithm>
#include <cstring>

namespace ardenvale::tiff {

void PackBitsEncodeRow(const uint8_t* row, int64_t length, std::vector<uint8_t>& out) {
  int64_t literalStart = 0;
  int64_t literalLen = 0;
  auto flushLiteral = [&] {
    if (literalLen == 0) return;
    out.push_back(static_cast<uint8_t>(literalLen - 1));
    out.insert(out.end(), row + literalStart, row + literalStart + literalLen);
    literalLen = 0;
  };
  int64_t i = 0;
  while (i < length) {
    int64_t run = 1;
    while (i + run < length && run < 128 && row[i + run] == row[i]) ++run;
    if (run < 4) {
      // Short runs join the literal; a literal holds at most 128 bytes.
      for (int64_t k = 0; k < run; ++k) {
        if (literalLen == 0) literalStart = i + k;
        ++literalLen;
        if (literalLen == 128) flushLiteral();
      }
    } else {
      flushLiteral();
      // The longest run, 128, gives 1 - 128 = -127, so the encoder does not produce -128, which
      // the decoder skips.
      out.push_back(static_cast<uint8_t>(static_cast<int8_t>(1 - run)));
      out.push_back(row[i]);
    }
    i += run;
  }
  flushLiteral();
}

bool PackBitsEncodeRow(const uint8_t* row, int64_t length, TPxStream& output) {
  std::vector<uint8_t> buf;
  buf.reserve(static_cast<size_t>(length + length / 128 + 2));
  PackBitsEncodeRow(row, length, buf);
  const auto n = static_cast<int64_t>(buf.size());
  return output.Write(buf.data(), n) == n;
}

int64_t PackBitsDecode(const uint8_t* data, int64_t size, uint8_t* out, int64_t outSize) {
  int64_t in = 0, pos = 0;
  while (in < size && pos < outSize) {
    const auto n = static_cast<int8_t>(data[in++]);
    if (n >= 0) {
      const int64_t count = std::min<int64_t>({n + 1, size - in, outSize - pos});
      std::memcpy(out + pos, data + in, static_cast<size_t>(count));
      in += n + 1;
      pos += count;
    } else if (n != -128) {
      if (in >= size) break;
      const int64_t count = std::min<int64_t>(1 - n, outSize - pos);
      std::memset(out + pos, data[in++], static_cast<size_t>(count));
      pos += count;
    }
  }
  return pos;
}

}  // namespace ardenvale::tiff
