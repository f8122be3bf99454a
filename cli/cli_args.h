#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/options.h"

namespace ardenvale::cli {

struct TConvertCommand {
  engine::TConvertOptions Options;
  std::vector<std::string> Inputs;
  std::string OutputFolder;
  std::string Watermark;
  // The watermark image a template brought (PNG bytes); used when Watermark
  // is empty.
  std::string TemplateWatermark;
  bool Recurse = false;
  int Page = 0;  // zero-based
  bool AllPages = false;
  int Jobs = 0;  // 0: the number of cores
  bool Quiet = false;
  // Damage a reader reports fails the file instead of a warning.
  bool Strict = false;
  // Resource limits for one image; 0 keeps the default (or the environment's).
  int64_t LimitPixels = 0;
  int64_t LimitMemory = 0;
};

struct TInfoCommand {
  std::vector<std::string> Files;
  bool Json = false;
  int64_t LimitPixels = 0;
  int64_t LimitMemory = 0;
};

// Thrown for a bad command line; the message names the option and the
// allowed values.
struct TUsageError {
  std::string Message;
};

// Parses the arguments after "convert".
TConvertCommand ParseConvert(const std::vector<std::string>& args);
TInfoCommand ParseInfo(const std::vector<std::string>& args);

// Help texts; the convert help is made from the option and format tables.
std::string ConvertHelp();
extern const char* const kInfoHelp;
extern const char* const kFormatsHelp;
extern const char* const kMainHelp;

}  // namespace ardenvale::cli
