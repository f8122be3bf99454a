#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "formats/exif/exif.h"
#include "formats/png/png_codec.h"
#include "formats/png/png_glue.h"
#include "formats/png/png_util.h"
#include "imaging/core/arith.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/pixel_conv.h"
#include "imaging/proc/quantizer.h"

namespace ardenvale {

namespace {

constexpr const char* kWriteError = "Error on creating PNG";

// How the rows of the file are made from the working image.
enum class TPngKind {
  Grey1,         // packed px1g rows
  Grey,          // grey samples of BitsPerSample bits
  Palette,       // quantiser indexes (or px8p indexes)
  PaletteAlpha,  // index 0 is the transparent background, colour i at i + 1
  Rgb,           // B,G,R rows of px24RGB
  Rgba,          // B,G,R,A rows built from px24RGB and the mask
  Rgb16,         // pxRGB48 as 16-bit RGB
  Rgba16,        // pxRGB48 and the mask as 16-bit RGBA
};

struct TWritePlan {
  TPngKind kind = TPngKind::Rgb;
  int colorType = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  const TPxBitmap* image = nullptr;  // the working image
  std::unique_ptr<TPxBitmap> copy;   // owns the working image when it is a copy
  std::unique_ptr<TPxQuantizer> quantizer;
  std::vector<png_color> plte;
  std::vector<png_byte> trns;
  png_color_16 background{};
};

// The filter masks selectable by PngFilter: none, Sub, Paeth, Up, Average, all.
constexpr int kFilterMasks[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_PAETH,
                                PNG_FILTER_UP,   PNG_FILTER_AVG, PNG_ALL_FILTERS};

void NormaliseDepth(TIOParams& params) {
  if (params.BitsPerSample > 8) params.BitsPerSample = 16;
  if (params.SamplesPerPixel == 1 && params.BitsPerSample != 1 && params.BitsPerSample != 8 &&
      params.BitsPerSample != 16)
    params.BitsPerSample = 8;
}

uint8_t MaskAlpha(const TPxMask& mask, int32_t x, int32_t y) {
  const uint8_t v = mask.GetPixel(x, y);
  return mask.BitsPerPixel() == 1 ? (v ? 255 : 0) : v;
}

bool MaskIsOpaque(const TPxMask& mask, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (MaskAlpha(mask, x, y) != 255) return false;
  return true;
}

// Alpha of the pixels of row Y (pixels outside the mask count as transparent).
void MaskRow(const TPxMask& mask, int32_t y, int32_t width, std::vector<uint8_t>& out) {
  out.resize(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) out[static_cast<size_t>(x)] = MaskAlpha(mask, x, y);
}

std::unique_ptr<TPxBitmap> CopyAs(const TPxBitmap& source, TPxPixelFormat format) {
  auto copy = std::make_unique<TPxBitmap>();
  copy->AssignImage(source);
  copy->SetPixelFormat(format);
  return copy;
}

// Up to three distinct colours of the image, in order of appearance.
std::vector<TRGB> FirstColours(const TPxBitmap& image) {
  std::vector<TRGB> found;
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.Scanline(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      const TRGB c = PixelOfRow(image.PixelFormat(), row, x, image.Palette());
      if (std::find(found.begin(), found.end(), c) == found.end()) {
        found.push_back(c);
        if (found.size() > 2) return found;
      }
    }
  }
  return found;
}

int GreyOf(TRGB c) {
  return (c.r * 21 + c.g * 71 + c.b * 8) / 100;
}

// A two-colour image becomes black and white with its lighter colour white;
// anything else goes through the ordinary black-and-white conversion.
std::unique_ptr<TPxBitmap> ToBlackWhite(const TPxBitmap& image) {
  const std::vector<TRGB> colours = FirstColours(image);
  if (colours.size() != 2) return CopyAs(image, px1g);
  const TRGB light = GreyOf(colours[0]) > GreyOf(colours[1]) ? colours[0] : colours[1];
  auto bw = std::make_unique<TPxBitmap>();
  if (!bw->Allocate(image.Width(), image.Height(), px1g)) return bw;
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* s = image.Scanline(y);
    uint8_t* d = bw->Scanline(y);
    std::memset(d, 0, static_cast<size_t>(bw->RowLen()));
    for (int32_t x = 0; x < image.Width(); ++x)
      if (PixelOfRow(image.PixelFormat(), s, x, image.Palette()) == light)
        d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  return bw;
}

void UseImage(TWritePlan& plan, const TPxBitmap& bitmap, std::unique_ptr<TPxBitmap> copy) {
  plan.copy = std::move(copy);
  plan.image = plan.copy ? plan.copy.get() : &bitmap;
}

png_color ToPng(TRGB c) {
  return png_color{c.r, c.g, c.b};
}

void PlanBlackWhite(TWritePlan& plan, const TPxBitmap& bitmap) {
  UseImage(plan, bitmap, bitmap.PixelFormat() == px1g ? nullptr : ToBlackWhite(bitmap));
  plan.kind = TPngKind::Grey1;
  plan.colorType = PNG_COLOR_TYPE_GRAY;
  plan.depth = 1;
}

// One sample with transparency: a palette whose entry 0 is the background,
// fully transparent, followed by the quantiser's colours.
void PlanPaletteWithAlpha(TWritePlan& plan, const TPxBitmap& bitmap, const TIOParams& params) {
  const bool usable = bitmap.PixelFormat() == px24RGB || bitmap.PixelFormat() == px8g ||
                      bitmap.PixelFormat() == px8p;
  UseImage(plan, bitmap, usable ? nullptr : CopyAs(bitmap, px24RGB));
  const int colours = std::min(1 << std::min(params.BitsPerSample, 16), 255);
  plan.quantizer = std::make_unique<TPxQuantizer>(*plan.image, colours);
  const int used = std::max(1, plan.quantizer->UsedCount());
  plan.plte.push_back(ToPng(params.PngBackground));
  for (int i = 0; i < used && plan.plte.size() < 256; ++i)
    plan.plte.push_back(ToPng(plan.quantizer->Palette()[static_cast<size_t>(i)]));
  plan.trns.assign(1, 0);
  plan.kind = TPngKind::PaletteAlpha;
  plan.colorType = PNG_COLOR_TYPE_PALETTE;
  plan.depth = 8;
  plan.background.index = static_cast<png_byte>(std::min<int>(
      plan.quantizer->Map(params.PngBackground) + 1, static_cast<int>(plan.plte.size()) - 1));
}

// One sample without transparency: grey when the image is grey, else a
// palette of 256 quantiser colours.
void PlanGreyOrPalette(TWritePlan& plan, const TPxBitmap& bitmap, const TIOParams& params) {
  const TPxPixelFormat f = bitmap.PixelFormat();
  const bool greyFormat = f == px8g || f == px16g;
  UseImage(plan, bitmap,
           greyFormat || f == px8p || f == px24RGB ? nullptr : CopyAs(bitmap, px24RGB));
  plan.depth = params.BitsPerSample;
  if (!greyFormat) {
    plan.quantizer = std::make_unique<TPxQuantizer>(*plan.image, 256);
    if (!plan.quantizer->IsGray()) {
      for (const TRGB& c : plan.quantizer->Palette()) plan.plte.push_back(ToPng(c));
      plan.plte.resize(256);
      plan.kind = TPngKind::Palette;
      plan.colorType = PNG_COLOR_TYPE_PALETTE;
      plan.background.index = static_cast<png_byte>(plan.quantizer->Map(params.PngBackground));
      return;
    }
  }
  plan.kind = TPngKind::Grey;
  plan.colorType = PNG_COLOR_TYPE_GRAY;
  plan.background.gray = 0;
}

void PlanColour(TWritePlan& plan, const TPxBitmap& bitmap, const TIOParams& params, bool alpha) {
  const TRGB bg = params.PngBackground;
  if (bitmap.PixelFormat() == pxRGB48 && params.BitsPerSample == 16) {
    // Sixteen-bit colour stays sixteen bits.
    UseImage(plan, bitmap, nullptr);
    plan.kind = alpha ? TPngKind::Rgba16 : TPngKind::Rgb16;
    plan.depth = 16;
    plan.background.red = static_cast<png_uint_16>(bg.r * 257);
    plan.background.green = static_cast<png_uint_16>(bg.g * 257);
    plan.background.blue = static_cast<png_uint_16>(bg.b * 257);
  } else {
    UseImage(plan, bitmap, bitmap.PixelFormat() == px24RGB ? nullptr : CopyAs(bitmap, px24RGB));
    plan.kind = alpha ? TPngKind::Rgba : TPngKind::Rgb;
    plan.depth = 8;
    plan.background.red = bg.r;
    plan.background.green = bg.g;
    plan.background.blue = bg.b;
  }
  plan.colorType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
}

TWritePlan MakePlan(const TPxBitmap& bitmap, const TIOParams& params, bool alpha) {
  TWritePlan plan;
  if (params.SamplesPerPixel == 1 && params.BitsPerSample == 1)
    PlanBlackWhite(plan, bitmap);
  else if (params.SamplesPerPixel == 1 && alpha)
    PlanPaletteWithAlpha(plan, bitmap, params);
  else if (params.SamplesPerPixel == 1)
    PlanGreyOrPalette(plan, bitmap, params);
  else
    PlanColour(plan, bitmap, params, alpha);
  return plan;
}

// tEXt takes Latin-1; text that has no Latin-1 form goes into an
// uncompressed iTXt chunk as UTF-8. Keywords are always Latin-1.
struct TTextEntries {
  std::vector<std::string> keys;
  std::vector<std::string> texts;
  std::vector<png_text> entries;
};

bool UsableKeyword(const std::string& key) {
  return key.find_first_not_of(' ') != std::string::npos;
}

void PrepareTexts(const TIOParams& params, TTextEntries& out) {
  const size_t count = std::min(params.PngTextKeys.size(), params.PngTextValues.size());
  std::vector<int> compression;
  for (size_t i = 0; i < count; ++i) {
    const std::optional<std::string> key = Utf8ToLatin1(params.PngTextKeys[i]);
    if (!key || !UsableKeyword(*key)) continue;
    const std::optional<std::string> latin = Utf8ToLatin1(params.PngTextValues[i]);
    out.keys.push_back(*key);
    out.texts.push_back(latin ? *latin : params.PngTextValues[i]);
    compression.push_back(latin ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE);
  }
  // The strings no longer move, so the records can point at them.
  for (size_t i = 0; i < out.keys.size(); ++i) {
    png_text t{};
    t.compression = compression[i];
    t.key = out.keys[i].data();
    t.text = out.texts[i].data();
    if (t.compression == PNG_TEXT_COMPRESSION_NONE)
      t.text_length = out.texts[i].size();
    else
      t.itxt_length = out.texts[i].size();
    out.entries.push_back(t);
  }
}

png_uint_32 PixelsPerMetre(int32_t dpi) {
  return static_cast<png_uint_32>(std::max<int64_t>(0, RoundHalfEven(dpi * 100.0 / 2.54)));
}

void StoreU16BE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Builds row Y of the file from the working image and the mask.
class TRowBuilder {
 public:
  TRowBuilder(const TWritePlan& plan, const TPxMask* mask)
      : plan_(plan), image_(*plan.image), mask_(mask), width_(image_.Width()) {
    row_.resize(static_cast<size_t>(width_) * 8 + 8);
  }

