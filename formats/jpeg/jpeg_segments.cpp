// Segment-level work on JPEG data that needs no decoding: the start search,
// the stream length and the copy that replaces the EXIF segment.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "formats/jpeg/jpeg_glue.h"
#include "formats/jpeg/jpeg_internal.h"
#include "formats/exif/exif.h"
#include "imaging/core/arith.h"

namespace ardenvale::jpeg {

namespace {

// Positions tested by the start search.
constexpr int64_t kStartPositions = 150;

// Sequential reading through a 64 KiB buffer; -1 at the end of the data.
class TBufferedInput {
 public:
  // Only notes the stream position; the first read waits for Get, Move or Peek. From then on the
  // stream runs ahead of the bytes handed out by up to one buffer, so whoever needs its position
  // afterwards has to seek.
  explicit TBufferedInput(TPxStream& stream)
      : stream_(stream), start_(stream.Position()), buffer_(kJpegBufferSize) {}

  int Get() {
    if (pos_ == len_ && !Refill()) return -1;
    return buffer_[pos_++];
  }
  // Copies up to Count bytes to Out (or drops them when Out is null);
  // returns how many there were.
  int64_t Move(int64_t count, std::vector<uint8_t>* out) {
    int64_t moved = 0;
    while (moved < count) {
      if (pos_ == len_ && !Refill()) break;
      const size_t n = static_cast<size_t>(std::min<int64_t>(count - moved, len_ - pos_));
      if (out) out->insert(out->end(), buffer_.data() + pos_, buffer_.data() + pos_ + n);
      pos_ += n;
      moved += static_cast<int64_t>(n);
    }
    return moved;
  }
  // Looks at the next Count bytes (at most the buffer) without using them.
  bool Peek(uint8_t* out, size_t count) {
    // The unread tail moves to the front so that a request straddling the buffer end comes out in
    // one piece. Adding pos_ to consumedBefore_ while pos_ drops to 0 leaves Position() unchanged.
    // When false is returned, the tail stays unread for later calls.
    if (len_ - pos_ < count) {
      std::memmove(buffer_.data(), buffer_.data() + pos_, len_ - pos_);
      len_ -= pos_;
      consumedBefore_ += static_cast<int64_t>(pos_);
      pos_ = 0;
      const int64_t n =
          stream_.Read(buffer_.data() + len_, static_cast<int64_t>(buffer_.size() - len_));
      if (n > 0) len_ += static_cast<size_t>(n);
      if (len_ < count) return false;
    }
    std::memcpy(out, buffer_.data() + pos_, count);
    return true;
  }
  // Bytes used since the start.
  int64_t Position() const { return consumedBefore_ + static_cast<int64_t>(pos_); }
  int64_t Start() const { return start_; }

 private:
  bool Refill() {
    // Callers come here only with pos_ == len_, so the whole buffer counts as used. Zeroing both
    // before the read keeps Position() right at the end of the data, where a repeated call adds 0.
    consumedBefore_ += static_cast<int64_t>(len_);
    pos_ = len_ = 0;
    const int64_t n = stream_.Read(buffer_.data(), static_cast<int64_t>(buffer_.size()));
    if (n <= 0) return false;
    len_ = static_cast<size_t>(n);
    return true;
  }

  TPxStream& stream_;
  int64_t start_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  int64_t consumedBefore_ = 0;
};

// Sequential writing through a 64 KiB buffer; remembers a short write.
class TBufferedOutput {
 public:
  explicit TBufferedOutput(TPxStream& stream) : stream_(stream) {
    buffer_.reserve(kJpegBufferSize);
  }
  void Put(uint8_t b) {
    buffer_.push_back(b);
    if (buffer_.size() == kJpegBufferSize) Flush();
  }
  void Put(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count;) {
      // Both Put methods flush as soon as the buffer is full, so there is room for at least one
      // byte here and n cannot be 0, which would stall the loop.
      const size_t n = std::min(count - i, kJpegBufferSize - buffer_.size());
      buffer_.insert(buffer_.end(), data + i, data + i + n);
      i += n;
      if (buffer_.size() == kJpegBufferSize) Flush();
    }
  }
  // No destructor does this, so bytes still buffered are lost unless the owner calls Flush at the
  // end. The result covers every write so far, since failed_ is never reset.
  bool Flush() {
    if (!buffer_.empty() && !stream_.WriteAll(buffer_.data(), static_cast<int64_t>(buffer_.size())))
      failed_ = true;
    buffer_.clear();
    return !failed_;
  }
  bool Failed() const { return failed_; }

