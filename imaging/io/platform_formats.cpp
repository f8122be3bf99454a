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

// A 15-bit depth is not accepted here, as the Targa reader's own check.
bool IsTgaHeader(TByteReader& r) {
  uint8_t h[18];
  if (!ReadAt(r, 0, h, 18)) return false;
  const uint8_t mapType = h[1], imageType = h[2], depth = h[16];
  const bool typeOk = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                      imageType == 10 || imageType == 11;
  const bool depthOk =
      depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  return typeOk && depthOk && mapType <= 1 && U16Of(h + 12, false) != 0 &&
         U16Of(h + 14, false) != 0;
}

// The PCX header: manufacturer byte 10 and a version up to 5.
bool IsPcxHeader(TByteReader& r) {
  uint8_t h[2];
  return r.Size() > 128 && ReadAt(r, 0, h, 2) && h[0] == 0x0A && h[1] <= 5;
}

bool IsJp2(TByteReader& r) {
  uint32_t length = 0, box = 0, content = 0;
  return U32At(r, 0, true, length) && length == 12 && U32At(r, 4, true, box) && box == 0x6A502020 &&
         U32At(r, 8, true, content) && content == 0x0D0A870A;
}

bool IsJ2k(TByteReader& r) {
  uint16_t soc = 0, siz = 0;
  return U16At(r, 0, true, soc) && soc == 0xFF4F && U16At(r, 2, true, siz) && siz == 0xFF51;
}

bool IsAvi(TByteReader& r) {
  return TextAt(r, 0, "RIFF") && TextAt(r, 8, "AVI ");
}

// The DCX magic and a page table whose offsets all lie inside the data.
bool IsDcx(TByteReader& r) {
  constexpr int kMaxPages = 1024;
  uint32_t magic = 0;
  if (!U32At(r, 0, false, magic) || magic != 0x3ADE68B1) return false;
  for (int i = 0; i < kMaxPages; ++i) {
    uint32_t offset = 0;
    if (!U32At(r, 4 + 4 * int64_t{i}, false, offset)) return false;
    if (offset == 0) return true;
    if (offset >= r.Size()) return false;
  }
  return true;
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

TFormatModule Pcx() {
  TFormatModule m = Block(ftPCX, "PaintBrush", "PCX", "*.PCX", true, true);
  m.DialogPage = 64;
  m.Probe = IsPcxHeader;
  m.StreamSignature = "PCX2";
  m.LegacyStreamSignature = "PCX";
  m.WriterInput = TWriterInput::BilevelOrRgb24;
  m.KeepsSourceFormat = true;
  return m;
}

TFormatModule Dcx() {
  TFormatModule m = Block(ftDCX, "Multipage PCX", "DCX", "*.DCX", true, true);
  m.Probe = IsDcx;
  m.MultiPage = true;
  m.KeepsSourceFormat = true;
  return m;
}

TFormatModule Targa() {
  TFormatModule m = Block(ftTGA, "Targa Image", "TARGA;TGA;VDA;ICB;VST;PIX",
                          "*.TGA;*.TARGA;*.VDA;*.ICB;*.VST;*.WIN", true, true);
  m.DialogPage = 256;
  m.Probe = IsTgaHeader;
  m.WriterInput = TWriterInput::BilevelOrRgb24;
  m.WriterTakesMask = true;
  m.KeepsAlpha = true;
  m.KeepsSourceFormat = true;
  return m;
}

TFormatModule Photoshop() {
  TFormatModule m = Block(ftPSD, "Photoshop PSD", "PSD;PSB", "*.PSD;*.PSB", true, true);
  m.Probe = IsPsd;
  m.KeepsAlpha = true;
  m.KeepsSourceFormat = true;
  return m;
}

TFormatModule Jp2() {
  TFormatModule m = Block(ftJP2, "JPEG2000", "JP2", "*.JP2", true, true);
  m.DialogPage = 512;
  m.Probe = IsJp2;
  m.KeepsSourceFormat = true;
  return m;
}

TFormatModule J2k() {
  TFormatModule m =
      Block(ftJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", "*.J2K;*.JPC;*.J2C", true, true);
  m.DialogPage = 512;
  m.Probe = IsJ2k;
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

TFormatModule PostScript() {
  TFormatModule m = Block(ftPS, "PostScript", "PS;EPS", "*.PS;*.EPS", false, true);
  m.WriterInput = TWriterInput::BilevelOrRgb24;
  m.KeepsSourceFormat = true;
  return m;
}

TFormatModule Pdf() {
  TFormatModule m = Block(ftPDF, "Adobe PDF", "PDF", "*.PDF;*.PDFA;*.EPDF", false, true);
  m.MultiPage = true;
  m.WriterInput = TWriterInput::BilevelOrRgb24;
  m.KeepsSourceFormat = true;
  return m;
}

// Types whose readers belong to the platform.

constexpr const char* kCameraRawExtensions =
    "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;"
    "CS1;DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW";
constexpr const char* kCameraRawPatterns =
    "*.CRW;*.CR2;*.CR3;*.DNG;*.NEF;*.RAW;*.RAF;*.X3F;*.ORF;*.SRF;*.MRW;*.DCR;*.BAY;*.PEF;*.SR2;"
    "*.ARW;*.KDC;*.MEF;*.3FR;*.K25;*.ERF;*.CAM;*.CS1;*.DC2;*.DCS;*.FFF;*.MDC;*.MOS;*.NRW;*.PTX;"
    "*.PXN;*.RDC;*.RW2;*.RWL;*.IIQ;*.SRW";

TFormatModule CameraRaw() {
  TFormatModule m =
      Block(ftRAW, "Camera Raw Image", kCameraRawExtensions, kCameraRawPatterns, true, false);
  m.Probe = IsCameraRawHeader;
  return m;
}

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
      Pcx(),
      Dcx(),
      Targa(),
      Photoshop(),
      Jp2(),
      J2k(),
      Dicom(),
      PostScript(),
      Pdf(),
      CameraRaw(),
      Block(ftWMF, "Windows Metafile", "WMF", "*.WMF", true, false, IsWmf),
      Block(ftEMF, "Enhanced Metafile", "EMF", "*.EMF", true, false, IsEmf),
      Block(ftVEC, "Vector Objects File", "VEC", "*.VEC", true, true),
      Block(ftALL, "Vector Advanced File", "ALL", "*.ALL", true, true),
      Block(ftLYR, "Layers File", "LYR;ILYR;ALYR", "*.LYR;*.ILYR;*.ALYR", true, true),
      Block(ftSVG, "Scalable Vector Graphics", "SVG", "*.SVG", false, true),
      PlatformCodecType(ftHDP, "*.WDP;*.JXR;*.HDP", IsHdPhoto),
      PlatformCodecType(ftDDS, "*.DDS"),
      PlatformCodecType(ftHEIF, "*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS"),
      PlatformCodecType(ftWEBP, "*.WEBP"),
      PlatformCodecType(ftAVI, "", IsAvi),
  };
}

}  // namespace ardenvale::platform_formats
