#include "formats/gif/gif_lzw.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/core/byte_reader.h"
#include "imaging/core/stream.h"

namespace ardenvale {

namespace {

constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;  // 4096 codes

// ---------------------------------------------------------------- decoding

// Joins the data sub-blocks into one array. A file that ends before the
// terminating empty block gives what it has.
std::vector<uint8_t> CollectSubBlocks(TByteReader& in) {
  std::vector<uint8_t> data;
  while (!in.AtEnd()) {
    const uint8_t length = in.U8();
    if (length == 0) break;
    const size_t at = data.size();
    data.resize(at + length);
    const int64_t got = in.Some(data.data() + at, length);
    data.resize(at + static_cast<size_t>(got));
  }
  return data;
}

// Codes packed least significant bit first. Three zero bytes of slack are
// appended to the data so that a code can always be assembled from three
// loads; only the real bytes count.
class CodeReader {
 public:
  explicit CodeReader(std::vector<uint8_t>& data)
      : totalBits_(static_cast<int64_t>(data.size()) * 8) {
    data.resize(data.size() + 3, 0);
    data_ = data.data();
  }

  // A code counts only when all its bits are in the data.
  bool Has(int width) const { return bitPos_ + width <= totalBits_; }
  int Read(int width) {
    const uint8_t* p = data_ + (bitPos_ >> 3);
    const uint32_t window = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                            (static_cast<uint32_t>(p[2]) << 16);
    const int code = static_cast<int>((window >> (bitPos_ & 7)) & ((1u << width) - 1));
    bitPos_ += width;
    return code;
  }
  // Whole bytes that no code has touched yet.
  bool BytesRemain() const { return (bitPos_ + 7) / 8 < totalBits_ / 8; }

 private:
  int64_t totalBits_;
  const uint8_t* data_ = nullptr;
  int64_t bitPos_ = 0;
};

// Where decoded pixels go, in storage or interlace order. Surplus pixels
// beyond the last row are dropped.
class PixelSink {
 public:
  PixelSink(uint8_t* pixels, int32_t width, int32_t height, bool interlaced)
      : pixels_(pixels), width_(width), height_(height), interlaced_(interlaced) {
    if (width <= 0 || height <= 0 || !pixels) row_ = height_ = std::max(height, 0);
  }
  bool Done() const { return row_ >= height_; }
  int64_t Stored() const { return stored_; }
  void Put(uint8_t value) {
    if (row_ >= height_) return;
    pixels_[static_cast<int64_t>(row_) * width_ + column_] = value;
    ++stored_;
    if (++column_ == width_) {
      column_ = 0;
      NextRow();
    }
  }

 private:
  void NextRow() {
    if (!interlaced_) {
      ++row_;
      return;
    }
    row_ += step_;
    while (row_ >= height_) {
      // After the fourth pass every row has been filled; further data would
      // only overwrite it.
      if (pass_ >= 3) {
        row_ = height_;
        return;
      }
      if (pass_ > 0) step_ /= 2;
      ++pass_;
      row_ = step_ / 2;
    }
  }

