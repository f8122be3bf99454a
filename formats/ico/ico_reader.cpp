// Icon and cursor reader. The colour part of a bitmap entry is decoded by
// ReadBmp through a view that shows it a plain header-less bitmap of the
// entry's real height; the AND mask that follows is applied here. PNG
// entries go to the PNG reader.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "formats/bmp/bmp.h"
#include "formats/ico/ico.h"
#include "formats/ico/ico_internal.h"
#include "formats/png/png_codec.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

using namespace ico_detail;

namespace {

enum class TIconKind { Icon, Cursor };

struct TDirEntry {
  uint8_t width = 0;
  uint8_t height = 0;
  uint8_t colours = 0;
  uint16_t planes = 0;    // cursors: hotspot x
  uint16_t bitCount = 0;  // cursors: hotspot y
  uint32_t offset = 0;
};

TDirEntry ParseDirEntry(const uint8_t* e) {
  TDirEntry d;
  d.width = e[0];
  d.height = e[1];
  d.colours = e[2];
  d.planes = LE16(e + 4);
  d.bitCount = LE16(e + 6);
  d.offset = LE32(e + 12);
  return d;
}

int BitsForColours(int colours) {
  int bits = 0;
  while (bits < 31 && (int64_t{1} << bits) < colours) ++bits;
  return bits;
}

// The colour count byte of a directory entry; cursors count 255 as 256.
int ColourCount(const TDirEntry& d, TIconKind kind) {
  return kind == TIconKind::Cursor && d.colours == 255 ? 256 : d.colours;
}

// The depth a directory entry announces. The bit-count field of a cursor
// holds its hotspot, so only the colour count speaks for a cursor's depth.
int DirectoryDepth(const TDirEntry& d, TIconKind kind) {
  if (kind == TIconKind::Icon && d.bitCount != 0) return d.bitCount;
  const int colours = ColourCount(d, kind);
  return colours != 0 ? BitsForColours(colours) : 0;
}

// Shows ReadBmp a header-less bitmap: a patched copy of the entry's info
// header followed by a window of the parent stream (palette and colour
// rows), so the colour data is decoded where it lies, without a copy.
class TEntryView final : public TPxStream {
 public:
  TEntryView(const std::array<uint8_t, kInfoHeaderSize>& header, TPxStream& parent, int64_t offset,
             int64_t length)
      : header_(header), parent_(parent), offset_(offset), length_(length) {}

  int64_t Read(void* buffer, int64_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    if (count > 0 && pos_ < kInfoHeaderSize) {
      const int64_t n = std::min(count, kInfoHeaderSize - pos_);
      std::memcpy(out, header_.data() + pos_, static_cast<size_t>(n));
      pos_ += n;
      done += n;
    }
    const int64_t left = std::min(count - done, Size() - pos_);
    if (left > 0) {
      parent_.Seek(offset_ + pos_ - kInfoHeaderSize);
      const int64_t got = parent_.Read(out + done, left);
      pos_ += std::max<int64_t>(got, 0);
      done += std::max<int64_t>(got, 0);
    }
    return done;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t position) override {
    pos_ = std::max<int64_t>(0, position);
    return pos_;
  }
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return kInfoHeaderSize + length_; }

 private:
  const std::array<uint8_t, kInfoHeaderSize>& header_;
  TPxStream& parent_;
  int64_t offset_;
  int64_t length_;
  int64_t pos_ = 0;
};

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Runs a decoder of another module on its own status record, so that a
// failure it reports without a reason still names the entry.
template <class TCall>
void RunNested(TProgressRec& progress, const std::string& where, const char* fallback,
               TCall&& call) {
  TIOStatus status;
  TProgressRec nested(progress.Aborting, &status);
  nested.Callback = progress.Callback;
  nested.Sender = progress.Sender;
  call(nested);
  for (const TIOMessage& w : status.Warnings) progress.Warn(w.Category, where + ": " + w.Detail);
  if (status.HasFailure())
    progress.Fail(
        status.Failure.Category,
        where + ": " + (status.Failure.Detail.empty() ? fallback : status.Failure.Detail));
}

struct TReadContext {
  TPxStream& stream;
  TPxBitmap& bitmap;
  TIOParams& params;
  bool ignoreMask;
  std::unique_ptr<TPxMask>& mask;
  TProgressRec& progress;
  bool paramsOnly;
  TIconKind kind;
  int64_t start = 0;  // the stream position of the directory
  int64_t size = 0;   // bytes from there to the end
  int32_t count = 1;  // directory entries
};

