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

// A DCX of several pages built page by page: the table of the format's
// 1024 slots comes first (as other writers lay it out), each page is
// appended and its slot filled, so a page costs its own size, not the file's.
// The last slot always stays 0 for readers that look for the end mark.
class TDcxDocument final : public TPageDocument {
 public:
  TDcxDocument(TPxStream& stream, TProgressRec& progress) : stream_(stream) {
    TByteWriter w(stream_);
    w.U32LE(kDcxSignature);
    w.Zeros(4 * kDcxMaxPages);
    if (w.Failed()) progress.Fail(frIOError, "the page table could not be written");
  }
  void AddPage(TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress) override {
    if (pages_ >= kDcxMaxPages - 1)
      return progress.Fail(
          frUnsupported, "a DCX file holds at most " + std::to_string(kDcxMaxPages - 1) + " pages");
    const int64_t offset = stream_.Size();
    if (offset > UINT32_MAX)
      return progress.Fail(frTooLarge, "a DCX page cannot start beyond 4 GiB");
    stream_.Seek(offset);
    WritePcx(stream_, bitmap, params, progress);
    if (progress.Aborted()) return;
    stream_.Seek(4 + 4 * int64_t{pages_});
    TByteWriter w(stream_);
    w.U32LE(static_cast<uint32_t>(offset));
    if (w.Failed()) return progress.Fail(frIOError, "the page table could not be written");
    ++pages_;
  }
  void Finish(TIOParams&, TProgressRec&) override { stream_.Seek(stream_.Size()); }
  int32_t PageCount() const override { return pages_; }

 private:
  TPxStream& stream_;
  int32_t pages_ = 0;
};

std::unique_ptr<TPageDocument> OpenDcxDocument(TPxStream& stream, TIOParams&,
                                               TProgressRec& progress) {
  auto document = std::make_unique<TDcxDocument>(stream, progress);
  if (progress.Aborted()) return nullptr;
  return document;
}

int32_t InsertDcxFilePage(const std::string& path, TPxBitmap& bitmap, TIOParams& params,
                          TProgressRec& progress) {
  return InsertDcxPage(path, bitmap, params, progress);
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
  dcx.OpenDocument = OpenDcxDocument;
  dcx.InsertPage = InsertDcxFilePage;
  dcx.KeepsSourceFormat = true;
  RegisterFormat(std::move(dcx));
}

}  // namespace formats

}  // namespace ardenvale
