// The PSD and PSB writer: header, palette, image resources, the layer
// section when layers are handed in, and the merged image, every channel
// PackBits-packed. Lengths and row sizes are written as placeholders and
// patched once what they count is written.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <type_traits>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "formats/psd/psd.h"
#include "formats/psd/psd_internal.h"
#include "formats/exif/exif.h"
#include "formats/tiff/packbits.h"
#include "imaging/core/byte_reader.h"

namespace ardenvale::psd {

namespace {

// Colour mode, depth and channel count of the document a bitmap makes.
struct TDocumentForm {
  // A mode of -1 marks a pixel format that has no PSD form; Write refuses such a bitmap before any
  // byte goes out.
  int mode = -1;
  int depth = 0;
  int channels = 0;
};

// The channel count returned here goes into the header and also sets how many planes the merged
// image writes, so the two agree. px32RGB counts its fourth channel as a plane of its own.
TDocumentForm FormOf(TPxPixelFormat format) {
  switch (format) {
    case px1g:
      return {cmBitmap, 1, 1};
    case px8p:
      return {cmIndexed, 8, 1};
    case px8g:
      return {cmGrey, 8, 1};
    case px16g:
      return {cmGrey, 16, 1};
    case px24RGB:
      return {cmRGB, 8, 3};
    case px32RGB:
      return {cmRGB, 8, 4};
    case pxCMYK:
      return {cmCMYK, 8, 4};
    case pxRGB48:
      return {cmRGB, 16, 3};
    case pxCIELab:
      return {cmLab, 8, 3};
    default:
      return {};
  }
}

// The format a layer takes in a document of Mode and Depth.
TPxPixelFormat LayerFormatOf(int mode, int depth) {
  // Only grey and RGB have a 16-bit layer format. A px32RGB document gives its layers px24RGB,
  // because a layer's transparency is written from its separate alpha channel.
  switch (mode) {
    case cmBitmap:
      return px1g;
    case cmGrey:
      return depth == 16 ? px16g : px8g;
    case cmIndexed:
      return px8p;
    case cmRGB:
      return depth == 16 ? pxRGB48 : px24RGB;
    case cmCMYK:
      return pxCMYK;
    // Of the modes FormOf can return, only cmLab is left for this branch.
    default:
      return pxCIELab;
  }
}

// The bytes of channel C of row Y as the file stores them.
void ExtractChannelRow(const TPxBitmap& b, int c, int32_t y, uint8_t* out) {
  const TPxPixelFormat format = b.PixelFormat();
  const uint8_t* row = b.Scanline(y);
  const int32_t w = b.Width();
  const int64_t cc = b.ChannelCount();
  if (format == px1g) {
    const int64_t bytes = StoredRowBytes(w, 1);
    // PSD bitmap mode stores black as 1, the opposite of the rows here, so every bit is flipped,
    // including unused bits at the end of the last byte.
    for (int64_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~row[i]);
    return;
  }
  if (format == px16g || format == pxRGB48) {
    for (int32_t x = 0; x < w; ++x) {
      // Samples are two bytes each and interleaved by channel. With 3 channels, x = 2 and c = 1
      // give sample 7, bytes 14 and 15; they are swapped into out[4] and out[5] because the file
      // is big-endian.
      const uint8_t* word = row + 2 * (x * cc + c);
      out[2 * x] = word[1];
      out[2 * x + 1] = word[0];
    }
    return;
  }
  // 8-bit RGB pixels lie in memory as blue, green, red, so channels 0, 1, 2 are read from offsets
  // 2, 1, 0. The fourth channel of px32RGB keeps offset 3.
  const bool bgr = (format == px24RGB || format == px32RGB) && c <= 2;
  const int64_t start = bgr ? 2 - c : c;
  // The a and b channels of Lab are signed around 0 in memory and offset by 128 in the file. The
  // sum wraps in a byte: 0 becomes 128, and -1 (255) becomes 127. Lightness is left as it is.
  const uint8_t add = format == pxCIELab && c > 0 ? 128 : 0;
  if (cc == 1) {
    std::memcpy(out, row, static_cast<size_t>(w));
    return;
  }
  for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(row[x * cc + start] + add);
}

// An 8-bit plane (alpha channel or mask) at Depth: bytes as they are, or
// each value v as the 16-bit sample v x 257.
void ExtractPlaneRow(const TPxBitmap& plane, int depth, int32_t y, uint8_t* out) {
  const uint8_t* row = plane.Scanline(y);
  if (depth != 16) {
    std::memcpy(out, row, static_cast<size_t>(plane.Width()));
    return;
  }
  // Writing the byte twice is the multiplication by 257: 0x80 becomes 0x8080, or 128 x 257 =
  // 32896. Both halves are equal, so byte order does not matter here.
  for (int32_t x = 0; x < plane.Width(); ++x) out[2 * x] = out[2 * x + 1] = row[x];
}

// Appends the low 16 bits, high byte first; higher bits are dropped, so callers must pass a value
// that fits.
void PutU16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  PutU16(v, x >> 16);
  PutU16(v, x & 0xFFFF);
}
// A 4-byte character count and the UTF-16 big-endian characters of an
// ASCII text.
void PutUnicode(std::vector<uint8_t>& v, const char* text) {
  // The count leaves out the terminating zero, and none is written.
  const size_t n = std::strlen(text);
  PutU32(v, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) PutU16(v, static_cast<uint8_t>(text[i]));
}

// Gives an image of an indexed document the document's palette: every
// pixel becomes the index of the nearest palette colour (an image already
// indexed keeps its indices).
void ToDocumentPalette(TPxBitmap& image, const std::vector<TRGB>& palette) {
  if (image.PixelFormat() == px8p || palette.empty()) {
    image.Palette() = palette;
    return;
  }
  TPxBitmap indexed;
  indexed.Allocate(image.Width(), image.Height(), px8p);
  indexed.Palette() = palette;
  for (int32_t y = 0; y < image.Height(); ++y) {
    uint8_t* row = indexed.Scanline(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      const TRGB c = image.Pixel(x, y);
      int best = 0, bestDistance = INT32_MAX;
      // The index must fit a byte, so entries past 255 are not considered. The strict comparison
      // below gives a tie to the lowest index.
      for (size_t i = 0; i < palette.size() && i < 256; ++i) {
        const int dr = c.r - palette[i].r, dg = c.g - palette[i].g, db = c.b - palette[i].b;
        // The largest possible value is 3 x 255 x 255 = 195075, well within an int.
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) best = static_cast<int>(i), bestDistance = distance;
      }
      row[x] = static_cast<uint8_t>(best);
    }
  }
  image.AssignImage(indexed);
}

