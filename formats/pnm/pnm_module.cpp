#include <cctype>
#include <string>
#include "formats/pnm/pnm.h"
#include "formats/pnm/pnm_tokens.h"

#include "imaging/io/format_module.h"

namespace ardenvale {

namespace {

void ReadPxmCodec(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool previewOnly, std::unique_ptr<TPxMask>&) {
  ReadPxm(stream, bitmap, params, previewOnly, progress);
}

void WritePxmCodec(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TPxMask*) {
  WritePxm(stream, bitmap, params, progress);
}

int32_t CountPxm(TPxStream& stream) {
  return LooksLikePnm(stream) ? 1 : 0;
}

// Next header token: "#" for a comment (its text is not needed here), a run
// of letters and digits, or empty at the end of the data.
std::string NextPnmToken(TByteReader& r) {
  while (!r.AtEnd()) {
    const uint8_t c = r.U8();
    if (c == '#') {
      while (!r.AtEnd()) {
        const uint8_t d = r.U8();
        if (d == '\r' || d == '\n') break;
      }
      return "#";
    }
    if (std::isalnum(c)) {
      std::string token(1, static_cast<char>(c));
      while (!r.AtEnd()) {
        const uint8_t d = r.U8();
        if (!std::isalnum(d)) break;
        if (token.size() < 16) token += static_cast<char>(d);
      }
      return token;
    }
  }
  return {};
}

// A decimal token as a number; -1 when it is not one or does not fit.
int64_t PnmNumber(const std::string& token) {
  if (token.empty() || token.size() > 10) return -1;
  int64_t v = 0;
  for (char ch : token) {
    if (ch < '0' || ch > '9') return -1;
    v = v * 10 + (ch - '0');
  }
  return v <= INT32_MAX ? v : -1;
}

// The magic "P1" to "P6" and a width and a height above 0, comments passed
// over; at most 501 tokens are looked at.
bool ProbePnm(TByteReader& r) {
  constexpr int kMaxTokens = 501;
  r.Seek(0);
  int wanted = 0;  // 0 magic, 1 width, 2 height
  for (int i = 0; i < kMaxTokens; ++i) {
    const std::string token = NextPnmToken(r);
    if (token == "#") continue;
    if (wanted == 0) {
      if (token.size() != 2 || token[0] != 'P' || token[1] < '1' || token[1] > '6') return false;
    } else if (PnmNumber(token) <= 0) {
      return false;
    }
    if (++wanted == 3) return true;
    if (r.AtEnd()) return false;
  }
  return false;
}

}  // namespace

namespace formats {

void Register_pnm() {
  TFormatModule m;
  m.FileType = ftPXM;
  m.FullName = "Portable Pixmap";
  m.Extensions = "PXM;PPM;PGM;PBM";
  m.SavePatterns = "*.PXM;*.PBM;*.PGM;*.PPM";
  m.Readable = m.Writable = true;
  m.Probe = ProbePnm;
  m.Read = ReadPxmCodec;
  m.Write = WritePxmCodec;
  m.CountPages = CountPxm;
  m.WriterInput = TWriterInput::BilevelRgb24OrRgb48;
  RegisterFormat(std::move(m));
}

}  // namespace formats

}  // namespace ardenvale
