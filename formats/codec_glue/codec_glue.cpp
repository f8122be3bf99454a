/*
 * Moves a file's bytes from a stream into memory, pixel rows between interleaved samples and a
 * bitmap, and EXIF, ICC and XMP blocks into the parameters. The functions keep no state of their
 * own: results go into the caller's bitmap and Params, and problems are reported through
 * TProgressRec. The bitmap has to be allocated before rows are stored, because StoreRow writes
 * straight into its scanlines. Orientation comes last, since it reads what the EXIF block left in
 * Params and may turn the finished picture.
 */
#include "formats/codec_glue/codec_glue.h"

#include <algorithm>
#include <limits>
#include <new>

#include "formats/exif/exif.h"
#include "imaging/core/arith.h"
#include "imaging/core/exif_orientation.h"
#include "imaging/core/global_settings.h"

namespace ardenvale::glue {

bool ReadRest(TPxStream& stream, std::vector<uint8_t>& data, TProgressRec& progress,
              int64_t maxBytes) {
  const int64_t size = stream.Size() - stream.Position();
  if (size <= 0) {
    progress.Fail(frTruncated, "the file is empty");
    return false;
  }
  // Checked before the resize, so an oversized file costs no memory. The second test matters where
  // size_t is narrower than 64 bits.
  if (size > maxBytes || static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max()) {
    progress.Fail(frTooLarge, std::to_string(size) + " bytes are more than the decoder takes (" +
                                  std::to_string(maxBytes) + ")");
    return false;
  }
  try {
    data.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    progress.Fail(frOutOfMemory,
                  "no memory for the " + std::to_string(size) + " bytes of the file");
    return false;
  }
  int64_t done = 0;
  // A read may deliver less than was asked for, so it is repeated until the data is complete or
  // nothing more comes.
  while (done < size) {
    const int64_t got = stream.Read(data.data() + done, size - done);
    if (got <= 0) break;
    done += got;
  }
  if (done < size) {
    progress.Fail(frIOError,
                  "read " + std::to_string(done) + " of " + std::to_string(size) + " bytes");
    return false;
  }
  return true;
}

bool WithinLimits(int64_t width, int64_t height, int bitsPerPixel, TProgressRec& progress) {
  const std::string problem = PxGlobalSettings().ImageLimitProblem(width, height, bitsPerPixel);
  if (problem.empty()) return true;
  // A width or height of zero or less is reported as a corrupt file; valid dimensions that break a
  // limit are reported as too large.
  progress.Fail(width > 0 && height > 0 ? frTooLarge : frCorrupt, problem);
  return false;
}

bool AllocateRgb(TPxBitmap& bitmap, int32_t width, int32_t height, bool alpha,
                 TProgressRec& progress) {
  if (!WithinLimits(width, height, alpha ? 32 : 24, progress)) return false;
  // Drops the alpha channel of an earlier picture, so that it cannot remain beside pixels of a new
  // size.
  bitmap.RemoveAlphaChannel(false);
  if (!bitmap.Allocate(width, height, px24RGB)) {
    progress.Fail(frOutOfMemory, AllocationDetail(width, height));
    return false;
  }
  if (alpha) {
    const TPxBitmap* a = bitmap.AlphaChannel();
    // The channel's size is compared as well as the pointer, because StoreRow later writes
    // bitmap.Width() bytes into each of its rows.
    if (!a || a->Width() != width || a->Height() != height) {
      bitmap.RemoveAlphaChannel(false);
      progress.Fail(frOutOfMemory, "no memory for the alpha channel of " + std::to_string(width) +
                                       " x " + std::to_string(height) + " pixels");
      return false;
    }
  }
  return true;
}

void StoreRow(TPxBitmap& bitmap, int32_t y, const uint8_t* samples, int channels, TOrder order) {
  uint8_t* row = bitmap.Scanline(y);
  const int32_t w = bitmap.Width();
  // Red and blue sit at offsets 0 and 2 or the reverse, so b = 2 - r; green is at 1 in both
  // orders. The bitmap row itself holds blue first.
  const int r = order == TOrder::Rgb ? 0 : 2;
  const int b = 2 - r;
  for (int32_t x = 0; x < w; ++x) {
    const uint8_t* s = samples + static_cast<size_t>(x) * channels;
    row[3 * x] = s[b];
    row[3 * x + 1] = s[1];
    row[3 * x + 2] = s[r];
  }
  TPxBitmap* alpha = bitmap.AlphaChannelIfAny();
  if (channels == 4 && alpha) {
    uint8_t* a = alpha->Scanline(y);
    for (int32_t x = 0; x < w; ++x) a[x] = samples[static_cast<size_t>(x) * 4 + 3];
  }
}

// The reverse of StoreRow. samples must have room for Width * channels bytes, as the pixels are
// packed without gaps.
void LoadRow(const TPxBitmap& bitmap, int32_t y, uint8_t* samples, int channels, TOrder order) {
  const uint8_t* row = bitmap.Scanline(y);
  const int32_t w = bitmap.Width();
  const int r = order == TOrder::Rgb ? 0 : 2;
  const int b = 2 - r;
  const TPxBitmap* alpha = bitmap.AlphaChannelIfAny();
  const uint8_t* a = channels == 4 && alpha ? alpha->Scanline(y) : nullptr;
  for (int32_t x = 0; x < w; ++x) {
    uint8_t* s = samples + static_cast<size_t>(x) * channels;
    s[b] = row[3 * x];
    s[1] = row[3 * x + 1];
    s[r] = row[3 * x + 2];
    if (channels == 4) s[3] = a ? a[x] : 255;
  }
}

bool HasTransparency(const TPxBitmap& bitmap) {
  const TPxBitmap* alpha = bitmap.AlphaChannelIfAny();
  if (!alpha || alpha->IsEmpty()) return false;
  for (int32_t y = 0; y < alpha->Height(); ++y) {
    const uint8_t* a = alpha->Scanline(y);
    if (std::any_of(a, a + alpha->Width(), [](uint8_t v) { return v != 255; })) return true;
  }
  return false;
}

void TakeExif(TIOParams& params, const uint8_t* data, size_t size, TProgressRec& progress) {
  if (!data || size == 0) return;
  if (!tiff::ParseExifBlock(data, size, params)) {
    progress.Warn(frCorrupt, "the EXIF block cannot be read; it is left out");
    return;
  }
  if (params.ExifXResolution > 0 && params.ExifYResolution > 0) {
    // Unit 3 means pixels per centimetre, so the value is turned into pixels per inch: 118 * 2.54
    // = 299.72, stored as 299.
    const double f = params.ExifResolutionUnit == 3 ? 2.54 : 1.0;
    params.SetDpiX(static_cast<int32_t>(Trunc(params.ExifXResolution * f)));
    params.SetDpiY(static_cast<int32_t>(Trunc(params.ExifYResolution * f)));
  }
}

void TakeBmffExif(TIOParams& params, const uint8_t* data, size_t size, TProgressRec& progress) {
  if (!data || size < 4) return;
  const uint32_t offset =
      (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
  // The offset counts from behind its own 4 bytes: with an offset of 6 the block starts at byte
  // 10. Comparing with size - 4 avoids a sum that could wrap around.
  if (offset > size - 4) {
    progress.Warn(frCorrupt, "the EXIF item points past its end; it is left out");
    return;
  }
  TakeExif(params, data + 4 + offset, size - 4 - offset, progress);
}

void TakeIccProfile(TIOParams& params, TPxBitmap& bitmap, const uint8_t* data, size_t size) {
  if (!data || size == 0) return;
  params.InputProfile.assign(data, data + size);
  bitmap.InputProfile = params.InputProfile;
}

void TakeXmp(TIOParams& params, const uint8_t* data, size_t size) {
  if (!data || size == 0) return;
  params.XMP.assign(reinterpret_cast<const char*>(data), size);
  params.Dictionary["XMP"] = params.XMP;
}

void SettleOrientation(TPxBitmap& bitmap, TIOParams& params, bool alreadyUpright) {
  const int orientation = params.TiffOrientation;
  if (alreadyUpright) {
    // The order of the tests matters: ApplyExifOrientation changes the bitmap, so it runs last,
    // after the option and the range 2 to 8 have been checked. If it fails, the tag keeps its
    // value.
    params.TiffOrientation = 1;
  } else if (params.JpegAutoOrient && params.HasExif && orientation >= 2 && orientation <= 8 &&
             ApplyExifOrientation(bitmap, orientation)) {
    params.TiffOrientation = 1;
  }
  // Read after the turn, because orientations 5 to 8 swap width and height.
  if (!bitmap.IsEmpty()) {
    params.Width = bitmap.Width();
    params.Height = bitmap.Height();
  }
}

void SetRgbFields(TIOParams& params, int32_t width, int32_t height, bool alpha) {
  params.Width = params.OriginalWidth = width;
  params.Height = params.OriginalHeight = height;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = alpha ? 4 : 3;
}

std::string Because(const std::string& what, const char* libraryText) {
  if (!libraryText || !*libraryText) return what;
  return what + ": " + libraryText;
}

}  // namespace ardenvale::glue