// A layer ready to be written: the image layer converted to the document's
// format, and the mask that follows it in the list.
struct TOutLayer {
  // Points into the list handed to Write, which must outlive the writing. Position, name, opacity
  // and visibility are read through it, while size and pixels come from the converted image.
  const TPsdLayer* layer = nullptr;
  TPxBitmap image;
  TPxBitmap mask;
  bool hasMask = false;
  int32_t maskX = 0;
  int32_t maskY = 0;
  // Where each channel's length goes in the record.
  std::vector<int64_t> lengthFields;
};

class TPsdWriter {
 public:
  // The starting position is kept so that even alignment is counted from the start of the
  // document, even if the stream already holds other data.
  TPsdWriter(TPxStream& stream, TIOParams& params, TProgressRec& progress)
      : out_(stream), p_(params), progress_(progress), start_(stream.Position()) {}

  // All checks and layer conversions run before the header, so a refused document leaves the
  // stream untouched. The five writing steps then follow the fixed order of sections in the
  // format.
  void Write(const TPsdLayerList& layers, const TPxBitmap& bitmap) {
    // Without layers the merged image is the only picture in the file, so it can't be replaced by
    // white. This changes the caller's parameters.
    if (layers.empty()) p_.PsdHasMergedImage = true;
    form_ = FormOf(bitmap.IsEmpty() ? pxNone : bitmap.PixelFormat());
    if (form_.mode < 0) {
      progress_.Fail(frUnsupported, bitmap.IsEmpty() ? "an empty image cannot be written"
                                                     : "the pixel format cannot be written as PSD");
      return;
    }
    psb_ = p_.PsdLargeDocument;
    // A row's packed size must fit its 2-byte entry in a PSD.
    const int64_t rowBytes = StoredRowBytes(bitmap.Width(), form_.depth);
    // PackBits at worst adds one count byte for each 128 bytes or part of them. A row of 65026
    // bytes can grow by 509 to exactly 65535 and passes; 65027 bytes could reach 65536 and is
    // refused.
    if (!psb_ && rowBytes + (rowBytes + 127) / 128 > 0xFFFF) {
      progress_.Fail(frUnsupported, "rows of " + std::to_string(rowBytes) +
                                        " bytes need the large-document variant");
      return;
    }
    if (!PrepareLayers(layers, bitmap)) return;

    WriteHeader(bitmap);
    WriteColourModeData(bitmap);
    WriteResources(bitmap);
    WriteLayerSection();
    WriteMergedImage(bitmap, !layers.empty());
    // Stream errors are not checked after each write, only here once everything has been sent.
    if (out_.Failed()) progress_.Fail(frIOError, "the data could not be written");
  }

