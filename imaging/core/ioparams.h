#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/codec_hooks.h"
#include "imaging/core/dicom_tags.h"
#include "imaging/core/file_types.h"
#include "imaging/core/types.h"

namespace ardenvale {

class TPxBitmap;

// A JPEG marker segment kept from a read and written back by the JPEG writer.
struct TPxMarker {
  uint8_t Type = 0;
  std::vector<uint8_t> Data;
  friend bool operator==(const TPxMarker&, const TPxMarker&) = default;
};
using TPxMarkerList = std::vector<TPxMarker>;

// One IPTC record (record number, dataset number, bytes).
struct TPxIPTCInfo {
  uint8_t Record = 0;
  uint8_t DataSet = 0;
  std::vector<uint8_t> Data;
  friend bool operator==(const TPxIPTCInfo&, const TPxIPTCInfo&) = default;
};
using TPxIPTCInfoList = std::vector<TPxIPTCInfo>;

// Decoded EXIF tags as (tag, raw value bytes, type, count) plus the raw
// block; the TIFF module builds and parses the block.
struct TPxExifEntry {
  uint8_t Dir = 0;  // 0 primary image, 1 EXIF, 2 GPS, 3 interoperability
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  std::vector<uint8_t> Value;  // little-endian
  friend bool operator==(const TPxExifEntry&, const TPxExifEntry&) = default;
};

struct TPxPaperSize {
  const char* Name;
  int32_t Width;   // points
  int32_t Height;  // points
};
inline constexpr TPxPaperSize kPaperSizes[] = {
    {"A0", 2380, 3368},      {"A1", 1684, 2380},       {"A2", 1190, 1684},
    {"A3", 842, 1190},       {"A4", 595, 842},         {"A5", 421, 595},
    {"A6", 297, 421},        {"B5", 501, 709},         {"US Letter", 612, 792},
    {"US Legal", 612, 1008}, {"US Ledger", 1224, 792}, {"US Tabloid", 792, 1224},
    {"Auto", 0, 0},
};
inline constexpr int kPaperSizeCount = static_cast<int>(std::size(kPaperSizes));

std::string PaperSizeName(int index);
int PaperSizeIndex(const std::string& name, int defaultIndex);

// ClearInfo section bits.
enum : uint8_t {
  kInfoAnnotations = 0x01,
  kInfoDicom = 0x02,
  kInfoExif = 0x04,
  kInfoInputProfile = 0x08,
  kInfoIptc = 0x10,
  kInfoJpegMarkers = 0x20,
  kInfoXmp = 0x40,
  kInfoTexts = 0x80,
};

// The fields of each format. Each group's VisitFields calls Visit(name,
// field) for every field that parameter persistence stores; a field added to
// a group belongs in its list too.

// TIFF
struct TTiffParams {
  int32_t TiffCompression = 0;
  int32_t TiffImageIndex = 0;
  int32_t TiffPageCount = 0;
  int32_t TiffPhotometric = 2;
  int32_t TiffPredictor = 1;
  int32_t TiffRowsPerStrip = 0;
  int32_t TiffJpegQuality = 80;
  int32_t TiffJpegColorSpace = 2;
  int32_t TiffFillOrder = 1;
  int32_t TiffZipLevel = 1;
  int32_t TiffPlanarConfig = 1;
  int32_t TiffOrientation = 1;  // also the EXIF orientation
  bool TiffAutoOrient = false;
  bool TiffBigTiff = false;
  bool TiffLittleEndian = true;
  int32_t TiffNewSubfileType = 0;
  std::array<int32_t, 2> TiffPageNumber = {-1, -1};  // page, total
  int32_t TiffSubIfdIndex = -1;
  int32_t TiffTileIndex = -1;
  int32_t TiffStripCount = 0;
  int32_t TiffXPosition = 0;
  int32_t TiffYPosition = 0;
  bool TiffNormalizeFloat = true;
  std::string TiffDocumentName;
  std::string TiffImageDescription;
  std::string TiffPageName;
  std::vector<uint8_t> TiffPhotoshopResources;  // tag 34377, written back
  std::vector<uint8_t> TiffImageSourceData;     // tag 37724, written back

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("TiffCompression", TiffCompression);
    visit("TiffImageIndex", TiffImageIndex);
    visit("TiffPageCount", TiffPageCount);
    visit("TiffPhotometric", TiffPhotometric);
    visit("TiffPredictor", TiffPredictor);
    visit("TiffRowsPerStrip", TiffRowsPerStrip);
    visit("TiffJpegQuality", TiffJpegQuality);
    visit("TiffJpegColorSpace", TiffJpegColorSpace);
    visit("TiffFillOrder", TiffFillOrder);
    visit("TiffZipLevel", TiffZipLevel);
    visit("TiffPlanarConfig", TiffPlanarConfig);
    visit("TiffOrientation", TiffOrientation);
    visit("TiffAutoOrient", TiffAutoOrient);
    visit("TiffBigTiff", TiffBigTiff);
    visit("TiffLittleEndian", TiffLittleEndian);
    visit("TiffNewSubfileType", TiffNewSubfileType);
    visit("TiffPageNumber", TiffPageNumber);
    visit("TiffSubIfdIndex", TiffSubIfdIndex);
    visit("TiffTileIndex", TiffTileIndex);
    visit("TiffStripCount", TiffStripCount);
    visit("TiffXPosition", TiffXPosition);
    visit("TiffYPosition", TiffYPosition);
    visit("TiffNormalizeFloat", TiffNormalizeFloat);
    visit("TiffDocumentName", TiffDocumentName);
    visit("TiffImageDescription", TiffImageDescription);
    visit("TiffPageName", TiffPageName);
    visit("TiffPhotoshopResources", TiffPhotoshopResources);
    visit("TiffImageSourceData", TiffImageSourceData);
  }
};

