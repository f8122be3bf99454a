#include "engine/output_params.h"

#include <algorithm>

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

}  // namespace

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
  const bool saved = saver.SaveToFile(path, 0);
  return saved && !saver.Aborting;
}

bool KeepExif(const TConvertOptions& o, TImageIO& loader, int32_t t,
              const std::string& outputPath) {
  if (!o.ExifVisible() || !o.Exif || t != ftJPEG || !loader.Params().HasExif) return false;
  return loader.RewriteJpegExif(outputPath);
}

}  // namespace ardenvale::engine
