/*
 * Serves LibRaw's reads, seeks and text parsing from a 64 KB window over a stream. The reading
 * methods go through Take, which copies from the window and calls Fill when the position lies
 * outside it. A seek only changes pos_, so the stream is touched only when bytes are needed.
 * Positions count from base_, where the stream stood at construction.
 */
#include "formats/raw/raw_datastream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace ardenvale::raw {

namespace {
constexpr int64_t kBufferSize = 64 * 1024;
}

TStreamDatastream::TStreamDatastream(TPxStream& stream)
    : stream_(stream),
      base_(stream.Position()),
      size_(std::max<int64_t>(stream.Size() - base_, 0)) {
  buffer_.resize(kBufferSize);
}

bool TStreamDatastream::Fill() {
  if (pos_ >= size_) return false;
  // Seeks on every refill, since pos_ may have moved anywhere since the last one.
  stream_.Seek(base_ + pos_);
  const int64_t want = std::min<int64_t>(kBufferSize, size_ - pos_);
  int64_t got = 0;
  // A stream may deliver less than asked, so reading goes on until the window is full or nothing
  // more comes.
  while (got < want) {
    const int64_t n = stream_.Read(buffer_.data() + got, want - got);
    if (n <= 0) break;
    got += n;
  }
  bufferStart_ = pos_;
  bufferLength_ = got;
  return got > 0;
}

int64_t TStreamDatastream::Take(uint8_t* out, int64_t count) {
  int64_t done = 0;
  while (done < count && pos_ < size_) {
    // bufferLength_ starts at 0, so the first call always fills.
    if (pos_ < bufferStart_ || pos_ >= bufferStart_ + bufferLength_) {
      if (!Fill()) break;
    }
    const int64_t at = pos_ - bufferStart_;
    const int64_t n = std::min(count - done, bufferLength_ - at);
    std::memcpy(out + done, buffer_.data() + at, static_cast<size_t>(n));
    done += n;
    pos_ += n;
  }
  return done;
}

int TStreamDatastream::read(void* buffer, size_t size, size_t count) {
  if (size == 0 || count == 0) return 0;
  if (count > static_cast<size_t>(std::numeric_limits<int64_t>::max()) / size) return 0;
  const auto bytes = static_cast<int64_t>(size * count);
  const int64_t got = Take(static_cast<uint8_t*>(buffer), bytes);
  // Counts whole items only: with 10 bytes left, three items of 4 return 2, yet the position moves
  // by all 10.
  return static_cast<int>(static_cast<size_t>(got) / size);
}

// Out-of-range targets stop at the ends, as LibRaw's own memory stream does.
int TStreamDatastream::seek(INT64 offset, int whence) {
  int64_t target = 0;
  switch (whence) {
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = pos_ + offset;
      break;
    case SEEK_END:
      target = size_ + offset;
      break;
    default:
      return -1;
  }
  pos_ = std::clamp<int64_t>(target, 0, size_);
  return 0;
}

int TStreamDatastream::get_char() {
  uint8_t c = 0;
  return Take(&c, 1) == 1 ? c : -1;
}

char* TStreamDatastream::gets(char* text, int size) {
  if (size <= 0 || pos_ >= size_) return nullptr;
  int n = 0;
  while (n < size - 1) {
    const int c = get_char();
    if (c < 0) break;
    text[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  text[n] = 0;
  return text;
}

// One number or word: up to 24 characters after the position are offered
// to sscanf; on success the position moves past the token.
int TStreamDatastream::scanf_one(const char* format, void* value) {
  char token[32] = {};
  const int64_t start = pos_;
  const int64_t got = Take(reinterpret_cast<uint8_t*>(token), 24);
  // Rewinds, so a failed parse consumes nothing.
  pos_ = start;
  if (got <= 0) return -1;
  const int result = std::sscanf(token, format, value);
  if (result > 0) {
    int64_t skip = 0;
    while (skip < got && skip <= 24) {
      // The first character is never tested as a separator. For "12 34" skip stops at 2, leaving
      // the position on the space.
      ++skip;
      const char c = skip < got ? token[skip] : 0;
      if (c == 0 || c == ' ' || c == '\t' || c == '\n') break;
    }
    pos_ = std::min(start + skip, size_);
  }
  return result;
}

}  // namespace ardenvale::raw