// GIF
struct TGifParams {
  std::string GifVersion = "GIF89a";
  int32_t GifImageIndex = 0;
  int32_t GifImageCount = 0;
  TRGB GifBackground{};
  bool GifTransparent = false;
  TRGB GifTransparentColor{};
  bool GifInterlaced = false;
  int32_t GifDelay = 0;
  int32_t GifDisposal = 2;  // restore to background
  int32_t GifLeft = 0;
  int32_t GifTop = 0;
  int32_t GifScreenWidth = 0;
  int32_t GifScreenHeight = 0;
  int32_t GifAspectRatio = 0;
  bool GifRawFrame = false;
  std::vector<std::string> GifComments;

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("GifVersion", GifVersion);
    visit("GifImageIndex", GifImageIndex);
    visit("GifImageCount", GifImageCount);
    visit("GifBackground", GifBackground);
    visit("GifTransparent", GifTransparent);
    visit("GifTransparentColor", GifTransparentColor);
    visit("GifInterlaced", GifInterlaced);
    visit("GifDelay", GifDelay);
    visit("GifDisposal", GifDisposal);
    visit("GifLeft", GifLeft);
    visit("GifTop", GifTop);
    visit("GifScreenWidth", GifScreenWidth);
    visit("GifScreenHeight", GifScreenHeight);
    visit("GifAspectRatio", GifAspectRatio);
    visit("GifRawFrame", GifRawFrame);
    visit("GifComments", GifComments);
  }
};

