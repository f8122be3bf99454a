// Writing: the parameters mapped onto the compressor, the kept marker
// segments and the rows of a px24RGB image.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "formats/jpeg/jpeg_glue.h"
#include "formats/jpeg/jpeg_internal.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/pixel_conv.h"

namespace ardenvale::jpeg {

namespace {

constexpr TColor kWhite = 0xFFFFFF;

// The image the rows come from: the caller's own when it is px24RGB without
// alpha, else a copy converted to px24RGB and blended over white, so the
// caller's image stays as it was.
const TPxBitmap& WorkingImage(const TPxBitmap& bitmap, std::unique_ptr<TPxBitmap>& copy) {
  if (bitmap.PixelFormat() == px24RGB && !bitmap.HasAlphaChannel()) return bitmap;
  copy = std::make_unique<TPxBitmap>();
  copy->Assign(bitmap);
  copy->SetPixelFormat(px24RGB);
  copy->RemoveAlphaChannel(true, kWhite);
  return *copy;
}

// JFIF density fields hold 16 bits; a resolution of 0 (or less) means the
// default one.
UINT16 Density(int32_t dpi, int32_t fallback) {
  const int32_t v = dpi > 0 ? dpi : fallback;
  return static_cast<UINT16>(std::clamp(v, 1, 65535));
}

struct TColourSpaces {
  J_COLOR_SPACE input;
  int components;
  J_COLOR_SPACE file;
};

// The buffer's rows are B, G, R; the library's BGR input order matches them.
TColourSpaces ColourSpacesOf(int32_t jpegColorSpace) {
  switch (jpegColorSpace) {
    case jcsGrey:
      return {JCS_EXT_BGR, 3, JCS_GRAYSCALE};
    case jcsYCbCr:
      return {JCS_EXT_BGR, 3, JCS_YCbCr};
    case jcsCMYK:
      return {JCS_CMYK, 4, JCS_CMYK};
    case jcsYCCK:
      return {JCS_CMYK, 4, JCS_YCCK};
    default:
      return {JCS_EXT_BGR, 3, JCS_RGB};
  }
}

void SetSampling(jpeg_compress_struct& info, int32_t subsampling) {
  int h = 2, v = 2;  // the library's default, 4:2:0
  if (subsampling == 0) v = 1;
  if (subsampling == 2) h = v = 1;
  info.comp_info[0].h_samp_factor = h;
  info.comp_info[0].v_samp_factor = v;
  for (int i = 1; i < 3; ++i) info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
}

bool Configure(jpeg_compress_struct& info, const TPxBitmap& image, const TIOParams& p) {
  const TColourSpaces cs = ColourSpacesOf(p.JpegColorSpace);
  info.image_width = static_cast<JDIMENSION>(image.Width());
  info.image_height = static_cast<JDIMENSION>(image.Height());
  info.input_components = cs.components;
  info.in_color_space = cs.input;
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, cs.file);

  const auto& g = PxGlobalSettings();
  info.density_unit = 1;
  info.X_density = Density(p.DpiX(), g.DefaultDpiX);
  info.Y_density = Density(p.DpiY(), g.DefaultDpiY);
  if (p.JpegDctMethod >= 0 && p.JpegDctMethod <= 2)
    info.dct_method = static_cast<J_DCT_METHOD>(p.JpegDctMethod);
  info.optimize_coding = p.JpegOptimalHuffman ? TRUE : FALSE;
  info.smoothing_factor = std::clamp(p.JpegSmoothing, 0, 100);
  jpeg_set_quality(&info, std::clamp(p.JpegQuality, 1, 100), TRUE);
  if (cs.file == JCS_YCbCr) SetSampling(info, p.JpegChromaSubsampling);
  // The library leaves JFIF out for CMYK; readers still look for it.
  if (cs.file == JCS_CMYK) info.write_JFIF_header = TRUE;
  if (p.JpegProgressive) jpeg_simple_progression(&info);
  return true;
}

bool Writable(const TPxMarker& m) {
  const bool app = m.Type >= kApp0 && m.Type <= 0xEF;
  // The library writes the Adobe segment itself from the colour space.
  return (app || m.Type == kCom) && m.Type != kApp14 && m.Data.size() <= kMaxSegmentPayload;
}

}  // namespace

void WriteJpegStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress) {
  if (bitmap.IsEmpty()) {
    progress.Fail(frUnsupported, "the image is empty");
    return;
  }
  std::unique_ptr<TPxBitmap> copy;
  const TPxBitmap& image = WorkingImage(bitmap, copy);

  TJpegCompressor c(progress.Aborting, stream);
  // A short write stops the library's output; anything else is the
  // library's own failure.
  auto failed = [&] {
    if (c.dest.writeFailed)
      progress.Fail(frIOError, kShortWriteDetail);
    else
      progress.Fail(JpegFailureCategory(c.err.errorCode), JpegErrorText(c.err));
  };
  if (!c.Create()) return failed();
  jpeg_compress_struct& info = c.info;
  if (!JpegTry(c.err, [&] { Configure(info, image, params); })) return failed();
  if (!JpegTry(c.err, [&] { jpeg_start_compress(&info, TRUE); })) return failed();

  if (!params.InputProfile.empty() && !params.InputProfileApplied) JpegIccToMarkers(params);
  SortJpegMarkers(params.JpegMarkers);
  const TPxMarkerList& markers = params.JpegMarkers;
  const bool written = JpegTry(c.err, [&] {
    for (const TPxMarker& m : markers) {
      if (Writable(m))
        jpeg_write_marker(&info, m.Type, m.Data.data(), static_cast<unsigned int>(m.Data.size()));
    }
  });
  if (!written) return failed();

  const int32_t width = image.Width(), height = image.Height();
  const bool cmykInput = info.in_color_space == JCS_CMYK;
  std::vector<uint8_t> buffer(cmykInput ? static_cast<size_t>(width) * 4 : 0);
  progress.PercentPerStep = 100.0 / height;
  int lastPercent = -1;
  for (int32_t y = 0; y < height && !progress.Aborted(); ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(image.Scanline(y));
    if (cmykInput) {
      PxGlobalSettings().ConvertPixelRow(row, kLayoutBGR, buffer.data(), nullptr, width,
                                         kLayoutCMYK);
      row = buffer.data();
    }
    if (!JpegTry(c.err, [&] { jpeg_write_scanlines(&info, &row, 1); })) return failed();
    progress.Value = y + 1;
    const int percent = static_cast<int>(int64_t{y + 1} * 100 / height);
    if (percent != lastPercent) {
      progress.Report(percent);
      lastPercent = percent;
    }
  }
  if (!progress.Aborted() && !JpegTry(c.err, [&] { jpeg_finish_compress(&info); })) return failed();
  if (c.dest.writeFailed) failed();
}

}  // namespace ardenvale::jpeg
