#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/options.h"

namespace ardenvale {
class TPxBitmap;
}

namespace ardenvale::engine {

// One entry of the source list.
struct TSourceEntry {
  std::string Path;  // full path of the source file
  int32_t Page = 0;  // page index within the file
  bool Ticked = true;
  // Where the output goes; empty: a name made from the output folder and
  // the source's base name. A given path is used as it is (no numbering),
  // and its folder is created when missing.
  std::string OutputPath = {};
};

// What a run reports and asks while it works. The main window and the
// command line implement it; tests answer it directly.
class TRunListener {
 public:
  virtual ~TRunListener() = default;
  // Start of an entry (also an unticked one): the file name being processed.
  virtual void OnEntry(const std::string& /*fileName*/) {}
  // Progress bar: Position of Total (200 parts per ticked entry).
  virtual void OnProgress(int64_t /*position*/, int64_t /*total*/) {}
  // Tested between entries: has the user asked to cancel?
  virtual bool CancelRequested() { return false; }
  // After a cancel request: true stops the run, false goes on (and clears
  // the request).
  virtual bool ConfirmStop() { return true; }
  // An output file was written.
  virtual void OnOutput(const std::string& /*sourcePath*/, const std::string& /*outputPath*/) {}
  // An entry failed; Reason says why ("truncated data: row 41 of 600: data
  // ends").
  virtual void OnFailure(const std::string& /*sourcePath*/, const std::string& /*reason*/) {}
  // An entry was converted, but its reader reported damage it repaired or
  // left out.
  virtual void OnWarning(const std::string& /*sourcePath*/, const std::string& /*text*/) {}
  // True when damage a reader reports makes the entry fail instead of being
  // written with a warning.
  virtual bool WarningsAreFailures() const { return false; }
};

enum class TRunOutcome { Succeeded, Failed, Cancelled };

// A source path with what was said of it.
struct TRunNote {
  std::string Path;
  std::string Text;
};

struct TRunResult {
  TRunOutcome Outcome = TRunOutcome::Succeeded;
  std::vector<std::string> FailedPaths;
  // "\r\n" + path for every failure, in order.
  std::string FailureText;
  // Every failure with its reason, in order (one per failed path).
  std::vector<TRunNote> Failures;
  // Damage reported by the readers of converted entries, in order.
  std::vector<TRunNote> Warnings;
  std::string LastOutputPath;
  // Images written (pages, when merging).
  int32_t Written = 0;
  // The file of a merged run; empty when the run wrote no page, or merged
  // nothing.
  std::string MergedPath;
};

// Start-command checks, in order; the first that applies stops the command.
enum class TStartProblem { None, ListEmpty, NothingTicked, FolderMissing, FolderNotWritable };
TStartProblem CheckStart(const std::vector<TSourceEntry>& entries, const std::string& outputFolder);
// Message key of a start problem ("" for None).
const char* StartProblemMessageKey(TStartProblem problem);

// Whether a run with these options writes all its images into one file.
bool MergesOutputs(const TConvertOptions& options);

// Converts every ticked entry, in list order, into OutputFolder. With InOne
// and an output format that can hold several images, every image becomes a
// page of one file named after the first image written.
TRunResult RunConversion(const TConvertOptions& options, const std::vector<TSourceEntry>& entries,
                         const std::string& outputFolder, const TPxBitmap* watermark,
                         TRunListener& listener);

// The same run with Jobs entries converted at a time. Output names are given
// in list order, so the names and bytes equal those of RunConversion. The
// listener is called from the workers but never from two at once; progress
// counts finished entries (200 parts each).
TRunResult RunConversionParallel(const TConvertOptions& options,
                                 const std::vector<TSourceEntry>& entries,
                                 const std::string& outputFolder, const TPxBitmap* watermark,
                                 TRunListener& listener, int jobs);

}  // namespace ardenvale::engine