// JPEG
struct TJpegParams {
  int32_t JpegQuality = 80;
  int32_t JpegScale = 1;
  int32_t JpegScaleUsed = 1;
  int32_t JpegDctMethod = 0;
  bool JpegProgressive = false;
  bool JpegOptimalHuffman = false;
  int32_t JpegSmoothing = 0;
  int32_t JpegColorSpace = 2;         // 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK
  int32_t JpegChromaSubsampling = 1;  // 0 4:2:2, 1 4:2:0, 2 4:4:4
  bool JpegGetThumbnail = false;
  bool JpegAutoOrient = false;
  bool JpegReadIccProfile = true;
  bool JpegIccToMarkers = true;
  bool JpegReplaceExif = false;
  int32_t JpegWarningCount = 0;
  int32_t JpegWarningCode = 0;
  int64_t JpegStreamLength = 0;

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("JpegQuality", JpegQuality);
    visit("JpegScale", JpegScale);
    visit("JpegScaleUsed", JpegScaleUsed);
    visit("JpegDctMethod", JpegDctMethod);
    visit("JpegProgressive", JpegProgressive);
    visit("JpegOptimalHuffman", JpegOptimalHuffman);
    visit("JpegSmoothing", JpegSmoothing);
    visit("JpegColorSpace", JpegColorSpace);
    visit("JpegChromaSubsampling", JpegChromaSubsampling);
    visit("JpegGetThumbnail", JpegGetThumbnail);
    visit("JpegAutoOrient", JpegAutoOrient);
    visit("JpegReadIccProfile", JpegReadIccProfile);
    visit("JpegIccToMarkers", JpegIccToMarkers);
    visit("JpegReplaceExif", JpegReplaceExif);
    visit("JpegWarningCount", JpegWarningCount);
    visit("JpegWarningCode", JpegWarningCode);
    visit("JpegStreamLength", JpegStreamLength);
  }
};

// PNG
struct TPngParams {
  int32_t PngFilter = 0;
  int32_t PngCompression = 5;
  bool PngInterlaced = false;
  TRGB PngBackground{};
  std::vector<std::string> PngTextKeys;
  std::vector<std::string> PngTextValues;

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("PngFilter", PngFilter);
    visit("PngCompression", PngCompression);
    visit("PngInterlaced", PngInterlaced);
    visit("PngBackground", PngBackground);
    visit("PngTextKeys", PngTextKeys);
    visit("PngTextValues", PngTextValues);
  }
};

// BMP
struct TBmpParams {
  bool BmpCompressed = false;
  // Header kind: 0 unknown size, 1 40 bytes, 2 12 bytes (OS/2), 3 64 bytes,
  // 4 108 bytes, 5 124 bytes. Writing: 2 and 3 choose those headers, every
  // other value the 40-byte one.
  int32_t BmpHeaderVersion = 1;
  bool BmpKeepAlpha = false;
  // The stream holds a bitmap without its 14-byte file header.
  bool FromResource = false;

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("BmpCompressed", BmpCompressed);
    visit("BmpHeaderVersion", BmpHeaderVersion);
    visit("BmpKeepAlpha", BmpKeepAlpha);
    visit("FromResource", FromResource);
  }
};

// ICO
struct TIcoParams {
  int32_t IcoImageIndex = 0;
  // Reading: the depths and sizes of the first 16 directory entries.
  // Writing: one entry per size while the width is above 0; a bit count of 0
  // takes the depth from BitsPerSample x SamplesPerPixel.
  int32_t IcoBitCounts[16] = {8};
  int32_t IcoSizes[16][2] = {};
  // Reading: the entry read was a PNG image. Writing: every entry is one.
  bool IcoPng = false;
  // The colour of transparent pixels of 4- and 8-bit entries decoded to
  // px24RGB; for 1-bit entries white or not decides their bit.
  TRGB IcoBackground{255, 255, 255};
  bool IcoTran = false;
  // Cursors: the entry to read, the hotspot it declares, and the colour of
  // its transparent pixels.
  int32_t CurImageIndex = 0;
  int32_t CurHotspotX = 0;
  int32_t CurHotspotY = 0;
  TRGB CurBackground{255, 255, 255};

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("IcoImageIndex", IcoImageIndex);
    visit("IcoBitCounts", IcoBitCounts);
    visit("IcoSizes", IcoSizes);
    visit("IcoPng", IcoPng);
    visit("IcoBackground", IcoBackground);
    visit("IcoTran", IcoTran);
    visit("CurImageIndex", CurImageIndex);
    visit("CurHotspotX", CurHotspotX);
    visit("CurHotspotY", CurHotspotY);
    visit("CurBackground", CurBackground);
  }
};

