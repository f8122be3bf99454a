#pragma once

// TImageIO: loads one image from a file or stream into a TPxBitmap and saves
// a TPxBitmap, choosing the codec by file type. It owns the TIOParams through
// which codecs report and are configured, keeps the shared abort flag and
// turns the codecs' row progress into OnProgress percentages.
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
  // Replaces the EXIF block of an existing JPEG file with the one in Params.
  bool RewriteJpegExif(const std::string& fileName);

  // --- per-format operations (no bitmap: EPxException)
  bool LoadFromFileTIFF(const std::string& fileName) { return LoadFileOfType(fileName, ftTIFF); }
  bool LoadFromStreamTIFF(TPxStream& s) { return LoadStreamOfType(s, ftTIFF); }
  bool SaveToFileTIFF(const std::string& fileName) { return SaveFileOfType(fileName, ftTIFF); }
  bool SaveToStreamTIFF(TPxStream& s) { return SaveStreamOfType(s, ftTIFF); }
  bool LoadFromFileGIF(const std::string& fileName) { return LoadFileOfType(fileName, ftGIF); }
  bool LoadFromStreamGIF(TPxStream& s) { return LoadStreamOfType(s, ftGIF); }
  bool SaveToFileGIF(const std::string& fileName) { return SaveFileOfType(fileName, ftGIF); }
  bool SaveToStreamGIF(TPxStream& s) { return SaveStreamOfType(s, ftGIF); }
  bool LoadFromFileJpeg(const std::string& fileName) { return LoadFileOfType(fileName, ftJPEG); }
  bool LoadFromStreamJpeg(TPxStream& s) { return LoadStreamOfType(s, ftJPEG); }
  bool SaveToFileJpeg(const std::string& fileName) { return SaveFileOfType(fileName, ftJPEG); }
  bool SaveToStreamJpeg(TPxStream& s) { return SaveStreamOfType(s, ftJPEG); }
  bool LoadFromFilePCX(const std::string& fileName) { return LoadFileOfType(fileName, ftPCX); }
  bool LoadFromStreamPCX(TPxStream& s) { return LoadStreamOfType(s, ftPCX); }
  bool SaveToFilePCX(const std::string& fileName) { return SaveFileOfType(fileName, ftPCX); }
  bool SaveToStreamPCX(TPxStream& s) { return SaveStreamOfType(s, ftPCX); }
  bool LoadFromFileBMP(const std::string& fileName) { return LoadFileOfType(fileName, ftBMP); }
  bool LoadFromStreamBMP(TPxStream& s) { return LoadStreamOfType(s, ftBMP); }
  bool SaveToFileBMP(const std::string& fileName) { return SaveFileOfType(fileName, ftBMP); }
  bool SaveToStreamBMP(TPxStream& s) { return SaveStreamOfType(s, ftBMP); }
  bool LoadFromFileICO(const std::string& fileName) { return LoadFileOfType(fileName, ftICO); }
  bool LoadFromStreamICO(TPxStream& s) { return LoadStreamOfType(s, ftICO); }
  bool SaveToFileICO(const std::string& fileName) { return SaveFileOfType(fileName, ftICO); }
  bool SaveToStreamICO(TPxStream& s) { return SaveStreamOfType(s, ftICO); }
  bool LoadFromFileCUR(const std::string& fileName) { return LoadFileOfType(fileName, ftCUR); }
  bool LoadFromStreamCUR(TPxStream& s) { return LoadStreamOfType(s, ftCUR); }
  bool LoadFromFilePNG(const std::string& fileName) { return LoadFileOfType(fileName, ftPNG); }
  bool LoadFromStreamPNG(TPxStream& s) { return LoadStreamOfType(s, ftPNG); }
  bool SaveToFilePNG(const std::string& fileName) { return SaveFileOfType(fileName, ftPNG); }
  bool SaveToStreamPNG(TPxStream& s) { return SaveStreamOfType(s, ftPNG); }
  bool LoadFromFileWMF(const std::string& fileName) { return LoadFileOfType(fileName, ftWMF); }
  bool LoadFromStreamWMF(TPxStream& s) { return LoadStreamOfType(s, ftWMF); }
  bool LoadFromFileEMF(const std::string& fileName) { return LoadFileOfType(fileName, ftEMF); }
  bool LoadFromStreamEMF(TPxStream& s) { return LoadStreamOfType(s, ftEMF); }
  bool LoadFromFileTGA(const std::string& fileName) { return LoadFileOfType(fileName, ftTGA); }
  bool LoadFromStreamTGA(TPxStream& s) { return LoadStreamOfType(s, ftTGA); }
  bool SaveToFileTGA(const std::string& fileName) { return SaveFileOfType(fileName, ftTGA); }
  bool SaveToStreamTGA(TPxStream& s) { return SaveStreamOfType(s, ftTGA); }
  bool LoadFromFilePXM(const std::string& fileName) { return LoadFileOfType(fileName, ftPXM); }
  bool LoadFromStreamPXM(TPxStream& s) { return LoadStreamOfType(s, ftPXM); }
  bool SaveToFilePXM(const std::string& fileName) { return SaveFileOfType(fileName, ftPXM); }
  bool SaveToStreamPXM(TPxStream& s) { return SaveStreamOfType(s, ftPXM); }
  bool LoadFromFileJP2(const std::string& fileName) { return LoadFileOfType(fileName, ftJP2); }
  bool LoadFromStreamJP2(TPxStream& s) { return LoadStreamOfType(s, ftJP2); }
  bool SaveToFileJP2(const std::string& fileName) { return SaveFileOfType(fileName, ftJP2); }
  bool SaveToStreamJP2(TPxStream& s) { return SaveStreamOfType(s, ftJP2); }
  bool LoadFromFileJ2K(const std::string& fileName) { return LoadFileOfType(fileName, ftJ2K); }
  bool LoadFromStreamJ2K(TPxStream& s) { return LoadStreamOfType(s, ftJ2K); }
  bool SaveToFileJ2K(const std::string& fileName) { return SaveFileOfType(fileName, ftJ2K); }
  bool SaveToStreamJ2K(TPxStream& s) { return SaveStreamOfType(s, ftJ2K); }
  bool LoadFromFileWBMP(const std::string& fileName) { return LoadFileOfType(fileName, ftWBMP); }
  bool LoadFromStreamWBMP(TPxStream& s) { return LoadStreamOfType(s, ftWBMP); }
  bool SaveToFileWBMP(const std::string& fileName) { return SaveFileOfType(fileName, ftWBMP); }
  bool SaveToStreamWBMP(TPxStream& s) { return SaveStreamOfType(s, ftWBMP); }
  bool SaveToFilePS(const std::string& fileName) { return SaveFileOfType(fileName, ftPS); }
  bool SaveToStreamPS(TPxStream& s) { return SaveStreamOfType(s, ftPS); }
  bool SaveToFilePDF(const std::string& fileName) { return SaveFileOfType(fileName, ftPDF); }
  bool SaveToStreamPDF(TPxStream& s) { return SaveStreamOfType(s, ftPDF); }
  bool LoadFromFileDCX(const std::string& fileName) { return LoadFileOfType(fileName, ftDCX); }
  bool LoadFromStreamDCX(TPxStream& s) { return LoadStreamOfType(s, ftDCX); }
  bool SaveToFileDCX(const std::string& fileName) { return SaveFileOfType(fileName, ftDCX); }
  bool SaveToStreamDCX(TPxStream& s) { return SaveStreamOfType(s, ftDCX); }
  bool LoadFromFilePSD(const std::string& fileName) { return LoadFileOfType(fileName, ftPSD); }
  bool LoadFromStreamPSD(TPxStream& s) { return LoadStreamOfType(s, ftPSD); }
  bool SaveToFilePSD(const std::string& fileName) { return SaveFileOfType(fileName, ftPSD); }
  bool SaveToStreamPSD(TPxStream& s) { return SaveStreamOfType(s, ftPSD); }

  // The load and save of one built-in type that the per-format operations
  // wrap. No bitmap: EPxException; file open or create errors propagate.
  bool LoadFileOfType(const std::string& fileName, int32_t fileType);
  bool LoadStreamOfType(TPxStream& stream, int32_t fileType);
  bool SaveFileOfType(const std::string& fileName, int32_t fileType);
  bool SaveStreamOfType(TPxStream& stream, int32_t fileType);

 private:
  TProgressRec MakeProgress(bool withCallback = true);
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

  std::unique_ptr<TPxBitmap> ownBitmap_;
  TPxBitmap* bitmap_ = nullptr;
  std::unique_ptr<TIOParams> params_;
};

}  // namespace ardenvale
