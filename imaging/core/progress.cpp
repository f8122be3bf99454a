/*
 * Turns failure categories and numbers into the short English texts of status messages, and holds
 * one per-thread note about a refused allocation. TIOMessage::Text joins the category's text to an
 * optional detail, which the three detail builders can supply. The note travels apart from these:
 * NoteStorageLimitRefusal leaves it, and TProgressRec::Fail takes it when an out-of-memory failure
 * is reported on the same thread.
 */
#include "imaging/core/progress.h"

#include <utility>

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
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // about a category missing above.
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

std::string RowDetail(int64_t row, int64_t rows, std::string_view what) {
  std::string text = "row " + std::to_string(row + 1) + " of " + std::to_string(rows);
  if (!what.empty()) {
    text += ": ";
    text += what;
  }
  return text;
}

namespace {
thread_local std::string gStorageLimitRefusal;
}

void NoteStorageLimitRefusal(std::string detail) {
  gStorageLimitRefusal = std::move(detail);
}

std::string TakeStorageLimitRefusal() {
  // Taking the note also empties it, so one refusal cannot explain a later, unrelated failure.
  return std::exchange(gStorageLimitRefusal, std::string());
}

std::string PixelLimitDetail(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " exceeds the pixel limit";
}

std::string AllocationDetail(int64_t width, int64_t height) {
  return "no memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

}  // namespace ardenvale
