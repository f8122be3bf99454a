/*
 * Turns TIFF pages into bitmaps, page parameters and an alpha mask. ReadTiffStream finds the
 * directory of the wanted page or sub-image and gives it to a PageDecoder: ParseTags copies the
 * tags into fields, then Decode checks them, picks a pixel format and allocates. Strips or tiles
 * are read, decompressed and unpredicted one at a time, and ConvertRow writes their rows to the
 * bitmap. Old-style JPEG pages bypass the chunks and come from a single stream. Damage inside a
 * chunk is mostly a warning and leaves zeros for the lost bytes, while a refusal ends the page
 * with its reason in the progress record.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "formats/exif/exif.h"
#include "formats/tiff/bits.h"
#include "formats/tiff/ccitt.h"
#include "formats/tiff/deflate.h"
#include "formats/tiff/lzw.h"
#include "formats/tiff/packbits.h"
#include "formats/tiff/tiff.h"
#include "formats/tiff/tiff_internal.h"
#include "formats/tiff/tiff_jpeg.h"
#include "imaging/core/arith.h"
#include "imaging/core/exif_orientation.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/pixel_conv.h"

namespace ardenvale::tiff {

// ---------------------------------------------------------------- colour conversion

void ConvertPixels(const uint8_t* s, int sourceLayout, uint8_t* d, TIOParams* params, int32_t count,
                   int destinationLayout) {
  // An installed routine takes over the whole conversion. The formulas below cover only pairs with
  // layout 1 on one side, three bytes in the order blue, green, red; for any other pair the loop
  // returns at the first pixel and the destination stays untouched.
  const auto& routine = PxGlobalSettings().ConvertPixelRow;
  if (routine) {
    routine(s, sourceLayout, d, params, count, destinationLayout);
    return;
  }
  const auto& g = PxGlobalSettings();
  for (int32_t i = 0; i < count; ++i) {
    if (destinationLayout == 1) {
      TRGB c{};
      switch (sourceLayout) {
        case 0:
          c = MakeRGB(s[3 * i], s[3 * i + 1], s[3 * i + 2]);
          break;
        case 1:
          c = TRGB{s[3 * i], s[3 * i + 1], s[3 * i + 2]};
          break;
        case 2:
          c = CMYKToRGBFormula(s + 4 * i);
          break;
        case 4:
          c = LabToRGB(s + 3 * i);
          break;
        case 9: {
          // Cb and Cr are centred on 128. Y 100, Cb 128, Cr 228 gives red 100 + 140.2 = 240, green
          // 100 - 71.4 = 29 and blue 100; ClampByte catches sums outside 0 to 255.
          const double y = s[3 * i], cb = s[3 * i + 1] - 128.0, cr = s[3 * i + 2] - 128.0;
          c = MakeRGB(ClampByte(RoundHalfEven(y + 1.402 * cr)),
                      ClampByte(RoundHalfEven(y - 0.34414 * cb - 0.71414 * cr)),
                      ClampByte(RoundHalfEven(y + 1.772 * cb)));
          break;
        }
        default:
          return;
      }
      d[3 * i] = c.b;
      d[3 * i + 1] = c.g;
      d[3 * i + 2] = c.r;
    } else if (sourceLayout == 1) {
      const uint8_t b = s[3 * i], gg = s[3 * i + 1], r = s[3 * i + 2];
      switch (destinationLayout) {
        case 2:
          RGBToCMYKFormula(r, gg, b, d + 4 * i);
          break;
        case 4:
          RGBToLab(r, gg, b, d + 3 * i);
          break;
        case 5:
          d[i] = static_cast<uint8_t>(g.Grey(r, gg, b));
          break;
        default:
          return;
      }
    } else {
      return;
    }
  }
}

namespace {

// How the bytes of one decoded chunk are laid out.
struct ChunkLayout {
  // DecodeChunks fills these from the page's tags for each chunk. The JPEG and subsampled paths
  // then overwrite what no longer holds for their output, so code after DecodeChunk has to read
  // the layout and not the page fields.
  int spp = 1;
  int bps = 8;
  int photometric = 1;
  int sampleFormat = 1;
  bool bigEndian = false;
};

// Decodes one page. ParseTags must run before Decode, which relies on the fields it sets, and the
// decoder serves one page only, since Decode moves the mask out. It keeps references to the
// directory reader, the parameters and the progress record, so these must outlive it.
class PageDecoder {
 public:
  PageDecoder(TPxTIFFIFDReader& ifd, TIOParams& params, TProgressRec& progress)
      : ifd_(ifd), r_(ifd.Reader()), p_(params), progress_(progress) {}

  bool ParseTags(const TPageReadOptions& options);
  bool Decode(TPxBitmap& bitmap, std::unique_ptr<TPxMask>* mask);

 private:
  void ReadMetadata();
  void FillParams();
  bool ChooseTarget();
  bool IsOldJpeg() const;
  // False with the reason given to the progress record.
  bool DataCanHold();
  bool DecodeOldJpeg(TPxBitmap& bitmap);
  bool DecodeChunks(TPxBitmap& bitmap);
  // Reads and decompresses chunk Index (Rows rows of RowBytes bytes each)
  // into Out; Layout may be changed by the JPEG decoder.
  bool DecodeChunk(size_t index, int64_t chunkWidth, int64_t rows, int64_t rowBytes,
                   std::vector<uint8_t>& out, ChunkLayout& layout);
  bool Decompress(const uint8_t* raw, int64_t rawSize, int64_t unitBytes, int64_t units,
                  int64_t chunkWidth, uint8_t* out);
  void UndoPredictor(uint8_t* row, int64_t pixels, int samplesPerPixel);
  void ExpandSubsampled(const std::vector<uint8_t>& blocks, int64_t chunkWidth, int64_t rows,
                        std::vector<uint8_t>& out);
  void ConvertRow(const ChunkLayout& layout, const std::vector<const uint8_t*>& planes, int64_t x0,
                  int64_t count, int64_t y, TPxBitmap& bitmap);
  bool FastRow(const ChunkLayout& layout, const std::vector<const uint8_t*>& planes, int64_t x0,
               int64_t count, int64_t y, uint8_t* dst);
  void UnpackSamples(const ChunkLayout& layout, const std::vector<const uint8_t*>& planes,
                     int64_t count);
  uint8_t To8(uint32_t v, int bps) const;
  uint16_t To16(uint32_t v, int bps) const;
  int ColourChannels(int photometric, int spp) const;
  // The failure with its reason; always false.
  bool Refuse(TIOFailure category, std::string detail) {
    progress_.Fail(category, std::move(detail));
    return false;
  }
  // "strip 3" or "tile 7".
  std::string ChunkName() const {
    return (tiled_ ? "tile " : "strip ") + std::to_string(chunk_ + 1);
  }
  // Damage in the current chunk after Rows good rows of it; the page goes on.
  void Damaged(TIOFailure category, int64_t rows, const std::string& what);

  TPxTIFFIFDReader& ifd_;
  TByteReader& r_;
  TIOParams& p_;
  TProgressRec& progress_;
  TPageReadOptions options_;

  int64_t width_ = 0, height_ = 0;
  int spp_ = 1, bps_ = 1, sampleFormat_ = 1, photometric_ = 2, planar_ = 1;
  int orientation_ = 1, compression_ = 1, predictor_ = 1, t4_ = 0, fillOrder_ = 1;
  int64_t jpegProc_ = 1;
  bool tiled_ = false;
  // After ParseTags rps_ lies between 1 and the image height, provided the height is positive;
  // Decode refuses other heights before anything divides by it.
  int64_t tileW_ = 0, tileH_ = 0, rps_ = 0;
  // Both tables are indexed by chunk number. With separate planes all chunks of the first plane
  // come first, then those of the second, and so on.
  std::vector<int64_t> offsets_, counts_;
  bool haveCounts_ = false;
  std::vector<uint8_t> jpegTables_;
  std::vector<int64_t> extra_;
  // Either empty or exactly 2 to the power of bps_ entries.
  std::vector<TRGB> palette_;
  int subH_ = 2, subV_ = 2;
  // Place of the old-style JPEG stream in the file; -1 when the tag is absent.
  int64_t jifOffset_ = -1, jifLength_ = -1;
  // Index of the alpha sample within a pixel, which is the number of colour channels before it; -1
  // when the page has no alpha.
  int alphaIndex_ = -1;
  // Size of the bitmap being made: the whole page, or one tile when tileOnly_ is set.
  int64_t imgW_ = 0, imgH_ = 0;
  // Number of the single tile the caller asked for; -1 decodes the whole page.
  int64_t tileOnly_ = -1;
  size_t chunk_ = 0;       // the chunk being decoded
  int64_t unitRows_ = 1;   // image rows in one decoded unit
  int64_t chunkY0_ = 0;    // its first image row
  bool chunkCut_ = false;  // the file ends inside it
  TPxPixelFormat target_ = px24RGB;
  bool floatGrey_ = false;
  std::unique_ptr<TPxMask> mask_;
  // Scratch of ConvertRow.
  std::vector<uint32_t> samples_;
  // UnpackSamples fills either this array or samples_, depending on the sample format, so the
  // other may hold values of an earlier row.
  std::vector<float> floats_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> converted_;
};

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Admits just the depths UnpackSamples can read: packed integers up to 16 bits, whole 24- and
// 32-bit integers, and floats of 32 or 64 bits. Half-precision floats are therefore refused.
bool ValidBits(int bps, int sampleFormat) {
  if (sampleFormat == 3) return bps == 32 || bps == 64;
  return (bps >= 1 && bps <= 16) || bps == 24 || bps == 32;
}

// Only unequal sample depths are refused here. Range checks wait for Decode, so FillParams has
// reported the page's tags even when Decode then refuses the image.
bool PageDecoder::ParseTags(const TPageReadOptions& options) {
  options_ = options;
  width_ = ifd_.Value(tagImageWidth, 0);
  height_ = ifd_.Value(tagImageLength, 0);
  tiled_ = ifd_.Has(tagTileWidth) || ifd_.Has(tagTileLength);
  tileW_ = ifd_.Value(tagTileWidth, -1);
  tileH_ = ifd_.Value(tagTileLength, -1);
  // Clamped while still 64 bits wide; a huge tag value cast straight to int could wrap to a small
  // count that looks valid.
  spp_ = static_cast<int>(std::clamp<int64_t>(ifd_.Value(tagSamplesPerPixel, 1), 0, 65535));
  const std::vector<int64_t> bits = ifd_.Integers(tagBitsPerSample, 64);
  bps_ = bits.empty() ? 1 : static_cast<int>(std::clamp<int64_t>(bits[0], 0, 65535));
  for (int64_t b : bits)
    if (b != bits[0]) return Refuse(frUnsupported, "unequal BitsPerSample values");
  rps_ = ifd_.Value(tagRowsPerStrip, -1);
  // A missing, zero or oversized RowsPerStrip means one strip with all rows. The usual "no limit"
  // value 4294967295 ends up here too.
  if (rps_ <= 0 || rps_ > height_) rps_ = height_;
  sampleFormat_ = static_cast<int>(ifd_.Value(tagSampleFormat, 1));
  photometric_ = static_cast<int>(ifd_.Value(tagPhotometric, 2));
  planar_ = static_cast<int>(ifd_.Value(tagPlanarConfig, 1));
  orientation_ = static_cast<int>(ifd_.Value(tagOrientation, 1));
  compression_ = static_cast<int>(ifd_.Value(tagCompression, 1));
  predictor_ = static_cast<int>(ifd_.Value(tagPredictor, 1));
  t4_ = static_cast<int>(ifd_.Value(tagT4Options, 0));
  fillOrder_ = static_cast<int>(ifd_.Value(tagFillOrder, 1));
  if (fillOrder_ != 1 && fillOrder_ != 2) fillOrder_ = 1;
  jpegProc_ = ifd_.Value(tagJpegProc, 1);
  jifOffset_ = ifd_.Value(tagJpegInterchangeFormat, -1);
  jifLength_ = ifd_.Value(tagJpegInterchangeFormatLength, -1);
  extra_ = ifd_.Integers(tagExtraSamples, 10);
  const std::vector<int64_t> sub = ifd_.Integers(tagYCbCrSubSampling, 2);
  if (sub.size() == 2) {
    subH_ = static_cast<int>(sub[0]);
    subV_ = static_cast<int>(sub[1]);
  }
  // Factors other than 1, 2 and 4 fall back to 2, the same as the field defaults that stay when
  // the tag is missing.
  if (subH_ != 1 && subH_ != 2 && subH_ != 4) subH_ = 2;
  if (subV_ != 1 && subV_ != 2 && subV_ != 4) subV_ = 2;
  // Photometric defaults to RGB when its tag is missing, which cannot be right for one-bit fax
  // data; such pages are read with the fax convention, where 0 is white.
  if (spp_ == 1 && bps_ == 1 && photometric_ == tpRGB &&
      (compression_ == tcCcittRle || compression_ == tcCcittFax3 || compression_ == tcCcittFax4))
    photometric_ = tpWhiteIsZero;

  // Strip or tile tables: never more entries than chunks the image needs.
  uint16_t offTag = tagStripOffsets, countTag = tagStripByteCounts;
  // A tiled page normally has tile tables. One that carries only strip offsets takes both tables
  // from the strip tags.
  if (tiled_ && (ifd_.Has(tagTileOffsets) || !ifd_.Has(tagStripOffsets))) {
    offTag = tagTileOffsets;
    countTag = tagTileByteCounts;
  }
  // The limit follows from the file size: at four bytes an entry a 4000-byte file gets 4000 / 4 +
  // 16 = 1016 entries at most, so a false entry count cannot demand a huge table.
  const uint64_t maxChunks = static_cast<uint64_t>(std::max<int64_t>(r_.Size() / 4, 0)) + 16;
  offsets_ = ifd_.Integers(offTag, maxChunks);
  haveCounts_ = ifd_.Has(countTag);
  counts_ = ifd_.Integers(countTag, maxChunks);

  if (ifd_.Has(tagJpegTables)) jpegTables_ = ifd_.Raw(tagJpegTables);
  if (photometric_ == tpPalette && bps_ >= 1 && bps_ <= 16) {
    const uint64_t n = uint64_t{1} << bps_;
    const std::vector<int64_t> map = ifd_.Integers(tagColorMap, 3 * n);
    if (!map.empty()) {
      // Colour map values are 16 bits wide, so 65280 becomes 65280 >> 8 = 255. When no value
      // reaches 256 the map is taken to hold bytes already; shifting those would turn the whole
      // palette black.
      const bool eightBit =
          std::all_of(map.begin(), map.end(), [](int64_t v) { return v >= 0 && v < 256; });
      auto at = [&](uint64_t i) -> uint8_t {
        if (i >= map.size()) return 0;
        return eightBit ? static_cast<uint8_t>(map[i]) : static_cast<uint8_t>(map[i] >> 8);
      };
      palette_.resize(n);
      // The map stores all reds, then all greens, then all blues. For 4-bit pixels n is 16, so
      // entry 3 takes values 3, 19 and 35. A map that is too short gives 0 for the values it
      // lacks.
      for (uint64_t i = 0; i < n; ++i) palette_[i] = MakeRGB(at(i), at(n + i), at(2 * n + i));
    }
  }

  // Alpha: an extra sample after the colour channels.
  const int colour = ColourChannels(photometric_, spp_);
  const int64_t first = extra_.empty() ? -1 : extra_[0];
  bool alpha = (spp_ == 4 && first == 2) || (spp_ >= 4 && !extra_.empty()) ||
               (spp_ == 2 && bps_ == 8) || (spp_ >= 2 && first == 1) ||
               (spp_ == 4 && photometric_ == tpRGB) || (spp_ > colour && first == 2);
  alpha = alpha && spp_ > colour;
  alphaIndex_ = alpha ? colour : -1;

  FillParams();
  if (options_.ReadMetadata) ReadMetadata();
  return true;
}

// A page with fewer samples than its colour model needs is treated as one grey channel: RGB with
// two samples gives 1. Row conversion asks again with the chunk's own layout, because JPEG data
// may hold another number of components than the tags say.
int PageDecoder::ColourChannels(int photometric, int spp) const {
  switch (photometric) {
    case tpRGB:
    case tpYCbCr:
    case tpCIELab:
    case tpICCLab:
    case tpITULab:
      return spp >= 3 ? 3 : 1;
    case tpSeparated:
      return spp >= 4 ? 4 : 1;
    default:
      return 1;
  }
}

// Reports the page as its tags describe it, before Decode has checked anything, so callers can
// meet sizes or depths here that are refused later. Width and height are clamped to the 32-bit
// range.
void PageDecoder::FillParams() {
  p_.BitsPerSample = bps_;
  p_.SamplesPerPixel = spp_;
  p_.Width = p_.OriginalWidth = static_cast<int32_t>(std::clamp<int64_t>(width_, 0, INT32_MAX));
  p_.Height = p_.OriginalHeight = static_cast<int32_t>(std::clamp<int64_t>(height_, 0, INT32_MAX));
  p_.TiffBigTiff = ifd_.BigTiff();
  p_.TiffLittleEndian = !ifd_.BigEndian();
  p_.TiffOrientation = orientation_;
  // Maps the file's compression numbers to the numbering of TiffCompression. Group 3 fax splits in
  // two by bit 0 of the T4 options: 3 for two-dimensional coding, 2 for one-dimensional. A
  // compression without a case becomes 11.
  switch (compression_) {
    case tcNone:
      p_.TiffCompression = 0;
      break;
    case tcCcittRle:
      p_.TiffCompression = 1;
      break;
    case tcCcittFax3:
      p_.TiffCompression = (t4_ & 1) ? 3 : 2;
      break;
    case tcCcittFax4:
      p_.TiffCompression = 4;
      break;
    case tcLzw:
      p_.TiffCompression = 5;
      break;
    case tcOldJpeg:
      p_.TiffCompression = 6;
      break;
    case tcJpeg:
      p_.TiffCompression = 7;
      break;
    case tcAdobeDeflate:
      p_.TiffCompression = 10;
      break;
    case tcPackBits:
      p_.TiffCompression = 8;
      break;
    case tcDeflate:
      p_.TiffCompression = 9;
      break;
    default:
      p_.TiffCompression = 11;
      break;
  }
  // The Lab variants are reported as one value. Decoding goes on with photometric_, which still
  // tells them apart, as ConvertRow needs to know whether a and b are signed.
  p_.TiffPhotometric = photometric_ >= tpCIELab && photometric_ <= tpITULab ? 7 : photometric_;
  p_.TiffPlanarConfig = planar_;
  p_.TiffDocumentName = ifd_.Text(tagDocumentName);
  p_.TiffImageDescription = ifd_.Text(tagImageDescription);
  p_.TiffPageName = ifd_.Text(tagPageName);
  const std::vector<int64_t> page = ifd_.Integers(tagPageNumber, 2);
  p_.TiffPageNumber = {page.size() > 0 ? static_cast<int32_t>(page[0]) : -1,
                       page.size() > 1 ? static_cast<int32_t>(page[1]) : -1};
  p_.TiffFillOrder = fillOrder_;
  p_.TiffNewSubfileType = static_cast<int32_t>(ifd_.Value(tagNewSubfileType, 0));

  // Unit 3 is the centimetre: 118.11 dots per centimetre x 2.54 is 300 per inch. The resolutions
  // leave here in inches, which is why ExifResolutionUnit is set to 2 whatever the tag held.
  const double f = ifd_.Value(tagResolutionUnit, 2) == 3 ? 2.54 : 1.0;
  const double xres = ifd_.NumberValue(tagXResolution, 0.0) * f;
  const double yres = ifd_.NumberValue(tagYResolution, 0.0) * f;
  // A missing or negative resolution, or one that rounds to 0, takes the default from the global
  // settings. The Exif fields below keep the value before rounding.
  auto dpi = [](double v, int32_t fallback) {
    const int64_t d = std::clamp<int64_t>(RoundHalfEven(v), 0, INT32_MAX);
    return d == 0 ? fallback : static_cast<int32_t>(d);
  };
  p_.SetDpiX(dpi(xres, PxGlobalSettings().DefaultDpiX));
  p_.SetDpiY(dpi(yres, PxGlobalSettings().DefaultDpiY));
  p_.ExifXResolution = xres;
  p_.ExifYResolution = yres;
  p_.ExifResolutionUnit = 2;
  auto position = [&](uint16_t tag) {
    const double v = ifd_.NumberValue(tag, 0.0) * f;
    return static_cast<int32_t>(std::clamp<int64_t>(Trunc(v), INT32_MIN, INT32_MAX));
  };
  p_.TiffXPosition = position(tagXPosition);
  p_.TiffYPosition = position(tagYPosition);
}

// IPTC-IIM records (0x1C, record, dataset, 16-bit length, data).
TPxIPTCInfoList ParseIptc(const std::vector<uint8_t>& b) {
  // Parsing stops at the first byte that is not 0x1C or at a record reaching past the end, and the
  // records read until then are kept.
  TPxIPTCInfoList list;
  size_t i = 0;
  while (i + 5 <= b.size() && b[i] == 0x1C) {
    size_t len = (static_cast<size_t>(b[i + 3]) << 8) | b[i + 4];
    size_t head = 5;
    // With the bytes 80 04 00 01 00 00, n is 4, the length becomes 65536 and the head grows from 5
    // to 9 bytes. More than four length bytes end the parsing.
    if (len & 0x8000) {
      // Extended length: the low bits give the byte count of the length.
      const size_t n = len & 0x7FFF;
      if (n > 4 || i + 5 + n > b.size()) break;
      len = 0;
      for (size_t k = 0; k < n; ++k) len = (len << 8) | b[i + 5 + k];
      head += n;
    }
    if (i + head + len > b.size()) break;
    list.push_back({b[i + 1], b[i + 2],
                    std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(i + head),
                                         b.begin() + static_cast<std::ptrdiff_t>(i + head + len))});
    i += head + len;
  }
  return list;
}

// A block whose tag is absent leaves its parameter as the caller passed it. The ICC profile is
// only stored, not used on the pixels, hence InputProfileApplied is cleared.
void PageDecoder::ReadMetadata() {
  const int iptc = ifd_.Find(tagIptc);
  if (iptc >= 0) {
    std::vector<uint8_t> raw = ifd_.Raw(iptc);
    // Stored as LONG by most writers: the bytes are the IIM stream as they lie
    // in the file, whatever the byte order.
    p_.IPTC = ParseIptc(raw);
  }
  if (ifd_.Has(tagXmp)) {
    const std::vector<uint8_t> x = ifd_.Raw(tagXmp);
    p_.XMP.assign(x.begin(), x.end());
    if (!p_.XMP.empty()) p_.Dictionary["XMP"] = p_.XMP;
  }
  if (ifd_.Has(tagPhotoshop)) p_.TiffPhotoshopResources = ifd_.Raw(tagPhotoshop);
  if (ifd_.Has(tagImageSourceData)) p_.TiffImageSourceData = ifd_.Raw(tagImageSourceData);
  if (ifd_.Has(tagIccProfile)) {
    p_.InputProfile = ifd_.Raw(tagIccProfile);
    p_.InputProfileApplied = false;
  }
  ReadExifDirectories(ifd_, p_);
}

// Settles the bitmap's format, on which the switch in ConvertRow depends, so it must run before
// the allocation. One-bit grey pages become px1g whether or not native formats are wanted; the
// native branch then keeps depths the bitmap can hold directly, and what has no match becomes
// px24RGB.
bool PageDecoder::ChooseTarget() {
  const int colour = ColourChannels(photometric_, spp_);
  const bool grey = colour == 1 && photometric_ != tpPalette;
  floatGrey_ = grey && sampleFormat_ == 3 && bps_ == 32;
  if (spp_ == 1 && bps_ == 1 && photometric_ != tpPalette) {
    target_ = px1g;
  } else if (p_.NativePixelFormat) {
    if (photometric_ == tpPalette && bps_ == 8 && spp_ == 1)
      target_ = px8p;
    else if (floatGrey_)
      target_ = px32f;
    else if (grey && sampleFormat_ != 3 && bps_ == 8)
      target_ = px8g;
    else if (grey && sampleFormat_ != 3 && (bps_ == 16 || bps_ == 12))
      target_ = px16g;
    else if (photometric_ == tpSeparated && sampleFormat_ != 3 &&
             ((bps_ == 8 && spp_ >= 4) || (bps_ == 16 && spp_ == 4)))
      target_ = pxCMYK;
    else if (photometric_ == tpRGB && bps_ == 16 && spp_ == 3 && sampleFormat_ != 3)
      target_ = pxRGB48;
    else
      target_ = px24RGB;
  } else {
    // Float grey stays float even when the caller wants 24 bits, because Decode may have to
    // normalise the values first; it converts the finished bitmap itself.
    target_ = floatGrey_ ? px32f : px24RGB;
  }
  return true;
}

// An interchange stream offset marks old-style JPEG even under another compression number, except
// LZW and new-style JPEG, and only while JPEGProc is below 2. Decode then skips DataCanHold, since
// such a page is not read through the strip table.
bool PageDecoder::IsOldJpeg() const {
  return compression_ == tcOldJpeg ||
         (jifOffset_ >= 0 && compression_ != tcLzw && compression_ != tcJpeg && jpegProc_ < 2);
}

// Whether the strip or tile table covers the image and the file is large
// enough to hold its pixels at the best ratio the compression can reach;
// checked before anything of the image's size is allocated.
bool PageDecoder::DataCanHold() {
  // Partial tiles count as whole ones: a width of 1000 with 256-pixel tiles needs (1000 + 255) /
  // 256 = 4 across. Separate planes multiply the number by the samples per pixel. When a single
  // tile is wanted the table may be short, and DecodeChunk checks that one entry.
  const int64_t cw = tiled_ ? tileW_ : width_;
  const int64_t ch = tiled_ ? tileH_ : rps_;
  const int64_t chunks =
      (tiled_ ? (width_ + cw - 1) / cw : 1) * ((height_ + ch - 1) / ch) * (planar_ == 2 ? spp_ : 1);
  if (tileOnly_ < 0 && static_cast<int64_t>(offsets_.size()) < chunks)
    return Refuse(frCorrupt, std::string(tiled_ ? "the tile" : "the strip") + " table has " +
                                 std::to_string(offsets_.size()) + " entries, the image needs " +
                                 std::to_string(chunks));
  const double bytes = static_cast<double>(imgW_) * static_cast<double>(imgH_) * spp_ * bps_ / 8.0;
  // The factor is an upper bound of decoded to stored bytes. PackBits turns two bytes into at most
  // 128, hence 64. Uncompressed data gets 2, so a file cut to about half still shows the rows it
  // has, with a warning from Decompress.
  double ratio;
  switch (compression_) {
    case tcNone:
      ratio = 2;
      break;
    case tcPackBits:
      ratio = 64;
      break;
    case tcLzw:
      ratio = 4096;
      break;
    case tcDeflate:
    case tcAdobeDeflate:
      ratio = 1100;
      break;
    case tcJpeg:
      ratio = 1024;
      break;
    case tcCcittRle:
    case tcCcittFax3:
    case tcCcittFax4:
      // Fax coding is bilevel only, and spends as little as one bit on a row
      // however wide; checked here, before the image is allocated.
      if (bps_ != 1 || spp_ != 1)
        return Refuse(frUnsupported, "fax compression of " + std::to_string(spp_) + " x " +
                                         std::to_string(bps_) + "-bit samples");
      // At one bit a row at the least, Size bytes hold at most 8 x Size rows; the 65536 is slack
      // for small files.
      if (static_cast<double>(imgH_) <= 8.0 * static_cast<double>(r_.Size()) + 65536.0) return true;
      return Refuse(frCorrupt, std::to_string(imgH_) + " rows of fax data cannot come from " +
                                   std::to_string(r_.Size()) + " bytes");
    default:
      return Refuse(frUnsupported,
                    "TIFF compression " + std::to_string(compression_) + " is not supported");
  }
  // A 10000 x 10000 page of three bytes a pixel needs 300,000,000 bytes; uncompressed it passes
  // only if the file has at least (300,000,000 - 65536) / 2 = 149,967,232.
  if (bytes <= ratio * static_cast<double>(r_.Size()) + 65536.0) return true;
  if (compression_ == tcNone)
    return Refuse(frTruncated, SizeText(imgW_, imgH_) + " pixels need more data than the " +
                                   std::to_string(r_.Size()) + " bytes of the file");
  return Refuse(frCorrupt, SizeText(imgW_, imgH_) + " pixels cannot come from " +
                               std::to_string(r_.Size()) + " bytes");
}

// Rows are counted within the tile for tiled pages and within the whole image for strips. With 16
// rows a strip, five good rows in the third strip are reported as row count 32 + 5 = 37.
void PageDecoder::Damaged(TIOFailure category, int64_t rows, const std::string& what) {
  const std::string where = ChunkName() + ": " + what;
  if (tiled_) {
    progress_.Warn(category, RowDetail(rows, tileH_, where));
    return;
  }
  progress_.Warn(category, RowDetail(chunkY0_ + rows, height_, where));
}

// Widens or narrows a sample so that the top of its range stays at or near 255. Two bits scale by
// 85 (3 x 85 = 255) and four by 17. Five bits divide with rounding: 10 gives (10 x 255 + 15) / 31
// = 82. Depths above eight keep their upper eight bits, so a 12-bit 4095 gives 255.
uint8_t PageDecoder::To8(uint32_t v, int bps) const {
  switch (bps) {
    case 1:
      return v ? 255 : 0;
    case 2:
      return static_cast<uint8_t>(v * 85);
    case 4:
      return static_cast<uint8_t>(v * 17);
    case 7:
      return static_cast<uint8_t>(v * 2);
    case 8:
      return static_cast<uint8_t>(v);
    case 3:
    case 5:
    case 6:
      return static_cast<uint8_t>((v * 255 + ((1u << bps) - 1) / 2) / ((1u << bps) - 1));
    default:
      return static_cast<uint8_t>(v >> (bps - 8));
  }
}

// For 12 bits the top four bits are repeated at the bottom, so 0xFFF becomes 0xFFFF and not
// 0xFFF0. Depths up to eight go through To8 and double the byte: 0xAB x 257 = 0xABAB.
uint16_t PageDecoder::To16(uint32_t v, int bps) const {
  if (bps == 16) return static_cast<uint16_t>(v);
  if (bps == 12) return static_cast<uint16_t>((v << 4) | (v >> 8));
  if (bps > 16) return static_cast<uint16_t>(v >> (bps - 16));
  if (bps > 8) return static_cast<uint16_t>(v << (16 - bps));
  return static_cast<uint16_t>(To8(v, bps) * 257);
}

// Everything that can refuse the page from its tags alone comes before the bitmap is allocated. A
// call for parameters only passes the size and sample checks too, but returns before the check of
// the file's data and leaves the bitmap alone.
bool PageDecoder::Decode(TPxBitmap& bitmap, std::unique_ptr<TPxMask>* mask) {
  if (width_ <= 0 || height_ <= 0 || width_ > INT32_MAX || height_ > INT32_MAX)
    return Refuse(frCorrupt, "image size " + SizeText(width_, height_));
  if (spp_ < 1 || spp_ > 64)
    return Refuse(frUnsupported, std::to_string(spp_) + " samples per pixel");
  if (!ValidBits(bps_, sampleFormat_))
    return Refuse(frUnsupported, std::to_string(bps_) + " bits per sample in sample format " +
                                     std::to_string(sampleFormat_));
  // An unknown planar value counts as interleaved. One sample per pixel is the same in both
  // arrangements, so it is moved to the interleaved case, where FastRow can take it.
  if (planar_ != 1 && planar_ != 2) planar_ = 1;
  if (spp_ == 1) planar_ = 1;
  if (photometric_ == tpPalette && palette_.empty())
    return Refuse(frCorrupt, "a palette image without its colour map");
  if (tiled_) {
    // A small image is still stored in whole tiles, so a tile may exceed the image, though by no
    // more than 4096 a side.
    if (tileW_ <= 0 || tileH_ <= 0 || tileW_ > width_ + 4096 || tileH_ > height_ + 4096)
      return Refuse(frCorrupt, "tile size " + SizeText(tileW_, tileH_) + " for an image of " +
                                   SizeText(width_, height_));
    if (p_.TiffTileIndex >= 0) tileOnly_ = p_.TiffTileIndex;
  }
  imgW_ = tileOnly_ >= 0 ? tileW_ : width_;
  imgH_ = tileOnly_ >= 0 ? tileH_ : height_;
  // Each side is at most slightly above the 32-bit maximum here, so the 64-bit product cannot
  // overflow.
  if (imgW_ * imgH_ > PxGlobalSettings().MaxPixels)
    return Refuse(frTooLarge, PixelLimitDetail(imgW_, imgH_));
  if (options_.MaxSide > 0 && (imgW_ > options_.MaxSide || imgH_ > options_.MaxSide))
    return Refuse(frTooLarge, SizeText(imgW_, imgH_) + " is larger than " +
                                  std::to_string(options_.MaxSide) + " pixels a side");
  // Width and Height now describe the tile; OriginalWidth and OriginalHeight keep the size of the
  // page.
  if (tileOnly_ >= 0) {
    p_.Width = static_cast<int32_t>(imgW_);
    p_.Height = static_cast<int32_t>(imgH_);
  }
  if (compression_ == tcLzw && !p_.TiffLzwDecompress && !PxGlobalSettings().TiffLzwDecompress)
    return Refuse(frUnsupported, "no LZW decoder is installed");
  ChooseTarget();
  if (options_.ParamsOnly) return true;
  if (!IsOldJpeg() && !DataCanHold()) return false;

  if (!bitmap.Allocate(static_cast<int32_t>(imgW_), static_cast<int32_t>(imgH_), target_))
    return Refuse(frOutOfMemory, AllocationDetail(imgW_, imgH_));
  // Pixels that a refused page never reaches keep this value: white in a bilevel bitmap, where 1
  // is white, and 0 elsewhere.
  bitmap.Fill(target_ == px1g ? 1.0 : 0.0);
  if (target_ == px8p) {
    for (size_t i = 0; i < 256; ++i)
      bitmap.Palette()[i] = i < palette_.size() ? palette_[i] : TRGB{};
  }
  p_.ColorMap = palette_;
  if (alphaIndex_ >= 0) {
    // The mask starts fully opaque, so rows that are never decoded, or chunks that deliver no
    // alpha sample, do not turn transparent.
    mask_ = std::make_unique<TPxMask>(static_cast<int32_t>(imgW_), static_cast<int32_t>(imgH_), 8);
    mask_->Fill(255);
  }
  progress_.PercentPerStep = 100.0 / static_cast<double>(imgH_);

  // The result is only kept for now. A page that broke off still holds its earlier rows, and these
  // get the float conversion and the mask like a complete page.
  const bool ok = IsOldJpeg() ? DecodeOldJpeg(bitmap) : DecodeChunks(bitmap);

  if (target_ == px32f) {
    // Stretches the values to 0 to 1: with a range from -2 to 6, the value 2 becomes (2 + 2) / 8 =
    // 0.5. A flat image is left as it is, since hi - lo would be zero.
    if (p_.TiffNormalizeFloat) {
      float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
      for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const auto* row = reinterpret_cast<const float*>(bitmap.Scanline(y));
        for (int32_t x = 0; x < bitmap.Width(); ++x) {
          lo = std::min(lo, row[x]);
          hi = std::max(hi, row[x]);
        }
      }
      if (hi > lo) {
        for (int32_t y = 0; y < bitmap.Height(); ++y) {
          auto* row = reinterpret_cast<float*>(bitmap.Scanline(y));
          for (int32_t x = 0; x < bitmap.Width(); ++x) row[x] = (row[x] - lo) / (hi - lo);
        }
      }
    }
    // Has to follow the normalising, which needs the float values.
    if (!p_.NativePixelFormat) bitmap.SetPixelFormat(px24RGB);
  }
  if (mask && mask_) *mask = std::move(mask_);
  return ok;
}

// Ignores the strips and decodes one JPEG stream that starts at the interchange offset. Returns
// false for a partly decoded stream as well, but only after the rows that did arrive are in the
// bitmap.
bool PageDecoder::DecodeOldJpeg(TPxBitmap& bitmap) {
  const int64_t size = r_.Size();
  if (jifOffset_ < 0 || jifOffset_ >= size)
    return Refuse(frCorrupt,
                  "the JPEG data offset " + std::to_string(jifOffset_) + " lies outside the file");
  r_.Seek(jifOffset_);
  std::vector<uint8_t> data = r_.Vector(size - jifOffset_);
  // The end marker sets the length and the tag can only shorten it. With the marker ending at
  // 5000, a tag of 4800 gives 4800 and a tag of 9000 leaves 5000; a missing or zero tag is
  // ignored.
  size_t len = JpegStreamLength(data.data(), data.size());
  if (jifLength_ > 0 && static_cast<uint64_t>(jifLength_) < len)
    len = static_cast<size_t>(jifLength_);
  TJpegImage img;
  const bool ok = JpegDecode(nullptr, 0, data.data(), len, TJpegOutput::Auto,
                             PxGlobalSettings().MaxPixels, img);
  for (const TIOMessage& w : img.Warnings) progress_.Warn(w.Category, "JPEG data: " + w.Detail);
  if (!ok) {
    // No category means the rows stopped without an error from the library, which is reported as
    // data that ends.
    const TIOFailure category = img.Error.Category != frNone ? img.Error.Category : frTruncated;
    const std::string what = img.Error.Category != frNone ? img.Error.Detail : "data ends";
    if (img.RowsDecoded == 0) return Refuse(category, "JPEG data: " + what);
    progress_.Fail(category, RowDetail(img.RowsDecoded, img.Height, "JPEG data: " + what));
  }
  if (img.RowsDecoded == 0) return false;
  ChunkLayout layout;
  layout.bps = 8;
  layout.spp = img.Components;
  // Taken from what the library delivered and not from the page's tag, because with Auto output
  // the library has already converted YCbCr to RGB.
  layout.photometric = img.Components == 1 ? tpBlackIsZero : (img.Cmyk ? tpSeparated : tpRGB);
  // The JPEG frame and the directory can disagree about the size. Only the common part is copied:
  // a larger frame is cropped, a smaller one leaves the rest of the bitmap at its fill value.
  const int64_t rows = std::min<int64_t>(img.RowsDecoded, imgH_);
  const int64_t stride = static_cast<int64_t>(img.Width) * img.Components;
  std::vector<const uint8_t*> planes(1);
  for (int64_t y = 0; y < rows; ++y) {
    planes[0] = img.Pixels.data() + y * stride;
    ConvertRow(layout, planes, 0, std::min<int64_t>(img.Width, imgW_), y, bitmap);
  }
  progress_.Step(rows);
  return ok;
}

// Goes through the chunks of one plane from left to right and top to bottom, fetching the matching
// chunk of each plane before converting rows. A 1000 x 600 page in 256-pixel tiles has 4 across
// and 3 down: chunk 5 starts at x 256, y 256, and its second plane lies at table index 12 + 5 =
// 17.
bool PageDecoder::DecodeChunks(TPxBitmap& bitmap) {
  const int64_t cw = tiled_ ? tileW_ : width_;
  const int64_t chRows = tiled_ ? tileH_ : rps_;
  const int64_t across = tiled_ ? (width_ + cw - 1) / cw : 1;
  const int64_t down = (height_ + chRows - 1) / chRows;
  const int64_t perPlane = across * down;
  const int planes = planar_ == 2 ? spp_ : 1;
  const int rowSamples = planar_ == 2 ? 1 : spp_;
  // Rows start on a byte boundary: ten one-bit pixels take (10 + 7) / 8 = 2 bytes. The width is
  // that of the chunk, including any padding to the right of the image.
  const int64_t rowBytes = (cw * rowSamples * bps_ + 7) / 8;

  std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(planes));
  std::vector<const uint8_t*> rowPtrs(static_cast<size_t>(planes));
  int64_t rowsDone = 0;
  const int64_t firstChunk = tileOnly_ >= 0 ? tileOnly_ : 0;
  const int64_t lastChunk = tileOnly_ >= 0 ? tileOnly_ + 1 : perPlane;
  if (firstChunk >= perPlane)
    return Refuse(frCorrupt, "no tile " + std::to_string(firstChunk + 1) + " (the image has " +
                                 std::to_string(perPlane) + ")");
  for (int64_t c = firstChunk; c < lastChunk; ++c) {
    // A single wanted tile fills the bitmap from its corner, wherever it lies on the page.
    const int64_t x0 = tileOnly_ >= 0 ? 0 : (c % across) * cw;
    const int64_t y0 = tileOnly_ >= 0 ? 0 : (c / across) * chRows;
    // Tiles are stored at full height even at the lower edge, while the last strip holds just the
    // remaining rows: 100 rows in strips of 16 leave 4 for the strip at y 96.
    const int64_t rows = tiled_ ? chRows : std::min(chRows, height_ - y0);
    ChunkLayout layout;
    layout.spp = spp_;
    layout.bps = bps_;
    layout.photometric = photometric_;
    layout.sampleFormat = sampleFormat_;
    layout.bigEndian = ifd_.BigEndian();
    chunkY0_ = y0;
    for (int p = 0; p < planes; ++p) {
      // A refused chunk ends the page at once; rows of earlier chunks are already in the bitmap
      // and stay there.
      if (!DecodeChunk(static_cast<size_t>(c + p * perPlane), cw, rows, rowBytes,
                       buffers[static_cast<size_t>(p)], layout))
        return false;
    }
    // The stride has to follow the layout when the decoder changed it. If the tags say three
    // samples but the JPEG data is grey, a row is cw bytes long and not 3 x cw.
    const int64_t chunkRowBytes = layout.bps == bps_ && layout.spp == spp_
                                      ? rowBytes
                                      : (cw * (planar_ == 2 ? 1 : layout.spp) * layout.bps + 7) / 8;
    // Cuts the padding of tiles that reach past the right edge; the break on y below does the same
    // at the bottom.
    const int64_t count = std::min(cw, imgW_ - x0);
    for (int64_t r = 0; r < rows; ++r) {
      const int64_t y = y0 + r;
      if (y >= imgH_) break;
      for (int p = 0; p < planes; ++p)
        rowPtrs[static_cast<size_t>(p)] =
            buffers[static_cast<size_t>(p)].data() + r * chunkRowBytes;
      ConvertRow(layout, rowPtrs, x0, count, y, bitmap);
    }
    // Progress moves only when the rightmost tile of a row of tiles is done, because only then are
    // the image rows complete.
    if (x0 + cw >= imgW_ || tileOnly_ >= 0) {
      rowsDone = std::min(y0 + rows, imgH_);
      progress_.Step(rowsDone);
    }
    if (progress_.Aborted()) return false;
  }
  return true;
}

// False means that the page cannot go on. Data that is merely short or damaged gives a warning and
// true, with zeros in out where bytes are missing.
bool PageDecoder::DecodeChunk(size_t index, int64_t chunkWidth, int64_t rows, int64_t rowBytes,
                              std::vector<uint8_t>& out, ChunkLayout& layout) {
  chunk_ = index;
  if (index >= offsets_.size()) return Refuse(frCorrupt, ChunkName() + " is missing");
  const int64_t size = r_.Size();
  const int64_t offset = offsets_[index];
  if (offset < 0 || offset >= size)
    return Refuse(frTruncated, ChunkName() + " starts at " + std::to_string(offset) +
                                   ", beyond the end of the file");
  int64_t count = size - offset;
  chunkCut_ = false;
  // A byte count reaching past the file is cut to what exists and remembered in chunkCut_, so
  // later messages can blame the cut file and not the coding. Without a count, all bytes up to the
  // end of the file are offered and the bound below limits the read.
  if (haveCounts_ && index < counts_.size()) {
    chunkCut_ = counts_[index] > count;
    count = std::min(count, std::max<int64_t>(counts_[index], 0));
  }

  // JPEG chunks are left out because the library brings the chroma to full size itself. Other
  // subsampled data comes in blocks of subH_ x subV_ luma bytes followed by one Cb and one Cr.
  const bool subsampled = photometric_ == tpYCbCr && compression_ != tcJpeg && bps_ == 8 &&
                          planar_ == 1 && spp_ >= 3 && (subH_ != 1 || subV_ != 1);
  int64_t unitBytes = rowBytes, units = rows;
  unitRows_ = 1;
  if (subsampled) {
    // One unit is a row of blocks and covers subV_ image rows. With 2 x 2 factors, a width of 100
    // and 16 rows, a unit is 50 blocks x 6 bytes = 300 bytes and there are 8 units, 2400 bytes in
    // place of 4800.
    unitRows_ = subV_;
    const int64_t blocksAcross = (chunkWidth + subH_ - 1) / subH_;
    unitBytes = blocksAcross * (subH_ * subV_ + 2);
    units = (rows + subV_ - 1) / subV_;
  }
  const int64_t expected = unitBytes * units;
  // Compressed data larger than a generous bound of the decoded size is not
  // read, so a lying byte count cannot make every strip read the whole file.
  int64_t bound = expected * 2 + 4096;
  // JPEG and fax data can outgrow the pixels they code, through tables in a small JPEG chunk or
  // many short runs in a fax row, so their bounds are wider. A 64-byte JPEG chunk may still read
  // 512 bytes plus 1 MiB.
  if (compression_ == tcJpeg) bound = expected * 8 + (1 << 20);
  if (compression_ == tcCcittRle || compression_ == tcCcittFax3 || compression_ == tcCcittFax4)
    bound = expected * 16 + 4096;
  count = std::min(count, bound);
  r_.Seek(offset);
  std::vector<uint8_t> raw = r_.Vector(count);
  // The count was already cut to the file's size, so a shorter vector means that the read itself
  // failed.
  if (raw.size() != static_cast<size_t>(count))
    return Refuse(frTruncated, ChunkName() + ": data ends");

  if (compression_ == tcJpeg) {
    TJpegImage img;
    // Only YCbCr is converted by the library. Other components come out as stored, and ConvertRow
    // treats them by the page's photometric value like uncompressed samples.
    const TJpegOutput mode = photometric_ == tpYCbCr ? TJpegOutput::YCbCrToRGB : TJpegOutput::Raw;
    const bool whole =
        JpegDecode(jpegTables_.empty() ? nullptr : jpegTables_.data(), jpegTables_.size(),
                   raw.data(), raw.size(), mode, PxGlobalSettings().MaxPixels, img);
    for (const TIOMessage& w : img.Warnings) Damaged(w.Category, 0, "JPEG data: " + w.Detail);
    // A chunk cut off by the end of the file counts as truncated whatever the library made of the
    // missing bytes.
    const TIOFailure category = chunkCut_                      ? frTruncated
                                : img.Error.Category != frNone ? img.Error.Category
                                                               : frCorrupt;
    const std::string what = img.Error.Category != frNone ? img.Error.Detail : "data ends";
    if (img.RowsDecoded == 0) return Refuse(category, ChunkName() + ": JPEG data: " + what);
    if (!whole) Damaged(category, img.RowsDecoded, "JPEG data: " + what);
    const int comps = img.Components;
    layout.bps = 8;
    // With separate planes each chunk brings one component, but spp must stay the page's count
    // because UnpackSamples uses it to interleave the planes.
    layout.spp = planar_ == 2 ? spp_ : comps;
    // The samples are RGB now; keeping the YCbCr tag would make ConvertRow convert them a second
    // time.
    if (photometric_ == tpYCbCr) layout.photometric = comps >= 3 ? tpRGB : tpBlackIsZero;
    const int64_t rowOut = chunkWidth * (planar_ == 2 ? 1 : comps);
    out.assign(static_cast<size_t>(rowOut * rows), 0);
    // The frame in the JPEG data may differ in size from the chunk. Rows and bytes that exceed it
    // are dropped and missing ones stay zero.
    const int64_t copyRows = std::min<int64_t>(img.RowsDecoded, rows);
    const int64_t copyBytes = std::min<int64_t>(static_cast<int64_t>(img.Width) * comps, rowOut);
    for (int64_t y = 0; y < copyRows; ++y)
      std::memcpy(out.data() + y * rowOut, img.Pixels.data() + y * img.Width * comps,
                  static_cast<size_t>(copyBytes));
    return true;
  }

  // Zeroed at full size before decoding, so units the data does not reach have defined contents.
  std::vector<uint8_t> decoded(static_cast<size_t>(expected), 0);
  // The LZW and fax decoders receive the fill order and deal with it themselves; reversing the
  // bits here as well would undo that.
  if (fillOrder_ == 2 && compression_ != tcLzw && compression_ != tcCcittRle &&
      compression_ != tcCcittFax3 && compression_ != tcCcittFax4)
    ReverseBits(raw.data(), raw.size());
  if (!Decompress(raw.data(), static_cast<int64_t>(raw.size()), unitBytes, units, chunkWidth,
                  decoded.data()))
    return false;
  // ExpandSubsampled yields three bytes a pixel. The photometric value remains YCbCr, so
  // ConvertRow still does the colour conversion, and any samples after the third are gone.
  if (subsampled) {
    ExpandSubsampled(decoded, chunkWidth, rows, out);
    layout.bps = 8;
    layout.spp = 3;
    return true;
  }
  // Prediction restarts on each row, and the padding on the right was predicted too, so whole
  // chunk rows are undone. With separate planes the neighbour is one sample away, otherwise spp_
  // samples.
  if ((predictor_ == 2 || predictor_ == 3) &&
      (compression_ == tcLzw || compression_ == tcDeflate || compression_ == tcAdobeDeflate)) {
    for (int64_t y = 0; y < rows; ++y)
      UndoPredictor(decoded.data() + y * rowBytes, chunkWidth, planar_ == 2 ? 1 : spp_);
  }
  out.swap(decoded);
  return true;
}

// Fills out, which holds unitBytes x units zeroed bytes. Short data is reported through Damaged
// and still returns true; false is kept for an unsupported coding or a decoder that gave up.
bool PageDecoder::Decompress(const uint8_t* raw, int64_t rawSize, int64_t unitBytes, int64_t units,
                             int64_t chunkWidth, uint8_t* out) {
  const int64_t expected = unitBytes * units;
  // Rows that decoded whole before Bytes ran out.
  auto rowsIn = [&](int64_t bytes) { return unitBytes > 0 ? bytes / unitBytes * unitRows_ : 0; };
  switch (compression_) {
    case tcNone: {
      // An empty strip has no data at all (Raw may be null).
      const int64_t n = std::min(rawSize, expected);
      if (n > 0) std::memcpy(out, raw, static_cast<size_t>(n));
      // Only whole units count as good: 1000 bytes at 300 a unit are 3 units, which is 6 image
      // rows when each unit covers two.
      if (n < expected) Damaged(frTruncated, rowsIn(n), "data ends");
      return true;
    }
    case tcPackBits: {
      const int64_t n = PackBitsDecode(raw, rawSize, out, expected);
      if (n < expected) Damaged(frTruncated, rowsIn(n), "PackBits data ends");
      return true;
    }
    case tcDeflate:
    case tcAdobeDeflate: {
      std::string problem;
      const int64_t n = InflateInto(raw, rawSize, out, expected, &problem);
      // All bytes arrived although the decoder complained, so no rows are lost and the warning
      // names none.
      if (n == expected && !problem.empty())
        progress_.Warn(frCorrupt, ChunkName() + ": Deflate data: " + problem);
      if (n < expected) {
        if (problem.empty()) problem = "the data ends";
        // The wording of the problem decides the category here, so this text has to match the one
        // InflateInto reports when its input runs out.
        const bool ends = chunkCut_ || problem == "the data ends";
        Damaged(ends ? frTruncated : frCorrupt, rowsIn(n), "Deflate data: " + problem);
      }
      return true;
    }
    case tcLzw: {
      // A decoder set in the page parameters goes before the global one. Decode has already
      // refused pages for which neither exists.
      TTiffLzwDecompressProc proc =
          p_.TiffLzwDecompress ? p_.TiffLzwDecompress : PxGlobalSettings().TiffLzwDecompress;
      if (!proc) return Refuse(frUnsupported, "no LZW decoder is installed");
      // The replaceable decoder takes the row length as a 32-bit number.
      if (unitBytes > INT32_MAX)
        return Refuse(frTooLarge, std::to_string(unitBytes) + " bytes in one row");
      // The built-in decoder says where and why its data stopped; another
      // one is trusted with its rows.
      if (proc == &TiffLzwDecompress) {
        // One decoder serves the whole chunk, since strings and the code table run on from row to
        // row. Decode returns true with zeros when the stream stops early, so the shortfall is
        // found afterwards from Produced.
        TTiffLzwDecoder decoder(raw, rawSize, fillOrder_);
        for (int64_t u = 0; u < units; ++u) {
          if (!decoder.Decode(out + u * unitBytes, unitBytes))
            return Refuse(frCorrupt,
                          RowDetail(chunkY0_ + u * unitRows_, height_,
                                    ChunkName() + ": LZW table overflow or a bad first code"));
        }
        if (decoder.Produced() < expected) {
          const int64_t done = rowsIn(decoder.Produced());
          switch (decoder.Stop()) {
            case TTiffLzwDecoder::TStop::BadCode:
              Damaged(frCorrupt, done, "an LZW code beyond the table");
              break;
            // An end code too early is blamed on the data unless the chunk was cut by the end of
            // the file.
            case TTiffLzwDecoder::TStop::EndCode:
              Damaged(chunkCut_ ? frTruncated : frCorrupt, done,
                      "LZW end code before the last row");
              break;
            default:
              Damaged(frTruncated, done, "LZW data ends");
              break;
          }
        }
        return true;
      }
      // The same state goes through all calls for this chunk and lets the decoder continue from
      // row to row. The full data is passed each time, and each returned row is copied before the
      // next call.
      std::unique_ptr<TLzwCoderState> state;
      bool ok = true;
      int64_t failedUnit = 0;
      for (int64_t u = 0; u < units; ++u) {
        const uint8_t* row = proc(raw, rawSize, static_cast<int32_t>(unitBytes), state, fillOrder_);
        if (!row) {
          ok = false;
          failedUnit = u;
          break;
        }
        std::memcpy(out + u * unitBytes, row, static_cast<size_t>(unitBytes));
      }
      // Made after a failure as well as after success, so each chunk's state gets its closing
      // call.
      proc(nullptr, 0, 0, state, fillOrder_);
      if (!ok)
        return Refuse(frCorrupt, RowDetail(chunkY0_ + failedUnit * unitRows_, height_,
                                           ChunkName() + ": the LZW decoder refused the data"));
      return true;
    }
    case tcCcittRle:
    case tcCcittFax3:
    case tcCcittFax4: {
      if (bps_ != 1 || spp_ != 1)
        return Refuse(frUnsupported, "fax compression of more than one bit a pixel");
      if (chunkWidth > INT32_MAX || units > INT32_MAX)
        return Refuse(frTooLarge, ChunkName() + " is too large for fax decoding");
      TCcittDecodeOptions o;
      // The T4 options matter for Group 3 alone; their bit 0 selects two-dimensional coding.
      o.Scheme = compression_ == tcCcittRle    ? TCcittScheme::ModifiedHuffman
                 : compression_ == tcCcittFax4 ? TCcittScheme::Group4
                 : (t4_ & 1)                   ? TCcittScheme::Group3_2D
                                               : TCcittScheme::Group3_1D;
      o.Width = static_cast<int32_t>(chunkWidth);
      o.Rows = static_cast<int32_t>(units);
      o.FillOrder = fillOrder_;
      const int32_t done = CcittDecode(raw, rawSize, o, out, unitBytes);
      // Rows after the failing one are kept as the decoder left them, and the page continues with
      // the next strip or tile.
      if (done < units)
        Damaged(chunkCut_ ? frTruncated : frCorrupt, done,
                "fax data stops (it ends or holds a code that is not valid)");
      return true;
    }
    default:
      return Refuse(frUnsupported,
                    "TIFF compression " + std::to_string(compression_) + " is not supported");
  }
}

// Restores a row in place. With predictor 2 each sample holds the difference from the same channel
// one pixel to the left, so the loops run left to right and add neighbours that are already
// restored. At stride 3 the bytes 10 20 30 5 0 255 become 10 20 30 15 20 29; sums wrap by design.
void PageDecoder::UndoPredictor(uint8_t* row, int64_t pixels, int stride) {
  const bool be = ifd_.BigEndian();
  const int64_t n = pixels * stride;
  if (predictor_ == 2) {
    if (bps_ == 8) {
      for (int64_t i = stride; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
    } else if (bps_ == 16) {
      // Wide samples must be added as whole numbers in the file's byte order, so that carries
      // cross the byte boundary: 0x00FF + 0x0001 = 0x0100. The sum goes back in the same order,
      // because UnpackSamples will read it that way.
      auto get = [&](int64_t i) {
        return be ? static_cast<uint16_t>((row[2 * i] << 8) | row[2 * i + 1])
                  : static_cast<uint16_t>(row[2 * i] | (row[2 * i + 1] << 8));
      };
      for (int64_t i = stride; i < n; ++i) {
        const auto v = static_cast<uint16_t>(get(i) + get(i - stride));
        row[2 * i + (be ? 1 : 0)] = static_cast<uint8_t>(v);
        row[2 * i + (be ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
      }
    } else if (bps_ == 32) {
      auto get = [&](int64_t i) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
          v |= static_cast<uint32_t>(row[4 * i + k]) << (be ? 24 - 8 * k : 8 * k);
        return v;
      };
      for (int64_t i = stride; i < n; ++i) {
        const uint32_t v = get(i) + get(i - stride);
        for (int k = 0; k < 4; ++k)
          row[4 * i + k] = static_cast<uint8_t>(v >> (be ? 24 - 8 * k : 8 * k));
      }
    }
  } else if (predictor_ == 3 && (bps_ == 32 || bps_ == 64) && sampleFormat_ == 3) {
    // Floating point: bytes are differenced across the row, then regrouped
    // from byte planes (most significant first) into values.
    const int bytes = bps_ / 8;
    // The differences here are between bytes, stride bytes apart, not between values. After
    // summing, the row holds the top bytes of all values, then the next bytes, and so on.
    const int64_t total = n * bytes;
    for (int64_t i = stride; i < total; ++i)
      row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
    // Regrouping needs a copy, as it reads from all over the row. With n = 2 and four bytes a
    // value, value 0 is gathered from tmp 0, 2, 4 and 6; in a little-endian file these go to row
    // 3, 2, 1 and 0.
    std::vector<uint8_t> tmp(row, row + total);
    for (int64_t i = 0; i < n; ++i)
      for (int b = 0; b < bytes; ++b)
        row[i * bytes + (be ? b : bytes - 1 - b)] = tmp[static_cast<size_t>(b * n + i)];
  }
}

// Spreads blocks into pixels of Y, Cb, Cr and repeats the chroma for each pixel of its block. With
// 2 x 2 factors a block is Y0 Y1 Y2 Y3 Cb Cr, and the pixel at v 1, h 0 takes byte 2. A width of 5
// needs 3 blocks; the second column of the last one is dropped.
void PageDecoder::ExpandSubsampled(const std::vector<uint8_t>& blocks, int64_t chunkWidth,
                                   int64_t rows, std::vector<uint8_t>& out) {
  const int64_t blocksAcross = (chunkWidth + subH_ - 1) / subH_;
  const int64_t blockBytes = subH_ * subV_ + 2;
  out.assign(static_cast<size_t>(chunkWidth * 3 * rows), 0);
  for (int64_t by = 0; by * subV_ < rows; ++by) {
    for (int64_t bx = 0; bx < blocksAcross; ++bx) {
      const uint8_t* b = blocks.data() + (by * blocksAcross + bx) * blockBytes;
      const uint8_t cb = b[subH_ * subV_], cr = b[subH_ * subV_ + 1];
      for (int v = 0; v < subV_; ++v) {
        const int64_t y = by * subV_ + v;
        if (y >= rows) break;
        for (int h = 0; h < subH_; ++h) {
          const int64_t x = bx * subH_ + h;
          if (x >= chunkWidth) break;
          uint8_t* d = out.data() + (y * chunkWidth + x) * 3;
          d[0] = b[v * subH_ + h];
          d[1] = cb;
          d[2] = cr;
        }
      }
    }
  }
}

// Brings each integer or float layout into one form: sample c of pixel i at index i x spp + c.
// Separate planes are interleaved on the way, so ConvertRow needs no case for them. Float layouts
// fill floats_, all others samples_.
void PageDecoder::UnpackSamples(const ChunkLayout& L, const std::vector<const uint8_t*>& planes,
                                int64_t count) {
  const int spp = L.spp;
  const size_t total = static_cast<size_t>(count * spp);
  const bool isFloat = L.sampleFormat == 3;
  if (isFloat)
    floats_.resize(total);
  else
    samples_.resize(total);
  const int planeCount = static_cast<int>(planes.size());
  const int perRow = planeCount == 1 ? spp : 1;
  for (int p = 0; p < planeCount; ++p) {
    const uint8_t* src = planes[static_cast<size_t>(p)];
    const int64_t n = count * perRow;
    for (int64_t i = 0; i < n; ++i) {
      const size_t at = planeCount == 1 ? static_cast<size_t>(i) : static_cast<size_t>(i * spp + p);
      if (isFloat) {
        if (L.bps == 32) {
          uint32_t v = 0;
          for (int k = 0; k < 4; ++k)
            v |= static_cast<uint32_t>(src[4 * i + k]) << (L.bigEndian ? 24 - 8 * k : 8 * k);
          float f;
          std::memcpy(&f, &v, 4);
          // Infinities and NaN become 0; left in, they would spoil the minimum and maximum that
          // Decode looks for when it normalises.
          floats_[at] = std::isfinite(f) ? f : 0.0f;
        } else {
          uint64_t v = 0;
          for (int k = 0; k < 8; ++k)
            v |= static_cast<uint64_t>(src[8 * i + k]) << (L.bigEndian ? 56 - 8 * k : 8 * k);
          double d;
          std::memcpy(&d, &v, 8);
          floats_[at] = std::isfinite(d) ? static_cast<float>(d) : 0.0f;
        }
        continue;
      }
      uint32_t v;
      switch (L.bps) {
        case 8:
          v = src[i];
          break;
        case 16:
          v = L.bigEndian ? (src[2 * i] << 8) | src[2 * i + 1] : src[2 * i] | (src[2 * i + 1] << 8);
          break;
        case 24: {
          const uint8_t* q = src + 3 * i;
          v = L.bigEndian ? (q[0] << 16) | (q[1] << 8) | q[2] : q[0] | (q[1] << 8) | (q[2] << 16);
          break;
        }
        case 32: {
          v = 0;
          for (int k = 0; k < 4; ++k)
            v |= static_cast<uint32_t>(src[4 * i + k]) << (L.bigEndian ? 24 - 8 * k : 8 * k);
          break;
        }
        default: {
          // Packed samples, most significant bit first.
          const int64_t bit = i * L.bps;
          v = 0;
          // Gathers the sample bit by bit, so it may cross bytes: at 12 bits sample 1 starts at
          // bit 12, taking the low half of byte 1 and then all of byte 2.
          for (int k = 0; k < L.bps; ++k) {
            const int64_t b = bit + k;
            v = (v << 1) | ((src[b >> 3] >> (7 - (b & 7))) & 1u);
          }
          break;
        }
      }
      // At 16 bits -32768 (0x8000) becomes 0 and 32767 becomes 65535, so the later scaling can
      // treat signed samples like unsigned ones.
      if (L.sampleFormat == 2) v ^= 1u << (L.bps - 1);  // two's complement to offset binary
      samples_[at] = v;
    }
  }
}

// The common 8-bit layouts straight into px24RGB, without unpacking.
bool PageDecoder::FastRow(const ChunkLayout& L, const std::vector<const uint8_t*>& planes,
                          int64_t x0, int64_t count, int64_t y, uint8_t* dst) {
  // Returning false leaves the row unwritten, and ConvertRow then takes the general path. The
  // layout's photometric value and sample count are used, not the page's, since JPEG decoding may
  // have changed them.
  if (target_ != px24RGB || L.bps != 8 || L.sampleFormat == 3 || planes.size() != 1) return false;
  const int spp = L.spp;
  const int colour = ColourChannels(L.photometric, spp);
  const uint8_t* s = planes[0];
  uint8_t* out = dst + 3 * x0;
  if (L.photometric == tpRGB && colour == 3) {
    for (int64_t i = 0; i < count; ++i, s += spp, out += 3) {
      out[0] = s[2];
      out[1] = s[1];
      out[2] = s[0];
    }
  } else if ((L.photometric == tpBlackIsZero || L.photometric == tpWhiteIsZero) && colour == 1) {
    // Flipping all bits of a byte equals 255 minus its value, the inversion that the general path
    // does.
    const uint8_t flip = L.photometric == tpWhiteIsZero ? 0xFF : 0x00;
    for (int64_t i = 0; i < count; ++i, s += spp, out += 3) out[0] = out[1] = out[2] = s[0] ^ flip;
  } else if (L.photometric == tpPalette && spp == 1 && palette_.size() >= 256) {
    for (int64_t i = 0; i < count; ++i, out += 3) {
      const TRGB c = palette_[s[i]];
      out[0] = c.b;
      out[1] = c.g;
      out[2] = c.r;
    }
  } else {
    return false;
  }
  // The alpha position comes from the tags, while the chunk may hold fewer samples; the mask then
  // keeps its opaque fill.
  if (mask_ && alphaIndex_ >= 0 && alphaIndex_ < spp) {
    uint8_t* m = mask_->Row(static_cast<int32_t>(y));
    const uint8_t* a = planes[0] + alphaIndex_;
    for (int64_t i = 0; i < count; ++i) m[x0 + i] = a[i * spp];
  }
  return true;
}

void PageDecoder::ConvertRow(const ChunkLayout& L, const std::vector<const uint8_t*>& planes,
                             int64_t x0, int64_t count, int64_t y, TPxBitmap& bitmap) {
  if (count <= 0) return;
  uint8_t* dst = bitmap.Scanline(static_cast<int32_t>(y));
  if (target_ == px1g) {
    // Bilevel rows copy bit for bit; white-is-zero data is complemented
    // since the buffer keeps 1 = white.
    const uint8_t* src = planes[0];
    const bool invert = L.photometric == tpWhiteIsZero;
    int64_t i = 0;
    // Whole bytes can be copied only where the chunk starts on a byte boundary of the bitmap.
    // Thirteen pixels give one copied byte and five single bits, which leaves the other three bits
    // of the last byte for the tile to the right.
    if ((x0 & 7) == 0) {
      for (; i + 8 <= count; i += 8)
        dst[(x0 + i) >> 3] = invert ? static_cast<uint8_t>(~src[i >> 3]) : src[i >> 3];
    }
    for (; i < count; ++i) {
      bool bit = (src[i >> 3] >> (7 - (i & 7))) & 1;
      if (invert) bit = !bit;
      const int64_t x = x0 + i;
      const auto m = static_cast<uint8_t>(0x80 >> (x & 7));
      if (bit)
        dst[x >> 3] |= m;
      else
        dst[x >> 3] &= static_cast<uint8_t>(~m);
    }
    return;
  }
  if (FastRow(L, planes, x0, count, y, dst)) return;
  // From here on the samples are read through s8 and s16, which hide depth and number format from
  // the cases below.
  UnpackSamples(L, planes, count);
  const int spp = L.spp;
  const int bps = L.bps;
  const bool isFloat = L.sampleFormat == 3;
  const int colour = ColourChannels(L.photometric, spp);
  auto s8 = [&](int64_t i, int c) -> uint8_t {
    const size_t k = static_cast<size_t>(i * spp + c);
    // Floats are taken to run from 0 to 1: 0.5 x 255 = 127.5 rounds to the even 128. Values
    // outside the range are clamped.
    if (isFloat) return ClampByte(RoundHalfEven(static_cast<double>(floats_[k]) * 255.0));
    return To8(samples_[k], bps);
  };
  auto s16 = [&](int64_t i, int c) -> uint16_t {
    const size_t k = static_cast<size_t>(i * spp + c);
    if (isFloat)
      return static_cast<uint16_t>(
          std::clamp<int64_t>(RoundHalfEven(floats_[k] * 65535.0), 0, 65535));
    return To16(samples_[k], bps);
  };
  const bool whiteIsZero = L.photometric == tpWhiteIsZero;
  // A separated page with too few channels is a single ink. More ink is darker, so it is inverted
  // to grey like white-is-zero data.
  const bool separatedGrey = L.photometric == tpSeparated && colour == 1;

  switch (target_) {
    case px8p:
      for (int64_t i = 0; i < count; ++i)
        dst[x0 + i] =
            static_cast<uint8_t>(std::min<uint32_t>(samples_[static_cast<size_t>(i * spp)], 255));
      break;
    case px8g:
      for (int64_t i = 0; i < count; ++i) {
        const uint8_t g = s8(i, 0);
        dst[x0 + i] = whiteIsZero ? static_cast<uint8_t>(255 - g) : g;
      }
      break;
    case px16g:
      for (int64_t i = 0; i < count; ++i) {
        uint16_t g = s16(i, 0);
        if (whiteIsZero) g = static_cast<uint16_t>(65535 - g);
        // The low byte is written first whatever the file's byte order; the samples were already
        // decoded to numbers.
        dst[2 * (x0 + i)] = static_cast<uint8_t>(g);
        dst[2 * (x0 + i) + 1] = static_cast<uint8_t>(g >> 8);
      }
      break;
    case px32f:
      for (int64_t i = 0; i < count; ++i) {
        const size_t k = static_cast<size_t>(i * spp);
        // Integers can arrive here when a page tagged as float holds an old-style JPEG stream;
        // they are divided by their largest value, so 255 becomes 1.0.
        float f =
            isFloat
                ? floats_[k]
                : static_cast<float>(samples_[k] / static_cast<double>((uint64_t{1} << bps) - 1));
        if (whiteIsZero) f = 1.0f - f;
        std::memcpy(dst + 4 * (x0 + i), &f, 4);
      }
      break;
    case pxCMYK:
      // The file stores amounts of ink and the bitmap their complement: full ink 255 becomes 0 and
      // bare paper 0 becomes 255.
      for (int64_t i = 0; i < count; ++i)
        for (int c = 0; c < 4; ++c) dst[4 * (x0 + i) + c] = static_cast<uint8_t>(255 - s8(i, c));
      break;
    case pxRGB48:
      for (int64_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
          const uint16_t v = s16(i, c);
          dst[6 * (x0 + i) + 2 * c] = static_cast<uint8_t>(v);
          dst[6 * (x0 + i) + 2 * c + 1] = static_cast<uint8_t>(v >> 8);
        }
      break;
    default: {
      uint8_t* out = dst + 3 * x0;
      if (L.photometric == tpPalette) {
        for (int64_t i = 0; i < count; ++i) {
          const uint32_t index = samples_[static_cast<size_t>(i * spp)];
          // An index past the colour map gives the default colour and does not read outside the
          // palette.
          const TRGB c = index < palette_.size() ? palette_[index] : TRGB{};
          out[3 * i] = c.b;
          out[3 * i + 1] = c.g;
          out[3 * i + 2] = c.r;
        }
      } else if (colour == 1) {
        const bool invert = whiteIsZero || separatedGrey;
        for (int64_t i = 0; i < count; ++i) {
          uint8_t g = s8(i, 0);
          if (invert) g = static_cast<uint8_t>(255 - g);
          out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = g;
        }
      } else if (L.photometric == tpRGB) {
        // The file order is red, green, blue and the bitmap wants blue first.
        for (int64_t i = 0; i < count; ++i) {
          out[3 * i] = s8(i, 2);
          out[3 * i + 1] = s8(i, 1);
          out[3 * i + 2] = s8(i, 0);
        }
      } else {
        // These are the layout numbers ConvertPixels takes: 9 for YCbCr, 2 for CMYK and 4 for Lab.
        // CMYK is complemented on the way in, in the same manner as for a pxCMYK bitmap.
        int layout = 9;
        int width = 3;
        if (L.photometric == tpSeparated) {
          layout = 2;
          width = 4;
        } else if (L.photometric != tpYCbCr) {
          layout = 4;
        }
        scratch_.resize(static_cast<size_t>(count * width));
        for (int64_t i = 0; i < count; ++i) {
          uint8_t* q = scratch_.data() + i * width;
          if (layout == 2) {
            for (int c = 0; c < 4; ++c) q[c] = static_cast<uint8_t>(255 - s8(i, c));
          } else if (layout == 9) {
            for (int c = 0; c < 3; ++c) q[c] = s8(i, c);
          } else {
            // CIE L*a*b*: a and b are signed (ICC Lab stores them offset by 128).
            q[0] = s8(i, 0);
            for (int c = 1; c < 3; ++c) {
              const uint8_t v = s8(i, c);
              // Flipping the top bit removes the offset of 128: a stored 144 (0x90) becomes 0x10,
              // which is +16.
              q[c] = L.photometric == tpCIELab ? v : static_cast<uint8_t>(v ^ 0x80);
            }
          }
        }
        converted_.resize(static_cast<size_t>(count * 3));
        // Layout 1 puts blue first, as px24RGB does, so the result is copied without reordering.
        ConvertPixels(scratch_.data(), layout, converted_.data(), &p_, static_cast<int32_t>(count),
                      1);
        std::memcpy(out, converted_.data(), converted_.size());
      }
      break;
    }
  }
  // FastRow writes the mask itself, so rows that took that path have already returned; here the
  // alpha sample is scaled to 8 bits from any depth.
  if (mask_ && alphaIndex_ >= 0 && alphaIndex_ < spp) {
    uint8_t* m = mask_->Row(static_cast<int32_t>(y));
    for (int64_t i = 0; i < count; ++i) m[x0 + i] = s8(i, alphaIndex_);
  }
}

}  // namespace

// Makes a fresh decoder for each page, so no state passes between pages. After false the bitmap
// can still contain rows decoded before the failure, and params the tags read so far.
bool ReadTiffPage(TPxTIFFIFDReader& ifd, TPxBitmap& bitmap, TIOParams& params,
                  const TPageReadOptions& options, TProgressRec& progress,
                  std::unique_ptr<TPxMask>* mask) {
  PageDecoder decoder(ifd, params, progress);
  if (!decoder.ParseTags(options)) return false;
  return decoder.Decode(bitmap, mask);
}

namespace {

// Why ReadTiffHeader refused the data: a file that ends before its header or
// its first directory is truncated; anything else is no TIFF header.
void FailHeader(TByteReader& reader, TProgressRec& progress) {
  // Reads the header again from the start, because the failed attempt says nothing about its
  // reason.
  uint8_t h[8] = {};
  if (!reader.Seek(0) || !reader.Bytes(h, 8)) {
    progress.Fail(frTruncated, "the header ends early");
    return;
  }
  const bool little = h[0] == 'I' && h[1] == 'I', big = h[0] == 'M' && h[1] == 'M';
  // Without either byte-order mark the bytes are read as big-endian, which does no harm since the
  // next test needs a mark as well. Version 42 is classic TIFF and 43 BigTIFF.
  const int version = little ? h[2] | (h[3] << 8) : (h[2] << 8) | h[3];
  if (!(little || big) || (version != 42 && version != 43)) {
    progress.Fail(frCorrupt, "no TIFF header");
    return;
  }
  uint64_t first = 0;
  if (version == 42) {
    // Collects the offset from its lowest byte up, which is byte 4 in little-endian files and byte
    // 7 in big-endian ones: MM with 00 00 00 08 gives 8.
    for (int i = 0; i < 4; ++i)
      first |= static_cast<uint64_t>(h[little ? 4 + i : 7 - i]) << (8 * i);
  } else {
    // In BigTIFF the 64-bit offset follows the eight bytes already read, so the reader simply
    // continues.
    uint8_t o[8] = {};
    if (!reader.Bytes(o, 8)) {
      progress.Fail(frTruncated, "the header ends early");
      return;
    }
    for (int i = 0; i < 8; ++i) first |= static_cast<uint64_t>(o[little ? i : 7 - i]) << (8 * i);
  }
  if (first >= static_cast<uint64_t>(reader.Size()))
    progress.Fail(frTruncated, "the first directory at " + std::to_string(first) +
                                   " lies beyond the end of the file (" +
                                   std::to_string(reader.Size()) + " bytes)");
  else
    progress.Fail(frCorrupt,
                  "the first directory offset " + std::to_string(first) + " is not valid");
}

}  // namespace

// Goes from header to directory chain to page, then optionally to a sub-image. Apart from a
// refused header, a failure still returns the page count, so the caller has to ask the progress
// record whether the page was read.
int32_t ReadTiffStream(TPxBitmap& bitmap, TPxStream& stream, TIOParams& params, bool paramsOnly,
                       TProgressRec& progress, std::unique_ptr<TPxMask>* mask) {
  TByteReader reader(stream);
  TTiffHeader header;
  if (!ReadTiffHeader(reader, header)) {
    FailHeader(reader, progress);
    return 0;
  }
  // The whole chain is walked first: the page count is wanted even if the index turns out to be
  // wrong, and the index picks the directory from this list.
  const std::vector<uint64_t> chain = WalkIfdChain(reader, header);
  const auto pages = static_cast<int32_t>(std::min<size_t>(chain.size(), INT32_MAX));
  params.SetImageCount(pages);
  params.TiffBigTiff = header.BigTiff;
  params.TiffLittleEndian = !header.BigEndian;
  const int32_t index = params.TiffImageIndex;
  if (index < 0 || index >= pages) {
    progress.Fail(frCorrupt, "no page " + std::to_string(int64_t{index} + 1) + " (the file holds " +
                                 std::to_string(pages) + ")");
    return pages;
  }
  TPxTIFFIFDReader ifd(reader, header.BigEndian, header.BigTiff);
  if (!ifd.Load(chain[static_cast<size_t>(index)])) {
    progress.Fail(frCorrupt, "the directory of page " + std::to_string(int64_t{index} + 1) +
                                 " cannot be read");
    return pages;
  }
  // Only the entries up to the wanted one are read. Loading it replaces the main page's directory
  // in ifd, so all tags read from here on are those of the sub-image.
  if (params.TiffSubIfdIndex >= 0) {
    const std::vector<int64_t> subs =
        ifd.Integers(tagSubIFDs, static_cast<uint64_t>(params.TiffSubIfdIndex) + 1);
    if (subs.size() <= static_cast<size_t>(params.TiffSubIfdIndex) ||
        !ifd.Load(static_cast<uint64_t>(subs[static_cast<size_t>(params.TiffSubIfdIndex)]))) {
      progress.Fail(frCorrupt,
                    "sub-image " + std::to_string(params.TiffSubIfdIndex + 1) + " cannot be read");
      return pages;
    }
  }
  TPageReadOptions options;
  options.ParamsOnly = paramsOnly;
  std::unique_ptr<TPxMask> pageMask;
  if (!ReadTiffPage(ifd, bitmap, params, options, progress, &pageMask)) {
    // Each refusal names its reason; this covers a stop by the caller.
    progress.Fail(frCorrupt, "page " + std::to_string(int64_t{index} + 1) + " cannot be read");
    return pages;
  }
  // Parameter-only calls leave before the rotation, so TiffOrientation, Width and Height still
  // describe the image as stored.
  if (paramsOnly) return pages;
  // Orientation 1 needs no change and values above 8 have no meaning. The mask travels as the
  // bitmap's alpha channel while the image is turned, so that both are turned alike, and is taken
  // out again afterwards.
  if (params.TiffAutoOrient && params.TiffOrientation >= 2 && params.TiffOrientation <= 8) {
    if (pageMask) {
      bitmap.RemoveAlphaChannel();
      pageMask->ToAlphaChannel(bitmap);
    }
    ApplyExifOrientation(bitmap, params.TiffOrientation);
    if (pageMask) {
      pageMask->FromAlphaChannel(*bitmap.AlphaChannelIfAny());
      bitmap.RemoveAlphaChannel();
    }
    // The pixels are upright now; leaving the old value would make a later user turn them again.
    // The size is read back because a quarter turn swaps it: 600 x 400 with orientation 6 becomes
    // 400 x 600.
    params.TiffOrientation = 1;
    params.Width = bitmap.Width();
    params.Height = bitmap.Height();
  }
  if (!params.InputProfile.empty()) bitmap.InputProfile = params.InputProfile;
  // A page without alpha hands over an empty pointer, which replaces whatever mask the caller's
  // variable held.
  if (mask) *mask = std::move(pageMask);
  return pages;
}

// Only the header and the chain of directories are read, no page. The inner block ends the
// reader's life before the position is put back.
int32_t TiffPageCountOf(TPxStream& stream) {
  const int64_t start = stream.Position();
  int32_t n = 0;
  {
    TByteReader reader(stream);
    TTiffHeader header;
    if (ReadTiffHeader(reader, header))
      n = static_cast<int32_t>(std::min<size_t>(WalkIfdChain(reader, header).size(), INT32_MAX));
  }
  stream.Seek(start);
  return n;
}

// Measures the data from the current position, not from the start of the stream. The two size tags
// are looked for but their values are not checked, so a positive answer does not mean that the
// page can be decoded.
bool IsTiffStream(TPxStream& stream) {
  const int64_t start = stream.Position();
  bool ok = false;
  if (stream.Size() - start > 20) {
    TByteReader reader(stream);
    TTiffHeader header;
    if (ReadTiffHeader(reader, header)) {
      TPxTIFFIFDReader ifd(reader, header.BigEndian, header.BigTiff);
      ok = ifd.Load(header.FirstIfd) && ifd.Has(tagImageWidth) && ifd.Has(tagImageLength);
    }
  }
  stream.Seek(start);
  return ok;
}

}  // namespace ardenvale::tiff
