#pragma once

// The token reader of portable anymaps. It serves the header and the text
// pixel data of the reader, and the content test of the format registry.

#include <cstdint>
#include <string>

#include "imaging/core/byte_reader.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// Splits PNM text into tokens:
// - a letter or digit starts a token that takes every following letter and
//   digit; the first other byte ends it and is consumed;
// - "#" (outside a token) starts a comment running to CR, LF or the end of
//   the data; the line end is consumed and the token is "#" followed by the
//   comment with leading and trailing blanks and control characters removed;
// - every other byte is skipped.
// At the end of the data the token read so far is returned (possibly empty).
class TPnmTokenReader {
 public:
  explicit TPnmTokenReader(TByteReader& in) : in_(in) {}

  std::string Next();
  bool AtEnd() const { return in_.AtEnd(); }

  static bool IsComment(const std::string& token) { return !token.empty() && token[0] == '#'; }
  // The comment text without its "#".
  static std::string CommentText(const std::string& token) {
    return IsComment(token) ? token.substr(1) : std::string();
  }

 private:
  std::string ReadComment();
  TByteReader& in_;
};

// A decimal integer token in 0..2^31-1; false for anything else.
bool ParsePnmInteger(const std::string& token, int32_t& value);

// Content test: within the first 501 tokens (comments passed over) the first
// token is one of "P1" to "P6" and the next two are integers above 0. The
// stream position is the same afterwards.
bool LooksLikePnm(TPxStream& stream);

}  // namespace ardenvale
