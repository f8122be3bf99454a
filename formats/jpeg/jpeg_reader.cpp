// Reading: header, parameters, metadata, scaled decoding and the pixel
// conversions into the image buffer.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/exif/exif.h"
#include "formats/jpeg/jpeg.h"
#include "formats/jpeg/jpeg_glue.h"
#include "formats/jpeg/jpeg_internal.h"
#include "imaging/core/arith.h"
#include "imaging/core/exif_orientation.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/pixel_conv.h"

namespace ardenvale::jpeg {

namespace {

// Requested size of a thumbnail decoded from the image itself.
constexpr int32_t kThumbnailSide = 300;
// Even a flat image costs at least a fraction of a bit per 8 x 8 block (an
// arithmetic-coded one about 0.04 bits, a Huffman-coded one at least 1), so a
// complete file holds at most about 13000 pixels per byte. A header that
// claims far more than its data can carry is refused before anything is
// allocated; truncated files within the bound still give a partial image.
constexpr int64_t kMaxPixelsPerByte = 32768;

// How library rows become bitmap rows.
enum class TRowPath {
  Direct,      // the library writes the bitmap row itself
  GreyToBgr,   // grey samples spread over B, G, R
  ManagedBgr,  // B, G, R through the file profile
  CmykToBgr,   // C, M, Y, K through the shared colour conversion
};

int ScaleDenominator(const TIOParams& p, JDIMENSION width, JDIMENSION height) {
  switch (p.JpegScale) {
    case jsHalf:
      return 2;
    case jsQuarter:
      return 4;
    case jsEighth:
      return 8;
    case jsAuto:
      if (p.Width <= 0 || p.Height <= 0) return 1;
      for (int n = 3; n >= 1; --n) {
        if (static_cast<int64_t>(width >> n) >= p.Width &&
            static_cast<int64_t>(height >> n) >= p.Height)
          return 1 << n;
      }
      return 1;
    default:
      return 1;
  }
}

void ResolutionFromJfif(const jpeg_decompress_struct& info, TIOParams& p) {
  if (info.density_unit == 2) {
    p.SetDpiX(static_cast<int32_t>(Trunc(info.X_density * 2.54)));
    p.SetDpiY(static_cast<int32_t>(Trunc(info.Y_density * 2.54)));
  } else {
    // Unit 0 gives only the aspect ratio; the driver turns values below 2
    // into the default resolution.
    p.SetDpiX(info.X_density);
    p.SetDpiY(info.Y_density);
  }
}

// Every saved segment in file order but the first APP0 (the JFIF header,
// which the library writes again itself).
void KeepMarkers(const jpeg_decompress_struct& info, TIOParams& p) {
  p.JpegMarkers.clear();
  bool firstApp0 = true;
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    if (m->marker == kApp0 && firstApp0) {
      firstApp0 = false;
      continue;
    }
    p.JpegMarkers.push_back({m->marker, std::vector<uint8_t>(m->data, m->data + m->data_length)});
  }
}

void ReadIptc(TIOParams& p) {
  for (const TPxMarker& m : p.JpegMarkers) {
    TPxIPTCInfoList records;
    if (m.Type == kApp13 && ParseIptcSegment(m.Data, records)) {
      p.IPTC = std::move(records);
      return;
    }
  }
}

// EXIF fields; a JFIF header that gave only an aspect ratio (1 x 1) yields to
// the EXIF resolution, any other JFIF resolution wins.
void ReadExif(TIOParams& p) {
  const int32_t jfifX = p.DpiX(), jfifY = p.DpiY();
  for (const TPxMarker& m : p.JpegMarkers) {
    if (m.Type != kApp1 || !IsExifPayload(m.Data)) continue;
    if (!tiff::ParseExifBlock(m.Data.data(), m.Data.size(), p)) continue;
    if (jfifX == 1 && jfifY == 1) {
      const double f = p.ExifResolutionUnit == 3 ? 2.54 : 1.0;
      const auto x = static_cast<int32_t>(Trunc(p.ExifXResolution * f));
      const auto y = static_cast<int32_t>(Trunc(p.ExifYResolution * f));
      p.SetDpiX(x);
      p.SetDpiY(y);
    } else {
      p.SetDpiX(jfifX);
      p.SetDpiY(jfifY);
    }
    return;
  }
}

void ReadXmp(TIOParams& p) {
  for (const TPxMarker& m : p.JpegMarkers) {
    std::string xmp;
    if (m.Type == kApp1 && XmpOfPayload(m.Data, xmp)) {
      p.XMP = xmp;
      p.Dictionary["XMP"] = std::move(xmp);
      return;
    }
  }
}

class TJpegReader {
 public:
  TJpegReader(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              const TJpegReadOptions& options)
      : stream_(stream),
        bitmap_(bitmap),
        p_(params),
        progress_(progress),
        o_(options),
        d_(progress.Aborting) {
    d_.err.onWarning = &TJpegReader::OnWarning;
    d_.err.warningContext = this;
  }

