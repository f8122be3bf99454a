// TGA reader: colour-mapped, true-colour and grey images of 1, 4, 8, 15/16,
// 24 and 32 bits, uncompressed or run-length coded, in every row order, with
// the footer and extension area of version 2.0 files.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "formats/tga/tga.h"
#include "formats/tga/tga_internal.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

using namespace tga_detail;

namespace {

// Built byte by byte, so neither the alignment of p nor the byte order of the machine matters:
// bytes 34 12 give 0x1234.
uint16_t LE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// The high half is widened to unsigned 32 bits before the shift, so a set top bit cannot overflow
// a signed int.
uint32_t LE32(const uint8_t* p) {
  return static_cast<uint32_t>(LE16(p)) | (static_cast<uint32_t>(LE16(p + 2)) << 16);
}

// Reads a fixed-size text field that need not hold a zero: the scan stops at size, so a completely
// filled field is returned whole.
std::string TextUpToZero(const uint8_t* p, size_t size) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::string Dimensions(int64_t w, int64_t h) {
  return std::to_string(w) + " x " + std::to_string(h);
}

// The colours that indices look up. Files may place their map anywhere in
// it; what they leave out keeps the 3-3-2 colour cube.
class TWorkingMap {
 public:
  // An index splits into three bits of red, three of green and two of blue. Index 0 gives 28, 28,
  // 60 and index 255 gives 252, 252, 252, so no entry is pure black or white.
  TWorkingMap() {
    for (int r = 0; r < 8; ++r)
      for (int g = 0; g < 8; ++g)
        for (int b = 0; b < 4; ++b)
          colour_[static_cast<size_t>(r * 32 + g * 4 + b)] =
              MakeRGB(static_cast<uint8_t>(r * 32 + 28), static_cast<uint8_t>(g * 32 + 28),
                      static_cast<uint8_t>(b * 64 + 60));
    alpha_.fill(255);
  }

