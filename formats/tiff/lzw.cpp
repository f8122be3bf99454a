/*
 * Codes bytes as LZW with codes of 9 to 12 bits, most significant bit first, and decodes them
 * again. Encoder and decoder build the same string table step by step, so the points where the
 * width grows and the table is cleared must agree exactly. Both keep their state between calls: a
 * string may run across two Encode calls, and one that overruns a Decode call is kept for the
 * next. The functions at the end wrap this for whole buffers and for callers that hold an opaque
 * state object.
 */
#include "formats/tiff/lzw.h"

#include <algorithm>
#include <cstring>

#include "formats/tiff/bits.h"

namespace ardenvale::tiff {

namespace {
constexpr int kClear = 256;
constexpr int kEnd = 257;
constexpr int kFirstFree = 258;
constexpr int kTableSize = 4096;
}  // namespace

// ---------------------------------------------------------------- encoder

TTiffLzwEncoder::TTiffLzwEncoder(TPxStream& out)
    : out_(out), hash_(kHashSize, -1), codes_(kHashSize, 0) {}

void TTiffLzwEncoder::ClearHash() {
  std::fill(hash_.begin(), hash_.end(), -1);
}

void TTiffLzwEncoder::FlushBuffer() {
  if (bufLen_ > 0 && out_.Write(buf_.data(), bufLen_) != bufLen_) failed_ = true;
  bufLen_ = 0;
}

// Pending bits sit at the top of acc_. At most 7 are left over and a code adds up to 12, so 32
// bits are enough. The width changes only after the code is written, so a clear code still goes
// out at the old width.
void TTiffLzwEncoder::PutCode(int code) {
  acc_ |= static_cast<uint32_t>(code) << (32 - accBits_ - width_);
  accBits_ += width_;
  while (accBits_ >= 8) {
    buf_[static_cast<size_t>(bufLen_++)] = static_cast<uint8_t>(acc_ >> 24);
    if (bufLen_ == static_cast<int>(buf_.size())) FlushBuffer();
    acc_ <<= 8;
    accBits_ -= 8;
  }
  // The decoder adds its table entry one code later than we do, so the width
  // grows when the next free code reaches the current maximum.
  if (clearFlag_) {
    width_ = 9;
    maxCode_ = 511;
    clearFlag_ = false;
  } else if (nextFree_ >= maxCode_ && width_ < 12) {
    ++width_;
    maxCode_ = (1 << width_) - 1;
  }
}

void TTiffLzwEncoder::Encode(const uint8_t* data, int64_t length) {
  if (length <= 0) return;
  int64_t i = 0;
  // The first data of a stream: its first byte becomes the current string, and a clear code opens
  // the output.
  if (prefix_ < 0) {
    prefix_ = data[0];
    i = 1;
    PutCode(kClear);
  }
  int prefix = prefix_;
  for (; i < length; ++i) {
    const int c = data[i];
    // A prefix is below 4096, so the key is unique for each pair of prefix and byte. The hash
    // index mixes the two and can collide, so the whole key is compared.
    const int32_t key = (c << 12) + prefix;
    int index = (c << 4) ^ prefix;
    if (hash_[static_cast<size_t>(index)] == key) {
      prefix = codes_[static_cast<size_t>(index)];
      continue;
    }
    if (hash_[static_cast<size_t>(index)] >= 0) {
      // Probes with a fixed step until the key or an empty slot turns up. The empty slot is left
      // in index, where the new entry goes below.
      const int step = index == 0 ? 1 : kHashSize - index;
      bool found = false;
      do {
        index -= step;
        if (index < 0) index += kHashSize;
        if (hash_[static_cast<size_t>(index)] == key) {
          found = true;
          break;
        }
      } while (hash_[static_cast<size_t>(index)] >= 0);
      if (found) {
        prefix = codes_[static_cast<size_t>(index)];
        continue;
      }
    }
    PutCode(prefix);
    prefix = c;
    // Code 4093 is the last one given out. The table is then emptied, and clearFlag_ must be set
    // before PutCode so that the codes after the clear code have 9 bits. The byte in prefix starts
    // the first string of the new table.
    if (nextFree_ > 4093) {
      ClearHash();
      nextFree_ = kFirstFree;
      clearFlag_ = true;
      PutCode(kClear);
    } else {
      codes_[static_cast<size_t>(index)] = static_cast<uint16_t>(nextFree_++);
      hash_[static_cast<size_t>(index)] = key;
    }
  }
  prefix_ = prefix;
}

void TTiffLzwEncoder::Finish() {
  // Without any data, neither a clear nor an end code is written. Otherwise the last string is
  // still pending and goes out first, and the bits left over are padded with zeros to a byte.
  if (prefix_ >= 0) {
    PutCode(prefix_);
    PutCode(kEnd);
    if (accBits_ > 0) {
      buf_[static_cast<size_t>(bufLen_++)] = static_cast<uint8_t>(acc_ >> 24);
      if (bufLen_ == static_cast<int>(buf_.size())) FlushBuffer();
    }
  }
  FlushBuffer();
  acc_ = 0;
  accBits_ = 0;
  width_ = 9;
  maxCode_ = 511;
  nextFree_ = kFirstFree;
  clearFlag_ = false;
  prefix_ = -1;
  ClearHash();
}

// ---------------------------------------------------------------- decoder

TTiffLzwDecoder::TTiffLzwDecoder(const uint8_t* data, int64_t size, int fillOrder)
    : data_(data), size_(data ? std::max<int64_t>(size, 0) : 0), reverse_(fillOrder == 2) {
  for (int i = 0; i < 256; ++i) {
    suffix_[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    first_[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    length_[static_cast<size_t>(i)] = 1;
  }
}

int TTiffLzwDecoder::ReadCode() {
  while (accBits_ < width_) {
    if (bytePos_ >= size_) return -1;
    uint8_t b = data_[bytePos_++];
    if (reverse_) b = BitReverseTable()[b];
    acc_ = (acc_ << 8) | b;
    accBits_ += 8;
  }
  accBits_ -= width_;
  // Older bits remain above the pending ones in acc_, so the mask is needed.
  return static_cast<int>((acc_ >> accBits_) & ((1u << width_) - 1));
}

// The new string is that of prefix plus c; keeping its first byte and length saves walking the
// chain later. The width grows one code early: it becomes 10 when 511 is the next free code,
// although 511 still fits in 9 bits.
bool TTiffLzwDecoder::AddEntry(int prefix, uint8_t c) {
  if (nextFree_ >= kTableSize) return false;
  const auto n = static_cast<size_t>(nextFree_);
  const auto p = static_cast<size_t>(prefix);
  prefix_[n] = static_cast<uint16_t>(prefix);
  suffix_[n] = c;
  first_[n] = first_[p];
  length_[n] = static_cast<uint16_t>(length_[p] + 1);
  ++nextFree_;
  if (nextFree_ == 511)
    width_ = 10;
  else if (nextFree_ == 1023)
    width_ = 11;
  else if (nextFree_ == 2047)
    width_ = 12;
  return true;
}

// The chain runs from the last byte to the first, so the string is filled in backwards. When 4
// bytes of room are left for a string of 10, 4 are copied and 6 wait in pending_. The loop in
// Decode runs only once pending_ is used up, so nothing is overwritten.
void TTiffLzwDecoder::Emit(int code, uint8_t* out, int64_t& pos, int64_t length) {
  const int n = length_[static_cast<size_t>(code)];
  uint8_t tmp[kTableSize];
  const bool fits = pos + n <= length;
  uint8_t* dst = fits ? out + pos : tmp;
  int c = code;
  for (int k = n - 1; k > 0; --k) {
    dst[k] = suffix_[static_cast<size_t>(c)];
    c = prefix_[static_cast<size_t>(c)];
  }
  dst[0] = static_cast<uint8_t>(c);
  if (fits) {
    pos += n;
    return;
  }
  const int64_t take = length - pos;
  std::memcpy(out + pos, tmp, static_cast<size_t>(take));
  pos = length;
  pending_.assign(tmp + take, tmp + n);
  pendingPos_ = 0;
}

// Fills out from the bytes kept back, then from new codes. When the stream ends, or a code lies
// beyond the next free one, the rest is zeroed and the result is still true; stop_ holds the
// reason. False means a full table or a bad first code.
bool TTiffLzwDecoder::Decode(uint8_t* out, int64_t length) {
  if (length <= 0) return true;
  int64_t pos = 0;
  while (pos < length && pendingPos_ < pending_.size()) out[pos++] = pending_[pendingPos_++];
  if (pendingPos_ >= pending_.size()) {
    pending_.clear();
    pendingPos_ = 0;
  }
  auto end = [&](int code) {
    ended_ = true;
    stop_ = code < 0 ? TStop::DataEnds : TStop::EndCode;
  };
  while (pos < length && !ended_) {
    int code = ReadCode();
    if (code < 0 || code == kEnd) {
      end(code);
      break;
    }
    if (code == kClear) {
      nextFree_ = kFirstFree;
      width_ = 9;
      // Repeated clear codes count as one. The code after them has no predecessor, so it adds no
      // entry.
      do code = ReadCode();
      while (code == kClear);
      if (code < 0 || code == kEnd) {
        end(code);
        break;
      }
      if (code >= nextFree_) return false;
      Emit(code, out, pos, length);
      prev_ = code;
      continue;
    }
    if (prev_ < 0) {
      // A stream that does not begin with a clear code starts from the
      // initial table.
      if (code >= kFirstFree) return false;
      Emit(code, out, pos, length);
      prev_ = code;
      continue;
    }
    if (code < nextFree_) {
      if (!AddEntry(prev_, first_[static_cast<size_t>(code)])) return false;
    } else if (code == nextFree_) {
      // The code names the entry about to be made, which is the previous string plus its own first
      // byte. For "aaa" the codes are 97 and 258: 258 is not in the table yet and becomes "aa".
      if (!AddEntry(prev_, first_[static_cast<size_t>(prev_)])) return false;
    } else {
      ended_ = true;
      stop_ = TStop::BadCode;
      break;
    }
    Emit(code, out, pos, length);
    prev_ = code;
  }
  // Counts decoded bytes only, not the zeros filled in below.
  produced_ += pos;
  if (pos < length) std::memset(out + pos, 0, static_cast<size_t>(length - pos));
  return true;
}

// ---------------------------------------------------------------- helpers

std::vector<uint8_t> LzwEncodeBuffer(const uint8_t* data, int64_t size) {
  TPxMemoryStream out;
  TTiffLzwEncoder enc(out);
  enc.Encode(data, size);
  enc.Finish();
  return std::move(out.Data());
}

// Data that ends early still gives true, with zeros up to the expected size.
bool LzwDecodeBuffer(const uint8_t* data, int64_t size, int64_t expected,
                     std::vector<uint8_t>& out) {
  out.assign(static_cast<size_t>(std::max<int64_t>(expected, 0)), 0);
  TTiffLzwDecoder dec(data, size, 1);
  return dec.Decode(out.data(), expected);
}

namespace {

struct LzwEncodeState final : TLzwCoderState {
  explicit LzwEncodeState(TPxStream& out) : encoder(out) {}
  TTiffLzwEncoder encoder;
};

struct LzwDecodeState final : TLzwCoderState {
  LzwDecodeState(const uint8_t* data, int64_t size, int fillOrder)
      : decoder(data, size, fillOrder) {}
  TTiffLzwDecoder decoder;
  std::vector<uint8_t> row;
};

}  // namespace

// Null data ends the stream and drops the state. The encoder keeps the output of the call that
// created it, so a different output on a later call has no effect.
void TiffLzwCompress(const uint8_t* data, int32_t length, TPxStream& output,
                     std::unique_ptr<TLzwCoderState>& state) {
  auto* s = dynamic_cast<LzwEncodeState*>(state.get());
  if (data == nullptr) {
    if (s) s->encoder.Finish();
    state.reset();
    return;
  }
  if (!s) {
    state = std::make_unique<LzwEncodeState>(output);
    s = static_cast<LzwEncodeState*>(state.get());
  }
  s->encoder.Encode(data, length);
}

// Each call returns the next length bytes. The data is taken on the first call only and must stay
// valid until the state is reset. The result points into the state and is overwritten by the next
// call.
const uint8_t* TiffLzwDecompress(const uint8_t* data, int64_t dataLength, int32_t length,
                                 std::unique_ptr<TLzwCoderState>& state, int32_t fillOrder) {
  if (data == nullptr || length < 0) {
    state.reset();
    return nullptr;
  }
  auto* s = dynamic_cast<LzwDecodeState*>(state.get());
  if (!s) {
    state = std::make_unique<LzwDecodeState>(data, dataLength, fillOrder);
    s = static_cast<LzwDecodeState*>(state.get());
  }
  s->row.resize(static_cast<size_t>(length));
  if (!s->decoder.Decode(s->row.data(), length)) return nullptr;
  return s->row.data();
}

}  // namespace ardenvale::tiff
