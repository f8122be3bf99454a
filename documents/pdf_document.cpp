// The document operations of the PDF writer and its registration block.

#include "documents/pdf.h"
#include "imaging/io/format_module.h"

namespace ardenvale::pdf {

// Replacing the builder discards the pages of a document still open. The stream is only pointed to
// and must live until EndPDFDocument.
void BeginPDFDocument(TPdfDocument& document, TPxStream& stream) {
  document.Stream = &stream;
  document.Builder = std::make_unique<TPxPDFBuilder>();
}

void AddPDFPage(TPdfDocument& document, TPxBitmap& bitmap, TIOParams& params,
                TProgressRec& progress) {
  // Returns without an error, so callers that need one test for an empty image themselves.
  if (!document.IsOpen() || bitmap.IsEmpty()) return;
  // Converting here means DrawImage finds a format it can encode and makes no private copy.
  if (bitmap.PixelFormat() != px1g && bitmap.PixelFormat() != px24RGB)
    bitmap.SetPixelFormat(px24RGB);
  document.Builder->AddImagePage(bitmap, params, progress);
}

void EndPDFDocument(TPdfDocument& document, const TIOParams& params, TProgressRec& progress) {
  if (!document.IsOpen()) return;
  // The builder (and with it the temporary files) goes whatever happens.
  const std::unique_ptr<TPxPDFBuilder> builder = std::move(document.Builder);
  TPxStream* stream = document.Stream;
  document.Stream = nullptr;
  // Date keeps its zero, which makes the creation date the current time.
  TPdfInfo info;
  info.Title = params.PdfTitle;
  info.Author = params.PdfAuthor;
  info.Subject = params.PdfSubject;
  info.Keywords = params.PdfKeywords;
  info.Creator = params.PdfCreator;
  info.Producer = params.PdfProducer;
  if (!builder->WriteDocument(*stream, info))
    progress.Fail(frIOError, "the output took fewer bytes than the document has");
}

}  // namespace ardenvale::pdf

namespace ardenvale {

namespace {

// The single-image save: a document of one page.
void WritePdf(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              const TPxMask*) {
  // Without this test AddPDFPage would skip the image silently and a document with no pages would
  // be written.
  if (bitmap.IsEmpty()) return progress.Fail(frUnsupported, "the image is empty");
  pdf::TPdfDocument document;
  pdf::BeginPDFDocument(document, stream);
  pdf::AddPDFPage(document, bitmap, params, progress);
  // Leaving without EndPDFDocument drops the builder along with the local document, and the stream
  // receives nothing.
  if (progress.Aborted()) return;
  pdf::EndPDFDocument(document, params, progress);
}

// A document of several pages: every page is kept by the builder until the
// whole file is written.
class TPdfPages final : public TPageDocument {
 public:
  explicit TPdfPages(TPxStream& stream) { pdf::BeginPDFDocument(document_, stream); }
  void AddPage(TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress) override {
    if (bitmap.IsEmpty()) return progress.Fail(frUnsupported, "the image is empty");
    pdf::AddPDFPage(document_, bitmap, params, progress);
    // Counts completed pages only; after an aborted image the builder may still hold its blank
    // page.
    if (!progress.Aborted()) ++pages_;
  }
  void Finish(TIOParams& params, TProgressRec& progress) override {
    pdf::EndPDFDocument(document_, params, progress);
  }
  int32_t PageCount() const override { return pages_; }

 private:
  pdf::TPdfDocument document_;
  int32_t pages_ = 0;
};

// The returned document keeps a pointer to the stream, which must outlive the call to Finish.
std::unique_ptr<TPageDocument> OpenPdfDocument(TPxStream& stream, TIOParams&, TProgressRec&) {
  return std::make_unique<TPdfPages>(stream);
}

}  // namespace

namespace formats {

void Register_pdf() {
  TFormatModule m;
  m.FileType = ftPDF;
  m.FullName = "Adobe PDF";
  m.Extensions = "PDF";
  m.SavePatterns = "*.PDF;*.PDFA;*.EPDF";
  m.Writable = true;
  m.MultiPage = true;
  m.Write = WritePdf;
  m.OpenDocument = OpenPdfDocument;
  // Names the two formats that AddPDFPage takes without conversion.
  m.WriterInput = TWriterInput::BilevelOrRgb24;
  m.KeepsSourceFormat = true;
  RegisterFormat(std::move(m));
}

}  // namespace formats

}  // namespace ardenvale
