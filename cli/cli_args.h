#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/options.h"

namespace ardenvale::cli {

// What happens when an output file is already there.
enum class TExisting { Fail, Overwrite, Skip };

struct TConvertCommand {
  engine::TConvertOptions Options;
  std::vector<std::string> Inputs;
  // A folder, a file (one source, an extension naming a format), or "-" for
  // standard output.
  std::string Output;
  std::string Watermark;
  // The watermark image a template brought (PNG bytes); used when Watermark
  // is empty.
  std::string TemplateWatermark;
  bool Recurse = false;
  int Page = 0;  // zero-based
  bool AllPages = false;
  int Jobs = 0;  // 0: the number of cores
  bool Quiet = false;
  bool Verbose = false;
  bool DryRun = false;
  // Output names carry the window's number ("photo-001.png").
  bool Numbered = false;
  TExisting Existing = TExisting::Fail;
  // --quality was given (it is checked against the sources once they are
  // known when no --format is given).
  bool QualityGiven = false;
  bool FormatGiven = false;
  // Damage a reader reports fails the file instead of a warning.
  bool Strict = false;
  // Resource limits for one image; 0 keeps the default (or the environment's).
  int64_t LimitPixels = 0;
  int64_t LimitMemory = 0;
  // Source names read from this file ("-": standard input), one a line or,
  // with NulSeparated, ended by NUL bytes.
  std::string FilesFrom;
  bool NulSeparated = false;
  // This run converts the files whose position in the sorted list, modulo
  // ShardCount, is ShardIndex.
  int ShardIndex = 0;
  int ShardCount = 1;
};

struct TInfoCommand {
  std::vector<std::string> Files;
  bool Json = false;
  // A line per file made from this template ("%w x %h"); empty: the plain
  // description.
  std::string Template;
  bool HasTemplate = false;
  int64_t LimitPixels = 0;
  int64_t LimitMemory = 0;
};

// Thrown for a bad command line; the message names the option and the
// allowed values.
struct TUsageError {
  std::string Message;
};

// Turns GNU-style arguments into one argument per option and value:
// "--opt=value" becomes "--opt" "value", "-j4" becomes "-j" "4", "-rq"
// becomes "-r" "-q", and everything after "--" is kept as a source, marked
// by a leading "--" entry of its own. Options named in ValueOptions take a
// value; Flags take none. An unknown option is a usage error that suggests
// the nearest known one.
std::vector<std::string> NormaliseArguments(const std::vector<std::string>& args,
                                            const std::vector<std::string>& valueOptions,
                                            const std::vector<std::string>& flags);

// The known option nearest to Word, for "did you mean"; empty when none is
// close.
std::string NearestOption(const std::string& word, const std::vector<std::string>& known);

// Parses the arguments after "convert".
TConvertCommand ParseConvert(const std::vector<std::string>& args);
TInfoCommand ParseInfo(const std::vector<std::string>& args);

// Help texts; the convert help is made from the option and format tables.
std::string ConvertHelp();
extern const char* const kInfoHelp;
extern const char* const kFormatsHelp;
extern const char* const kMainHelp;
// "ardenvale-cli 0.1.0".
std::string VersionText();

// Every long option of a command, for the help, the man page and completion
// checks.
std::vector<std::string> ConvertOptionNames();
std::vector<std::string> InfoOptionNames();

}  // namespace ardenvale::cli
