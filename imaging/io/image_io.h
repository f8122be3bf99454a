#pragma once

// TImageIO: reads one image of a file or stream into a TPxBitmap, and writes a
// TPxBitmap, with the codec of the file type. Codecs are set up by, and
// report into, the TIOParams it owns; it holds the abort flag they share and
// converts their row progress to OnProgress percentages.
//
// Everything runs in the caller's thread; there is no asynchronous mode.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"
#include "imaging/core/types.h"
#include "imaging/io/registry.h"

namespace ardenvale {

class TPxSafeFileWriter;

class TImageIO {
 public:
  // Sender is the driver.
  using TProgressEvent = std::function<void(void* sender, int percent)>;
  using TNotifyEvent = std::function<void(void* sender)>;

  // With a bitmap of its own.
  TImageIO();
  // Attached to Bitmap, which the driver never frees.
  explicit TImageIO(TPxBitmap* bitmap);
  ~TImageIO();
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  // Non-null: the own bitmap is freed and Bitmap attached. Null: the driver
  // has no bitmap afterwards (loads then fail, see the operations).
  void AttachBitmap(TPxBitmap* bitmap);
  TPxBitmap* Bitmap() const { return bitmap_; }
  bool OwnsBitmap() const { return ownBitmap_ != nullptr; }

  // The parameters of the attached bitmap when it carries its own, else the
  // driver's.
  TIOParams& Params();

  // Background colour: given to the PNG reader before a load; PNG and GIF
  // loads set it from the file.
  TColor Background = 0;
  // Saving to a stream writes the 12-byte stream header before JPEG, PCX and
  // TIFF data.
  bool StreamHeaders = false;
  // The flag every codec sees through the progress record. True after a
  // failed or aborted operation; setting it from OnProgress stops the codec
  // after its current row.
  bool Aborting = false;
  // Why the last operation failed, and the damage a reader reported while
  // still giving an image. Cleared when an operation starts.
  TIOStatus Status;

  TProgressEvent OnProgress;
  // After every load, save and parameter read that got as far as its format.
  TNotifyEvent OnFinishWork;

  // --- general operations
  // By extension first; when that fails and CheckContent is set, by content.
  bool LoadFromFile(const std::string& fileName, bool checkContent);
  // FileType 0: detected from the content.
  bool LoadFromFileFormat(const std::string& fileName, int32_t fileType);
  // FileType 0: detected from the content. Throws EPxException without a
  // bitmap.
  bool LoadFromStream(TPxStream& stream, int32_t fileType = 0);
  // Fills Params without decoding pixels; the bitmap stays as it is. A file
  // found by extension that cannot be opened raises EFOpenError.
  bool ReadParamsFromFile(const std::string& fileName, bool byExtension);
  bool ReadParamsFromStream(TPxStream& stream, int32_t fileType = 0);
  // FileType <= 0: from the name, then Params.FileType, then JPEG. Returns
  // not Aborting. An existing file is replaced only by a complete write.
  bool SaveToFile(const std::string& fileName, int32_t fileType = 0);
  // FileType <= 0: Params.FileType, then JPEG.
  bool SaveToStream(TPxStream& stream, int32_t fileType);
  // Puts the EXIF block of Params into a JPEG file in place of its own.
  bool RewriteJpegExif(const std::string& fileName);

  // --- files of several images
  // A document of FileType (one whose block can build one: TIFF, DCX, PDF,
  // PostScript, icons) is written to a temporary file beside FileName and
  // replaces FileName only when EndDocument completes it, so a failed or
  // stopped build never leaves a half-written file under that name. An open
  // document is dropped first. False, with a reason, when the type builds no
  // documents or the file cannot be made.
  bool BeginDocument(const std::string& fileName, int32_t fileType);
  // The attached bitmap as the next page, with Params. False with a reason
  // when it could not be added (the document stays open for later pages).
  bool AddDocumentPage();
  // Completes the document and moves it over its file name; false with a
  // reason when it cannot be completed (the file name then keeps what it
  // held). A document without pages is dropped and writes nothing.
  bool EndDocument();
  // Drops an open document without touching its file name.
  void DropDocument();
  bool DocumentOpen() const;
  int32_t DocumentPageCount() const;

  // The operations of the multi-page formats as named for each format.
  bool BeginPDFDocument(const std::string& fileName) { return BeginDocument(fileName, ftPDF); }
  bool AddPDFPage() { return AddDocumentPage(); }
  bool EndPDFDocument() { return EndDocument(); }
  bool BeginPSDocument(const std::string& fileName) { return BeginDocument(fileName, ftPS); }
  bool AddPSPage() { return AddDocumentPage(); }
  bool EndPSDocument() { return EndDocument(); }
  // Inserts the attached bitmap as page Params.ImageIndex of an existing
  // file (an index past the end appends); the new page count, 0 on failure.
  int32_t InsertToFileTIFF(const std::string& fileName) { return InsertPage(fileName, ftTIFF); }
  int32_t InsertToFileDCX(const std::string& fileName) { return InsertPage(fileName, ftDCX); }
  int32_t InsertPage(const std::string& fileName, int32_t fileType);

  // --- per-format operations (no bitmap: EPxException)
  bool LoadFromFilePNG(const std::string& fileName) { return LoadFileOfType(fileName, ftPNG); }
  bool SaveToFilePNG(const std::string& fileName) { return SaveFileOfType(fileName, ftPNG); }
  bool SaveToFileBMP(const std::string& fileName) { return SaveFileOfType(fileName, ftBMP); }
  bool SaveToFileTIFF(const std::string& fileName) { return SaveFileOfType(fileName, ftTIFF); }
  bool SaveToFileDCX(const std::string& fileName) { return SaveFileOfType(fileName, ftDCX); }

  // The load and save of one built-in type that the per-format operations
  // wrap. No bitmap: EPxException; file open or create errors propagate.
  bool LoadFileOfType(const std::string& fileName, int32_t fileType);
  bool LoadStreamOfType(TPxStream& stream, int32_t fileType);
  bool SaveFileOfType(const std::string& fileName, int32_t fileType);
  bool SaveStreamOfType(TPxStream& stream, int32_t fileType);

 private:
  TProgressRec MakeProgress(bool withCallback = true);
  // Starts an operation: no abort, no reasons.
  void Reset();
  // Aborting with a reason (the first reason given stays).
  void Fail(TIOFailure category, std::string detail = {});
  // A failure without a reason from the codec gets the category of the side
  // it happened on.
  void ExplainFailure(TIOFailure fallback);
  void FailUnreadable(const std::string& fileName);
  void CommitOrExplain(TPxSafeFileWriter& file);
  void DispatchProgress(int percent);
  void Finish();
  void RequireBitmap() const;

  // The common steps of a built-in load; FileName is null for stream loads.
  bool LoadCore(TPxStream& stream, int32_t fileType, const std::string* fileName);
  // The common steps of a built-in save, without the finish event.
  void SaveCore(TPxStream& stream, int32_t fileType, bool toStream);
  bool LoadAddedFormat(const std::string& fileName, int32_t fileType);
  bool SaveAddedFormat(const std::string& fileName, int32_t fileType);
  bool ReadParamsCore(TPxStream& stream, int32_t fileType);

  // The open document: its file, the module's builder and its type.
  struct TOpenDocument;
  std::unique_ptr<TOpenDocument> document_;

  std::unique_ptr<TPxBitmap> ownBitmap_;
  TPxBitmap* bitmap_ = nullptr;
  std::unique_ptr<TIOParams> params_;
};

}  // namespace ardenvale
