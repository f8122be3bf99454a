#include "formats/tiff/lzw.h"
#include "formats/tiff/tiff.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/codec.h"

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

}  // namespace

void Register_tiff() {
  TPxGlobalSettings& g = PxGlobalSettings();
  if (!g.TiffLzwCompress) g.TiffLzwCompress = tiff::TiffLzwCompress;
  if (!g.TiffLzwDecompress) g.TiffLzwDecompress = tiff::TiffLzwDecompress;
  TFormatCodec codec;
  codec.FileType = 1;
  codec.Read = ReadTiff;
  codec.Write = WriteTiff;
  codec.CountPages = CountTiff;
  RegisterCodec(codec);
}

}  // namespace ardenvale::formats
