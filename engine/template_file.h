#pragma once

// Template files (".ecv"): a stored set of conversion options and, when the
// watermark is on, the watermark image. A template is a small container of
// ASCII fields without terminators or padding between records:
//
//   "ORVEXSTORE"                      signature, 10 bytes
//   8 decimal digits (zero-padded)    length L of the options INI
//   L bytes                           the options INI
//   then for every further file:
//   20 characters                     its name, right-aligned (blank-padded)
//   8 decimal digits (zero-padded)    its length M
//   M bytes                           its bytes
//
// The fixed widths limit names to 20 characters and lengths to 99 999 999.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/options.h"

namespace ardenvale::engine {

inline constexpr char kTemplateSignature[] = "ORVEXSTORE";
inline constexpr char kTemplateSection[] = "CONVERT";
// The name the watermark image travels under: the watermark cache's.
inline constexpr char kTemplateWatermarkName[] = "Wpng.w";
inline constexpr size_t kTemplateNameWidth = 20;
inline constexpr size_t kTemplateLengthWidth = 8;
inline constexpr int64_t kTemplateMaxLength = 99'999'999;

// A file embedded after the options.
struct TTemplateFile {
  std::string Name;  // without folder
  std::string Data;
};

struct TTemplate {
  std::string OptionsIni;
  std::vector<TTemplateFile> Files;
};

// The container's bytes; empty when the options are empty, a name is empty
// or longer than 20 characters, or a length needs more than 8 digits.
std::optional<std::string> PackTemplate(const TTemplate& content);

enum class TTemplateResult : uint8_t {
  Ok,
  // No signature, or the options' length is not a positive number: not a
  // template at all.
  Foreign,
  // A record runs past the end of the data.
  Truncated,
  // The file cannot be opened or read.
  Unreadable,
};

// Splits a container. After the options, records follow while data is left;
// a record length that is not a positive number ends them. Content is only
// changed on success.
TTemplateResult UnpackTemplate(std::string_view bytes, TTemplate& content);

// Writes Path; an existing file is replaced only once the new one is
// complete. False when the content cannot be packed or the file written.
bool SaveTemplateFile(const std::string& path, const TTemplate& content);
TTemplateResult LoadTemplateFile(const std::string& path, TTemplate& content);

// The options INI of a template: the CONVERT section with the keys a
// template keeps, in the settings file's order.
std::string TemplateOptionsText(const TConvertOptions& options);

// Takes a template's options INI into Options: the keys it lacks take their
// defaults, the watermark placement keys count only when the template turns
// the watermark on, and options templates do not keep stay as they are.
void ApplyTemplateOptions(const std::string& optionsIni, TConvertOptions& options);

// The first embedded file, which a template uses for its watermark image;
// null when there is none.
const TTemplateFile* TemplateWatermark(const TTemplate& content);

}  // namespace ardenvale::engine
