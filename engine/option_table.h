#pragma once

// Every option of the conversion settings declared once: its settings-file
// key, the window's control, the command line's flag, type, default and range.
// The settings file, template files, the window's controls and the command
// line all read these rows, so a range is written in one place only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "engine/options.h"

namespace ardenvale::engine {

class TIniFile;

enum class TOptionKind : uint8_t {
  Index,    // a position in a list; a stored value outside it selects nothing (-1)
  Integer,  // a number in [Min, Max]
  Boolean,
  Colour,  // a TColor (0x00BBGGRR)
};

// The files that keep a stored option.
enum class TOptionStore : uint8_t {
  Both,
  SettingsOnly,  // the settings file, never a template
  TemplateOnly,  // a template, never the settings file
};

// What reading a stored integer outside [Min, Max] gives.
enum class TOutOfRange : uint8_t {
  Clamp,    // the nearest end, as a spin control does
  Default,  // the default
  None,     // -1: nothing selected
};

struct TOptionSpec {
  const char* Key = nullptr;      // settings-file key; null: the option is not stored
  const char* Control = nullptr;  // object name of the window's control
  const char* Flag = nullptr;     // command-line flag that sets it; null: only through --set
  TOptionKind Kind = TOptionKind::Integer;
  std::variant<int TConvertOptions::*, bool TConvertOptions::*, TColor TConvertOptions::*> Field;
  int64_t Default = 0;
  int64_t Min = 0;
  int64_t Max = 0;
  int32_t Step = 1;
  TOutOfRange OutOfRange = TOutOfRange::Clamp;
  // The value an empty stored field reads as, when it is not the default.
  std::optional<int64_t> EmptyValue;
  TOptionStore Store = TOptionStore::Both;
  // Part of where and how the watermark is drawn: a template that leaves the
  // watermark off leaves these as they are.
  bool WatermarkPlacement = false;
};

// All rows, stored options first in the order of the settings file.
std::span<const TOptionSpec> OptionSpecs();
// The row of a settings key (any case), a control or a flag; null if none.
const TOptionSpec* OptionByKey(const std::string& key);
const TOptionSpec* OptionByControl(const std::string& control);
const TOptionSpec* OptionByFlag(const std::string& flag);
// The row's range for an option set: the colour list is shorter for the
// formats that show only grey and true colour.
int64_t OptionMax(const TOptionSpec& spec, const TConvertOptions& options);

// Whether File keeps the option of Spec.
bool KeptIn(const TOptionSpec& spec, TOptionFile file);

// The row's value in an option set, as an integer (booleans 0/1).
int64_t OptionValue(const TOptionSpec& spec, const TConvertOptions& options);
void SetOptionValue(const TOptionSpec& spec, TConvertOptions& options, int64_t value);

// Checks a value given as text for a row, as --set KEY=VALUE does: false with
// a message naming the allowed values when it is not a whole number in the
// row's range (0 or 1 for switches).
bool ParseOptionValue(const TOptionSpec& spec, const TConvertOptions& options,
                      const std::string& text, int64_t& value, std::string& message);

}  // namespace ardenvale::engine