  uint8_t* pixels_;
  int32_t width_;
  int32_t height_;
  bool interlaced_;
  int32_t row_ = 0;
  int32_t column_ = 0;
  int pass_ = 0;
  int32_t step_ = 8;
  int64_t stored_ = 0;
};

// The string table: each code above the roots is its prefix code plus one
// suffix pixel; First keeps the string's first pixel.
struct StringTable {
  std::array<uint16_t, kTableSize> prefix{};
  std::array<uint8_t, kTableSize> suffix{};
  std::array<uint8_t, kTableSize> first{};
  std::array<uint8_t, kTableSize + 1> stack{};
};

// How DecodeCodes ended.
enum class TCodesEnd {
  Complete,       // every pixel, or the end code after the last one
  DataEnds,       // the codes ran out first
  EarlyEnd,       // an end code before the last pixel, nothing after it
  BadCode,        // a code beyond the table: refused
  EndBeforeData,  // an end code right after a clear, data still following: refused
};

struct TCodesResult {
  TCodesEnd end = TCodesEnd::Complete;
  bool badFirstCode = false;  // a first code after a clear beyond the roots, read as 0
  int code = 0;               // the refused code
  int nextFree = 0;
};

// Decodes the collected data.
TCodesResult DecodeCodes(std::vector<uint8_t>& data, int minCodeSize, PixelSink& sink) {
  TCodesResult result;
  auto stop = [&] {
    result.end = sink.Done() ? TCodesEnd::Complete : TCodesEnd::DataEnds;
    return result;
  };
  if (data.empty()) return stop();
  CodeReader bits(data);
  auto table = std::make_unique<StringTable>();
  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  for (int i = 0; i < clear && i < kTableSize; ++i) {
    table->suffix[i] = static_cast<uint8_t>(i);
    table->first[i] = static_cast<uint8_t>(i);
  }

  int width = minCodeSize + 1;
  int nextFree = clear + 2;
  int limit = 1 << width;
  int previous = 0;

  auto widen = [&] {
    if (nextFree >= limit && width < kMaxCodeBits) {
      limit *= 2;
      ++width;
    }
  };
  auto addEntry = [&](int prefixCode, uint8_t pixel) {
    table->prefix[nextFree] = static_cast<uint16_t>(prefixCode);
    table->suffix[nextFree] = pixel;
    table->first[nextFree] = table->first[prefixCode];
    ++nextFree;
    widen();
  };
  // Emits the string of Code: the suffixes are stacked walking the prefix
  // chain (prefix codes are always lower, so the walk ends at a root).
  auto emit = [&](int code) {
    int depth = 0;
    while (code >= clear) {
      table->stack[depth++] = table->suffix[code];
      code = table->prefix[code];
    }
    table->stack[depth++] = static_cast<uint8_t>(code);
    while (depth > 0) sink.Put(table->stack[--depth]);
  };

  if (!bits.Has(width)) return stop();
  bits.Read(width);  // whatever it was, decoding starts as after a clear code
  int code = clear;
  while (code != end) {
    if (code == clear) {
      width = minCodeSize + 1;
      nextFree = clear + 2;
      limit = 1 << width;
      do {
        if (!bits.Has(width)) return stop();
        code = bits.Read(width);
      } while (code == clear);
      if (code == end) {
        if (bits.BytesRemain()) {
          result.end = TCodesEnd::EndBeforeData;
          return result;
        }
        result.end = sink.Done() ? TCodesEnd::Complete : TCodesEnd::EarlyEnd;
        return result;
      }
      if (code >= nextFree) {
        result.badFirstCode = true;
        code = 0;
      }
      previous = code;
      sink.Put(static_cast<uint8_t>(code));
    } else if (code < nextFree) {
      emit(code);
      if (nextFree < kTableSize) {
        addEntry(previous, table->first[code]);
        previous = code;
      }
    } else if (code == nextFree) {
      // The string of the previous code followed by its own first pixel.
      if (nextFree < kTableSize) addEntry(previous, table->first[previous]);
      emit(code);
      previous = code;
    } else {
      result.end = TCodesEnd::BadCode;
      result.code = code;
      result.nextFree = nextFree;
      return result;
    }
    if (sink.Done()) return result;
    if (!bits.Has(width)) return stop();
    code = bits.Read(width);
  }
  result.end = sink.Done() ? TCodesEnd::Complete : TCodesEnd::EarlyEnd;
  return result;
}

// "row 41 of 600", or for interlaced data the rows in the order they came.
std::string WhereDataStops(int64_t pixels, int32_t width, int32_t height, bool interlaced,
                           std::string_view what) {
  const int64_t rows = width > 0 ? pixels / width : 0;
  if (!interlaced) return RowDetail(rows, height, what);
  return std::string(what) + " after " + std::to_string(rows) + " of " + std::to_string(height) +
         " interlaced rows";
}

// ---------------------------------------------------------------- encoding

constexpr int kHashSize = 5003;  // prime, about 122% of the table
constexpr int kHashShift = 4;
constexpr int kBlockBytes = 254;

// Packs codes least significant bit first into sub-blocks of 254 bytes.
class CodeWriter {
 public:
  CodeWriter(TPxStream& stream, int minCodeSize) : stream_(stream), minCodeSize_(minCodeSize) {
    ResetWidth();
  }
  int Width() const { return width_; }

