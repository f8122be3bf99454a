/*
 * Decodes one page of an AVIF file through libavif into an upright 8-bit bitmap, or only fills the
 * parameters. The whole stream is read into memory first, since the decoder keeps reading from
 * that buffer until it is destroyed. Open creates and parses; the reader then takes size and
 * metadata from the parsed header, decodes the asked frame, converts it to BGR rows and applies
 * rotation before mirroring. Counting uses the same Open without reporting errors.
 */
#include <avif/avif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/avif/avif.h"
#include "formats/codec_glue/codec_glue.h"
#include "imaging/core/exif_orientation.h"
#include "imaging/core/global_settings.h"

namespace ardenvale::avif {

namespace {

// 2 GiB, the most ReadRest may take into memory.
constexpr int64_t kMaxFileBytes = int64_t{2} << 30;

struct TDecoderDeleter {
  void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};
using TDecoder = std::unique_ptr<avifDecoder, TDecoderDeleter>;

// Sorts libavif results into the program's failure kinds; a result not listed counts as damage to
// the file.
TIOFailure CategoryOf(avifResult r) {
  switch (r) {
    case AVIF_RESULT_TRUNCATED_DATA:
    case AVIF_RESULT_IO_ERROR:
      return frTruncated;
    case AVIF_RESULT_NO_CODEC_AVAILABLE:
    case AVIF_RESULT_NOT_IMPLEMENTED:
    case AVIF_RESULT_UNSUPPORTED_DEPTH:
      return frUnsupported;
    case AVIF_RESULT_OUT_OF_MEMORY:
      return frOutOfMemory;
    default:
      return frCorrupt;
  }
}

void LibraryFail(TProgressRec& progress, avifResult r, const std::string& what,
                 const avifDecoder* decoder) {
  // After an abort the library's error is only a consequence of stopping, so it is not reported.
  if (progress.Aborted()) return;
  std::string text = avifResultToString(r);
  TIOFailure category = CategoryOf(r);
  if (decoder && decoder->diag.error[0]) {
    text += std::string(" (") + decoder->diag.error + ")";
    // libavif checks its size limits while it parses and says so only here.
    if (std::strstr(decoder->diag.error, "too large")) category = frTooLarge;
  }
  progress.Fail(category, glue::Because(what, text.c_str()));
}

// Parses the file; the caller keeps Data alive as long as the decoder.
TDecoder Open(const std::vector<uint8_t>& data, TProgressRec* progress) {
  TDecoder d(avifDecoderCreate());
  if (!d) {
    // Progress may be null, as when pages are counted; failures then show only in the null result.
    if (progress) progress->Fail(frOutOfMemory, "libavif cannot start");
    return nullptr;
  }
  d->maxThreads = 1;
  d->ignoreXMP = AVIF_FALSE;
  d->ignoreExif = AVIF_FALSE;
  // The library keeps a pointer to these bytes and makes no copy.
  avifResult r = avifDecoderSetIOMemory(d.get(), data.data(), data.size());
  if (r == AVIF_RESULT_OK) r = avifDecoderParse(d.get());
  if (r != AVIF_RESULT_OK) {
    if (progress) LibraryFail(*progress, r, "libavif cannot read the file", d.get());
    return nullptr;
  }
  return d;
}

// The HEIF orientation of an image as the EXIF orientation that turns its
// stored rows upright: a rotation anticlockwise, then a mirror.
int RotationOrientation(const avifImage& image) {
  // Without the flag the angle field carries no meaning.
  if (!(image.transformFlags & AVIF_TRANSFORM_IROT)) return 1;
  switch (image.irot.angle & 3) {
    case 1:
      return 8;  // 90 degrees anticlockwise
    case 2:
      return 3;
    case 3:
      return 6;
    default:
      return 1;
  }
}

int MirrorOrientation(const avifImage& image) {
  if (!(image.transformFlags & AVIF_TRANSFORM_IMIR)) return 1;
  return image.imir.mode == 0 ? 4 : 2;  // top and bottom, or left and right, exchanged
}

void Upright(TPxBitmap& bitmap, const avifImage& image, TProgressRec& progress) {
  // The order matters: a quarter turn followed by a mirror differs from the mirror followed by the
  // turn. When one step fails, the other is still tried and the image is kept with a warning.
  for (int orientation : {RotationOrientation(image), MirrorOrientation(image)})
    if (orientation != 1 && !ApplyExifOrientation(bitmap, orientation))
      progress.Warn(frOutOfMemory, "no memory to turn the image upright; it is left as stored");
}

}  // namespace

void ReadAvifStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool paramsOnly) {
  std::vector<uint8_t> data;
  if (!glue::ReadRest(stream, data, progress, kMaxFileBytes)) return;
  TDecoder d = Open(data, &progress);
  if (!d) return;
  const int32_t count = d->imageCount;
  if (count < 1) {
    progress.Fail(frCorrupt, "the file holds no image");
    return;
  }
  params.SetImageCount(count);
  // Zero-based; the message below counts from one.
  const int32_t page = params.ImageIndex();
  if (page < 0 || page >= count) {
    progress.Fail(frCorrupt, "image " + std::to_string(page + 1) + " asked, the file holds " +
                                 std::to_string(count));
    return;
  }
  const avifImage& header = *d->image;
  int32_t width = static_cast<int32_t>(header.width), height = static_cast<int32_t>(header.height);
  // Checked on the header's size before anything is decoded or allocated for pixels.
  if (!glue::WithinLimits(header.width, header.height, 32, progress)) return;
  const bool alpha = d->alphaPresent != 0;
  // Quarter turns give orientations 8 and 6, so 4000 x 3000 stored is announced as 3000 x 4000.
  // Mirroring never changes the size and is not asked here.
  if (RotationOrientation(header) >= 5) std::swap(width, height);
  glue::SetRgbFields(params, width, height, alpha);
  glue::TakeIccProfile(params, bitmap, header.icc.data, header.icc.size);
  glue::TakeExif(params, header.exif.data, header.exif.size, progress);
  glue::TakeXmp(params, header.xmp.data, header.xmp.size);
  if (paramsOnly) {
    // The size above is already the upright one, so a caller must not turn it again.
    params.TiffOrientation = 1;
    return;
  }

  // The AV1 decoder is made for the first frame; it must not take more.
  d->imageSizeLimit = static_cast<uint32_t>(
      std::min<int64_t>(PxGlobalSettings().MaxPixels, AVIF_DEFAULT_IMAGE_SIZE_LIMIT));
  const avifResult r = avifDecoderNthImage(d.get(), static_cast<uint32_t>(page));
  if (r != AVIF_RESULT_OK)
    return LibraryFail(progress, r, "image " + std::to_string(page + 1) + " cannot be decoded",
                       d.get());
  // Fetched again after decoding: from here on the frame's own size and colours count, not those
  // of the parsed header.
  const avifImage& image = *d->image;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, d->image);
  // Blue first, to match the order StoreRow is told below; alpha makes it 4 bytes a pixel instead
  // of 3.
  rgb.format = alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
  rgb.depth = 8;
  avifRGBImageAllocatePixels(&rgb);
  // Frees the pixel buffer on each return below. It points at the local rgb, so it is declared
  // after it and destroyed before it.
  std::unique_ptr<avifRGBImage, void (*)(avifRGBImage*)> pixels(&rgb, avifRGBImageFreePixels);
  if (!rgb.pixels) {
    progress.Fail(frOutOfMemory, AllocationDetail(image.width, image.height));
    return;
  }
  if (const avifResult c = avifImageYUVToRGB(d->image, &rgb); c != AVIF_RESULT_OK)
    return LibraryFail(progress, c, "the colours cannot be converted", nullptr);
  const auto w = static_cast<int32_t>(image.width), h = static_cast<int32_t>(image.height);
  if (!glue::AllocateRgb(bitmap, w, h, alpha, progress)) return;
  // Rows are stepped by rowBytes, which the library sets and which need not be taken as width
  // times pixel size.
  for (int32_t y = 0; y < h; ++y)
    glue::StoreRow(bitmap, y, rgb.pixels + static_cast<size_t>(rgb.rowBytes) * y, alpha ? 4 : 3,
                   glue::TOrder::Bgr);
  // Only now, as the rows were stored in file order with the unturned w and h.
  Upright(bitmap, image, progress);
  glue::SettleOrientation(bitmap, params, true);
  progress.Report(100);
}

int32_t CountAvifImages(TPxStream& stream) {
  const int64_t start = stream.Position();
  std::vector<uint8_t> data;
  bool aborting = false;
  // A private progress record, so an unreadable file counts as 0 pages without leaving an error
  // with the caller.
  TProgressRec quiet(aborting);
  int32_t count = 0;
  if (glue::ReadRest(stream, data, quiet, kMaxFileBytes))
    if (TDecoder d = Open(data, nullptr)) count = d->imageCount;
  // Counting must not move the stream: a read that follows starts where this call found it.
  stream.Seek(start);
  return count;
}

}  // namespace ardenvale::avif