 private:
  TPxStream& stream_;
  std::vector<uint8_t> buffer_;
  bool failed_ = false;
};

// The EXIF segment copier.
class TExifReplacer {
 public:
  TExifReplacer(TPxStream& source, TPxStream& dest, TIOParams& params, TProgressRec& progress)
      : in_(source), out_(dest), params_(params), progress_(progress) {
    // in_ has read nothing yet, so this is the whole amount to copy. An empty source gets factor 0
    // instead of a division by zero.
    const int64_t remaining = source.Remaining();
    factor_ = remaining > 0 ? 100.0 / static_cast<double>(remaining) : 0.0;
  }

  bool Run() {
    const bool ended = Copy();
    // Flush stands first so that the buffered bytes are written even after a refused copy. Without
    // an APP0 or APP1 segment inserted_ stays false, and so does the result.
    return out_.Flush() && ended && inserted_;
  }

 private:
  // False when the data are not what a JPEG file may hold here.
  bool Copy() {
    for (;;) {
      const int c = in_.Get();
      if (c < 0) return true;
      // Compressed scan data also pass here byte by byte; only segments with a length field are
      // moved as a block.
      if (c != 0xFF) {
        out_.Put(static_cast<uint8_t>(c));
        continue;
      }
      const int m = in_.Get();
      if (m < 0) {
        out_.Put(0xFF);
        return true;
      }
      if (!Marker(static_cast<uint8_t>(m))) return false;
      // Marker writes nothing for the end marker, so it is written here. What follows it is copied
      // verbatim, with no further search for markers.
      if (m == JPEG_EOI) {
        out_.Put(0xFF);
        out_.Put(JPEG_EOI);
        CopyRest();
        Report();
        return true;
      }
      Report();
    }
  }

  bool Marker(uint8_t m) {
    // These stand alone without a length field: the stuffed zero of scan data (FF 00), the restart
    // markers and the start of image.
    if (m <= 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      out_.Put(0xFF);
      out_.Put(m);
      return true;
    }
    if (m <= 0xBF || m == 0xFF) return false;
    if (m == JPEG_EOI) return true;
    if (m == kApp1 && IsExifSegment()) {
      if (!SkipSegment()) return false;
    } else if (!CopySegment(m)) {
      return false;
    }
    // The new block follows the first APP0 or APP1. With APP0 and then an EXIF APP1, it goes right
    // after APP0; the old segment is dropped later and the second call does nothing.
    if (m == kApp0 || m == kApp1) InsertExifOnce();
    return true;
  }

  bool IsExifSegment() {
    uint8_t head[6];
    return in_.Peek(head, sizeof head) && std::memcmp(head + 2, "Exif", 4) == 0;
  }

  // Reads the segment's length; false when it is no valid length.
  bool Length(uint16_t& length) {
    // The declarators are evaluated left to right, so the high byte is read first: 00 10 gives 16,
    // which means 14 payload bytes.
    const int hi = in_.Get(), lo = in_.Get();
    if (hi < 0 || lo < 0) return false;
    length = static_cast<uint16_t>((hi << 8) | lo);
    return length >= 2;
  }

  bool CopySegment(uint8_t m) {
    uint16_t length = 0;
    if (!Length(length)) return false;
    const uint8_t head[4] = {0xFF, m, static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length)};
    out_.Put(head, sizeof head);
    std::vector<uint8_t> payload;
    payload.reserve(length - 2);
    if (in_.Move(length - 2, &payload) != length - 2) return false;
    out_.Put(payload.data(), payload.size());
    return true;
  }