 private:
  int64_t Here() const { return out_.Position() - start_; }
  // Lengths that grow with the large-document variant take 8 bytes there and 4 otherwise.
  // Placeholders and patches both go through here, so their widths match.
  void Length(uint64_t v) {
    if (psb_) {
      out_.U64BE(v);
    } else {
      out_.U32BE(static_cast<uint32_t>(v));
    }
  }
  // Field is an absolute stream position, not one relative to the document start. The stream must
  // be seekable, and writing resumes at the old end.
  void PatchLength(int64_t field, uint64_t v) {
    const int64_t end = out_.Position();
    out_.Seek(field);
    Length(v);
    out_.Seek(end);
  }
  // For the lengths that stay 4 bytes wide in both variants: the resource section and a layer's
  // extra data.
  void PatchU32(int64_t field, uint32_t v) {
    const int64_t end = out_.Position();
    out_.Seek(field);
    out_.U32BE(v);
    out_.Seek(end);
  }

  // --- layers

  bool PrepareLayers(const TPsdLayerList& layers, const TPxBitmap& bitmap) {
    const TPxPixelFormat format = LayerFormatOf(form_.mode, form_.depth);
    for (size_t i = 0; i < layers.size(); ++i) {
      const TPsdLayer& layer = layers[i];
      // A mask is picked up by the image layer just before it, so it is passed over here. A mask
      // that follows a skipped layer, or another mask, is not written.
      if (layer.IsMask || !layer.Bitmap || layer.Bitmap->IsEmpty()) continue;
      TOutLayer& o = layers_.emplace_back();
      o.layer = &layer;
      o.image.Assign(*layer.Bitmap);
      if (format == px8p) {
        ToDocumentPalette(o.image, bitmap.Palette());
      } else {
        o.image.SetPixelFormat(format);
      }
      if (format != px1g) o.image.AlphaChannel();
      const TPsdLayer* next = i + 1 < layers.size() ? &layers[i + 1] : nullptr;
      if (next && next->IsMask && next->Bitmap && !next->Bitmap->IsEmpty()) {
        o.hasMask = true;
        o.mask.Assign(*next->Bitmap);
        // The mask is reduced to plain 8-bit grey because ExtractPlaneRow reads one byte per
        // pixel.
        o.mask.RemoveAlphaChannel(false);
        o.mask.SetPixelFormat(px8g);
        o.maskX = next->PosX;
        o.maskY = next->PosY;
      }
      // A mask has its own width, so the wider of the two rows decides whether the 2-byte size
      // entries are enough.
      const int64_t rowBytes = StoredRowBytes(o.image.Width(), form_.depth);
      const int64_t maskBytes = StoredRowBytes(o.mask.Width(), form_.depth);
      if (!psb_ &&
          std::max(rowBytes, maskBytes) + (std::max(rowBytes, maskBytes) + 127) / 128 > 0xFFFF) {
        progress_.Fail(frUnsupported, "layer rows of " + std::to_string(rowBytes) +
                                          " bytes need the large-document variant");
        return false;
      }
    }
    return true;
  }