  // Writes Code at the current width, then widens or resets the width for
  // the codes that follow.
  void Put(int code, int nextFree, bool& resetWidth) {
    pending_ |= static_cast<uint32_t>(code) << pendingBits_;
    pendingBits_ += width_;
    while (pendingBits_ >= 8) {
      Byte(static_cast<uint8_t>(pending_));
      pending_ >>= 8;
      pendingBits_ -= 8;
    }
    if (resetWidth) {
      ResetWidth();
      resetWidth = false;
    } else if (nextFree > maxCode_) {
      ++width_;
      maxCode_ = width_ == kMaxCodeBits ? kTableSize : (1 << width_) - 1;
    }
  }
  // Moves out the last partial byte and the open sub-block.
  void Finish() {
    if (pendingBits_ > 0) Byte(static_cast<uint8_t>(pending_));
    pending_ = 0;
    pendingBits_ = 0;
    WriteBlock();
  }

 private:
  void ResetWidth() {
    width_ = minCodeSize_ + 1;
    maxCode_ = (1 << width_) - 1;
  }
  void Byte(uint8_t b) {
    block_[blockLen_++] = b;
    if (blockLen_ == kBlockBytes) WriteBlock();
  }
  void WriteBlock() {
    if (blockLen_ == 0) return;
    const auto length = static_cast<uint8_t>(blockLen_);
    stream_.Write(&length, 1);
    stream_.Write(block_.data(), blockLen_);
    blockLen_ = 0;
  }

  TPxStream& stream_;
  int minCodeSize_;
  int width_ = 0;
  int maxCode_ = 0;
  uint32_t pending_ = 0;
  int pendingBits_ = 0;
  std::array<uint8_t, 255> block_{};
  int blockLen_ = 0;
};

}  // namespace

void GifRowOrder(int32_t height, bool interlaced, int32_t* rows) {
  if (height <= 0) return;
  int32_t n = 0;
  if (!interlaced) {
    for (int32_t y = 0; y < height; ++y) rows[n++] = y;
    return;
  }
  static constexpr int32_t kStart[4] = {0, 4, 2, 1};
  static constexpr int32_t kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int32_t y = kStart[pass]; y < height; y += kStep[pass]) rows[n++] = y;
}

void GifLzwDecode(TPxStream& stream, int32_t height, int32_t width, uint8_t* pixels,
                  bool interlaced) {
  GifLzwDecodeFrame(stream, height, width, pixels, interlaced);
}