  int32_t Run();

 private:
  // A failure of the library: its own message and category.
  bool LibraryFail() {
    if (o_.ErrorText && d_.err.errorCode >= 0) *o_.ErrorText = JpegMessageText(d_.err.errorCode);
    if (d_.err.errorCode < 0 && d_.src.nothingYet && d_.src.ended)
      return Fail(frTruncated, "the stream holds no JPEG data");
    std::string detail = JpegErrorText(d_.err);
    if (rowsRead_ >= 0) detail = RowDetail(rowsRead_, d_.info.output_height, detail);
    // Whatever the library made of it, data that stopped early is the cause.
    if (d_.src.ended) return Fail(frTruncated, "the data ends: " + detail);
    return Fail(JpegFailureCategory(d_.err.errorCode), std::move(detail));
  }
  bool Fail(TIOFailure category, std::string detail) {
    progress_.Fail(category, std::move(detail));
    if (o_.ErrorText && d_.err.errorCode >= 0) *o_.ErrorText = JpegMessageText(d_.err.errorCode);
    return false;
  }
  // Damage the library decoded around: the image goes on.
  static void OnWarning(void* context, int code, const char* text) {
    auto* self = static_cast<TJpegReader*>(context);
    try {
      std::string detail = text;
      if (self->rowsRead_ >= 0)
        detail = RowDetail(self->rowsRead_, self->d_.info.output_height, detail);
      self->progress_.Warn(JpegWarningCategory(code), std::move(detail));
    } catch (...) {
      // Losing a warning is better than unwinding through the library.
    }
  }
  bool ReadHeader();
  bool ChooseOutput();
  bool StartAndAllocate();
  int32_t ReadRows();
  bool ReadOneRow(uint8_t* target);
  void StoreRow(const uint8_t* buffer, uint8_t* row);
  void Finish(int32_t rows);
  // The source manager reads ahead; the stream goes back to the end of the
  // data the library used.
  void LeaveStreamAfterData() { stream_.Seek(d_.src.start + d_.Consumed()); }

