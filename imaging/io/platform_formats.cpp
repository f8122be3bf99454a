#include "imaging/io/platform_formats.h"

#include <cstring>

#include "imaging/io/detect.h"
#include "imaging/io/registry.h"

namespace ardenvale::platform_formats {

namespace {

using namespace detect;

// --- content tests

bool IsDicom(TByteReader& r) {
  return TextAt(r, 128, "DICM");
}

// Icons and cursors: the six-byte header with the type word, then every
// directory entry with a zero fourth byte, a data size and a data offset
// that does not point back into the directory.
bool IsIconDirectory(TByteReader& r, uint16_t type) {
  uint8_t h[6];
  if (r.Size() < 23 || !ReadAt(r, 0, h, 6)) return false;
  const uint16_t count = U16Of(h + 4, false);
  if (U16Of(h, false) != 0 || U16Of(h + 2, false) != type || count == 0) return false;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t entry = 6 + 16 * i;
    uint8_t e[16];
    if (!ReadAt(r, entry, e, 16)) return false;
    if (e[3] != 0 || U32Of(e + 8, false) == 0) return false;
    if (U32Of(e + 12, false) < static_cast<uint64_t>(entry + 16)) return false;
  }
  return true;
}

bool IsIcon(TByteReader& r) {
  return IsIconDirectory(r, 1);
}

bool IsCursor(TByteReader& r) {
  return IsIconDirectory(r, 2);
}

bool IsAvi(TByteReader& r) {
  return TextAt(r, 0, "RIFF") && TextAt(r, 8, "AVI ");
}

// A placeable metafile header is passed over.
bool IsWmf(TByteReader& r) {
  uint32_t key = 0;
  int64_t pos = 0;
  if (U32At(r, 0, false, key) && key == 0x9AC6CDD7) pos = 22;
  uint16_t type = 0, headerSize = 0;
  return U16At(r, pos, false, type) && type == 1 && U16At(r, pos + 2, false, headerSize) &&
         headerSize == 9;
}

bool IsEmf(TByteReader& r) {
  uint32_t record = 0;
  return U32At(r, 0, false, record) && record == 1 && TextAt(r, 40, " EMF");
}

bool IsPsd(TByteReader& r) {
  uint8_t h[26];
  if (!ReadAt(r, 0, h, 26) || std::memcmp(h, "8BPS", 4) != 0) return false;
  const uint16_t version = U16Of(h + 4, true), channels = U16Of(h + 12, true);
  const uint16_t depth = U16Of(h + 22, true), mode = U16Of(h + 24, true);
  return (version == 1 || version == 2) && channels >= 1 && channels <= 24 && depth >= 1 &&
         depth <= 16 && mode < 10;
}

// --- blocks

TFormatModule Block(int32_t type, const char* name, const char* extensions,
                    const char* savePatterns, bool readable, bool writable,
                    TProbeProc probe = nullptr) {
  TFormatModule m;
  m.Probe = probe;
  m.FileType = type;
  m.FullName = name;
  m.Extensions = extensions;
  m.SavePatterns = savePatterns;
  m.Readable = readable;
  m.Writable = writable;
  return m;
}

// Types whose module is still to come.

TFormatModule Icon() {
  TFormatModule m = Block(ftICO, "Windows Icon", "ICO", "*.ICO", true, true);
  m.Probe = IsIcon;
  m.MultiPage = true;
  m.WriterInput = TWriterInput::BilevelOrRgb24;
  m.KeepsAlpha = true;
  return m;
}

TFormatModule Cursor() {
  TFormatModule m = Block(ftCUR, "Windows Cursor", "CUR", "*.CUR", true, false);
  m.Probe = IsCursor;
  m.MultiPage = true;
  m.KeepsAlpha = true;
  return m;
}

TFormatModule Photoshop() {
  TFormatModule m = Block(ftPSD, "Photoshop PSD", "PSD;PSB", "*.PSD;*.PSB", true, true);
  m.Probe = IsPsd;
  m.KeepsAlpha = true;
  m.KeepsSourceFormat = true;
  return m;
}

TFormatModule Dicom() {
  TFormatModule m = Block(ftDICOM, "DICOM Medical Image", "DICOM;DCM;DIC;V2",
                          "*.DCM;*.DIC;*.DICOM;*.V2", true, true);
  m.Probe = IsDicom;
  m.MultiPage = true;
  return m;
}

// Types whose readers belong to the platform.

// Known only to the platform's imaging codecs (none here) and video: no
// registry entry, but a save name still chooses the codec types, and HD Photo
// and video are still recognised by content.
TFormatModule PlatformCodecType(int32_t type, const char* savePatterns,
                                TProbeProc probe = nullptr) {
  TFormatModule m = Block(type, "", "", savePatterns, true, false, probe);
  m.InRegistry = false;
  return m;
}

}  // namespace

std::vector<TFormatModule> Blocks() {
  return {
      Icon(),
      Cursor(),
      Photoshop(),
      Dicom(),
      Block(ftWMF, "Windows Metafile", "WMF", "*.WMF", true, false, IsWmf),
      Block(ftEMF, "Enhanced Metafile", "EMF", "*.EMF", true, false, IsEmf),
      Block(ftVEC, "Vector Objects File", "VEC", "*.VEC", true, true),
      Block(ftALL, "Vector Advanced File", "ALL", "*.ALL", true, true),
      Block(ftLYR, "Layers File", "LYR;ILYR;ALYR", "*.LYR;*.ILYR;*.ALYR", true, true),
      Block(ftSVG, "Scalable Vector Graphics", "SVG", "*.SVG", false, true),
      PlatformCodecType(ftHDP, "*.WDP;*.JXR;*.HDP", IsHdPhoto),
      PlatformCodecType(ftDDS, "*.DDS"),
      PlatformCodecType(ftAVI, "", IsAvi),
  };
}

}  // namespace ardenvale::platform_formats
