#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/exif/exif.h"
#include "formats/png/png_codec.h"
#include "formats/png/png_glue.h"
#include "formats/png/png_util.h"
#include "imaging/core/arith.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

namespace {

// Deflate cannot expand better than about 1032:1 (a 258-byte match in two
// bits), so an image whose rows cannot fit in the bytes left in the stream is
// either truncated beyond use or a decompression bomb.
constexpr int64_t kMaxInflateRatio = 1032;
constexpr int64_t kInflateSlack = 64 * 1024;

// libpng's own guards: cached ancillary chunks and the largest single chunk
// (also the ceiling for decompressed text and profile chunks).
constexpr png_uint_32 kChunkCacheMax = 1000;
constexpr png_alloc_size_t kChunkMallocMax = 8 * 1024 * 1024;
// Room above the chunk limit for libpng's own bookkeeping around a chunk.
constexpr png_alloc_size_t kAllocationSlack = 64 * 1024;

struct TPngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colorType = 0;
  int interlace = 0;
};

// tRNS as found in the file, copied before libpng's transformations consume it.
struct TPngTransparency {
  bool present = false;
  std::vector<uint8_t> paletteAlpha;  // palette images: alpha of index i
  png_color_16 colour{};              // grey and RGB images: the transparent value
};

enum class TRowMode {
  Direct,         // libpng writes the bitmap row itself
  Rgba,           // B,G,R,A rows split into the bitmap and its alpha channel
  PackedPalette,  // 1-bit palette indexes expanded to px24RGB
};

int SamplesOf(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

bool IsGrey(int colorType) {
  return colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
}

// Native output keeps 8- and 16-bit grey, 8-bit palette indexes and 16-bit RGB
// as they are stored.
bool TakesNativePath(const TPngHeader& h, bool nativeWanted) {
  if (!nativeWanted) return false;
  if (h.colorType == PNG_COLOR_TYPE_RGB) return h.depth == 16;
  return (h.depth == 8 || h.depth == 16) &&
         (h.colorType == PNG_COLOR_TYPE_GRAY || h.colorType == PNG_COLOR_TYPE_PALETTE);
}

void SetExpandingTransformations(png_structp png, const TPngHeader& h) {
  const int d = h.depth;
  if (h.colorType == PNG_COLOR_TYPE_PALETTE && d > 1 && d <= 8) png_set_expand(png);
  if (h.colorType == PNG_COLOR_TYPE_GRAY && d > 1 && d < 8) png_set_expand(png);
  if (d == 16) png_set_strip_16(png);
  if (d > 1 && d < 8) png_set_packing(png);
  if (IsGrey(h.colorType) && d > 1) png_set_gray_to_rgb(png);
  if (d > 1) png_set_bgr(png);
  // Also turns a tRNS chunk into an alpha channel.
  if (d > 1) png_set_expand(png);
}

TPxPixelFormat TargetFormat(const TPngHeader& h, bool native) {
  if (h.depth == 1 && h.colorType != PNG_COLOR_TYPE_PALETTE) return px1g;
  if (native) {
    if (h.colorType == PNG_COLOR_TYPE_PALETTE) return px8p;
    if (h.colorType == PNG_COLOR_TYPE_GRAY) return h.depth == 16 ? px16g : px8g;
    if (h.colorType == PNG_COLOR_TYPE_RGB) return pxRGB48;
  }
  return px24RGB;
}

// Scales a background sample stored at the image's depth to 0..255.
uint8_t BackgroundSample(png_uint_16 v, int depth) {
  if (depth == 16) return static_cast<uint8_t>(v >> 8);
  if (depth >= 8) return static_cast<uint8_t>(v);
  const int maxValue = (1 << depth) - 1;
  return static_cast<uint8_t>(std::min<int>(v, maxValue) * 255 / maxValue);
}

void ReadBackground(png_structp png, png_infop info, const TPngHeader& h, TIOParams& params) {
  png_color_16p bg = nullptr;
  if (!png_get_bKGD(png, info, &bg) || !bg) return;
  if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
    // libpng has already looked the index up in PLTE (and dropped a bKGD
    // whose index is outside it).
    params.PngBackground = MakeRGB(static_cast<uint8_t>(bg->red), static_cast<uint8_t>(bg->green),
                                   static_cast<uint8_t>(bg->blue));
  } else if (IsGrey(h.colorType)) {
    const uint8_t g = BackgroundSample(bg->gray, h.depth);
    params.PngBackground = MakeRGB(g, g, g);
  } else {
    params.PngBackground =
        MakeRGB(BackgroundSample(bg->red, h.depth), BackgroundSample(bg->green, h.depth),
                BackgroundSample(bg->blue, h.depth));
  }
}

