// The JPEG codec plugged into the load and save driver.

#include "formats/jpeg/jpeg.h"
#include "imaging/io/codec.h"

namespace ardenvale::formats {

namespace {

constexpr int32_t kFileTypeJpeg = 3;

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

}  // namespace

void Register_jpeg() {
  TFormatCodec codec;
  codec.FileType = kFileTypeJpeg;
  codec.Read = ReadJpeg;
  codec.Write = WriteJpeg;
  codec.CountPages = CountJpegPages;
  RegisterCodec(codec);
  RegisterJpegExifRewriter(jpeg::JpegReplaceExif);
}

}  // namespace ardenvale::formats