  // Entries past 255 are dropped silently: a file map of ten entries that starts at 250 fills 250
  // to 255 and loses the other four. The default alpha makes entries without one opaque.
  void Set(uint32_t index, TRGB c, uint8_t a = 255) {
    if (index >= colour_.size()) return;
    colour_[index] = c;
    alpha_[index] = a;
  }
  void GreyRamp() {
    for (uint32_t i = 0; i < 256; ++i) Set(i, TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
  }
  // The one look-up with an index taken from the file.
  TRGB Colour(uint32_t index) const { return index < colour_.size() ? colour_[index] : TRGB{}; }
  uint8_t Alpha(uint32_t index) const { return index < alpha_.size() ? alpha_[index] : 255; }
  // The count can be a map length of up to 65535, so it is cut to the 256 entries held before the
  // end iterator is formed.
  std::vector<TRGB> First(size_t count) const {
    return {colour_.begin(),
            colour_.begin() + static_cast<ptrdiff_t>(std::min(count, size_t{256}))};
  }

  // Set for maps with 32-bit entries. It decides both whether ReadTga creates a mask and whether
  // Index writes alpha.
  bool hasAlpha = false;

 private:
  std::array<TRGB, 256> colour_{};
  std::array<uint8_t, 256> alpha_{};
};

// The date of the extension area, when it names a real moment.
void TakeDate(const uint8_t* e, TIOParams& params) {
  // Six 16-bit fields in a row, month first. If they form no valid date, the current date that
  // ReadTga stored beforehand stays.
  TDateParts d;
  d.month = LE16(e);
  d.day = LE16(e + 2);
  d.year = LE16(e + 4);
  d.hour = LE16(e + 6);
  d.minute = LE16(e + 8);
  d.second = LE16(e + 10);
  if (ValidDate(d)) params.TgaDate = DateText(d);
}

// A ratio field: numerator and denominator, both needed.
void TakeRatio(const uint8_t* e, double& value) {
  // A zero in either half leaves value untouched, so the default set by ReadTga stands. 22000 over
  // 10000 gives 2.2.
  const uint16_t num = LE16(e), den = LE16(e + 2);
  if (num != 0 && den != 0) value = static_cast<double>(num) / den;
}

// The footer and, for a version 2.0 file, the fields of its extension area.
void ReadExtension(TByteReader& in, TIOParams& params, TProgressRec& progress) {
  // A shorter file has no room for a footer and would give a negative seek position. A file
  // without the signature is just as acceptable, so neither case raises a warning.
  if (in.Size() < kFooterSize) return;
  uint8_t footer[kFooterSize];
  if (!in.Seek(in.Size() - kFooterSize) || !in.Bytes(footer, kFooterSize)) return;
  // The signature follows two 32-bit offsets, hence the 8. Only the first of them, the place of
  // the extension area, is used.
  if (TextUpToZero(footer + 8, kSignatureField) != kSignature) return;
  const int64_t offset = LE32(footer);
  // Offset 0 says the file has no extension area.
  if (offset == 0) return;
  // The whole area has to fit, not just its start. A bad offset costs only the descriptive fields,
  // so it is a warning and the image is still read.
  if (offset > in.Size() - kExtensionSize) {
    progress.Warn(frCorrupt, "extension area at offset " + std::to_string(offset) +
                                 " lies beyond the data; its fields are left out");
    return;
  }
  std::array<uint8_t, kExtensionSize> e{};
  in.Seek(offset);
  in.Bytes(e.data(), kExtensionSize);
  params.TgaAuthor = TextUpToZero(e.data() + kExtAuthor, kTextField);
  TakeDate(e.data() + kExtDate, params);
  params.TgaJobName = TextUpToZero(e.data() + kExtJobName, kTextField);
  // Here the order is red, green, blue, unlike the blue-first pixels. The byte before red is
  // skipped, and ExtensionArea writes the same layout.
  params.TgaKeyColor = MakeRGB(e[kExtKeyColour + 1], e[kExtKeyColour + 2], e[kExtKeyColour + 3]);
  TakeRatio(e.data() + kExtAspect, params.TgaAspectRatio);
  TakeRatio(e.data() + kExtGamma, params.TgaGamma);
}

// Expects the position right after the image ID and leaves it at the first pixel byte. When it
// returns false, progress already holds the failure and the caller only has to leave.
bool ReadColourMap(TByteReader& in, const THeader& hdr, TWorkingMap& map, TProgressRec& progress) {
  const int bits = hdr.mapEntryBits;
  if (bits != 15 && bits != 16 && bits != 24 && bits != 32) {
    progress.Fail(frUnsupported,
                  "colour-map entry size " + std::to_string(bits) + " is not supported");
    return false;
  }
  // Rounds up to whole bytes, so 15-bit entries take two bytes just as 16-bit ones do.
  const int entryBytes = (bits + 7) / 8;
  const int64_t bytes = int64_t{hdr.mapLength} * entryBytes;
  // Tested before the vector is made, so the length named in the header never allocates more than
  // the stream can supply.
  if (!in.CanRead(bytes)) {
    progress.Fail(frTruncated,
                  "colour map of " + std::to_string(hdr.mapLength) + " entries: data ends");
    return false;
  }
  const std::vector<uint8_t> data = in.Vector(bytes);
  map.hasAlpha = bits == 32;
  for (uint32_t i = 0; i < hdr.mapLength; ++i) {
    const uint8_t* e = data.data() + static_cast<size_t>(i) * entryBytes;
    // The first entry of the file lands at mapFirst, because pixel values are absolute indices and
    // are not shifted when they are looked up.
    const uint32_t index = hdr.mapFirst + i;
    if (entryBytes == 2)
      map.Set(index, Colour16(LE16(e)));
    else
      map.Set(index, TRGB{e[0], e[1], e[2]}, entryBytes == 4 ? e[3] : 255);
  }
  return true;
}

void SetCommonFields(const THeader& hdr, TIOParams& params) {
  params.Width = params.OriginalWidth = hdr.width;
  params.Height = params.OriginalHeight = hdr.height;
  const auto& g = PxGlobalSettings();
  // A TGA header carries no resolution, so the global defaults are reported.
  params.SetDpiX(g.DefaultDpiX);
  params.SetDpiY(g.DefaultDpiY);
  params.SetImageCount(1);
  switch (hdr.depth) {
    case 1:
    case 4:
    case 8:
      params.BitsPerSample = hdr.depth;
      params.SamplesPerPixel = 1;
      break;
    case 15:
    case 16:
      // Both depths count as three samples of 5 bits. The sixteenth bit is not reported as a
      // sample, and no alpha is taken from it.
      params.BitsPerSample = 5;
      params.SamplesPerPixel = 3;
      break;
    case 24:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 3;
      break;
    default:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 4;
      break;
  }
}

// Stored rows come in units: a byte of packed pixels at 1 and 4 bits, one
// pixel otherwise. Run-length packets count units too.
int UnitBytes(int depth) {
  switch (depth) {
    case 15:
    case 16:
      return 2;
    case 24:
      return 3;
    case 32:
      return 4;
    default:
      return 1;
  }
}
int64_t UnitsPerRow(int depth, int64_t width) {
  // Partial bytes round up: 10 pixels at 1 bit take 2 bytes, and 5 pixels at 4 bits take 3.
  if (depth == 1) return (width + 7) / 8;
  if (depth == 4) return (width + 1) / 2;
  return width;
}

// Hands out the stored rows one by one as raw units. A run-length packet
// that reaches past the end of a row continues at the start of the next.
class TRowSource {
 public:
  // The buffer holds one stored row and is reused, so a pointer from Next is good only until the
  // next call. The reader is kept by reference and has to stand at the first pixel byte.
  TRowSource(TByteReader& in, bool runLength, int unitBytes, int64_t units)
      : in_(in),
        runLength_(runLength),
        unitBytes_(unitBytes),
        units_(units),
        raw_(static_cast<size_t>(units * unitBytes)) {}

