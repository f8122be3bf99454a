#include <utility>

#include "formats/webp/webp.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"

namespace ardenvale {

namespace webp {

bool IsWebp(TByteReader& r) {
  if (r.Size() < 20 || !detect::TextAt(r, 0, "RIFF") || !detect::TextAt(r, 8, "WEBP")) return false;
  return detect::TextAt(r, 12, "VP8 ") || detect::TextAt(r, 12, "VP8L") ||
         detect::TextAt(r, 12, "VP8X");
}

}  // namespace webp

namespace formats {

namespace {

void ReadWebp(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              bool previewOnly, std::unique_ptr<TPxMask>&) {
  webp::ReadWebpStream(stream, bitmap, params, progress, previewOnly);
}

void WriteWebp(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
               const TPxMask*) {
  webp::WriteWebpStream(stream, bitmap, params, progress);
}

}  // namespace

// Converting to the source's format writes WebP sources as JPEG, like the
// other types that came from the platform's codecs.
void Register_webp() {
  TFormatModule m;
  m.FileType = ftWEBP;
  m.FullName = "WebP";
  m.Extensions = "WEBP";
  m.SavePatterns = "*.WEBP";
  m.Readable = m.Writable = true;
  m.MultiPage = true;
  m.Probe = webp::IsWebp;
  m.Read = ReadWebp;
  m.Write = WriteWebp;
  m.CountPages = webp::CountWebpFrames;
  m.KeepsAlpha = true;
  RegisterFormat(std::move(m));
}

}  // namespace formats

}  // namespace ardenvale