void AppendTexts(png_structp png, png_infop info, TIOParams& params) {
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  for (int i = 0; i < count && texts; ++i) {
    const png_text& t = texts[i];
    const bool international =
        t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
    params.PngTextKeys.push_back(Latin1ToUtf8(t.key ? t.key : ""));
    const char* text = t.text ? t.text : "";
    params.PngTextValues.push_back(international ? std::string(text) : Latin1ToUtf8(text));
  }
}

int32_t DpiFromPixelsPerMetre(png_uint_32 ppm) {
  return static_cast<int32_t>(RoundHalfEven(static_cast<double>(ppm) / 100.0 * 2.54));
}

void ReadResolution(png_structp png, png_infop info, TIOParams& params) {
  png_uint_32 x = 0, y = 0;
  int unit = PNG_RESOLUTION_UNKNOWN;
  int32_t dpiX = 0, dpiY = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
    dpiX = DpiFromPixelsPerMetre(x);
    dpiY = DpiFromPixelsPerMetre(y);
  }
  params.SetDpiX(dpiX != 0 ? dpiX : PxGlobalSettings().DefaultDpiX);
  params.SetDpiY(dpiY != 0 ? dpiY : PxGlobalSettings().DefaultDpiY);
}

void ReadColourMap(png_structp png, png_infop info, TIOParams& params) {
  params.ColorMap.clear();
  png_colorp palette = nullptr;
  int count = 0;
  if (!png_get_PLTE(png, info, &palette, &count) || !palette) return;
  for (int i = 0; i < count; ++i)
    params.ColorMap.push_back(MakeRGB(palette[i].red, palette[i].green, palette[i].blue));
}

TPngTransparency ReadTransparency(png_structp png, png_infop info) {
  TPngTransparency t;
  png_bytep alpha = nullptr;
  int count = 0;
  png_color_16p colour = nullptr;
  if (!png_get_tRNS(png, info, &alpha, &count, &colour)) return t;
  t.present = true;
  if (alpha && count > 0) t.paletteAlpha.assign(alpha, alpha + count);
  if (colour) t.colour = *colour;
  return t;
}

// The colour profile (iCCP) and the EXIF block (eXIf), as libpng kept them.
void ReadMetadata(png_structp png, png_infop info, TIOParams& params) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileSize = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) && profile &&
      profileSize > 0) {
    params.InputProfile.assign(profile, profile + profileSize);
    params.InputProfileApplied = false;
  }
  png_bytep exif = nullptr;
  png_uint_32 exifSize = 0;
  if (png_get_eXIf_1(png, info, &exifSize, &exif) && exif && exifSize > 0) {
    // The block's own resolution must not replace pHYs.
    const int32_t dpiX = params.DpiX(), dpiY = params.DpiY();
    if (tiff::ParseExifBlock(exif, exifSize, params)) {
      params.SetDpiX(dpiX);
      params.SetDpiY(dpiY);
    }
  }
}

void FillParams(const TPngHeader& h, png_structp png, png_infop info, TIOParams& params) {
  params.SetImageCount(1);
  params.Width = params.OriginalWidth = static_cast<int32_t>(h.width);
  params.Height = params.OriginalHeight = static_cast<int32_t>(h.height);
  params.BitsPerSample = h.depth;
  params.SamplesPerPixel = SamplesOf(h.colorType);
  if (h.colorType == PNG_COLOR_TYPE_PALETTE) params.BitsPerSample = 8;
  ReadResolution(png, info, params);
  ReadColourMap(png, info, params);
  ReadMetadata(png, info, params);
  params.PngInterlaced = h.interlace != PNG_INTERLACE_NONE;
}

// Whether the image is too large to allocate, or cannot possibly be held in
// the bytes left in the stream; false with the reason given to Progress.
bool ImageSizeAcceptable(const TPngHeader& h, int64_t bytesLeft, TProgressRec& progress) {
  const int64_t pixels = static_cast<int64_t>(h.width) * h.height;
  if (h.width == 0 || h.height == 0) {
    progress.Fail(frCorrupt, "the image has no pixels");
    return false;
  }
  if (pixels > PxGlobalSettings().MaxPixels) {
    progress.Fail(frTooLarge, PixelLimitDetail(h.width, h.height));
    return false;
  }
  const int64_t bitsPerRow = static_cast<int64_t>(h.width) * h.depth * SamplesOf(h.colorType);
  const int64_t rawBytes = (bitsPerRow + 7) / 8 * h.height;
  if (rawBytes <= bytesLeft * kMaxInflateRatio + kInflateSlack) return true;
  progress.Fail(frTruncated, std::to_string(h.width) + " x " + std::to_string(h.height) +
                                 " pixels cannot come from the " + std::to_string(bytesLeft) +
                                 " bytes left in the file");
  return false;
}