TGifLzwOutcome GifLzwDecodeFrame(TPxStream& stream, int32_t height, int32_t width, uint8_t* pixels,
                                 bool interlaced) {
  TGifLzwOutcome outcome;
  const int64_t start = stream.Position();
  int minCodeSize = 0;
  std::vector<uint8_t> data;
  {
    TByteReader in(stream);
    minCodeSize = in.U8();
    if (in.Failed()) {
      outcome.Failure = frTruncated;
      outcome.Detail = "the data ends before the image data";
    } else if (minCodeSize < 2 || minCodeSize > 9) {
      outcome.Failure = frCorrupt;
      outcome.Detail = "LZW minimum code size " + std::to_string(minCodeSize);
    }
    if (outcome.Failure != frNone) {
      in.Seek(0);
      return outcome;
    }
    data = CollectSubBlocks(in);
  }  // the reader leaves the stream after the data
  PixelSink sink(pixels, width, height, interlaced);
  const TCodesResult r = DecodeCodes(data, minCodeSize, sink);
  outcome.Pixels = sink.Stored();
  switch (r.end) {
    case TCodesEnd::Complete:
      break;
    case TCodesEnd::DataEnds:
      outcome.Damage = frTruncated;
      outcome.Detail = WhereDataStops(sink.Stored(), width, height, interlaced, "image data ends");
      break;
    case TCodesEnd::EarlyEnd:
      outcome.Damage = frCorrupt;
      outcome.Detail = WhereDataStops(sink.Stored(), width, height, interlaced,
                                      "end code before the last pixel");
      break;
    case TCodesEnd::BadCode:
      outcome.Failure = frCorrupt;
      outcome.Detail = WhereDataStops(sink.Stored(), width, height, interlaced,
                                      "LZW code " + std::to_string(r.code) +
                                          " is beyond the table (next free code " +
                                          std::to_string(r.nextFree) + ")");
      break;
    case TCodesEnd::EndBeforeData:
      outcome.Failure = frCorrupt;
      outcome.Detail = "an end code right after a clear code, with data still following";
      break;
  }
  if (outcome.Failure != frNone) {
    stream.Seek(start);
    return outcome;
  }
  if (r.badFirstCode && outcome.Damage == frNone) {
    outcome.Damage = frCorrupt;
    outcome.Detail = "a code after a clear code names no colour; read as index 0";
  }
  return outcome;
}

void GifLzwEncode(TPxStream& stream, int32_t height, int32_t width, int32_t bitsPerPixel,
                  const uint8_t* pixels, bool interlaced) {
  const int minCodeSize = std::clamp(bitsPerPixel, 2, 8);
  const auto sizeByte = static_cast<uint8_t>(minCodeSize);
  stream.Write(&sizeByte, 1);

  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  const auto pixelMask = static_cast<uint8_t>(clear - 1);
  std::vector<int32_t> keys(kHashSize, -1);
  std::vector<uint16_t> codes(kHashSize, 0);
  CodeWriter out(stream, minCodeSize);
  bool resetWidth = false;
  int nextFree = clear + 2;

  out.Put(clear, nextFree, resetWidth);
  const int64_t count = (width > 0 && height > 0) ? int64_t{width} * height : 0;
  if (count > 0) {
    std::vector<int32_t> rows(static_cast<size_t>(height));
    GifRowOrder(height, interlaced, rows.data());
    int prefix = pixels[static_cast<int64_t>(rows[0]) * width] & pixelMask;
    int32_t column = 1;
    int32_t rowIndex = 0;
    const uint8_t* row = pixels + static_cast<int64_t>(rows[0]) * width;
    for (int64_t taken = 1; taken < count; ++taken) {
      if (column == width) {
        column = 0;
        row = pixels + static_cast<int64_t>(rows[++rowIndex]) * width;
      }
      const int p = row[column++] & pixelMask;
      const int32_t key = (p << kMaxCodeBits) + prefix;
      int slot = (p << kHashShift) ^ prefix;
      if (keys[slot] == key) {
        prefix = codes[slot];
        continue;
      }
      bool found = false;
      if (keys[slot] >= 0) {
        const int displacement = slot == 0 ? 1 : kHashSize - slot;
        do {
          slot -= displacement;
          if (slot < 0) slot += kHashSize;
          if (keys[slot] == key) {
            prefix = codes[slot];
            found = true;
            break;
          }
        } while (keys[slot] >= 0);
      }
      if (found) continue;
      out.Put(prefix, nextFree, resetWidth);
      if (nextFree < kTableSize) {
        codes[slot] = static_cast<uint16_t>(nextFree++);
        keys[slot] = key;
      } else {
        std::fill(keys.begin(), keys.end(), -1);
        nextFree = clear + 2;
        resetWidth = true;
        out.Put(clear, nextFree, resetWidth);
      }
      prefix = p;
    }
    out.Put(prefix, nextFree, resetWidth);
  }
  out.Put(end, nextFree, resetWidth);
  out.Finish();
  const uint8_t terminator = 0;
  stream.Write(&terminator, 1);
}

}  // namespace ardenvale