// PCX / DCX
struct TPcxParams {
  bool PcxCompressed = true;
  int32_t PcxVersion = 5;
  int32_t DcxImageIndex = 0;
  int32_t DcxPageCount = 0;

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("PcxCompressed", PcxCompressed);
    visit("PcxVersion", PcxVersion);
    visit("DcxImageIndex", DcxImageIndex);
    visit("DcxPageCount", DcxPageCount);
  }
};

// TGA
struct TTgaParams {
  bool TgaCompressed = true;
  std::string TgaImageId;
  std::string TgaAuthor;
  std::string TgaJobName;
  // "YYYY-MM-DD hh:mm:ss"; empty, or anything else, stands for today.
  std::string TgaDate;
  double TgaAspectRatio = 1.0;
  double TgaGamma = 2.2;
  bool TgaGrayscale = false;
  TRGB TgaKeyColor{};
  int32_t TgaXOrigin = 0;
  int32_t TgaYOrigin = 0;

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("TgaCompressed", TgaCompressed);
    visit("TgaImageId", TgaImageId);
    visit("TgaAuthor", TgaAuthor);
    visit("TgaJobName", TgaJobName);
    visit("TgaDate", TgaDate);
    visit("TgaAspectRatio", TgaAspectRatio);
    visit("TgaGamma", TgaGamma);
    visit("TgaGrayscale", TgaGrayscale);
    visit("TgaKeyColor", TgaKeyColor);
    visit("TgaXOrigin", TgaXOrigin);
    visit("TgaYOrigin", TgaYOrigin);
  }
};

// PSD
struct TPsdParams {
  // Read the layers too (a load through the driver then flattens them).
  bool PsdLoadLayers = false;
  // Loading into a layered view replaces its layers instead of adding.
  bool PsdReplaceLayers = true;
  // Set by the reader: the layer count was negative, so the first alpha
  // channel holds the merged image's transparency.
  bool PsdMergedTransparency = false;
  // Read: the version information says whether the merged image is real.
  // Write: whether the merged image is the real image (forced when no
  // layers are written).
  bool PsdHasMergedImage = true;
  // Write the large-document variant (PSB).
  bool PsdLargeDocument = false;
  // When not empty, only the layer of exactly this name is decoded.
  std::string PsdSelectedLayer;

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("PsdLoadLayers", PsdLoadLayers);
    visit("PsdHasMergedImage", PsdHasMergedImage);
    visit("PsdLargeDocument", PsdLargeDocument);
    visit("PsdMergedTransparency", PsdMergedTransparency);
    visit("PsdReplaceLayers", PsdReplaceLayers);
    visit("PsdSelectedLayer", PsdSelectedLayer);
  }
};

// JPEG 2000
struct TJ2000Params {
  double J2000Rate = 0.95;
  int32_t J2000ColorSpace = 1;
  int32_t J2000Progression = 0;

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("J2000Rate", J2000Rate);
    visit("J2000ColorSpace", J2000ColorSpace);
    visit("J2000Progression", J2000Progression);
  }
};

// PostScript
struct TPsParams {
  int32_t PsPaperWidth = 595;
  int32_t PsPaperHeight = 842;
  int32_t PsCompression = 1;
  std::string PsTitle = "No Title";

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("PsPaperWidth", PsPaperWidth);
    visit("PsPaperHeight", PsPaperHeight);
    visit("PsCompression", PsCompression);
    visit("PsTitle", PsTitle);
  }
};

