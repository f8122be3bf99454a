#include "formats/tiff/lzw.h"
#include "formats/tiff/tiff.h"
#include "formats/tiff/tiff_internal.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"

namespace ardenvale::formats {

namespace {

void ReadTiff(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              bool previewOnly, std::unique_ptr<TPxMask>& mask) {
  tiff::ReadTiffStream(bitmap, stream, params, previewOnly, progress, &mask);
}

void WriteTiff(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
               const TPxMask*) {
  tiff::WriteTiffStream(stream, false, bitmap, progress, params);
}

int32_t CountTiff(TPxStream& stream) {
  return tiff::TiffPageCountOf(stream);
}

bool ProbeTiff(TByteReader& in) {
  return detect::ProbeTiff(in) == detect::TiffKind::Plain;
}

}  // namespace

void Register_tiff() {
  TPxGlobalSettings& g = PxGlobalSettings();
  if (!g.TiffLzwCompress) g.TiffLzwCompress = tiff::TiffLzwCompress;
  if (!g.TiffLzwDecompress) g.TiffLzwDecompress = tiff::TiffLzwDecompress;
  tiff::InstallExifThumbnailCoder();
  TFormatModule m;
  m.FileType = ftTIFF;
  m.FullName = "TIFF Image";
  m.Extensions = "TIFF;TIF;FAX;G3N;G3F;XIF";
  m.SavePatterns = "*.TIF;*.TIFF;*.FAX;*.G3F;*.G3N";
  m.DialogPage = 8;
  m.Readable = m.Writable = true;
  m.MultiPage = true;
  m.Probe = ProbeTiff;
  m.StreamSignature = "TIFF";
  m.Read = ReadTiff;
  m.Write = WriteTiff;
  m.CountPages = CountTiff;
  m.KeepsAlpha = true;
  m.KeepsSourceFormat = true;
  RegisterFormat(std::move(m));
}

}  // namespace ardenvale::formats