  void WriteLayerSection() {
    const int64_t sectionField = out_.Position();
    Length(0);
    // The zero placeholder is already the right length for an empty section.
    if (layers_.empty()) return;
    const int64_t infoField = out_.Position();
    Length(0);
    // A bitmap-mode document gets no layer records. Its layer information keeps length 0, so the
    // section holds just that field and the mask field below: 8 bytes in a PSD, 12 in a PSB.
    if (form_.mode != cmBitmap) {
      out_.U16BE(static_cast<uint16_t>(layers_.size()));
      for (TOutLayer& o : layers_) WriteRecord(o);
      // Channel data follows after all records and in the same order, since a reader matches the
      // two by position. WriteRecord must have run for each layer first, as it collects the fields
      // patched here.
      for (size_t i = 0; i < layers_.size(); ++i) {
        WriteLayerChannels(layers_[i]);
        progress_.Report(static_cast<int>(100 * i / layers_.size()));
      }
      // The layer information has an even length.
      if ((out_.Position() - infoField) & 1) out_.U8(0);
      // A length does not count its own field, hence the 8 or 4 taken off. The padding byte is
      // counted.
      PatchLength(infoField, static_cast<uint64_t>(out_.Position() - infoField - (psb_ ? 8 : 4)));
    }
    out_.U32BE(0);  // global layer mask information
    PatchLength(sectionField,
                static_cast<uint64_t>(out_.Position() - sectionField - (psb_ ? 8 : 4)));
  }

  void WriteRecord(TOutLayer& o) {
    const TPsdLayer& l = *o.layer;
    const TPxBitmap& b = o.image;
    const bool alpha = b.HasAlphaChannel();
    // The rectangle is top, left, bottom, right, with bottom and right just past the last pixel:
    // PosY 10 and height 5 give 10 and 15. Negative positions pass through the cast as two's
    // complement.
    out_.U32BE(static_cast<uint32_t>(l.PosY));
    out_.U32BE(static_cast<uint32_t>(l.PosX));
    out_.U32BE(static_cast<uint32_t>(l.PosY + b.Height()));
    out_.U32BE(static_cast<uint32_t>(l.PosX + b.Width()));
    const int colours = b.ChannelCount();
    out_.U16BE(static_cast<uint16_t>(colours + (alpha ? 1 : 0) + (o.hasMask ? 1 : 0)));
    // Writes a channel id and a zero length, and remembers where that length lies. The ids for
    // transparency and mask are negative in the format, hence the signed 16-bit cast.
    auto entry = [&](int id) {
      out_.U16BE(static_cast<uint16_t>(static_cast<int16_t>(id)));
      o.lengthFields.push_back(out_.Position());
      Length(0);
    };
    // Transparency, colours, mask: WriteLayerChannels must write the data in this same order, or
    // lengths would be patched into the wrong entries.
    if (alpha) entry(kTransparencyChannel);
    for (int c = 0; c < colours; ++c) entry(c);
    if (o.hasMask) entry(kUserMaskChannel);
    out_.Text("8BIM");
    out_.Text(BlendKeyOfCode(l.Operation));
    const double opacity = std::clamp(l.Opacity, 0.0, 1.0);
    // The fraction is cut off, not rounded: 0.5 gives 127 and 1.0 gives 255.
    out_.U8(static_cast<uint8_t>(std::trunc(opacity * 255)));
    out_.U8(0);  // clipping: base
    // The bit with value 2 means hidden, so a visible layer has it clear.
    out_.U8(l.Visible ? 0 : 2);
    out_.U8(0);
    const int64_t extraField = out_.Position();
    out_.U32BE(0);
    if (o.hasMask) {
      // The mask data is 20 bytes: four 4-byte edges, the colour, the flags and two bytes of
      // padding.
      out_.U32BE(20);
      out_.U32BE(static_cast<uint32_t>(o.maskY));
      out_.U32BE(static_cast<uint32_t>(o.maskX));
      out_.U32BE(static_cast<uint32_t>(o.maskY + o.mask.Height()));
      out_.U32BE(static_cast<uint32_t>(o.maskX + o.mask.Width()));
      out_.U8(0);  // default colour
      out_.U8(0);  // flags
      out_.U16BE(0);
    } else {
      out_.U32BE(0);
    }
    out_.U32BE(0);  // blending ranges
    // The name is a Pascal string with a one-byte length, so anything past 255 bytes is cut.
    const size_t nameLength = std::min<size_t>(l.Name.size(), 255);
    out_.U8(static_cast<uint8_t>(nameLength));
    out_.Bytes(l.Name.data(), static_cast<int64_t>(nameLength));
    while ((out_.Position() - extraField - 4) % 4 != 0) out_.U8(1);
    PatchU32(extraField, static_cast<uint32_t>(out_.Position() - extraField - 4));
  }

