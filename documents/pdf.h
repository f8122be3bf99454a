#pragma once

// The PDF writer: documents of one raster image per page. A document is
// opened on a stream, pages are added to it, and closing it writes the whole
// file; nothing reaches the stream before then. The single-image save of the
// load and save driver is one such document with one page.

#include <memory>

#include "documents/pdf_builder.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale::pdf {

// An open document: the builder that collects its pages and the stream the
// document goes to when it is closed.
struct TPdfDocument {
  TPxStream* Stream = nullptr;
  std::unique_ptr<TPxPDFBuilder> Builder;
  bool IsOpen() const { return Builder != nullptr; }
};

// Opens a document on Stream (an open document is dropped first).
void BeginPDFDocument(TPdfDocument& document, TPxStream& stream);

// Adds Bitmap as the next page, laid out by the paper size and margin of
// Params and coded as PdfCompression says. Bitmap itself is converted to
// px24RGB unless it is px1g or px24RGB. An empty image, or no open
// document, adds nothing.
void AddPDFPage(TPdfDocument& document, TPxBitmap& bitmap, TIOParams& params,
                TProgressRec& progress);

// Writes the document with the information strings of Params (PdfTitle,
// PdfAuthor, PdfSubject, PdfKeywords, PdfCreator, PdfProducer) and closes
// it, also when writing fails. Without an open document it does nothing. A
// short write fails with frIOError.
void EndPDFDocument(TPdfDocument& document, const TIOParams& params, TProgressRec& progress);

}  // namespace ardenvale::pdf

namespace ardenvale::formats {
// Registers file type 18 (write only, several pages a file).
void Register_pdf();
}  // namespace ardenvale::formats
