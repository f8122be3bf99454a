#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "formats/gif/gif.h"
#include "formats/gif/gif_blocks.h"
#include "imaging/core/arith.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

namespace {

// What the writer hands to the encoder: one index per pixel and the colour
// table (Colors entries are meaningful; the table written has 2^Bits).
struct IndexedImage {
  int bits = 8;
  int colors = 256;       // entries usable by opaque pixels
  bool reserved = false;  // index Colors stands for transparency
  std::vector<TRGB> table;
  std::vector<uint8_t> indices;
};

// First entry among the first Count with the smallest sum of channel
// differences.
int NearestIndex(const std::vector<TRGB>& table, int count, TRGB c) {
  int best = 0, bestDistance = 1000;
  for (int i = 0; i < count && i < static_cast<int>(table.size()); ++i) {
    const int d =
        std::abs(table[i].r - c.r) + std::abs(table[i].g - c.g) + std::abs(table[i].b - c.b);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

int Luminance(TRGB c) {
  const auto& g = PxGlobalSettings();
  return static_cast<int>(RoundHalfEven(
      (g.RedToGrayCoef * c.r + g.GreenToGrayCoef * c.g + g.BlueToGrayCoef * c.b) / 100.0));
}

// Two-colour conversion: succeeds when the image holds exactly two colours;
// Out becomes px1g with bit 0 for the darker colour.
bool TwoColourConversion(const TPxBitmap& image, TPxBitmap& out, TRGB colours[2]) {
  const int32_t w = image.Width(), h = image.Height();
  std::vector<TRGB> found;
  for (int32_t y = 0; y < h && found.size() <= 2; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = image.Pixel(x, y);
      if (std::find(found.begin(), found.end(), c) == found.end()) found.push_back(c);
    }
  if (found.size() != 2 || !out.Allocate(w, h, px1g)) return false;
  const bool swap = Luminance(found[1]) < Luminance(found[0]);
  colours[0] = swap ? found[1] : found[0];
  colours[1] = swap ? found[0] : found[1];
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = out.Scanline(y);
    std::fill_n(row, (w + 7) / 8, uint8_t{0});
    for (int32_t x = 0; x < w; ++x)
      if (!(image.Pixel(x, y) == colours[0])) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  return true;
}

// Indices of a 1-bit image and its two-entry table.
void IndexBlackWhite(const TPxBitmap& source, IndexedImage& out) {
  TPxBitmap converted;
  const TPxBitmap* bw = &source;
  out.table.assign(2, TRGB{});
  out.table[1] = MakeRGB(255, 255, 255);
  if (source.PixelFormat() != px1g) {
    TRGB colours[2];
    if (TwoColourConversion(source, converted, colours)) {
      out.table = {colours[0], colours[1]};
    } else {
      converted.Assign(source);
      converted.SetPixelFormat(px1g);
    }
    bw = &converted;
  }
  const int32_t w = bw->Width(), h = bw->Height();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = bw->Scanline(y);
    uint8_t* dst = out.indices.data() + static_cast<int64_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) dst[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

// Indices of a palette image: its own palette for px8p, the buffer's
// quantising conversion of a private copy for anything else. An index that
// the table cannot hold (or that is reserved for transparency) is mapped to
// the nearest usable entry, so the code stream never carries an index
// outside the table.
void IndexColour(const TPxBitmap& source, IndexedImage& out) {
  TPxBitmap copy;
  const TPxBitmap* indexed = &source;
  if (source.PixelFormat() != px8p) {
    copy.Assign(source);
    copy.RemoveAlphaChannel(false);
    if (copy.PixelFormat() != px24RGB) copy.SetPixelFormat(px24RGB);
    copy.SetPaletteUsed(out.colors);
    copy.SetPixelFormat(px8p);
    indexed = &copy;
  }
  const std::vector<TRGB>& palette = indexed->Palette();
  out.table.assign(static_cast<size_t>(1) << out.bits, TRGB{});
  for (int i = 0; i < out.colors && i < static_cast<int>(palette.size()); ++i)
    out.table[i] = palette[i];
  uint8_t remap[256];
  for (int i = 0; i < 256; ++i) {
    const TRGB c = i < static_cast<int>(palette.size()) ? palette[i] : TRGB{};
    remap[i] = static_cast<uint8_t>(i < out.colors ? i : NearestIndex(out.table, out.colors, c));
  }
  const int32_t w = indexed->Width(), h = indexed->Height();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = indexed->Scanline(y);
    uint8_t* dst = out.indices.data() + static_cast<int64_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) dst[x] = remap[row[x]];
  }
}

// Builds the index buffer and colour table of Bitmap at Bits per pixel.
bool IndexImage(TPxBitmap& bitmap, int bits, IndexedImage& out) {
  const bool hasAlpha = bitmap.HasAlphaChannel();
  const bool blackWhite = bits == 1 || bitmap.PixelFormat() == px1g;
  // One bit leaves no room for a transparent entry next to black and white.
  out.bits = hasAlpha && bits == 1 ? 2 : bits;
  out.colors = (1 << out.bits) - (hasAlpha ? 1 : 0);
  out.reserved = hasAlpha;
  try {
    out.indices.assign(static_cast<size_t>(int64_t{bitmap.Width()} * bitmap.Height()), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (blackWhite) {
    IndexBlackWhite(bitmap, out);
  } else {
    IndexColour(bitmap, out);
  }
  out.table.resize(static_cast<size_t>(1) << out.bits, TRGB{});
  if (hasAlpha) {
    const TPxBitmap* alpha = bitmap.AlphaChannelIfAny();
    const int32_t w = bitmap.Width();
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      const uint8_t* a = alpha->Scanline(y);
      uint8_t* dst = out.indices.data() + static_cast<int64_t>(y) * w;
      for (int32_t x = 0; x < w; ++x)
        if (a[x] != 255) dst[x] = static_cast<uint8_t>(out.colors);
    }
  }
  return true;
}

void WriteColorTable(TByteWriter& out, const std::vector<TRGB>& table) {
  for (const TRGB& c : table) {
    const uint8_t rgb[3] = {c.r, c.g, c.b};
    out.Bytes(rgb, 3);
  }
}

// One sub-block per comment; long comments are split into several, and
// empty ones are left out because a zero length would end the extension.
void WriteComments(TByteWriter& out, const std::vector<std::string>& comments) {
  out.U8(0x21);
  out.U8(0xFE);
  for (const std::string& text : comments) {
    for (size_t at = 0; at < text.size(); at += 255) {
      const size_t n = std::min<size_t>(255, text.size() - at);
      out.U8(static_cast<uint8_t>(n));
      out.Bytes(text.data() + at, static_cast<int64_t>(n));
    }
  }
  out.U8(0);
}

uint16_t FieldU16(int64_t v) {
  return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
}

}  // namespace

void WriteGif(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  progress.Report(0);
  if (progress.Aborted()) return;
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  if (bitmap.IsEmpty()) {
    progress.Fail(frUnsupported, "the image is empty");
    return;
  }
  if (width > 65535 || height > 65535) {
    progress.Fail(frTooLarge, std::to_string(width) + " x " + std::to_string(height) +
                                  " exceeds the 65535 pixels a side a GIF can hold");
    return;
  }
  if (params.BitsPerSample > 8) params.BitsPerSample = 8;
  const int requestedBits = std::clamp(params.BitsPerSample, 1, 8);
  const TGifLzwEncodeProc encoder = gif::EncoderOf(params);

  IndexedImage image;
  if (!IndexImage(bitmap, requestedBits, image)) {
    progress.Fail(frOutOfMemory, AllocationDetail(width, height));
    return;
  }
  if (image.reserved) params.GifTransparent = true;
  const int transparentIndex =
      image.reserved ? image.colors
                     : NearestIndex(image.table, image.colors, params.GifTransparentColor);
  const int backgroundIndex = NearestIndex(image.table, image.colors, params.GifBackground);

  progress.Report(30);
  if (progress.Aborted()) return;

  TPxCheckedStream guarded(stream);
  TByteWriter out(guarded);
  const int left = std::clamp(params.GifLeft, 0, 65535);
  const int top = std::clamp(params.GifTop, 0, 65535);
  // Always 89a: the file carries a graphic control and a comment extension.
  out.Text("GIF89a");
  // The screen holds the whole frame, also when it is placed at an offset.
  out.U16LE(FieldU16(int64_t{left} + width));
  out.U16LE(FieldU16(int64_t{top} + height));
  const auto b1 = static_cast<uint8_t>(image.bits - 1);
  out.U8(static_cast<uint8_t>(0x80 | (b1 << 4) | b1));
  out.U8(static_cast<uint8_t>(backgroundIndex));
  out.U8(0);
  WriteColorTable(out, image.table);

  out.U8(0x21);
  out.U8(0xF9);
  out.U8(4);
  out.U8(static_cast<uint8_t>(((params.GifDisposal & 7) << 2) | (params.GifTransparent ? 1 : 0)));
  out.U16LE(FieldU16(params.GifDelay));
  out.U8(static_cast<uint8_t>(transparentIndex));
  out.U8(0);

  out.U8(0x2C);
  out.U16LE(static_cast<uint16_t>(left));
  out.U16LE(static_cast<uint16_t>(top));
  out.U16LE(static_cast<uint16_t>(width));
  out.U16LE(static_cast<uint16_t>(height));
  out.U8(params.GifInterlaced ? 0x40 : 0x00);

  progress.Report(70);
  if (progress.Aborted()) return;
  if (!encoder) {
    progress.Fail(frUnsupported, "no LZW encoder is installed");
    return;
  }
  encoder(guarded, height, width, image.bits, image.indices.data(), params.GifInterlaced);

  WriteComments(out, params.GifComments);
  out.U8(0x3B);
  if (out.Failed() || guarded.Failed()) {
    progress.Fail(frIOError, kShortWriteDetail);
    return;
  }
  progress.Report(100);
}

}  // namespace ardenvale
