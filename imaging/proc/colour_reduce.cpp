/*
 * Reduces bitmaps to fewer colours, to grey or to black and white, and expands 1-bit images to
 * 24-bit. The free functions do the pixel work: most bring the image to px24RGB first, then either
 * rewrite its rows in place or build a second bitmap that replaces the image at the end. Colour
 * reduction goes through a TPxQuantizer, which supplies a palette and maps each pixel to an index
 * in it. The TImageProc methods at the end run the same functions between BeginOperation and
 * EndOperation, and the quantiser can also be installed as a global hook.
 */
#include "imaging/proc/colour_reduce.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/arith.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/pixel_conv.h"
#include "imaging/proc/imageproc.h"
#include "imaging/proc/quantizer.h"

namespace ardenvale {

namespace {

constexpr TPxFormatSet kRGB24Only = FormatSet({px24RGB});

void Report(const TPercentCallback& progress, int percent) {
  if (progress) progress(std::min(percent, 100));
}

// trunc((row + 1) x 100 / (height + 0.5)), the progress of a top-to-bottom pass.
int RowPercent(int32_t row, int32_t height) {
  // The extra half keeps the result below 100 even on the last row: with height 2 the rows report
  // 40 and 80.
  return static_cast<int>(Trunc((row + 1) * 100.0 / (height + 0.5)));
}

void EnsureRGB24(TPxBitmap& image) {
  if (!image.IsEmpty() && image.PixelFormat() != px24RGB) image.SetPixelFormat(px24RGB);
}

int GreyOf(TRGB c) {
  return PxGlobalSettings().Grey(c.r, c.g, c.b);
}

// Grey of every pixel of a row of an px24RGB, px8p or px8g image.
void GreyRow(const TPxBitmap& image, const uint8_t* row, std::vector<uint8_t>& grey) {
  const int32_t w = image.Width();
  switch (image.PixelFormat()) {
    case px8g:
      std::memcpy(grey.data(), row, static_cast<size_t>(w));
      break;
    case px8p: {
      // A palette may have fewer than 256 entries; an index past its end counts as grey 0 instead
      // of reading outside it.
      const auto& palette = image.Palette();
      for (int32_t x = 0; x < w; ++x)
        grey[static_cast<size_t>(x)] =
            row[x] < palette.size() ? static_cast<uint8_t>(GreyOf(palette[row[x]])) : 0;
      break;
    }
    default:
      for (int32_t x = 0; x < w; ++x, row += 3)
        grey[static_cast<size_t>(x)] = static_cast<uint8_t>(GreyOf(TRGB{row[0], row[1], row[2]}));
      break;
  }
}

// Maps every pixel of a px24RGB row through Quantizer, remembering the last
// colour: neighbouring pixels repeat colours often.
template <typename Store>
void MapRow(const TPxQuantizer& quantizer, const uint8_t* row, int32_t width, Store store) {
  // Keys use 24 bits only, so this start value matches no pixel and the first one is always
  // mapped.
  uint32_t last = 0xFFFFFFFF;
  int index = 0;
  for (int32_t x = 0; x < width; ++x, row += 3) {
    // The key is complete before store runs, which lets the caller overwrite the same pixel in the
    // row being read.
    const uint32_t key = (uint32_t{row[2]} << 16) | (uint32_t{row[1]} << 8) | row[0];
    if (key != last) {
      last = key;
      index = quantizer.Map(key);
    }
    store(x, index);
  }
}

// Gives, for each byte of eight 1-bit pixels, the 24 bytes of their px24RGB form. The top bit is
// the leftmost pixel: 0xA0 has pixels 0 and 2 set, so bytes 0 to 2 and 6 to 8 are 255 and the
// others 0.
std::array<std::array<uint8_t, 24>, 256> MakeOneBitExpansionTable() {
  std::array<std::array<uint8_t, 24>, 256> table{};
  for (int v = 0; v < 256; ++v)
    for (int bit = 0; bit < 8; ++bit) {
      const uint8_t c = (v & (0x80 >> bit)) ? 255 : 0;
      std::fill_n(table[static_cast<size_t>(v)].begin() + 3 * bit, 3, c);
    }
  return table;
}

}  // namespace

// ---------------------------------------------------------------------------
// Colour reduction

void ReduceColoursInPlace(TPxBitmap& image, int count, const TPercentCallback& progress) {
  EnsureRGB24(image);
  if (image.IsEmpty()) return;
  // The palette is computed from the whole image before the loop starts to overwrite its rows.
  const TPxQuantizer quantizer(image, count);
  const auto& palette = quantizer.Palette();
  const int32_t h = image.Height();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = image.Scanline(y);
    MapRow(quantizer, row, image.Width(), [&](int32_t x, int index) {
      const TRGB& c = palette[static_cast<size_t>(index)];
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    });
    Report(progress, RowPercent(y, h));
  }
}

