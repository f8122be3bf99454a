#include "formats/pnm/pnm.h"
#include "formats/pnm/pnm_tokens.h"
#include "imaging/io/codec.h"

namespace ardenvale {

namespace {

void ReadPxmCodec(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool previewOnly, std::unique_ptr<TPxMask>&) {
  ReadPxm(stream, bitmap, params, previewOnly, progress);
}

void WritePxmCodec(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TPxMask*) {
  WritePxm(stream, bitmap, params, progress);
}

int32_t CountPxm(TPxStream& stream) {
  return LooksLikePnm(stream) ? 1 : 0;
}

}  // namespace

namespace formats {

void Register_pnm() {
  RegisterCodec(TFormatCodec{kFileTypePxm, ReadPxmCodec, WritePxmCodec, CountPxm});
}

}  // namespace formats

}  // namespace ardenvale
