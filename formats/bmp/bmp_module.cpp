// Plugs the BMP reader and writer into the load and save driver: the file
// form (type 5) and the resource form without file header (type 21).

#include "formats/bmp/bmp.h"
#include "formats/bmp/bmp_internal.h"
#include "imaging/core/byte_reader.h"
#include "imaging/io/format_module.h"

namespace ardenvale {

namespace {

void ReadBmpFile(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                 bool previewOnly, std::unique_ptr<TPxMask>& mask) {
  // A preview reads parameters only and leaves the mask alone. The full read passes a budget of 0,
  // which makes ReadBmp take the size from the file header instead.
  if (previewOnly)
    ReadBmp(stream, bitmap, stream.Size(), true, mask, false, true, progress, params);
  else
    ReadBmp(stream, bitmap, 0, !params.BmpKeepAlpha, mask, false, false, progress, params);
}

void ReadBmpResource(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress, bool previewOnly, std::unique_ptr<TPxMask>& mask) {
  // Without a file header ReadBmp uses the stream's size as its budget, so 0 serves for the
  // preview and the full read alike.
  ReadBmp(stream, bitmap, 0, previewOnly || !params.BmpKeepAlpha, mask, true, previewOnly, progress,
          params);
}

void WriteBmpFile(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  const TPxMask*) {
  WriteBmp(stream, bitmap, params, params.BmpKeepAlpha, progress);
}

// The resource form is the file form without its file header.
void WriteBmpResource(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress, const TPxMask*) {
  // WriteBmp goes to memory first because its output starts with the 14-byte file header, which
  // must not reach the caller's stream.
  TPxMemoryStream file;
  WriteBmp(file, bitmap, params, params.BmpKeepAlpha, progress);
  // Leaving here keeps the reason WriteBmp has already recorded instead of replacing it with a
  // short write.
  if (progress.Aborted()) return;
  const auto& data = file.Data();
  const int64_t n = static_cast<int64_t>(data.size()) - bmp_detail::kFileHeaderSize;
  if (n <= 0 || !stream.WriteAll(data.data() + bmp_detail::kFileHeaderSize, n))
    progress.Fail(frIOError, kShortWriteDetail);
}

// Goes to the start of the stream whatever its position was and does not go back; CountBmpFile
// restores the position itself.
bool StartsWithSignatureAt0(TByteReader& in) {
  return in.Seek(0) && in.U16LE() == bmp_detail::kSignature && !in.Failed();
}

bool StartsWithSignature(TPxStream& stream) {
  TByteReader in(stream);
  return StartsWithSignatureAt0(in);
}

// Tests at the current position, not at the start. With no signature to look for, a plausible
// header size is the only evidence: at least 12, the smallest header, and no larger than the
// stream.
bool StartsWithInfoHeader(TPxStream& stream) {
  TByteReader in(stream);
  const uint32_t size = in.U32LE();
  return !in.Failed() && size >= 12 && size <= static_cast<uint64_t>(in.Size());
}

// A bitmap file holds one image. The stream is left where it was.
int32_t CountBmpFile(TPxStream& stream) {
  const int64_t at = stream.Position();
  const bool ok = StartsWithSignature(stream);
  stream.Seek(at);
  return ok ? 1 : 0;
}

int32_t CountBmpResource(TPxStream& stream) {
  const int64_t at = stream.Position();
  const bool ok = StartsWithInfoHeader(stream);
  stream.Seek(at);
  return ok ? 1 : 0;
}

bool ProbeBmp(TByteReader& in) {
  // The size test comes first, so a stream that holds no more than a file header is turned down
  // without being read.
  return in.Size() > 14 && StartsWithSignatureAt0(in);
}

}  // namespace

namespace formats {

void Register_bmp() {
  TFormatModule file;
  file.FileType = ftBMP;
  file.FullName = "Windows Bitmap";
  file.Extensions = "BMP;DIB;RLE";
  file.SavePatterns = "*.BMP;*.DIB;*.RLE";
  file.DialogPage = 32;
  file.Readable = file.Writable = true;
  file.Probe = ProbeBmp;
  file.Read = ReadBmpFile;
  file.Write = WriteBmpFile;
  file.CountPages = CountBmpFile;
  file.KeepsSourceFormat = true;
  RegisterFormat(std::move(file));

  // Raw bitmaps have no signature and no file name pattern of their own, so Probe, Extensions and
  // SavePatterns stay unset.
  TFormatModule resource;
  resource.FileType = ftBMPRAW;
  resource.FullName = "Raw Bitmap";
  resource.Readable = resource.Writable = true;
  resource.Read = ReadBmpResource;
  resource.Write = WriteBmpResource;
  resource.CountPages = CountBmpResource;
  RegisterFormat(std::move(resource));
}

}  // namespace formats

}  // namespace ardenvale