// PDF
struct TPdfParams {
  int32_t PdfPaperWidth = 595;
  int32_t PdfPaperHeight = 842;
  int32_t PdfMargin = 0;
  int32_t PdfCompression = 2;
  std::string PdfTitle, PdfAuthor, PdfSubject, PdfKeywords, PdfCreator, PdfProducer;

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("PdfPaperWidth", PdfPaperWidth);
    visit("PdfPaperHeight", PdfPaperHeight);
    visit("PdfMargin", PdfMargin);
    visit("PdfCompression", PdfCompression);
    visit("PdfTitle", PdfTitle);
    visit("PdfAuthor", PdfAuthor);
    visit("PdfSubject", PdfSubject);
    visit("PdfKeywords", PdfKeywords);
    visit("PdfCreator", PdfCreator);
    visit("PdfProducer", PdfProducer);
  }
};

// DICOM
struct TDicomParams {
  // Every element of the last DICOM file read (sorted; ClearInfo empties it).
  TPxDicomTags DICOM_Tags{true};
  // Read from the file; before a read they are the defaults for a file
  // without them. A width of 0 means there is no window.
  double DICOM_RescaleIntercept = 0.0;
  double DICOM_RescaleSlope = 1.0;
  double DICOM_WindowCenter = 0.0;
  double DICOM_WindowWidth = 0.0;
  // Shift of the window centre made by the black-and-white range mapping, so
  // the centre is in the values the reader hands out.
  double DICOM_WindowCenterOffset = 0.0;
  // Grey mapping of the reader (TDicomRange): 0 the window, 1 the stored
  // range with DisplayRange set, anything else the values as stored. The
  // caller's choice: reads and ClearInfo leave it alone.
  int32_t DICOM_Range = 0;
  bool DICOM_HasPixelData = true;

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("DICOM_Tags", DICOM_Tags);
    visit("DICOM_RescaleIntercept", DICOM_RescaleIntercept);
    visit("DICOM_RescaleSlope", DICOM_RescaleSlope);
    visit("DICOM_WindowCenter", DICOM_WindowCenter);
    visit("DICOM_WindowWidth", DICOM_WindowWidth);
    visit("DICOM_WindowCenterOffset", DICOM_WindowCenterOffset);
    visit("DICOM_Range", DICOM_Range);
    visit("DICOM_HasPixelData", DICOM_HasPixelData);
  }
};

// PNM
struct TPxmParams {
  std::vector<std::string> PxmComments;

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("PxmComments", PxmComments);
  }
};

// WebP
struct TWebpParams {
  int32_t WebpQuality = 75;  // 0..100, lossy coding
  bool WebpLossless = false;

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("WebpQuality", WebpQuality);
    visit("WebpLossless", WebpLossless);
  }
};

// AVIF
struct TAvifParams {
  int32_t AvifQuality = 60;  // 0..100; 100 is lossless colour quantisation
  int32_t AvifSpeed = 6;     // the AV1 encoder's speed, 0 (slowest) .. 10

  template <class TVisitor>
  void VisitFields(TVisitor&& visit) {
    visit("AvifQuality", AvifQuality);
    visit("AvifSpeed", AvifSpeed);
  }
};

