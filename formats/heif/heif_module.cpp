/*
 * Registers HEIF with the format driver as a readable format of several pages, and adapts the
 * driver's callbacks to the functions that probe, read and count. No write callback is set.
 */
#include <utility>

#include "formats/heif/heif.h"
#include "imaging/io/format_module.h"

namespace ardenvale::formats {

namespace {

// A preview fills the parameters without decoding pixels. The mask stays untouched, as alpha
// travels in the bitmap itself.
void ReadHeif(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              bool previewOnly, std::unique_ptr<TPxMask>&) {
  heif::ReadHeifStream(stream, bitmap, params, progress, previewOnly);
}

// Files of the AVIF family are refused here, as are those without a usable "ftyp" box.
bool ProbeHeif(TByteReader& reader) {
  return heif::BrandFamilyOf(reader) == heif::TBrandFamily::Heif;
}

}  // namespace

// Read only; converting to the source's format writes HEIF sources as JPEG.
void Register_heif() {
  TFormatModule m;
  m.FileType = ftHEIF;
  m.FullName = "High Efficiency Image File";
  m.Extensions = "HEIC;HEIF;HEICS;AVCS;HEIFS";
  m.SavePatterns = "*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS";
  m.Readable = true;
  m.MultiPage = true;
  m.Probe = ProbeHeif;
  m.Read = ReadHeif;
  m.CountPages = heif::CountHeifImages;
  RegisterFormat(std::move(m));
}

}  // namespace ardenvale::formats
