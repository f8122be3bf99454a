// The EXIF thumbnail as a TIFF page: the routines the EXIF block code calls
// to decode and encode it (installed by Register_tiff).

#include <algorithm>
#include <memory>
#include <vector>

#include "formats/exif/exif.h"
#include "formats/tiff/tiff.h"
#include "formats/tiff/tiff_internal.h"
#include "formats/tiff/tiff_jpeg.h"

namespace ardenvale::tiff {

namespace {

// Thumbnails larger than this a side are not kept.
constexpr int32_t kMaxThumbnailSide = 400;

// A JPEG interchange stream (compression 6) or a page of any other scheme.
std::shared_ptr<const TPxBitmap> ReadThumbnail(TByteReader& reader, const TTiffHeader& header,
                                               uint64_t offset) {
  TPxTIFFIFDReader ifd(reader, header.BigEndian, header.BigTiff);
  if (!ifd.Load(offset)) return nullptr;
  auto bitmap = std::make_shared<TPxBitmap>();
  // An offset cannot be negative, so the fallback -1 marks a page without an interchange stream,
  // which is read as an ordinary page below.
  const int64_t at = ifd.Value(tagJpegInterchangeFormat, -1);
  if (at >= 0) {
    if (at >= reader.Size()) return nullptr;
    int64_t len = ifd.Value(tagJpegInterchangeFormatLength, reader.Size() - at);
    // Keeps the length inside the data: with 1000 bytes, an offset of 900 and a stated length of
    // 300, 100 bytes are read.
    len = std::clamp<int64_t>(len, 0, reader.Size() - at);
    reader.Seek(at);
    const std::vector<uint8_t> jpeg = reader.Vector(len);
    int32_t w = 0, h = 0, comps = 0;
    // The size comes from the JPEG header, so a picture over 400 a side is refused before it is
    // decoded.
    if (!JpegReadSize(jpeg.data(), jpeg.size(), w, h, comps) || w > kMaxThumbnailSide ||
        h > kMaxThumbnailSide)
      return nullptr;
    TJpegImage img;
    if (!JpegDecode(nullptr, 0, jpeg.data(), jpeg.size(), TJpegOutput::Auto,
                    kMaxThumbnailSide * kMaxThumbnailSide, img))
      return nullptr;
    bitmap->Allocate(img.Width, img.Height, px24RGB);
    // Room for one row of four samples per pixel, used only for CMYK.
    std::vector<uint8_t> tmp(static_cast<size_t>(img.Width) * 4);
    for (int32_t y = 0; y < img.Height; ++y) {
      const uint8_t* s = img.Pixels.data() + static_cast<size_t>(y) * img.Width * img.Components;
      uint8_t* d = bitmap->Scanline(y);
      if (img.Components == 1) {
        // Grey is copied into all three channels, since the bitmap is always 24-bit.
        for (int32_t x = 0; x < img.Width; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
      } else if (img.Cmyk) {
        // The samples are inverted into tmp before conversion, which leaves the decoded image as
        // it was.
        for (size_t i = 0; i < tmp.size(); ++i) tmp[i] = static_cast<uint8_t>(255 - s[i]);
        ConvertPixels(tmp.data(), 2, d, nullptr, img.Width, 1);
      } else {
        ConvertPixels(s, 0, d, nullptr, img.Width, 1);
      }
    }
    return bitmap;
  }
  TIOParams thumbParams;
  thumbParams.ClearInfo();
  bool aborting = false;
  TProgressRec progress(aborting);
  TPageReadOptions options;
  options.MaxSide = kMaxThumbnailSide;
  options.ReadMetadata = false;
  if (!ReadTiffPage(ifd, *bitmap, thumbParams, options, progress, nullptr)) return nullptr;
  // Both paths return 24-bit pixels, whatever format the page had.
  if (bitmap->PixelFormat() != px24RGB) bitmap->SetPixelFormat(px24RGB);
  return bitmap;
}

// Written as an old-style JPEG page at 72 dpi.
bool AppendThumbnail(TPxMemoryStream& block, const TPxBitmap& thumbnail, int32_t jpegQuality) {
  // Works on a copy, because the thumbnail is const and its pixel format may have to change.
  TPxBitmap thumb;
  thumb.Assign(thumbnail);
  if (thumb.PixelFormat() != px24RGB) thumb.SetPixelFormat(px24RGB);
  TIOParams tp;
  tp.SetImageIndex(1);
  // Compression 6 stores the JPEG interchange stream that ReadThumbnail looks for first.
  tp.TiffCompression = 6;
  tp.TiffJpegQuality = jpegQuality;
  tp.SetDpi(72);
  bool aborting = false;
  TProgressRec progress(aborting);
  // The flag is tested after the write, so a write that was aborted counts as failed even with a
  // nonzero result.
  return WriteTiffStream(block, true, thumb, progress, tp) != 0 && !aborting;
}

}  // namespace

// Read and Append are set on one coder and handed over together, so the EXIF code reaches TIFF
// through these two pointers alone.
void InstallExifThumbnailCoder() {
  TExifThumbnailCoder coder;
  coder.Read = ReadThumbnail;
  coder.Append = AppendThumbnail;
  SetExifThumbnailCoder(coder);
}

}  // namespace ardenvale::tiff
