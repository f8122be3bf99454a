#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/core/stream.h"

namespace ardenvale {

// The one bounds-checked reading context of every decoder. Reads past the end
// of the data return zeros and set Failed(); nothing throws and nothing reads
// outside the stream. Small reads are served from an internal buffer.
class TByteReader {
 public:
  explicit TByteReader(TPxStream& stream)
      : stream_(stream), base_(stream.Position()), size_(stream.Size()) {
    bufStart_ = base_;
  }
  // On destruction the stream is left at the reader's logical position.
  ~TByteReader() { stream_.Seek(base_ + pos_); }
  TByteReader(const TByteReader&) = delete;
  TByteReader& operator=(const TByteReader&) = delete;

  // Positions are relative to where the stream stood when the reader was made.
  int64_t Position() const { return pos_; }
  int64_t Size() const { return size_ - base_; }
  int64_t Remaining() const { return Size() > pos_ ? Size() - pos_ : 0; }
  bool AtEnd() const { return pos_ >= Size(); }
  bool Failed() const { return failed_; }
  void SetFailed() { failed_ = true; }
  // True when Count more bytes are there; does not set Failed().
  bool CanRead(int64_t count) const { return count >= 0 && count <= Remaining(); }

  // Absolute seek (relative to the start); a position outside the data fails.
  bool Seek(int64_t position) {
    if (position < 0 || position > Size()) {
      failed_ = true;
      return false;
    }
    pos_ = position;
    return true;
  }
  bool Skip(int64_t count) { return count >= 0 ? Seek(pos_ + count) : Seek(-1); }

  // Copies Count bytes; a short read fills the rest with zeros and fails.
  bool Bytes(void* out, int64_t count) {
    if (count <= 0) return count == 0;
    auto* dst = static_cast<uint8_t*>(out);
    if (!CanRead(count)) {
      const int64_t have = Remaining();
      if (have > 0) Fetch(dst, have);
      std::memset(dst + have, 0, static_cast<size_t>(count - have));
      pos_ = Size();
      failed_ = true;
      return false;
    }
    Fetch(dst, count);
    return true;
  }
  // Reads up to Count bytes and returns how many were read; never fails.
  int64_t Some(void* out, int64_t count) {
    const int64_t n = count < Remaining() ? count : Remaining();
    if (n > 0) Fetch(static_cast<uint8_t*>(out), n);
    return n > 0 ? n : 0;
  }
  std::vector<uint8_t> Vector(int64_t count) {
    if (!CanRead(count)) {
      failed_ = true;
      pos_ = Size();
      return {};
    }
    std::vector<uint8_t> v(static_cast<size_t>(count));
    Fetch(v.data(), count);
    return v;
  }

  uint8_t U8() {
    uint8_t b = 0;
    Bytes(&b, 1);
    return b;
  }
  int8_t I8() { return static_cast<int8_t>(U8()); }
  uint16_t U16LE() {
    uint8_t b[2];
    Bytes(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  uint16_t U16BE() {
    uint8_t b[2];
    Bytes(b, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
  }
  uint32_t U32LE() {
    uint8_t b[4];
    Bytes(b, 4);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  }
  uint32_t U32BE() {
    uint8_t b[4];
    Bytes(b, 4);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
  }
  uint64_t U64LE() {
    const uint64_t lo = U32LE();
    return lo | (static_cast<uint64_t>(U32LE()) << 32);
  }
  uint64_t U64BE() {
    const uint64_t hi = U32BE();
    return (hi << 32) | U32BE();
  }
  int16_t I16LE() { return static_cast<int16_t>(U16LE()); }
  int16_t I16BE() { return static_cast<int16_t>(U16BE()); }
  int32_t I32LE() { return static_cast<int32_t>(U32LE()); }
  int32_t I32BE() { return static_cast<int32_t>(U32BE()); }
  uint16_t U16(bool bigEndian) { return bigEndian ? U16BE() : U16LE(); }
  uint32_t U32(bool bigEndian) { return bigEndian ? U32BE() : U32LE(); }
  uint64_t U64(bool bigEndian) { return bigEndian ? U64BE() : U64LE(); }

  // Looks at the next bytes without moving; false when fewer are left.
  bool Peek(void* out, int64_t count) {
    if (!CanRead(count)) return false;
    const int64_t here = pos_;
    Fetch(static_cast<uint8_t*>(out), count);
    pos_ = here;
    return true;
  }

  TPxStream& Stream() { return stream_; }

 private:
  // Copies Count bytes at pos_ (already checked to be inside the data).
  void Fetch(uint8_t* dst, int64_t count) {
    if (count <= 0) return;
    const int64_t abs = base_ + pos_;
    if (abs >= bufStart_ && abs + count <= bufStart_ + bufLen_) {
      std::memcpy(dst, buf_.data() + (abs - bufStart_), static_cast<size_t>(count));
    } else if (count >= static_cast<int64_t>(buf_.size())) {
      stream_.Seek(abs);
      stream_.Read(dst, count);
    } else {
      stream_.Seek(abs);
      bufStart_ = abs;
      bufLen_ = stream_.Read(buf_.data(), static_cast<int64_t>(buf_.size()));
      std::memcpy(dst, buf_.data(), static_cast<size_t>(count));
    }
    pos_ += count;
  }

  TPxStream& stream_;
  int64_t base_;
  int64_t size_;
  int64_t pos_ = 0;
  bool failed_ = false;
  std::array<uint8_t, 8192> buf_{};
  int64_t bufStart_ = 0;
  int64_t bufLen_ = 0;
};

// Sequential writer with explicit byte order.
class TByteWriter {
 public:
  explicit TByteWriter(TPxStream& stream) : stream_(stream) {}
  bool Failed() const { return failed_; }
  int64_t Position() const { return stream_.Position(); }
  void Seek(int64_t position) { stream_.Seek(position); }

  void Bytes(const void* data, int64_t count) {
    if (count > 0 && stream_.Write(data, count) != count) failed_ = true;
  }
  void Bytes(const std::vector<uint8_t>& v) { Bytes(v.data(), static_cast<int64_t>(v.size())); }
  void Zeros(int64_t count) {
    static const uint8_t zeros[256] = {};
    while (count > 0) {
      const int64_t n = count < 256 ? count : 256;
      Bytes(zeros, n);
      count -= n;
    }
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U16LE(uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    Bytes(b, 2);
  }
  void U16BE(uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    Bytes(b, 2);
  }
  void U32LE(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    Bytes(b, 4);
  }
  void U32BE(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    Bytes(b, 4);
  }
  void U64LE(uint64_t v) {
    U32LE(static_cast<uint32_t>(v));
    U32LE(static_cast<uint32_t>(v >> 32));
  }
  void U64BE(uint64_t v) {
    U32BE(static_cast<uint32_t>(v >> 32));
    U32BE(static_cast<uint32_t>(v));
  }
  void I16LE(int16_t v) { U16LE(static_cast<uint16_t>(v)); }
  void I32LE(int32_t v) { U32LE(static_cast<uint32_t>(v)); }
  void Text(const std::string& s) { Bytes(s.data(), static_cast<int64_t>(s.size())); }

  TPxStream& Stream() { return stream_; }

 private:
  TPxStream& stream_;
  bool failed_ = false;
};

}  // namespace ardenvale