  void WriteLayerChannels(TOutLayer& o) {
    const TPxBitmap& b = o.image;
    // Steps through lengthFields in the order WriteRecord filled it.
    size_t field = 0;
    const int64_t rowBytes = StoredRowBytes(b.Width(), form_.depth);
    if (const TPxBitmap* alpha = b.AlphaChannelIfAny())
      WriteChannel(o.lengthFields[field++], b.Height(), rowBytes,
                   [&](int32_t y, uint8_t* row) { ExtractPlaneRow(*alpha, form_.depth, y, row); });
    for (int c = 0; c < b.ChannelCount(); ++c)
      WriteChannel(o.lengthFields[field++], b.Height(), rowBytes,
                   [&](int32_t y, uint8_t* row) { ExtractChannelRow(b, c, y, row); });
    if (o.hasMask)
      WriteChannel(o.lengthFields[field++], o.mask.Height(),
                   StoredRowBytes(o.mask.Width(), form_.depth),
                   [&](int32_t y, uint8_t* row) { ExtractPlaneRow(o.mask, form_.depth, y, row); });
  }

  // One layer channel: compression, its row-size table and the packed rows;
  // its length goes into the record at LengthField.
  template <class TRowSource>
  void WriteChannel(int64_t lengthField, int32_t height, int64_t rowBytes, TRowSource&& source) {
    // The channel length counts the 2-byte compression code, the row-size table and the packed
    // rows.
    const int64_t start = out_.Position();
    out_.U16BE(kPackBits);
    WritePackedRows(height, rowBytes, source, 1);
    PatchLength(lengthField, static_cast<uint64_t>(out_.Position() - start));
  }

  // The row-size table of Planes x Height entries, then each plane's rows
  // packed. Source(plane, y, row) gives the bytes of a row.
  template <class TRowSource>
  void WritePackedRows(int32_t height, int64_t rowBytes, TRowSource&& source, int planes,
                       bool reportPlanes = false) {
    const int entryBytes = psb_ ? 4 : 2;
    const int64_t table = out_.Position();
    const int64_t entries = int64_t{planes} * height;
    // Room for the table is kept first because packed sizes are known only after encoding. Three
    // planes of 100 rows take 300 entries: 600 bytes in a PSD, 1200 in a PSB.
    out_.Zeros(entries * entryBytes);
    std::vector<uint8_t> sizes;
    sizes.reserve(static_cast<size_t>(entries * entryBytes));
    row_.resize(static_cast<size_t>(rowBytes));
    for (int plane = 0; plane < planes; ++plane) {
      if (reportPlanes) progress_.Report(100 * plane / planes);
      for (int32_t y = 0; y < height; ++y) {
        // Chosen at compile time: the merged image's source takes a plane number, while a layer
        // channel's source takes just the row and buffer.
        if constexpr (std::is_invocable_v<TRowSource, int, int32_t, uint8_t*>) {
          source(plane, y, row_.data());
        } else {
          source(y, row_.data());
        }
        // The buffer is reused for every row and must be emptied, as its size becomes the table
        // entry.
        packed_.clear();
        tiff::PackBitsEncodeRow(row_.data(), rowBytes, packed_);
        out_.Bytes(packed_);
        const auto size = static_cast<uint32_t>(packed_.size());
        if (psb_) {
          PutU32(sizes, size);
        } else {
          // The size fits 16 bits because Write and PrepareLayers have refused wider rows.
          PutU16(sizes, size);
        }
      }
    }
    const int64_t end = out_.Position();
    out_.Seek(table);
    // One entry was added per row and plane, so this covers the reserved zeros exactly.
    out_.Bytes(sizes);
    out_.Seek(end);
  }

