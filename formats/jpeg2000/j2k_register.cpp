/*
 * Registers two formats, JP2 files and bare code streams, with the driver. Both share one reader,
 * because ReadJ2kStream tells the container by content, while each has its own probe, writer and
 * page counter. The writers differ only in the container argument they pass on. Block fills the
 * fields the two have in common, and Register_jpeg2000 adds the rest before it moves the finished
 * module to RegisterFormat.
 */
#include "formats/jpeg2000/jpeg2000.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"

namespace ardenvale {

// The && chain stops at the first read that fails, so data too short for the 12-byte box gives
// false.
bool IsJp2Data(TByteReader& r) {
  uint32_t length = 0, box = 0, content = 0;
  return detect::U32At(r, 0, true, length) && length == 12 && detect::U32At(r, 4, true, box) &&
         box == 0x6A502020 && detect::U32At(r, 8, true, content) && content == 0x0D0A870A;
}

bool IsJ2kData(TByteReader& r) {
  uint16_t soc = 0, siz = 0;
  return detect::U16At(r, 0, true, soc) && soc == 0xFF4F && detect::U16At(r, 2, true, siz) &&
         siz == 0xFF51;
}

}  // namespace ardenvale

namespace ardenvale::formats {

namespace {

void ReadJ2k(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool previewOnly, std::unique_ptr<TPxMask>&) {
  ReadJ2kStream(stream, bitmap, params, previewOnly, progress);
}

void WriteJp2File(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  const TPxMask*) {
  WriteJ2kStream(stream, bitmap, params, j2kJP2File, progress);
}

void WriteCodeStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress, const TPxMask*) {
  WriteJ2kStream(stream, bitmap, params, j2kCodeStream, progress);
}

// Counts by signature alone: a match is one page, anything else 0, and no image header is decoded.
int32_t CountJp2(TPxStream& stream) {
  TByteReader r(stream);
  return IsJp2Data(r) ? 1 : 0;
}

int32_t CountJ2k(TPxStream& stream) {
  TByteReader r(stream);
  return IsJ2kData(r) ? 1 : 0;
}

TFormatModule Block(int32_t type, const char* name, const char* extensions,
                    const char* savePatterns) {
  TFormatModule m;
  m.FileType = type;
  m.FullName = name;
  m.Extensions = extensions;
  m.SavePatterns = savePatterns;
  m.DialogPage = 512;
  m.Readable = m.Writable = true;
  m.Read = ReadJ2k;
  m.KeepsSourceFormat = true;
  return m;
}

}  // namespace

void Register_jpeg2000() {
  TFormatModule jp2 = Block(ftJP2, "JPEG2000", "JP2", "*.JP2");
  jp2.Probe = IsJp2Data;
  jp2.Write = WriteJp2File;
  jp2.CountPages = CountJp2;
  RegisterFormat(std::move(jp2));

  TFormatModule j2k = Block(ftJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", "*.J2K;*.JPC;*.J2C");
  j2k.Probe = IsJ2kData;
  j2k.Write = WriteCodeStream;
  j2k.CountPages = CountJ2k;
  RegisterFormat(std::move(j2k));
}

}  // namespace ardenvale::formats
