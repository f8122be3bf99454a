/*
 * Converts text between Latin-1 and UTF-8, using the fact that Latin-1 byte values equal code
 * points U+0000 to U+00FF.
 */
#include "formats/png/png_util.h"

namespace ardenvale {

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char ch : latin1) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      // The top two bits go into the lead byte and the low six into the next: 0xE9 becomes 0xC3
      // 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::optional<std::string> Utf8ToLatin1(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Only the two-byte sequences of U+0080..U+00FF have a Latin-1 form.
    if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      const auto c2 = static_cast<uint8_t>(utf8[i + 1]);
      if ((c2 & 0xC0) == 0x80) {
        out.push_back(static_cast<char>(((c & 0x03) << 6) | (c2 & 0x3F)));
        ++i;
        continue;
      }
    }
    // Stray continuation bytes, cut-off pairs and longer sequences end here, and the text
    // converted so far is dropped.
    return std::nullopt;
  }
  return out;
}

}  // namespace ardenvale
