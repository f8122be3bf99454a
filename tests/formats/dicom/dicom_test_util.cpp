/*
 * Parses a PNM file held in memory, reading the header through one number scanner that also serves
 * the ASCII samples, and returns false on a bad kind, a bad header or too few samples.
 */
#include "tests/formats/dicom/dicom_test_util.h"

#include <cctype>

namespace ardenvale::test {

bool ReadAnyPnm(const std::string& path, TAnyPnm& pnm) {
  const TBytes d = ReadFileBytes(path);
  if (d.size() < 3 || d[0] != 'P') return false;
  const char kind = static_cast<char>(d[1]);
  if (kind != '2' && kind != '3' && kind != '5' && kind != '6') return false;
  size_t i = 2;
  // Skips white space and comments that run to the line's end. Returns -1 when no digit follows,
  // which the callers reject.
  auto number = [&]() -> int64_t {
    while (i < d.size() && (std::isspace(d[i]) || d[i] == '#')) {
      if (d[i] == '#')
        while (i < d.size() && d[i] != '\n') ++i;
      else
        ++i;
    }
    int64_t v = 0;
    bool any = false;
    while (i < d.size() && std::isdigit(d[i])) {
      v = v * 10 + (d[i++] - '0');
      any = true;
    }
    return any ? v : -1;
  };
  pnm.width = static_cast<int32_t>(number());
  pnm.height = static_cast<int32_t>(number());
  pnm.maxValue = static_cast<int32_t>(number());
  pnm.channels = kind == '3' || kind == '6' ? 3 : 1;
  if (pnm.width <= 0 || pnm.height <= 0 || pnm.maxValue <= 0) return false;
  const size_t n = static_cast<size_t>(pnm.width) * pnm.height * pnm.channels;
  pnm.samples.assign(n, 0);
  if (kind == '2' || kind == '3') {
    for (size_t k = 0; k < n; ++k) {
      const int64_t v = number();
      if (v < 0) return false;
      pnm.samples[k] = static_cast<uint32_t>(v);
    }
    return true;
  }
  // Exactly one byte separates the header from binary samples. Two-byte samples have the high byte
  // first: 0x01 0x02 gives 258.
  ++i;
  const size_t bytes = pnm.maxValue > 255 ? 2 : 1;
  if (i + n * bytes > d.size()) return false;
  for (size_t k = 0; k < n; ++k)
    pnm.samples[k] = bytes == 2 ? (d[i + 2 * k] << 8) | d[i + 2 * k + 1] : d[i + k];
  return true;
}

}  // namespace ardenvale::test
