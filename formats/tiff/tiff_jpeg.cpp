/*
 * Wraps libjpeg for the TIFF code: RunDecode serves both full decodes and header reads, and
 * JpegEncode builds a complete stream in memory from a row callback. The library calls run inside
 * JpegTry, which turns a library error into a false result; RunDecode then stores the category and
 * text in the image, and warnings reach the same image through a callback. The order within a
 * decode is fixed: tables, header, output colour space, start, size check, allocation, rows,
 * finish.
 */
#include "formats/tiff/tiff_jpeg.h"

#include <new>
#include <string>

#include "formats/jpeg/jpeg_glue.h"
#include "imaging/core/stream.h"

namespace ardenvale::tiff {

namespace {

// Keeps the library's warnings, each text once and not without end.
void CollectWarning(void* context, int code, const char* text) {
  auto* image = static_cast<TJpegImage*>(context);
  try {
    TIOMessage m{jpeg::JpegWarningCategory(code), text};
    // A damaged stream can raise the same warning again and again, so repeats are dropped and the
    // list stops growing at kMaxWarnings.
    for (const TIOMessage& w : image->Warnings)
      if (w == m) return;
    if (image->Warnings.size() < TIOStatus::kMaxWarnings) image->Warnings.push_back(std::move(m));
  } catch (...) {
    // A lost warning is better than an exception through the library.
  }
}

bool LibraryFailed(const jpeg::TJpegErrorMgr& err, TJpegImage& image) {
  image.Error = {jpeg::JpegFailureCategory(err.errorCode), jpeg::JpegErrorText(err)};
  return false;
}

bool RunDecode(const uint8_t* tables, size_t tablesSize, const uint8_t* data, size_t size,
               TJpegOutput output, bool headerOnly, int64_t maxPixels, TJpegImage& image) {
  bool aborting = false;
  jpeg::TJpegDecompressor d(aborting);
  d.err.onWarning = CollectWarning;
  d.err.warningContext = &image;
  if (!d.Create()) return LibraryFailed(d.err, image);
  jpeg_decompress_struct& info = d.info;
  TPxSpanStream tablesStream(tables, static_cast<int64_t>(tablesSize));
  TPxSpanStream dataStream(data, static_cast<int64_t>(size));
  // A tables stream holds no image, hence the FALSE. The tables it defines stay in the
  // decompressor and serve the second header read, which is why both streams go through the same
  // object.
  if (tables && tablesSize > 0) {
    d.AttachSource(tablesStream);
    if (!jpeg::JpegTry(d.err, [&] { jpeg_read_header(&info, FALSE); }))
      return LibraryFailed(d.err, image);
  }
  d.AttachSource(dataStream);
  int header = 0;
  if (!jpeg::JpegTry(d.err, [&] { header = jpeg_read_header(&info, TRUE); }))
    return LibraryFailed(d.err, image);
  if (header != JPEG_HEADER_OK) {
    image.Error = {frCorrupt, "the JPEG data holds no image"};
    return false;
  }
  image.Width = static_cast<int32_t>(info.image_width);
  image.Height = static_cast<int32_t>(info.image_height);
  image.Components = info.num_components;
  // Header-only calls leave before the pixel limit is tested, so JpegReadSize can pass 0 for it.
  if (headerOnly) return true;
  if (output == TJpegOutput::Raw) {
    // With both spaces unknown the library hands the components over unconverted.
    info.jpeg_color_space = JCS_UNKNOWN;
    info.out_color_space = JCS_UNKNOWN;
  } else if (output == TJpegOutput::YCbCrToRGB) {
    // Only three components can be Y, Cb, Cr; another count, such as a lone grey channel, is
    // passed through as stored.
    if (info.num_components == 3) {
      info.jpeg_color_space = JCS_YCbCr;
      info.out_color_space = JCS_RGB;
    } else {
      info.jpeg_color_space = JCS_UNKNOWN;
      info.out_color_space = JCS_UNKNOWN;
    }
  }
  if (!jpeg::JpegTry(d.err, [&] { jpeg_start_decompress(&info); }))
    return LibraryFailed(d.err, image);
  // The output fields are settled by jpeg_start_decompress, so they replace the header values
  // before the size check and the allocation.
  image.Width = static_cast<int32_t>(info.output_width);
  image.Height = static_cast<int32_t>(info.output_height);
  image.Components = info.output_components;
  image.Cmyk = info.out_color_space == JCS_CMYK;
  if (image.Width <= 0 || image.Height <= 0) {
    image.Error = {frCorrupt, "the JPEG image has no pixels"};
    return false;
  }
  if (static_cast<int64_t>(image.Width) * image.Height > maxPixels) {
    image.Error = {frTooLarge, PixelLimitDetail(image.Width, image.Height)};
    return false;
  }
  const size_t stride =
      static_cast<size_t>(image.Width) * static_cast<size_t>(image.Components);
  try {
    image.Pixels.assign(stride * static_cast<size_t>(image.Height), 0);
  } catch (const std::bad_alloc&) {
    image.Error = {frOutOfMemory, AllocationDetail(image.Width, image.Height)};
    return false;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.Pixels.data() + stride * info.output_scanline;
    JDIMENSION got = 0;
    if (!jpeg::JpegTry(d.err, [&] { got = jpeg_read_scanlines(&info, &row, 1); }))
      return LibraryFailed(d.err, image);
    if (got != 1) break;
    // Counted after each row, so when a later row raises an error the caller still knows how many
    // rows of Pixels are good; the rest stay zero.
    image.RowsDecoded = static_cast<int32_t>(info.output_scanline);
  }
  if (!jpeg::JpegTry(d.err, [&] { jpeg_finish_decompress(&info); }))
    return LibraryFailed(d.err, image);
  return image.RowsDecoded == image.Height;
}

}  // namespace

bool JpegDecode(const uint8_t* tables, size_t tablesSize, const uint8_t* data, size_t size,
                TJpegOutput output, int64_t maxPixels, TJpegImage& image) {
  image = TJpegImage{};
  if (!data || size < 4) {
    image.Error = {frTruncated, "no JPEG data"};
    return false;
  }
  return RunDecode(tables, tablesSize, data, size, output, false, maxPixels, image);
}

bool JpegReadSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height,
                  int32_t& components) {
  if (!data || size < 4) return false;
  TJpegImage image;
  if (!RunDecode(nullptr, 0, data, size, TJpegOutput::Auto, true, 0, image)) return false;
  width = image.Width;
  height = image.Height;
  components = image.Components;
  return true;
}