  // The next row, or null when the data ends inside it.
  const uint8_t* Next() {
    if (!runLength_) return in_.Bytes(raw_.data(), units_ * unitBytes_) ? raw_.data() : nullptr;
    int64_t x = 0;
    while (x < units_) {
      if (pending_ == 0) {
        const uint8_t h = in_.U8();
        // The low seven bits hold the count less one: 0x84 repeats one unit five times, while 0x04
        // announces five literal units.
        pending_ = (h & 0x7F) + 1;
        repeat_ = (h & 0x80) != 0;
        // The repeated unit is kept in a member and not just in the row, because the rest of the
        // run may belong to the next call.
        if (repeat_) in_.Bytes(value_, unitBytes_);
        // One test covers both the packet header and the repeated unit, before either is used to
        // fill the row.
        if (in_.Failed()) return nullptr;
      }
      // With 10 units per row, a packet of 16 gives 10 now and leaves 6 in pending_. The next call
      // starts with those 6 and reads no new header.
      const int64_t n = std::min<int64_t>(pending_, units_ - x);
      uint8_t* dst = raw_.data() + x * unitBytes_;
      if (repeat_) {
        if (unitBytes_ == 1)
          std::memset(dst, value_[0], static_cast<size_t>(n));
        else
          for (int64_t k = 0; k < n; ++k) std::memcpy(dst + k * unitBytes_, value_, unitBytes_);
      } else if (!in_.Bytes(dst, n * unitBytes_)) {
        return nullptr;
      }
      x += n;
      pending_ -= static_cast<uint32_t>(n);
    }
    return raw_.data();
  }

 private:
  TByteReader& in_;
  bool runLength_;
  int unitBytes_;
  int64_t units_;
  std::vector<uint8_t> raw_;
  // These three carry an unfinished packet from one row to the next. Rows must therefore be
  // fetched in stored order, with none skipped.
  uint32_t pending_ = 0;
  bool repeat_ = false;
  uint8_t value_[4] = {};
};

// Turns the raw units of one stored row into image pixels and alpha.
class TRowConverter {
 public:
  // The map is held by reference, so it has to be filled first and outlive the converter.
  TRowConverter(const THeader& hdr, const TWorkingMap& map, int32_t width)
      : depth_(hdr.depth), map_(map), width_(width) {}

