// The JPEG codec plugged into the load and save driver.

#include "formats/jpeg/jpeg.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"

namespace ardenvale::formats {

namespace {

void ReadJpeg(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              bool previewOnly, std::unique_ptr<TPxMask>&) {
  jpeg::TJpegReadOptions options;
  options.NativeFormat = params.NativePixelFormat;
  options.ParamsOnly = previewOnly;
  jpeg::ReadJpegStream(stream, bitmap, params, progress, options);
}

// A save carries the IPTC records and the EXIF block of the parameters in the
// marker list.
void WriteJpeg(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
               const TPxMask*) {
  jpeg::PutMetadataIntoMarkers(params);
  jpeg::WriteJpegStream(stream, bitmap, params, progress);
}

int32_t CountJpegPages(TPxStream& stream) {
  return jpeg::JpegFindStart(stream, true) >= 0 ? 1 : 0;
}

// A start of image near the beginning, unless the file is a camera raw
// file (several of them carry JPEG previews there).
bool ProbeJpeg(TByteReader& in) {
  return !detect::IsCameraRawHeader(in) && detect::FindJpegStart(in) >= 0;
}

}  // namespace

void Register_jpeg() {
  TFormatModule m;
  m.FileType = ftJPEG;
  m.FullName = "JPEG Image";
  m.Extensions = "JPEG;JPG;JPE;JIF;JFIF";
  m.SavePatterns = "*.JPG;*.JPEG;*.JPE;*.JIF;*.JFIF";
  m.DialogPage = 4;
  m.Readable = m.Writable = true;
  m.Probe = ProbeJpeg;
  m.StreamSignature = "JFIF";
  m.Read = ReadJpeg;
  m.Write = WriteJpeg;
  m.CountPages = CountJpegPages;
  m.RewriteExif = jpeg::JpegReplaceExif;
  m.WriterInput = TWriterInput::BilevelOrRgb24;
  m.KeepsSourceFormat = true;
  RegisterFormat(std::move(m));
}

}  // namespace ardenvale::formats
