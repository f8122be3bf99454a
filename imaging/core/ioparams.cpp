/*
 * Keeps the parameter record consistent through resets, partial clears, copies and edits. Several
 * values exist twice, as a private general field and as public per-format or EXIF fields, and the
 * setters write them together; assigning a per-format field directly does not update the general
 * one. Construction runs ResetToDefaults, which takes its start values from the process-wide
 * settings, while ClearInfo drops only metadata. Resetting and assigning both keep the record's
 * own owner.
 */
#include "imaging/core/ioparams.h"

#include <strings.h>

#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

std::string PaperSizeName(int index) {
  if (index < 0 || index >= kPaperSizeCount) return {};
  return kPaperSizes[index].Name;
}

int PaperSizeIndex(const std::string& name, int defaultIndex) {
  // Case is ignored, so "a4" gives 4.
  for (int i = 0; i < kPaperSizeCount; ++i)
    if (strcasecmp(name.c_str(), kPaperSizes[i].Name) == 0) return i;
  return defaultIndex;
}

TIOParams::TIOParams(const TPxBitmap* ownerImage, bool ownerIsBitmap)
    : ownerImage_(ownerImage), ownerIsBitmap_(ownerIsBitmap) {
  ResetToDefaults();
}

void TIOParams::ResetToDefaults() {
  // These are saved because the assignment below overwrites the whole record. It uses the NoReset
  // constructor, since the public one calls this method and would recurse without end.
  const TPxBitmap* owner = ownerImage_;
  const bool ownerIsBitmap = ownerIsBitmap_;
  const int32_t dpiX = dpiX_, dpiY = dpiY_;
  *this = TIOParams(NoReset{});
  ownerImage_ = owner;
  ownerIsBitmap_ = ownerIsBitmap;
  const auto& g = PxGlobalSettings();
  if (owner && !owner->IsEmpty()) {
    Width = owner->Width();
    Height = owner->Height();
  }
  // A bitmap's own record keeps its resolution over a reset; the setters also bring the float and
  // EXIF copies back in line.
  if (ownerIsBitmap) {
    SetDpiX(dpiX);
    SetDpiY(dpiY);
  } else {
    SetDpiX(g.DefaultDpiX);
    SetDpiY(g.DefaultDpiY);
  }
  SetImageIndex(0);
  SetImageCount(0);
  GifDecoder = g.GifLzwDecode;
  GifEncoder = g.GifLzwEncode;
  TiffLzwDecompress = g.TiffLzwDecompress;
  TiffLzwCompress = g.TiffLzwCompress;
  JpegQuality = g.IODefaults.JpegQuality;
  DICOM_Range = g.IODefaults.DicomRange;
}

void TIOParams::ClearInfo(uint8_t sections) {
  // No section bits means all sections.
  if (sections == 0) sections = 0xFF;
  if (sections & kInfoAnnotations) {
    // Annotations are not kept by this system's readers.
  }
  if (sections & kInfoDicom) {
    // DICOM_Range is the caller's choice for the coming read, not something
    // a reader left behind: the driver clears before every load.
    DICOM_Tags.Clear();
    DICOM_RescaleIntercept = 0.0;
    DICOM_RescaleSlope = 1.0;
    DICOM_WindowCenter = DICOM_WindowWidth = DICOM_WindowCenterOffset = 0.0;
  }
  if (sections & kInfoExif) {
    HasExif = false;
    ExifEntries.clear();
    ExifRaw.clear();
    ExifThumbnail.reset();
    ExifXResolution = ExifYResolution = 0.0;
    ExifResolutionUnit = 2;
  }
  if (sections & kInfoInputProfile) {
    InputProfile.clear();
    InputProfileApplied = false;
  }
  if (sections & kInfoIptc) {
    IPTC.clear();
    TiffPhotoshopResources.clear();
    TiffImageSourceData.clear();
  }
  if (sections & kInfoJpegMarkers) {
    // In JPEG, type 0xE2 is APP2, the segment that carries ICC profiles. Those markers stay unless
    // the input profile is cleared in the same call, so clearing markers alone does not lose the
    // profile.
    if (sections & kInfoInputProfile) {
      JpegMarkers.clear();
    } else {
      std::erase_if(JpegMarkers, [](const TPxMarker& m) { return m.Type != 0xE2; });
    }
  }
  if (sections & kInfoXmp) {
    XMP.clear();
    // The dictionary can hold the XMP text under this key too, so both go together.
    Dictionary.erase("XMP");
  }
  if (sections & kInfoTexts) {
    GifComments.clear();
    PngTextKeys.clear();
    PngTextValues.clear();
    PxmComments.clear();
    TiffDocumentName.clear();
    TiffImageDescription.clear();
    TiffPageName.clear();
    TgaImageId.clear();
    TgaAuthor.clear();
    TgaJobName.clear();
    TgaDate.clear();
  }
}

void TIOParams::Assign(const TIOParams& source) {
  if (&source == this) return;
  const TPxBitmap* owner = ownerImage_;
  const bool ownerIsBitmap = ownerIsBitmap_;
  *this = source;
  ownerImage_ = owner;
  ownerIsBitmap_ = ownerIsBitmap;
  // Going through the setters replaces the copied float and EXIF resolutions with the whole DPI
  // values, and spreads the general page index over the per-format ones.
  SetDpiX(source.DpiX());
  SetDpiY(source.DpiY());
  SetImageIndex(source.ImageIndex());
}

void TIOParams::SetImageIndex(int32_t index) {
  imageIndex_ = index;
  TiffImageIndex = index;
  GifImageIndex = index;
  IcoImageIndex = index;
  CurImageIndex = index;
  DcxImageIndex = index;
}

void TIOParams::SetImageCount(int32_t count) {
  imageCount_ = count;
  TiffPageCount = count;
  GifImageCount = count;
  DcxPageCount = count;
}

// The EXIF resolution follows in dots per inch; a value the EXIF block gave
// per centimetre is converted so the pair keeps one unit.
void TIOParams::SetDpiX(int32_t v) {
  dpiX_ = v;
  DpiXFloat = v;
  // Only the other axis needs converting, as this one is overwritten below: 100 per centimetre
  // becomes 254 per inch. Setting the unit to 2 afterwards keeps a following SetDpiY from scaling
  // again.
  if (ExifResolutionUnit == 3) ExifYResolution *= 2.54;
  ExifResolutionUnit = 2;
  ExifXResolution = v;
}

void TIOParams::SetDpiY(int32_t v) {
  dpiY_ = v;
  DpiYFloat = v;
  if (ExifResolutionUnit == 3) ExifXResolution *= 2.54;
  ExifResolutionUnit = 2;
  ExifYResolution = v;
}

void TIOParams::SetLoadThumbnail(bool v) {
  loadThumbnail_ = v;
  JpegGetThumbnail = v;
}

void TIOParams::SetPsPaperSize(int index) {
  // Index 11 is US Tabloid; "Auto" at 12 has no size and is ignored, as is an index outside the
  // table.
  if (index < 0 || index > 11) return;
  PsPaperWidth = kPaperSizes[index].Width;
  PsPaperHeight = kPaperSizes[index].Height;
}

void TIOParams::SetPdfPaperSize(int index) {
  if (index < 0 || index >= kPaperSizeCount) return;
  // "Auto" is 0 x 0 and leaves the current page size as it is.
  if (kPaperSizes[index].Width == 0 || kPaperSizes[index].Height == 0) return;
  PdfPaperWidth = kPaperSizes[index].Width;
  PdfPaperHeight = kPaperSizes[index].Height;
}

}  // namespace ardenvale
