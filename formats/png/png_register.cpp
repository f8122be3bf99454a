/*
 * Connects the PNG codec to the imaging library's format registry. Register_png fills one record
 * with callbacks and capability flags and passes it to RegisterFormat. The read and write
 * callbacks only reorder arguments for the codec. The background colour travels through
 * params.PngBackground, set before a read and fetched back from the same field.
 */
#include <cstring>

#include "formats/png/png_codec.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"

namespace ardenvale::formats {

namespace {

void ReadPng(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool previewOnly, std::unique_ptr<TPxMask>&) {
  ReadPngStream(stream, bitmap, params, previewOnly, progress);
}

void WritePng(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              const TPxMask* mask) {
  WritePngStream(stream, bitmap, params, mask, progress);
}

int32_t CountPngPages(TPxStream& stream) {
  return IsPngStream(stream) ? 1 : 0;
}

bool ProbePng(TByteReader& in) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t b[8];
  // The size must exceed 8, so a file holding nothing but the signature is refused, and a failed
  // read ends the test before b is compared.
  return in.Size() > 8 && detect::ReadAt(in, 0, b, 8) && std::memcmp(b, kSignature, 8) == 0;
}

// The reader fills transparent pixels of images without alpha with the
// caller's background, and reports the file's own background colour.
void PngPrepareRead(TIOParams& params, TColor background) {
  params.PngBackground = ColorToRGB(background);
}

bool PngBackgroundOf(const TIOParams& params, TColor& background) {
  background = RGBToColor(params.PngBackground);
  // True whatever the field holds, so the result does not tell whether the file named a colour.
  return true;
}

}  // namespace

void Register_png() {
  TFormatModule m;
  m.FileType = ftPNG;
  m.FullName = "Portable Network Graphics";
  m.Extensions = "PNG";
  m.SavePatterns = "*.PNG";
  m.DialogPage = 128;
  m.Readable = m.Writable = true;
  m.Probe = ProbePng;
  m.Read = ReadPng;
  m.Write = WritePng;
  m.CountPages = CountPngPages;
  m.PrepareRead = PngPrepareRead;
  m.BackgroundOf = PngBackgroundOf;
  m.WriterTakesMask = true;
  m.KeepsAlpha = true;
  m.KeepsSourceFormat = true;
  RegisterFormat(std::move(m));
}

}  // namespace ardenvale::formats
