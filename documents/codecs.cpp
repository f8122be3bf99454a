#include "documents/codecs.h"

#include <algorithm>
#include <charconv>

#include "formats/tiff/packbits.h"

namespace ardenvale::documents {

namespace {

constexpr uint8_t kEndOfData = 128;
// A line break follows the group that takes a line past this many characters.
constexpr int kLineLimit = 74;

}  // namespace

void RunLengthEncode(const uint8_t* data, int64_t length, std::vector<uint8_t>& out) {
  if (length > 0) tiff::PackBitsEncodeRow(data, length, out);
  out.push_back(kEndOfData);
}

void Ascii85Encode(const uint8_t* data, int64_t length, std::string& out, int64_t& counter) {
  out.reserve(out.size() + static_cast<size_t>(length / 4 * 5 + length / 60 * 2 + 16));
  int line = 0;
  for (int64_t i = 0; i < length; i += 4) {
    const int n = static_cast<int>(std::min<int64_t>(4, length - i));
    uint32_t value = 0;
    for (int k = 0; k < 4; ++k) value = (value << 8) | (k < n ? data[i + k] : 0u);
    if (n == 4 && value == 0) {
      out.push_back('z');
      ++line;
      ++counter;
    } else {
      char digits[5];
      for (int k = 4; k >= 0; --k) {
        digits[k] = static_cast<char>('!' + value % 85);
        value /= 85;
      }
      out.append(digits, static_cast<size_t>(n + 1));
      line += n + 1;
      counter += n + 1;
    }
    if (line > kLineLimit) {
      out += "\r\n";
      line = 0;
    }
  }
  out += "~>\r\n";
}

TFittedSize FitImage(int64_t imageWidth, int64_t imageHeight, int64_t areaWidth,
                     int64_t areaHeight) {
  TFittedSize s;
  if (imageWidth <= 0 || imageHeight <= 0 || areaWidth <= 0 || areaHeight <= 0) return s;
  // Compared as products, so the limiting side gets exactly the area's size
  // and the other side the exact quotient, with no rounding of a factor.
  if (areaWidth * imageHeight <= areaHeight * imageWidth) {
    s.Width = areaWidth;
    s.Height = imageHeight * areaWidth / imageWidth;
  } else {
    s.Height = areaHeight;
    s.Width = imageWidth * areaHeight / imageHeight;
  }
  s.Width = std::max<int64_t>(1, s.Width);
  s.Height = std::max<int64_t>(1, s.Height);
  return s;
}

std::string FormatFixed2(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  return std::string(buf, r.ec == std::errc{} ? r.ptr : buf);
}

}  // namespace ardenvale::documents