void QuantizeBitmapToPalette(const TPxBitmap& source, TPxBitmap& destination, int count) {
  // An index must fit in one byte of a px8p row, hence the limit of 256.
  count = std::clamp(count, 1, 256);
  if (source.IsEmpty() || destination.PixelFormat() != px8p ||
      destination.Width() != source.Width() || destination.Height() != source.Height())
    return;
  // MapRow steps three bytes per pixel, so a source in another format is mapped from a px24RGB
  // copy, leaving the const source untouched.
  const TPxBitmap* rgb = &source;
  TPxBitmap converted;
  if (source.PixelFormat() != px24RGB) {
    converted.Assign(source);
    converted.RemoveAlphaChannel();
    converted.SetPixelFormat(px24RGB);
    rgb = &converted;
  }
  // The quantiser reads the source's own format: a px8p source keeps its
  // palette, a grey one gets the grey ramp.
  const TPxQuantizer quantizer(source, count);
  auto& palette = destination.Palette();
  // All 256 entries exist afterwards, the ones from count upwards holding the default colour. The
  // copy reads count entries, so the quantiser's palette must have at least that many.
  palette.assign(256, TRGB{});
  std::copy_n(quantizer.Palette().begin(), count, palette.begin());
  destination.SetPaletteUsed(quantizer.UsedCount());
  for (int32_t y = 0; y < rgb->Height(); ++y) {
    uint8_t* out = destination.Scanline(y);
    MapRow(quantizer, rgb->Scanline(y), rgb->Width(),
           [out](int32_t x, int index) { out[x] = static_cast<uint8_t>(index); });
  }
}

void ReduceColoursToPalette(TPxBitmap& image, int count, const TPercentCallback& progress) {
  EnsureRGB24(image);
  if (image.IsEmpty()) return;
  TPxBitmap indexed;
  // When the allocation fails the image keeps its colours, though it may already have become
  // px24RGB.
  if (!indexed.Allocate(image.Width(), image.Height(), px8p)) return;
  QuantizeBitmapToPalette(image, indexed, count);
  image.AssignImage(indexed);
  Report(progress, 100);
}

void ConvertToColours(TPxBitmap& image, int count, uint8_t dither,
                      const TPercentCallback& progress) {
  // Examples: count 2 with dither 0 gives an ordered dither, count 16 with dither 2 a px8p image,
  // and count 500 with dither 2 goes to the in-place branch because 500 colours do not fit a px8p
  // palette.
  if (count > 1024 || image.IsEmpty()) return;
  if (count < 3) {
    if (dither != 0)
      ThresholdToBlackWhite(image, kThresholdAverage, progress);
    else
      ConvertToBlackWhite(image, progress);
  } else if (dither == 2 && count <= 256) {
    ReduceColoursToPalette(image, count, progress);
  } else {
    ReduceColoursInPlace(image, count, progress);
  }
}

// ---------------------------------------------------------------------------
// 1-bit to 24-bit

void ConvertTo24Bit(TPxBitmap& image) {
  if (image.IsEmpty() || image.PixelFormat() != px1g) return;
  // Built once, on the first call that gets this far, and shared by later ones.
  static const auto table = MakeOneBitExpansionTable();
  const int32_t w = image.Width(), h = image.Height();
  TPxBitmap rgb;
  if (!rgb.Allocate(w, h, px24RGB)) return;
  const int32_t wholeBytes = w / 8;
  // Bytes to copy for the pixels after the last whole input byte: a width of 19 has 2 whole bytes
  // and 3 more pixels, so tail is 9. With a width divisible by 8 it is 0, and no input byte beyond
  // the pixels is read.
  const size_t tail = static_cast<size_t>(w % 8) * 3;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = image.Scanline(y);
    uint8_t* out = rgb.Scanline(y);
    for (int32_t i = 0; i < wholeBytes; ++i, out += 24) std::memcpy(out, table[in[i]].data(), 24);
    if (tail) std::memcpy(out, table[in[wholeBytes]].data(), tail);
  }
  image.AssignImage(rgb);
}

