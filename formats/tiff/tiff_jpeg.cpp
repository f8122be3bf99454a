#include "formats/tiff/tiff_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>

namespace ardenvale::tiff {

// libjpeg reports fatal errors through error_exit, which must not return.
// It long-jumps back into the Run* functions below; those hold only plain
// data, so no C++ destructor is skipped.
namespace {

struct ErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

extern "C" void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  longjmp(err->jump, 1);
}

extern "C" void JpegSilentMessage(j_common_ptr) {}

struct DecodeJob {
  const uint8_t* tables;
  size_t tablesSize;
  const uint8_t* data;
  size_t size;
  int output;  // TJpegOutput
  int headerOnly;
  int64_t maxPixels;
  uint8_t* (*allocate)(void* user, int32_t width, int32_t height, int32_t components);
  void* user;
  int32_t width;
  int32_t height;
  int32_t components;
  int32_t rows;
  int cmyk;
};

int RunDecode(DecodeJob* job) {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.output_message = JpegSilentMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  if (job->tables && job->tablesSize > 0) {
    jpeg_mem_src(&cinfo, job->tables, static_cast<unsigned long>(job->tablesSize));
    jpeg_read_header(&cinfo, FALSE);
  }
  jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  job->width = static_cast<int32_t>(cinfo.image_width);
  job->height = static_cast<int32_t>(cinfo.image_height);
  job->components = cinfo.num_components;
  if (job->headerOnly) {
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  if (job->output == static_cast<int>(TJpegOutput::Raw)) {
    cinfo.jpeg_color_space = JCS_UNKNOWN;
    cinfo.out_color_space = JCS_UNKNOWN;
  } else if (job->output == static_cast<int>(TJpegOutput::YCbCrToRGB)) {
    if (cinfo.num_components == 3) {
      cinfo.jpeg_color_space = JCS_YCbCr;
      cinfo.out_color_space = JCS_RGB;
    } else {
      cinfo.jpeg_color_space = JCS_UNKNOWN;
      cinfo.out_color_space = JCS_UNKNOWN;
    }
  }
  jpeg_start_decompress(&cinfo);
  job->width = static_cast<int32_t>(cinfo.output_width);
  job->height = static_cast<int32_t>(cinfo.output_height);
  job->components = cinfo.output_components;
  job->cmyk = cinfo.out_color_space == JCS_CMYK;
  if (job->width <= 0 || job->height <= 0 ||
      static_cast<int64_t>(job->width) * job->height > job->maxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  uint8_t* pixels = job->allocate(job->user, job->width, job->height, job->components);
  if (!pixels) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  const size_t stride = static_cast<size_t>(job->width) * static_cast<size_t>(job->components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + stride * cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    job->rows = static_cast<int32_t>(cinfo.output_scanline);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return job->rows == job->height;
}

struct EncodeJob {
  int32_t width;
  int32_t height;
  int inComponents;
  J_COLOR_SPACE inSpace;
  J_COLOR_SPACE fileSpace;
  int quality;
  int32_t dpiX;
  int32_t dpiY;
  void (*fill)(void* user, int32_t y, uint8_t* row);
  void* user;
  uint8_t* rowBuf;
  unsigned char* out;
  unsigned long outSize;
};

int RunEncode(EncodeJob* job) {
  jpeg_compress_struct cinfo;
  ErrorMgr err;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.output_message = JpegSilentMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &job->out, &job->outSize);
  cinfo.image_width = static_cast<JDIMENSION>(job->width);
  cinfo.image_height = static_cast<JDIMENSION>(job->height);
  cinfo.input_components = job->inComponents;
  cinfo.in_color_space = job->inSpace;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, job->fileSpace);
  jpeg_set_quality(&cinfo, job->quality, TRUE);
  if (job->dpiX > 0 && job->dpiY > 0) {
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(job->dpiX > 65535 ? 65535 : job->dpiX);
    cinfo.Y_density = static_cast<UINT16>(job->dpiY > 65535 ? 65535 : job->dpiY);
  }
  jpeg_start_compress(&cinfo, TRUE);
  for (int32_t y = 0; y < job->height; ++y) {
    job->fill(job->user, y, job->rowBuf);
    JSAMPROW row = job->rowBuf;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 1;
}

uint8_t* AllocateImage(void* user, int32_t width, int32_t height, int32_t components) {
  auto* image = static_cast<TJpegImage*>(user);
  try {
    image->Pixels.assign(
        static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(components),
        0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return image->Pixels.data();
}

void FillRow(void* user, int32_t y, uint8_t* row) {
  (*static_cast<const std::function<void(int32_t, uint8_t*)>*>(user))(y, row);
}

}  // namespace

bool JpegDecode(const uint8_t* tables, size_t tablesSize, const uint8_t* data, size_t size,
                TJpegOutput output, int64_t maxPixels, TJpegImage& image) {
  image = TJpegImage{};
  if (!data || size < 4) return false;
  DecodeJob job{};
  job.tables = tables;
  job.tablesSize = tablesSize;
  job.data = data;
  job.size = size;
  job.output = static_cast<int>(output);
  job.maxPixels = maxPixels;
  job.allocate = AllocateImage;
  job.user = &image;
  const bool ok = RunDecode(&job) != 0;
  image.Width = job.width;
  image.Height = job.height;
  image.Components = job.components;
  image.Cmyk = job.cmyk != 0;
  image.RowsDecoded = job.rows;
  return ok;
}

bool JpegReadSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height,
                  int32_t& components) {
  if (!data || size < 4) return false;
  DecodeJob job{};
  job.data = data;
  job.size = size;
  job.headerOnly = 1;
  if (!RunDecode(&job)) return false;
  width = job.width;
  height = job.height;
  components = job.components;
  return true;
}

bool JpegEncode(const TJpegEncodeOptions& o,
                const std::function<void(int32_t y, uint8_t* row)>& row,
                std::vector<uint8_t>& out) {
  out.clear();
  if (o.Width <= 0 || o.Height <= 0 || o.Width > 65500 || o.Height > 65500) return false;
  EncodeJob job{};
  job.width = o.Width;
  job.height = o.Height;
  switch (o.Input) {
    case TJpegInput::Grey:
      job.inComponents = 1;
      job.inSpace = JCS_GRAYSCALE;
      break;
    case TJpegInput::RGB:
      job.inComponents = 3;
      job.inSpace = JCS_RGB;
      break;
    case TJpegInput::CMYK:
      job.inComponents = 4;
      job.inSpace = JCS_CMYK;
      break;
  }
  switch (o.File) {
    case TJpegFileColour::Grey:
      job.fileSpace = JCS_GRAYSCALE;
      break;
    case TJpegFileColour::RGB:
      job.fileSpace = job.inComponents == 4 ? JCS_CMYK : JCS_RGB;
      break;
    case TJpegFileColour::YCbCr:
      job.fileSpace = job.inComponents == 4 ? JCS_YCCK : JCS_YCbCr;
      break;
    case TJpegFileColour::CMYK:
      job.fileSpace = job.inComponents == 4 ? JCS_CMYK : JCS_YCbCr;
      break;
    case TJpegFileColour::YCCK:
      job.fileSpace = job.inComponents == 4 ? JCS_YCCK : JCS_YCbCr;
      break;
  }
  if (job.inComponents == 1) job.fileSpace = JCS_GRAYSCALE;
  job.quality = o.Quality < 1 ? 1 : (o.Quality > 100 ? 100 : o.Quality);
  job.dpiX = o.DpiX;
  job.dpiY = o.DpiY;
  job.fill = FillRow;
  job.user = const_cast<std::function<void(int32_t, uint8_t*)>*>(&row);
  std::vector<uint8_t> rowBuf(static_cast<size_t>(o.Width) * 4);
  job.rowBuf = rowBuf.data();
  const bool ok = RunEncode(&job) != 0;
  if (job.out) {
    if (ok) out.assign(job.out, job.out + job.outSize);
    std::free(job.out);
  }
  return ok && !out.empty();
}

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