  bool SkipSegment() {
    uint16_t length = 0;
    return Length(length) && in_.Move(length - 2, nullptr) == length - 2;
  }

  void InsertExifOnce() {
    if (inserted_) return;
    // Set before the checks, so parameters without EXIF count as done too: the old segment goes
    // and nothing replaces it.
    inserted_ = true;
    if (!params_.HasExif) return;
    const std::vector<uint8_t> block = tiff::BuildExifBlock(params_);
    // The length field counts itself: 65533 payload bytes at most.
    if (block.empty() || block.size() > kMaxSegmentPayload) return;
    const size_t length = block.size() + 2;
    const uint8_t head[4] = {0xFF, kApp1, static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length)};
    out_.Put(head, sizeof head);
    out_.Put(block.data(), block.size());
  }

  void CopyRest() {
    for (int c = in_.Get(); c >= 0; c = in_.Get()) out_.Put(static_cast<uint8_t>(c));
  }

  void Report() {
    const auto percent = static_cast<int>(Trunc(static_cast<double>(in_.Position()) * factor_));
    // Report runs after every marker, stuffed zeros included, so only a changed percentage is
    // passed on.
    if (percent != lastPercent_) {
      progress_.Report(percent);
      lastPercent_ = percent;
    }
  }

  TBufferedInput in_;
  TBufferedOutput out_;
  TIOParams& params_;
  TProgressRec& progress_;
  double factor_ = 0.0;
  int lastPercent_ = -1;
  bool inserted_ = false;
};

}  // namespace

int64_t JpegFindStart(TPxStream& stream, bool search) {
  const int64_t start = stream.Position();
  // The two extra bytes let the last position, 149, still see a full three-byte pattern (149 to
  // 151).
  uint8_t window[kStartPositions + 2];
  const int64_t wanted = search ? static_cast<int64_t>(sizeof window) : 3;
  const int64_t got = std::max<int64_t>(0, stream.Read(window, wanted));
  stream.Seek(start);
  for (int64_t p = 0; p + 3 <= got; ++p) {
    if (window[p] == 0xFF && window[p + 1] == 0xD8 && window[p + 2] == 0xFF) return start + p;
    if (!search) break;
  }
  return -1;
}

// Counts the bytes from the current position through the end marker, or as far as the data could
// be followed when it is missing. FF D8, FF E0 00 10 with 14 bytes, then FF D9 gives 2 + 4 + 14 +
// 2 = 22.
int64_t JpegStreamLength(TPxStream& stream) {
  const int64_t start = stream.Position();
  int64_t length = 0;
  {
    TBufferedInput in(stream);
    bool done = false;
    while (!done) {
      const int c = in.Get();
      if (c < 0) break;
      if (c != 0xFF) continue;
      int m = in.Get();
      while (m == 0xFF) m = in.Get();  // fill bytes before a marker
      if (m < 0) break;
      if (m == JPEG_EOI) {
        done = true;
      } else if ((m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE)) {
        const int hi = in.Get(), lo = in.Get();
        if (hi < 0 || lo < 0) break;
        const int segment = (hi << 8) | lo;
        // Jumping over the payload keeps an FF D9 inside a segment, such as that of an embedded
        // thumbnail, from ending the count.
        if (segment < 2 || in.Move(segment - 2, nullptr) != segment - 2) break;
      }
      // Anything else (stuffed zeros, restart markers, SOI) is passed over.
    }
    length = in.Position();
  }
  stream.Seek(start);
  return length;
}

bool JpegReplaceExif(TPxStream& source, TPxStream& dest, TIOParams& params,
                     TProgressRec& progress) {
  TExifReplacer replacer(source, dest, params, progress);
  return replacer.Run();
}

}  // namespace ardenvale::jpeg
