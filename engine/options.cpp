/*
 * Describes the output formats in one fixed table and answers from it what a chosen format offers:
 * its second list, its file extension and the controls it shows. TConvertOptions looks up the
 * table by Type and reaches the format's own list position through a member pointer, so one set of
 * accessors serves every format. Stored options are read and written by walking the rows of
 * OptionSpecs. Those rows take their list sizes from the format table, so the format table has to
 * be buildable without them.
 */
#include "engine/options.h"

#include <algorithm>
#include <filesystem>

#include "engine/builtin_language.h"
#include "engine/ini_file.h"
#include "engine/option_table.h"
#include "imaging/io/format_module.h"
#include "imaging/io/registry.h"

namespace ardenvale::engine {

const std::array<const char*, kColourDepthCount> kColourDepthBuiltin = {
    "黑白", "灰度渐变", "16色", "32色", "64色", "128色", "256色", "24位真彩"};
const std::array<const char*, kColourDepthCount> kColourDepthEnglish = {
    "Black & White", "Gray scale", "16 Color",  "32 Color",
    "64 Color",      "128 Color",  "256 Color", "True color"};

const std::array<const char*, 12> kPaperList = {"A0",        "A1",       "A2",        "A3",
                                                "A4",        "A5",       "A6",        "B5",
                                                "US Letter", "US Legal", "US Ledger", "US Tabloid"};

namespace {

std::vector<std::string> NumberList(int from, int to, int step) {
  std::vector<std::string> v;
  for (int i = from; i <= to; i += step) v.push_back(std::to_string(i));
  return v;
}

// The positions are uneven: 0 to 8 stand for 1 to 9, and 9 to 18 for 10 to 100 in tens. The
// default position 6 therefore means 7.
std::vector<std::string> Jp2List() {
  std::vector<std::string> v = NumberList(1, 9, 1);
  for (int i = 10; i <= 100; i += 10) v.push_back(std::to_string(i));
  return v;
}

const std::vector<std::string>& JpegQualities() {
  static const std::vector<std::string> list = NumberList(10, 100, 5);
  return list;
}

const std::vector<std::string>& PngLevels() {
  static const std::vector<std::string> list = NumberList(0, 9, 1);
  return list;
}

const std::vector<std::string>& TiffCompressions() {
  static const std::vector<std::string> list = {
      "TIFF_UNCOMPRESSED", "TIFF_CCITT1D(B/W)", "TIFF_G3FAX1D(B/W)", "TIFF_G3FAX2D(B/W)",
      "TIFF_G4FAX(B/W)",   "TIFF_LZW",          "TIFF_JPEG",         "TIFF_PACKBITS",
      "TIFF_ZIP",          "TIFF_DEFLATE"};
  return list;
}

const std::vector<std::string>& Jp2Qualities() {
  static const std::vector<std::string> list = Jp2List();
  return list;
}

const std::vector<std::string>& PdfCompressions() {
  static const std::vector<std::string> list = {"PDF_UNCOMPRESSED", "PDF_RLE", "PDF_G3FAX2D(B/W)",
                                                "PDF_G4FAX(B/W)",   "PDF_LZW", "PDF_JPEG"};
  return list;
}

const std::vector<std::string>& PsCompressions() {
  static const std::vector<std::string> list = {"PS_RLE", "PS_G4FAX(B/W)", "PS_G3FAX2D(B/W)",
                                                "PS_JPEG"};
  return list;
}

const std::vector<std::string>& IconSizes() {
  static const std::vector<std::string> list = {"512 x 512", "256 x 256", "128 x 128",
                                                "72 x 72",   "64 x 64",   "48 x 48",
                                                "32 x 32",   "24 x 24",   "16 x 16"};
  return list;
}

// WebP: the JPEG quality numbers, then lossless coding.
const std::vector<std::string>& WebpQualities() {
  // The 19 numbers take positions 0 to 18 and the lossless entry 19, so adding it at the end
  // leaves stored positions unchanged. The default position 13 means 75.
  static const std::vector<std::string> list = [] {
    std::vector<std::string> v = NumberList(10, 100, 5);
    v.push_back(kWebpLosslessEntry);
    return v;
  }();
  return list;
}

const std::vector<std::string>& AvifQualities() {
  static const std::vector<std::string> list = NumberList(10, 100, 5);
  return list;
}

using S = TSecondList;
using O = TConvertOptions;

TOutputFormatSpec Plain(const char* entry, const char* names) {
  return TOutputFormatSpec{entry, names};
}

// The address of list is kept, so it must outlive the table; the callers pass function-local
// statics.
TOutputFormatSpec WithList(const char* entry, const char* names, S kind, int O::*field,
                           const std::vector<std::string>& list) {
  TOutputFormatSpec f{entry, names};
  f.Second = kind;
  f.SecondField = field;
  f.SecondEntries = &list;
  return f;
}

std::array<TOutputFormatSpec, kOutputFormatCount> MakeOutputFormats() {
  // Entry 0 is a language text; a window replaces it with MS_Original of the
  // language it applies.
  static const std::string original = BuiltinText("Messages", "MS_Original");
  // Type indexes this array directly, so the row order must agree with the constants used below.
  // The second argument lists lower-case names separated by single spaces, as
  // OutputFormatByCliName expects. JP2 and J2K share JP2000_Com, so setting the list position for
  // one sets it for both.
  std::array<TOutputFormatSpec, kOutputFormatCount> f = {
      Plain(original.c_str(), "original"),
      Plain("BMP (*.bmp)", "bmp"),
      WithList("JPEG (*.jpg)", "jpeg jpg", S::Quality, &O::JPEG_Com, JpegQualities()),
      WithList("PNG (*.png)", "png", S::Compression, &O::PNG_Com, PngLevels()),
      Plain("GIF (*.gif)", "gif"),
      WithList("TIFF (*.tif)", "tiff tif", S::Compression, &O::Tiff_Com, TiffCompressions()),
      Plain("PCX (*.pcx)", "pcx"),
      Plain("TGA (*.tga)", "tga"),
      Plain("PSD (*.psd)", "psd"),
      WithList("JP2 (*.jp2)", "jp2", S::Compression, &O::JP2000_Com, Jp2Qualities()),
      WithList("J2K (*.j2k)", "j2k", S::Compression, &O::JP2000_Com, Jp2Qualities()),
      Plain("DCX (*.dcx)", "dcx"),
      Plain("WBMP (*.wbmp)", "wbmp"),
      WithList("PDF (*.pdf)", "pdf", S::Compression, &O::PDF_Com, PdfCompressions()),
      WithList("PS (*.ps)", "ps", S::Compression, &O::PS_Com, PsCompressions()),
      WithList("ICON (*.ico)", "ico icon", S::IconSize, &O::ICO_Com, IconSizes()),
      WithList("WEBP (*.webp)", "webp", S::Quality, &O::WEBP_Com, WebpQualities()),
      WithList("AVIF (*.avif)", "avif", S::Quality, &O::AVIF_Com, AvifQualities()),
  };
  f[ofOriginal].ExifBox = true;
  f[ofJPEG].ExifBox = true;
  for (int i : {ofJPEG, ofJP2, ofJ2K}) {
    f[i].ShortColourList = true;
    f[i].QualityList = true;
  }
  for (int i : {ofWEBP, ofAVIF}) f[i].QualityList = true;
  for (int i : {ofTIFF, ofDCX, ofPDF, ofPS, ofICON}) f[i].Mergeable = true;
  for (int i : {ofPDF, ofPS}) f[i].Paper = true;
  f[ofPDF].Margin = true;
  return f;
}

const int* SecondField(const TConvertOptions& o) {
  const TOutputFormatSpec* f = OutputFormat(o.Type);
  return f && f->SecondField ? &(o.*(f->SecondField)) : nullptr;
}

// The stored option behind a format's second list.
const TOptionSpec* SecondOption(int typeIndex) {
  const TOutputFormatSpec* f = OutputFormat(typeIndex);
  if (!f || !f->SecondField) return nullptr;
  for (const TOptionSpec& spec : OptionSpecs()) {
    // get_if gives null for rows whose member is a bool or a colour, so these are passed over.
    const auto* field = std::get_if<int O::*>(&spec.Field);
    if (field && *field == f->SecondField) return &spec;
  }
  return nullptr;
}

}  // namespace

const std::array<TOutputFormatSpec, kOutputFormatCount>& OutputFormats() {
  static const std::array<TOutputFormatSpec, kOutputFormatCount> formats = MakeOutputFormats();
  return formats;
}

const TOutputFormatSpec* OutputFormat(int typeIndex) {
  if (typeIndex < 0 || typeIndex >= kOutputFormatCount) return nullptr;
  return &OutputFormats()[static_cast<size_t>(typeIndex)];
}

const char* OutputFormatEntry(int typeIndex) {
  const TOutputFormatSpec* f = OutputFormat(typeIndex);
  return f ? f->Entry : "";
}

int OutputFormatByCliName(const std::string& name) {
  for (int i = 0; i < kOutputFormatCount; ++i) {
    const std::string names =
        std::string(" ") + OutputFormats()[static_cast<size_t>(i)].CliNames + " ";
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Both sides are padded with spaces so that only whole names match: "jp" is not found in "
    // jpeg jpg ", while "JPG" is, after lowering. A name containing a space is refused because
    // "jpeg jpg" would otherwise match as one piece.
    if (!lower.empty() && lower.find(' ') == std::string::npos &&
        names.find(" " + lower + " ") != std::string::npos)
      return i;
  }
  return -1;
}

const std::vector<std::string>& SecondList(int typeIndex) {
  static const std::vector<std::string> none;
  const TOutputFormatSpec* f = OutputFormat(typeIndex);
  return f && f->SecondEntries ? *f->SecondEntries : none;
}

const char* SecondListKey(int typeIndex) {
  const TOptionSpec* spec = SecondOption(typeIndex);
  return spec ? spec->Key : "";
}

int SecondListDefault(int typeIndex) {
  const TOptionSpec* spec = SecondOption(typeIndex);
  return spec ? static_cast<int>(spec->Default) : 0;
}

bool TConvertOptions::ShortColourList() const {
  const TOutputFormatSpec* f = OutputFormat(Type);
  return f && f->ShortColourList;
}

bool TConvertOptions::ExifVisible() const {
  const TOutputFormatSpec* f = OutputFormat(Type);
  return f && f->ExifBox;
}

// Color is a position in the list currently shown. For a format with the short list it is
// translated to the position in the full list of depths; -1 means that nothing valid is selected.
int TConvertOptions::ColourPosition() const {
  if (ShortColourList()) {
    if (Color < 0 || Color >= static_cast<int>(kShortColourPositions.size())) return -1;
    return kShortColourPositions[static_cast<size_t>(Color)];
  }
  return Color >= 0 && Color < kColourDepthCount ? Color : -1;
}

int TConvertOptions::SecondIndex() const {
  const int* f = SecondField(*this);
  return f ? *f : -1;
}

void TConvertOptions::SetSecondIndex(int index) {
  // The cast is allowed because this method is not const, so the object behind the pointer is not
  // const either. The index is stored unchecked, and SecondText answers with an empty string when
  // it is outside the list.
  if (const int* f = SecondField(*this)) *const_cast<int*>(f) = index;
}

std::string TConvertOptions::SecondText() const {
  const auto& list = SecondList(Type);
  const int i = SecondIndex();
  if (i < 0 || i >= static_cast<int>(list.size())) return {};
  return list[static_cast<size_t>(i)];
}

std::string OutputFormatExtension(int typeIndex) {
  if (typeIndex <= 0 || typeIndex >= kOutputFormatCount) return {};
  const std::string text = OutputFormatEntry(typeIndex);
  const size_t star = text.find('*');
  if (star == std::string::npos || text.size() < 2) return {};
  // Takes what lies between the star and the closing bracket: in "JPEG (*.jpg)" the star is at 6
  // and the length is 12, so four characters from 7 give ".jpg".
  return text.substr(star + 1, text.size() - 1 - (star + 1));
}

TOutputType ResolveOutputType(int typeIndex, const std::string& sourcePath) {
  if (typeIndex > 0) {
    const std::string ext = OutputFormatExtension(typeIndex);
    return {FileTypeFromExtension(ext), ext};
  }
  const std::string ext = std::filesystem::path(sourcePath).extension().string();
  const int32_t t = FileTypeFromExtension(ext);
  const TFormatModule* m = FindFormat(t);
  // The source's extension is returned as it was spelled. A type without a format module, or one
  // whose module does not keep its format, falls through to JPEG.
  if (m && m->KeepsSourceFormat) return {t, ext};
  return {ftJPEG, ".jpg"};
}

int EntryNumber(const std::string& entry, int fallback) {
  int64_t v = 0;
  return ParseInteger(entry, v) ? static_cast<int>(v) : fallback;
}

int IconSizeOfEntry(const std::string& entry) {
  // Three characters hold the width of every entry in IconSizes: "512 x 512" gives "512", and "72
  // x 72" gives "72 ", whose blank is then removed. An empty entry, as SecondText returns for no
  // selection, ends in 48.
  std::string first = entry.substr(0, std::min<size_t>(3, entry.size()));
  std::erase(first, ' ');
  return EntryNumber(first, 48);
}

namespace {

// A stored value for one row, with the row's rule for values outside its
// range.
int64_t ReadStored(const TIniFile& ini, const std::string& section, const TOptionSpec& spec) {
  switch (spec.Kind) {
    case TOptionKind::Boolean:
      return ini.ReadBool(section, spec.Key, spec.Default != 0) ? 1 : 0;
    case TOptionKind::Colour:
      // Colours skip the range rules below; only the low 32 bits are kept.
      return ini.ReadInteger(section, spec.Key, spec.Default) & 0xFFFFFFFF;
    case TOptionKind::Index:
    case TOptionKind::Integer:
      break;
  }
  // HasKey separates an empty field from a missing one, which ReadInteger treats alike.
  // "DPIvalue=" reads as 10, while no DPIvalue line gives the default 72.
  if (spec.EmptyValue && ini.HasKey(section, spec.Key) &&
      Trim(ini.ReadString(section, spec.Key, "")).empty())
    return *spec.EmptyValue;
  const int64_t v = ini.ReadInteger(section, spec.Key, spec.Default);
  // Text that is not a number has already become the default. Of the numbers outside the range,
  // DPIvalue=900 is clamped to 500, ShuiYinPos=12 falls back to 5, and JPEG_Com=40 becomes -1.
  if (v >= spec.Min && v <= spec.Max) return v;
  switch (spec.OutOfRange) {
    case TOutOfRange::Clamp:
      return std::clamp(v, spec.Min, spec.Max);
    case TOutOfRange::Default:
      return spec.Default;
    case TOutOfRange::None:
      return -1;
  }
  return spec.Default;
}

}  // namespace

bool KeptIn(const TOptionSpec& spec, TOptionFile file) {
  if (!spec.Key) return false;
  switch (spec.Store) {
    case TOptionStore::Both:
      return true;
    case TOptionStore::SettingsOnly:
      return file == TOptionFile::Settings;
    case TOptionStore::TemplateOnly:
      return file == TOptionFile::Template;
  }
  return false;
}

// Every option kept in this file is set, to its default when the key is missing; the others stay
// as they were in o. Color is checked once more after the loop because its row comes before the
// Type row, so the loop can hold it only to the full list. The table must contain a "Color" row,
// since the pointer is used without a test.
void ReadOptions(const TIniFile& ini, const std::string& s, TConvertOptions& o, TOptionFile file) {
  for (const TOptionSpec& spec : OptionSpecs())
    if (KeptIn(spec, file)) SetOptionValue(spec, o, ReadStored(ini, s, spec));
  // The colour list shown depends on the output format read with it.
  if (const TOptionSpec* colour = OptionByKey("Color"); o.Color > OptionMax(*colour, o))
    o.Color = -1;
}

// Keys not kept in this file are neither written nor removed from ini. A list position of -1 is
// written as it is and reads back as -1, being outside the row's range.
void WriteOptions(TIniFile& ini, const std::string& s, const TConvertOptions& o, TOptionFile file) {
  for (const TOptionSpec& spec : OptionSpecs()) {
    if (!KeptIn(spec, file)) continue;
    if (spec.Kind == TOptionKind::Boolean)
      ini.WriteBool(s, spec.Key, OptionValue(spec, o) != 0);
    else
      ini.WriteInteger(s, spec.Key, OptionValue(spec, o));
  }
}

}  // namespace ardenvale::engine