// libpng's message, or what its stream said, for a failure at Where.
std::string FailureText(const TPngContext& context, const std::string& where) {
  std::string text = context.ioFailed ? "the data ends" : context.message;
  if (text.empty()) text = "libpng failed";
  return where.empty() ? text : where + ": " + text;
}

void FailWith(const TPngContext& context, TProgressRec& progress, const std::string& where = {}) {
  progress.Fail(PngFailureCategory(context), FailureText(context, where));
}

// The damage libpng read around becomes warnings: checksum errors in
// ancillary chunks and in the compressed image data, and the like.
void PassOnWarnings(const TPngContext& context, TProgressRec& progress) {
  for (int i = 0; i < context.warningCount; ++i) progress.Warn(frCorrupt, context.warnings[i]);
}

// Reports round(Value x PercentPerStep) whenever it changes.
class TRowProgress {
 public:
  TRowProgress(TProgressRec& progress, int64_t steps) : p_(progress) {
    p_.Value = 0;
    p_.PercentPerStep = steps > 0 ? 100.0 / static_cast<double>(steps) : 0.0;
  }
  void Step() {
    ++p_.Value;
    const int percent = static_cast<int>(RoundHalfEven(p_.Value * p_.PercentPerStep));
    if (percent != last_) {
      last_ = percent;
      p_.Report(percent);
    }
  }

 private:
  TProgressRec& p_;
  int last_ = -1;
};

class TPngRowReader {
 public:
  TPngRowReader(png_structp png, TPngContext& context, TProgressRec& progress, int64_t height,
                int passes)
      : png_(png), context_(context), progress_(progress), height_(height), passes_(passes) {}

  // Reads row Y of pass Pass into Row; false when reading must stop (the
  // failure is then recorded).
  bool Read(uint8_t* row, int pass, int64_t y) {
    png_structp png = png_;
    if (PngTry(png, [png, row] { png_read_row(png, row, nullptr); })) return true;
    if (!context_.ioFailed && IsExtraCompressedData(context_)) {
      progress_.Warn(frCorrupt, context_.message);
      context_.failed = false;
      return true;
    }
    std::string where = RowDetail(y, height_, {});
    if (passes_ > 1) where += " of pass " + std::to_string(pass + 1);
    FailWith(context_, progress_, where);
    return false;
  }

 private:
  png_structp png_;
  TPngContext& context_;
  TProgressRec& progress_;
  int64_t height_;
  int passes_;
};

uint8_t PaletteAlpha(const TPngTransparency& t, size_t index) {
  return index < t.paletteAlpha.size() ? t.paletteAlpha[index] : 255;
}

// Gives pixels of a natively read image the alpha of tRNS: palette entries
// by index, grey and RGB pixels equal to the transparent value.
void ApplyTransparency(TPxBitmap& bitmap, const TPngTransparency& t) {
  if (!t.present) return;
  const TPxPixelFormat f = bitmap.PixelFormat();
  if (f != px8p && f != px8g && f != px16g && f != px1g && f != pxRGB48) return;
  if (f == px8p && t.paletteAlpha.empty()) return;
  TPxBitmap* alpha = bitmap.AlphaChannel();
  if (!alpha) return;
  alpha->Full = false;
  const int32_t w = bitmap.Width();
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* s = bitmap.Scanline(y);
    uint8_t* a = alpha->Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      switch (f) {
        case px8p:
          a[x] = PaletteAlpha(t, s[x]);
          break;
        case px8g:
          a[x] = s[x] == t.colour.gray ? 0 : 255;
          break;
        case px16g:
          a[x] = LoadU16LE(s + 2 * x) == t.colour.gray ? 0 : 255;
          break;
        case px1g:
          a[x] = ((s[x >> 3] >> (7 - (x & 7))) & 1) == (t.colour.gray & 1) ? 0 : 255;
          break;
        default:  // pxRGB48
          a[x] = LoadU16LE(s + 6 * x) == t.colour.red &&
                         LoadU16LE(s + 6 * x + 2) == t.colour.green &&
                         LoadU16LE(s + 6 * x + 4) == t.colour.blue
                     ? 0
                     : 255;
          break;
      }
    }
  }
}

