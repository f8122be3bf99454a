// Icon writers: one image at several sizes and depths (WriteIcoSizes), and
// an image list at the images' own sizes (WriteIcoList). Both write the
// directory as a placeholder, then the entries, then the directory itself.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/ico/ico.h"
#include "formats/ico/ico_internal.h"
#include "formats/png/png_codec.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/pixel_conv.h"
#include "imaging/proc/quantizer.h"
#include "imaging/proc/resample.h"

namespace ardenvale {

using namespace ico_detail;

namespace {

constexpr const char* kShortWrite = "the icon could not be written completely";

// A side of 256 pixels or more is recorded as 0.
uint8_t SideByte(int32_t side) {
  // A side of 300 also gives 0, so the real size must come from the entry itself; on reading,
  // EntrySize takes the info header's size when either byte is 0.
  return side >= 256 ? 0 : static_cast<uint8_t>(side);
}

// The directory placeholder, the entries' records and the final directory.
class TIconFile {
 public:
  // Writing starts in the constructor, so checks that should leave the stream untouched must come
  // before it. The start position is kept because the icon need not begin at position 0 of the
  // stream.
  TIconFile(TPxStream& stream, int32_t count) : out_(stream), start_(stream.Position()) {
    out_.U16LE(0);
    out_.U16LE(kTypeIcon);
    out_.U16LE(static_cast<uint16_t>(count));
    // Sizes and offsets are known only after the entries are written, so zeros hold the place.
    // With 3 entries the directory takes 6 + 3 * 16 = 54 bytes, and the first entry's offset is
    // 54.
    out_.Zeros(count * kDirectoryEntrySize);
    records_.reserve(static_cast<size_t>(count));
  }

  TByteWriter& Out() { return out_; }
  // Call this right before an entry's first byte and EndEntry right after its last: both the
  // recorded byte count and the offset come from this position.
  void BeginEntry() { entryStart_ = out_.Position(); }
  void EndEntry(int32_t width, int32_t height, int depth) {
    records_.push_back({width, height, depth, out_.Position() - entryStart_, entryStart_ - start_});
  }

  // Writes the directory over its placeholder and returns to the end.
  void Finish() {
    // The loop covers recorded entries only. If writing stopped early, the remaining slots keep
    // their zeros while the header still holds the full count.
    const int64_t end = out_.Position();
    out_.Seek(start_ + kDirectoryHeaderSize);
    for (const TRecord& r : records_) {
      out_.U8(SideByte(r.width));
      out_.U8(SideByte(r.height));
      // Depths 1, 4 and 8 give 2, 16 and 255, since 256 does not fit the byte. The reader's
      // BitsForColours turns 255 back into 8 bits.
      out_.U8(r.depth < 24 ? static_cast<uint8_t>(std::min(1 << r.depth, 255)) : 0);
      out_.U8(0);
      // Planes and bit count stay 0 below 24 bits, so a reader falls back on the colour count: for
      // 4 bits, DirectoryDepth sees bit count 0 and 16 colours and returns 4.
      out_.U16LE(r.depth >= 24 ? 1 : 0);
      out_.U16LE(r.depth >= 24 ? static_cast<uint16_t>(r.depth) : 0);
      // Byte count and offset are 64-bit here; clamping keeps an oversized value at the field's
      // maximum instead of letting it wrap to a small, plausible one.
      out_.U32LE(static_cast<uint32_t>(std::min<int64_t>(r.bytes, UINT32_MAX)));
      out_.U32LE(static_cast<uint32_t>(std::min<int64_t>(r.offset, UINT32_MAX)));
    }
    out_.Seek(end);
  }