bool JpegEncode(const TJpegEncodeOptions& o,
                const std::function<void(int32_t y, uint8_t* row)>& row,
                std::vector<uint8_t>& out) {
  out.clear();
  // 65500 is libjpeg's own limit for a side.
  if (o.Width <= 0 || o.Height <= 0 || o.Width > 65500 || o.Height > 65500) return false;
  int inComponents = 3;
  J_COLOR_SPACE inSpace = JCS_RGB;
  switch (o.Input) {
    case TJpegInput::Grey:
      inComponents = 1;
      inSpace = JCS_GRAYSCALE;
      break;
    case TJpegInput::RGB:
      inComponents = 3;
      inSpace = JCS_RGB;
      break;
    case TJpegInput::CMYK:
      inComponents = 4;
      inSpace = JCS_CMYK;
      break;
  }
  J_COLOR_SPACE fileSpace = JCS_YCbCr;
  // The file space must suit the number of input channels, so a request is moved to its nearest
  // relative: three channels asked for CMYK become YCbCr, four asked for YCbCr become YCCK.
  switch (o.File) {
    case TJpegFileColour::Grey:
      fileSpace = JCS_GRAYSCALE;
      break;
    case TJpegFileColour::RGB:
      fileSpace = inComponents == 4 ? JCS_CMYK : JCS_RGB;
      break;
    case TJpegFileColour::YCbCr:
      fileSpace = inComponents == 4 ? JCS_YCCK : JCS_YCbCr;
      break;
    case TJpegFileColour::CMYK:
      fileSpace = inComponents == 4 ? JCS_CMYK : JCS_YCbCr;
      break;
    case TJpegFileColour::YCCK:
      fileSpace = inComponents == 4 ? JCS_YCCK : JCS_YCbCr;
      break;
  }
  if (inComponents == 1) fileSpace = JCS_GRAYSCALE;
  const int quality = o.Quality < 1 ? 1 : (o.Quality > 100 ? 100 : o.Quality);

  TPxMemoryStream stream;
  bool aborting = false;
  jpeg::TJpegCompressor c(aborting, stream);
  if (!c.Create()) return false;
  jpeg_compress_struct& info = c.info;
  const bool configured = jpeg::JpegTry(c.err, [&] {
    info.image_width = static_cast<JDIMENSION>(o.Width);
    info.image_height = static_cast<JDIMENSION>(o.Height);
    info.input_components = inComponents;
    info.in_color_space = inSpace;
    // jpeg_set_defaults reads in_color_space and chooses a file space and quality itself, so the
    // input fields must be set before it and the two calls below must follow it.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, fileSpace);
    jpeg_set_quality(&info, quality, TRUE);
    if (o.DpiX > 0 && o.DpiY > 0) {
      info.density_unit = 1;
      info.X_density = static_cast<UINT16>(o.DpiX > 65535 ? 65535 : o.DpiX);
      info.Y_density = static_cast<UINT16>(o.DpiY > 65535 ? 65535 : o.DpiY);
    }
    jpeg_start_compress(&info, TRUE);
  });
  if (!configured) return false;
  // Four bytes a pixel is the widest input, so the buffer fits each of the three row layouts.
  std::vector<uint8_t> rowBuf(static_cast<size_t>(o.Width) * 4);
  for (int32_t y = 0; y < o.Height; ++y) {
    row(y, rowBuf.data());
    JSAMPROW line = rowBuf.data();
    if (!jpeg::JpegTry(c.err, [&] { jpeg_write_scanlines(&info, &line, 1); })) return false;
  }
  if (!jpeg::JpegTry(c.err, [&] { jpeg_finish_compress(&info); }) || aborting) return false;
  out = std::move(stream.Data());
  return !out.empty();
}

// Walks the stream marker by marker. FF E0 00 10 moves on 2 + 16 = 18 bytes, so an FF D9 inside a
// segment is not taken for the end. Coded data after a scan header is searched byte by byte, where
// a stuffed FF 00 takes the two-byte step. A length that leads past the data ends the loop and
// returns size.
size_t JpegStreamLength(const uint8_t* d, size_t size) {
  size_t pos = 0;
  while (pos + 1 < size) {
    if (d[pos] != 0xFF) {
      ++pos;
      continue;
    }
    const uint8_t m = d[pos + 1];
    if (m == 0xD9) return pos + 2;
    if ((m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE)) {
      if (pos + 3 >= size) return size;
      const size_t len = (static_cast<size_t>(d[pos + 2]) << 8) | d[pos + 3];
      pos += 2 + len;
    } else {
      pos += 2;
    }
  }
  return size;
}

}  // namespace ardenvale::tiff
