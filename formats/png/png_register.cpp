#include "formats/png/png_codec.h"
#include "imaging/io/codec.h"

namespace ardenvale::formats {

namespace {

constexpr int32_t kFileTypePng = 8;

void ReadPng(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool previewOnly, std::unique_ptr<TPxMask>&) {
  ReadPngStream(stream, bitmap, params, previewOnly, progress);
}

void WritePng(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              const TPxMask* mask) {
  WritePngStream(stream, bitmap, params, mask, progress);
}

int32_t CountPngPages(TPxStream& stream) {
  return IsPngStream(stream) ? 1 : 0;
}

}  // namespace

void Register_png() {
  TFormatCodec codec;
  codec.FileType = kFileTypePng;
  codec.Read = ReadPng;
  codec.Write = WritePng;
  codec.CountPages = CountPngPages;
  RegisterCodec(codec);
}

}  // namespace ardenvale::formats
