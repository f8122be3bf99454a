// Plugs the TGA reader and writer into the load and save driver (type 11).

#include "formats/tga/tga.h"
#include "formats/tga/tga_internal.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"

namespace ardenvale {

namespace {

using namespace tga_detail;

void ReadTgaFile(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                 bool previewOnly, std::unique_ptr<TPxMask>& mask) {
  ReadTga(stream, bitmap, params, previewOnly, mask, previewOnly, progress);
}

void WriteTgaFile(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  const TPxMask* mask) {
  WriteTga(stream, bitmap, params, mask, progress);
}

// The header alone decides; a depth of 15 is left to a load by extension.
bool ProbeTga(TByteReader& r) {
  uint8_t h[kHeaderSize];
  if (!detect::ReadAt(r, 0, h, kHeaderSize)) return false;
  const THeader hdr = ParseHeader(h);
  return KnownImageType(hdr.imageType) && ProbedDepth(hdr.depth) && hdr.mapType <= 1 &&
         hdr.width != 0 && hdr.height != 0;
}

}  // namespace

namespace formats {

void Register_tga() {
  TFormatModule m;
  m.FileType = ftTGA;
  m.FullName = "Targa Image";
  m.Extensions = "TARGA;TGA;VDA;ICB;VST;PIX";
  m.SavePatterns = "*.TGA;*.TARGA;*.VDA;*.ICB;*.VST;*.WIN";
  m.DialogPage = 256;
  m.Readable = m.Writable = true;
  m.Probe = ProbeTga;
  m.Read = ReadTgaFile;
  m.Write = WriteTgaFile;
  m.WriterInput = TWriterInput::BilevelOrRgb24;
  m.WriterTakesMask = true;
  m.KeepsAlpha = true;
  m.KeepsSourceFormat = true;
  RegisterFormat(std::move(m));
}

}  // namespace formats

}  // namespace ardenvale