  // --- header, palette, resources

  void WriteHeader(const TPxBitmap& b) {
    out_.Text("8BPS");
    // The version number is what tells a reader to expect the wider PSB fields.
    out_.U16BE(psb_ ? 2 : 1);
    out_.Zeros(6);
    out_.U16BE(static_cast<uint16_t>(form_.channels));
    out_.U32BE(static_cast<uint32_t>(b.Height()));
    out_.U32BE(static_cast<uint32_t>(b.Width()));
    out_.U16BE(static_cast<uint16_t>(form_.depth));
    out_.U16BE(static_cast<uint16_t>(form_.mode));
  }

  void WriteColourModeData(const TPxBitmap& b) {
    if (b.PixelFormat() != px8p) {
      out_.U32BE(0);
      return;
    }
    out_.U32BE(static_cast<uint32_t>(kPaletteBytes));
    uint8_t planes[kPaletteBytes] = {};
    const std::vector<TRGB>& palette = b.Palette();
    // The palette is stored as 256 reds, then 256 greens, then 256 blues, so entry 5 fills bytes
    // 5, 261 and 517. Entries beyond a short palette stay black.
    for (size_t i = 0; i < 256 && i < palette.size(); ++i) {
      planes[i] = palette[i].r;
      planes[256 + i] = palette[i].g;
      planes[512 + i] = palette[i].b;
    }
    out_.Bytes(planes, kPaletteBytes);
  }

  void Resource(uint16_t id, const uint8_t* data, size_t size) {
    // Each resource starts at an even offset. The pad byte belongs to the one before it and is not
    // part of that resource's stored size.
    if (Here() & 1) out_.U8(0);
    out_.Text("8BIM");
    out_.U16BE(id);
    out_.U16BE(0);  // empty name
    out_.U32BE(static_cast<uint32_t>(size));
    out_.Bytes(data, static_cast<int64_t>(size));
  }
  void Resource(uint16_t id, const std::vector<uint8_t>& data) {
    Resource(id, data.data(), data.size());
  }

  void WriteResources(const TPxBitmap& b) {
    const int64_t field = out_.Position();
    out_.U32BE(0);

    std::vector<uint8_t> resolution;
    // Resolution is 16.16 fixed point: 300 dpi becomes 300 x 65536 = 19660800. The clamp keeps the
    // whole part within its 16 bits.
    auto fixed = [](int32_t dpi) {
      return static_cast<uint32_t>(std::clamp(dpi, 0, 0xFFFF)) << 16;
    };
    PutU32(resolution, fixed(p_.DpiX()));
    PutU16(resolution, 1);
    PutU16(resolution, 1);
    PutU32(resolution, fixed(p_.DpiY()));
    PutU16(resolution, 1);
    PutU16(resolution, 1);
    Resource(kResResolution, resolution);

    if (b.PixelFormat() == px8p) Resource(kResTransparencyIndex, {0, 255});
    if (!p_.IPTC.empty()) {
      const std::vector<uint8_t> iptc = jpeg::BuildIptcRecords(p_.IPTC);
      if (!iptc.empty()) Resource(kResIptc, iptc);
    }
    // A profile already spent on the pixels no longer describes them.
    if (!p_.InputProfile.empty() && !p_.InputProfileApplied)
      Resource(kResIccProfile, p_.InputProfile);
    if (p_.ExifThumbnail && !p_.ExifThumbnail->IsEmpty()) WriteThumbnail(*p_.ExifThumbnail);

    std::vector<uint8_t> version;
    PutU32(version, 1);
    version.push_back(p_.PsdHasMergedImage ? 1 : 0);
    PutUnicode(version, kWriterName);
    PutUnicode(version, kReaderName);
    PutU32(version, 1);
    Resource(kResVersionInfo, version);

    if (!p_.XMP.empty())
      Resource(kResXmp, reinterpret_cast<const uint8_t*>(p_.XMP.data()), p_.XMP.size());
    if (p_.HasExif) {
      // The resource holds the TIFF stream without the "Exif" prefix of a
      // JPEG segment.
      const std::vector<uint8_t> block = tiff::BuildExifBlock(p_);
      // The prefix is six bytes, "Exif" and two zeros; a block no longer than that has nothing to
      // store.
      if (block.size() > 6) Resource(kResExif, block.data() + 6, block.size() - 6);
    }
    // Pads the last resource, which has no successor to do it, before the section length is taken.
    if (Here() & 1) out_.U8(0);
    PatchU32(field, static_cast<uint32_t>(out_.Position() - field - 4));
  }

