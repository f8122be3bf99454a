/*
 * Cuts anymap bytes into tokens, turns number tokens into integers, and uses both to test whether
 * a stream starts like an anymap. The token reader keeps no state besides its byte reader, so
 * several can take turns on the same one.
 */
#include "formats/pnm/pnm_tokens.h"

#include <limits>

namespace ardenvale {

namespace {

bool IsAsciiAlnum(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Blanks and control characters: what trimming removes.
bool IsTrimmed(char c) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and be trimmed as
  // blanks.
  return static_cast<uint8_t>(c) <= ' ' || c == 0x7F;
}

constexpr int kProbeTokens = 501;

}  // namespace

std::string TPnmTokenReader::ReadComment() {
  std::string text;
  while (!in_.AtEnd()) {
    const uint8_t c = in_.U8();
    if (c == '\r' || c == '\n') break;
    text.push_back(static_cast<char>(c));
  }
  size_t first = 0, last = text.size();
  while (first < last && IsTrimmed(text[first])) ++first;
  while (last > first && IsTrimmed(text[last - 1])) --last;
  std::string token(1, '#');
  token.append(text, first, last - first);
  return token;
}

std::string TPnmTokenReader::Next() {
  std::string token;
  while (!in_.AtEnd()) {
    const uint8_t c = in_.U8();
    if (IsAsciiAlnum(c)) {
      token.push_back(static_cast<char>(c));
    } else if (!token.empty()) {
      break;
    } else if (c == '#') {
      return ReadComment();
    }
  }
  return token;
}

bool ParsePnmInteger(const std::string& token, int32_t& value) {
  if (token.empty()) return false;
  int64_t v = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Checked after each digit, so v cannot overflow 64 bits however long the token is. 2147483647
    // passes, 2147483648 fails, and value is left unchanged on failure.
    if (v > std::numeric_limits<int32_t>::max()) return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

bool LooksLikePnm(TPxStream& stream) {
  const int64_t at = stream.Position();
  bool ok = false;
  {
    TByteReader in(stream);
    TPnmTokenReader tokens(in);
    int found = 0;
    // Comments use up the limit too, which bounds the work on data that is no anymap.
    for (int i = 0; i < kProbeTokens && !tokens.AtEnd(); ++i) {
      const std::string t = tokens.Next();
      if (t.empty() || TPnmTokenReader::IsComment(t)) continue;
      if (found == 0) {
        if (t.size() != 2 || t[0] != 'P' || t[1] < '1' || t[1] > '6') break;
      } else {
        int32_t v = 0;
        if (!ParsePnmInteger(t, v) || v <= 0) break;
      }
      if (++found == 3) {
        ok = true;
        break;
      }
    }
  }
  stream.Seek(at);
  return ok;
}

}  // namespace ardenvale