 private:
  struct TRecord {
    int32_t width;
    int32_t height;
    int depth;
    int64_t bytes;
    int64_t offset;
  };
  TByteWriter out_;
  int64_t start_;
  // An absolute stream position; EndEntry subtracts start_ to get the offset the directory needs.
  int64_t entryStart_ = 0;
  std::vector<TRecord> records_;
};

// The depth of an entry from its bit count; 0 asks the parameters.
int EntryDepth(int32_t bitCount, const TIOParams& params) {
  switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 32:
      return bitCount;
    // Three 8-bit samples mean 24 bits and four mean 32. Combinations not listed, such as 16-bit
    // samples, end up as an 8-bit palette entry.
    case 0: {
      const int32_t bits = params.BitsPerSample, samples = params.SamplesPerPixel;
      if (bits == 8 && samples == 3) return 24;
      if (bits == 8 && samples == 4) return 32;
      if (bits == 1 && samples == 1) return 1;
      if (bits == 4 && samples == 1) return 4;
      return 8;
    }
    default:
      // Other counts, 16 among them, are written as 24 bits.
      return 24;
  }
}

// A missing alpha channel counts as opaque. Any value below 255 counts as transparent, the same
// test that MaskRow and the row writers use.
bool AnyTransparent(const TPxBitmap* alpha) {
  if (!alpha) return false;
  for (int32_t y = 0; y < alpha->Height(); ++y) {
    const uint8_t* a = alpha->Scanline(y);
    for (int32_t x = 0; x < alpha->Width(); ++x)
      if (a[x] != 255) return true;
  }
  return false;
}

// Values 0 and 255 can be expressed by the one-bit AND mask; only values between them call for a
// 32-bit entry.
bool AnyPartlyTransparent(const TPxBitmap* alpha) {
  if (!alpha) return false;
  for (int32_t y = 0; y < alpha->Height(); ++y) {
    const uint8_t* a = alpha->Scanline(y);
    for (int32_t x = 0; x < alpha->Width(); ++x)
      if (a[x] != 0 && a[x] != 255) return true;
  }
  return false;
}

// The palette and index rows of a 1-, 4- or 8-bit entry.
class TIndexSource {
 public:
  // Chooses one of three ways to get indices: bilevel bits at depth 1, the image's own indices, or
  // a quantizer. The image is held by reference and must outlive this object.
  TIndexSource(const TPxBitmap& image, int depth, bool transparent)
      : image_(image), depth_(depth), entries_(1 << depth) {
    if (depth == 1) {
      palette_ = {TRGB{}, TRGB{255, 255, 255}};
      // A px1g image is read in place and bilevel_ stays empty, which is how Row knows which of
      // the two to use.
      if (image.PixelFormat() != px1g) {
        bilevel_.Assign(image);
        bilevel_.SetPixelFormat(px1g);
      }
      return;
    }
    // Own indices are kept only if nothing is transparent, as index 0 would otherwise be needed
    // for those pixels, and if each index fits: at depth 4 an index of 16 would spill out of its
    // half byte. The pixel scan comes last, so it runs only when the other tests pass.
    if (image.PixelFormat() == px8p && !transparent && IndicesFit()) {
      palette_.assign(
          image.Palette().begin(),
          image.Palette().begin() + std::min<ptrdiff_t>(entries_, image.PaletteLength()));
      direct_ = true;
    } else {
      // Transparent pixels take index 0, which stays black so that Windows
      // shows them transparent; the other pixels share the rest.
      reserve_ = transparent ? 1 : 0;
      // With transparency at depth 4 the quantizer gets 15 colours, and Row shifts its results by
      // one to 1 to 15.
      quantizer_ = std::make_unique<TPxQuantizer>(image, entries_ - reserve_);
      if (reserve_) palette_.push_back(TRGB{});
      palette_.insert(palette_.end(), quantizer_->Palette().begin(), quantizer_->Palette().end());
    }
    // Pads with black to the full 2^depth entries. WriteBitmapEntry writes 0 as the number of
    // colours used, which promises a full palette; a shorter one would shift the rows that follow.
    palette_.resize(static_cast<size_t>(entries_));
  }

  const std::vector<TRGB>& Palette() const { return palette_; }

  // Row Y packed at the entry's depth; transparent pixels get index 0.
  void Row(int32_t y, const uint8_t* alpha, std::vector<uint8_t>& out) const {
    // Clearing is required: half bytes are combined with OR, transparent pixels are left at 0, and
    // the padding at the row's end must not carry over the previous row.
    std::fill(out.begin(), out.end(), 0);
    const int32_t width = image_.Width();
    if (depth_ == 1) {
      const TPxBitmap& bits = bilevel_.IsEmpty() ? image_ : bilevel_;
      std::memcpy(out.data(), bits.Scanline(y), (static_cast<size_t>(width) + 7) / 8);
      // Clears the unused bits of the last byte. A width of 10 leaves a tail of 2, so byte 1 is
      // masked with 0xC0.
      const int32_t tail = width & 7;
      if (tail) out[static_cast<size_t>(width >> 3)] &= static_cast<uint8_t>(0xFF << (8 - tail));
      // Pixels that are not opaque become index 0, black, to go with their set bit in the AND
      // mask.
      if (alpha)
        for (int32_t x = 0; x < width; ++x)
          if (alpha[x] != 255) out[static_cast<size_t>(x >> 3)] &= ~(0x80 >> (x & 7));
      return;
    }
    const uint8_t* s = image_.Scanline(y);
    const TPxPixelFormat f = image_.PixelFormat();
    for (int32_t x = 0; x < width; ++x) {
      int index = 0;
      // In the direct case there is no alpha to check, because the constructor allows it only
      // without transparency. Otherwise a pixel with alpha below 255 falls through with index 0.
      if (direct_)
        index = s[x];
      else if (!alpha || alpha[x] == 255)
        index = quantizer_->Map(PixelOfRow(f, s, x, image_.Palette())) + reserve_;
      // At depth 4 the left pixel takes the high half: indices 5 and 9 give the byte 0x59.
      if (depth_ == 8)
        out[static_cast<size_t>(x)] = static_cast<uint8_t>(index);
      else
        out[static_cast<size_t>(x >> 1)] |= static_cast<uint8_t>((x & 1) ? index : index << 4);
    }
  }

