/*
 * Decodes portable anymaps into a bitmap. ReadPxm parses the header, records the size and sample
 * layout in the params, picks a decoding form, checks the limits and the data length, allocates,
 * and then hands the same byte reader to a decoder that fills the bitmap row by row. The header
 * parser and the decoder have separate token readers, but both draw on that one byte reader, so
 * the raster starts where the header parser stopped. Failures go to the progress record, which the
 * row loops also poll for an abort.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/pnm/pnm.h"
#include "formats/pnm/pnm_tokens.h"
#include "imaging/core/arith.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

namespace {

// Binary samples take one or two bytes, so a larger maximum cannot be stored. The text forms are
// not held to this bound.
constexpr int32_t kMaxBinaryMaxValue = 65535;

// A number stays -1 when it was absent or unreadable, which lets ReadPxm tell a cut-off header
// from a stated size of 0.
struct TPnmHeader {
  std::string magic;
  int32_t width = -1;
  int32_t height = -1;
  int32_t maxValue = -1;
};

int32_t HeaderNumber(const std::string& token) {
  int32_t v = 0;
  return ParsePnmInteger(token, v) ? v : -1;
}

bool IsBitmapMagic(const std::string& magic) {
  return magic == "P1" || magic == "P4";
}

// P1 and P4 have no maximum sample value, so reading must stop after the height; asking for a
// fourth token there would eat pixel data. The byte that ends the last field goes with its token,
// which leaves the reader on the first raster byte of the binary forms.
void ReadHeader(TPnmTokenReader& tokens, TPnmHeader& h, std::vector<std::string>& comments) {
  int field = 0;
  // Evaluated again before each token, because the count drops from 4 to 3 once a bitmap magic has
  // been read.
  const auto fields = [&] { return IsBitmapMagic(h.magic) ? 3 : 4; };
  while (field < fields() && !tokens.AtEnd()) {
    const std::string t = tokens.Next();
    if (TPnmTokenReader::IsComment(t)) {
      comments.push_back(TPnmTokenReader::CommentText(t));
      continue;
    }
    switch (field++) {
      case 0:
        h.magic = t;
        if (IsBitmapMagic(t)) h.maxValue = 1;
        break;
      case 1:
        h.width = HeaderNumber(t);
        break;
      case 2:
        h.height = HeaderNumber(t);
        break;
      default:
        h.maxValue = HeaderNumber(t);
        break;
    }
  }
}

// How the pixel data of a header is laid out and decoded.
struct TPnmForm {
  char kind = 0;      // '1'..'6'
  bool wide = false;  // 16-bit binary samples
  int samples = 1;
  TPxPixelFormat format = pxNone;
  int32_t bitsPerSample = 8;
};

// False with the reason given to Progress.
bool ChooseForm(const TPnmHeader& h, bool native, TPnmForm& f, TProgressRec& progress) {
  auto badMaximum = [&] {
    // A maximum that was missing or did not parse is -1 and counts as corrupt, like 0. One that is
    // merely too large, such as 70000 in P5, counts as unsupported.
    progress.Fail(h.maxValue <= 0 ? frCorrupt : frUnsupported,
                  "maximum sample value " + std::to_string(h.maxValue));
    return false;
  };
  if (h.magic.size() != 2 || h.magic[0] != 'P') {
    progress.Fail(frCorrupt, "no P1 to P6 magic number");
    return false;
  }
  f.kind = h.magic[1];
  switch (f.kind) {
    case '1':
    case '4':
      f.format = px1g;
      f.bitsPerSample = 1;
      return true;
    case '2':
    case '3':
      // A maximum of 0 would make every sample divide by zero.
      if (h.maxValue <= 0) return badMaximum();
      f.samples = f.kind == '2' ? 1 : 3;
      f.format = px24RGB;
      return true;
    case '5':
    case '6':
      if (h.maxValue <= 0 || h.maxValue > kMaxBinaryMaxValue) return badMaximum();
      f.samples = f.kind == '5' ? 1 : 3;
      f.wide = h.maxValue > 255;
      f.bitsPerSample = f.wide ? 16 : 8;
      // Wide samples keep their 16 bits in the bitmap only if the caller accepts native formats.
      // Otherwise they are scaled down to 24-bit RGB, while bitsPerSample still reports the 16
      // bits of the file.
      f.format = f.wide && native ? (f.samples == 1 ? px16g : pxRGB48) : px24RGB;
      return true;
    default:
      progress.Fail(frUnsupported, "magic number " + h.magic + " is not supported");
      return false;
  }
}

// The least number of bytes that can hold the pixel data of a form.
int64_t MinimumDataBytes(const TPnmForm& f, int32_t width, int32_t height) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  switch (f.kind) {
    case '1':
      return pixels;  // one digit per pixel, no separators needed
    case '2':
    case '3':
      // A 2 x 2 grey image needs at least 4 * 2 - 1 = 7 bytes, as in "1 2 3 4".
      return pixels * f.samples * 2 - 1;  // digit and separator, none after the last
    case '4':
      // Rows are padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes.
      return (static_cast<int64_t>(width) + 7) / 8 * height;
    default:
      return pixels * f.samples * (f.wide ? 2 : 1);
  }
}

// Integer part of V / M x Scale, kept modulo the sample range like the
// stored value it becomes.
uint32_t Scale(uint32_t v, int32_t maxValue, uint32_t scale) {
  // The product needs 64 bits, since a text sample can be close to 2^31. With a maximum of 15,
  // sample 7 becomes 7 * 255 / 15 = 119 and sample 15 becomes 255.
  return static_cast<uint32_t>(static_cast<uint64_t>(v) * scale / static_cast<uint64_t>(maxValue));
}

// Keeps references, so the byte reader, bitmap, form and progress record must outlive it. The
// bitmap must already be allocated in the form's format, with a height above 0 because the
// constructor divides by it.
class TPnmDecoder {
 public:
  TPnmDecoder(TByteReader& in, TPxBitmap& bitmap, const TPnmForm& form, int32_t maxValue,
              TProgressRec& progress)
      : in_(in),
        tokens_(in),
        bmp_(bitmap),
        form_(form),
        maxValue_(maxValue),
        progress_(progress),
        w_(bitmap.Width()),
        h_(bitmap.Height()) {
    progress_.PercentPerStep = 100.0 / h_;
  }

  // False when the data ended before the last pixel (the reason is given to
  // the progress record).
  bool Decode() {
    // A decoder stopped by an abort before the data ran out returns true, so a cancelled read is
    // not reported as truncated.
    if (Samples()) return true;
    progress_.Fail(frTruncated, RowDetail(row_, h_, "pixel data ends"));
    return false;
  }

 private:
  bool Samples() {
    switch (form_.kind) {
      case '1':
        return DecodePlainBits();
      case '2':
      case '3':
        return DecodePlainSamples();
      case '4':
        return DecodeRawBits();
      default:
        return DecodeRawSamples();
    }
  }

  void RowDone(int32_t y) {
    progress_.Report(
        static_cast<int>(Trunc(static_cast<double>(y + 1) * progress_.PercentPerStep)));
  }

  bool DecodePlainBits() {
    // Rows the data does not reach stay black instead of keeping old memory.
    for (int32_t y = 0; y < h_; ++y)
      std::memset(bmp_.Scanline(y), 0, static_cast<size_t>(bmp_.RowLen()));
    for (int32_t y = 0; y < h_; ++y) {
      row_ = y;
      uint8_t* row = bmp_.Scanline(y);
      // x moves on for a digit alone, so separators are skipped and digits may run together, as in
      // "0110", which a token reader would take for one number. Pixel 3 is bit 0x80 >> 3 = 0x10 of
      // its byte.
      for (int32_t x = 0; x < w_;) {
        if (in_.AtEnd()) return false;
        const uint8_t c = in_.U8();
        if (c != '0' && c != '1') continue;
        // "0" is white, which the buffer stores as a set bit.
        if (c == '0') row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        ++x;
      }
      if (y + 1 < h_) RowDone(y);
      if (progress_.Aborted()) return true;
    }
    return true;
  }

  // The next sample of text data; comments in the raster are passed over.
  bool NextSample(uint32_t& v) {
    std::string t;
    do {
      if (tokens_.AtEnd()) return false;
      t = tokens_.Next();
    } while (TPnmTokenReader::IsComment(t));
    // The reader was not at its end, but nothing except separators was left.
    if (t.empty()) return false;
    int32_t n = 0;
    // A token that is no number, or is above 2^31 - 1, counts as 0 but still takes up a sample's
    // place, so the samples after it keep their positions.
    v = ParsePnmInteger(t, n) ? static_cast<uint32_t>(n) : 0;
    return true;
  }

  bool DecodePlainSamples() {
    bool complete = true;
    for (int32_t y = 0; y < h_; ++y) {
      // Once a sample is missing, complete stays false: the remaining samples keep their 0, which
      // paints the rest black, and row_ stays at the row where the data ended, for the error text.
      if (complete) row_ = y;
      uint8_t* row = bmp_.Scanline(y);
      for (int32_t x = 0; x < w_; ++x) {
        uint32_t s[3] = {0, 0, 0};
        for (int i = 0; i < form_.samples; ++i)
          if (complete) complete = NextSample(s[i]);
        if (form_.samples == 1) s[1] = s[2] = s[0];
        row[3 * x] = static_cast<uint8_t>(Scale(s[2], maxValue_, 255));
        row[3 * x + 1] = static_cast<uint8_t>(Scale(s[1], maxValue_, 255));
        row[3 * x + 2] = static_cast<uint8_t>(Scale(s[0], maxValue_, 255));
      }
      RowDone(y);
      if (progress_.Aborted()) break;
    }
    return complete;
  }

  bool DecodeRawBits() {
    const int64_t rowBytes = (static_cast<int64_t>(w_) + 7) / 8;
    for (int32_t y = 0; y < h_; ++y) {
      row_ = y;
      uint8_t* row = bmp_.Scanline(y);
      std::memset(row, 0, static_cast<size_t>(bmp_.RowLen()));
      if (!in_.Bytes(row, std::min(rowBytes, bmp_.RowLen()))) return false;
      // 1 is black in the file and white in the buffer.
      for (int64_t i = 0; i < bmp_.RowLen(); ++i) row[i] = static_cast<uint8_t>(~row[i]);
      RowDone(y);
      if (progress_.Aborted()) break;
    }
    return true;
  }

  bool DecodeRawSamples() {
    const int bytesPerSample = form_.wide ? 2 : 1;
    const int64_t rowBytes = static_cast<int64_t>(w_) * form_.samples * bytesPerSample;
    std::vector<uint8_t> line(static_cast<size_t>(rowBytes));
    for (int32_t y = 0; y < h_; ++y) {
      row_ = y;
      // The row must arrive whole before it is converted, so a short one leaves its scanline
      // untouched.
      if (!in_.Bytes(line.data(), rowBytes)) return false;
      ConvertRow(line.data(), bmp_.Scanline(y));
      RowDone(y);
      if (progress_.Aborted()) break;
    }
    return true;
  }

  uint32_t Sample(const uint8_t* line, int64_t i) const {
    // File words are big-endian: bytes 0x12 0x34 give 0x1234. The index counts samples, not bytes.
    return form_.wide ? (static_cast<uint32_t>(line[2 * i]) << 8) | line[2 * i + 1] : line[i];
  }

  // The bitmap's format sets the target width and the form sets the source width, so 16-bit
  // samples can end up as bytes: with a maximum of 65535, 32768 becomes 32768 * 255 / 65535 = 127.
  void ConvertRow(const uint8_t* line, uint8_t* dst) const {
    const int64_t n = static_cast<int64_t>(w_) * form_.samples;
    if (bmp_.PixelFormat() != px24RGB) {
      // px16g and pxRGB48: little-endian words in file order (grey, or R, G, B).
      for (int64_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint16_t>(Scale(Sample(line, i), maxValue_, 65535));
        dst[2 * i] = static_cast<uint8_t>(v);
        dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
      return;
    }
    // Scaling by 255 / 255 would return its input, so the division is skipped for this case.
    const bool copy = !form_.wide && maxValue_ == 255;
    auto byteOf = [&](int64_t i) {
      return copy ? line[i] : static_cast<uint8_t>(Scale(Sample(line, i), maxValue_, 255));
    };
    for (int32_t x = 0; x < w_; ++x) {
      uint8_t* p = dst + 3 * x;
      if (form_.samples == 1) {
        p[0] = p[1] = p[2] = byteOf(x);
      } else {
        // The file stores R, G, B and the 24-bit buffer B, G, R.
        p[2] = byteOf(3 * x);
        p[1] = byteOf(3 * x + 1);
        p[0] = byteOf(3 * x + 2);
      }
    }
  }

  TByteReader& in_;
  TPnmTokenReader tokens_;
  TPxBitmap& bmp_;
  const TPnmForm& form_;
  int32_t maxValue_;
  TProgressRec& progress_;
  int32_t w_;
  int32_t h_;
  int32_t row_ = 0;  // the row being read
};

}  // namespace

void ReadPxm(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool paramsOnly,
             TProgressRec& progress) {
  TByteReader in(stream);
  TPnmTokenReader tokens(in);
  params.PxmComments.clear();
  TPnmHeader h;
  ReadHeader(tokens, h, params.PxmComments);
  // Must come before the division by the height below.
  if (h.width <= 0 || h.height <= 0)
    return progress.Fail(h.width < 0 || h.height < 0 ? frTruncated : frCorrupt,
                         h.width < 0 || h.height < 0 ? "the header ends before the image size"
                                                     : "the image has no pixels");

  const auto& g = PxGlobalSettings();
  params.ColorMap.clear();
  params.Width = params.OriginalWidth = h.width;
  params.Height = params.OriginalHeight = h.height;
  params.SetDpiX(g.DefaultDpiX);
  params.SetDpiY(g.DefaultDpiY);
  params.SetImageCount(1);
  progress.PercentPerStep = 100.0 / h.height;

  TPnmForm form;
  if (!ChooseForm(h, params.NativePixelFormat, form, progress)) return;
  params.BitsPerSample = form.bitsPerSample;
  params.SamplesPerPixel = form.samples;
  // A parameters-only read leaves before the pixel limit and data length are checked, so it can
  // succeed on an image that a full read refuses.
  if (paramsOnly) return;

  if (static_cast<int64_t>(h.width) * h.height > g.MaxPixels)
    return progress.Fail(frTooLarge, PixelLimitDetail(h.width, h.height));
  // Checked before allocating, so a short file that states a large size costs no bitmap. This is a
  // lower bound: text data with wider spacing can pass here and still end early, which the decoder
  // then reports.
  if (MinimumDataBytes(form, h.width, h.height) > in.Remaining())
    return progress.Fail(frTruncated, std::to_string(h.width) + " x " + std::to_string(h.height) +
                                          " pixels need more data than the file holds");
  if (!bitmap.Allocate(h.width, h.height, form.format))
    return progress.Fail(frOutOfMemory, AllocationDetail(h.width, h.height));
  TPnmDecoder decoder(in, bitmap, form, h.maxValue, progress);
  decoder.Decode();
}

}  // namespace ardenvale
