#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "formats/codec_glue/codec_glue.h"
#include "formats/webp/webp.h"

namespace ardenvale::webp {

namespace {

// A RIFF file cannot be larger.
constexpr int64_t kMaxFileBytes = (int64_t{1} << 32) + 8;
// Lossy WebP codes every 16 x 16 macroblock with its prediction modes, whose
// probabilities are fixed, so a macroblock costs more than a bit; 16384
// pixels a byte is far beyond any real file (a flat picture gives about 500)
// and keeps a small file from asking for a large canvas. Lossless WebP can
// code a flat picture in no bits at all, so only the limits bound it.
constexpr int64_t kMaxLossyPixelsPerByte = 16384;
// An animation's canvas is what its frames are drawn on; one far larger
// than all its frames together is only a large allocation. A sprite moving
// over a transparent canvas stays well inside this.
constexpr int64_t kMaxCanvasPerFramePixels = 64;

struct TDemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct TAnimDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
using TDemux = std::unique_ptr<WebPDemuxer, TDemuxDeleter>;

TIOFailure CategoryOf(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return frTruncated;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return frUnsupported;
    case VP8_STATUS_OUT_OF_MEMORY:
      return frOutOfMemory;
    default:
      return frCorrupt;
  }
}

const char* StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the data ends early";
    default:
      return "";
  }
}

// Parses the chunks; the file must be complete.
TDemux OpenDemux(const std::vector<uint8_t>& data, TProgressRec* progress) {
  const WebPData whole{data.data(), data.size()};
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  TDemux demux(WebPDemuxPartial(&whole, &state));
  if (demux && state == WEBP_DEMUX_DONE) return demux;
  if (progress) {
    if (state == WEBP_DEMUX_PARSE_ERROR)
      progress->Fail(frCorrupt, "the RIFF chunks do not make a WebP file");
    else
      progress->Fail(frTruncated, "the file ends inside its chunks");
  }
  return nullptr;
}

// The lossy frames among the first Count must be able to hold their size,
// and an animation's canvas must be in proportion to all its frames.
bool FramesFitTheirData(WebPDemuxer* demux, int32_t count, TProgressRec& progress) {
  const auto frames = static_cast<int32_t>(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT));
  if (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) {
    int64_t area = 0;
    for (int32_t i = 1; i <= frames; ++i) {
      WebPIterator it;
      if (!WebPDemuxGetFrame(demux, i, &it)) break;
      area += int64_t{it.width} * it.height;
      WebPDemuxReleaseIterator(&it);
    }
    const int64_t w = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const int64_t h = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    if (w * h > area * kMaxCanvasPerFramePixels) {
      progress.Fail(frTooLarge, "the " + std::to_string(w) + " x " + std::to_string(h) +
                                    " canvas is more than " +
                                    std::to_string(kMaxCanvasPerFramePixels) +
                                    " times the area of its frames");
      return false;
    }
  }
  for (int32_t i = 1; i <= count; ++i) {
    WebPIterator it;
    if (!WebPDemuxGetFrame(demux, i, &it)) {
      progress.Fail(frCorrupt, "frame " + std::to_string(i) + " cannot be found");
      return false;
    }
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(it.fragment.bytes, it.fragment.size, &features);
    const int64_t pixels = int64_t{it.width} * it.height;
    const auto bytes = static_cast<int64_t>(it.fragment.size);
    WebPDemuxReleaseIterator(&it);
    if (status != VP8_STATUS_OK) {
      progress.Fail(CategoryOf(status),
                    glue::Because("frame " + std::to_string(i) + " has no readable header",
                                  StatusText(status)));
      return false;
    }
    if (features.format == 1 && pixels > bytes * kMaxLossyPixelsPerByte) {
      progress.Fail(frTruncated, "frame " + std::to_string(i) + ": " + std::to_string(it.width) +
                                     " x " + std::to_string(it.height) +
                                     " lossy pixels cannot be held in " + std::to_string(bytes) +
                                     " bytes");
      return false;
    }
  }
  return true;
}