  void WriteThumbnail(const TPxBitmap& thumbnail) {
    TPxBitmap rgb;
    rgb.Assign(thumbnail);
    rgb.RemoveAlphaChannel(false);
    rgb.SetPixelFormat(px24RGB);
    TIOParams jpegParams;
    TPxMemoryStream jpegData;
    bool aborting = false;
    // The thumbnail has its own progress record, so a failed compression costs only the thumbnail
    // and ends in a warning while the document is still written.
    TProgressRec jpegProgress(aborting);
    jpeg::WriteJpegStream(jpegData, rgb, jpegParams, jpegProgress);
    if (aborting) {
      progress_.Warn(frCorrupt, "the thumbnail could not be compressed");
      return;
    }
    const auto w = static_cast<uint32_t>(rgb.Width()), h = static_cast<uint32_t>(rgb.Height());
    const std::vector<uint8_t>& jpeg = jpegData.Data();
    std::vector<uint8_t> data;
    PutU32(data, 1);  // JPEG
    PutU32(data, w);
    PutU32(data, h);
    PutU32(data, w * 3);
    PutU32(data, w * h * 3);
    PutU32(data, static_cast<uint32_t>(jpeg.size()));
    PutU16(data, 24);
    PutU16(data, 1);
    data.insert(data.end(), jpeg.begin(), jpeg.end());
    Resource(kResThumbnail, data);
  }

  // --- the merged image

  void WriteMergedImage(const TPxBitmap& bitmap, bool withLayers) {
    const TPxBitmap* image = &bitmap;
    TPxBitmap white;
    if (!p_.PsdHasMergedImage) {
      // The white image copies size and format from the bitmap, so its rows and channels still
      // match the header.
      white.Allocate(bitmap.Width(), bitmap.Height(), bitmap.PixelFormat());
      if (bitmap.PixelFormat() == px8p) white.Palette() = bitmap.Palette();
      white.Fill(0xFFFFFF);
      image = &white;
    }
    // One compression code and one row-size table serve all planes here, unlike layer channels,
    // which each carry their own.
    out_.U16BE(kPackBits);
    const int64_t rowBytes = StoredRowBytes(image->Width(), form_.depth);
    WritePackedRows(
        image->Height(), rowBytes,
        [&](int c, int32_t y, uint8_t* row) { ExtractChannelRow(*image, c, y, row); },
        form_.channels, withLayers || image == &white);
  }

  TByteWriter out_;
  TIOParams& p_;
  TProgressRec& progress_;
  int64_t start_;
  // Set once in Write before the first byte; changing it midway would make placeholders and
  // patches differ in width.
  bool psb_ = false;
  TDocumentForm form_;
  std::deque<TOutLayer> layers_;  // not moved: holds bitmaps
  // Scratch buffers for one row, unpacked and packed, shared by all calls of WritePackedRows to
  // avoid allocating per row.
  std::vector<uint8_t> row_;
  std::vector<uint8_t> packed_;
};

}  // namespace

void WritePsd(TPxStream& stream, TIOParams& params, TProgressRec& progress,
              const TPsdLayerList& layers, const TPxBitmap& bitmap) {
  // A fresh writer is made for each document because its layer list only grows. Failures are
  // reported through the progress record, as nothing is returned.
  TPsdWriter writer(stream, params, progress);
  writer.Write(layers, bitmap);
}

}  // namespace ardenvale::psd
