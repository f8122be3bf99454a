/*
 * Describes AVIF to the format registry: thin adapters fit the reader and writer to the registry's
 * signatures, and Register_avif hands them over with the file patterns and abilities.
 */
#include <utility>

#include "formats/avif/avif.h"
#include "formats/heif/heif.h"
#include "imaging/io/format_module.h"

namespace ardenvale::formats {

namespace {

void ReadAvif(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              bool previewOnly, std::unique_ptr<TPxMask>&) {
  avif::ReadAvifStream(stream, bitmap, params, progress, previewOnly);
}

void WriteAvif(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
               const TPxMask*) {
  avif::WriteAvifStream(stream, bitmap, params, progress);
}

bool ProbeAvif(TByteReader& reader) {
  // AVIF and HEIF share one container, so the brands in its header decide, not the container
  // itself.
  return heif::BrandFamilyOf(reader) == heif::TBrandFamily::Avif;
}

}  // namespace

void Register_avif() {
  TFormatModule m;
  m.FileType = ftAVIF;
  m.FullName = "AV1 Image File";
  m.Extensions = "AVIF;AVIFS";
  m.SavePatterns = "*.AVIF;*.AVIFS";
  m.Readable = m.Writable = true;
  m.MultiPage = true;
  m.Probe = ProbeAvif;
  m.Read = ReadAvif;
  m.Write = WriteAvif;
  m.CountPages = avif::CountAvifImages;
  m.KeepsAlpha = true;
  RegisterFormat(std::move(m));
}

}  // namespace ardenvale::formats
