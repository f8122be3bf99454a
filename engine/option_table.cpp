/*
 * Builds one static table with a row per conversion option and offers lookups by key, control or
 * flag as well as access to an option's value. A row holds a pointer to a TConvertOptions member
 * in a variant, so callers pass values as int64_t without knowing the member's type. Small
 * builders fill the rows by kind, and With and Placement adjust those that differ. Checking text
 * against a row needs the option set too, because the colour range depends on the chosen output
 * format.
 */
#include "engine/option_table.h"

#include <algorithm>
#include <array>

#include "engine/ini_file.h"

namespace ardenvale::engine {

namespace {

using O = TConvertOptions;
using K = TOptionKind;

// The value is a zero-based position, so a list of count entries ends at count - 1. The JPEG list
// runs from 10 to 100 in steps of 5 and has 19 entries: Max is 18, and the default position 16
// means quality 90.
TOptionSpec Index(const char* key, const char* control, int O::*field, int64_t def, int64_t count) {
  TOptionSpec s;
  s.Key = key;
  s.Control = control;
  s.Kind = K::Index;
  s.Field = field;
  s.Default = def;
  s.Min = 0;
  s.Max = count - 1;
  s.OutOfRange = TOutOfRange::None;
  return s;
}

// The step is recorded in the row but not enforced: ReadStored and ParseOptionValue take any
// number from lo to hi. OutOfRange keeps its initial Clamp.
TOptionSpec Integer(const char* key, const char* control, const char* flag, int O::*field,
                    int64_t def, int64_t lo, int64_t hi, int32_t step = 1) {
  TOptionSpec s;
  s.Key = key;
  s.Control = control;
  s.Flag = flag;
  s.Kind = K::Integer;
  s.Field = field;
  s.Default = def;
  s.Min = lo;
  s.Max = hi;
  s.Step = step;
  return s;
}

TOptionSpec Boolean(const char* key, const char* control, const char* flag, bool O::*field,
                    bool def) {
  TOptionSpec s;
  s.Key = key;
  s.Control = control;
  s.Flag = flag;
  s.Kind = K::Boolean;
  s.Field = field;
  s.Default = def ? 1 : 0;
  s.Min = 0;
  s.Max = 1;
  return s;
}

// Called while the rows are being built, so SecondList and the format table behind it must not
// call Rows or OptionSpecs: re-entering the initialisation of a function's static is undefined.
int64_t ListSize(int typeIndex) {
  return static_cast<int64_t>(SecondList(typeIndex).size());
}

template <class T>
T With(T spec, auto&& change) {
  change(spec);
  return spec;
}

TOptionSpec Placement(TOptionSpec spec) {
  spec.WatermarkPlacement = true;
  return spec;
}

// Stored options in the order of the settings file, then the ones that are
// never stored.
const std::vector<TOptionSpec>& Rows() {
  // Built once on first use and never changed afterwards, so the row pointers returned by the
  // lookups stay valid. WriteOptions adds new keys in this order.
  static const std::vector<TOptionSpec> rows = {
      Index("JPEG_Com", "ComboBoxCom", &O::JPEG_Com, 16, ListSize(ofJPEG)),
      Index("PNG_Com", "ComboBoxCom", &O::PNG_Com, 5, ListSize(ofPNG)),
      Index("Tiff_Com", "ComboBoxCom", &O::Tiff_Com, 1, ListSize(ofTIFF)),
      Index("JP2000_Com", "ComboBoxCom", &O::JP2000_Com, 6, ListSize(ofJP2)),
      Index("PDF_Com", "ComboBoxCom", &O::PDF_Com, 4, ListSize(ofPDF)),
      Index("PS_Com", "ComboBoxCom", &O::PS_Com, 3, ListSize(ofPS)),
      Index("ICO_Com", "ComboBoxCom", &O::ICO_Com, 0, ListSize(ofICON)),
      // Templates keep the key list other installations read, so the two
      // newer quality lists live in the settings file only.
      With(Index("WEBP_Com", "ComboBoxCom", &O::WEBP_Com, 13, ListSize(ofWEBP)),
           [](TOptionSpec& s) { s.Store = TOptionStore::SettingsOnly; }),
      With(Index("AVIF_Com", "ComboBoxCom", &O::AVIF_Com, 10, ListSize(ofAVIF)),
           [](TOptionSpec& s) { s.Store = TOptionStore::SettingsOnly; }),
      Index("Color", "ComboBoxColor", &O::Color, 1, kColourDepthCount),
      Boolean("DPI", "CheckBoxDPI", nullptr, &O::DPI, false),
      With(Integer("DPIvalue", "SpinEditDPI", "--dpi", &O::DPIvalue, 72, 10, 500),
           [](TOptionSpec& s) { s.EmptyValue = 10; }),
      Index("Type", "ComboBoxType", &O::Type, 0, kOutputFormatCount),
      Boolean("Exif", "CheckBoxExif", "--keep-exif", &O::Exif, false),
      Integer("PDFMargin", "SpinEditMargin", "--margin", &O::PDFMargin, 0, 0, 5),
      Boolean("InOne", "CheckBoxInOne", "--merge", &O::InOne, false),
      With(Boolean("IcoTran", "CheckBoxIcoTran", "--ico-transparent", &O::IcoTran, false),
           [](TOptionSpec& s) { s.Store = TOptionStore::SettingsOnly; }),
      Boolean("Rotate90", "CheckBoxRotate", nullptr, &O::Rotate90, false),
      Index("RotateIdx", "ComboBoxRote", &O::RotateIdx, 0, kRotationCount),
      Boolean("Resize", "CheckBoxResize", nullptr, &O::Resize, false),
      Boolean("UseScale", "RadioGroupResize", nullptr, &O::UseScale, true),
      Integer("Scale", "RzSpinEditScale", "--scale", &O::Scale, 100, 5, 10000, 5),
      Index("ResizeCut", "RadioGroupSize", &O::ResizeCut, 0, 3),
      Integer("Width", "SpinEditWidth", "--size", &O::Width, 640, 5, 30000, 5),
      Integer("Height", "SpinEditHeight", "--size", &O::Height, 480, 5, 30000, 5),
      Boolean("Fill", "CheckBoxFill", nullptr, &O::Fill, false),
      With(TOptionSpec{},
           [](TOptionSpec& s) {
             s.Key = "FillColor";
             s.Control = "PanelColor";
             s.Flag = "--fill";
             s.Kind = K::Colour;
             s.Field = &O::FillColor;
             // Min and Default keep their initial zero, which makes the accepted range 0 to
             // 16777215.
             s.Max = 0xFFFFFF;
           }),
      With(Boolean("ShuiYin", "CheckBoxShuiYin", nullptr, &O::ShuiYin, false),
           [](TOptionSpec& s) { s.Store = TOptionStore::TemplateOnly; }),
      Placement(Integer("ShuiYinLR", "RzSpinEditLR", "--wm-margin", &O::ShuiYinLR, 0, 0, 500, 5)),
      Placement(Integer("ShuiYinTB", "RzSpinEditTB", "--wm-margin", &O::ShuiYinTB, 0, 0, 500, 5)),
      Placement(Integer("ShuiYinTrans", "RzSpinEditTrans", "--wm-opacity", &O::ShuiYinTrans, 255, 0,
                        255, 5)),
      Placement(Integer("ShuiYinScale", "RzSpinEditWMScale", "--wm-scale", &O::ShuiYinScale, 100,
                        10, 1000, 10)),
      Placement(With(Integer("ShuiYinPos", nullptr, "--wm-pos", &O::ShuiYinPos, 5, 1, 9),
                     [](TOptionSpec& s) { s.OutOfRange = TOutOfRange::Default; })),
      // Never stored, so a new session starts with brightness and contrast
      // untouched.
      Index(nullptr, "RadioGroupBright", &O::BrightMode, 2, 3),
      Integer(nullptr, "SpinEditBrightValue", "--brightness", &O::BrightValue, 0, 0, 100, 5),
      Index(nullptr, "RadioGroupContrast", &O::ContrastMode, 2, 3),
      Integer(nullptr, "SpinEditContrastValue", "--contrast", &O::ContrastValue, 0, 0, 100, 5),
  };
  return rows;
}

// Rows that are never stored have a null key, which must not reach the std::string parameter of
// EqualsNoCase.
bool SameNoCase(const char* a, const std::string& b) {
  return a && EqualsNoCase(a, b);
}

}  // namespace

std::span<const TOptionSpec> OptionSpecs() {
  return Rows();
}

const TOptionSpec* OptionByKey(const std::string& key) {
  for (const TOptionSpec& s : Rows())
    if (SameNoCase(s.Key, key)) return &s;
  return nullptr;
}

const TOptionSpec* OptionByControl(const std::string& control) {
  // Several rows share a control, and the first one is returned: "ComboBoxCom" gives the JPEG_Com
  // row whatever format is selected.
  for (const TOptionSpec& s : Rows())
    if (s.Control && control == s.Control) return &s;
  return nullptr;
}

const TOptionSpec* OptionByFlag(const std::string& flag) {
  // Flags are shared as well: "--size" finds the Width row and "--wm-margin" the ShuiYinLR row, so
  // the second value of each pair needs its own lookup by key or control.
  for (const TOptionSpec& s : Rows())
    if (s.Flag && flag == s.Flag) return &s;
  return nullptr;
}

int64_t OptionMax(const TOptionSpec& spec, const TConvertOptions& options) {
  // The type is tested first because std::get throws when the variant holds another member type.
  // Only the Color row can get a shorter range; the others return their fixed Max.
  if (std::holds_alternative<int O::*>(spec.Field) && std::get<int O::*>(spec.Field) == &O::Color &&
      options.ShortColourList())
    return static_cast<int64_t>(kShortColourPositions.size()) - 1;
  return spec.Max;
}

int64_t OptionValue(const TOptionSpec& spec, const TConvertOptions& options) {
  return std::visit([&](auto field) -> int64_t { return static_cast<int64_t>(options.*field); },
                    spec.Field);
}

void SetOptionValue(const TOptionSpec& spec, TConvertOptions& options, int64_t value) {
  std::visit(
      [&](auto field) {
        using T = std::remove_reference_t<decltype(options.*field)>;
        // Chosen at compile time for each member type. A bool takes any non-zero value as true;
        // the other types are cast without a range check, so the caller must have checked the
        // value, and -1 for "nothing selected" passes through.
        if constexpr (std::is_same_v<T, bool>)
          options.*field = value != 0;
        else
          options.*field = static_cast<T>(value);
      },
      spec.Field);
}

bool ParseOptionValue(const TOptionSpec& spec, const TConvertOptions& options,
                      const std::string& text, int64_t& value, std::string& message) {
  const int64_t hi = OptionMax(spec, options);
  std::string allowed;
  if (spec.Kind == K::Boolean)
    allowed = "0 or 1";
  else if (spec.Kind == K::Colour)
    allowed = "a colour number from 0 to " + std::to_string(hi) + " (0x00BBGGRR)";
  else
    allowed = "a whole number from " + std::to_string(spec.Min) + " to " + std::to_string(hi);
  // The range test comes after parsing, so value may already hold the refused number when this
  // returns false. For Color the limit follows options.Type, so the format has to be set before
  // its colour is checked.
  if (!ParseInteger(text, value) || value < spec.Min || value > hi) {
    message = "'" + text + "' is not " + allowed;
    return false;
  }
  return true;
}

}  // namespace ardenvale::engine
