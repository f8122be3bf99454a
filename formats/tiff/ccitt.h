#pragma once

// CCITT fax coding of bilevel rows (ITU-T T.4 and T.6): modified Huffman,
// Group 3 one- and two-dimensional, Group 4. Rows are packed bits, leftmost
// pixel in bit 7, and a 1 bit is black (the data convention of fax coding;
// callers complement the image buffer's 1 = white rows first). The encoder
// is shared with the PDF and PostScript writers.

#include <cstdint>
#include <vector>

#include "imaging/core/stream.h"

namespace ardenvale::tiff {

enum class TCcittScheme {
  ModifiedHuffman,  // TIFF compression 2: byte-aligned rows, no EOL
  Group3_1D,        // compression 3, T4Options 0
  Group3_2D,        // compression 3, T4Options bit 0
  Group4,           // compression 4
};

class TCcittEncoder {
 public:
  TCcittEncoder(TCcittScheme scheme, int32_t width, int fillOrder, TPxStream& out);
  // Codes one row; only whole bytes reach the stream, the partial byte waits
  // for the next row.
  void EncodeRow(const uint8_t* row);
  // Ends the strip with the scheme's end codes and pads to a byte. The next
  // row starts a new strip (all-white reference, one-dimensional first row).
  void Finish();
  bool Failed() const { return failed_; }

 private:
  void PutBits(uint32_t code, int length);
  void PutRun(int32_t run, int colour);
  void PutEol() { PutBits(1, 12); }
  void Code1D(const uint8_t* row);
  void Code2D(const uint8_t* row);
  void FlushWholeBytes();
  void PadToByte();

  TCcittScheme scheme_;
  int32_t width_;
  bool reverse_;
  TPxStream& out_;
  std::vector<uint8_t> ref_;
  std::vector<uint8_t> buf_;
  uint32_t acc_ = 0;  // pending bits, most significant first
  int accBits_ = 0;
  bool firstRow_ = true;
  bool failed_ = false;
};

struct TCcittDecodeOptions {
  TCcittScheme Scheme = TCcittScheme::Group4;
  int32_t Width = 0;
  int32_t Rows = 0;
  int FillOrder = 1;
};

// Decodes up to Options.Rows rows into Out (Rows x RowBytes bytes, cleared
// first; black runs set bits). Returns the number of rows decoded; decoding
// stops early at the end of the data or at a code that is not valid.
int32_t CcittDecode(const uint8_t* data, int64_t size, const TCcittDecodeOptions& options,
                    uint8_t* out, int64_t rowBytes);

// The code tables as (run, code text) lists, for tests of their consistency.
struct TCcittCode {
  int32_t Run;
  const char* Bits;
};
const std::vector<TCcittCode>& CcittWhiteCodes();
const std::vector<TCcittCode>& CcittBlackCodes();

}  // namespace ardenvale::tiff