// ---------------------------------------------------------------------------
// Grey and black and white

void ConvertToGray(TPxBitmap& image, const TPercentCallback& progress) {
  EnsureRGB24(image);
  if (image.IsEmpty()) return;
  const int32_t h = image.Height();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = image.Scanline(y);
    for (int32_t x = 0; x < image.Width(); ++x, p += 3) {
      const auto g = static_cast<uint8_t>(GreyOf(TRGB{p[0], p[1], p[2]}));
      p[0] = p[1] = p[2] = g;
    }
    // The count runs to rows - 0.5, so the last rows pass 100: capped in Report.
    Report(progress, static_cast<int>(Trunc((y + 1) * 100.0 / (h - 1 + 0.5))));
  }
}

void ConvertToBlackWhite(TPxBitmap& image, const TPercentCallback& progress) {
  EnsureRGB24(image);
  if (image.IsEmpty()) return;
  const int32_t w = image.Width(), h = image.Height();
  TPxBitmap bw;
  if (!bw.Allocate(w, h, px1g)) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = image.Scanline(y);
    uint8_t* out = bw.Scanline(y);
    // The loop below only sets bits for white pixels, so the row has to start out black.
    std::memset(out, 0, static_cast<size_t>(bw.RowLen()));
    for (int32_t x = 0; x < w; ++x, p += 3) {
      // Near-white stays white instead of getting a sprinkle of black dots.
      const int level =
          (p[0] >= 251 && p[1] >= 251 && p[2] >= 251) ? 64 : GreyOf(TRGB{p[0], p[1], p[2]}) / 4;
      // A pixel turns white where the matrix entry lies below its level: grey 100 gives level 25,
      // so entries 0 to 24 give white.
      if (kOrderedDither8x8[(x % 8) * 8 + (y % 8)] < level)
        out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    Report(progress, RowPercent(y, h));
  }
  image.AssignImage(bw);
}

// Division truncates twice, so the result can be lower than the true mean: row averages of 10 and
// 13 give 11. An empty image gives the default colour.
TRGB AverageColour(const TPxBitmap& image) {
  if (image.IsEmpty()) return TRGB{};
  const int32_t w = image.Width(), h = image.Height();
  int64_t sumR = 0, sumG = 0, sumB = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = image.Scanline(y);
    int64_t r = 0, g = 0, b = 0;
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = PixelOfRow(image.PixelFormat(), row, x, image.Palette());
      r += c.r;
      g += c.g;
      b += c.b;
    }
    sumR += r / w;
    sumG += g / w;
    sumB += b / w;
  }
  return MakeRGB(static_cast<uint8_t>(sumR / h), static_cast<uint8_t>(sumG / h),
                 static_cast<uint8_t>(sumB / h));
}

// Tries each cut t, with greys below t as the dark part, and returns the one with the highest
// score. This matches ThresholdToBlackWhite, where a grey equal to the threshold is white.
int MaxEntropyThreshold(const TPxBitmap& image) {
  if (image.IsEmpty()) return kThresholdMaxEntropy;
  std::array<int64_t, 256> histogram{};
  std::vector<uint8_t> grey(static_cast<size_t>(image.Width()));
  for (int32_t y = 0; y < image.Height(); ++y) {
    GreyRow(image, image.Scanline(y), grey);
    for (uint8_t g : grey) ++histogram[g];
  }
  const double pixels = static_cast<double>(image.Width()) * image.Height();
  std::array<double, 256> p{};
  double total = 0.0;
  for (int v = 0; v < 256; ++v) {
    p[static_cast<size_t>(v)] = static_cast<double>(histogram[static_cast<size_t>(v)]) / pixels;
    if (p[static_cast<size_t>(v)] > 0.0)
      total -= p[static_cast<size_t>(v)] * std::log(p[static_cast<size_t>(v)]);
  }
  // The score is the summed entropy of the two parts, which is 0 for an
  // image of two greys: any cut between them is then as good as the best,
  // so the first one that splits the image at all is kept.
  int threshold = kThresholdMaxEntropy;
  double best = 0.0;
  double below = 0.0, belowEntropy = 0.0;
  for (int t = 1; t < 256; ++t) {
    const double pv = p[static_cast<size_t>(t - 1)];
    below += pv;
    if (pv > 0.0) belowEntropy -= pv * std::log(pv);
    // With all pixels on one side the logarithm and one of the divisions would have a zero
    // argument. An image of one grey skips every cut here, so the function returns
    // kThresholdMaxEntropy.
    if (!(below > 0.0 && below < 1.0)) continue;
    // Dividing each part's entropy sum by its weight and adding the logarithm of that weight gives
    // the entropy of the part taken alone; the two logarithms are merged into one product.
    const double score = std::log(below * (1.0 - below)) + belowEntropy / below +
                         (total - belowEntropy) / (1.0 - below);
    // The first valid cut is taken whatever its score. Greys 50 and 200 in equal numbers score
    // about 0 at t = 51, which becomes the threshold.
    if (threshold == kThresholdMaxEntropy || score > best) {
      best = score;
      threshold = t;
    }
  }
  return threshold;
}

