/*
 * Encodes a bitmap as WebP into a stream. The pixels are first brought to px24RGB, then copied
 * into a packed BGR or BGRA buffer that libwebp imports into its own picture. The encoder writes
 * to a memory buffer, which goes to the stream in one piece after success, so a failed or stopped
 * encode leaves the stream untouched. Errors are reported through the progress record, which also
 * carries the stop request into the encoder.
 */
#include <webp/encode.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/codec_glue/codec_glue.h"
#include "formats/webp/webp.h"

namespace ardenvale::webp {

namespace {

const char* EncodingErrorText(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "the size is not allowed";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "a partition is too large";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "the file would exceed 4 GiB";
    case VP8_ENC_ERROR_USER_ABORT:
      return "stopped";
    default:
      return "the encoder failed";
  }
}

// Sorts encoder errors into the caller's failure kinds: both memory codes become frOutOfMemory and
// the size-related ones frTooLarge. A code handled here needs its own text in EncodingErrorText
// too, or the user reads the general message.
TIOFailure CategoryOf(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return frOutOfMemory;
    case VP8_ENC_ERROR_BAD_DIMENSION:
    case VP8_ENC_ERROR_FILE_TOO_BIG:
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return frTooLarge;
    case VP8_ENC_ERROR_USER_ABORT:
      return frCancelled;
    default:
      return frUnsupported;
  }
}

// libwebp calls this during WebPEncode. Returning 0 makes the encode fail with
// VP8_ENC_ERROR_USER_ABORT; user_data must point to the TProgressRec.
int OnEncodeProgress(int percent, const WebPPicture* picture) {
  auto* progress = static_cast<TProgressRec*>(picture->user_data);
  progress->Report(percent);
  return progress->Aborted() ? 0 : 1;
}

struct TPictureGuard {
  WebPPicture& picture;
  ~TPictureGuard() { WebPPictureFree(&picture); }
};
struct TWriterGuard {
  WebPMemoryWriter& writer;
  ~TWriterGuard() { WebPMemoryWriterClear(&writer); }
};

}  // namespace

void WriteWebpStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress) {
  if (bitmap.IsEmpty()) {
    progress.Fail(frUnsupported, "there is no image to write");
    return;
  }
  // Other depths go through a true-colour copy; the caller's image stays.
  TPxBitmap copy;
  const TPxBitmap* source = &bitmap;
  if (bitmap.PixelFormat() != px24RGB) {
    copy.Assign(bitmap);
    copy.SetPixelFormat(px24RGB);
    source = &copy;
  }
  const int32_t width = source->Width(), height = source->Height();
  if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) {
    progress.Fail(frTooLarge, std::to_string(width) + " x " + std::to_string(height) +
                                  " exceeds WebP's largest side of " +
                                  std::to_string(WEBP_MAX_DIMENSION));
    return;
  }
  // An image without transparency is imported as three channels, so the file carries no alpha
  // plane.
  const bool alpha = glue::HasTransparency(*source);
  const int channels = alpha ? 4 : 3;

  WebPConfig config;
  // The init call fills in defaults, so the fields below must be set after it.
  if (!WebPConfigInit(&config)) {
    progress.Fail(frUnsupported, "libwebp does not match its headers");
    return;
  }
  config.lossless = params.WebpLossless ? 1 : 0;
  // WebPEncode rejects a quality outside 0 to 100, so a setting of 150 is written as 100. In
  // lossless mode the number controls compression effort instead of loss.
  config.quality = static_cast<float>(std::clamp(params.WebpQuality, 0, 100));
  config.method = 4;
  // Lossless output keeps the colour of fully transparent pixels too.
  config.exact = params.WebpLossless ? 1 : 0;

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) {
    progress.Fail(frUnsupported, "libwebp does not match its headers");
    return;
  }
  // The guard comes after a successful init because WebPPictureFree needs an initialised picture.
  // It covers the early returns below.
  TPictureGuard pictureGuard{picture};
  picture.width = width;
  picture.height = height;
  // This must be set before the import, which stores ARGB when it is 1 and converts to YUV when it
  // is 0.
  picture.use_argb = config.lossless;
  {
    // Rows are packed without padding: 1000 pixels with alpha give a stride of 4000 bytes. The
    // import copies them, so this block frees the buffer before encoding starts.
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * channels);
    const size_t stride = static_cast<size_t>(width) * channels;
    for (int32_t y = 0; y < height; ++y)
      glue::LoadRow(*source, y, rows.data() + stride * static_cast<size_t>(y), channels,
                    glue::TOrder::Bgr);
    const int imported =
        alpha ? WebPPictureImportBGRA(&picture, rows.data(), static_cast<int>(stride))
              : WebPPictureImportBGR(&picture, rows.data(), static_cast<int>(stride));
    if (!imported) {
      progress.Fail(frOutOfMemory, "libwebp cannot take the " + std::to_string(width) + " x " +
                                       std::to_string(height) + " pixels");
      return;
    }
  }

  WebPMemoryWriter memory;
  WebPMemoryWriterInit(&memory);
  TWriterGuard writerGuard{memory};
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &memory;
  picture.progress_hook = OnEncodeProgress;
  picture.user_data = &progress;
  if (!WebPEncode(&config, &picture)) {
    // A stop requested by the user is not recorded as a failure.
    if (!progress.Aborted())
      progress.Fail(
          CategoryOf(picture.error_code),
          glue::Because("libwebp cannot encode the image", EncodingErrorText(picture.error_code)));
    return;
  }
  const auto size = static_cast<int64_t>(memory.size);
  if (stream.Write(memory.mem, size) != size) progress.Fail(frIOError, kShortWriteDetail);
}

}  // namespace ardenvale::webp