  // Alpha is null when no alpha row is kept.
  void Convert(const uint8_t* raw, uint8_t* dst, int64_t dstLen, uint8_t* alpha) const {
    switch (depth_) {
      case 1: {
        const int64_t n = UnitsPerRow(1, width_);
        std::memcpy(dst, raw, static_cast<size_t>(n));
        // Clears what the bitmap row has beyond the packed pixels. dstLen must not be less than n,
        // or the size passed here would wrap.
        std::memset(dst + n, 0, static_cast<size_t>(dstLen - n));
        break;
      }
      case 4:
        for (int32_t x = 0; x < width_; ++x) {
          const uint8_t b = raw[x / 2];
          // The high half is the left pixel: 0x5A gives index 5 at an even x and 10 at the odd x
          // after it.
          Index(x & 1 ? b & 0x0F : b >> 4, dst, x, alpha);
        }
        break;
      case 8:
        for (int32_t x = 0; x < width_; ++x) Index(raw[x], dst, x, alpha);
        break;
      case 15:
      case 16:
        for (int32_t x = 0; x < width_; ++x) {
          // Alpha is not written at these depths, so a mask row keeps the 255 that ReadTga filled
          // in beforehand.
          const TRGB c = Colour16(LE16(raw + 2 * x));
          dst[3 * x] = c.b;
          dst[3 * x + 1] = c.g;
          dst[3 * x + 2] = c.r;
        }
        break;
      case 24:
        std::memcpy(dst, raw, static_cast<size_t>(width_) * 3);
        break;
      default:
        for (int32_t x = 0; x < width_; ++x) {
          // File and bitmap both store blue, green, red, so the three colour bytes move unchanged
          // and only the fourth is split off.
          std::memcpy(dst + 3 * x, raw + 4 * x, 3);
          if (alpha) alpha[x] = raw[4 * x + 3];
        }
        break;
    }
  }

  // Mirrors a row stored right to left.
  void Mirror(uint8_t* dst, uint8_t* alpha) const {
    if (depth_ == 1) {
      // Works from a copy, because bits in the right half would otherwise be overwritten before
      // they are read.
      std::vector<uint8_t> bits(dst, dst + UnitsPerRow(1, width_));
      for (int32_t x = 0; x < width_; ++x) {
        // In a row of 10, pixel 0 comes from pixel 9, which is byte 1 under mask 0x40. Counting
        // pixels and not bytes keeps the padding bits at the end of the row.
        const int32_t from = width_ - 1 - x;
        const bool set = bits[static_cast<size_t>(from / 8)] & (0x80 >> (from % 8));
        const auto mask = static_cast<uint8_t>(0x80 >> (x % 8));
        dst[x / 8] = static_cast<uint8_t>(set ? dst[x / 8] | mask : dst[x / 8] & ~mask);
      }
      return;
    }
    // Alpha moves together with its pixel. In a row of odd width the middle pixel stays where it
    // is.
    for (int32_t l = 0, r = width_ - 1; l < r; ++l, --r) {
      for (int c = 0; c < 3; ++c) std::swap(dst[3 * l + c], dst[3 * r + c]);
      if (alpha) std::swap(alpha[l], alpha[r]);
    }
  }

 private:
  void Index(uint32_t index, uint8_t* dst, int32_t x, uint8_t* alpha) const {
    const TRGB c = map_.Colour(index);
    dst[3 * x] = c.b;
    dst[3 * x + 1] = c.g;
    dst[3 * x + 2] = c.r;
    if (alpha && map_.hasAlpha) alpha[x] = map_.Alpha(index);
  }

