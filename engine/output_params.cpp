#include "engine/output_params.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "imaging/core/arith.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/io/format_module.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"
#include "imaging/proc/composite.h"
#include "imaging/proc/resample.h"

namespace ardenvale::engine {

namespace {

// TIFF compression codes of the parameter record.
enum : int32_t {
  kTiffNone = 0,
  kTiffCcitt1D = 1,
  kTiffG3_1D = 2,
  kTiffG3_2D = 3,
  kTiffG4 = 4,
  kTiffLzw = 5,
  kTiffJpeg = 7,
  kTiffPackBits = 8,
  kTiffZip = 9,
  kTiffDeflate = 10
};
enum : int32_t { kPdfNone = 0, kPdfRle = 1, kPdfG4 = 2, kPdfG3_2D = 3, kPdfJpeg = 4, kPdfLzw = 5 };
enum : int32_t { kPsRle = 0, kPsG4 = 1, kPsG3_2D = 2, kPsJpeg = 3 };

void SetDepth(int c, TIOParams& p) {
  static constexpr int kBits[8] = {1, 8, 4, 5, 6, 7, 8, 8};
  if (c < 0 || c > 7) return;
  p.BitsPerSample = kBits[c];
  p.SamplesPerPixel = c == 7 ? 3 : 1;
}

int32_t TiffCompressionFor(const std::string& entry, int c, bool keep) {
  const bool bw = c == 0;
  if (keep) return (c == 1 || c == 7) ? kTiffJpeg : kTiffLzw;
  if (entry == "TIFF_CCITT1D(B/W)") return bw ? kTiffCcitt1D : kTiffLzw;
  if (entry == "TIFF_G3FAX1D(B/W)") return bw ? kTiffG3_1D : kTiffLzw;
  if (entry == "TIFF_G3FAX2D(B/W)") return bw ? kTiffG3_2D : kTiffLzw;
  if (entry == "TIFF_G4FAX(B/W)") return bw ? kTiffG4 : kTiffLzw;
  if (entry == "TIFF_LZW") return kTiffLzw;
  if (entry == "TIFF_JPEG") return (c == 1 || c == 7) ? kTiffJpeg : kTiffLzw;
  if (entry == "TIFF_PACKBITS") return kTiffPackBits;
  if (entry == "TIFF_ZIP") return kTiffZip;
  if (entry == "TIFF_DEFLATE") return kTiffDeflate;
  return kTiffNone;
}

void SetPsParams(const TConvertOptions& o, TIOParams& p, int c, bool keep) {
  const std::string entry = o.SecondText();
  if (keep) {
    p.PsCompression = c == 0 ? kPsG4 : kPsJpeg;
    return;
  }
  if (c > 0)
    p.PsCompression = kPsJpeg;
  else if (entry == "PS_G4FAX(B/W)")
    p.PsCompression = kPsG4;
  else if (entry == "PS_G3FAX2D(B/W)")
    p.PsCompression = kPsG3_2D;
  else
    p.PsCompression = kPsRle;
  p.SetPsPaperSize(PaperSizeIndex(o.Paper, 13));
}

void SetPdfParams(const TConvertOptions& o, TIOParams& p, int c, bool keep) {
  const std::string entry = o.SecondText();
  if (keep) {
    p.PdfCompression = c == 0 ? kPdfLzw : kPdfJpeg;
    return;
  }
  if (entry == "PDF_UNCOMPRESSED")
    p.PdfCompression = kPdfNone;
  else if (c > 0)
    p.PdfCompression = kPdfJpeg;
  else if (entry == "PDF_LZW")
    p.PdfCompression = kPdfLzw;
  else if (entry == "PDF_RLE")
    p.PdfCompression = kPdfRle;
  else if (entry == "PDF_G4FAX(B/W)")
    p.PdfCompression = kPdfG4;
  else if (entry == "PDF_G3FAX2D(B/W)")
    p.PdfCompression = kPdfG3_2D;
  // "PDF_JPEG" in black and white keeps the compression the driver had.
  p.SetPdfPaperSize(PaperSizeIndex(o.Paper, 13));
  p.PdfMargin = static_cast<int32_t>(RoundHalfEven(o.PDFMargin / 2.54 * 72.0));
}

// Whether a colour profile describes the samples of Image: a grey profile
// for grey images, CMYK for CMYK, RGB for the rest (palettes hold RGB).
bool ProfileFits(const std::vector<uint8_t>& profile, const TPxBitmap& image) {
  if (profile.size() < 132) return false;
  const std::string space(reinterpret_cast<const char*>(profile.data()) + 16, 4);
  switch (image.PixelFormat()) {
    case px1g:
    case px8g:
    case px16g:
    case px32f:
      return space == "GRAY";
    case pxCMYK:
      return space == "CMYK";
    case pxCIELab:
      return false;
    default:
      return space == "RGB ";
  }
}

// Sets an EXIF LONG of the EXIF directory when the block has that tag.
void UpdateExifLong(TIOParams& p, uint16_t tag, uint32_t value) {
  for (TPxExifEntry& e : p.ExifEntries) {
    if (e.Dir != 1 || e.Tag != tag) continue;
    if (e.Type == 3 && value <= 0xFFFF) {
      e.Value = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    } else {
      e.Type = 4;
      e.Value = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                 static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    }
    e.Count = 1;
  }
}

}  // namespace

void CarryMetadata(const TConvertOptions& o, TIOParams& save, const TIOParams& load,
                   const TPxBitmap& image) {
  save.InputProfile.clear();
  save.InputProfileApplied = false;
  save.TiffOrientation = 1;
  if (o.StripMetadata) return;
  // A profile already applied to the pixels no longer describes them; one of
  // another colour space (a grey output of an RGB photo) would be wrong.
  // Black and white or grey output is written with one channel whatever the
  // image holds.
  const bool greyOutput = o.ColourPosition() == 0 || o.ColourPosition() == 1;
  const std::vector<uint8_t>& profile = load.InputProfile;
  const bool fits = greyOutput ? profile.size() >= 132 && std::memcmp(&profile[16], "GRAY", 4) == 0
                               : ProfileFits(profile, image);
  if (!load.InputProfileApplied && fits) save.InputProfile = load.InputProfile;
  if (!o.Exif || !o.ExifAnyFormat || !load.HasExif) return;
  save.HasExif = true;
  save.ExifEntries = load.ExifEntries;
  save.ExifRaw = load.ExifRaw;
  save.ExifResolutionUnit = load.ExifResolutionUnit;
  save.ExifThumbnail = load.ExifThumbnail;
  // The load turned the pixels upright and set the orientation to 1; a
  // source it could not turn keeps its tag, which still describes the rows.
  save.TiffOrientation = load.TiffOrientation;
  UpdateExifLong(save, 40962, static_cast<uint32_t>(image.Width()));
  UpdateExifLong(save, 40963, static_cast<uint32_t>(image.Height()));
  // The block's resolution follows the one written.
  save.SetDpiX(save.DpiX());
  save.SetDpiY(save.DpiY());
}

void SetOutputParams(const TConvertOptions& o, TIOParams& save, const TIOParams& load, int32_t t,
                     bool keep) {
  const int c = o.ColourPosition();
  SetDepth(c, save);
  if (o.DPI) {
    save.SetDpiX(o.DPIvalue);
    save.SetDpiY(o.DPIvalue);
  } else {
    save.SetDpiX(load.DpiX());
    save.SetDpiY(load.DpiY());
  }
  const std::string entry = o.SecondText();
  switch (t) {
    case ftTIFF:
      save.TiffCompression = TiffCompressionFor(entry, c, keep);
      break;
    case ftJPEG:
      if (o.JpegQualityValue >= 1 && o.JpegQualityValue <= 100)
        save.JpegQuality = o.JpegQualityValue;
      else
        save.JpegQuality = keep ? 80 : EntryNumber(entry, 80);
      break;
    case ftBMP:
      save.BmpCompressed = c == 2 || c == 6;
      break;
    case ftICO: {
      const int m =
          IconSizeOfEntry(SecondList(ofICON).at(static_cast<size_t>(std::clamp(o.ICO_Com, 0, 8))));
      save.IcoBitCounts[0] = 32;
      save.IcoSizes[0][0] = m;
      save.IcoSizes[0][1] = m;
      break;
    }
    case ftPNG:
      save.PngFilter = 2;
      save.PngCompression = keep ? 5 : EntryNumber(entry, 5);
      break;
    case ftJP2:
    case ftJ2K:
      save.J2000Rate = keep ? 0.07 : EntryNumber(entry, 7) / 100.0;
      break;
    case ftWEBP:
      save.WebpLossless = entry == kWebpLosslessEntry;
      save.WebpQuality = EntryNumber(entry, 75);
      break;
    case ftAVIF:
      save.AvifQuality = EntryNumber(entry, 60);
      break;
    case ftPS:
      SetPsParams(o, save, c, keep);
      break;
    case ftPDF:
      SetPdfParams(o, save, c, keep);
      break;
    default:
      break;
  }
}

void PrepareAlpha(const TConvertOptions& o, TPxBitmap& image, int32_t t) {
  const TFormatModule* m = FindFormat(t);
  const bool keepsAlpha = m && m->KeepsAlpha;
  if (image.HasAlphaChannel() && !keepsAlpha) image.RemoveAlphaChannel(true, 0xFFFFFF);
  if (t == ftICO && !image.HasAlphaChannel() && o.IcoTran && !image.IsEmpty()) {
    const uint32_t c = RGBToRGB24(image.Pixel(0, 0));
    SetTransparentColor(image, 0, c, c);
  }
}

bool WriteSingleFile(const TConvertOptions& o, TImageIO& saver, TPxBitmap& image, int32_t t,
                     const std::string& path) {
  (void)o;
  if (t == ftJPEG && (image.Width() > 65000 || image.Height() > 65000))
    Resample(image, 65000, 65000, false, true, rfWICLinear);
  // The driver writes to a temporary file beside the target and renames it
  // into place only when the writer finished, so a failed write never
  // destroys an existing file.
  // The writer is chosen by the name's extension; a name whose extension
  // does not name the output type (a command-line "-o photo.out") is written
  // by the type.
  const TPxFileFormatInfo* byName =
      FindByExtension(std::filesystem::path(path).extension().string());
  const bool saved = saver.SaveToFile(path, byName && byName->FileType == t ? 0 : t);
  return saved && !saver.Aborting;
}

bool KeepExif(const TConvertOptions& o, TImageIO& loader, int32_t t,
              const std::string& outputPath) {
  // With ExifAnyFormat the block went in through CarryMetadata already.
  if (o.ExifAnyFormat || o.StripMetadata || !o.ExifVisible() || !o.Exif || t != ftJPEG ||
      !loader.Params().HasExif)
    return false;
  return loader.RewriteJpegExif(outputPath);
}

}  // namespace ardenvale::engine