  const uint8_t* Row(int32_t y) {
    const uint8_t* s = image_.Scanline(y);
    const TPxPixelFormat f = image_.PixelFormat();
    uint8_t* d = row_.data();
    switch (plan_.kind) {
      case TPngKind::Grey1:
      case TPngKind::Rgb:
        return s;
      case TPngKind::Grey:
        for (int32_t x = 0; x < width_; ++x) {
          if (plan_.depth == 16)
            StoreU16BE(d + 2 * x, f == px16g ? LoadU16LE(s + 2 * x) : Grey8(f, s, x) * 257);
          else
            d[x] = Grey8(f, s, x);
        }
        return d;
      case TPngKind::Palette:
        if (f == px8p) return s;
        for (int32_t x = 0; x < width_; ++x) d[x] = static_cast<uint8_t>(MapPixel(f, s, x));
        return d;
      case TPngKind::PaletteAlpha: {
        MaskRow(*mask_, y, width_, alpha_);
        const int last = static_cast<int>(plan_.plte.size()) - 1;
        for (int32_t x = 0; x < width_; ++x)
          d[x] = alpha_[static_cast<size_t>(x)] == 255
                     ? static_cast<uint8_t>(std::min(MapPixel(f, s, x) + 1, last))
                     : 0;
        return d;
      }
      case TPngKind::Rgba:
        MaskRow(*mask_, y, width_, alpha_);
        for (int32_t x = 0; x < width_; ++x) {
          std::memcpy(d + 4 * x, s + 3 * x, 3);
          d[4 * x + 3] = alpha_[static_cast<size_t>(x)];
        }
        return d;
      case TPngKind::Rgb16:
      case TPngKind::Rgba16: {
        const bool alpha = plan_.kind == TPngKind::Rgba16;
        const int step = alpha ? 8 : 6;
        if (alpha) MaskRow(*mask_, y, width_, alpha_);
        for (int32_t x = 0; x < width_; ++x) {
          for (int c = 0; c < 3; ++c)
            StoreU16BE(d + step * x + 2 * c, LoadU16LE(s + 6 * x + 2 * c));
          if (alpha) StoreU16BE(d + step * x + 6, static_cast<uint16_t>(alpha_[x] * 257));
        }
        return d;
      }
    }
    return s;
  }

