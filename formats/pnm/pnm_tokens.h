#pragma once

// The token reader of portable anymaps. It serves the header and the text
// pixel data of the reader, and the content test of the format registry.

#include <cstdint>
#include <string>

#include "imaging/core/byte_reader.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// Splits PNM text into tokens. A token is a run of letters and digits; the
// byte that stops the run is eaten with it, and bytes that can start no token
// are passed over. A "#" met between tokens gives a comment token: "#" and
// the rest of the line, trimmed of blanks and control characters at both
// ends, with the line break eaten. When the data runs out, whatever was
// gathered is the token, possibly an empty one.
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

// Content test: a "P1" to "P6" token followed by two positive integers, with
// comments allowed in between but no more than 501 tokens looked at in all.
// Leaves the stream where it found it.
bool LooksLikePnm(TPxStream& stream);

}  // namespace ardenvale
