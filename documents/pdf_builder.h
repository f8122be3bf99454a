#pragma once

// TPxPDFBuilder: collects the pages of a PDF document as a tree of objects,
// with the image data in temporary files, and writes the whole document in
// one pass at the end: objects in number order, the cross-reference table
// and the trailer.
//
// Objects 1, 2 and 3 are the catalog, the resources dictionary that every
// page shares and the information dictionary. A page brings two objects (the
// drawing operators, then the page itself), an image its pixels and, with
// alpha, a soft mask; the page tree comes last, when the document is
// written.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "documents/pdf_objects.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale::pdf {

// Values of TIOParams::PdfCompression.
enum : int32_t {
  pcNone = 0,
  pcRunLength = 1,
  pcG4 = 2,
  pcG3_2D = 3,
  pcJpeg = 4,
  pcLzw = 5,
};

// The document information strings.
struct TPdfInfo {
  std::string Title, Author, Subject, Keywords, Creator, Producer;
  // Seconds since the epoch; 0 means now.
  std::time_t Date = 0;
};

class TPxPDFBuilder {
 public:
  TPxPDFBuilder();
  ~TPxPDFBuilder();
  TPxPDFBuilder(const TPxPDFBuilder&) = delete;
  TPxPDFBuilder& operator=(const TPxPDFBuilder&) = delete;

  // A new page of Width x Height points, which becomes the current page;
  // returns its index.
  int32_t AddPage(int32_t width, int32_t height);

  // A page for Bitmap (px1g or px24RGB) laid out by PdfPaperWidth,
  // PdfPaperHeight and PdfMargin: a paper size below 1 makes the page the
  // image's size (a pixel a point) plus the margin on every side; the image
  // is scaled to the largest size that fits inside the margin with its
  // aspect ratio, and drawn from the top-left corner of that area.
  void AddImagePage(TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress);

  // Adds Bitmap as an image of the document and draws it on the current page
  // at Width x Height points, its top-left corner X, Y points from the
  // page's top-left corner, turned by Angle degrees about its centre, with
  // Opacity 0..1. The compression is PdfCompression; a black-and-white image
  // takes CCITT G3 2-D for JPEG, and the parameters keep that choice.
  // BitsPerSample and SamplesPerPixel are set to what the image is stored
  // with. Without a current page nothing is drawn.
  void DrawImage(double width, double height, TProgressRec& progress, TIOParams& params,
                 double angle, double opacity, TPxBitmap& bitmap, double x, double y);

  // Writes the document to Stream; false when the stream took fewer bytes
  // than written. Call once.
  bool WriteDocument(TPxStream& stream, const TPdfInfo& info);

  int32_t PageCount() const { return static_cast<int32_t>(pages_.size()); }
  int32_t ObjectCount() const { return static_cast<int32_t>(objects_.size()); }
  // Images and soft masks, in order of creation.
  int32_t ImageCount() const { return static_cast<int32_t>(images_.size()); }

 private:
  struct TPage {
    TPxPDFDictionaryObject* Dictionary = nullptr;
    TPxPDFStreamObject* Content = nullptr;
    int32_t Width = 0;
    int32_t Height = 0;
  };

  template <class T>
  T* Register(std::unique_ptr<T> object) {
    T* raw = object.get();
    objects_.push_back(std::move(object));
    raw->Number = static_cast<int32_t>(objects_.size());
    return raw;
  }
  TPxPDFDictionaryObject& ResourceSection(const char* key);
  // The name of the fill-opacity state for Level 0..255, added to the
  // shared resources on first use.
  std::string FillState(double opacity);

  std::vector<std::unique_ptr<TPxPDFObject>> objects_;
  std::vector<TPage> pages_;
  std::vector<TPxPDFStreamObject*> images_;
  TPxPDFDictionaryObject* catalog_ = nullptr;
  TPxPDFDictionaryObject* resources_ = nullptr;
  TPxPDFDictionaryObject* info_ = nullptr;
  bool fillStates_[256] = {};
  bool written_ = false;
};

}  // namespace ardenvale::pdf