  int depth_;
  const TWorkingMap& map_;
  int32_t width_;
};

// Whether the data after the headers can describe the image at all, so a
// hostile header cannot make us allocate what the file does not hold.
bool PixelDataFits(const THeader& hdr, int64_t available, TProgressRec& progress) {
  // Held in 64 bits because 65535 x 65535 is 4294836225, which is more than a signed 32-bit value
  // can hold.
  const int64_t w = hdr.width, h = hdr.height;
  if (w * h > PxGlobalSettings().MaxPixels) {
    progress.Fail(frTooLarge, Dimensions(w, h) + " exceeds the pixel limit");
    return false;
  }
  const int unitBytes = UnitBytes(hdr.depth);
  const int64_t units = UnitsPerRow(hdr.depth, w) * h;
  if (hdr.imageType & kRunLength) {
    // A packet yields at most 128 units from a header and one unit.
    const int64_t most = (available / (1 + unitBytes) + 1) * 128;
    // With one-byte units, 100 bytes allow (100 / 2 + 1) * 128 = 6528 units. This is only an upper
    // bound: data that passes can still end early, which the row loop then reports.
    if (units > most) {
      progress.Fail(frTruncated, "run-length data of " + std::to_string(available) +
                                     " bytes cannot hold " + Dimensions(w, h) + " pixels");
      return false;
    }
  } else if (units * unitBytes > available) {
    progress.Fail(frTruncated, Dimensions(w, h) + " pixels need " +
                                   std::to_string(units * unitBytes) + " bytes, the data holds " +
                                   std::to_string(available));
    return false;
  }
  return true;
}

}  // namespace

// The fields of params are filled before any pixel work, so a params-only call returns them
// without touching the bitmap. A failure part way through the rows leaves the rows already decoded
// in place.
void ReadTga(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
             std::unique_ptr<TPxMask>& alphaMask, bool paramsOnly, TProgressRec& progress) {
  TByteReader in(stream);
  params.TgaAuthor.clear();
  params.TgaJobName.clear();
  // These defaults have to be set before ReadExtension, which replaces only the fields it finds
  // usable. They also stop values of an earlier image from staying in params.
  params.TgaDate = DateText(CurrentDate());
  params.TgaKeyColor = TRGB{};
  params.TgaAspectRatio = 1.0;
  params.TgaGamma = 2.2;
  ReadExtension(in, params, progress);

  // ReadExtension may have moved the position to the end of the stream, and the header is read
  // from the start.
  in.Seek(0);
  uint8_t h[kHeaderSize];
  if (!in.Bytes(h, kHeaderSize))
    return progress.Fail(frTruncated,
                         "header: data ends after " + std::to_string(in.Size()) + " bytes");
  const THeader hdr = ParseHeader(h);
  params.TgaXOrigin = hdr.xOrigin;
  params.TgaYOrigin = hdr.yOrigin;
  if (!KnownImageType(hdr.imageType))
    return progress.Fail(frUnsupported,
                         "image type " + std::to_string(hdr.imageType) + " is not supported");
  if (!ProbedDepth(hdr.depth) && hdr.depth != 15)
    return progress.Fail(frUnsupported,
                         "pixel depth " + std::to_string(hdr.depth) + " is not supported");
  if (hdr.mapType > 1)
    return progress.Fail(frUnsupported,
                         "colour-map type " + std::to_string(hdr.mapType) + " is not supported");

  // The length comes from one byte of the header, so 255 covers the largest ID.
  uint8_t id[255];
  if (!in.Bytes(id, hdr.idLength)) return progress.Fail(frTruncated, "image ID: data ends");
  params.TgaImageId = TextUpToZero(id, hdr.idLength);

  TWorkingMap map;
  params.ColorMap.clear();
  if (hdr.mapType == 1) {
    if (!ReadColourMap(in, hdr, map, progress)) return;
    params.ColorMap = map.First(hdr.mapLength);
    params.TgaGrayscale = false;
  } else if (hdr.depth == 8) {
    map.GreyRamp();
    params.ColorMap = map.First(256);
    params.TgaGrayscale = true;
  } else if (hdr.depth == 1) {
    // Replaces the two cube colours, so that the working map agrees with the px1g bitmap, where a
    // set bit is white.
    map.Set(0, TRGB{0, 0, 0});
    map.Set(1, TRGB{255, 255, 255});
  }
  params.TgaCompressed = (hdr.imageType & kRunLength) != 0;
  SetCommonFields(hdr, params);
  // Comes after the fields are stored and before the params-only return, so a preview of an empty
  // image fails too.
  if (hdr.width == 0 || hdr.height == 0)
    return progress.Fail(frCorrupt,
                         "the image has no pixels (" + Dimensions(hdr.width, hdr.height) + ")");
  if (paramsOnly) return;

  // The position is now past the header, ID and colour map, so what remains is the most that the
  // pixels can occupy. This has to precede the allocation.
  if (!PixelDataFits(hdr, in.Remaining(), progress)) return;
  const int32_t width = hdr.width, height = hdr.height;
  if (!bitmap.Allocate(width, height, hdr.depth == 1 ? px1g : px24RGB))
    return progress.Fail(frOutOfMemory, Dimensions(width, height) + " cannot be allocated");

  TPxMask* mask = nullptr;
  if (!ignoreAlpha && (hdr.depth == 32 || (hdr.mapType == 1 && map.hasAlpha))) {
    // A mask object the caller already owns is reused and given the size of this image.
    if (!alphaMask) alphaMask = std::make_unique<TPxMask>();
    alphaMask->Allocate(width, height, 8);
    // Rows whose pixels carry no alpha of their own stay opaque.
    const bool everyValueStored = hdr.depth == 32 || hdr.depth == 8 || hdr.depth == 4;
    // An example is a 24-bit image with 32-bit map entries: its pixels never look up the map, so
    // Convert writes no alpha.
    if (!everyValueStored) alphaMask->Fill(255);
    mask = alphaMask.get();
  }

  const bool topDown = (hdr.descriptor & kTopToBottom) != 0;
  const bool mirrored = (hdr.descriptor & kRightToLeft) != 0;
  TRowSource rows(in, (hdr.imageType & kRunLength) != 0, UnitBytes(hdr.depth),
                  UnitsPerRow(hdr.depth, width));
  const TRowConverter converter(hdr, map, width);
  progress.PercentPerStep = 100.0 / height;
  bool anyVisible = false, allOpaque = true;
  for (int32_t i = 0; i < height; ++i) {
    // Bottom-up is the case without the flag: with a height of 3, stored rows 0, 1, 2 go to image
    // rows 2, 1, 0.
    const int32_t y = topDown ? i : height - 1 - i;
    const uint8_t* raw = rows.Next();
    if (!raw) {
      progress.Fail(frTruncated, "stored row " + std::to_string(i + 1) + " of " +
                                     std::to_string(height) + ": data ends");
      // Leaves the loop but not the method, so the mask is still judged by the rows that were
      // read.
      break;
    }
    uint8_t* dst = bitmap.Scanline(y);
    uint8_t* alpha = mask ? mask->Row(y) : nullptr;
    converter.Convert(raw, dst, bitmap.RowLen(), alpha);
    // Mirroring works on the finished pixels, so it has to follow Convert.
    if (mirrored) converter.Mirror(dst, alpha);
    if (alpha)
      for (int32_t x = 0; x < width; ++x) {
        // Both flags gather over the rows read so far: one non-zero value makes the mask worth
        // keeping, and one value below 255 makes it differ from a fully opaque one.
        anyVisible = anyVisible || alpha[x] != 0;
        allOpaque = allOpaque && alpha[x] == 255;
      }
    progress.Step(i + 1);
    if (progress.Aborted()) break;
  }
  if (!mask) return;
  // An alpha plane without a single visible pixel is taken for one that
  // nobody filled in, not for an invisible image.
  if (!anyVisible) {
    alphaMask.reset();
    return;
  }
  if (allOpaque) {
    // Covers rows that were never reached as well, so a load that stopped early does not leave
    // them with other values.
    mask->Fill(255);
  } else {
    mask->Full = false;
    mask->UpdateBoundingBox();
  }
}

}  // namespace ardenvale