  TPxStream& stream_;
  TPxBitmap& bitmap_;
  TIOParams& p_;
  TProgressRec& progress_;
  const TJpegReadOptions& o_;
  TJpegDecompressor d_;
  TRowPath path_ = TRowPath::Direct;
  bool managed_ = false;  // colour management active for this read
  bool cmyk_ = false;
  std::vector<uint8_t> buffer_;
  int32_t rowsRead_ = -1;  // rows delivered so far, once rows are being read
};

bool TJpegReader::ReadHeader() {
  if (!d_.Create()) return LibraryFail();
  jpeg_decompress_struct& info = d_.info;
  if (o_.Tables && o_.Tables != &stream_ && !o_.ParamsOnly) {
    d_.AttachSource(*o_.Tables);
    if (!JpegTry(d_.err, [&] { jpeg_read_header(&info, FALSE); })) return LibraryFail();
  }
  d_.AttachSource(stream_);
  const bool ok = JpegTry(d_.err, [&] {
    jpeg_save_markers(&info, kCom, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&info, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&info, TRUE);
  });
  return ok && !progress_.Aborted() ? true : LibraryFail();
}

// Colour space, DCT method and scale; the parameters that describe the file.
bool TJpegReader::ChooseOutput() {
  jpeg_decompress_struct& info = d_.info;
  p_.SetImageCount(1);
  p_.BitsPerSample = 8;
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      p_.JpegColorSpace = jcsGrey;
      p_.SamplesPerPixel = 1;
      info.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_RGB:
      p_.JpegColorSpace = jcsRGB;
      p_.SamplesPerPixel = 3;
      info.out_color_space = o_.RawComponents ? JCS_RGB : JCS_EXT_BGR;
      break;
    case JCS_YCbCr:
      p_.JpegColorSpace = jcsYCbCr;
      p_.SamplesPerPixel = 3;
      info.out_color_space = o_.RawComponents ? JCS_YCbCr : JCS_EXT_BGR;
      break;
    case JCS_CMYK:
      p_.JpegColorSpace = jcsCMYK;
      p_.SamplesPerPixel = 4;
      info.out_color_space = JCS_CMYK;
      break;
    case JCS_YCCK:
      p_.JpegColorSpace = jcsYCCK;
      p_.SamplesPerPixel = 4;
      info.out_color_space = o_.RawComponents ? JCS_YCCK : JCS_CMYK;
      break;
    default:
      // Component layouts the buffer cannot hold.
      return Fail(frUnsupported, "JPEG colour space " + std::to_string(info.jpeg_color_space) +
                                     " with " + std::to_string(info.num_components) +
                                     " components is not supported");
  }
  cmyk_ = info.out_color_space == JCS_CMYK || info.out_color_space == JCS_YCCK;
  if (p_.JpegDctMethod >= 0 && p_.JpegDctMethod <= 2)
    info.dct_method = static_cast<J_DCT_METHOD>(p_.JpegDctMethod);
  p_.ColorMap.clear();
  p_.JpegProgressive = info.progressive_mode != FALSE;
  p_.OriginalWidth = static_cast<int32_t>(info.image_width);
  p_.OriginalHeight = static_cast<int32_t>(info.image_height);
  const int denominator = ScaleDenominator(p_, info.image_width, info.image_height);
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned int>(denominator);
  p_.JpegScaleUsed = denominator;
  return true;
}

bool TJpegReader::StartAndAllocate() {
  jpeg_decompress_struct& info = d_.info;
  const int64_t maxPixels = PxGlobalSettings().MaxPixels;
  // A file of several scans (progressive ones) keeps every coefficient of the
  // stored image in memory, so its stored size counts too; the library's own
  // arrays are held to what that many pixels need.
  const int64_t stored = int64_t{info.image_width} * info.image_height;
  if (jpeg_has_multiple_scans(&info) && stored > maxPixels)
    return Fail(frTooLarge, PixelLimitDetail(info.image_width, info.image_height));
  const int64_t dataBytes = std::max<int64_t>(stream_.Size() - d_.src.start, 0);
  if (stored > dataBytes * kMaxPixelsPerByte)
    return Fail(frCorrupt, std::to_string(info.image_width) + " x " +
                               std::to_string(info.image_height) + " pixels cannot come from " +
                               std::to_string(dataBytes) + " bytes");
  info.mem->max_memory_to_use =
      static_cast<long>(std::min<int64_t>(maxPixels, stored) * 8 + (int64_t{64} << 20));
  if (!JpegTry(d_.err, [&] { jpeg_calc_output_dimensions(&info); })) return LibraryFail();
  const int64_t delivered = int64_t{info.output_width} * info.output_height;
  if (delivered <= 0) return Fail(frCorrupt, "the image has no pixels");
  if (delivered > maxPixels)
    return Fail(frTooLarge, PixelLimitDetail(info.output_width, info.output_height));
  if (!JpegTry(d_.err, [&] { jpeg_start_decompress(&info); }) || progress_.Aborted())
    return LibraryFail();
  p_.Width = static_cast<int32_t>(info.output_width);
  p_.Height = static_cast<int32_t>(info.output_height);

  TPxPixelFormat format = px24RGB;
  if (o_.NativeFormat && info.out_color_space == JCS_GRAYSCALE) format = px8g;
  if (o_.NativeFormat && cmyk_) format = pxCMYK;
  if (!bitmap_.Allocate(p_.Width, p_.Height, format))
    return Fail(frOutOfMemory, AllocationDetail(p_.Width, p_.Height));

  managed_ =
      PxGlobalSettings().ApplyFileProfiles && !p_.InputProfile.empty() && !p_.InputProfileApplied;
  const auto width = static_cast<size_t>(info.output_width);
  if (format == px24RGB && info.out_color_space == JCS_GRAYSCALE) {
    path_ = TRowPath::GreyToBgr;
    buffer_.resize(width);
  } else if (format == px24RGB && cmyk_) {
    path_ = TRowPath::CmykToBgr;
    buffer_.resize(width * 4);
  } else if (managed_ && info.out_color_space == JCS_EXT_BGR) {
    path_ = TRowPath::ManagedBgr;
    buffer_.resize(width * 3);
  } else {
    path_ = TRowPath::Direct;
    // The library writes straight into the row: its pixel must be the row's.
    if (info.output_components * 8 != bitmap_.BitCount())
      return Fail(frUnsupported, std::to_string(info.output_components) +
                                     " output components do not fit the image buffer");
  }
  return true;
}

