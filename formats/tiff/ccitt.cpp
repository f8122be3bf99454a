/*
 * Codes rows of one-bit pixels as fax data and decodes them back, either as runs of one colour or
 * as differences from the row above. The encoder finds the runs, passes their codes through a bit
 * accumulator into a byte buffer, and writes whole bytes to the stream after each row. The decoder
 * walks binary trees made from the same code lists, keeps a row as a list of colour changes, and
 * paints it only once it has decoded. Two-dimensional rows depend on the row before, so rows must
 * go in order, and Finish must end a strip before the next starts.
 */
#include "formats/tiff/ccitt.h"

#include <algorithm>
#include <cstring>

#include "formats/tiff/bits.h"

namespace ardenvale::tiff {

namespace {

// T.4 terminating codes (runs 0..63), make-up codes (64..1728) and the
// extended make-up codes (1792..2560) that both colours share.
const char* const kWhiteTerm[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};
const char* const kWhiteMakeup[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};
const char* const kBlackTerm[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};
const char* const kBlackMakeup[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101"};
const char* const kExtendedMakeup[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111"};

constexpr const char* kEolBits = "000000000001";

// Terminating runs come first, then make-up runs in steps of 64: makeup[26] is 27 x 64 = 1728, and
// the shared codes go on to 1792 + 12 x 64 = 2560.
std::vector<TCcittCode> BuildList(const char* const* term, const char* const* makeup) {
  std::vector<TCcittCode> v;
  for (int i = 0; i < 64; ++i) v.push_back({i, term[i]});
  for (int i = 0; i < 27; ++i) v.push_back({(i + 1) * 64, makeup[i]});
  for (int i = 0; i < 13; ++i) v.push_back({1792 + i * 64, kExtendedMakeup[i]});
  return v;
}

struct Code {
  uint16_t bits = 0;
  uint8_t length = 0;
};

// Shifts in one bit per character: "0111" gives bits 7 and length 4. The length is kept because
// leading zeros belong to the code.
Code ParseCode(const char* s) {
  Code c;
  for (; *s; ++s) {
    c.bits = static_cast<uint16_t>((c.bits << 1) | (*s == '1' ? 1 : 0));
    ++c.length;
  }
  return c;
}

// Encoding tables by run: index 0..63 terminating, 64 + k for the make-up
// code of (k + 1) x 64.
struct EncodeTables {
  Code term[2][64];
  Code makeup[2][40];
};

const EncodeTables& Encoders() {
  static const EncodeTables t = [] {
    EncodeTables e;
    for (int colour = 0; colour < 2; ++colour) {
      const auto& list = colour == 0 ? CcittWhiteCodes() : CcittBlackCodes();
      for (const TCcittCode& c : list) {
        if (c.Run < 64)
          e.term[colour][c.Run] = ParseCode(c.Bits);
        else
          e.makeup[colour][c.Run / 64 - 1] = ParseCode(c.Bits);
      }
    }
    return e;
  }();
  return t;
}

// Binary decode trees built from the code texts.
constexpr int32_t kNoValue = -1;
constexpr int32_t kEolValue = -2;

// Node 0 is the root, and child -1 means that no code continues that way. No code in a tree begins
// another, so a walk may stop at the first node with a value.
struct Tree {
  struct Node {
    int32_t child[2] = {-1, -1};
    int32_t value = kNoValue;
  };
  std::vector<Node> nodes = std::vector<Node>(1);
  void Add(const char* bits, int32_t value) {
    int32_t n = 0;
    for (; *bits; ++bits) {
      const int b = *bits == '1' ? 1 : 0;
      if (nodes[static_cast<size_t>(n)].child[b] < 0) {
        // The index is the size before the append. Nodes are addressed by index because
        // emplace_back can move them.
        nodes[static_cast<size_t>(n)].child[b] = static_cast<int32_t>(nodes.size());
        nodes.emplace_back();
      }
      n = nodes[static_cast<size_t>(n)].child[b];
    }
    nodes[static_cast<size_t>(n)].value = value;
  }
};

// Two-dimensional mode codes.
enum Mode : int32_t { mPass = 100, mHoriz, mV0, mVR1, mVR2, mVR3, mVL1, mVL2, mVL3 };

struct DecodeTrees {
  Tree run[2];
  Tree mode;
};

const DecodeTrees& Decoders() {
  static const DecodeTrees t = [] {
    DecodeTrees d;
    for (int colour = 0; colour < 2; ++colour) {
      for (const TCcittCode& c : colour == 0 ? CcittWhiteCodes() : CcittBlackCodes())
        d.run[colour].Add(c.Bits, c.Run);
      d.run[colour].Add(kEolBits, kEolValue);
    }
    d.mode.Add("0001", mPass);
    d.mode.Add("001", mHoriz);
    d.mode.Add("1", mV0);
    d.mode.Add("011", mVR1);
    d.mode.Add("000011", mVR2);
    d.mode.Add("0000011", mVR3);
    d.mode.Add("010", mVL1);
    d.mode.Add("000010", mVL2);
    d.mode.Add("0000010", mVL3);
    d.mode.Add(kEolBits, kEolValue);
    return d;
  }();
  return t;
}

inline int PixelAt(const uint8_t* row, int32_t x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// First position at or after Pos whose pixel is not Colour, or Width.
int32_t FindDiff(const uint8_t* row, int32_t pos, int32_t width, int colour) {
  const uint8_t same = colour ? 0xFF : 0x00;
  while (pos < width) {
    // From a byte boundary, whole bytes of the colour are skipped at once, but only while all
    // eight pixels lie inside the width.
    if ((pos & 7) == 0) {
      while (pos + 8 <= width && row[pos >> 3] == same) pos += 8;
      if (pos >= width) break;
    }
    if (PixelAt(row, pos) != colour) return pos;
    ++pos;
  }
  return width;
}

}  // namespace

const std::vector<TCcittCode>& CcittWhiteCodes() {
  static const std::vector<TCcittCode> v = BuildList(kWhiteTerm, kWhiteMakeup);
  return v;
}
const std::vector<TCcittCode>& CcittBlackCodes() {
  static const std::vector<TCcittCode> v = BuildList(kBlackTerm, kBlackMakeup);
  return v;
}

// ---------------------------------------------------------------- encoder

TCcittEncoder::TCcittEncoder(TCcittScheme scheme, int32_t width, int fillOrder, TPxStream& out)
    : scheme_(scheme),
      width_(std::max<int32_t>(width, 0)),
      reverse_(fillOrder == 2),
      out_(out),
      ref_(static_cast<size_t>((width_ + 7) / 8 + 4), 0) {
  // A row codes into at most 12 bytes per 8 pixels.
  buf_.reserve(static_cast<size_t>(std::max<int64_t>(4, (width_ + 7) / 8 * 12)));
}

// Fewer than 8 bits are pending on entry and the longest code has 13, so at most 20 bits of the
// accumulator are in use.
void TCcittEncoder::PutBits(uint32_t code, int length) {
  acc_ = (acc_ << length) | (code & ((1u << length) - 1));
  accBits_ += length;
  while (accBits_ >= 8) {
    accBits_ -= 8;
    buf_.push_back(static_cast<uint8_t>(acc_ >> accBits_));
  }
  acc_ &= (1u << accBits_) - 1;
}

// Every run ends in a terminating code, even for 0, because that is where the decoder stops
// adding. A run of 200 takes make-up entry 200 / 64 - 1 = 2 (192) and terminating code 8; 5000 is
// coded as 2560, 2432 and 8.
void TCcittEncoder::PutRun(int32_t run, int colour) {
  const EncodeTables& t = Encoders();
  while (run > 2560) {
    PutBits(t.makeup[colour][39].bits, t.makeup[colour][39].length);
    run -= 2560;
  }
  if (run >= 64) {
    const Code& m = t.makeup[colour][run / 64 - 1];
    PutBits(m.bits, m.length);
    run %= 64;
  }
  PutBits(t.term[colour][run].bits, t.term[colour][run].length);
}

// The first run is white by convention, so a row that starts black first codes a white run of 0.
// Colours then alternate without being written.
void TCcittEncoder::Code1D(const uint8_t* row) {
  int32_t pos = 0;
  int colour = 0;
  while (pos < width_) {
    const int32_t next = FindDiff(row, pos, width_, colour);
    PutRun(next - pos, colour);
    pos = next;
    colour ^= 1;
  }
}

// a0 is where coding has got to, a1 the next change in this row, b1 the next reference change to
// the opposite colour, and b2 the change after b1. The width stands for a change just past the end
// of the row.
void TCcittEncoder::Code2D(const uint8_t* row) {
  const uint8_t* ref = ref_.data();
  const int32_t w = width_;
  int colour = 0;
  int32_t a0 = 0;
  int32_t a1 = FindDiff(row, 0, w, 0);
  int32_t b1 = FindDiff(ref, 0, w, 0);
  while (w > 0) {
    const int32_t b2 = b1 < w ? FindDiff(ref, b1, w, colour ^ 1) : w;
    // The reference run b1 to b2 ends before this row changes, so it is passed over and the
    // current run goes on with the same colour.
    if (b2 < a1) {
      PutBits(0b0001, 4);  // pass
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      static const Code kVertical[7] = {{0b0000010, 7}, {0b000010, 6}, {0b010, 3},    {0b1, 1},
                                        {0b011, 3},     {0b000011, 6}, {0b0000011, 7}};
      // With a1 = 10 and b1 = 12 the index is -2 + 3 = 1, the code 000010.
      const Code& c = kVertical[a1 - b1 + 3];
      PutBits(c.bits, c.length);
      a0 = a1;
      colour ^= 1;
    } else {
      const int32_t a2 = a1 < w ? FindDiff(row, a1, w, colour ^ 1) : w;
      PutBits(0b001, 3);  // horizontal
      PutRun(a1 - a0, colour);
      PutRun(a2 - a1, colour ^ 1);
      a0 = a2;
    }
    if (a0 >= w) break;
    a1 = FindDiff(row, a0, w, colour);
    // The inner search leaves a reference run of the opposite colour that already covers a0; the
    // outer one then finds where the next such run starts. Without the inner step b1 could be a0
    // itself instead of a change to its right.
    b1 = FindDiff(ref, FindDiff(ref, a0, w, colour ^ 1), w, colour);
  }
}

// The partial byte stays in acc_, so each byte is reversed once, when it is full. A short write
// sets failed_ for good, and the buffer is emptied either way.
void TCcittEncoder::FlushWholeBytes() {
  if (buf_.empty()) return;
  if (reverse_) ReverseBits(buf_.data(), buf_.size());
  const auto n = static_cast<int64_t>(buf_.size());
  if (out_.Write(buf_.data(), n) != n) failed_ = true;
  buf_.clear();
}

void TCcittEncoder::PadToByte() {
  if (accBits_ > 0) PutBits(0, 8 - accBits_);
}

void TCcittEncoder::EncodeRow(const uint8_t* row) {
  switch (scheme_) {
    case TCcittScheme::ModifiedHuffman:
      Code1D(row);
      PadToByte();
      break;
    case TCcittScheme::Group3_1D:
      PutEol();
      Code1D(row);
      break;
    case TCcittScheme::Group3_2D:
      PutEol();
      // The bit after the end-of-line code tells the decoder how the row is coded: 1 for runs, 0
      // for differences. The first row of a strip has no row above it to refer to.
      if (firstRow_) {
        PutBits(1, 1);
        Code1D(row);
      } else {
        PutBits(0, 1);
        Code2D(row);
      }
      break;
    case TCcittScheme::Group4:
      Code2D(row);
      break;
  }
  firstRow_ = false;
  // Must follow the coding, which still reads the old reference. The other schemes never use ref_.
  if (scheme_ == TCcittScheme::Group3_2D || scheme_ == TCcittScheme::Group4)
    std::memcpy(ref_.data(), row, static_cast<size_t>((width_ + 7) / 8));
  FlushWholeBytes();
}

// The pending bits are padded and written before the state is reset, so the same object can code
// another strip.
void TCcittEncoder::Finish() {
  if (scheme_ == TCcittScheme::Group3_2D) {
    PutEol();
  } else if (scheme_ == TCcittScheme::Group4) {
    PutEol();
    PutEol();
  }
  PadToByte();
  FlushWholeBytes();
  acc_ = 0;
  accBits_ = 0;
  firstRow_ = true;
  std::fill(ref_.begin(), ref_.end(), uint8_t{0});
}

// ---------------------------------------------------------------- decoder

namespace {

class BitSource {
 public:
  BitSource(const uint8_t* data, int64_t size) : data_(data), bits_(size * 8) {}
  int Bit() {
    if (pos_ >= bits_) return -1;
    const int b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return b;
  }
  int64_t Position() const { return pos_; }
  void SetPosition(int64_t p) { pos_ = p; }
  void AlignByte() { pos_ = (pos_ + 7) & ~int64_t{7}; }

  // Reads one bit per level of the tree. The end of the data and a path that no code takes both
  // give kNoValue.
  int32_t Decode(const Tree& tree) {
    int32_t n = 0;
    for (;;) {
      const int b = Bit();
      if (b < 0) return kNoValue;
      n = tree.nodes[static_cast<size_t>(n)].child[b];
      if (n < 0) return kNoValue;
      const int32_t v = tree.nodes[static_cast<size_t>(n)].value;
      if (v != kNoValue) return v;
    }
  }

  // Consumes an EOL (eleven or more zero bits and a one) when one is next.
  bool SkipEol() {
    // More than eleven zeros are accepted too, so fill bits before the code are skipped. Otherwise
    // the position goes back and the bits are read again as row data.
    const int64_t start = pos_;
    int zeros = 0;
    int b;
    while ((b = Bit()) == 0) ++zeros;
    if (b == 1 && zeros >= 11) return true;
    pos_ = start;
    return false;
  }

 private:
  const uint8_t* data_;
  int64_t bits_;
  int64_t pos_ = 0;
};

constexpr int32_t kRunError = -1;
constexpr int32_t kRunEol = -2;

// Holds a row as ascending change positions: even entries turn black, odd ones white. In width 16,
// black pixels 5..8 give 5, 9, 16. A run of 0 repeats a position. The reference carries four more
// entries equal to the width, which keep the look-ahead of Row2D inside the vector; those entries
// alone mean an all-white row.
class RowDecoder {
 public:
  RowDecoder(BitSource& src, int32_t width) : src_(src), width_(width) { ref_.assign(4, width); }

  // Returns false at a code that is not valid or the end of the data.
  bool Row1D() {
    cur_.clear();
    int32_t a0 = 0;
    int colour = 0;
    while (a0 < width_) {
      const int32_t run = Run(colour);
      if (run == kRunEol) {
        // The code is consumed here, so the caller must learn of it through TakeEol and not look
        // for it again.
        eolSeen_ = true;
        break;
      }
      if (run < 0) return false;
      a0 = static_cast<int32_t>(std::min<int64_t>(int64_t{a0} + run, width_));
      cur_.push_back(a0);
      colour ^= 1;
    }
    return true;
  }

  bool Row2D() {
    cur_.clear();
    // Left of the row, so that a reference change at pixel 0 still lies to the right of a0.
    int32_t a0 = -1;
    int colour = 0;
    size_t bi = 0;
    while (a0 < width_) {
      const int32_t mode = src_.Decode(Decoders().mode);
      if (mode == kEolValue) {
        eolSeen_ = true;
        // Before anything of the row is decoded, this code ends the data; later it only cuts the
        // row short.
        return cur_.empty() && a0 < 0 ? false : true;
      }
      if (mode == kNoValue) return false;
      while (bi > 0 && ref_[bi - 1] > a0) --bi;
      while (ref_[bi] <= a0) ++bi;
      // The loops find the first change right of a0, stepping back first because a change coded
      // left of b1 can put a0 before entries already passed. Parity then selects a change to the
      // opposite colour: with reference 5, 9, 16, a0 = 6 and white, index 1 (9) becomes index 2
      // (16).
      if ((bi & 1) != static_cast<size_t>(colour)) ++bi;
      const int32_t b1 = ref_[bi];
      const int32_t b2 = ref_[bi + 1];
      const int32_t start = std::max(a0, 0);
      if (mode == mPass) {
        if (b2 <= a0) return false;
        a0 = b2;
      } else if (mode == mHoriz) {
        const int32_t r1 = Run(colour);
        if (r1 < 0) return false;
        const int32_t r2 = Run(colour ^ 1);
        if (r2 < 0) return false;
        const int32_t a1 = static_cast<int32_t>(std::min<int64_t>(int64_t{start} + r1, width_));
        const int32_t a2 = static_cast<int32_t>(std::min<int64_t>(int64_t{a1} + r2, width_));
        cur_.push_back(a1);
        cur_.push_back(a2);
        a0 = a2;
      } else {
        // Follows the order of Mode from mV0: mVL2 is index 5 and shifts by -2.
        static const int32_t kShift[] = {0, 1, 2, 3, -1, -2, -3};
        const int32_t a1 = std::min(b1 + kShift[mode - mV0], width_);
        // Each change must move right. As a0 starts at -1, this also refuses positions before
        // pixel 0.
        if (a1 <= a0) return false;
        cur_.push_back(a1);
        a0 = a1;
        colour ^= 1;
      }
    }
    return true;
  }

  // Sets the black runs of the row just decoded and makes it the reference.
  void Emit(uint8_t* out) {
    // Bits are only set, so the row must start as zeros. A run from 5 to 20 sets pixels 5..7
    // singly, fills byte 1 and sets 16..19 singly.
    for (size_t i = 0; i < cur_.size(); i += 2) {
      const int32_t from = cur_[i];
      const int32_t to = i + 1 < cur_.size() ? cur_[i + 1] : width_;
      int32_t x = from;
      for (; x < to && (x & 7); ++x) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      if (to - x >= 8) {
        std::memset(out + (x >> 3), 0xFF, static_cast<size_t>((to - x) >> 3));
        x += (to - x) & ~7;
      }
      for (; x < to; ++x) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    // cur_ is stored without the width entries, so they are added once it has become the
    // reference.
    ref_.swap(cur_);
    ref_.insert(ref_.end(), 4, width_);
  }

  void ResetReference() { ref_.assign(4, width_); }
  bool TakeEol() {
    const bool e = eolSeen_;
    eolSeen_ = false;
    return e;
  }

 private:
  // Run length of Colour: make-up codes followed by a terminating code.
  int32_t Run(int colour) {
    int64_t total = 0;
    for (;;) {
      const int32_t v = src_.Decode(Decoders().run[colour]);
      if (v == kEolValue) return kRunEol;
      if (v < 0) return kRunError;
      // The cap keeps a long chain of make-up codes from overflowing the result. Only a value
      // below 64 ends the run: 192 and then 8 give 200.
      total = std::min<int64_t>(total + v, int64_t{1} << 30);
      if (v < 64) return static_cast<int32_t>(total);
    }
  }

  BitSource& src_;
  int32_t width_;
  std::vector<int32_t> ref_;
  std::vector<int32_t> cur_;
  bool eolSeen_ = false;
};

}  // namespace

// A row that fails is not painted, so it and the rows after it stay 0, which is white, and the
// count covers painted rows only.
int32_t CcittDecode(const uint8_t* data, int64_t size, const TCcittDecodeOptions& o, uint8_t* out,
                    int64_t rowBytes) {
  if (o.Width <= 0 || o.Rows <= 0 || rowBytes < (int64_t{o.Width} + 7) / 8) return 0;
  std::memset(out, 0, static_cast<size_t>(rowBytes * o.Rows));
  std::vector<uint8_t> reversed;
  if (o.FillOrder == 2) {
    // Reversed in a copy, because the input is const and BitSource takes bit 7 first.
    reversed.assign(data, data + size);
    ReverseBits(reversed.data(), reversed.size());
    data = reversed.data();
  }
  BitSource src(data, size);
  RowDecoder rows(src, o.Width);
  bool eolPending = false;  // an EOL ended the previous row early
  int32_t done = 0;
  for (; done < o.Rows; ++done) {
    bool ok = false;
    switch (o.Scheme) {
      case TCcittScheme::ModifiedHuffman:
        ok = rows.Row1D();
        src.AlignByte();
        break;
      case TCcittScheme::Group3_1D:
        // The code that ended the previous row early also opens this one.
        if (!eolPending) src.SkipEol();
        ok = rows.Row1D();
        break;
      case TCcittScheme::Group3_2D: {
        const bool eol = eolPending || src.SkipEol();
        // Without an end-of-line code no tag bit is read, and the row is taken as runs.
        const int tag = eol ? src.Bit() : 1;
        if (tag < 0) return done;
        ok = tag == 1 ? rows.Row1D() : rows.Row2D();
        break;
      }
      case TCcittScheme::Group4:
        ok = rows.Row2D();
        break;
    }
    eolPending = rows.TakeEol();
    if (!ok) break;
    rows.Emit(out + rowBytes * done);
  }
  return done;
}

}  // namespace ardenvale::tiff
