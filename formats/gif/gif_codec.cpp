#include "formats/gif/gif.h"
#include "formats/gif/gif_blocks.h"
#include "formats/gif/gif_lzw.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"

namespace ardenvale {

namespace {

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

bool ProbeGif(TByteReader& in) {
  return in.Size() > 13 && detect::TextAt(in, 0, "GIF");
}

// A transparent colour is the background the caller should fill with.
bool GifBackgroundOf(const TIOParams& params, TColor& background) {
  background =
      RGBToColor(params.GifTransparent ? params.GifTransparentColor : params.GifBackground);
  return true;
}

// Reading and writing need the process-wide LZW coders.
void GifCapabilities(bool& readable, bool& writable) {
  const TPxGlobalSettings& g = PxGlobalSettings();
  readable = g.GifLzwDecode != nullptr;
  writable = g.GifLzwEncode != nullptr;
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
  TFormatModule m;
  m.FileType = ftGIF;
  m.FullName = "GIF Image";
  m.Extensions = "GIF";
  m.SavePatterns = "*.GIF";
  m.DialogPage = 16;
  m.Readable = m.Writable = true;
  m.MultiPage = true;
  m.Probe = ProbeGif;
  m.Read = ReadGifCodec;
  m.Write = WriteGifCodec;
  m.CountPages = CountGifFrames;
  m.BackgroundOf = GifBackgroundOf;
  m.LiveCapabilities = GifCapabilities;
  m.KeepsAlpha = true;
  m.KeepsSourceFormat = true;
  RegisterFormat(std::move(m));
}

}  // namespace formats

}  // namespace ardenvale
