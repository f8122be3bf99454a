// The PSD and PSB reader: header, colour-mode data, image resources, the
// layer records with their channel data, and the merged image.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "formats/psd/psd.h"
#include "formats/psd/psd_internal.h"
#include "formats/exif/exif.h"
#include "formats/tiff/packbits.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/color_mgmt.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/pixel_conv.h"

namespace ardenvale::psd {

// Decodes a document in one forward pass by a TPsdReader made for a single ReadPsd call. Read
// takes the sections in file order, since each step starts where the previous one left the stream.
// The header fixes the pixel format; the resources may then set the transparent index, the profile
// and the thumbnail flag that later steps depend on. Layers and merged image share PlacementOf,
// CheckRows and DecodeRows. Layer faults end in a warning, while faults in the header or merged
// image fail the load. Finish converts to RGB last, unless native formats are wanted.
TPxPixelFormat PixelFormatOfDocument(int depth, int mode) {
  switch (depth) {
    case 1:
      return mode == cmBitmap ? px1g : pxNone;
    case 8:
      switch (mode) {
        case cmGrey:
        case cmMultichannel:
        case cmDuotone:
          return px8g;
        case cmIndexed:
          return px8p;
        case cmRGB:
          return px24RGB;
        case cmCMYK:
          return pxCMYK;
        case cmLab:
          return pxCIELab;
        default:
          return pxNone;
      }
    case 16:
      switch (mode) {
        case cmGrey:
        case cmMultichannel:
        case cmDuotone:
          return px16g;
        case cmRGB:
          return pxRGB48;
        // 16-bit CMYK and Lab land in the same formats as their 8-bit forms; PlacementOf gives
        // them HighByte, so each sample loses its low byte.
        case cmCMYK:
          return pxCMYK;
        case cmLab:
          return pxCIELab;
        default:
          return pxNone;
      }
    default:
      return pxNone;
  }
}

TChannelPlacement PlacementOf(int depth, int mode, int id) {
  using P = TChannelPlacement;
  const TPxPixelFormat format = PixelFormatOfDocument(depth, mode);
  P p;
  // A placement left at Skip is the answer for anything not decoded, and callers test for it.
  if (format == pxNone) return p;
  if (format == px1g) {
    if (id == 0) p.kind = P::Bits;
    return p;
  }
  const bool wide = depth == 16;
  // ReadMergedImage counts the colours by the same expression; the two must agree.
  const int colours = format == pxCMYK ? 4 : PixelFormatChannels(format);
  // Indexed documents get their transparency from the transparency index.
  const bool alpha = format != px8p && (id == kTransparencyChannel || id == colours);
  // Transparency arrives as id -1 in a layer record and as the first channel after the colours in
  // the merged image, id 3 for RGB. It goes to a plane of its own with one byte a pixel, so offset
  // and stride keep their defaults.
  if (alpha) {
    p.kind = wide ? P::HighByte : P::Byte;
    p.alpha = true;
    return p;
  }
  if (id < 0 || id >= colours) return p;
  p.stride = colours;
  // px24RGB rows are stored blue first: red, id 0, goes to offset 2 and blue, id 2, to offset 0.
  // The other formats keep the file's channel order.
  p.offset = format == px24RGB ? 2 - id : id;
  p.kind = format == px16g || format == pxRGB48 ? P::Word : (wide ? P::HighByte : P::Byte);
  p.signedAb = format == pxCIELab && id > 0;
  return p;
}

namespace {

const char* ModeName(int mode) {
  switch (mode) {
    case cmBitmap:
      return "bitmap";
    case cmGrey:
      return "grey";
    case cmIndexed:
      return "indexed";
    case cmRGB:
      return "RGB";
    case cmCMYK:
      return "CMYK";
    case cmMultichannel:
      return "multichannel";
    case cmDuotone:
      return "duotone";
    case cmLab:
      return "Lab";
    default:
      return "unknown";
  }
}

uint16_t BE16(const uint8_t* b) {
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
uint32_t BE32(const uint8_t* b) {
  // The bytes are widened before shifting, as a top byte of 128 or more would not fit a signed int
  // after a shift by 24.
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// Puts one decoded channel row (Bytes bytes) into a row of the target.
void PlaceRow(const TChannelPlacement& p, const uint8_t* src, int64_t bytes, uint8_t* dst,
              int32_t width) {
  using P = TChannelPlacement;
  // 64-bit factors keep x * stride from overflowing on very wide rows.
  const int64_t stride = p.stride, offset = p.offset;
  // The subtraction wraps modulo 256: a stored 128 becomes 0, and a stored 100 becomes 228, which
  // is -28 as a signed byte.
  const uint8_t shift = p.signedAb ? 128 : 0;
  switch (p.kind) {
    case P::Skip:
      return;
    case P::Bits:
      // Whole bytes are inverted, padding bits included: a row 10 pixels wide takes two bytes, and
      // its six spare bits flip too.
      for (int64_t i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
      return;
    case P::Byte:
      // Grey, indexed and alpha rows come this way; a stride of 1 implies an offset of 0 in every
      // placement PlacementOf makes.
      if (stride == 1 && shift == 0) {
        std::memcpy(dst, src, static_cast<size_t>(width));
        return;
      }
      for (int32_t x = 0; x < width; ++x)
        dst[x * stride + offset] = static_cast<uint8_t>(src[x] - shift);
      return;
    case P::Word:
      // The two bytes of a sample are swapped, so 12 34 in the file becomes 34 12, the low byte
      // first.
      for (int32_t x = 0; x < width; ++x) {
        uint8_t* w = dst + 2 * (x * stride + offset);
        w[0] = src[2 * x + 1];
        w[1] = src[2 * x];
      }
      return;
    case P::HighByte:
      // The high byte comes first in the file, so a sample AB CD gives AB; the low byte is dropped
      // without rounding.
      for (int32_t x = 0; x < width; ++x)
        dst[x * stride + offset] = static_cast<uint8_t>(src[2 * x] - shift);
      return;
  }
}

// A grey ramp: the palette of an indexed document whose colour-mode data is
// not a palette.
std::vector<TRGB> GreyRamp() {
  std::vector<TRGB> ramp(256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    ramp[static_cast<size_t>(i)] = TRGB{v, v, v};
  }
  return ramp;
}

// The ConvertPixelRow layout of a pixel format; -1 when there is none.
int LayoutOf(TPxPixelFormat format) {
  // px1g and px8p have no layout here, so ConvertWithProfile declines indexed images and ToRgb
  // converts them without the profile.
  switch (format) {
    case px8g:
      return kLayoutGrey;
    case px16g:
      return kLayoutGrey16;
    case px24RGB:
      return kLayoutBGR;
    case pxCMYK:
      return kLayoutCMYK;
    case pxCIELab:
      return kLayoutLab;
    case pxRGB48:
      return kLayoutRGB48LE;
    default:
      return -1;
  }
}

// Counts decoded rows and reports the percentage each time it changes.
class TRowProgress {
 public:
  TRowProgress(TProgressRec& progress, int64_t total) : progress_(progress), total_(total) {}
  void Step() {
    ++done_;
    // With a total of 300 rows the third row moves the figure to 1. A total of zero counts as
    // finished, which avoids dividing by zero.
    const int percent =
        total_ > 0 ? static_cast<int>(std::min<int64_t>(done_ * 100 / total_, 100)) : 100;
    if (percent != last_) {
      last_ = percent;
      progress_.Report(percent);
    }
  }

 private:
  TProgressRec& progress_;
  int64_t total_;
  int64_t done_ = 0;
  // No percentage equals -1, so the first row is reported even when it comes to 0 percent.
  int last_ = -1;
};

// The length covers the two-byte compression field as well as the rows. The id is signed because
// transparency and user mask have negative ids.
struct TChannelInfo {
  int16_t id = 0;
  uint64_t length = 0;
};

// Document coordinates, with right and bottom just outside the area. The differences are taken in
// 64 bits because the edges may lie at opposite ends of the 32-bit range.
struct TRectangle {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  int64_t Width() const { return int64_t{right} - left; }
  int64_t Height() const { return int64_t{bottom} - top; }
};

// One record as stored, kept until its channel data is reached, which comes after the last record.
// The mask rectangle means something only when hasMask is set.
struct TLayerRecord {
  TRectangle rect;
  std::vector<TChannelInfo> channels;
  uint8_t key[4] = {};
  uint8_t opacity = 255;
  uint8_t clipping = 0;
  uint8_t flags = 0;
  bool hasMask = false;
  TRectangle mask;
  std::string name;
};

// Why the channel data of one layer could not be used.
struct TChannelFault {
  // frNone means no fault so far. The detail names only the problem; the caller puts the layer or
  // channel in front.
  TIOFailure category = frNone;
  std::string detail;
};

// Reads one document and is then spent: flags such as thumbnailDelivered_ and profileFound_ are
// never reset. It keeps references to the caller's parameters and progress, which must outlive it.
class TPsdReader {
 public:
  TPsdReader(TPxStream& stream, TIOParams& params, TProgressRec& progress)
      : in_(stream), p_(params), progress_(progress) {}

  void Read(TPxBitmap* bitmap, TPsdLayerList* layers, bool loadLayers) {
    progress_.Report(0);
    loadLayers_ = loadLayers;
    if (!ReadHeader() || !ReadColourModeData()) return;
    // A bitmap of the platform cannot hold CMYK, Lab or 16-bit data.
    TPxBitmap scratch;
    TPxBitmap* target = bitmap;
    if (bitmap && bitmap->Location() == TPxLocation::TBitmap) target = &scratch;
    // Without a bitmap the work ends here, with the parameters filled from header and resources.
    if (!ReadResources(target) || !target) return;
    // This has to wait for the resources, which may say that there is no merged image. The layers
    // are then the only picture, unless a thumbnail was asked for and delivered.
    if (!p_.PsdHasMergedImage && !(p_.LoadThumbnail() && thumbnailDelivered_)) loadLayers_ = true;
    if (!ReadLayerSection(layers)) return;
    const bool anyLayer = layers && !layers->empty();
    // If layers were wanted but none could be used, the merged image is read after all, except
    // when a particular layer was named.
    if (!thumbnailDelivered_ && (!loadLayers_ || !anyLayer) && p_.PsdSelectedLayer.empty()) {
      if (!ReadMergedImage(*target)) return;
    } else if (anyLayer && !thumbnailDelivered_ && !CheckMergedImage()) {
      return;
    }
    // Finish works on the scratch bitmap, so the copy into a platform bitmap comes after the
    // conversion to RGB.
    Finish(*target, layers);
    if (target != bitmap) bitmap->Assign(scratch);
  }

 private:
  // The false it returns lets a step report and leave in a single statement.
  bool Fail(TIOFailure category, std::string detail) {
    progress_.Fail(category, std::move(detail));
    return false;
  }
  bool Psb() const { return version_ == 2; }
  // A section or channel length: 8 bytes in PSB, else 4.
  uint64_t Length() { return Psb() ? in_.U64BE() : in_.U32BE(); }
  // Room for Count more bytes before End.
  bool Room(int64_t end, uint64_t count) const {
    // The position is compared first, so the difference is not negative when cast. Comparing Count
    // with what is left, instead of adding it to the position, cannot overflow even for 8-byte
    // lengths.
    return in_.Position() <= end && count <= static_cast<uint64_t>(end - in_.Position());
  }
  std::string Remains(int64_t end) const {
    return std::to_string(std::max<int64_t>(end - in_.Position(), 0)) + " remain";
  }

  // --- header and colour-mode data

  bool ReadHeader() {
    uint8_t h[kHeaderSize];
    if (!in_.Bytes(h, kHeaderSize))
      return Fail(frTruncated, "header: the data ends before byte 26");
    if (std::memcmp(h, "8BPS", 4) != 0) return Fail(frCorrupt, "header: no 8BPS signature");
    version_ = BE16(h + 4);
    const uint16_t channels = BE16(h + 12);
    const uint32_t height = BE32(h + 14), width = BE32(h + 18);
    depth_ = BE16(h + 22);
    mode_ = BE16(h + 24);
    if (version_ != 1 && version_ != 2)
      return Fail(frUnsupported, "file version " + std::to_string(version_));
    if (channels < 1 || channels > kMaxChannels)
      return Fail(frCorrupt, std::to_string(channels) + " channels (1 to 24 are allowed)");
    if (depth_ < 1 || depth_ > 16) return Fail(frUnsupported, "depth " + std::to_string(depth_));
    if (mode_ >= 10) return Fail(frUnsupported, "colour mode " + std::to_string(mode_));
    // The sizes are checked while still unsigned; beyond INT32_MAX the casts below would no longer
    // give the stored value.
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
      return Fail(frCorrupt, "size " + std::to_string(width) + " x " + std::to_string(height));
    channels_ = channels;
    width_ = static_cast<int32_t>(width);
    height_ = static_cast<int32_t>(height);

    p_.SetImageCount(1);
    p_.Width = p_.OriginalWidth = width_;
    p_.Height = p_.OriginalHeight = height_;
    p_.BitsPerSample = depth_;
    p_.SamplesPerPixel = channels_;
    // A default that stands until a resolution resource replaces it.
    p_.SetDpi(96);
    p_.ColorMap.clear();
    // Documents without version information have a merged image.
    p_.PsdHasMergedImage = true;
    p_.PsdMergedTransparency = false;

    // The parameters are filled by now, so a document whose depth and mode are not decoded still
    // reports its size and channels.
    format_ = PixelFormatOfDocument(depth_, mode_);
    if (format_ == pxNone)
      return Fail(frUnsupported, "depth " + std::to_string(depth_) + " in colour mode " +
                                     std::to_string(mode_) + " (" + ModeName(mode_) + ")");
    return true;
  }

  bool ReadColourModeData() {
    const uint32_t length = in_.U32BE();
    if (in_.Failed()) return Fail(frTruncated, "colour-mode data: the data ends");
    if (!in_.CanRead(length))
      return Fail(frTruncated, "colour-mode data: " + std::to_string(length) + " bytes declared, " +
                                   std::to_string(in_.Remaining()) + " remain");
    // Colour-mode data of another length is skipped and palette_ stays empty, which makes an
    // indexed document fall back on GreyRamp.
    if (length != kPaletteBytes) return in_.Skip(length);
    uint8_t planes[kPaletteBytes];
    in_.Bytes(planes, kPaletteBytes);
    palette_.resize(256);
    // The planes lie one after another, so entry 5 is made of bytes 5, 261 and 517.
    for (int i = 0; i < 256; ++i)
      palette_[static_cast<size_t>(i)] = MakeRGB(planes[i], planes[256 + i], planes[512 + i]);
    p_.ColorMap = palette_;
    return true;
  }

  // --- image resources

  bool ReadResources(TPxBitmap* bitmap) {
    const uint32_t length = in_.U32BE();
    if (in_.Failed()) return Fail(frTruncated, "image resources: the data ends");
    if (!in_.CanRead(length))
      return Fail(frTruncated, "image resources: " + std::to_string(length) + " bytes declared, " +
                                   std::to_string(in_.Remaining()) + " remain");
    const int64_t end = in_.Position() + length;
    while (in_.Position() < end) {
      // Blocks start at even positions.
      if (in_.Position() & 1) {
        in_.Skip(1);
        continue;
      }
      // Signature, id, the shortest name and the size.
      if (!Room(end, 12)) break;
      uint8_t signature[4];
      in_.Bytes(signature, 4);
      // A block without the signature ends the walk but not the load; what was handled so far is
      // kept.
      if (std::memcmp(signature, "8BIM", 4) != 0) break;
      const uint16_t id = in_.U16BE();
      const uint8_t nameLength = in_.U8();
      // The name field, length byte included, has an even size.
      if (!Room(end, nameLength + (nameLength + 1) % 2 + 4)) break;
      // An empty name has one filler byte, 0 + 1, making two with the length byte; a name of 3
      // needs none, as 1 + 3 is even.
      in_.Skip(nameLength + (nameLength + 1) % 2);
      const uint32_t size = in_.U32BE();
      if (!Room(end, size)) break;
      // The size was held against the end of the section just above, so a false one cannot cause a
      // huge allocation.
      const std::vector<uint8_t> data = in_.Vector(size);
      if (!data.empty()) HandleResource(id, data, bitmap);
    }
    // However the walk ended, the next section starts at the declared end.
    in_.Seek(end);
    return true;
  }

  void HandleResource(uint16_t id, const std::vector<uint8_t>& d, TPxBitmap* bitmap) {
    switch (id) {
      case kResResolution:
        // Two 16.16 fixed-point numbers, at bytes 0 and 8. The shift keeps the whole part:
        // 0x00480000 gives 72, and a fraction is dropped.
        if (d.size() >= 16) {
          p_.SetDpiX(static_cast<int32_t>(BE32(d.data()) >> 16));
          p_.SetDpiY(static_cast<int32_t>(BE32(d.data() + 8) >> 16));
        }
        return;
      case kResIptc:
        p_.IPTC = jpeg::ParseIptcRecords(d.data(), d.size());
        return;
      case kResThumbnail:
        if (static_cast<int64_t>(d.size()) >= kThumbnailHeaderSize) ReadThumbnail(d, bitmap);
        return;
      case kResIccProfile:
        // The profile is kept as found; Finish tests whether it is valid before using it.
        p_.InputProfile = d;
        p_.InputProfileApplied = false;
        profileFound_ = true;
        return;
      case kResTransparencyIndex:
        // The value has 16 bits while pixels have 8, so an index above 255 matches no pixel and
        // the image comes out fully opaque.
        if (d.size() >= 2) transparentIndex_ = BE16(d.data());
        return;
      case kResVersionInfo:
        // The flag follows four bytes that are not used here.
        if (d.size() >= 5) p_.PsdHasMergedImage = d[4] != 0;
        return;
      case kResExif: {
        // The document's resolution stays that of its own resource.
        const int32_t dpiX = p_.DpiX(), dpiY = p_.DpiY();
        if (!tiff::ParseExifBlock(d.data(), d.size(), p_))
          progress_.Warn(frCorrupt, "EXIF resource: not an EXIF block");
        // Restored whether or not the parse succeeded, because ParseExifBlock works on p_ itself.
        p_.SetDpiX(dpiX);
        p_.SetDpiY(dpiY);
        return;
      }
      case kResXmp:
        p_.XMP.assign(d.begin(), d.end());
        p_.Dictionary["XMP"] = p_.XMP;
        return;
      default:
        return;
    }
  }

  void ReadThumbnail(const std::vector<uint8_t>& d, TPxBitmap* bitmap) {
    TPxSpanStream jpegData(d.data() + kThumbnailHeaderSize,
                           static_cast<int64_t>(d.size()) - kThumbnailHeaderSize);
    auto thumbnail = std::make_shared<TPxBitmap>();
    // The thumbnail gets parameters and progress of its own, so that its size does not replace the
    // document's and a bad JPEG costs a warning, not the load.
    TIOParams thumbnailParams;
    bool aborting = false;
    TProgressRec thumbnailProgress(aborting);
    jpeg::ReadJpegStream(jpegData, *thumbnail, thumbnailParams, thumbnailProgress);
    if (aborting || thumbnail->IsEmpty()) {
      progress_.Warn(frCorrupt, "thumbnail resource: the JPEG data does not decode");
      return;
    }
    p_.ExifThumbnail = thumbnail;
    // The thumbnail becomes the result here, and the two flags make Read pass over the merged
    // image and leave several layers unread. A single layer is still read.
    if (p_.LoadThumbnail() && bitmap) {
      bitmap->Assign(*thumbnail);
      loadLayers_ = false;
      thumbnailDelivered_ = true;
    }
  }

  // --- layers

  bool ReadLayerSection(TPsdLayerList* layers) {
    const uint64_t length = Length();
    if (in_.Failed()) return Fail(frTruncated, "layer and mask information: the data ends");
    // Compared unsigned against the remaining bytes before the cast, so an 8-byte length beyond
    // the signed range is refused too.
    if (length > static_cast<uint64_t>(in_.Remaining()))
      return Fail(frTruncated, "layer and mask information: " + std::to_string(length) +
                                   " bytes declared, " + std::to_string(in_.Remaining()) +
                                   " remain");
    const int64_t end = in_.Position() + static_cast<int64_t>(length);
    if (layers && length > 0) ReadLayerInfo(*layers, end);
    // The merged image starts here, however far the layer walk got and even if it gave up.
    in_.Seek(end);
    return !progress_.Aborted();
  }

  // Layer faults end the layer walk with a warning: the merged image may
  // still be read.
  void DropLayers(TPsdLayerList& layers, TIOFailure category, std::string detail) {
    // An empty list makes Read turn to the merged image, provided no layer was named.
    layers.clear();
    progress_.Warn(category, "layers: " + std::move(detail));
  }

  void ReadLayerInfo(TPsdLayerList& layers, int64_t sectionEnd) {
    if (!Room(sectionEnd, Psb() ? 8 : 4))
      return DropLayers(layers, frCorrupt, "the section is too short for its first length");
    const uint64_t infoLength = Length();
    if (infoLength == 0) return;
    // The information must at least hold the two bytes of the layer count.
    if (!Room(sectionEnd, infoLength) || infoLength < 2)
      return DropLayers(
          layers, frCorrupt,
          "layer information of " + std::to_string(infoLength) + " bytes does not fit its section");
    const int64_t end = in_.Position() + static_cast<int64_t>(infoLength);
    const int16_t count = in_.I16BE();
    // The sign is a flag and the magnitude is the count: -3 means three layers, with transparency
    // in the merged image.
    p_.PsdMergedTransparency = count < 0;
    // Widened before negating, so that -32768 gives 32768 and not an overflow.
    const int n = count < 0 ? -int{count} : count;
    // Several layers stay unread unless asked for; a single layer gives the
    // merged image its transparency.
    if (n == 0 || (n > 1 && !loadLayers_)) return;
    // The smallest record has 34 bytes.
    if (!Room(end, uint64_t{34} * static_cast<uint64_t>(n)))
      return DropLayers(layers, frCorrupt,
                        std::to_string(n) + " layer records cannot fit in " +
                            std::to_string(end - in_.Position()) + " bytes");
    // Allocated only after the bytes left were found sufficient for that many smallest records.
    std::vector<TLayerRecord> records(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const std::string fault = ReadRecord(records[static_cast<size_t>(i)], end);
      if (!fault.empty())
        return DropLayers(layers, frCorrupt, "record " + std::to_string(i + 1) + ": " + fault);
    }
    // The channel data follows the last record, in the order of the records, so every record has
    // to be read before any pixel.
    ReadChannelData(records, layers, end);
  }

  // The caller makes sure that 16 bytes are there. Equal edges are accepted: a layer without
  // pixels is legal and is left out later.
  bool ReadRect(TRectangle& r) {
    r.top = in_.I32BE();
    r.left = in_.I32BE();
    r.bottom = in_.I32BE();
    r.right = in_.I32BE();
    return r.Width() >= 0 && r.Height() >= 0;
  }

  // Reads one layer record; returns what is wrong with it, empty when
  // nothing is.
  std::string ReadRecord(TLayerRecord& rec, int64_t end) {
    // An entry is a two-byte id and a length of 8 bytes in PSB, else 4.
    const int entryBytes = Psb() ? 10 : 6;
    // Sixteen bytes of rectangle and two of channel count.
    if (!Room(end, 18)) return "the data ends";
    if (!ReadRect(rec.rect)) return "the rectangle ends before it starts";
    const uint16_t channels = in_.U16BE();
    // The 16 fixed bytes after the entries are signature, key, four single bytes and the extra
    // length. With the 18 above they make the 34 of a record without channels. The test also
    // bounds the resize below.
    if (!Room(end, uint64_t{channels} * entryBytes + 16))
      return std::to_string(channels) + " channels do not fit";
    rec.channels.resize(channels);
    for (TChannelInfo& c : rec.channels) {
      c.id = in_.I16BE();
      c.length = Length();
    }
    in_.Skip(4);  // blend signature
    in_.Bytes(rec.key, 4);
    rec.opacity = in_.U8();
    rec.clipping = in_.U8();
    rec.flags = in_.U8();
    in_.Skip(1);
    const uint32_t extraLength = in_.U32BE();
    if (!Room(end, extraLength)) return "extra data runs past the layer information";
    // The variable parts that follow are each held against this end, so a false inner length
    // cannot reach into the next record.
    const int64_t extraEnd = in_.Position() + extraLength;

    if (!Room(extraEnd, 4)) return "no layer mask data";
    const uint32_t maskLength = in_.U32BE();
    if (!Room(extraEnd, maskLength)) return "layer mask data runs past the extra data";
    const int64_t maskEnd = in_.Position() + maskLength;
    if (maskLength > 0) {
      // The rectangle takes 16 bytes; the rest of the block is not read but must have at least
      // two.
      if (maskLength < 18) return "layer mask data of " + std::to_string(maskLength) + " bytes";
      if (!ReadRect(rec.mask)) return "the mask rectangle ends before it starts";
      rec.hasMask = true;
    }
    // Moves past whatever the mask block holds after its rectangle.
    in_.Seek(maskEnd);

    if (!Room(extraEnd, 4)) return "no blending ranges";
    const uint32_t blendLength = in_.U32BE();
    if (!Room(extraEnd, blendLength)) return "blending ranges run past the extra data";
    in_.Skip(blendLength);

    if (!Room(extraEnd, 1)) return "no name";
    const uint8_t nameLength = in_.U8();
    if (!Room(extraEnd, nameLength)) return "the name runs past the extra data";
    rec.name.resize(nameLength);
    in_.Bytes(rec.name.data(), nameLength);
    // Padding and the additional information blocks are not used.
    in_.Seek(extraEnd);
    return in_.Failed() ? "the data ends" : "";
  }

  void ReadChannelData(const std::vector<TLayerRecord>& records, TPsdLayerList& layers,
                       int64_t end) {
    const std::string& selected = p_.PsdSelectedLayer;
    // Only a measure for progress: each channel counts at the taller of layer and mask. Four
    // channels of a layer 100 high with a mask 120 high count as 480 rows, so the percentage may
    // end below 100.
    int64_t total = 0;
    for (const TLayerRecord& rec : records) {
      if (!selected.empty() && rec.name != selected) continue;
      const int64_t maskHeight = rec.hasMask ? rec.mask.Height() : 0;
      total += static_cast<int64_t>(rec.channels.size()) * std::max(rec.rect.Height(), maskHeight);
    }
    TRowProgress rows(progress_, total);

    // Layers gather here first and reach the caller's list only when the walk gets through.
    TPsdLayerList read;
    for (size_t i = 0; i < records.size(); ++i) {
      const TLayerRecord& rec = records[i];
      TPsdLayer layer;
      layer.PosX = rec.rect.left;
      layer.PosY = rec.rect.top;
      layer.Operation = BlendCodeOfKey(rec.key);
      layer.Opacity = rec.opacity / 255.0;
      layer.Name = rec.name;
      // The flag bit is set for a hidden layer.
      layer.Visible = (rec.flags & 2) == 0;
      layer.Cropped = rec.clipping == 0;
      // Built beside its layer and marked invisible; it is used only if a mask channel gets
      // decoded.
      TPsdLayer mask;
      mask.IsMask = true;
      mask.Visible = false;
      mask.PosX = rec.mask.left;
      mask.PosY = rec.mask.top;
      // Layers not selected are still walked, because their channel lengths lead to the data of
      // the next layer.
      const bool wanted = selected.empty() || rec.name == selected;
      TChannelFault fault;
      for (const TChannelInfo& c : rec.channels) {
        if (!Room(end, c.length))
          return DropLayers(layers, frTruncated,
                            "layer " + std::to_string(i + 1) + ", channel " + std::to_string(c.id) +
                                ": " + std::to_string(c.length) + " bytes declared, " +
                                Remains(end));
        const int64_t channelEnd = in_.Position() + static_cast<int64_t>(c.length);
        // After the first fault the layer's other channels are stepped over undecoded, so later
        // layers are still found.
        if (wanted && fault.category == frNone) {
          if (c.id == kUserMaskChannel) {
            // The mask has a rectangle of its own, and is decoded as grey whatever the document's
            // mode; bitmap documents go without.
            if (rec.hasMask && format_ != px1g) {
              TChannelPlacement p;
              p.kind = depth_ == 16 ? TChannelPlacement::HighByte : TChannelPlacement::Byte;
              DecodeLayerChannel(*mask.Bitmap, px8g, rec.mask, p, channelEnd, rows, fault);
            }
          } else {
            const TChannelPlacement p = PlacementOf(depth_, mode_, c.id);
            if (p.kind != TChannelPlacement::Skip)
              DecodeLayerChannel(*layer.Bitmap, format_, rec.rect, p, channelEnd, rows, fault);
          }
          if (fault.category != frNone)
            progress_.Warn(fault.category, "layer " + std::to_string(i + 1) + ", channel " +
                                               std::to_string(c.id) + ": " + fault.detail);
        }
        // Asked separately because DecodeRows stops on an abort without setting a fault.
        if (progress_.Aborted()) return;
        // The declared length decides where the next channel starts, not the number of bytes
        // decoding consumed.
        in_.Seek(channelEnd);
      }
      // A layer whose channels could not be decoded is left out, and an
      // empty layer takes its mask with it.
      if (fault.category != frNone || layer.Bitmap->IsEmpty()) continue;
      if (format_ == px8p) ApplyTransparencyIndex(*layer.Bitmap);
      read.push_back(std::move(layer));
      if (!mask.Bitmap->IsEmpty()) read.push_back(std::move(mask));
    }
    layers.insert(layers.end(), std::make_move_iterator(read.begin()),
                  std::make_move_iterator(read.end()));
  }

  // One channel of a layer into Target (allocated on the first channel at
  // the rectangle's size).
  void DecodeLayerChannel(TPxBitmap& target, TPxPixelFormat format, const TRectangle& rect,
                          const TChannelPlacement& placement, int64_t end, TRowProgress& rows,
                          TChannelFault& fault) {
    const int64_t width = rect.Width(), height = rect.Height();
    // Not a fault: the bitmap stays empty, and ReadChannelData leaves such a layer out.
    if (width == 0 || height == 0) return;
    const int64_t rowBytes = StoredRowBytes(width, depth_);
    if (!Room(end, 2)) {
      fault = {frTruncated, "no compression field"};
      return;
    }
    const uint16_t compression = in_.U16BE();
    std::vector<uint32_t> sizes;
    if (!CheckRows(compression, rowBytes, height, 1, end, sizes, fault)) return;
    // The single limits come first, so the product is formed only from two 31-bit values and fits
    // in 64 bits.
    if (width > INT32_MAX || height > INT32_MAX || width * height > PxGlobalSettings().MaxPixels) {
      fault = {frTooLarge,
               std::to_string(width) + " x " + std::to_string(height) + " exceeds the pixel limit"};
      return;
    }
    const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    // The first decoded channel allocates the bitmap; the others find it at the right size and add
    // their samples to it.
    if (target.IsEmpty() || target.Width() != w || target.Height() != h) {
      if (!target.Allocate(w, h, format)) {
        fault = {frOutOfMemory, std::to_string(w) + " x " + std::to_string(h)};
        return;
      }
      // A record need not bring every colour channel, and the samples of a missing one stay 0.
      ClearRows(target);
      if (format == px8p) target.Palette() = palette_.empty() ? GreyRamp() : palette_;
    }
    if (!DecodeRows(target, placement, rowBytes, compression, sizes.data(), rows, fault)) return;
  }

  // Checks the row data of Channels channels of Height rows that start here
  // against End, before anything is allocated: raw rows must all be there;
  // packed rows need their size table, sizes that can fill a row and data
  // for all of them. Sizes receives the table.
  bool CheckRows(uint16_t compression, int64_t rowBytes, int64_t height, int64_t channels,
                 int64_t end, std::vector<uint32_t>& sizes, TChannelFault& fault) {
    const int64_t rowCount = height * channels;
    if (compression == kRaw) {
      const int64_t need = rowBytes * rowCount;
      if (rowBytes > 0 && need / rowBytes != rowCount) {
        fault = {frCorrupt, "row data overflows"};
        return false;
      }
      if (!Room(end, static_cast<uint64_t>(need))) {
        fault = {frTruncated, std::to_string(need) + " bytes of rows needed, " + Remains(end)};
        return false;
      }
      return true;
    }
    if (compression != kPackBits) {
      fault = {frUnsupported, "compression " + std::to_string(compression) + " is not decoded"};
      return false;
    }
    const int entryBytes = Psb() ? 4 : 2;
    if (!Room(end, static_cast<uint64_t>(rowCount) * entryBytes)) {
      fault = {frTruncated,
               "row-size table of " + std::to_string(rowCount) + " entries, " + Remains(end)};
      return false;
    }
    sizes.resize(static_cast<size_t>(rowCount));
    // A row of 300 bytes needs three runs, (300 + 127) / 128 * 2 = 6 bytes; a smaller table entry
    // cannot be right.
    const int64_t least = MinPackedBytes(rowBytes);
    uint64_t sum = 0;
    for (int64_t i = 0; i < rowCount; ++i) {
      const uint32_t size = Psb() ? in_.U32BE() : in_.U16BE();
      if (size < least) {
        // The table runs through the channels one after another, so the remainder gives the row
        // within its channel.
        fault = {frCorrupt, "row " + std::to_string(i % height + 1) + " of " +
                                std::to_string(height) + ": " + std::to_string(size) +
                                " packed bytes cannot fill " + std::to_string(rowBytes)};
        return false;
      }
      sizes[static_cast<size_t>(i)] = size;
      sum += size;
    }
    // The position is now behind the entries just read, so the sum is held against what follows
    // them.
    if (!Room(end, sum)) {
      fault = {frTruncated, "packed rows of " + std::to_string(sum) + " bytes, " + Remains(end)};
      return false;
    }
    return true;
  }

  // Decodes the rows of one channel (Sizes: the packed size of each row,
  // ignored for raw data) into Target.
  bool DecodeRows(TPxBitmap& target, const TChannelPlacement& placement, int64_t rowBytes,
                  uint16_t compression, const uint32_t* sizes, TRowProgress& rows,
                  TChannelFault& fault) {
    // Both row buffers are members, so their memory can be reused from row to row and channel to
    // channel.
    row_.resize(static_cast<size_t>(rowBytes));
    TPxBitmap* dest = placement.alpha ? target.AlphaChannel() : &target;
    const int32_t w = target.Width();
    for (int32_t y = 0; y < target.Height(); ++y) {
      if (compression == kRaw) {
        in_.Bytes(row_.data(), rowBytes);
      } else {
        const uint32_t size = sizes[y];
        packed_.resize(size);
        in_.Bytes(packed_.data(), size);
        const int64_t got = tiff::PackBitsDecode(packed_.data(), size, row_.data(), rowBytes);
        // A row that unpacks short is a fault, so bytes of the previous row still in the buffer
        // are never placed.
        if (got < rowBytes) {
          fault = {frCorrupt, "row " + std::to_string(y + 1) + " of " +
                                  std::to_string(target.Height()) + " unpacks to " +
                                  std::to_string(got) + " of " + std::to_string(rowBytes) +
                                  " bytes"};
          return false;
        }
      }
      if (in_.Failed()) {
        fault = {frTruncated, "row " + std::to_string(y + 1) + ": the data ends"};
        return false;
      }
      PlaceRow(placement, row_.data(), rowBytes, dest->Scanline(y), w);
      rows.Step();
      // Returns false with no fault set; callers ask Aborted to tell a stop from bad data.
      if (progress_.Aborted()) return false;
    }
    return true;
  }

  static void ClearRows(TPxBitmap& b) {
    for (int32_t y = 0; y < b.Height(); ++y)
      std::memset(b.Scanline(y), 0, static_cast<size_t>(b.RowLen()));
  }

  void ApplyTransparencyIndex(TPxBitmap& b) {
    // The index stays at -1 when the document names none, and the bitmap then gets no transparency
    // from here.
    if (transparentIndex_ < 0 || b.PixelFormat() != px8p) return;
    TPxBitmap* alpha = b.AlphaChannel();
    for (int32_t y = 0; y < b.Height(); ++y) {
      const uint8_t* s = b.Scanline(y);
      uint8_t* a = alpha->Scanline(y);
      for (int32_t x = 0; x < b.Width(); ++x) a[x] = s[x] == transparentIndex_ ? 0 : 255;
    }
  }

  // --- the merged image

  bool ReadMergedImage(TPxBitmap& bitmap) {
    // The merged image has no length of its own and may run to the end of the stream.
    const int64_t end = in_.Size();
    if (!Room(end, 2)) return Fail(frTruncated, "merged image: the data ends");
    const uint16_t compression = in_.U16BE();
    // Only a leading run of channels is decoded (colours, then alpha);
    // further channels are passed over.
    int decoded = 0;
    // RGB with five channels gives 4: three colours and alpha, with id 4 skipped. An indexed
    // document gives 1, since its channel 1 has no placement.
    while (decoded < channels_ &&
           PlacementOf(depth_, mode_, decoded).kind != TChannelPlacement::Skip)
      ++decoded;
    const int64_t rowBytes = StoredRowBytes(width_, depth_);
    if (int64_t{width_} * height_ > PxGlobalSettings().MaxPixels)
      return Fail(frTooLarge, std::to_string(width_) + " x " + std::to_string(height_) +
                                  " exceeds the pixel limit");
    std::vector<uint32_t> sizes;
    TChannelFault fault;
    if (compression == kPackBits) {
      // The table covers every channel; only the decoded ones are checked.
      const int entryBytes = Psb() ? 4 : 2;
      const int64_t tableBytes = int64_t{channels_} * height_ * entryBytes;
      if (!Room(end, static_cast<uint64_t>(tableBytes)))
        return Fail(frTruncated, "merged image: row-size table of " + std::to_string(tableBytes) +
                                     " bytes, " + Remains(end));
      const int64_t tableEnd = in_.Position() + tableBytes;
      // The entries of the channels passed over lie between the checked
      // entries and the rows: the rows must fit in what follows the table.
      const int64_t unchecked = tableBytes - int64_t{decoded} * height_ * entryBytes;
      if (!CheckRows(compression, rowBytes, height_, decoded, end - unchecked, sizes, fault))
        return Fail(fault.category, "merged image: " + fault.detail);
      // CheckRows stopped after the entries it checked; the rows begin only after the whole table.
      in_.Seek(tableEnd);
    } else if (!CheckRows(compression, rowBytes, height_, decoded, end, sizes, fault)) {
      return Fail(fault.category, "merged image: " + fault.detail);
    }
    if (!bitmap.Allocate(width_, height_, format_))
      return Fail(frOutOfMemory,
                  "merged image of " + std::to_string(width_) + " x " + std::to_string(height_));
    // Alpha is to be present only if a decoded channel or the transparency index supplies it.
    bitmap.RemoveAlphaChannel(false);
    const int colours = format_ == pxCMYK ? 4 : PixelFormatChannels(format_);
    // An RGB document with two channels has no blue, which then stays 0 instead of undefined
    // memory.
    if (decoded < colours) ClearRows(bitmap);
    if (format_ == px8p) bitmap.Palette() = palette_.empty() ? GreyRamp() : palette_;

    // Counts the channels passed over too, so with 4 of 5 decoded the percentage ends at 80.
    TRowProgress rows(progress_, int64_t{channels_} * height_);
    // The channels are stored whole, one after another; each pass starts where the last one left
    // the stream.
    for (int c = 0; c < decoded; ++c) {
      // The table has one entry per row and channel, so channel 2 starts at entry 2 * height. Raw
      // data has no table.
      const uint32_t* channelSizes =
          sizes.empty() ? nullptr : sizes.data() + static_cast<size_t>(c) * height_;
      if (!DecodeRows(bitmap, PlacementOf(depth_, mode_, c), rowBytes, compression, channelSizes,
                      rows, fault)) {
        if (progress_.Aborted()) return false;
        return Fail(fault.category,
                    "merged image, channel " + std::to_string(c) + ": " + fault.detail);
      }
    }
    if (format_ == px8p) ApplyTransparencyIndex(bitmap);
    return true;
  }

  // The layers are to make the image: the merged image that is not read
  // must still be there for the document's size, which bounds the canvas
  // the layers are drawn on by what the data holds.
  bool CheckMergedImage() {
    const int64_t end = in_.Size();
    if (!Room(end, 2)) return Fail(frTruncated, "merged image: the data ends");
    const uint16_t compression = in_.U16BE();
    if (int64_t{width_} * height_ > PxGlobalSettings().MaxPixels)
      return Fail(frTooLarge, std::to_string(width_) + " x " + std::to_string(height_) +
                                  " exceeds the pixel limit");
    if (compression != kRaw && compression != kPackBits) {
      // Deflate, the other scheme in use, packs at most 1032 bytes into one.
      constexpr int64_t kMostPerByte = 1032;
      // For 1000 x 1000 RGB at 8 bits this is 3000000 bytes, and with fewer than 2906 left the
      // declared size cannot be true.
      const int64_t bytes = StoredRowBytes(width_, depth_) * height_ * channels_;
      if (bytes / kMostPerByte > in_.Remaining())
        return Fail(frTruncated, "merged image: " + std::to_string(in_.Remaining()) +
                                     " bytes cannot hold " + std::to_string(width_) + " x " +
                                     std::to_string(height_));
      return true;
    }
    std::vector<uint32_t> sizes;
    TChannelFault fault;
    // Every channel is checked here, while ReadMergedImage checks only those it decodes. The sizes
    // are thrown away.
    if (!CheckRows(compression, StoredRowBytes(width_, depth_), height_, channels_, end, sizes,
                   fault))
      return Fail(fault.category, "merged image: " + fault.detail);
    return true;
  }

  // --- finishing

  void Finish(TPxBitmap& bitmap, TPsdLayerList* layers) {
    // Pixels stay as decoded, and the profile goes along on the merged bitmap for whoever converts
    // it later.
    if (p_.NativePixelFormat) {
      if (!p_.InputProfile.empty()) bitmap.InputProfile = p_.InputProfile;
      return;
    }
    // Settled once, so the layers and the merged image are treated alike.
    useProfile_ = profileFound_ && PxGlobalSettings().ApplyFileProfiles &&
                  !p_.InputProfileApplied && IsValidIccProfile(p_.InputProfile);
    if (layers)
      for (TPsdLayer& layer : *layers)
        if (!layer.IsMask) ToRgb(*layer.Bitmap);
    ToRgb(bitmap);
    // Set as soon as one bitmap, layer or merged image, went through the profile.
    if (profileApplied_) p_.InputProfileApplied = true;
  }

  void ToRgb(TPxBitmap& b) {
    if (b.IsEmpty() || b.PixelFormat() == px1g) return;
    // If the transform declines, the plain conversion below still delivers RGB.
    if (useProfile_ && ConvertWithProfile(b)) {
      profileApplied_ = true;
      return;
    }
    b.SetPixelFormat(px24RGB);
  }

  // Through the file's profile to the output profile; false (B unchanged)
  // when the transform does not apply.
  bool ConvertWithProfile(TPxBitmap& b) {
    const int layout = LayoutOf(b.PixelFormat());
    if (layout < 0) return false;
    TPxBitmap rgb;
    if (!rgb.Allocate(b.Width(), b.Height(), px24RGB)) return false;
    // Rows go into a separate bitmap, so a failure half way leaves the source intact for the plain
    // conversion.
    for (int32_t y = 0; y < b.Height(); ++y)
      if (!TransformWithProfiles(p_.InputProfile, p_.OutputProfile, b.Scanline(y), layout,
                                 rgb.Scanline(y), kLayoutBGR, b.Width()))
        return false;
    b.AssignImage(rgb);
    return true;
  }

  // The one stream position that all steps share and move.
  TByteReader in_;
  TIOParams& p_;
  TProgressRec& progress_;
  uint16_t version_ = 1;
  int channels_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int depth_ = 8;
  int mode_ = cmRGB;
  TPxPixelFormat format_ = pxNone;
  std::vector<TRGB> palette_;
  int transparentIndex_ = -1;
  bool profileFound_ = false;
  bool thumbnailDelivered_ = false;
  // Starts as the caller's wish; a delivered thumbnail turns it off, a missing merged image turns
  // it on.
  bool loadLayers_ = false;
  bool useProfile_ = false;
  bool profileApplied_ = false;
  std::vector<uint8_t> row_;
  std::vector<uint8_t> packed_;
};

}  // namespace

void ReadPsd(TPxStream& stream, TPxBitmap* bitmap, TIOParams& params, TPsdLayerList* layers,
             bool loadLayers, TProgressRec& progress) {
  TPsdReader reader(stream, params, progress);
  reader.Read(bitmap, layers, loadLayers);
}

}  // namespace ardenvale::psd
