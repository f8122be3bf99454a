/*
 * Builds the placeholder blocks the registry starts from, one per type, with a name, extensions,
 * save patterns, capability flags and sometimes a content test. The tests look at a few fixed
 * offsets through the byte reader and decode nothing. Blocks assembles the list anew on each call,
 * because the registry asks for it when it is built and again when a type is unregistered. No Read
 * or Write procedure is set here, so Readable and Writable only state a capability.
 */
#include "imaging/io/platform_formats.h"

#include <cstring>

#include "imaging/io/detect.h"
#include "imaging/io/registry.h"

namespace ardenvale::platform_formats {

namespace {

using namespace detect;

// --- content tests

bool IsAvi(TByteReader& r) {
  // Bytes 4 to 7 hold the RIFF chunk size, which varies from file to file, so they are skipped.
  return TextAt(r, 0, "RIFF") && TextAt(r, 8, "AVI ");
}

// A placeable metafile header is passed over.
bool IsWmf(TByteReader& r) {
  uint32_t key = 0;
  int64_t pos = 0;
  // The placeable header is 22 bytes long, so the standard header starts at 22 when the key is
  // present and at 0 otherwise.
  if (U32At(r, 0, false, key) && key == 0x9AC6CDD7) pos = 22;
  uint16_t type = 0, headerSize = 0;
  return U16At(r, pos, false, type) && type == 1 && U16At(r, pos + 2, false, headerSize) &&
         headerSize == 9;
}

bool IsEmf(TByteReader& r) {
  uint32_t record = 0;
  // The signature at offset 40 is needed as well, because a leading record type of 1 alone is too
  // common a value to identify the format.
  return U32At(r, 0, false, record) && record == 1 && TextAt(r, 40, " EMF");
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

// Types whose readers belong to the platform.

constexpr const char* kCameraRawExtensions =
    "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;"
    "CS1;DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW";
// The same extensions as above in the starred form that save names are matched against; a new
// extension belongs in both lists.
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
  // Keeps the block in the module map, where save names and content tests find it, but out of the
  // list of rows.
  m.InRegistry = false;
  return m;
}

}  // namespace

std::vector<TFormatModule> Blocks() {
  return {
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
