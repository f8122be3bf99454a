#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ardenvale {

// What went wrong with a load or a save, or what a reader had to repair. The
// abort flag says whether an operation failed; these say why.
enum TIOFailure : uint8_t {
  frNone = 0,
  frNoReader,       // no reader for this file type
  frNoWriter,       // no writer for this file type
  frUnknownFormat,  // the content matches no known format
  frUnsupported,    // a variant of the format the codec does not handle
  frTruncated,      // the data ends before the image does
  frCorrupt,        // the data contradicts itself or the format
  frTooLarge,       // the image exceeds the pixel or memory limit
  frOutOfMemory,
  frIOError,    // the file system refused; Detail holds the system's text
  frCancelled,  // the caller stopped the operation
};

// Short English name of a category ("truncated data").
const char* IOFailureText(TIOFailure category);

// Details that many codecs give, worded the same everywhere.
// "row 41 of 600: data ends" (Row counts from 0, the text from 1).
std::string RowDetail(int64_t row, int64_t rows, std::string_view what);
// "65536 x 65536 exceeds the pixel limit".
std::string PixelLimitDetail(int64_t width, int64_t height);
// "no memory for 30000 x 20000 pixels".
std::string AllocationDetail(int64_t width, int64_t height);
// What a writer reports when the stream takes fewer bytes than it was given.
inline constexpr const char* kShortWriteDetail = "the stream took only part of the data";

// The image storage's own guard of the memory limit notes what it refused on
// this thread, so a reader's "no memory" failure can say that it was the
// limit, not the machine. A successful allocation clears the note.
void NoteStorageLimitRefusal(std::string detail);
std::string TakeStorageLimitRefusal();

struct TIOMessage {
  TIOFailure Category = frNone;
  // What was wrong and where, in a few English words ("row 41 of 600: data
  // ends"); may be empty.
  std::string Detail;

  // "truncated data: row 41 of 600: data ends".
  std::string Text() const;
  friend bool operator==(const TIOMessage&, const TIOMessage&) = default;
};

// The outcome of one driver operation beyond the abort flag.
struct TIOStatus {
  // A file that repeats one fault on every row must not grow this without end.
  static constexpr size_t kMaxWarnings = 16;

  // The first fault found: later faults are mostly its consequences.
  TIOMessage Failure;
  // Damage a reader repaired or left out while still giving an image.
  std::vector<TIOMessage> Warnings;

  bool HasFailure() const { return Failure.Category != frNone; }
  void Clear() {
    Failure = {};
    Warnings.clear();
  }
  void SetFailure(TIOFailure category, std::string detail) {
    if (HasFailure()) return;
    Failure = {category, std::move(detail)};
  }
  void AddWarning(TIOFailure category, std::string detail) {
    TIOMessage m{category, std::move(detail)};
    for (const TIOMessage& w : Warnings)
      if (w == m) return;
    if (Warnings.size() < kMaxWarnings) Warnings.push_back(std::move(m));
  }
};

// Progress and abort record that readers, writers and filters all receive by
// reference. A codec reports with Step(), tests Aborted() after each row and
// stops when it is true, and calls Fail(category, detail) where it finds bad
// data.
struct TProgressRec {
  using TCallback = std::function<void(void* sender, int percent)>;

  explicit TProgressRec(bool& aborting, TIOStatus* status = nullptr)
      : Aborting(aborting), Status(status) {}

  TCallback Callback;
  void* Sender = nullptr;
  int32_t Value = 0;
  int32_t Total = 0;
  double PercentPerStep = 0.0;
  double PercentPerStep2 = 0.0;
  bool& Aborting;
  // Where reasons go; null when the caller does not want them.
  TIOStatus* Status = nullptr;

  void Report(int percent) const {
    if (Callback) Callback(Sender, percent);
  }
  // Reports trunc(step x PercentPerStep).
  void Step(int64_t step) const {
    if (Callback) Callback(Sender, static_cast<int>(static_cast<double>(step) * PercentPerStep));
  }
  bool Aborted() const { return Aborting; }
  // Stops the operation; the first reason given is kept.
  void Fail(TIOFailure category, std::string detail = {}) {
    Aborting = true;
    if (category == frOutOfMemory) {
      if (std::string limit = TakeStorageLimitRefusal(); !limit.empty()) {
        category = frTooLarge;
        detail = std::move(limit);
      }
    }
    if (Status) Status->SetFailure(category, std::move(detail));
  }
  // The image goes on but is not what the file meant it to be.
  void Warn(TIOFailure category, std::string detail = {}) {
    if (Status) Status->AddWarning(category, std::move(detail));
  }
  // The failure reason given so far (frNone when none was).
  TIOFailure FailureCategory() const { return Status ? Status->Failure.Category : frNone; }
};

}  // namespace ardenvale