bool TJpegReader::ReadOneRow(uint8_t* target) {
  jpeg_decompress_struct& info = d_.info;
  JSAMPROW row = target;
  JDIMENSION got = 0;
  if (!JpegTry(d_.err, [&] { got = jpeg_read_scanlines(&info, &row, 1); })) return LibraryFail();
  return got == 1;
}

void TJpegReader::StoreRow(const uint8_t* buffer, uint8_t* row) {
  const auto width = static_cast<int32_t>(d_.info.output_width);
  switch (path_) {
    case TRowPath::Direct:
      if (o_.InvertCmyk && cmyk_)
        for (int32_t i = 0; i < width * 4; ++i) row[i] = static_cast<uint8_t>(~row[i]);
      return;
    case TRowPath::GreyToBgr:
      for (int32_t x = 0; x < width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = buffer[x];
      return;
    case TRowPath::ManagedBgr:
      PxGlobalSettings().ConvertPixelRow(buffer, kLayoutBGR, row, &p_, width, kLayoutBGR);
      return;
    case TRowPath::CmykToBgr:
      if (o_.InvertCmyk)
        for (uint8_t& v : buffer_) v = static_cast<uint8_t>(~v);
      PxGlobalSettings().ConvertPixelRow(buffer_.data(), kLayoutCMYK, row, &p_, width, kLayoutBGR);
      return;
  }
}

int32_t TJpegReader::ReadRows() {
  const int32_t height = bitmap_.Height();
  const int32_t maxLines = o_.MaxLines < 0 ? height : std::min(o_.MaxLines, height);
  progress_.PercentPerStep = 100.0 / height;
  int lastPercent = -1;
  int32_t rows = 0;
  rowsRead_ = 0;
  while (rows < maxLines && !progress_.Aborted()) {
    uint8_t* row = bitmap_.Scanline(rows);
    uint8_t* target = path_ == TRowPath::Direct ? row : buffer_.data();
    if (!ReadOneRow(target)) break;
    StoreRow(buffer_.data(), row);
    ++rows;
    rowsRead_ = rows;
    progress_.Value = rows;
    const int percent = static_cast<int>(int64_t{rows} * 100 / height);
    if (percent != lastPercent) {
      progress_.Report(percent);
      lastPercent = percent;
    }
  }
  // The user's cancel and library failures have their reason already.
  if (rows < maxLines) Fail(frTruncated, RowDetail(rows, height, "the decoder gave no more rows"));
  rowsRead_ = -1;
  return rows;
}

void TJpegReader::Finish(int32_t rows) {
  if (managed_ && o_.ReleaseIccAfterUse && rows > 0 && path_ != TRowPath::Direct &&
      path_ != TRowPath::GreyToBgr) {
    // The profile is spent on the pixels; writing it again would apply it twice.
    p_.InputProfileApplied = true;
    std::erase_if(p_.JpegMarkers, [](const TPxMarker& m) { return m.Type == kApp2; });
  } else if (!p_.InputProfile.empty()) {
    bitmap_.InputProfile = p_.InputProfile;
  }
  // A read limited to fewer rows than the image ends without the library's
  // finish, which would insist on the missing rows.
  const bool allRows = rows == static_cast<int32_t>(d_.info.output_height);
  if (!progress_.Aborted() && allRows &&
      !JpegTry(d_.err, [&] { jpeg_finish_decompress(&d_.info); }))
    LibraryFail();
}

int32_t TJpegReader::Run() {
  const int64_t start = JpegFindStart(stream_, true);
  if (start < 0) {
    progress_.Fail(frCorrupt, "no JPEG start (FF D8 FF) in the first 150 bytes");
    return 0;
  }
  stream_.Seek(start);
  if (o_.ReadIcc) JpegReadIccProfile(stream_, p_);
  if (!ReadHeader()) return 0;

  ResolutionFromJfif(d_.info, p_);
  KeepMarkers(d_.info, p_);
  if (o_.ReadMetadata) {
    ReadIptc(p_);
    ReadExif(p_);
    ReadXmp(p_);
  }
  if (!ChooseOutput()) return 0;
  if (o_.ParamsOnly) {
    p_.Width = p_.OriginalWidth;
    p_.Height = p_.OriginalHeight;
    LeaveStreamAfterData();
    return 0;
  }
  if (!StartAndAllocate()) return 0;
  const int32_t rows = ReadRows();
  Finish(rows);
  if (d_.err.warnings > 0) {
    p_.JpegWarningCount = d_.err.warnings;
    p_.JpegWarningCode = d_.err.lastWarning;
  }
  LeaveStreamAfterData();

  const int orientation = p_.TiffOrientation;
  if (p_.JpegAutoOrient && p_.HasExif && orientation >= 2 && orientation <= 8 &&
      !progress_.Aborted() && o_.MaxLines < 0) {
    ApplyExifOrientation(bitmap_, orientation);
    p_.TiffOrientation = 1;
    p_.Width = bitmap_.Width();
    p_.Height = bitmap_.Height();
  }
  return rows;
}

// The EXIF thumbnail when the file has one, else the image decoded at a
// reduced size.
int32_t ReadThumbnail(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress, const TJpegReadOptions& options) {
  const int32_t requestedWidth = params.Width, requestedHeight = params.Height;
  const int64_t start = stream.Position();
  TJpegReadOptions probe = options;
  probe.ParamsOnly = true;
  probe.ReadMetadata = true;
  params.JpegGetThumbnail = false;
  ReadJpegStream(stream, bitmap, params, progress, probe);
  params.JpegGetThumbnail = true;
  if (progress.Aborted()) return 0;
  stream.Seek(start);

  if (params.ExifThumbnail && !params.ExifThumbnail->IsEmpty()) {
    bitmap.Assign(*params.ExifThumbnail);
    return bitmap.Height();
  }
  TJpegReadOptions full = options;
  full.ParamsOnly = false;
  params.JpegGetThumbnail = false;
  int32_t rows = 0;
  if (params.JpegScale == jsFull) {
    const int32_t storedWidth = params.Width, storedHeight = params.Height;
    params.Width = kThumbnailSide;
    params.Height = kThumbnailSide;
    params.JpegScale = jsAuto;
    rows = ReadJpegStream(stream, bitmap, params, progress, full);
    params.Width = storedWidth;
    params.Height = storedHeight;
    params.JpegScale = jsFull;
  } else {
    params.Width = requestedWidth;
    params.Height = requestedHeight;
    rows = ReadJpegStream(stream, bitmap, params, progress, full);
  }
  params.JpegGetThumbnail = true;
  return rows;
}

}  // namespace

int32_t ReadJpegStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                       TProgressRec& progress, const TJpegReadOptions& options) {
  params.JpegWarningCount = 0;
  params.JpegWarningCode = 0;
  // A parameter read reports the file itself, thumbnail or not.
  if (params.JpegGetThumbnail && !options.ParamsOnly)
    return ReadThumbnail(stream, bitmap, params, progress, options);
  TJpegReader reader(stream, bitmap, params, progress, options);
  return reader.Run();
}

}  // namespace ardenvale::jpeg
