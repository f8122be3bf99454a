#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/types.h"

namespace ardenvale::engine {

class TIniFile;

// The output format list. Entry texts are the language-independent codes the
// engine compares; only entry 0 is a language text (MS_Original of the
// built-in language, replaced by the language a window applies).
inline constexpr int kOutputFormatCount = 18;
enum TOutputFormatIndex : int {
  ofOriginal = 0,
  ofBMP,
  ofJPEG,
  ofPNG,
  ofGIF,
  ofTIFF,
  ofPCX,
  ofTGA,
  ofPSD,
  ofJP2,
  ofJ2K,
  ofDCX,
  ofWBMP,
  ofPDF,
  ofPS,
  ofICON,
  ofWEBP,
  ofAVIF
};

struct TConvertOptions;

// What the second list of a format holds and how its label reads.
enum class TSecondList : uint8_t { None, Quality, Compression, IconSize };

// One entry of the output format list with everything the window, the command
// line and the run decide by it.
struct TOutputFormatSpec {
  const char* Entry;     // "BMP (*.bmp)"
  const char* CliNames;  // names ardenvale-cli --format takes, blank-separated
  TSecondList Second = TSecondList::None;
  // The option that keeps the second list's choice, and the list itself.
  int TConvertOptions::*SecondField = nullptr;
  const std::vector<std::string>* SecondEntries = nullptr;
  bool QualityList = false;      // the second list's entries are quality numbers
  bool ShortColourList = false;  // only grey and true colour are offered
  bool Mergeable = false;        // all outputs can go into one file
  bool Paper = false;            // a paper size applies
  bool Margin = false;           // a page margin applies
  bool ExifBox = false;          // the source's EXIF block can be kept
};

// The entries in list order.
const std::array<TOutputFormatSpec, kOutputFormatCount>& OutputFormats();
// The entry at Index, or null outside the list.
const TOutputFormatSpec* OutputFormat(int typeIndex);
// The built-in text of entry Index ("" outside the list).
const char* OutputFormatEntry(int typeIndex);
// The index whose command-line names include Name (any case), -1 if none.
int OutputFormatByCliName(const std::string& name);

// Colour depth list (positions 0..7).
inline constexpr int kColourDepthCount = 8;
extern const std::array<const char*, kColourDepthCount> kColourDepthBuiltin;
extern const std::array<const char*, kColourDepthCount> kColourDepthEnglish;
// Positions of the two-entry list shown for JPEG, JP2 and J2K.
inline constexpr std::array<int, 2> kShortColourPositions = {1, 7};

extern const std::array<const char*, 12> kPaperList;
// Choices of the rotation list, RotateIdx 0..4: 90 degrees anticlockwise, 90
// clockwise, 180, flip vertically, flip horizontally. Their texts belong to
// the languages (ComboBoxRote.Items).
inline constexpr int kRotationCount = 5;

// The last entry of the WebP quality list: lossless coding.
inline constexpr const char* kWebpLosslessEntry = "LOSSLESS";

// The second list (quality, compression or icon size) of an output format;
// empty for formats without one.
const std::vector<std::string>& SecondList(int typeIndex);
// The settings key that stores the second list's selection ("" when none).
const char* SecondListKey(int typeIndex);
int SecondListDefault(int typeIndex);

// The option set of a run; fields carry their settings keys.
struct TConvertOptions {
  int Type = 0;   // -1: no output format selected
  int Color = 1;  // index into the colour list shown; -1: none
  int JPEG_Com = 16;
  int PNG_Com = 5;
  int Tiff_Com = 1;
  int JP2000_Com = 6;
  int PDF_Com = 4;
  int PS_Com = 3;
  int ICO_Com = 0;
  int WEBP_Com = 13;
  int AVIF_Com = 10;
  bool DPI = false;
  int DPIvalue = 72;
  bool Exif = false;
  int PDFMargin = 0;
  std::string Paper = "A4";
  bool InOne = false;
  bool IcoTran = false;
  bool Rotate90 = false;
  int RotateIdx = 0;
  bool Resize = false;
  bool UseScale = true;
  int Scale = 100;
  int ResizeCut = 0;
  int Width = 640;
  int Height = 480;
  bool Fill = false;
  TColor FillColor = 0;
  int BrightMode = 2;  // 0 increase, 1 decrease, 2 no change
  int BrightValue = 0;
  int ContrastMode = 2;
  int ContrastValue = 0;
  bool ShuiYin = false;
  int ShuiYinLR = 0;
  int ShuiYinTB = 0;
  int ShuiYinTrans = 255;
  int ShuiYinScale = 100;
  int ShuiYinPos = 5;  // 1..9, -1 none
  bool Rename = true;  // numbered output names (false: overwrite)

  // --- run settings the command line gives; never stored in settings files
  // or templates, and the window leaves them at their defaults.
  // JPEG quality 1..100 used in place of the quality list's entry; 0: the
  // list decides.
  int JpegQualityValue = 0;
  // Images that already fit the target are not scaled up.
  bool NoEnlarge = false;
  // The source's EXIF block goes into every output whose writer can carry it
  // (JPEG, TIFF, PNG), not only where the EXIF box is shown.
  bool ExifAnyFormat = false;
  // No metadata at all in the outputs: no EXIF, no ICC profile.
  bool StripMetadata = false;

  // Whether the EXIF box is shown for the chosen format (JPEG output or the
  // source's format); KeepExif applies only then.
  bool ExifVisible() const;

  // --- derived values
  bool HasOutputFormat() const { return Type >= 0 && Type < kOutputFormatCount; }
  const char* TypeText() const { return OutputFormatEntry(Type); }
  bool IsType(int index) const { return Type == index; }
  // JPEG, JP2 and J2K show the two-entry colour list.
  bool ShortColourList() const;
  // Colour position -1..7 resolved from the list shown.
  int ColourPosition() const;
  // Selected entry of the current format's second list ("" when none).
  int SecondIndex() const;
  void SetSecondIndex(int index);
  std::string SecondText() const;
};

// Extension of an output format entry: the text between the first "*" and the
// last character ("BMP (*.bmp)" gives ".bmp").
std::string OutputFormatExtension(int typeIndex);
// Output file type and extension for a source path; entry 0 keeps the
// source's type when it is one of the writable formats, else JPEG ".jpg".
struct TOutputType {
  int32_t FileType = 0;
  std::string Extension;
};
TOutputType ResolveOutputType(int typeIndex, const std::string& sourcePath);
// An icon size entry's number: its first three characters without blanks, 48
// when that is not a number.
int IconSizeOfEntry(const std::string& entry);
// Number of a numeric entry, Fallback when it is not one.
int EntryNumber(const std::string& entry, int fallback);

// The two kinds of file that keep options: the settings file and the option
// part of a template. Each keeps its own set of keys (ShuiYin only in
// templates, IcoTran only in the settings file).
enum class TOptionFile : uint8_t { Settings, Template };

// Reads and writes the option keys of File in the settings file's order.
// Values outside their ranges are limited as the controls do; an output
// format or colour index outside its list means "none selected".
void ReadOptions(const TIniFile& ini, const std::string& section, TConvertOptions& options,
                 TOptionFile file = TOptionFile::Settings);
void WriteOptions(TIniFile& ini, const std::string& section, const TConvertOptions& options,
                  TOptionFile file = TOptionFile::Settings);

}  // namespace ardenvale::engine