struct TReadJob {
  png_structp png;
  TPngContext& context;
  const TPngHeader& header;
  const TIOParams& params;
  const TPngTransparency& transparency;
  TPxBitmap& bitmap;
  TProgressRec& progress;
  int passes;
  size_t rowBytes;
};

void ReadDirectRows(TReadJob& job) {
  TPngRowReader reader(job.png, job.context, job.progress, job.header.height, job.passes);
  TRowProgress steps(job.progress, static_cast<int64_t>(job.header.height) * job.passes);
  for (int pass = 0; pass < job.passes; ++pass)
    for (int32_t y = 0; y < job.bitmap.Height(); ++y) {
      if (!reader.Read(job.bitmap.Scanline(y), pass, y)) return;
      steps.Step();
      if (job.progress.Aborted()) return;
    }
}

void ReadRgbaRows(TReadJob& job) {
  TPngRowReader reader(job.png, job.context, job.progress, job.header.height, job.passes);
  TRowProgress steps(job.progress, static_cast<int64_t>(job.header.height) * job.passes);
  TPxBitmap& bitmap = job.bitmap;
  TPxBitmap* alpha = bitmap.AlphaChannel();
  alpha->Full = false;
  const int32_t w = bitmap.Width();
  std::vector<uint8_t> row(job.rowBytes);
  const bool interlaced = job.passes > 1;
  for (int pass = 0; pass < job.passes; ++pass)
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      uint8_t* rgb = bitmap.Scanline(y);
      uint8_t* a = alpha->Scanline(y);
      // libpng fills in only the pixels of the current pass, so the row
      // must come back holding what the earlier passes left.
      if (interlaced)
        for (int32_t x = 0; x < w; ++x) {
          std::memcpy(&row[4 * x], rgb + 3 * x, 3);
          row[4 * x + 3] = a[x];
        }
      if (!reader.Read(row.data(), pass, y)) return;
      for (int32_t x = 0; x < w; ++x) {
        std::memcpy(rgb + 3 * x, &row[4 * x], 3);
        a[x] = row[4 * x + 3];
      }
      steps.Step();
      if (job.progress.Aborted()) return;
    }
}

void ReadPackedPaletteRows(TReadJob& job) {
  TPngRowReader reader(job.png, job.context, job.progress, job.header.height, job.passes);
  TRowProgress steps(job.progress, static_cast<int64_t>(job.header.height) * job.passes);
  TPxBitmap& bitmap = job.bitmap;
  const int32_t w = bitmap.Width();
  const bool interlaced = job.passes > 1;
  const bool transparent = !job.transparency.paletteAlpha.empty();
  TPxBitmap* alpha = nullptr;
  if (transparent) {
    alpha = bitmap.AlphaChannel();
    alpha->Full = false;
  }
  // Interlaced passes combine into the packed rows, so they are kept whole.
  std::vector<uint8_t> packed(job.rowBytes * (interlaced ? bitmap.Height() : 1), 0);
  const TRGB colours[2] = {PaletteColour(job.params.ColorMap, 0),
                           PaletteColour(job.params.ColorMap, 1)};
  for (int pass = 0; pass < job.passes; ++pass)
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      uint8_t* bits = packed.data() + (interlaced ? job.rowBytes * static_cast<size_t>(y) : 0);
      if (!reader.Read(bits, pass, y)) return;
      uint8_t* rgb = bitmap.Scanline(y);
      for (int32_t x = 0; x < w; ++x) {
        const int index = (bits[x >> 3] >> (7 - (x & 7))) & 1;
        std::memcpy(rgb + 3 * x, &colours[index], 3);
        if (alpha)
          alpha->Scanline(y)[x] = PaletteAlpha(job.transparency, static_cast<size_t>(index));
      }
      steps.Step();
      if (job.progress.Aborted()) return;
    }
}

void FailRead(const TPngContext& context, TProgressRec& progress) {
  // "Extra compressed data" outside a row ends the read, but the image is good.
  if (context.ioFailed || !IsExtraCompressedData(context))
    FailWith(context, progress);
  else
    progress.Warn(frCorrupt, context.message);
}

}  // namespace

void ReadPngStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool paramsOnly,
                   TProgressRec& progress) {
  TPngContext context;
  context.stream = &stream;
  TPngReadHandle handle(context);
  if (!handle.Ok()) {
    progress.Fail(frOutOfMemory, "libpng could not start");
    return;
  }
  png_structp png = handle.png;
  png_infop info = handle.info;
  const int64_t maxSide = std::min<int64_t>(PxGlobalSettings().MaxPixels, PNG_UINT_31_MAX);
  png_set_user_limits(png, static_cast<png_uint_32>(maxSide), static_cast<png_uint_32>(maxSide));
  png_set_chunk_cache_max(png, kChunkCacheMax);
  png_set_chunk_malloc_max(png, kChunkMallocMax);
  context.allocationLimit = kChunkMallocMax + kAllocationSlack;
  png_set_read_fn(png, &context, PngReadFn);

  if (!PngTry(png, [png, info] { png_read_info(png, info); })) {
    PassOnWarnings(context, progress);
    return FailRead(context, progress);
  }
  TPngHeader h;
  png_get_IHDR(png, info, &h.width, &h.height, &h.depth, &h.colorType, &h.interlace, nullptr,
               nullptr);

  params.PngTextKeys.clear();
  params.PngTextValues.clear();
  AppendTexts(png, info, params);
  ReadBackground(png, info, h, params);
  FillParams(h, png, info, params);
  if (paramsOnly) {
    PassOnWarnings(context, progress);
    return;
  }

  // The IDAT header has been consumed already; its data follows.
  if (!ImageSizeAcceptable(h, stream.Remaining() + 8, progress)) return;
  // libpng's row buffers hold a row of up to 8 bytes a pixel, the width
  // rounded up to 8 pixels.
  context.allocationLimit += (static_cast<png_alloc_size_t>(h.width) + 8) * 8;

  const bool native = TakesNativePath(h, params.NativePixelFormat);
  const TPngTransparency transparency = ReadTransparency(png, info);
  if (native) {
    if (h.depth == 16) png_set_swap(png);
  } else {
    SetExpandingTransformations(png, h);
  }
  int passes = 1;
  if (!PngTry(png, [png, info, &passes] {
        passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
      })) {
    PassOnWarnings(context, progress);
    return FailRead(context, progress);
  }
  const size_t rowBytes = png_get_rowbytes(png, info);
  const int channels = png_get_channels(png, info);

  bitmap.RemoveAlphaChannel(false);
  const TPxPixelFormat format = TargetFormat(h, native);
  if (!bitmap.Allocate(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), format)) {
    progress.Fail(frOutOfMemory, AllocationDetail(h.width, h.height));
    return;
  }
  bitmap.Fill(0);
  if (format == px8p)
    for (int i = 0; i < 256; ++i) bitmap.SetPaletteEntry(i, PaletteColour(params.ColorMap, i));

  TRowMode mode = TRowMode::Direct;
  if (channels == 4 && !native)
    mode = TRowMode::Rgba;
  else if (h.depth == 1 && h.colorType == PNG_COLOR_TYPE_PALETTE)
    mode = TRowMode::PackedPalette;
  // libpng writes exactly rowBytes into a row; make sure it has that room.
  const size_t expected = mode == TRowMode::Rgba            ? static_cast<size_t>(h.width) * 4
                          : mode == TRowMode::PackedPalette ? (static_cast<size_t>(h.width) + 7) / 8
                                                            : static_cast<size_t>(bitmap.RowLen());
  if (rowBytes == 0 || rowBytes > expected) {
    progress.Fail(frUnsupported, "libpng's rows of " + std::to_string(rowBytes) +
                                     " bytes do not fit the image buffer");
    return;
  }

  TReadJob job{png, context, h, params, transparency, bitmap, progress, passes, rowBytes};
  switch (mode) {
    case TRowMode::Direct:
      ReadDirectRows(job);
      break;
    case TRowMode::Rgba:
      ReadRgbaRows(job);
      break;
    case TRowMode::PackedPalette:
      ReadPackedPaletteRows(job);
      break;
  }

  if (!progress.Aborted()) {
    png_infop endInfo = handle.endInfo;
    if (PngTry(png, [png, endInfo] { png_read_end(png, endInfo); }))
      AppendTexts(png, endInfo, params);
    else
      FailRead(context, progress);
  }
  PassOnWarnings(context, progress);
  if (mode == TRowMode::Direct) ApplyTransparency(bitmap, transparency);
}

bool IsPngStream(TPxStream& stream) {
  static constexpr uint8_t kSignature[4] = {0x89, 'P', 'N', 'G'};
  const int64_t start = stream.Position();
  uint8_t head[4] = {};
  const bool ok = stream.Read(head, 4) == 4 && std::memcmp(head, kSignature, 4) == 0;
  stream.Seek(start);
  return ok;
}

}  // namespace ardenvale
