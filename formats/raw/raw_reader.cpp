#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "formats/codec_glue/codec_glue.h"
#include "formats/exif/exif.h"
#include "formats/exif/tiff_tags.h"
#include "formats/raw/raw.h"
#include "formats/raw/raw_datastream.h"
#include "imaging/core/global_settings.h"

namespace ardenvale::raw {

namespace {

// A file larger than this is not a camera raw file LibRaw could decode.
constexpr int64_t kMaxFileBytes = int64_t{2} << 30;
// The raw data must be able to hold the sensor it declares. Uncompressed
// sensors take two bytes a pixel and the lossless coders of raw formats at
// least a bit; 64 pixels a byte leaves room for any of them, and keeps a
// small hostile file from asking for a large buffer.
constexpr int64_t kMaxPixelsPerByte = 64;
// LibRaw's own ceiling for one buffer, in megabytes.
constexpr int64_t kMaxBufferMb = 2048;

// What LibRaw reports while it works.
struct TCallbacks {
  TProgressRec& progress;
  int64_t dataSize = 0;
  bool dataEnded = false;
  int64_t damageAt = -1;
};

void OnDataError(void* context, const char*, const int offset) {
  auto* c = static_cast<TCallbacks*>(context);
  if (offset < 0 || offset >= c->dataSize)
    c->dataEnded = true;
  else if (c->damageAt < 0)
    c->damageAt = offset;
}

void OnMemoryError(void* context, const char*, const char* where) {
  auto* c = static_cast<TCallbacks*>(context);
  c->progress.Warn(frOutOfMemory,
                   std::string("LibRaw ran short of memory in ") + (where ? where : "a decoder"));
}

// Stops LibRaw at its next step once the run is cancelled; the stages give
// the progress.
int OnProgress(void* context, LibRaw_progress stage, int, int) {
  auto* c = static_cast<TCallbacks*>(context);
  int bit = 0;
  for (unsigned s = static_cast<unsigned>(stage); s > 1; s >>= 1) ++bit;
  c->progress.Report(std::min(99, bit * 100 / 21));
  return c->progress.Aborted() ? 1 : 0;
}

TIOFailure CategoryOf(int code) {
  switch (code) {
    case LIBRAW_FILE_UNSUPPORTED:
    case LIBRAW_NOT_IMPLEMENTED:
      return frUnsupported;
    case LIBRAW_UNSUFFICIENT_MEMORY:
      return frOutOfMemory;
    case LIBRAW_TOO_BIG:
    case LIBRAW_MEMPOOL_OVERFLOW:
      return frTooLarge;
    case LIBRAW_IO_ERROR:
      return frTruncated;
    case LIBRAW_CANCELLED_BY_CALLBACK:
      return frCancelled;
    default:
      return frCorrupt;
  }
}

// A library failure, unless the caller's cancel already stopped the read.
void LibraryFail(TProgressRec& progress, int code, const std::string& what) {
  if (progress.Aborted()) return;
  progress.Fail(CategoryOf(code), glue::Because(what, LibRaw::strerror(code)));
}

// The settings of a plain conversion, as a photographer expects it from a
// raw file: the camera's white balance, sRGB with its tone curve, AHD.
void Configure(LibRaw& lr, bool halfSize) {
  libraw_output_params_t& o = lr.imgdata.params;
  o.use_camera_wb = 1;
  o.use_auto_wb = 0;
  o.output_color = 1;  // sRGB
  o.gamm[0] = 1.0 / 2.4;
  o.gamm[1] = 12.92;
  o.output_bps = 8;
  o.user_qual = 3;  // AHD
  o.half_size = halfSize ? 1 : 0;
  o.user_flip = -1;  // the camera's rotation
  const int64_t limitMb = PxGlobalSettings().MaxImageBytes >> 20;
  o.max_raw_memory_mb = static_cast<unsigned>(std::clamp<int64_t>(limitMb, 1, kMaxBufferMb));
}

// The sizes LibRaw declares are checked before it allocates for them.
bool SizesAreSound(LibRaw& lr, int64_t dataSize, TProgressRec& progress) {
  const libraw_image_sizes_t& s = lr.imgdata.sizes;
  if (s.width == 0 || s.height == 0 || s.raw_width == 0 || s.raw_height == 0) {
    progress.Fail(frCorrupt, "the raw file declares no image size");
    return false;
  }
  // The raw buffer holds a 16-bit value a photosite, the working image four.
  if (!glue::WithinLimits(s.raw_width, s.raw_height, 16, progress) ||
      !glue::WithinLimits(s.width, s.height, 64, progress))
    return false;
  const int64_t pixels = int64_t{s.raw_width} * s.raw_height;
  if (pixels > dataSize * kMaxPixelsPerByte) {
    progress.Fail(frTruncated, std::to_string(s.raw_width) + " x " + std::to_string(s.raw_height) +
                                   " photosites cannot be held in " + std::to_string(dataSize) +
                                   " bytes");
    return false;
  }
  return true;
}

// The picture's size once LibRaw has processed it at full size (rotation,
// pixel aspect and Fuji's diagonal layout included).
bool FullOutputSize(const std::vector<uint8_t>& data, int32_t& width, int32_t& height) {
  auto lr = std::make_unique<LibRaw>();
  Configure(*lr, false);
  if (lr->open_buffer(const_cast<uint8_t*>(data.data()), data.size()) != LIBRAW_SUCCESS ||
      lr->adjust_sizes_info_only() != LIBRAW_SUCCESS)
    return false;
  // The info-only sizing has turned them already.
  width = lr->imgdata.sizes.iwidth;
  height = lr->imgdata.sizes.iheight;
  return width > 0 && height > 0;
}

std::string Trimmed(const char* text, size_t capacity) {
  std::string s(text, strnlen(text, capacity));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// What LibRaw read of the camera's EXIF data, handed over as EXIF tags: the
// camera, the exposure and the time the picture was taken.
void TakeShotData(LibRaw& lr, TIOParams& params) {
  using namespace tiff;
  const libraw_iparams_t& id = lr.imgdata.idata;
  const libraw_imgother_t& other = lr.imgdata.other;
  bool any = false;
  auto text = [&](uint8_t dir, uint16_t tag, const std::string& value) {
    if (value.empty()) return;
    SetExifText(params, dir, tag, value);
    any = true;
  };
  text(edPrimary, tagMake, Trimmed(id.make, sizeof id.make));
  text(edPrimary, tagModel, Trimmed(id.model, sizeof id.model));
  text(edPrimary, tagArtist, Trimmed(other.artist, sizeof other.artist));
  text(edPrimary, tagImageDescription, Trimmed(other.desc, sizeof other.desc));
  text(edExif, 42036, Trimmed(lr.imgdata.lens.Lens, sizeof lr.imgdata.lens.Lens));
  auto rational = [&](uint16_t tag, float value) {
    if (!(value > 0) || !std::isfinite(value)) return;
    SetExifRationals(params, edExif, tag, {static_cast<double>(value)});
    any = true;
  };
  rational(etExposureTime, other.shutter);
  rational(etFNumber, other.aperture);
  rational(37386, other.focal_len);  // focal length
  if (other.iso_speed >= 1 && other.iso_speed <= 65535) {
    SetExifShorts(params, edExif, etIsoSpeed,
                  {static_cast<uint16_t>(std::lround(other.iso_speed))});
    any = true;
  }
  if (other.timestamp > 0) {
    // LibRaw turned the camera's local date into a time with mktime.
    std::tm t{};
    const std::time_t stamp = other.timestamp;
    if (localtime_r(&stamp, &t)) {
      char when[64];
      std::snprintf(when, sizeof when, "%04d:%02d:%02d %02d:%02d:%02d", t.tm_year + 1900,
                    t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
      text(edExif, etDateTimeOriginal, when);
    }
  }
  if (!any) return;
  params.HasExif = true;
  params.TiffOrientation = 1;
  params.ExifRaw = BuildExifBlock(params);
}

}  // namespace

void ReadRawStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool paramsOnly) {
  std::vector<uint8_t> data;
  if (!glue::ReadRest(stream, data, progress, kMaxFileBytes)) return;
  const auto dataSize = static_cast<int64_t>(data.size());
  const bool halfSize = params.IsPreviewLoad && !paramsOnly;

  auto lr = std::make_unique<LibRaw>();
  TCallbacks callbacks{progress, dataSize};
  lr->set_dataerror_handler(OnDataError, &callbacks);
  lr->set_memerror_handler(OnMemoryError, &callbacks);
  lr->set_progress_handler(OnProgress, &callbacks);
  Configure(*lr, halfSize);

  int rc = lr->open_buffer(data.data(), data.size());
  if (rc != LIBRAW_SUCCESS) return LibraryFail(progress, rc, "LibRaw does not take the file");
  if (!SizesAreSound(*lr, dataSize, progress)) return;
  params.SetImageCount(1);
  TakeShotData(*lr, params);

  if (paramsOnly) {
    rc = lr->adjust_sizes_info_only();
    if (rc != LIBRAW_SUCCESS) return LibraryFail(progress, rc, "LibRaw cannot size the image");
    glue::SetRgbFields(params, lr->imgdata.sizes.iwidth, lr->imgdata.sizes.iheight, false);
    return;
  }

  rc = lr->unpack();
  if (rc == LIBRAW_IO_ERROR || (rc == LIBRAW_SUCCESS && callbacks.dataEnded)) {
    progress.Fail(frTruncated, "the raw data ends before the image does");
    return;
  }
  if (rc != LIBRAW_SUCCESS) return LibraryFail(progress, rc, "the raw data cannot be unpacked");
  rc = lr->dcraw_process();
  if (rc != LIBRAW_SUCCESS) return LibraryFail(progress, rc, "the raw data cannot be developed");

  libraw_processed_image_t* raw = lr->dcraw_make_mem_image(&rc);
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> image(
      raw, LibRaw::dcraw_clear_mem);
  if (!image || rc != LIBRAW_SUCCESS)
    return LibraryFail(progress, rc == LIBRAW_SUCCESS ? LIBRAW_UNSPECIFIED_ERROR : rc,
                       "LibRaw gives no image");
  if (image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 8) {
    progress.Fail(frUnsupported, "LibRaw gives " + std::to_string(image->colors) + " colours of " +
                                     std::to_string(image->bits) + " bits");
    return;
  }
  const int32_t w = image->width, h = image->height;
  const size_t rowBytes = static_cast<size_t>(w) * 3;
  if (rowBytes * static_cast<size_t>(h) > image->data_size) {
    progress.Fail(frCorrupt, "LibRaw's image is smaller than its size");
    return;
  }
  if (!glue::AllocateRgb(bitmap, w, h, false, progress)) return;
  for (int32_t y = 0; y < h; ++y)
    glue::StoreRow(bitmap, y, image->data + rowBytes * static_cast<size_t>(y), 3,
                   glue::TOrder::Rgb);

  glue::SetRgbFields(params, w, h, false);
  if (halfSize) {
    int32_t fullW = 0, fullH = 0;
    if (FullOutputSize(data, fullW, fullH)) {
      params.OriginalWidth = fullW;
      params.OriginalHeight = fullH;
    }
  }
  if (callbacks.damageAt >= 0)
    progress.Warn(frCorrupt, "LibRaw decoded around damaged data at byte " +
                                 std::to_string(callbacks.damageAt));
  progress.Report(100);
}

int32_t CountRawImages(TPxStream& stream) {
  const int64_t start = stream.Position();
  int32_t count = 0;
  {
    TStreamDatastream source(stream);
    auto lr = std::make_unique<LibRaw>();
    lr->set_dataerror_handler([](void*, const char*, const int) {}, nullptr);
    lr->set_memerror_handler([](void*, const char*, const char*) {}, nullptr);
    if (lr->open_datastream(&source) == LIBRAW_SUCCESS) {
      const libraw_image_sizes_t& s = lr->imgdata.sizes;
      count = s.width > 0 && s.height > 0 && s.raw_width > 0 && s.raw_height > 0 ? 1 : 0;
    }
    lr->recycle();
  }
  stream.Seek(start);
  return count;
}

}  // namespace ardenvale::raw
