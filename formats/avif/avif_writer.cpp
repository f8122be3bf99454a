/*
 * Encodes a bitmap as an AVIF image in memory and then writes the finished bytes to the stream.
 * Pixels go from the source, converted to 24 bits first when needed, through a packed BGR or BGRA
 * buffer into libavif's YUV planes, and from there through the encoder into one output block. A
 * failure goes to the progress record and ends the work, so the stream receives nothing unless the
 * encoding has succeeded.
 */
#include <avif/avif.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "formats/avif/avif.h"
#include "formats/codec_glue/codec_glue.h"

namespace ardenvale::avif {

namespace {

struct TImageDeleter {
  void operator()(avifImage* i) const { avifImageDestroy(i); }
};
struct TEncoderDeleter {
  void operator()(avifEncoder* e) const { avifEncoderDestroy(e); }
};

void LibraryFail(TProgressRec& progress, avifResult r, const std::string& what) {
  const TIOFailure category = r == AVIF_RESULT_OUT_OF_MEMORY        ? frOutOfMemory
                              : r == AVIF_RESULT_NO_CODEC_AVAILABLE ? frNoWriter
                                                                    : frUnsupported;
  progress.Fail(category, glue::Because(what, avifResultToString(r)));
}

}  // namespace

int QuantizerOfQuality(int quality) {
  const int q = std::clamp(quality, 0, 100);
  // AV1 quantizers run the other way from quality: 0 is best and 63 worst. Adding 50 rounds to
  // nearest, so quality 100 gives 0, 75 gives 1625 / 100 = 16 and 0 gives 63.
  return ((100 - q) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;
}

void WriteAvifStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress) {
  if (bitmap.IsEmpty()) {
    progress.Fail(frUnsupported, "there is no image to write");
    return;
  }
  // The conversion works on a copy because the caller's bitmap must keep its format. The copy is
  // declared out here since source may point to it until the rows are loaded.
  TPxBitmap copy;
  const TPxBitmap* source = &bitmap;
  if (bitmap.PixelFormat() != px24RGB) {
    copy.Assign(bitmap);
    copy.SetPixelFormat(px24RGB);
    source = &copy;
  }
  const auto width = static_cast<uint32_t>(source->Width());
  const auto height = static_cast<uint32_t>(source->Height());
  const bool alpha = glue::HasTransparency(*source);
  const int quality = std::clamp(params.AvifQuality, 0, 100);
  // Chroma at full resolution for the best quality, halved otherwise.
  const avifPixelFormat yuv = quality >= 100 ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420;
  std::unique_ptr<avifImage, TImageDeleter> image(avifImageCreate(width, height, 8, yuv));
  if (!image) {
    progress.Fail(frOutOfMemory, AllocationDetail(width, height));
    return;
  }
  // The range has to be set before avifImageRGBToYUV, which scales the samples according to it.
  image->yuvRange = AVIF_RANGE_FULL;
  {
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * channels);
    const size_t stride = static_cast<size_t>(width) * channels;
    for (uint32_t y = 0; y < height; ++y)
      glue::LoadRow(*source, static_cast<int32_t>(y), rows.data() + stride * y, channels,
                    glue::TOrder::Bgr);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
    rgb.depth = 8;
    rgb.pixels = rows.data();
    rgb.rowBytes = static_cast<uint32_t>(stride);
    if (const avifResult r = avifImageRGBToYUV(image.get(), &rgb); r != AVIF_RESULT_OK)
      return LibraryFail(progress, r, "the colours cannot be converted");
  }
  // Last chance to cancel: avifEncoderWrite runs to its end without looking at the progress
  // record.
  if (progress.Aborted()) return;

  std::unique_ptr<avifEncoder, TEncoderDeleter> encoder(avifEncoderCreate());
  if (!encoder) {
    progress.Fail(frOutOfMemory, "libavif cannot start its encoder");
    return;
  }
  encoder->maxThreads = 2;
  encoder->speed = std::clamp(params.AvifSpeed, AVIF_SPEED_SLOWEST, AVIF_SPEED_FASTEST);
  // Equal minimum and maximum leave the codec no range to vary the quantizer in, so the quality
  // asked for holds for the whole image.
  encoder->minQuantizer = encoder->maxQuantizer = QuantizerOfQuality(quality);
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = QuantizerOfQuality(quality);
  avifRWData output = AVIF_DATA_EMPTY;
  const avifResult r = avifEncoderWrite(encoder.get(), image.get(), &output);
  // The guard stands before the first return after the write, so libavif's buffer is freed when
  // encoding fails as well.
  std::unique_ptr<avifRWData, void (*)(avifRWData*)> outputGuard(&output, avifRWDataFree);
  if (r != AVIF_RESULT_OK) return LibraryFail(progress, r, "libavif cannot encode the image");
  progress.Report(100);
  const auto size = static_cast<int64_t>(output.size);
  if (stream.Write(output.data, size) != size) progress.Fail(frIOError, kShortWriteDetail);
}

}  // namespace ardenvale::avif
