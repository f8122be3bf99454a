#include <utility>

#include "formats/raw/raw.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"

namespace ardenvale::formats {

namespace {

constexpr const char* kCameraRawExtensions =
    "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;"
    "CS1;DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW";
constexpr const char* kCameraRawPatterns =
    "*.CRW;*.CR2;*.CR3;*.DNG;*.NEF;*.RAW;*.RAF;*.X3F;*.ORF;*.SRF;*.MRW;*.DCR;*.BAY;*.PEF;*.SR2;"
    "*.ARW;*.KDC;*.MEF;*.3FR;*.K25;*.ERF;*.CAM;*.CS1;*.DC2;*.DCS;*.FFF;*.MDC;*.MOS;*.NRW;*.PTX;"
    "*.PXN;*.RDC;*.RW2;*.RWL;*.IIQ;*.SRW";

void ReadRaw(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool previewOnly, std::unique_ptr<TPxMask>&) {
  raw::ReadRawStream(stream, bitmap, params, progress, previewOnly);
}

}  // namespace

// Camera raw files are read only; converting to the source's format makes
// them JPEG files. The header test is the quick one of content detection;
// the page counter asks LibRaw and so recognises the TIFF-based variants
// (DNG among them) that the TIFF test passes on.
void Register_raw() {
  TFormatModule m;
  m.FileType = ftRAW;
  m.FullName = "Camera Raw Image";
  m.Extensions = kCameraRawExtensions;
  m.SavePatterns = kCameraRawPatterns;
  m.Readable = true;
  m.Probe = detect::IsCameraRawHeader;
  m.Read = ReadRaw;
  m.CountPages = raw::CountRawImages;
  RegisterFormat(std::move(m));
}

}  // namespace ardenvale::formats