 private:
  // Reads one byte per pixel, so it is valid only for px8p; the constructor tests the format
  // first.
  bool IndicesFit() const {
    for (int32_t y = 0; y < image_.Height(); ++y) {
      const uint8_t* s = image_.Scanline(y);
      for (int32_t x = 0; x < image_.Width(); ++x)
        if (s[x] >= entries_) return false;
    }
    return true;
  }

  const TPxBitmap& image_;
  int depth_;
  int entries_;
  TPxBitmap bilevel_;
  bool direct_ = false;
  int reserve_ = 0;
  // Null at depth 1 and when the indices are used directly; Row does not reach for it in those
  // cases.
  std::unique_ptr<TPxQuantizer> quantizer_;
  std::vector<TRGB> palette_;
};

// 24- and 32-bit rows: B, G, R (and the alpha byte). A 24-bit entry stores
// its transparent pixels black, which Windows shows through the AND mask.
void ColourRow(const TPxBitmap& image, int32_t y, int depth, const uint8_t* alpha,
               std::vector<uint8_t>& out) {
  // The pixels skipped below and the row's padding rely on these zeros.
  std::fill(out.begin(), out.end(), 0);
  const int32_t width = image.Width();
  const uint8_t* s = image.Scanline(y);
  const TPxPixelFormat f = image.PixelFormat();
  // px24RGB rows already lie in B, G, R order, so they can be copied whole when no pixel has to be
  // blacked out.
  if (depth == 24 && f == px24RGB && !alpha) {
    std::memcpy(out.data(), s, static_cast<size_t>(width) * 3);
    return;
  }
  const int step = depth / 8;
  for (int32_t x = 0; x < width; ++x) {
    uint8_t* d = out.data() + static_cast<size_t>(x) * step;
    const uint8_t a = alpha ? alpha[x] : 255;
    // One mask bit cannot express partial alpha, so at 24 bits alpha 128 is treated like 0. A
    // 32-bit entry keeps both the colour and the alpha.
    if (depth == 24 && a != 255) continue;
    if (f == px24RGB) {
      std::memcpy(d, s + 3 * static_cast<size_t>(x), 3);
    } else {
      const TRGB c = PixelOfRow(f, s, x, image.Palette());
      d[0] = c.b;
      d[1] = c.g;
      d[2] = c.r;
    }
    // Without an alpha channel this is 255, so the entry does not look like one whose alpha was
    // left unfilled, which the reader recognises by zeros.
    if (depth == 32) d[3] = a;
  }
}

// AND row: a set bit for every pixel that is not opaque.
void MaskRow(const uint8_t* alpha, int32_t width, std::vector<uint8_t>& out) {
  std::fill(out.begin(), out.end(), 0);
  // No alpha leaves the row all zeros, meaning opaque. Alpha values 255, 0, 128 would give the
  // byte 0x60.
  if (!alpha) return;
  for (int32_t x = 0; x < width; ++x)
    if (alpha[x] != 255) out[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

// A bitmap entry of Image at Depth bits: the info header at twice the
// height, the palette, the colour rows and the AND mask, bottom row first.
// Image may be in any pixel format; its alpha channel gives the mask.
void WriteBitmapEntry(TByteWriter& out, const TPxBitmap& image, int depth, const TIOParams& params,
                      bool sizedColourRows) {
  const int32_t width = image.Width(), height = image.Height();
  const TPxBitmap* alphaChannel = image.AlphaChannelIfAny();
  // A fully opaque alpha channel is treated as absent, which keeps the whole-row copy and the
  // direct use of palette indices available.
  const bool transparent = AnyTransparent(alphaChannel);
  if (!transparent) alphaChannel = nullptr;
  const int64_t colourRow = RowBytes(width, depth), maskRow = RowBytes(width, 1);

  // The size covers colour and mask rows up to 8 bits, the colour rows alone for 24 bits on
  // request, and otherwise stays 0, which the format allows for uncompressed data.
  uint32_t dataSize = 0;
  if (depth <= 8)
    dataSize = static_cast<uint32_t>(std::min<int64_t>(height * (colourRow + maskRow), UINT32_MAX));
  else if (depth == 24 && sizedColourRows)
    dataSize = static_cast<uint32_t>(std::min<int64_t>(height * colourRow, UINT32_MAX));
  out.U32LE(kInfoHeaderSize);
  out.I32LE(width);
  // Colour rows and mask count as one bitmap of double height: 32 rows are recorded as 64, and the
  // reader halves them. Doubling in 64 bits avoids overflow.
  out.I32LE(static_cast<int32_t>(std::min<int64_t>(int64_t{2} * height, INT32_MAX)));
  out.U16LE(1);
  out.U16LE(static_cast<uint16_t>(depth));
  out.U32LE(0);
  out.U32LE(dataSize);
  out.I32LE(DpiToPixelsPerMetre(params.DpiX()));
  out.I32LE(DpiToPixelsPerMetre(params.DpiY()));
  out.U32LE(0);
  out.U32LE(0);

  // Must be built before any row is written, since the palette comes first in the file and the
  // rows refer to it.
  std::unique_ptr<TIndexSource> indices;
  if (depth <= 8) {
    indices = std::make_unique<TIndexSource>(image, depth, transparent);
    for (const TRGB& c : indices->Palette()) {
      const uint8_t quad[4] = {c.b, c.g, c.r, 0};
      out.Bytes(quad, 4);
    }
  }
  auto alphaRow = [&](int32_t y) -> const uint8_t* {
    return alphaChannel ? alphaChannel->Scanline(y) : nullptr;
  };
  std::vector<uint8_t> row(static_cast<size_t>(colourRow));
  // Stops at the first failed write; the callers check the writer after Finish and report it.
  for (int32_t y = height - 1; y >= 0 && !out.Failed(); --y) {
    if (indices)
      indices->Row(y, alphaRow(y), row);
    else
      ColourRow(image, y, depth, alphaRow(y), row);
    out.Bytes(row);
  }
  // The buffer is resized for the mask, whose rows have their own length. The mask is written at
  // 32 bits too, where the alpha bytes already hold the transparency.
  row.assign(static_cast<size_t>(maskRow), 0);
  for (int32_t y = height - 1; y >= 0 && !out.Failed(); --y) {
    MaskRow(alphaRow(y), width, row);
    out.Bytes(row);
  }
}

// A PNG entry: the image at the depth's sample layout, with its alpha.
void WritePngEntry(TPxStream& stream, TPxBitmap& image, int depth, const TIOParams& params,
                   TProgressRec& progress) {
  // A copy, so that setting the sample layout for this entry does not change the caller's
  // parameters or the next entry's depth.
  TIOParams png(params);
  png.BitsPerSample = depth <= 8 ? depth : 8;
  png.SamplesPerPixel = depth == 32 ? 4 : depth == 24 ? 3 : 1;
  std::unique_ptr<TPxMask> mask;
  if (const TPxBitmap* alpha = image.AlphaChannelIfAny()) {
    mask = std::make_unique<TPxMask>();
    mask->FromAlphaChannel(*alpha);
  }
  // Shares the abort flag and status, so a failure reaches the caller, but not the callback: the
  // PNG writer's own progress would disturb the per-entry percentages.
  TProgressRec nested(progress.Aborting, progress.Status);
  WritePngStream(stream, image, png, mask.get(), nested);
}

// Formats other than px24RGB and px8p become 1-bit whatever the parameters say. Partial alpha
// raises only a px24RGB image to 32 bits; the rest follow the parameters.
int ListDepth(const TPxBitmap& image, const TIOParams& params) {
  const TPxPixelFormat f = image.PixelFormat();
  if (f != px24RGB && f != px8p) return 1;
  if (f == px24RGB && AnyPartlyTransparent(image.AlphaChannelIfAny())) return 32;
  return EntryDepth(0, params);
}

void ReportEntry(TProgressRec& progress, int32_t i, int32_t n) {
  // The floating-point division matters: with 300 entries, 100 / n in integers would be 0. Three
  // entries report 0, 33 and 66.
  progress.Report(static_cast<int>(Trunc(i * (100.0 / n))));
}

}  // namespace

void WriteIcoSizes(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
  struct TEntry {
    int32_t width;
    int32_t height;
    int32_t bitCount;
  };
  std::vector<TEntry> entries;
  // The first width of 0 or less ends the list, so sizes after a gap are ignored.
  for (int i = 0; i < kListedEntries && params.IcoSizes[i][0] > 0; ++i)
    entries.push_back({params.IcoSizes[i][0], params.IcoSizes[i][1], params.IcoBitCounts[i]});
  // Without sizes the icon holds the image as it is.
  if (entries.empty()) entries.push_back({bitmap.Width(), bitmap.Height(), 0});
  if (bitmap.IsEmpty())
    return progress.Fail(frUnsupported, "an empty image cannot be written as an icon");
  // Changes the caller's parameters: an entry with bit count 0 then comes out of EntryDepth as 1
  // bit. Entries that name their own depth are unaffected.
  if (bitmap.PixelFormat() != px24RGB) {
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  }
  params.ColorMap.clear();

  const auto n = static_cast<int32_t>(entries.size());
  TIconFile file(stream, n);
  // Filtering blends neighbours into intermediate values, which a bilevel image cannot hold.
  const TResampleFilter filter = bitmap.PixelFormat() == px1g ? rfNone : kDefaultResampleFilter;
  for (int32_t i = 0; i < n; ++i) {
    ReportEntry(progress, i, n);
    // Leaves the loop rather than the function, as do the failures below, so that Finish still
    // writes the directory for the completed entries.
    if (progress.Aborted()) break;
    const TEntry& e = entries[static_cast<size_t>(i)];
    const std::string where = EntryName(i, n);
    // Only the height needs a test here: listed widths are above 0 and the bitmap is not empty.
    if (e.height <= 0) {
      progress.Fail(frUnsupported, where + ": " + std::to_string(e.width) + " x " +
                                       std::to_string(e.height) + " is not an icon size");
      break;
    }
    // The product is formed in 64 bits and checked before the resampler allocates anything.
    if (int64_t{e.width} * e.height > PxGlobalSettings().MaxPixels) {
      progress.Fail(frTooLarge, where + ": " + std::to_string(e.width) + " x " +
                                    std::to_string(e.height) + " exceeds the pixel limit");
      break;
    }
    TPxBitmap copy;
    // Each size is made from the original image, not from the previous copy, so losses do not add
    // up.
    ResampleInto(bitmap, copy, e.width, e.height, filter);
    if (copy.IsEmpty()) {
      progress.Fail(frOutOfMemory, where + ": no memory for the resampled image");
      break;
    }
    const int depth = EntryDepth(e.bitCount, params);
    file.BeginEntry();
    if (params.IcoPng)
      WritePngEntry(stream, copy, depth, params, progress);
    else
      WriteBitmapEntry(file.Out(), copy, depth, params, false);
    file.EndEntry(e.width, e.height, depth);
  }
  file.Finish();
  if (file.Out().Failed()) progress.Fail(frIOError, kShortWrite);
}

void WriteIcoList(TPxStream& stream, const std::vector<TIcoListImage>& images,
                  TProgressRec& progress) {
  // The directory's count field has 16 bits; a larger list would be cut off there.
  if (images.empty() || images.size() > UINT16_MAX)
    return progress.Fail(frUnsupported,
                         "an icon holds 1 to 65535 images, not " + std::to_string(images.size()));
  const auto n = static_cast<int32_t>(images.size());
  TIconFile file(stream, n);
  // Stands in for images without parameters; it is declared outside the loop because params below
  // refers to it.
  const TIOParams defaults;
  for (int32_t i = 0; i < n; ++i) {
    ReportEntry(progress, i, n);
    if (progress.Aborted()) break;
    const TIcoListImage& item = images[static_cast<size_t>(i)];
    if (!item.Image || item.Image->IsEmpty()) {
      progress.Fail(frUnsupported, EntryName(i, n) + ": the image is empty");
      break;
    }
    const TPxBitmap& image = *item.Image;
    const TIOParams& params = item.Params ? *item.Params : defaults;
    const int depth = ListDepth(image, params);
    file.BeginEntry();
    // List entries are written in bitmap form at their own size, with no resampling and without
    // consulting IcoPng.
    WriteBitmapEntry(file.Out(), image, depth, params, true);
    file.EndEntry(image.Width(), image.Height(), depth);
  }
  progress.Report(100);
  file.Finish();
  if (file.Out().Failed()) progress.Fail(frIOError, kShortWrite);
}

}  // namespace ardenvale
