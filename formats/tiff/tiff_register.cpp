/*
 * Fills a module record for TIFF and registers it, so that the shared format code reaches the TIFF
 * reader, writer, page counter and probe through functions of one common shape. The wrappers
 * reorder arguments and keep no state. Saving several pages goes through a page document instead,
 * which carries the place of the last link from one page to the next.
 */
#include "formats/tiff/lzw.h"
#include "formats/tiff/tiff.h"
#include "formats/tiff/tiff_internal.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"

namespace ardenvale::formats {

namespace {

void ReadTiff(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              bool previewOnly, std::unique_ptr<TPxMask>& mask) {
  tiff::ReadTiffStream(bitmap, stream, params, previewOnly, progress, &mask);
}

void WriteTiff(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
               const TPxMask*) {
  tiff::WriteTiffStream(stream, false, bitmap, progress, params);
}

int32_t CountTiff(TPxStream& stream) {
  return tiff::TiffPageCountOf(stream);
}

bool ProbeTiff(TByteReader& in) {
  return detect::ProbeTiff(in) == detect::TiffKind::Plain;
}

// A file of several pages: each page is appended and linked in as it comes,
// so a page costs its own size, not the file's.
class TTiffPages final : public TPageDocument {
 public:
  explicit TTiffPages(TPxStream& stream) : stream_(stream) {}
  void AddPage(TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress) override {
    // The writer takes the current position as the start of the TIFF and counts offsets and links
    // from there, so the stream goes back to 0 before each page.
    stream_.Seek(0);
    params.SetImageIndex(point_.Pages);
    // Works on a copy: after a failed or stopped page point_ still names the last accepted page,
    // and the next page is linked from there.
    tiff::TTiffAppendPoint next = point_;
    if (tiff::AppendTiffPage(stream_, next, bitmap, progress, params) > 0 && !progress.Aborted())
      point_ = next;
  }
  void Finish(TIOParams&, TProgressRec&) override {}
  int32_t PageCount() const override { return point_.Pages; }

 private:
  TPxStream& stream_;
  tiff::TTiffAppendPoint point_;
};

std::unique_ptr<TPageDocument> OpenTiffDocument(TPxStream& stream, TIOParams&, TProgressRec&) {
  return std::make_unique<TTiffPages>(stream);
}

}  // namespace

void Register_tiff() {
  TPxGlobalSettings& g = PxGlobalSettings();
  // A coder that is already set stays in place.
  if (!g.TiffLzwCompress) g.TiffLzwCompress = tiff::TiffLzwCompress;
  if (!g.TiffLzwDecompress) g.TiffLzwDecompress = tiff::TiffLzwDecompress;
  tiff::InstallExifThumbnailCoder();
  TFormatModule m;
  m.FileType = ftTIFF;
  m.FullName = "TIFF Image";
  m.Extensions = "TIFF;TIF;FAX;G3N;G3F;XIF";
  m.SavePatterns = "*.TIF;*.TIFF;*.FAX;*.G3F;*.G3N";
  m.DialogPage = 8;
  m.Readable = m.Writable = true;
  m.MultiPage = true;
  m.Probe = ProbeTiff;
  m.StreamSignature = "TIFF";
  m.Read = ReadTiff;
  m.Write = WriteTiff;
  m.CountPages = CountTiff;
  m.OpenDocument = OpenTiffDocument;
  m.InsertPage = tiff::InsertTiffPage;
  m.KeepsAlpha = true;
  m.KeepsSourceFormat = true;
  RegisterFormat(std::move(m));
}

}  // namespace ardenvale::formats