// A bounds-checked reader whose positions count from the directory.
struct TAtStart {
  explicit TAtStart(TReadContext& c) : in((c.stream.Seek(c.start), c.stream)) {}
  TByteReader in;
};

const char* FileNoun(TIconKind kind) {
  return kind == TIconKind::Cursor ? "cursor" : "icon";
}

// The size rule: the directory's bytes unless they disagree with the info
// header in a way that only the header can explain.
void EntrySize(const TDirEntry& d, int64_t headerWidth, int64_t headerHeight, int64_t& width,
               int64_t& height) {
  const int64_t w = d.width, h = d.height, W = headerWidth, H = headerHeight;
  const bool headerLarge = (w != W && W > 255) || (h != H && H > 255);
  const bool headerWins = w == 0 || h == 0 || (w != W && w != 0 && W != 0 && W < 2048 && H < 2048);
  if (headerLarge || headerWins) {
    width = W;
    height = H / 2;
  } else {
    width = w;
    height = h;
  }
}

void SetSampleFields(int depth, TIOParams& params) {
  if (depth > 8) {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = depth == 32 ? 4 : 3;
  } else {
    params.BitsPerSample = depth;
    params.SamplesPerPixel = 1;
  }
}

bool IsWhite(TRGB c) {
  return c == TRGB{255, 255, 255};
}

// An 8-bit mask of the image's size, all opaque: the one handed in, or a new one.
TPxMask* OpaqueMask(std::unique_ptr<TPxMask>& mask, int32_t width, int32_t height) {
  if (!mask) mask = std::make_unique<TPxMask>();
  mask->Allocate(width, height, 8);
  mask->Fill(255);
  mask->Full = true;
  return mask.get();
}

// Applies the AND rows (bottom row first) to the decoded colour image: a set
// bit makes the pixel transparent and, for 1- to 8-bit entries decoded to
// colour, gives it the background.
void ApplyAndMask(TReadContext& c, TByteReader& in, int depth, bool paletteInverted) {
  const int32_t width = c.bitmap.Width(), height = c.bitmap.Height();
  const int64_t rowBytes = RowBytes(width, 1);
  const TRGB background =
      c.kind == TIconKind::Cursor ? c.params.CurBackground : c.params.IcoBackground;
  const uint8_t backgroundBit = IsWhite(background) ? 1 : 0;
  const bool colourBuffer = c.bitmap.PixelFormat() == px24RGB && depth <= 8;
  TPxMask* mask = c.ignoreMask ? nullptr : OpaqueMask(c.mask, width, height);
  bool transparent = false;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int32_t r = 0; r < height; ++r) {
    in.Bytes(row.data(), rowBytes);
    const int32_t y = height - 1 - r;
    uint8_t* pixels = c.bitmap.Scanline(y);
    uint8_t* alpha = mask ? mask->Row(y) : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      if (!((row[static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1)) continue;
      transparent = true;
      if (alpha) alpha[x] = 0;
      if (depth == 1) {
        // Index 0 under the mask shows the background, index 1 its inverse.
        uint8_t& byte = pixels[x >> 3];
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        const uint8_t index = ((byte & bit) ? 1 : 0) ^ (paletteInverted ? 1 : 0);
        if (index ^ backgroundBit)
          byte = static_cast<uint8_t>(byte | bit);
        else
          byte = static_cast<uint8_t>(byte & ~bit);
      } else if (colourBuffer) {
        pixels[3 * x] = background.b;
        pixels[3 * x + 1] = background.g;
        pixels[3 * x + 2] = background.r;
      }
    }
  }
  if (!mask) return;
  if (!transparent) {
    c.mask.reset();
  } else {
    mask->Full = false;
    mask->UpdateBoundingBox();
  }
}

