#include "formats/gif/gif.h"
#include "formats/gif/gif_blocks.h"
#include "formats/gif/gif_lzw.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/codec.h"

namespace ardenvale {

namespace {

constexpr int32_t kFileTypeGif = 2;

// Parameter reads take the selected frame as stored; loads compose it with
// the frames before it unless the caller asked for the raw frame.
void ReadGifCodec(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool previewOnly, std::unique_ptr<TPxMask>& mask) {
  int32_t frameCount = 0;
  if (previewOnly)
    ReadGif(stream, bitmap, frameCount, true, mask, true, progress, params);
  else if (params.GifRawFrame)
    ReadGif(stream, bitmap, frameCount, false, mask, false, progress, params);
  else
    ReadGifComposed(stream, bitmap, mask, progress, params);
}

// Transparency travels in the bitmap's alpha channel.
void WriteGifCodec(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TPxMask* /*mask*/) {
  WriteGif(stream, bitmap, params, progress);
}

}  // namespace

int32_t CountGifFrames(TPxStream& stream) {
  const int64_t start = stream.Position();
  int32_t count = 0;
  {
    TByteReader in(stream);
    count = gif::WalkGif(in, 0).frameCount;
  }
  stream.Seek(start);
  return count;
}

namespace formats {

void Register_gif() {
  auto& settings = PxGlobalSettings();
  settings.GifLzwDecode = GifLzwDecode;
  settings.GifLzwEncode = GifLzwEncode;
  RegisterCodec(TFormatCodec{kFileTypeGif, ReadGifCodec, WriteGifCodec, CountGifFrames});
}

}  // namespace formats

}  // namespace ardenvale
