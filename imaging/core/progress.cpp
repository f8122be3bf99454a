#include "imaging/core/progress.h"

namespace ardenvale {

const char* IOFailureText(TIOFailure category) {
  switch (category) {
    case frNone:
      return "no error";
    case frNoReader:
      return "no reader for this format";
    case frNoWriter:
      return "no writer for this format";
    case frUnknownFormat:
      return "unknown file format";
    case frUnsupported:
      return "unsupported variant";
    case frTruncated:
      return "truncated data";
    case frCorrupt:
      return "corrupt data";
    case frTooLarge:
      return "too large";
    case frOutOfMemory:
      return "out of memory";
    case frIOError:
      return "I/O error";
    case frCancelled:
      return "cancelled";
  }
  return "error";
}

std::string TIOMessage::Text() const {
  std::string text = IOFailureText(Category);
  if (!Detail.empty()) {
    text += ": ";
    text += Detail;
  }
  return text;
}

}  // namespace ardenvale