// Reads the bitmap or PNG entry whose data starts Offset bytes after the
// directory. Dir is null for an icon resource (no directory).
void ReadEntry(TReadContext& c, int64_t offset, const TDirEntry* dir, int32_t index) {
  TIOParams& params = c.params;
  const std::string where = EntryName(index, c.count);
  std::array<uint8_t, kInfoHeaderSize> h{};
  {
    TAtStart at(c);
    at.in.Seek(offset);
    if (!at.in.Bytes(h.data(), kInfoHeaderSize))
      return c.progress.Fail(frTruncated, where + ": the data ends inside its header");
  }

  if (std::memcmp(h.data(), kPngSignature, 8) == 0) {
    if (c.kind == TIconKind::Cursor)
      return c.progress.Fail(frUnsupported,
                             where + ": cursor entries in PNG form are not supported");
    c.stream.Seek(c.start + offset);
    RunNested(c.progress, where, "the PNG image cannot be decoded", [&](TProgressRec& nested) {
      ReadPngStream(c.stream, c.bitmap, params, c.paramsOnly, nested);
    });
    params.SetImageCount(c.count);
    params.IcoPng = true;
    return;
  }
  params.IcoPng = false;

  const uint32_t headerSize = LE32(h.data());
  const int64_t headerWidth = static_cast<int32_t>(LE32(h.data() + 4));
  const int64_t headerHeight = static_cast<int32_t>(LE32(h.data() + 8));
  const uint16_t headerBits = LE16(h.data() + 14);
  const int64_t ppmX = static_cast<int32_t>(LE32(h.data() + 24));
  const int64_t ppmY = static_cast<int32_t>(LE32(h.data() + 28));
  const uint32_t coloursUsed = LE32(h.data() + 32);
  if (headerSize < kInfoHeaderSize)
    return c.progress.Fail(
        frUnsupported,
        where + ": a bitmap header of " + std::to_string(headerSize) + " bytes is not supported");
  if (headerSize > c.size - offset)
    return c.progress.Fail(frCorrupt, where + ": its header size " + std::to_string(headerSize) +
                                          " runs past the end of the file");

  int64_t width = 0, height = 0;
  int depth = 0;
  if (dir) {
    EntrySize(*dir, headerWidth, headerHeight, width, height);
    depth = c.kind == TIconKind::Icon ? dir->bitCount : 0;
    if (headerBits != 0) depth = headerBits;
    if (depth == 0) depth = DirectoryDepth(*dir, c.kind);
  } else {
    width = headerWidth;
    height = headerHeight / 2;
    depth = headerBits;
    params.IcoSizes[0][0] = static_cast<int32_t>(std::clamp<int64_t>(width, 0, INT32_MAX));
    params.IcoSizes[0][1] = static_cast<int32_t>(std::clamp<int64_t>(height, 0, INT32_MAX));
  }
  if (depth == 0) return c.progress.Fail(frCorrupt, where + ": no bit depth is given");
  if (width <= 0 || height <= 0)
    return c.progress.Fail(frCorrupt, where + ": " + std::to_string(headerWidth) + " x " +
                                          std::to_string(headerHeight) +
                                          " in its header names no image");

  const auto& g = PxGlobalSettings();
  params.Width = params.OriginalWidth = static_cast<int32_t>(width);
  params.Height = params.OriginalHeight = static_cast<int32_t>(height);
  SetSampleFields(depth, params);
  const int32_t dpiX = PixelsPerMetreToDpi(ppmX), dpiY = PixelsPerMetreToDpi(ppmY);
  params.SetDpiX(dpiX >= 1 ? dpiX : g.DefaultDpiX);
  params.SetDpiY(dpiY >= 1 ? dpiY : g.DefaultDpiY);
  params.SetImageCount(c.count);

  if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32)
    return c.progress.Fail(frUnsupported, "Unsupported pixel format: " + where + " has " +
                                              std::to_string(depth) + " bits per pixel");

  // A palette shorter than the depth allows is honoured when the header
  // says so; otherwise it has an entry for every index.
  int64_t paletteCount = 0;
  if (depth <= 8) {
    paletteCount = int64_t{1} << depth;
    if (coloursUsed != 0 && coloursUsed < static_cast<uint64_t>(paletteCount))
      paletteCount = coloursUsed;
  }
  const int64_t paletteStart = offset + headerSize;
  params.ColorMap.clear();
  if (paletteCount > 0) {
    TAtStart at(c);
    at.in.Seek(paletteStart);
    std::vector<uint8_t> quads(static_cast<size_t>(paletteCount) * 4);
    if (!at.in.Bytes(quads.data(), static_cast<int64_t>(quads.size())))
      return c.progress.Fail(frTruncated, where + ": the data ends inside its palette");
    params.ColorMap.resize(static_cast<size_t>(paletteCount));
    for (size_t i = 0; i < params.ColorMap.size(); ++i)
      params.ColorMap[i] = TRGB{quads[4 * i], quads[4 * i + 1], quads[4 * i + 2]};
  }
  if (c.paramsOnly) return;

  if (width * height > g.MaxPixels)
    return c.progress.Fail(frTooLarge, where + ": " + std::to_string(width) + " x " +
                                           std::to_string(height) + " exceeds the pixel limit");
  const int64_t dataStart = paletteStart + paletteCount * 4;
  const int64_t colourBytes = height * RowBytes(width, depth);
  const int64_t maskBytes = height * RowBytes(width, 1);
  const int64_t remaining = c.size - dataStart;
  if (colourBytes > remaining)
    return c.progress.Fail(
        frTruncated, where + ": its colour rows need " + std::to_string(colourBytes) + " bytes, " +
                         std::to_string(std::max<int64_t>(remaining, 0)) + " remain");
  const bool maskPresent = maskBytes <= remaining - colourBytes;
  if (depth <= 8 && !maskPresent)
    return c.progress.Fail(frTruncated, where + ": its AND mask needs " +
                                            std::to_string(maskBytes) + " bytes, " +
                                            std::to_string(remaining - colourBytes) + " remain");

  std::array<uint8_t, kInfoHeaderSize> plain{};
  Put32(plain.data(), kInfoHeaderSize);
  Put32(plain.data() + 4, static_cast<uint32_t>(width));
  Put32(plain.data() + 8, static_cast<uint32_t>(height));
  plain[12] = 1;
  plain[14] = static_cast<uint8_t>(depth);
  Put32(plain.data() + 24, static_cast<uint32_t>(ppmX));
  Put32(plain.data() + 28, static_cast<uint32_t>(ppmY));
  Put32(plain.data() + 32, static_cast<uint32_t>(paletteCount));

  // Cursors are always read as bilevel or colour images.
  TIOParams bmpParams;
  bmpParams.NativePixelFormat = c.kind == TIconKind::Icon && params.NativePixelFormat;
  const bool alphaBytes = depth == 32 && !c.ignoreMask;
  std::unique_ptr<TPxMask> unused;
  {
    TEntryView view(plain, c.stream, c.start + paletteStart, paletteCount * 4 + colourBytes);
    RunNested(c.progress, where, "its bitmap data cannot be decoded", [&](TProgressRec& nested) {
      ReadBmp(view, c.bitmap, view.Size(), !alphaBytes, alphaBytes ? c.mask : unused, true, false,
              nested, bmpParams);
    });
  }
  if (c.progress.Aborted()) return;
  if (c.bitmap.Width() != width || c.bitmap.Height() != height)
    return c.progress.Fail(frCorrupt, where + ": its bitmap data cannot be decoded");

  if (c.ignoreMask && depth > 8) return;
  TAtStart at(c);
  TByteReader& in = at.in;
  if (depth == 32) {
    // ReadBmp drops an alpha plane that says nothing. One of all zeros is
    // alpha the writer did not fill in: the AND mask, when there is one,
    // tells the transparency instead, and without one the entry is opaque.
    if (c.ignoreMask || c.mask || !maskPresent) return;
    uint8_t firstAlpha = 255;
    in.Seek(dataStart + 3);
    if (!in.Bytes(&firstAlpha, 1) || firstAlpha != 0) return;
  } else if (!maskPresent) {
    return;
  }
  in.Seek(dataStart + colourBytes);
  const bool paletteInverted = depth == 1 && params.ColorMap.size() == 2 &&
                               IsWhite(params.ColorMap[0]) && params.ColorMap[1] == TRGB{};
  ApplyAndMask(c, in, depth, paletteInverted);
}

