/*
 * Reads and writes one-bit images behind a header of four variable-length integers, and registers
 * both directions as a format module. Reading goes from the header to Params, then through the
 * size checks, and only then to allocation and rows, so a rejected file costs no pixel memory.
 * Writing works on the caller's bitmap directly or on a converted copy, then emits header and
 * rows. Failures go to the progress record, since the functions return nothing. The page counter
 * runs the same header check, so the two agree on what a valid header is.
 */
#include "formats/wbmp/wbmp.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/arith.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/format_module.h"

namespace ardenvale {

namespace {

// Four groups of seven bits give at most 28 bits, so a width or height read from a file stays
// positive when cast to int32_t.
constexpr int kMaxIntegerBytes = 4;
constexpr int32_t kMaxWrittenSide = 255;

// Seven bits a byte, the high bit marking that another byte follows; the
// first byte holds the most significant group.
uint32_t ReadMultiByte(TByteReader& in) {
  uint32_t v = 0;
  for (int i = 0; i < kMaxIntegerBytes; ++i) {
    const uint8_t b = in.U8();
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return v;
}

// Splits the value from its low end, then emits the groups in reverse. 255 gives the groups 0x7F
// and 1, written as 0x81 0x7F. The do loop makes 0 still take one byte, and five groups are enough
// for 32 bits.
void WriteMultiByte(TByteWriter& out, uint32_t v) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out.U8(static_cast<uint8_t>(groups[--n] | 0x80));
  out.U8(groups[0]);
}

// Rows count from 0, so the last one reports less than 100: with 200 rows a step is 0.5 and row
// 199 gives 99.
void ReportRow(TProgressRec& progress, int64_t row) {
  progress.Report(static_cast<int>(Trunc(static_cast<double>(row) * progress.PercentPerStep)));
}

struct TWbmpHeader {
  uint32_t type = 0;
  uint32_t fixed = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// False with the reason given to Progress.
bool ReadHeader(TByteReader& in, TWbmpHeader& h, TProgressRec& progress) {
  h.type = ReadMultiByte(in);
  h.fixed = ReadMultiByte(in);
  h.width = ReadMultiByte(in);
  h.height = ReadMultiByte(in);
  // Tested before the values, so a header cut short is reported as truncated whatever its fields
  // came out as.
  if (in.Failed())
    progress.Fail(frTruncated, "the header ends early");
  else if (h.type != 0)
    progress.Fail(frUnsupported, "type " + std::to_string(h.type) + " is not supported");
  else if (h.fixed != 0)
    progress.Fail(frCorrupt, "fixed header field " + std::to_string(h.fixed) + " is not 0");
  else if (h.width == 0 || h.height == 0)
    progress.Fail(frCorrupt, "the image has no pixels (" + std::to_string(h.width) + " x " +
                                 std::to_string(h.height) + ")");
  else
    return true;
  return false;
}

}  // namespace

void ReadWbmp(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool paramsOnly,
              TProgressRec& progress) {
  TByteReader in(stream);
  TWbmpHeader h;
  if (!ReadHeader(in, h, progress)) return;
  const auto& g = PxGlobalSettings();
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.Width = params.OriginalWidth = static_cast<int32_t>(h.width);
  params.Height = params.OriginalHeight = static_cast<int32_t>(h.height);
  params.SetDpiX(g.DefaultDpiX);
  params.SetDpiY(g.DefaultDpiY);
  params.SetImageCount(1);
  params.ColorMap.clear();
  // Params are complete here, so a params-only read succeeds even if the pixel data is short or
  // over the limit.
  if (paramsOnly) return;

  // Rows start on whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes. ReadHeader refuses a
  // zero width, so the division by rowBytes below is sound.
  const int64_t rowBytes = (static_cast<int64_t>(h.width) + 7) / 8;
  // Multi-byte integers top out at 2^28, so these products cannot overflow.
  if (static_cast<int64_t>(h.width) * h.height > g.MaxPixels)
    return progress.Fail(frTooLarge, PixelLimitDetail(h.width, h.height));
  if (rowBytes * h.height > in.Remaining())
    return progress.Fail(frTruncated,
                         RowDetail(in.Remaining() / rowBytes, h.height, "pixel data ends"));
  progress.PercentPerStep = 100.0 / h.height;
  if (!bitmap.Allocate(params.Width, params.Height, px1g))
    return progress.Fail(frOutOfMemory, AllocationDetail(h.width, h.height));
  for (int32_t y = 0; y < params.Height; ++y) {
    uint8_t* row = bitmap.Scanline(y);
    // A bitmap row can be longer than a file row; clearing it first leaves the surplus bytes zero.
    std::memset(row, 0, static_cast<size_t>(bitmap.RowLen()));
    in.Bytes(row, std::min(rowBytes, bitmap.RowLen()));
    ReportRow(progress, y);
  }
}

void WriteWbmp(TPxStream& stream, TPxBitmap& bitmap, TIOParams&, TProgressRec& progress) {
  if (bitmap.IsEmpty()) return progress.Fail(frUnsupported, "the image is empty");
  std::unique_ptr<TPxBitmap> copy;
  const TPxBitmap* work = &bitmap;
  int32_t w = bitmap.Width(), h = bitmap.Height();
  if (w > kMaxWrittenSide || h > kMaxWrittenSide) {
    // The longer side becomes 255 and the other follows in proportion, rounded down: 1000 x 500
    // becomes 255 x 127.
    if (h < w) {
      h = static_cast<int32_t>(Trunc(static_cast<double>(h) * kMaxWrittenSide / w));
      w = kMaxWrittenSide;
    } else {
      w = static_cast<int32_t>(Trunc(static_cast<double>(w) * kMaxWrittenSide / h));
      h = kMaxWrittenSide;
    }
    // A very long thin image would otherwise lose its last row or column.
    w = std::max(w, 1);
    h = std::max(h, 1);
  }
  // Only a px1g bitmap already within the limit is written straight from the caller's memory;
  // otherwise all changes are made to the copy.
  if (bitmap.PixelFormat() != px1g || w != bitmap.Width() || h != bitmap.Height()) {
    copy = std::make_unique<TPxBitmap>();
    copy->Assign(bitmap);
    copy->RemoveAlphaChannel(false);
    copy->SetPixelFormat(px1g);
    copy->SetSize(w, h);
    work = copy.get();
  }
  TByteWriter out(stream);
  WriteMultiByte(out, 0);
  WriteMultiByte(out, 0);
  WriteMultiByte(out, static_cast<uint32_t>(w));
  WriteMultiByte(out, static_cast<uint32_t>(h));
  progress.PercentPerStep = 100.0 / h;
  const int64_t rowBytes = (static_cast<int64_t>(w) + 7) / 8;
  std::vector<uint8_t> line(static_cast<size_t>(rowBytes));
  // The low bits of a last partial byte carry no pixels: written as zero.
  const uint8_t tailMask = (w & 7) ? static_cast<uint8_t>(0xFF << (8 - (w & 7))) : 0xFF;
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(line.data(), work->Scanline(y), static_cast<size_t>(rowBytes));
    // A width of 10 uses two bits of its last byte, so the mask is 0xC0. Masking is done in the
    // line buffer because the row may belong to the caller's bitmap.
    line.back() &= tailMask;
    out.Bytes(line);
    if (out.Failed()) return progress.Fail(frIOError, kShortWriteDetail);
    ReportRow(progress, y);
  }
}

namespace {

// A preview request becomes paramsOnly, so it fills Params and leaves the bitmap without pixels.
void ReadWbmpCodec(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool previewOnly, std::unique_ptr<TPxMask>&) {
  ReadWbmp(stream, bitmap, params, previewOnly, progress);
}

void WriteWbmpCodec(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    const TPxMask*) {
  WriteWbmp(stream, bitmap, params, progress);
}

// One image when the header is valid; the stream is left where it was.
int32_t CountWbmp(TPxStream& stream) {
  const int64_t at = stream.Position();
  bool ok = false;
  {
    TByteReader in(stream);
    TWbmpHeader h;
    bool aborting = false;
    // Takes the reason for a bad header, which here only means a count of 0.
    TProgressRec quiet(aborting);
    ok = ReadHeader(in, h, quiet);
  }
  stream.Seek(at);
  return ok ? 1 : 0;
}

}  // namespace

namespace formats {

void Register_wbmp() {
  TFormatModule m;
  m.FileType = ftWBMP;
  m.FullName = "Wireless Bitmap";
  m.Extensions = "WBMP";
  m.SavePatterns = "*.WBMP";
  m.Readable = m.Writable = true;
  m.Read = ReadWbmpCodec;
  m.Write = WriteWbmpCodec;
  m.CountPages = CountWbmp;
  m.WriterInput = TWriterInput::BilevelOrRgb24;
  m.KeepsSourceFormat = true;
  RegisterFormat(std::move(m));
}

}  // namespace formats

}  // namespace ardenvale