 private:
  uint8_t Grey8(TPxPixelFormat f, const uint8_t* s, int32_t x) const {
    if (f == px8g) return s[x];
    if (f == px16g) return s[2 * x + 1];
    return PixelOfRow(f, s, x, image_.Palette()).r;
  }
  int MapPixel(TPxPixelFormat f, const uint8_t* s, int32_t x) const {
    return plan_.quantizer->Map(PixelOfRow(f, s, x, image_.Palette()));
  }

  const TWritePlan& plan_;
  const TPxBitmap& image_;
  const TPxMask* mask_;
  int32_t width_;
  std::vector<uint8_t> row_;
  std::vector<uint8_t> alpha_;
};

// --- image data compressed whole
//
// libpng hands every row to zlib as it comes. For a large image most of the
// writing time is zlib's deflate. libdeflate's near-optimal levels (10 to 12)
// compress the filtered image in one call faster than zlib at levels 5 to 9
// and into fewer bytes (its fast levels are faster still, but their files of
// filtered photographs come out larger than zlib's Z_FILTERED ones); grainy
// pictures go faster still by zlib's runs (see RunLengthIfSuited). Smaller
// images, the lower levels, interlaced images, the adaptive filter choice and
// images whose filtered data would take too much memory keep libpng's way.

constexpr int64_t kWholeDeflateMin = int64_t{1} << 20;
constexpr int64_t kWholeDeflateMax = int64_t{256} << 20;
constexpr size_t kIdatBytes = size_t{1} << 20;
constexpr int kWholeDeflateLowestLevel = 5;

// The libdeflate level that stands in for a zlib level of 5 or more.
int WholeDeflateLevel(int zlibLevel) {
  return std::min(zlibLevel + 5, 12);
}

// The filter type byte of a single-filter PngFilter, or -1 (all filters).
int SingleFilterType(int pngFilter) {
  switch (pngFilter) {
    case 0:
      return 0;  // None
    case 1:
      return 1;  // Sub
    case 2:
      return 4;  // Paeth
    case 3:
      return 2;  // Up
    case 4:
      return 3;  // Average
    default:
      return -1;
  }
}

inline uint8_t PaethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Filters Row (Prior: the row above, zeros for the first) into Out, which
// starts with the filter type byte.
void FilterRow(int type, const uint8_t* row, const uint8_t* prior, size_t bytes, size_t bpp,
               uint8_t* out) {
  out[0] = static_cast<uint8_t>(type);
  uint8_t* d = out + 1;
  switch (type) {
    case 1:
      for (size_t i = 0; i < bytes; ++i)
        d[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
      return;
    case 2:
      for (size_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(row[i] - prior[i]);
      return;
    case 3:
      for (size_t i = 0; i < bytes; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        d[i] = static_cast<uint8_t>(row[i] - ((left + prior[i]) >> 1));
      }
      return;
    case 4:
      for (size_t i = 0; i < bpp && i < bytes; ++i)
        d[i] = static_cast<uint8_t>(row[i] - PaethPredictor(0, prior[i], 0));
      for (size_t i = bpp; i < bytes; ++i)
        d[i] =
            static_cast<uint8_t>(row[i] - PaethPredictor(row[i - bpp], prior[i], prior[i - bpp]));
      return;
    default:
      std::memcpy(d, row, bytes);
      return;
  }
}

struct TCompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

[[noreturn]] void RaiseWriteError(TProgressRec& progress, TIOFailure category,
                                  const std::string& detail) {
  progress.Fail(category, detail);
  throw EInvalidGraphic(kWriteError);
}

// libpng's refusal, or the stream's when it took fewer bytes than given.
[[noreturn]] void RaiseLibraryError(TProgressRec& progress, const TPngContext& context) {
  if (context.ioFailed) RaiseWriteError(progress, frIOError, kShortWriteDetail);
  RaiseWriteError(progress, frUnsupported, context.message[0] ? context.message : "libpng failed");
}

using TCompressor = std::unique_ptr<libdeflate_compressor, TCompressorFree>;

// After the filter, the bytes of a photograph with grain hold almost no
// repeats for LZ77 to find beyond runs. zlib's run-length strategy packs
// them about as tightly as libdeflate's near-optimal parsing in a fraction
// of its time. Where runs alone come out no larger than libdeflate's lazy
// matcher (a quick level) makes of the same data, the near-optimal parser
// has too little to find to be worth its time, and the runs are kept.
constexpr int kLazyProbeLevel = 4;
// The lazy matcher packs the data in pieces, so that the comparison can
// stop early on images full of repeats (screenshots, drawings, text): once
// the runs take a sixteenth more bytes. Stopping early only costs time,
// never bytes: the near-optimal parser then packs the data as it would have.
constexpr size_t kProbePieceBytes = size_t{1} << 20;
// zlib's largest block buffers: fewer block headers over the whole image.
constexpr int kZlibMemLevel = 9;

// From this much data on, the lazy matcher runs on a thread of its own
// beside the runs, when the settings allow more than one thread.
constexpr size_t kProbeThreadMinBytes = size_t{8} << 20;

struct TDeflateEnd {
  void operator()(z_stream* z) const { deflateEnd(z); }
};

// The bytes each side of the comparison has made after each piece, filled
// by two threads or by one taking turns. A side publishes a piece's count
// before it raises its Done; either side may then find the runs too large
// and call the comparison off.
class TProbeTally {
 public:
  explicit TProbeTally(size_t pieces) : runs_(pieces), lazy_(pieces) {}

  bool Off() const { return off_.load(std::memory_order_relaxed); }
  void CallOff() { off_.store(true, std::memory_order_relaxed); }
  void AddRuns(size_t piece, size_t total) { Publish(runs_, runsDone_, piece, total); }
  void AddLazy(size_t piece, size_t total) { Publish(lazy_, lazyDone_, piece, total); }
  // After both sides packed every piece: the runs are no larger.
  bool RunsWin() const { return !Off() && runs_.back() <= lazy_.back(); }

 private:
  void Publish(std::vector<size_t>& side, std::atomic<size_t>& done, size_t piece, size_t total) {
    side[piece] = total;
    done.store(piece + 1, std::memory_order_release);
    const size_t both = std::min(runsDone_.load(std::memory_order_acquire),
                                 lazyDone_.load(std::memory_order_acquire));
    if (both > 0 && runs_[both - 1] > lazy_[both - 1] + lazy_[both - 1] / 16) CallOff();
  }

  std::vector<size_t> runs_, lazy_;
  std::atomic<size_t> runsDone_{0}, lazyDone_{0};
  std::atomic<bool> off_{false};
};

// The runs: one zlib stream, each piece ending its block so that the count
// after it is exact.
class TRunsSide {
 public:
  TRunsSide() = default;
  // zlib's state points back at the stream.
  TRunsSide(const TRunsSide&) = delete;
  TRunsSide& operator=(const TRunsSide&) = delete;
  bool Start(const std::vector<uint8_t>& data, int level) {
    if (deflateInit2(&z_, level, Z_DEFLATED, MAX_WBITS, kZlibMemLevel, Z_RLE) != Z_OK) return false;
    started_ = true;
    out_.resize(deflateBound(&z_, static_cast<uLong>(data.size())));
    z_.next_out = out_.data();
    z_.avail_out = static_cast<uInt>(out_.size());
    return true;
  }
  ~TRunsSide() {
    if (started_) deflateEnd(&z_);
  }
  bool Pack(const uint8_t* piece, size_t n, bool last) {
    z_.next_in = const_cast<Bytef*>(piece);
    z_.avail_in = static_cast<uInt>(n);
    return deflate(&z_, last ? Z_FINISH : Z_BLOCK) == (last ? Z_STREAM_END : Z_OK);
  }
  size_t Total() const { return z_.total_out; }
  std::vector<uint8_t> Take() {
    out_.resize(z_.total_out);
    return std::move(out_);
  }

 private:
  z_stream z_{};
  bool started_ = false;
  std::vector<uint8_t> out_;
};

// The lazy matcher over the same pieces, each on its own (only the count
// is kept).
class TLazySide {
 public:
  bool Start() {
    probe_.reset(libdeflate_alloc_compressor(kLazyProbeLevel));
    if (!probe_) return false;
    scratch_.resize(libdeflate_deflate_compress_bound(probe_.get(), kProbePieceBytes));
    return true;
  }
  bool Pack(const uint8_t* piece, size_t n) {
    const size_t packed =
        libdeflate_deflate_compress(probe_.get(), piece, n, scratch_.data(), scratch_.size());
    total_ += packed;
    return packed != 0;
  }
  size_t Total() const { return total_; }

 private:
  TCompressor probe_;
  std::vector<uint8_t> scratch_;
  size_t total_ = 0;
};

// The data as a zlib stream made with zlib's run-length strategy, or empty
// when the lazy matcher packs it into fewer bytes (or a library fails).
std::vector<uint8_t> RunLengthIfSuited(const std::vector<uint8_t>& data, int level) {
  TRunsSide runs;
  if (data.empty() || !runs.Start(data, level)) return {};
  const size_t pieces = (data.size() + kProbePieceBytes - 1) / kProbePieceBytes;
  auto bytesOf = [&](size_t piece) {
    return std::min(kProbePieceBytes, data.size() - piece * kProbePieceBytes);
  };
  TProbeTally tally(pieces);
  auto packRuns = [&](size_t piece) {
    if (!runs.Pack(data.data() + piece * kProbePieceBytes, bytesOf(piece), piece + 1 == pieces))
      return tally.CallOff();
    tally.AddRuns(piece, runs.Total());
  };
  auto packLazily = [&](TLazySide& lazy, size_t piece) {
    if (!lazy.Pack(data.data() + piece * kProbePieceBytes, bytesOf(piece))) return tally.CallOff();
    tally.AddLazy(piece, lazy.Total());
  };
  std::thread helper;
  if (data.size() >= kProbeThreadMinBytes && PxGlobalSettings().MaxThreads > 1 &&
      std::thread::hardware_concurrency() > 1) {
    try {
      helper = std::thread([&] {
        try {
          TLazySide lazy;
          if (!lazy.Start()) return tally.CallOff();
          for (size_t piece = 0; piece < pieces && !tally.Off(); ++piece) packLazily(lazy, piece);
        } catch (...) {
          tally.CallOff();
        }
      });
    } catch (const std::system_error&) {
    }
  }
  if (helper.joinable()) {
    for (size_t piece = 0; piece < pieces && !tally.Off(); ++piece) packRuns(piece);
    // The matcher stops at its next piece once the comparison is off.
    helper.join();
  } else {
    // One thread: the two sides take turns, piece by piece.
    TLazySide lazy;
    if (!lazy.Start()) return {};
    for (size_t piece = 0; piece < pieces && !tally.Off(); ++piece) {
      packRuns(piece);
      packLazily(lazy, piece);
    }
  }
  if (!tally.RunsWin()) return {};
  return runs.Take();
}

// The filtered image data as one zlib stream, empty when it failed.
std::vector<uint8_t> CompressImageData(const std::vector<uint8_t>& filtered, int level,
                                       TProgressRec& progress) {
  std::vector<uint8_t> packed = RunLengthIfSuited(filtered, level);
  if (!packed.empty()) return packed;
  const TCompressor compressor(libdeflate_alloc_compressor(WholeDeflateLevel(level)));
  if (!compressor) RaiseWriteError(progress, frOutOfMemory, "the compressor could not start");
  packed.resize(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
  packed.resize(libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(),
                                         packed.data(), packed.size()));
  return packed;
}

}  // namespace

namespace {

void WriteWholeImageData(png_structp png, const TPngContext& context, TRowBuilder& rows,
                         const TWritePlan& plan, int filterType, int level, size_t rowBytes,
                         int32_t height, TProgressRec& progress) {
  const bool bgr = plan.kind == TPngKind::Rgb || plan.kind == TPngKind::Rgba;
  const size_t channels = plan.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                          : plan.colorType == PNG_COLOR_TYPE_RGB     ? 3
                                                                     : 1;
  const size_t bpp = std::max<size_t>(1, channels * static_cast<size_t>(plan.depth) / 8);
  std::vector<uint8_t> filtered((rowBytes + 1) * static_cast<size_t>(height));
  std::vector<uint8_t> prior(rowBytes, 0), current(rowBytes);
  progress.Value = 0;
  progress.PercentPerStep = 100.0 / height;
  int lastPercent = -1;
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(current.data(), rows.Row(y), rowBytes);
    if (bgr)
      for (size_t i = 0; i + 2 < rowBytes; i += channels) std::swap(current[i], current[i + 2]);
    FilterRow(filterType, current.data(), prior.data(), rowBytes, bpp,
              filtered.data() + (rowBytes + 1) * static_cast<size_t>(y));
    prior.swap(current);
    ++progress.Value;
    const int percent = static_cast<int>(int64_t{y + 1} * 90 / height);
    if (percent != lastPercent) {
      lastPercent = percent;
      progress.Report(percent);
    }
    if (progress.Aborted()) return;
  }
  const std::vector<uint8_t> packed = CompressImageData(filtered, level, progress);
  const size_t size = packed.size();
  if (size == 0) RaiseWriteError(progress, frUnsupported, "the image data could not be compressed");
  filtered = {};
  for (size_t at = 0; at < size; at += kIdatBytes) {
    const size_t n = std::min(kIdatBytes, size - at);
    if (!PngTry(png, [&] {
          png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), packed.data() + at, n);
        }))
      RaiseLibraryError(progress, context);
  }
  // libpng did not see the image data go out, so its own end would refuse;
  // the end chunk is written the same way.
  if (!PngTry(png, [png] {
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
      }))
    RaiseLibraryError(progress, context);
  if (context.ioFailed) progress.Fail(frIOError, kShortWriteDetail);
  progress.Report(100);
}

}  // namespace

void WritePngStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                    const TPxMask* alphaMask, TProgressRec& progress) {
  NormaliseDepth(params);
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  if (bitmap.IsEmpty()) RaiseWriteError(progress, frUnsupported, "the image is empty");
  const bool alpha = alphaMask && !MaskIsOpaque(*alphaMask, width, height);
  TWritePlan plan = MakePlan(bitmap, params, alpha);
  if (!plan.image || plan.image->Width() != width || plan.image->Height() != height)
    RaiseWriteError(progress, frUnsupported, "the image could not be prepared for PNG");

  TPngContext context;
  context.stream = &stream;
  TPngWriteHandle handle(context);
  if (!handle.Ok()) RaiseWriteError(progress, frOutOfMemory, "libpng could not start");
  png_structp png = handle.png;
  png_infop info = handle.info;
  png_set_write_fn(png, &context, PngWriteFn, PngFlushFn);

  TTextEntries texts;
  PrepareTexts(params, texts);
  // The source's colour profile, where it describes the samples written: a
  // grey profile for grey colour types, an RGB one otherwise.
  const bool colourType = (plan.colorType & PNG_COLOR_MASK_COLOR) != 0;
  const std::vector<uint8_t>& profile = params.InputProfile;
  const bool writeProfile = !params.InputProfileApplied && profile.size() >= 132 &&
                            profile.size() <= 0x7FFFFFFF &&
                            std::memcmp(profile.data() + 16, colourType ? "RGB " : "GRAY", 4) == 0;
  // eXIf holds the block's TIFF data without the "Exif" prefix.
  std::vector<uint8_t> exif;
  if (params.HasExif) {
    exif = tiff::BuildExifBlock(params);
    if (exif.size() > 6) {
      exif.erase(exif.begin(), exif.begin() + 6);
    } else {
      exif.clear();
    }
  }
  const png_bytep exifData = exif.empty() ? nullptr : exif.data();
  const auto exifSize = static_cast<png_uint_32>(exif.size());
  const png_uint_32 ppmX = PixelsPerMetre(params.DpiX());
  const png_uint_32 ppmY = PixelsPerMetre(params.DpiY());
  const int filter =
      params.PngFilter >= 0 && params.PngFilter <= 5 ? kFilterMasks[params.PngFilter] : -1;
  const int level = std::clamp(params.PngCompression, 0, 9);
  const int interlace = params.PngInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
  const bool bgr = plan.kind == TPngKind::Rgb || plan.kind == TPngKind::Rgba;
  int passes = 1;
  const bool headerOk = PngTry(png, [&] {
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 plan.depth, plan.colorType, interlace, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (!plan.plte.empty())
      png_set_PLTE(png, info, plan.plte.data(), static_cast<int>(plan.plte.size()));
    if (!plan.trns.empty())
      png_set_tRNS(png, info, plan.trns.data(), static_cast<int>(plan.trns.size()), nullptr);
    png_set_pHYs(png, info, ppmX, ppmY, PNG_RESOLUTION_METER);
    if (filter >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    png_set_bKGD(png, info, &plan.background);
    png_set_compression_level(png, level);
    if (!texts.entries.empty())
      png_set_text(png, info, texts.entries.data(), static_cast<int>(texts.entries.size()));
    if (writeProfile) {
      // A profile libpng finds fault with is left out with a warning rather
      // than failing the image.
      png_set_benign_errors(png, 1);
      png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                   static_cast<png_uint_32>(profile.size()));
      png_set_benign_errors(png, 0);
    }
    if (exifData) png_set_eXIf_1(png, info, exifSize, exifData);
    png_write_info(png, info);
    if (bgr) png_set_bgr(png);
    passes = png_set_interlace_handling(png);
  });
  if (!headerOk) RaiseLibraryError(progress, context);
  if (context.ioFailed) {
    progress.Fail(frIOError, kShortWriteDetail);
    return;
  }

  TRowBuilder rows(plan, alphaMask);
  const int filterType = SingleFilterType(params.PngFilter);
  const auto rowBytes = static_cast<size_t>(png_get_rowbytes(png, info));
  const auto dataBytes = static_cast<int64_t>(rowBytes + 1) * height;
  if (passes == 1 && filterType >= 0 && level >= kWholeDeflateLowestLevel &&
      dataBytes >= kWholeDeflateMin && dataBytes <= kWholeDeflateMax) {
    WriteWholeImageData(png, context, rows, plan, filterType, level, rowBytes, height, progress);
    return;
  }
  progress.Value = 0;
  progress.PercentPerStep = 100.0 / (static_cast<double>(passes) * height);
  int lastPercent = -1;
  for (int pass = 0; pass < passes; ++pass)
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = rows.Row(y);
      if (!PngTry(png, [png, row] { png_write_row(png, row); }))
        RaiseLibraryError(progress, context);
      if (context.ioFailed) progress.Fail(frIOError, kShortWriteDetail);
      ++progress.Value;
      const int percent = static_cast<int>(RoundHalfEven(progress.Value * progress.PercentPerStep));
      if (percent != lastPercent) {
        lastPercent = percent;
        progress.Report(percent);
      }
      if (progress.Aborted()) return;
    }
  if (!PngTry(png, [png] { png_write_end(png, nullptr); })) RaiseLibraryError(progress, context);
  if (context.ioFailed) progress.Fail(frIOError, kShortWriteDetail);
}

}  // namespace ardenvale
