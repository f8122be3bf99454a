/*
 * Encodes a bitmap as a binary anymap. WritePxm picks an output kind from the params and the pixel
 * format, obtains an image in the layout that kind expects, writes the text header, and then
 * encodes and writes one row at a time through a single reused buffer. The output kind ties the
 * steps together: it fixes the magic, the maximum value, the row size and the branch taken in
 * EncodeRow, so a new kind has to be handled in each of these places.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/pnm/pnm.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

namespace {

// The leading line break puts the "#" at the start of a line, since the magic and a blank come
// before it in the header.
std::string CommentText(const std::vector<std::string>& comments) {
  std::string text;
  for (const auto& c : comments) text += "\n# " + c + "\n";
  return text;
}

// Gives, for example, "P5 3 2 255" and a line break for a 3 x 2 grey image without comments. P4
// passes a null maxValue because it has no such field. The final line break is the single
// separator before the raster.
std::string Header(const char* magic, const std::string& comments, int32_t w, int32_t h,
                   const char* maxValue) {
  std::string s = std::string(magic) + " " + comments + std::to_string(w) + " " + std::to_string(h);
  if (maxValue) s += std::string(" ") + maxValue;
  return s + "\n";
}

// Source in Format: the image itself, or a converted private copy.
const TPxBitmap& InFormat(const TPxBitmap& source, TPxPixelFormat format,
                          std::unique_ptr<TPxBitmap>& copy) {
  // The result refers either to source or to the object held by copy, so the caller must keep both
  // alive while using it.
  if (source.PixelFormat() == format) return source;
  copy = std::make_unique<TPxBitmap>();
  copy->Assign(source);
  copy->RemoveAlphaChannel(false);
  copy->SetPixelFormat(format);
  return *copy;
}

void PutBE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

enum class TPnmOutput { None, Bits, Grey, Rgb16From24, Rgb16, Rgb8 };

// The order of the tests decides. A px1g image gives Bits whatever the params say, and a pxRGB48
// image gives Rgb16 even when they ask for 8 bits and 3 samples. A px24RGB image that matches no
// earlier test falls through to Rgb8.
TPnmOutput ChooseOutput(const TPxBitmap& image, const TIOParams& params) {
  const int32_t bps = params.BitsPerSample, spp = params.SamplesPerPixel;
  const TPxPixelFormat f = image.PixelFormat();
  if ((bps == 1 && spp == 1) || f == px1g) return TPnmOutput::Bits;
  if (bps == 8 && spp == 1) return TPnmOutput::Grey;
  if (bps == 16 && spp == 3 && f == px24RGB) return TPnmOutput::Rgb16From24;
  if (f == pxRGB48) return TPnmOutput::Rgb16;
  if ((bps == 8 && spp == 3) || f == px24RGB) return TPnmOutput::Rgb8;
  return TPnmOutput::None;
}

// Fills Line with the file bytes of image row Y.
void EncodeRow(TPnmOutput kind, const TPxBitmap& image, int32_t y, std::vector<uint8_t>& line) {
  const int32_t w = image.Width();
  const uint8_t* src = image.Scanline(y);
  switch (kind) {
    case TPnmOutput::Bits:
      // The buffer stores white as 1 and the file stores black as 1. The loop runs over the file's
      // row size, not the scanline's. For a width of 10, the mask below is 0xFF << 6, cut to 0xC0,
      // which keeps the two pixels of the last byte.
      for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(~src[i]);
      // The bits after the last pixel carry nothing; they are written as 0.
      if (w & 7) line.back() &= static_cast<uint8_t>(0xFF << (8 - (w & 7)));
      break;
    case TPnmOutput::Grey:
      for (int32_t x = 0; x < w; ++x)
        line[static_cast<size_t>(x)] = static_cast<uint8_t>(
            PxGlobalSettings().Grey(src[3 * x + 2], src[3 * x + 1], src[3 * x]));
      break;
    case TPnmOutput::Rgb16From24:
      // Multiplying by 257 repeats the byte in both halves, so the full range is reached: 0x80
      // becomes 0x8080 and 255 becomes 65535. The index 2 - c turns B, G, R into R, G, B.
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          PutBE16(&line[6 * static_cast<size_t>(x) + 2 * c], src[3 * x + 2 - c] * 257u);
      break;
    case TPnmOutput::Rgb16:
      // The buffer's words are already in R, G, B order but little-endian, so just the two bytes
      // of each sample trade places.
      for (int64_t i = 0; i < int64_t{3} * w; ++i)
        PutBE16(&line[2 * static_cast<size_t>(i)], src[2 * i] | (src[2 * i + 1] << 8));
      break;
    case TPnmOutput::Rgb8:
      for (int32_t x = 0; x < w; ++x) {
        line[3 * static_cast<size_t>(x)] = src[3 * x + 2];
        line[3 * static_cast<size_t>(x) + 1] = src[3 * x + 1];
        line[3 * static_cast<size_t>(x) + 2] = src[3 * x];
      }
      break;
    case TPnmOutput::None:
      break;
  }
}

}  // namespace

void WritePxm(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  const TPnmOutput kind = ChooseOutput(bitmap, params);
  // Nothing that this writer can store: report it instead of leaving an
  // empty file behind as if it had been written.
  if (bitmap.IsEmpty()) return progress.Fail(frUnsupported, "the image is empty");
  if (kind == TPnmOutput::None)
    return progress.Fail(frUnsupported, "no portable anymap form holds this image");
  const std::string comments = CommentText(params.PxmComments);
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  std::unique_ptr<TPxBitmap> copy;
  const TPxBitmap* image = &bitmap;
  std::string header;
  int64_t rowBytes = 0;
  switch (kind) {
    case TPnmOutput::Bits:
      image = &InFormat(bitmap, px1g, copy);
      header = Header("P4", comments, w, h, nullptr);
      rowBytes = (static_cast<int64_t>(w) + 7) / 8;
      break;
    case TPnmOutput::Grey:
      image = &InFormat(bitmap, px24RGB, copy);
      header = Header("P5", comments, w, h, "255");
      rowBytes = w;
      break;
    // No conversion is needed, because ChooseOutput picks these two kinds only for images already
    // in px24RGB or pxRGB48.
    case TPnmOutput::Rgb16From24:
    case TPnmOutput::Rgb16:
      header = Header("P6", comments, w, h, "65535");
      rowBytes = int64_t{6} * w;
      break;
    default:
      image = &InFormat(bitmap, px24RGB, copy);
      header = Header("P6", comments, w, h, "255");
      rowBytes = int64_t{3} * w;
      break;
  }
  TByteWriter out(stream);
  out.Text(header);
  std::vector<uint8_t> line(static_cast<size_t>(rowBytes));
  // A failed write ends the loop, and the failure is reported once after it. The percentage is
  // computed in 64 bits because the row number times 100 can exceed 32.
  for (int32_t y = 0; y < h && !out.Failed(); ++y) {
    EncodeRow(kind, *image, y, line);
    out.Bytes(line);
    progress.Report(static_cast<int>(static_cast<int64_t>(y + 1) * 100 / h));
    if (progress.Aborted()) break;
  }
  if (out.Failed()) progress.Fail(frIOError, kShortWriteDetail);
}

}  // namespace ardenvale
