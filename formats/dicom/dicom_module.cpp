// Plugs the DICOM reader into the load driver and the page counter (type 28).

#include "formats/dicom/dicom.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"

namespace ardenvale {

namespace {

void ReadDicomFile(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool previewOnly, std::unique_ptr<TPxMask>&) {
  ReadDicomStream(stream, params, &bitmap, previewOnly, progress);
}

int32_t CountFrames(TPxStream& stream) {
  return DicomFrameCount(stream);
}

// Only files with the preamble are known by content; a bare data set is
// loaded by its extension.
bool ProbeDicom(TByteReader& r) {
  return detect::TextAt(r, 128, "DICM");
}

}  // namespace

namespace formats {

void Register_dicom() {
  TFormatModule m;
  m.FileType = ftDICOM;
  m.FullName = "DICOM Medical Image";
  m.Extensions = "DICOM;DCM;DIC;V2";
  m.SavePatterns = "*.DCM;*.DIC;*.DICOM;*.V2";
  // The registry lists DICOM as writable, but there is no writer: a save
  // fails with "no writer".
  m.Readable = m.Writable = true;
  m.MultiPage = true;
  m.Probe = ProbeDicom;
  m.Read = ReadDicomFile;
  m.CountPages = CountFrames;
  RegisterFormat(std::move(m));
}

}  // namespace formats

}  // namespace ardenvale