// The ICC profile, EXIF and XMP chunks.
void TakeMetadata(WebPDemuxer* demux, TIOParams& params, TPxBitmap& bitmap,
                  TProgressRec& progress) {
  WebPChunkIterator chunk;
  if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
    glue::TakeIccProfile(params, bitmap, chunk.chunk.bytes, chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
    glue::TakeExif(params, chunk.chunk.bytes, chunk.chunk.size, progress);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  if (WebPDemuxGetChunk(demux, "XMP ", 1, &chunk)) {
    glue::TakeXmp(params, chunk.chunk.bytes, chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
}

// libwebp allocates the pixels itself once the headers are sound, so a file
// that ends early fails before the rows it never has are touched.
bool DecodeStill(const std::vector<uint8_t>& data, TPxBitmap& bitmap, int32_t width, int32_t height,
                 bool alpha, TProgressRec& progress) {
  const int channels = alpha ? 4 : 3;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    progress.Fail(frUnsupported, "libwebp does not match its headers");
    return false;
  }
  config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  std::unique_ptr<WebPDecBuffer, void (*)(WebPDecBuffer*)> output(&config.output,
                                                                  WebPFreeDecBuffer);
  if (status != VP8_STATUS_OK) {
    progress.Fail(CategoryOf(status),
                  glue::Because("libwebp cannot decode the image", StatusText(status)));
    return false;
  }
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  if (config.output.width != width || config.output.height != height || !rgba.rgba ||
      rgba.stride < width * channels) {
    progress.Fail(frCorrupt, "the image is not the size its header gives");
    return false;
  }
  if (!glue::AllocateRgb(bitmap, width, height, alpha, progress)) return false;
  for (int32_t y = 0; y < height; ++y)
    glue::StoreRow(bitmap, y, rgba.rgba + static_cast<size_t>(rgba.stride) * y, channels,
                   glue::TOrder::Bgr);
  return true;
}

// The canvas after frame Page (from 0): the frames before it are composed
// in order, as a player shows them.
bool DecodeFrame(const std::vector<uint8_t>& data, TPxBitmap& bitmap, int32_t page, int32_t width,
                 int32_t height, TProgressRec& progress) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) {
    progress.Fail(frUnsupported, "libwebp does not match its headers");
    return false;
  }
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData whole{data.data(), data.size()};
  std::unique_ptr<WebPAnimDecoder, TAnimDeleter> decoder(WebPAnimDecoderNew(&whole, &options));
  if (!decoder) {
    progress.Fail(frCorrupt, "libwebp cannot start the animation");
    return false;
  }
  uint8_t* canvas = nullptr;
  for (int32_t i = 0; i <= page; ++i) {
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) {
      progress.Fail(frCorrupt, "frame " + std::to_string(i + 1) + " cannot be decoded");
      return false;
    }
    progress.Report(static_cast<int>(int64_t{i + 1} * 100 / (page + 1)));
    if (progress.Aborted()) return false;
  }
  if (!glue::AllocateRgb(bitmap, width, height, true, progress)) return false;
  const size_t stride = static_cast<size_t>(width) * 4;
  for (int32_t y = 0; y < height; ++y)
    glue::StoreRow(bitmap, y, canvas + stride * static_cast<size_t>(y), 4, glue::TOrder::Bgr);
  // Frames that cover the canvas leave no transparency to keep.
  if (!glue::HasTransparency(bitmap)) bitmap.RemoveAlphaChannel(false);
  return true;
}

}  // namespace

void ReadWebpStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool paramsOnly) {
  std::vector<uint8_t> data;
  if (!glue::ReadRest(stream, data, progress, kMaxFileBytes)) return;
  TDemux demux = OpenDemux(data, &progress);
  if (!demux) return;
  const auto width = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  const auto height = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  const uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
  const auto frames = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
  const bool animated = (flags & ANIMATION_FLAG) != 0;
  if (frames < 1) {
    progress.Fail(frCorrupt, "the file holds no image");
    return;
  }
  params.SetImageCount(frames);
  const int32_t page = params.ImageIndex();
  if (page < 0 || page >= frames) {
    progress.Fail(frCorrupt, "image " + std::to_string(page + 1) + " asked, the file holds " +
                                 std::to_string(frames));
    return;
  }
  if (!glue::WithinLimits(width, height, 32, progress)) return;
  if (!FramesFitTheirData(demux.get(), animated ? page + 1 : 1, progress)) return;

  bool alpha = animated || (flags & ALPHA_FLAG) != 0;
  if (!animated) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) == VP8_STATUS_OK)
      alpha = features.has_alpha != 0;
  }
  glue::SetRgbFields(params, width, height, alpha);
  TakeMetadata(demux.get(), params, bitmap, progress);
  if (paramsOnly) return;
  demux.reset();

  const bool decoded = animated ? DecodeFrame(data, bitmap, page, width, height, progress)
                                : DecodeStill(data, bitmap, width, height, alpha, progress);
  if (!decoded) {
    bitmap.MakeEmpty();
    return;
  }
  params.SamplesPerPixel = bitmap.HasAlphaChannel() ? 4 : 3;
  glue::SettleOrientation(bitmap, params, false);
  progress.Report(100);
}

int32_t CountWebpFrames(TPxStream& stream) {
  const int64_t start = stream.Position();
  std::vector<uint8_t> data;
  bool aborting = false;
  TProgressRec quiet(aborting);
  int32_t frames = 0;
  if (glue::ReadRest(stream, data, quiet, kMaxFileBytes)) {
    if (TDemux demux = OpenDemux(data, nullptr))
      frames = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
  }
  stream.Seek(start);
  return frames;
}

}  // namespace ardenvale::webp
