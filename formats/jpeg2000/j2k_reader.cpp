/*
 * Decodes JPEG 2000 data with OpenJPEG into a bitmap and its parameters. ReadJ2kStream has
 * ScanJ2kLayout check the headers before OpenJPEG reads them, and stops after the parameters when
 * only those are wanted. After decoding, the components are sorted into colours and opacity,
 * checked, and copied row by row through the lookup tables of TPlane and the depth conversion of
 * TScale. ComponentsUsable has to run before the copying, because PlaneOf and ScaleOf divide and
 * shift by component fields without testing them.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "formats/jpeg2000/j2k_layout.h"
#include "formats/jpeg2000/jpeg2000.h"
#include "formats/jpeg2000/opj_glue.h"
#include "imaging/core/arith.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

namespace {

using namespace j2k;

enum class TFamily { Grey, RGB, YCbCr };

// Which components make the picture: grey (one), RGB or YCbCr (three), and
// the opacity component when there is one.
struct TComponentMap {
  TFamily Family = TFamily::Grey;
  // Indices into the image's components; grey uses only the first entry.
  int Colour[3] = {0, 0, 0};
  // -1 when the picture has no opacity component.
  int Alpha = -1;
};

// A declared colour space wins over the guess from the component count. The function runs on the
// header, so that an unsupported space is refused before the costly decoding, and again on the
// decoded image.
bool DecideFamily(const opj_image_t& image, TFamily& family, TProgressRec& progress) {
  const OPJ_UINT32 n = image.numcomps;
  switch (image.color_space) {
    case OPJ_CLRSPC_GRAY:
      family = TFamily::Grey;
      return true;
    case OPJ_CLRSPC_SRGB:
      family = TFamily::RGB;
      return true;
    case OPJ_CLRSPC_SYCC:
      family = TFamily::YCbCr;
      return true;
    case OPJ_CLRSPC_CMYK:
      progress.Fail(frUnsupported, "CMYK colour space");
      return false;
    case OPJ_CLRSPC_EYCC:
      progress.Fail(frUnsupported, "e-YCC colour space");
      return false;
    default:
      break;
  }
  // A bare code stream (or a JP2 file with an ICC profile) says nothing of
  // its colours: one or two components are grey, more are RGB, unless the
  // second and third are sub-sampled as chroma is.
  if (n <= 2) {
    family = TFamily::Grey;
  } else if (n == 3 && image.comps[0].dx == 1 && image.comps[0].dy == 1 &&
             (image.comps[1].dx > 1 || image.comps[1].dy > 1) &&
             image.comps[1].dx == image.comps[2].dx && image.comps[1].dy == image.comps[2].dy) {
    // Steps of 1, 2, 2 end up here, while 1, 1, 1 is taken as RGB.
    family = TFamily::YCbCr;
  } else {
    family = TFamily::RGB;
  }
  return true;
}

bool MapComponents(const opj_image_t& image, TFamily family, TComponentMap& map,
                   TProgressRec& progress) {
  const int n = static_cast<int>(image.numcomps);
  map.Family = family;
  const int colours = family == TFamily::Grey ? 1 : 3;
  if (n < colours) {
    progress.Fail(frCorrupt, std::string(family == TFamily::RGB ? "RGB" : "YCbCr") +
                                 " image with " + std::to_string(n) + " components");
    return false;
  }
  // The colours are the first components in order; opacity is looked for only behind them, and the
  // first one flagged is used.
  for (int i = 0; i < colours; ++i) map.Colour[i] = i;
  for (int i = colours; i < n && map.Alpha < 0; ++i)
    if (image.comps[i].alpha) map.Alpha = i;
  // Without a channel definition the component after the colours is taken
  // as opacity: grey + alpha and RGBA code streams carry it there.
  if (map.Alpha < 0 && n == colours + 1) map.Alpha = colours;
  return true;
}

// Sample scaling. Depths above 8 keep their top 8 bits; lower depths are
// stretched so that their largest value becomes 255 (shifting alone would
// make white 128 at one bit and 240 at four).
struct TScale {
  int Precision = 8;
  int32_t Offset = 0;  // added to signed samples
  int32_t Max = 255;
  // Lossy coding can overshoot the nominal range, hence the clamp. A signed 8-bit sample has an
  // offset of 128, so -128 becomes 0 and 127 becomes 255.
  int32_t Sample(int32_t s) const { return std::clamp(s + Offset, 0, Max); }
  uint8_t To8(int32_t s) const {
    const int32_t v = Sample(s);
    if (Precision == 8) return static_cast<uint8_t>(v);
    if (Precision > 8) return static_cast<uint8_t>(v >> (Precision - 8));
    // Adding half of Max rounds to the nearest value: at four bits 15 gives 255, and 8 gives (2040
    // + 7) / 15 = 136.
    return static_cast<uint8_t>((v * 255 + Max / 2) / Max);
  }
  // 9..16 bits to a full 16-bit word (the top bits repeated below).
  uint16_t To16(int32_t s) const {
    const auto v = static_cast<uint32_t>(Sample(s));
    if (Precision >= 16) return static_cast<uint16_t>(v);
    // At 12 bits the shift is 4: 0xABC becomes 0xABC0 | 0xA = 0xABCA, and 0xFFF becomes 0xFFFF.
    // Depths below 8 would make the right shift negative; FormatOf picks px16g only above 8 bits.
    const int shift = 16 - Precision;
    return static_cast<uint16_t>((v << shift) | (v >> (Precision - shift)));
  }
};

TScale ScaleOf(const opj_image_comp_t& c) {
  TScale s;
  s.Precision = static_cast<int>(c.prec);
  // Needs a depth of 1 to 16, which ComponentsUsable has checked; 12 bits give 4095. A depth of 0
  // would break the shift by prec - 1 below.
  s.Max = static_cast<int32_t>((uint32_t{1} << c.prec) - 1);
  s.Offset = c.sgnd ? static_cast<int32_t>(uint32_t{1} << (c.prec - 1)) : 0;
  return s;
}

// One component as the bitmap's rows see it: sample (x, y) of the image
// area lies at Data[RowStart(y) + Column[x]].
struct TPlane {
  const OPJ_INT32* Data = nullptr;
  TScale Scale;
  std::vector<uint32_t> Column;
  std::vector<uint64_t> Row;
};

// Sub-sampled components and offsets: the sample that covers reference grid
// position X is floor(X / step) less the component's own origin.
TPlane PlaneOf(const opj_image_t& image, const opj_image_comp_t& c, int32_t width, int32_t height) {
  TPlane p;
  p.Data = c.data;
  p.Scale = ScaleOf(c);
  p.Column.resize(static_cast<size_t>(width));
  p.Row.resize(static_cast<size_t>(height));
  // The divisions are done once per column and once per row here, so that StoreRows only adds two
  // table entries for each sample.
  for (int32_t x = 0; x < width; ++x) {
    // With dx = 2 and both origins 0, columns 0 and 1 share sample 0. With an image origin of 1
    // and a component origin of 1, column 0 gives 0 - 1 = -1, which the clamp turns into 0. The
    // upper bound needs w to be at least 1.
    const int64_t at = (int64_t{image.x0} + x) / c.dx - int64_t{c.x0};
    p.Column[static_cast<size_t>(x)] = static_cast<uint32_t>(std::clamp<int64_t>(at, 0, c.w - 1));
  }
  for (int32_t y = 0; y < height; ++y) {
    const int64_t at = (int64_t{image.y0} + y) / c.dy - int64_t{c.y0};
    // The component's width is already multiplied in, so the entry is the index of the row's first
    // sample.
    p.Row[static_cast<size_t>(y)] =
        static_cast<uint64_t>(std::clamp<int64_t>(at, 0, c.h - 1)) * c.w;
  }
  return p;
}

bool ComponentsUsable(const opj_image_t& image, const TComponentMap& map, TProgressRec& progress) {
  auto check = [&](int index) {
    // Lets the -1 of a missing opacity component pass.
    if (index < 0) return true;
    const opj_image_comp_t& c = image.comps[index];
    if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0) {
      progress.Fail(frCorrupt, "component " + std::to_string(index) + " was not decoded");
      return false;
    }
    // SIZ was held to 16 bits before, but a JP2 palette brings depths of its own.
    if (c.prec < 1 || c.prec > 16) {
      progress.Fail(frUnsupported, "component " + std::to_string(index) + ": " +
                                       std::to_string(c.prec) + "-bit samples");
      return false;
    }
    return true;
  };
  const int colours = map.Family == TFamily::Grey ? 1 : 3;
  for (int i = 0; i < colours; ++i)
    if (!check(map.Colour[i])) return false;
  return check(map.Alpha);
}

TPxPixelFormat FormatOf(const opj_image_t& image, const TComponentMap& map) {
  if (map.Family != TFamily::Grey) return px24RGB;
  const OPJ_UINT32 p = image.comps[map.Colour[0]].prec;
  if (p == 1) return px1g;
  if (p == 8) return px8g;
  // Grey of 2 to 7 bits is stored as px24RGB with three equal bytes; 9 to 16 bits go to px16g.
  if (p < 8) return px24RGB;
  return px16g;
}

uint8_t ClampRound(double v) {
  // The clamp comes before the narrowing cast; otherwise 433 would wrap to 177 instead of becoming
  // 255.
  return static_cast<uint8_t>(std::clamp(RoundHalfEven(v), int64_t{0}, int64_t{255}));
}

void StoreRows(const opj_image_t& image, const TComponentMap& map, TPxBitmap& bitmap,
               TProgressRec& progress) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const int colours = map.Family == TFamily::Grey ? 1 : 3;
  std::vector<TPlane> planes;
  for (int i = 0; i < colours; ++i)
    planes.push_back(PlaneOf(image, image.comps[map.Colour[i]], w, h));
  TPlane alpha;
  TPxBitmap* alphaBitmap = nullptr;
  if (map.Alpha >= 0) {
    alpha = PlaneOf(image, image.comps[map.Alpha], w, h);
    alphaBitmap = bitmap.AlphaChannel();
    if (alphaBitmap) alphaBitmap->Full = false;
  }
  const TPxPixelFormat format = bitmap.PixelFormat();
  progress.Value = 0;
  progress.PercentPerStep = 100.0 / h;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bitmap.Scanline(y);
    auto sample = [&](const TPlane& p, int32_t x) {
      return p.Data[p.Row[static_cast<size_t>(y)] + p.Column[static_cast<size_t>(x)]];
    };
    if (format == px1g) {
      // The bits are only ORed in below, so the row has to start out as zeros.
      std::fill(row, row + bitmap.RowLen(), 0);
      for (int32_t x = 0; x < w; ++x)
        if (planes[0].Scale.Sample(sample(planes[0], x)))
          row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else if (format == px8g) {
      for (int32_t x = 0; x < w; ++x) row[x] = planes[0].Scale.To8(sample(planes[0], x));
    } else if (format == px16g) {
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t v = planes[0].Scale.To16(sample(planes[0], x));
        // 16-bit grey is stored low byte first.
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
    } else if (map.Family == TFamily::Grey) {
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t g = planes[0].Scale.To8(sample(planes[0], x));
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g;
      }
    } else if (map.Family == TFamily::RGB) {
      for (int32_t x = 0; x < w; ++x) {
        // Rows are stored as B, G, R, so the first component goes to the third byte.
        row[3 * x + 2] = planes[0].Scale.To8(sample(planes[0], x));
        row[3 * x + 1] = planes[1].Scale.To8(sample(planes[1], x));
        row[3 * x] = planes[2].Scale.To8(sample(planes[2], x));
      }
    } else {
      // BT.601 full range, as JP2's sYCC and JFIF use.
      for (int32_t x = 0; x < w; ++x) {
        // All three are brought to 8 bits first, so that 128 is the neutral chroma at any depth:
        // luma 100 with cr = 50 gives a red of 170.1, stored as 170.
        const double luma = planes[0].Scale.To8(sample(planes[0], x));
        const double cb = planes[1].Scale.To8(sample(planes[1], x)) - 128.0;
        const double cr = planes[2].Scale.To8(sample(planes[2], x)) - 128.0;
        row[3 * x + 2] = ClampRound(luma + 1.402 * cr);
        row[3 * x + 1] = ClampRound(luma - 0.34414 * cb - 0.71414 * cr);
        row[3 * x] = ClampRound(luma + 1.772 * cb);
      }
    }
    if (alphaBitmap) {
      uint8_t* a = alphaBitmap->Scanline(y);
      for (int32_t x = 0; x < w; ++x) a[x] = alpha.Scale.To8(sample(alpha, x));
    }
    ++progress.Value;
    progress.Step(progress.Value);
    // An abort leaves the rows below this one unwritten.
    if (progress.Aborted()) return;
  }
}

// Runs on the header and again on the decoded image, whose component count and depth can differ
// once a palette has been applied. The default resolution is used, and an input profile is
// replaced only when the image carries one.
void FillParams(const opj_image_t& image, TFamily family, TIOParams& params) {
  params.SetImageCount(1);
  params.SetDpiX(PxGlobalSettings().DefaultDpiX);
  params.SetDpiY(PxGlobalSettings().DefaultDpiY);
  params.ColorMap.clear();
  // Fits in int32_t because Geometry limited the area and ReadJ2kStream compared the header with
  // it.
  params.Width = params.OriginalWidth = static_cast<int32_t>(image.x1 - image.x0);
  params.Height = params.OriginalHeight = static_cast<int32_t>(image.y1 - image.y0);
  params.BitsPerSample = image.numcomps > 0 ? static_cast<int32_t>(image.comps[0].prec) : 0;
  params.SamplesPerPixel = family == TFamily::Grey ? 1 : 3;
  if (image.icc_profile_buf && image.icc_profile_len > 0)
    params.InputProfile.assign(image.icc_profile_buf,
                               image.icc_profile_buf + image.icc_profile_len);
}

}  // namespace

void ReadJ2kStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool paramsOnly,
                   TProgressRec& progress) {
  TByteReader reader(stream);
  const bool jp2 = IsJp2Data(reader);
  if (!jp2 && !IsJ2kData(reader)) {
    progress.Fail(frUnknownFormat, "neither a JP2 signature box nor a code stream (SOC, SIZ)");
    return;
  }
  TJ2kLayout layout;
  // Has to come before OpenJPEG reads the headers, since that is when it starts to allocate from
  // them.
  if (!ScanJ2kLayout(reader, jp2, layout, progress)) return;
  // The scan moved the reader; OpenJPEG has to start at the first byte again, boxes included.
  reader.Seek(0);

  TCodecOwner codec{opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K)};
  TStreamOwner input{MakeReadStream(reader)};
  if (!codec.codec || !input.stream) {
    progress.Fail(frOutOfMemory, "OpenJPEG could not start");
    return;
  }
  TOpjMessages messages;
  RouteMessages(codec.codec, messages);
  opj_dparameters_t setup;
  opj_set_default_decoder_parameters(&setup);
  TImageOwner image;
  // The order is fixed: setup, then the options, then the header. Strict mode makes OpenJPEG
  // refuse truncated data instead of filling in what is missing, and 0 threads keeps the decoding
  // on the calling thread.
  if (!opj_setup_decoder(codec.codec, &setup) ||
      !opj_decoder_set_strict_mode(codec.codec, OPJ_TRUE) ||
      !opj_codec_set_threads(codec.codec, 0) ||
      !opj_read_header(input.stream, codec.codec, &image.image) || !image.image) {
    FailWithMessages(messages, progress, "the headers could not be read");
    return;
  }
  const opj_image_t& header = *image.image;
  // The limits were checked on the values of the scan, so they hold for OpenJPEG's image only if
  // both read the same area.
  if (header.x0 != layout.X0 || header.y0 != layout.Y0 || header.x1 != layout.X1 ||
      header.y1 != layout.Y1 || header.numcomps == 0) {
    progress.Fail(frCorrupt, "the image header disagrees with SIZ");
    return;
  }
  TFamily family = TFamily::Grey;
  if (!DecideFamily(header, family, progress)) return;
  FillParams(header, family, params);
  // Returns before anything is decoded or the bitmap is touched.
  if (paramsOnly) {
    ForwardWarnings(messages, progress);
    return;
  }

  if (!opj_decode(codec.codec, input.stream, image.image) ||
      !opj_end_decompress(codec.codec, input.stream)) {
    FailWithMessages(messages, progress, "the code stream could not be decoded");
    return;
  }
  const opj_image_t& decoded = *image.image;
  TComponentMap map;
  // The family is decided anew because decoding may have changed the components. Whichever step
  // fails has already reported to progress.
  if (!DecideFamily(decoded, family, progress) || !MapComponents(decoded, family, map, progress) ||
      !ComponentsUsable(decoded, map, progress))
    return;
  FillParams(decoded, family, params);
  params.BitsPerSample = static_cast<int32_t>(decoded.comps[map.Colour[0]].prec);
  // Only now are the map and the depth known that decide the pixel format; StoreRows takes its
  // size and format from the bitmap.
  if (!bitmap.Allocate(params.Width, params.Height, FormatOf(decoded, map))) {
    progress.Fail(frOutOfMemory, std::to_string(params.Width) + " x " +
                                     std::to_string(params.Height) + " could not be allocated");
    return;
  }
  // StoreRows fills an alpha channel only when there is an opacity component, so the bitmap must
  // not keep one without it.
  if (map.Alpha < 0) bitmap.RemoveAlphaChannel(false);
  ForwardWarnings(messages, progress);
  StoreRows(decoded, map, bitmap, progress);
}

}  // namespace ardenvale