void ThresholdToBlackWhite(TPxBitmap& image, int threshold, const TPercentCallback& progress) {
  if (image.IsEmpty() || image.PixelFormat() == px1g) return;
  const TPxPixelFormat f = image.PixelFormat();
  // GreyRow reads both 8-bit formats directly, so only other formats need the conversion.
  if (f != px8p && f != px8g) EnsureRGB24(image);
  if (threshold == kThresholdAverage) {
    threshold = GreyOf(AverageColour(image));
  } else if (threshold == kThresholdMaxEntropy) {
    // For an image of one grey this stays at -2, below every grey, and the whole result is white.
    threshold = MaxEntropyThreshold(image);
  }
  const int32_t w = image.Width(), h = image.Height();
  TPxBitmap bw;
  if (!bw.Allocate(w, h, px1g)) return;
  std::vector<uint8_t> grey(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    GreyRow(image, image.Scanline(y), grey);
    uint8_t* out = bw.Scanline(y);
    // Cleared first because only white pixels set a bit; pixel 10, for example, is mask 0x20 in
    // byte 1.
    std::memset(out, 0, static_cast<size_t>(bw.RowLen()));
    for (int32_t x = 0; x < w; ++x)
      if (grey[static_cast<size_t>(x)] >= threshold)
        out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    Report(progress, RowPercent(y, h));
  }
  image.AssignImage(bw);
}

// ---------------------------------------------------------------------------
// Global hook

void InstallQuantizer() {
  PxGlobalSettings().QuantizeToPalette = QuantizeBitmapToPalette;
}

// Keeps a hook that the program has set itself, whereas InstallQuantizer overwrites it.
void EnsureQuantizerInstalled() {
  if (!PxGlobalSettings().QuantizeToPalette) InstallQuantizer();
}

// ---------------------------------------------------------------------------
// TImageProc operations

void TImageProc::ConvertToColours(int count, uint8_t dither) {
  // Tested before BeginOperation, so a count that would change nothing does not start an
  // operation.
  if (count > 1024) return;
  TPxBitmap* image = BeginOperation(kRGB24Only);
  if (!image) return;
  // The namespace is spelled out because the member of the same name hides the free function.
  ardenvale::ConvertToColours(*image, count, dither, [this](int p) { DoProgress(p); });
  EndOperation();
}

void TImageProc::ConvertTo24Bit() {
  // Other formats leave before an operation begins, since the free function would ignore them
  // anyway.
  if (!AttachedBitmap() || AttachedBitmap()->PixelFormat() != px1g) return;
  TPxBitmap* image = BeginOperation(FormatSet({px1g}));
  if (!image) return;
  ardenvale::ConvertTo24Bit(*image);
  EndOperation();
}

void TImageProc::ConvertToGray() {
  TPxBitmap* image = BeginOperation(kRGB24Only);
  if (!image) return;
  ardenvale::ConvertToGray(*image, [this](int p) { DoProgress(p); });
  EndOperation();
}

void TImageProc::ConvertToBlackWhite() {
  TPxBitmap* image = BeginOperation(kRGB24Only);
  if (!image) return;
  ardenvale::ConvertToBlackWhite(*image, [this](int p) { DoProgress(p); });
  EndOperation();
}

void TImageProc::ConvertToBWThreshold(int threshold) {
  TPxBitmap* image = BeginOperation(kRGB24Only);
  if (!image) return;
  ThresholdToBlackWhite(*image, threshold, [this](int p) { DoProgress(p); });
  EndOperation();
}

}  // namespace ardenvale