// What a reader found and what a writer is to do. SaveToStream writes the
// common fields named in ioparams_stream.cpp and each format group's list.
class TIOParams : public TTiffParams,
                  public TGifParams,
                  public TJpegParams,
                  public TPngParams,
                  public TBmpParams,
                  public TIcoParams,
                  public TPcxParams,
                  public TTgaParams,
                  public TPsdParams,
                  public TJ2000Params,
                  public TPsParams,
                  public TPdfParams,
                  public TDicomParams,
                  public TPxmParams,
                  public TWebpParams,
                  public TAvifParams {
 public:
  // Owner: the driver's attached bitmap or the bitmap itself; it gives the
  // default Width and Height. OwnerIsBitmap keeps DpiX/DpiY on reset.
  explicit TIOParams(const TPxBitmap* ownerImage = nullptr, bool ownerIsBitmap = false);
  // Copies are deep: every member is a value (the EXIF thumbnail is shared
  // but immutable).
  TIOParams(const TIOParams&) = default;
  TIOParams& operator=(const TIOParams&) = default;

  void ResetToDefaults();
  void ClearInfo(uint8_t sections = 0);
  void Assign(const TIOParams& source);
  void SetOwnerImage(const TPxBitmap* image) { ownerImage_ = image; }

  // --- common fields
  int32_t BitsPerSample = 8;
  std::string FileName;
  int32_t SamplesPerPixel = 3;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t FileType = ftUnknown;  // the ft* codes of file_types.h
  int32_t ImageIndex() const { return imageIndex_; }
  // Stores the page in the general index and every per-format page index.
  void SetImageIndex(int32_t index);
  int32_t ImageCount() const { return imageCount_; }
  void SetImageCount(int32_t count);
  int32_t OriginalWidth = 0;
  int32_t OriginalHeight = 0;
  int32_t DpiX() const { return dpiX_; }
  int32_t DpiY() const { return dpiY_; }
  void SetDpiX(int32_t v);
  void SetDpiY(int32_t v);
  void SetDpi(int32_t v) {
    SetDpiX(v);
    SetDpiY(v);
  }
  double DpiXFloat = 300.0;
  double DpiYFloat = 300.0;
  bool NativePixelFormat = false;
  std::vector<TRGB> ColorMap;
  int32_t ColorMapCount() const { return static_cast<int32_t>(ColorMap.size()); }

  // load hints
  bool LoadThumbnail() const { return loadThumbnail_; }
  void SetLoadThumbnail(bool v);
  bool IsPreviewLoad = false;  // readers may decode a reduced image

  // metadata
  bool HasExif = false;
  std::vector<TPxExifEntry> ExifEntries;
  std::vector<uint8_t> ExifRaw;
  // Resolution as the EXIF block holds it; setting DpiX/DpiY sets these too.
  double ExifXResolution = 0.0;
  double ExifYResolution = 0.0;
  int32_t ExifResolutionUnit = 2;
  std::shared_ptr<const TPxBitmap> ExifThumbnail;
  TPxIPTCInfoList IPTC;
  TPxMarkerList JpegMarkers;
  std::string XMP;
  std::vector<uint8_t> InputProfile;         // ICC data found in the file
  std::vector<uint8_t> DefaultInputProfile;  // used when InputProfile is missing
  bool InputProfileApplied = false;
  // Target of the file-profile step of ConvertPixelRow; empty means the
  // built-in sRGB profile.
  std::vector<uint8_t> OutputProfile;
  std::map<std::string, std::string> Dictionary;

  // LZW coder hooks, copied from the process-wide settings on reset.
  TGifLzwDecodeProc GifDecoder = nullptr;
  TGifLzwEncodeProc GifEncoder = nullptr;
  TTiffLzwDecompressProc TiffLzwDecompress = nullptr;
  TTiffLzwCompressProc TiffLzwCompress = nullptr;

  void SetPsPaperSize(int index);
  void SetPdfPaperSize(int index);

  // Persistence in this library's own layout (not an image file). Loading
  // anything else raises EPxException "Invalid TIOParams stream. ..." and
  // leaves the record as it was.
  void SaveToStream(TPxStream& stream) const;
  void LoadFromStream(TPxStream& stream);
  void SaveToFile(const std::string& path) const;
  void LoadFromFile(const std::string& path);

 private:
  struct NoReset {};
  explicit TIOParams(NoReset) {}

  const TPxBitmap* ownerImage_ = nullptr;
  bool ownerIsBitmap_ = false;
  int32_t imageIndex_ = 0;
  int32_t imageCount_ = 0;
  int32_t dpiX_ = 300;
  int32_t dpiY_ = 300;
  bool loadThumbnail_ = false;
};

}  // namespace ardenvale
