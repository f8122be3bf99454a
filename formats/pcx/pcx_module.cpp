// Plugs the PCX and DCX codecs into the load and save driver.

#include "formats/pcx/pcx.h"
#include "formats/pcx/pcx_internal.h"
#include "imaging/core/byte_reader.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"

namespace ardenvale {

using namespace pcx_detail;

namespace {

void ReadPcxFile(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                 bool previewOnly, std::unique_ptr<TPxMask>& mask) {
  ReadPcx(stream, bitmap, params, previewOnly, progress, 0, &mask);
}

void WritePcxFile(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  const TPxMask*) {
  WritePcx(stream, bitmap, params, progress);
}

void ReadDcxFile(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                 bool previewOnly, std::unique_ptr<TPxMask>& mask) {
  ReadDcx(stream, bitmap, params, previewOnly, progress, &mask);
}

// A new DCX of one page: the insertion into no pages at all.
void WriteDcxFile(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  const TPxMask*) {
  TPxMemoryStream none;
  InsertDcxPage(none, stream, bitmap, params, progress);
}

// A PCX file holds one image. The stream is left where it was.
int32_t CountPcx(TPxStream& stream) {
  const int64_t at = stream.Position();
  bool ok = false;
  {
    TByteReader in(stream);
    ok = in.U8() == kManufacturer && !in.Failed();
  }
  stream.Seek(at);
  return ok ? 1 : 0;
}

int32_t CountDcx(TPxStream& stream) {
  return DcxPageCount(stream);
}

// The manufacturer byte 10 and a version up to 5.
bool ProbePcx(TByteReader& r) {
  uint8_t h[2];
  return r.Size() > kHeaderSize && detect::ReadAt(r, 0, h, 2) && h[0] == kManufacturer && h[1] <= 5;
}

// The signature and a page table whose offsets all lie inside the data.
bool ProbeDcx(TByteReader& r) {
  TDcxPages pages;
  TIOFailure category = frNone;
  std::string reason;
  return ReadDcxTable(r, pages, category, reason);
}

}  // namespace

namespace formats {

void Register_pcx() {
  TFormatModule pcx;
  pcx.FileType = ftPCX;
  pcx.FullName = "PaintBrush";
  pcx.Extensions = "PCX";
  pcx.SavePatterns = "*.PCX";
  pcx.DialogPage = 64;
  pcx.Readable = pcx.Writable = true;
  pcx.Probe = ProbePcx;
  pcx.StreamSignature = "PCX2";
  pcx.LegacyStreamSignature = "PCX";
  pcx.Read = ReadPcxFile;
  pcx.Write = WritePcxFile;
  pcx.CountPages = CountPcx;
  pcx.WriterInput = TWriterInput::BilevelOrRgb24;
  pcx.KeepsSourceFormat = true;
  RegisterFormat(std::move(pcx));

  TFormatModule dcx;
  dcx.FileType = ftDCX;
  dcx.FullName = "Multipage PCX";
  dcx.Extensions = "DCX";
  dcx.SavePatterns = "*.DCX";
  dcx.Readable = dcx.Writable = true;
  dcx.MultiPage = true;
  dcx.Probe = ProbeDcx;
  dcx.Read = ReadDcxFile;
  dcx.Write = WriteDcxFile;
  dcx.CountPages = CountDcx;
  dcx.KeepsSourceFormat = true;
  RegisterFormat(std::move(dcx));
}

}  // namespace formats

}  // namespace ardenvale