void ReadIconFile(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool ignoreMask,
                  std::unique_ptr<TPxMask>& mask, TProgressRec& progress, bool paramsOnly,
                  TIconKind kind) {
  TReadContext c{stream, bitmap, params, ignoreMask, mask, progress, paramsOnly, kind};
  c.start = stream.Position();
  c.size = std::max<int64_t>(0, stream.Size() - c.start);

  if (params.FromResource) {
    // A resource holds one entry without directory; a cursor's starts with
    // its hotspot.
    int64_t offset = 0;
    if (kind == TIconKind::Cursor) {
      TByteReader in(stream);
      params.CurHotspotX = in.U16LE();
      params.CurHotspotY = in.U16LE();
      if (in.Failed()) return progress.Fail(frTruncated, "the cursor resource ends in its hotspot");
      offset = 4;
    }
    if (kind == TIconKind::Icon)
      params.IcoImageIndex = 0;
    else
      params.CurImageIndex = 0;
    params.SetImageCount(1);
    ReadEntry(c, offset, nullptr, 0);
    stream.Seek(c.start);
    return;
  }

  uint8_t head[kDirectoryHeaderSize];
  {
    TByteReader in(stream);
    if (!in.Bytes(head, kDirectoryHeaderSize))
      return progress.Fail(frTruncated,
                           std::string("the ") + FileNoun(kind) + " header is cut short");
  }
  if (head[0] == 'B' && head[1] == 'M') {
    // A bitmap file under an icon's name.
    stream.Seek(c.start);
    RunNested(progress, "bitmap file", "its data cannot be decoded", [&](TProgressRec& nested) {
      ReadBmp(stream, bitmap, c.size, ignoreMask, mask, false, paramsOnly, nested, params);
    });
    return;
  }

  const int32_t count = LE16(head + 4);
  c.count = count;
  if (count == 0)
    return progress.Fail(frCorrupt,
                         std::string("the ") + FileNoun(kind) + " directory holds no entries");
  const int64_t directoryBytes = kDirectoryHeaderSize + count * kDirectoryEntrySize;
  if (directoryBytes > c.size)
    return progress.Fail(frTruncated, "the directory of " + std::to_string(count) +
                                          " entries needs " + std::to_string(directoryBytes) +
                                          " bytes, the data has " + std::to_string(c.size));
  std::vector<uint8_t> directory(static_cast<size_t>(count * kDirectoryEntrySize));
  {
    TAtStart at(c);
    at.in.Seek(kDirectoryHeaderSize);
    at.in.Bytes(directory.data(), static_cast<int64_t>(directory.size()));
  }
  auto entry = [&](int32_t i) {
    return ParseDirEntry(directory.data() + static_cast<size_t>(i) * kDirectoryEntrySize);
  };

  params.SetImageCount(count);
  const int32_t index = kind == TIconKind::Cursor ? params.CurImageIndex : params.IcoImageIndex;
  if (index < 0 || index >= count)
    return progress.Fail(frUnsupported, "entry " + std::to_string(int64_t{index} + 1) +
                                            " was asked for; the " + FileNoun(kind) + " holds " +
                                            std::to_string(count));

  std::fill(&params.IcoSizes[0][0], &params.IcoSizes[0][0] + 2 * kListedEntries, 0);
  std::fill(std::begin(params.IcoBitCounts), std::end(params.IcoBitCounts), 0);
  for (int32_t i = 0; i < std::min(count, kListedEntries); ++i) {
    const TDirEntry d = entry(i);
    params.IcoSizes[i][0] = d.width == 0 ? 256 : d.width;
    params.IcoSizes[i][1] = d.height == 0 ? 256 : d.height;
    const int depth = DirectoryDepth(d, kind);
    params.IcoBitCounts[i] = depth != 0 ? depth : 24;
  }

  const TDirEntry selected = entry(index);
  if (kind == TIconKind::Cursor) {
    params.CurHotspotX = selected.planes;
    params.CurHotspotY = selected.bitCount;
  }
  if (selected.offset >= static_cast<uint64_t>(c.size))
    return progress.Fail(frCorrupt, EntryName(index, count) + ": its offset " +
                                        std::to_string(selected.offset) + " lies beyond the " +
                                        std::to_string(c.size) + "-byte data");
  ReadEntry(c, selected.offset, &selected, index);
}

}  // namespace

void ReadIco(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool ignoreMask,
             std::unique_ptr<TPxMask>& alphaMask, TProgressRec& progress, bool paramsOnly) {
  ReadIconFile(stream, bitmap, params, ignoreMask, alphaMask, progress, paramsOnly,
               TIconKind::Icon);
}

void ReadCur(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool ignoreMask,
             std::unique_ptr<TPxMask>& alphaMask, TProgressRec& progress, bool paramsOnly) {
  ReadIconFile(stream, bitmap, params, ignoreMask, alphaMask, progress, paramsOnly,
               TIconKind::Cursor);
}

}  // namespace ardenvale
