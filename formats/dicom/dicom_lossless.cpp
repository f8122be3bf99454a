// Lossless JPEG: the Huffman-coded lossless process of ITU-T T.81 (SOF3),
// 2 to 16 bits, predictors 1 to 7, point transform, restart intervals, one
// or more scans of interleaved or single components.

#include <array>
#include <string>

#include "formats/dicom/dicom_internal.h"

namespace ardenvale::dicom {

namespace {

// Decodes lossless JPEG data row by row into a caller's sink. DecodeLossless runs a TDecoder,
// which goes through the marker segments in order: frame header, Huffman tables and restart
// interval are kept as state for the scans that follow, and a scan that comes before its frame or
// tables fails. Scan then takes differences from a TBitReader, adds each to a prediction from
// neighbouring samples and hands the finished row on. FindJpegFrame and LosslessFrameOf only look
// up the frame header and decode nothing.
constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDHT = 0xC4, kDRI = 0xDD, kSOF3 = 0xC3;

bool IsFrameMarker(uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != kDHT && m != 0xC8 && m != 0xCC;
}

// A byte pair FF xx that does not start a marker segment or stands alone.
bool IsStandalone(uint8_t m) {
  // These markers have no length after them; treating one as a segment would take the next bytes
  // for its size.
  return m == 0x01 || (m >= 0xD0 && m <= 0xD7) || m == kSOI || m == kEOI;
}

// A code of up to 8 bits is found in one step in the Fast arrays. For longer ones MinCode and
// MaxCode hold the first and last code of each length, and ValPtr the index of the first one's
// symbol in Values.
struct THuffman {
  bool Defined = false;
  // Codes of up to 8 bits, looked up by the next 8 bits: length 0 = longer.
  std::array<uint8_t, 256> FastLength{};
  std::array<uint8_t, 256> FastSymbol{};
  std::array<int32_t, 17> MinCode{};
  std::array<int32_t, 18> MaxCode{};
  std::array<int32_t, 17> ValPtr{};
  std::vector<uint8_t> Values;
};

// Canonical codes from the 16 counts; false when the counts overflow their
// lengths or name a category the lossless process does not have.
bool BuildTable(const uint8_t* counts, const uint8_t* symbols, THuffman& t) {
  int total = 0;
  for (int i = 0; i < 16; ++i) total += counts[i];
  if (total > 17) return false;
  t = THuffman{};
  t.Values.assign(symbols, symbols + total);
  for (uint8_t s : t.Values)
    if (s > 16) return false;
  // Codes of one length count up, and going to the next length doubles the code. One code of 2
  // bits and two of 3 bits give 00, then 010 and 011. A code that no longer fits its length, such
  // as a third one of 1 bit, is refused.
  int32_t code = 0;
  int k = 0;
  for (int length = 1; length <= 16; ++length) {
    const int n = counts[length - 1];
    t.ValPtr[length] = k;
    t.MinCode[length] = code;
    for (int i = 0; i < n; ++i, ++k, ++code) {
      if (code >= (int32_t{1} << length)) return false;
      if (length <= 8) {
        // A short code fills every entry that begins with it: 010 with 5 free bits takes entries
        // 64 to 95.
        const int shift = 8 - length;
        for (int fill = 0; fill < (1 << shift); ++fill) {
          t.FastLength[static_cast<size_t>((code << shift) | fill)] = static_cast<uint8_t>(length);
          t.FastSymbol[static_cast<size_t>((code << shift) | fill)] =
              t.Values[static_cast<size_t>(k)];
        }
      }
    }
    t.MaxCode[length] = n > 0 ? code - 1 : -1;
    code <<= 1;
  }
  t.MaxCode[17] = 0x7FFFFFFF;
  t.Defined = true;
  return true;
}

// Entropy-coded bits: stuffed bytes undone, and zero bits once a marker or
// the end of the data is reached (counted, so running out is noticed).
class TBitReader {
 public:
  TBitReader(std::span<const uint8_t> data, size_t pos) : d_(data), pos_(pos) {}

  uint32_t Peek(int n) {
    if (count_ < n) Fill();
    // The next bit is the top bit of buf_. N must be 1 to 32, since a shift by 64 is undefined;
    // Get therefore answers a request for 0 bits itself.
    return static_cast<uint32_t>(buf_ >> (64 - n));
  }
  void Skip(int n) {
    buf_ <<= n;
    count_ -= n;
  }
  uint32_t Get(int n) {
    if (n == 0) return 0;
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  // True when more bits were taken than the data had.
  bool Overrun() const { return padded_ > count_; }
  // This is the next byte to load, which can be up to 8 bytes ahead of the bits in use. It does
  // not run past a marker during a fill, because Fill stops in front of one.
  size_t Position() const { return pos_; }

  // Moves past the next restart marker and starts afresh; false when the
  // next marker is not one.
  bool Restart() {
    buf_ = 0;
    count_ = 0;
    padded_ = 0;
    atMarker_ = false;
    while (pos_ + 1 < d_.size() &&
           !(d_[pos_] == 0xFF && d_[pos_ + 1] != 0x00 && d_[pos_ + 1] != 0xFF))
      ++pos_;
    if (pos_ + 1 >= d_.size() || d_[pos_ + 1] < 0xD0 || d_[pos_ + 1] > 0xD7) return false;
    pos_ += 2;
    return true;
  }

 private:
  void Fill() {
    while (count_ <= 56) {
      uint8_t b = 0;
      if (atMarker_ || pos_ >= d_.size()) {
        padded_ += 8;
      } else if (d_[pos_] != 0xFF) {
        b = d_[pos_++];
      } else if (pos_ + 1 < d_.size() && d_[pos_ + 1] == 0x00) {
        b = 0xFF;
        pos_ += 2;
      } else if (pos_ + 1 < d_.size() && d_[pos_ + 1] == 0xFF) {
        ++pos_;  // a fill byte before a marker
        continue;
      } else {
        // pos_ stays on the marker, where Restart or the search at the end of Scan finds it, and
        // zero bits are supplied from now on.
        atMarker_ = true;
        padded_ += 8;
      }
      buf_ |= static_cast<uint64_t>(b) << (56 - count_);
      count_ += 8;
    }
  }

  std::span<const uint8_t> d_;
  size_t pos_;
  uint64_t buf_ = 0;
  int count_ = 0;
  // Padding goes in last, so it is used last: with 24 bits padded and 20 left in the buffer, 4 of
  // them have been taken, which is what Overrun reports.
  int padded_ = 0;
  bool atMarker_ = false;
};

int DecodeCategory(TBitReader& bits, const THuffman& t) {
  const uint32_t ahead = bits.Peek(16);
  const uint32_t first = ahead >> 8;
  if (const int length = t.FastLength[first]; length > 0) {
    bits.Skip(length);
    return t.FastSymbol[first];
  }
  int32_t code = static_cast<int32_t>(first);
  for (int length = 9; length <= 16; ++length) {
    code = static_cast<int32_t>(ahead >> (16 - length));
    // A length without codes has MaxCode -1 and is passed over. In a canonical table the leading
    // bits of a longer code are above the last code of each shorter length, so the first length
    // that matches is the right one.
    if (t.MaxCode[length] >= 0 && code <= t.MaxCode[length]) {
      bits.Skip(length);
      return t.Values[static_cast<size_t>(t.ValPtr[length] + code - t.MinCode[length])];
    }
  }
  return -1;
}

// The next difference: its category's code and the extra bits; false for
// a code the table does not have.
inline bool DecodeDifference(TBitReader& bits, const THuffman& t, int32_t& diff) {
  const int category = DecodeCategory(bits, t);
  if (category <= 0) {
    diff = 0;
    return category == 0;
  }
  // Category 16 stands for 32768 alone and has no extra bits.
  if (category == 16) {
    diff = 32768;
    return true;
  }
  const int32_t v = static_cast<int32_t>(bits.Get(category));
  // The lower half of the range of the extra bits means negative differences. In category 3 the
  // bits 101 are 5 and stay 5, while 010 is 2 and becomes 2 - 8 + 1 = -5.
  diff = v < (int32_t{1} << (category - 1)) ? v - (int32_t{1} << category) + 1 : v;
  return true;
}

// ra is the sample to the left, rb the one above, and rc the one above and to the left. The
// predictor is a template argument, so the choice is made at compile time and not once per sample.
template <int Predictor>
inline int32_t Predict(int32_t ra, int32_t rb, int32_t rc) {
  if constexpr (Predictor == 1) return ra;
  if constexpr (Predictor == 2) return rb;
  if constexpr (Predictor == 3) return rc;
  if constexpr (Predictor == 4) return ra + rb - rc;
  if constexpr (Predictor == 5) return ra + ((rb - rc) >> 1);
  if constexpr (Predictor == 6) return rb + ((ra - rc) >> 1);
  return (ra + rb) >> 1;
}

// Samples 1 .. Count - 1 of a row that is neither the first of the scan nor
// of a restart interval (the first sample is done by the caller).
template <int Predictor>
bool DecodeRowTail(TBitReader& bits, const std::vector<const THuffman*>& tables, size_t ns,
                   size_t count, const std::vector<int32_t>& previous,
                   std::vector<int32_t>& current, uint16_t* out, int pt, uint32_t outMask) {
  // Interleaved samples lie side by side, so the left neighbour is ns entries back: with ns 3,
  // entry 7 is component 1 of the third pixel and its neighbour is entry 4. Starting at ns makes
  // sure there is one.
  for (size_t i = ns; i < count * ns; ++i) {
    const size_t c = ns == 1 ? 0 : i % ns;
    int32_t diff = 0;
    if (!DecodeDifference(bits, *tables[c], diff)) return false;
    // Sums wrap modulo 65536: 65530 + 10 gives 4. The row keeps the value before the point
    // transform, because later predictions work on it; only out is shifted.
    const int32_t value =
        (Predict<Predictor>(current[i - ns], previous[i], previous[i - ns]) + diff) & 0xFFFF;
    current[i] = value;
    out[i] = static_cast<uint16_t>((static_cast<uint32_t>(value) << pt) & outMask);
  }
  return true;
}

struct TComponent {
  uint8_t Id = 0;
};

struct THeader {
  TLosslessFrame Frame;
  bool Lossless = false;
  std::vector<TComponent> Components;
};

// Reads a marker segment's two-byte length; false when it leaves the data.
bool SegmentBounds(std::span<const uint8_t> d, size_t at, size_t& end) {
  if (at + 2 > d.size()) return false;
  const size_t length = (size_t{d[at]} << 8) | d[at + 1];
  // The length counts its own two bytes, so less than 2 is invalid and would make the payload size
  // computed from end wrap around. A length of 17 at offset 10 ends the segment at 27.
  if (length < 2 || at + length > d.size()) return false;
  end = at + length;
  return true;
}

class TDecoder {
 public:
  TDecoder(std::span<const uint8_t> data, const TLosslessRowSink& sink, TProgressRec& progress)
      : d_(data), sink_(sink), progress_(progress) {}

  bool Run() {
    if (d_.size() < 32)
      return Fail(frTruncated, "lossless JPEG data of " + std::to_string(d_.size()) + " bytes");
    size_t pos = 0;
    bool scanned = false;
    while (pos + 1 < d_.size()) {
      if (d_[pos] != 0xFF || d_[pos + 1] == 0x00 || d_[pos + 1] == 0xFF) {
        ++pos;
        continue;
      }
      const uint8_t marker = d_[pos + 1];
      pos += 2;
      if (marker == kEOI) break;
      if (IsStandalone(marker)) continue;
      size_t end = 0;
      if (!SegmentBounds(d_, pos, end))
        return Fail(frTruncated,
                    "lossless JPEG marker segment FF" + Hex(marker) + " runs past the data");
      const std::span<const uint8_t> seg = d_.subspan(pos + 2, end - pos - 2);
      if (IsFrameMarker(marker)) {
        if (!ReadFrame(marker, seg)) return false;
      } else if (marker == kDHT) {
        if (!ReadTables(seg)) return false;
      } else if (marker == kDRI) {
        if (seg.size() < 2) return Fail(frCorrupt, "lossless JPEG: short DRI segment");
        restartInterval_ = (seg[0] << 8) | seg[1];
      } else if (marker == kSOS) {
        if (!header_.Lossless)
          return Fail(frUnsupported, "the JPEG data is not lossless (no SOF3 frame)");
        size_t next = 0;
        if (!Scan(seg, end, next)) return false;
        scanned = true;
        pos = next;
        continue;
      }
      pos = end;
    }
    if (!scanned) return Fail(frCorrupt, "lossless JPEG data without a scan");
    return true;
  }

 private:
  static std::string Hex(uint8_t v) {
    const char* digits = "0123456789ABCDEF";
    return {digits[v >> 4], digits[v & 15]};
  }
  bool Fail(TIOFailure category, std::string detail) {
    progress_.Fail(category, std::move(detail));
    return false;
  }

  bool ReadFrame(uint8_t marker, std::span<const uint8_t> seg) {
    if (marker != kSOF3)
      return Fail(frUnsupported,
                  "the JPEG data is not lossless (SOF" + std::to_string(marker - 0xC0) + ")");
    if (seg.size() < 6) return Fail(frCorrupt, "lossless JPEG: short frame header");
    TLosslessFrame& f = header_.Frame;
    f.Precision = seg[0];
    f.Height = (seg[1] << 8) | seg[2];
    f.Width = (seg[3] << 8) | seg[4];
    f.Components = seg[5];
    if (f.Precision < 2 || f.Precision > 16)
      return Fail(frUnsupported, "lossless JPEG precision " + std::to_string(f.Precision));
    if (f.Width == 0 || f.Height == 0 || f.Components == 0 || f.Components > 4)
      return Fail(frUnsupported, "lossless JPEG frame of " + std::to_string(f.Width) + " x " +
                                     std::to_string(f.Height) + " with " +
                                     std::to_string(f.Components) + " components");
    if (seg.size() < 6 + 3 * static_cast<size_t>(f.Components))
      return Fail(frCorrupt, "lossless JPEG: short frame header");
    header_.Components.clear();
    for (int i = 0; i < f.Components; ++i) {
      const uint8_t sampling = seg[7 + 3 * static_cast<size_t>(i)];
      // With 1 x 1 sampling each component has the frame's full size, which Scan relies on for its
      // row length and restart count.
      if (sampling != 0x11) return Fail(frUnsupported, "lossless JPEG with subsampled components");
      header_.Components.push_back({seg[6 + 3 * static_cast<size_t>(i)]});
    }
    header_.Lossless = true;
    return true;
  }

  bool ReadTables(std::span<const uint8_t> seg) {
    size_t at = 0;
    // One segment may hold several tables, each with a destination byte, 16 counts and its
    // symbols. The bounds test stands before BuildTable in the condition because BuildTable reads
    // the symbols without checking.
    while (seg.size() - at >= 17) {
      const uint8_t destination = seg[at] & 0x0F;
      const uint8_t* counts = seg.data() + at + 1;
      size_t total = 0;
      for (int i = 0; i < 16; ++i) total += counts[i];
      if (destination > 3 || at + 17 + total > seg.size() ||
          !BuildTable(counts, seg.data() + at + 17, tables_[destination]))
        return Fail(frCorrupt, "lossless JPEG: bad Huffman table");
      at += 17 + total;
    }
    return true;
  }

  bool Scan(std::span<const uint8_t> seg, size_t dataStart, size_t& next) {
    const TLosslessFrame& f = header_.Frame;
    if (seg.empty()) return Fail(frCorrupt, "lossless JPEG: empty scan header");
    const int ns = seg[0];
    if (ns < 1 || ns > f.Components || seg.size() < 1 + 2 * static_cast<size_t>(ns) + 3)
      return Fail(frCorrupt, "lossless JPEG: bad scan header");
    std::vector<int> components;
    std::vector<const THuffman*> tables;
    for (int i = 0; i < ns; ++i) {
      const uint8_t id = seg[1 + 2 * static_cast<size_t>(i)];
      const uint8_t table = seg[2 + 2 * static_cast<size_t>(i)] >> 4;
      int index = -1;
      for (size_t c = 0; c < header_.Components.size(); ++c)
        if (header_.Components[c].Id == id) index = static_cast<int>(c);
      if (index < 0) return Fail(frCorrupt, "lossless JPEG: scan names an unknown component");
      if (table > 3 || !tables_[table].Defined)
        return Fail(frCorrupt, "lossless JPEG: no Huffman table " + std::to_string(table));
      components.push_back(index);
      tables.push_back(&tables_[table]);
    }
    const size_t tail = 1 + 2 * static_cast<size_t>(ns);
    const int predictor = seg[tail];
    const int pt = seg[tail + 2] & 0x0F;
    if (predictor < 1 || predictor > 7)
      return Fail(frCorrupt, "lossless JPEG predictor " + std::to_string(predictor));
    // With pt equal to the precision, the shift count for the initial value below would be
    // negative.
    if (pt >= f.Precision)
      return Fail(frCorrupt, "lossless JPEG point transform " + std::to_string(pt));

    const int32_t w = f.Width, h = f.Height;
    const size_t stride = static_cast<size_t>(w) * static_cast<size_t>(ns);
    // Every sample takes at least one bit.
    if (static_cast<uint64_t>(stride) * static_cast<uint64_t>(h) >
        8 * static_cast<uint64_t>(d_.size()))
      return Fail(frTruncated, "lossless JPEG: " + std::to_string(w) + " x " + std::to_string(h) +
                                   " samples cannot fit in " + std::to_string(d_.size()) +
                                   " bytes");
    std::vector<int32_t> previous(stride, 0), current(stride, 0);
    std::vector<uint16_t> out(stride, 0);
    // Half the range of the transformed samples: 12 bits without a point transform start at 2048.
    const int32_t initial = int32_t{1} << (f.Precision - pt - 1);
    const uint32_t outMask = (uint32_t{1} << f.Precision) - 1;
    TBitReader bits(d_, dataStart);
    // Counts pixels, each one sample of every component in the scan, down to the next restart.
    // With an interval of 1024 and rows of 512, row 0 leaves 512, row 1 can take the fast way, and
    // row 2 begins with a restart.
    int32_t untilRestart = restartInterval_;
    bool firstLine = true;
    int lastPercent = -1;
    using TRowTail =
        bool (*)(TBitReader&, const std::vector<const THuffman*>&, size_t, size_t,
                 const std::vector<int32_t>&, std::vector<int32_t>&, uint16_t*, int, uint32_t);
    static constexpr TRowTail kTails[8] = {nullptr,          DecodeRowTail<1>, DecodeRowTail<2>,
                                           DecodeRowTail<3>, DecodeRowTail<4>, DecodeRowTail<5>,
                                           DecodeRowTail<6>, DecodeRowTail<7>};
    const size_t nsz = static_cast<size_t>(ns);
    for (int32_t y = 0; y < h; ++y) {
      bool leftOnly = firstLine;
      // A row with no restart in it after its first sample takes the fast way.
      const bool plain = !firstLine && (restartInterval_ == 0 || untilRestart >= w);
      for (int32_t x = 0; x < w; ++x) {
        bool reset = y == 0 && x == 0;
        // The marker is looked for just before the next pixel, not after the last one of an
        // interval, so the end of the scan needs none.
        if (restartInterval_ > 0 && untilRestart == 0) {
          if (!bits.Restart())
            return Fail(frCorrupt,
                        "lossless JPEG: restart marker missing at row " + std::to_string(y + 1));
          untilRestart = restartInterval_;
          reset = true;
          leftOnly = true;
        }
        if (restartInterval_ > 0) --untilRestart;
        for (size_t c = 0; c < nsz; ++c) {
          const size_t i = static_cast<size_t>(x) * nsz + c;
          int32_t px;
          // The first pixel of the scan or of an interval starts from the middle value. leftOnly
          // with x at 0 occurs only together with reset, so the index to the left does not go
          // below zero; in other rows the first pixel is predicted from above.
          if (reset) {
            px = initial;
          } else if (leftOnly) {
            px = current[i - nsz];
          } else if (x == 0) {
            px = previous[i];
          } else {
            const int32_t ra = current[i - nsz], rb = previous[i], rc = previous[i - nsz];
            const int32_t options[8] = {0,
                                        ra,
                                        rb,
                                        rc,
                                        ra + rb - rc,
                                        ra + ((rb - rc) >> 1),
                                        rb + ((ra - rc) >> 1),
                                        (ra + rb) >> 1};
            px = options[predictor];
          }
          int32_t diff = 0;
          if (!DecodeDifference(bits, *tables[c], diff))
            return Fail(frCorrupt,
                        "lossless JPEG: bad Huffman code at row " + std::to_string(y + 1));
          const int32_t value = (px + diff) & 0xFFFF;
          current[i] = value;
          out[i] = static_cast<uint16_t>((static_cast<uint32_t>(value) << pt) & outMask);
        }
        if (plain && x == 0) {
          if (!kTails[predictor](bits, tables, nsz, static_cast<size_t>(w), previous, current,
                                 out.data(), pt, outMask))
            return Fail(frCorrupt,
                        "lossless JPEG: bad Huffman code at row " + std::to_string(y + 1));
          if (restartInterval_ > 0) untilRestart -= w - 1;
          break;
        }
      }
      // Zero padding lets a row be decoded past the end of the data, so the check comes before the
      // row reaches the sink.
      if (bits.Overrun())
        return Fail(frTruncated, "lossless JPEG data ends at row " + std::to_string(y + 1) +
                                     " of " + std::to_string(h));
      sink_(y, components, out.data());
      // The new row becomes the one above, and the old one is overwritten next. out is reused too,
      // so the sink has to take the samples during its call.
      std::swap(previous, current);
      firstLine = false;
      const int percent = static_cast<int>((static_cast<int64_t>(bits.Position()) * 100) /
                                           static_cast<int64_t>(d_.size()));
      if (percent != lastPercent) {
        lastPercent = percent;
        progress_.Report(percent);
      }
      if (progress_.Aborted()) return false;
    }
    // The next marker after the scan's data.
    size_t pos = bits.Position();
    while (pos + 1 < d_.size() && !(d_[pos] == 0xFF && d_[pos + 1] != 0x00 && d_[pos + 1] != 0xFF))
      ++pos;
    next = pos;
    return true;
  }

  std::span<const uint8_t> d_;
  const TLosslessRowSink& sink_;
  TProgressRec& progress_;
  THeader header_;
  std::array<THuffman, 4> tables_;
  int32_t restartInterval_ = 0;
};

}  // namespace

namespace {

// The first frame header's marker and payload, before the first scan.
bool FindFrameSegment(std::span<const uint8_t> data, uint8_t& marker,
                      std::span<const uint8_t>& payload) {
  size_t pos = 0;
  while (pos + 1 < data.size()) {
    if (data[pos] != 0xFF || data[pos + 1] == 0x00 || data[pos + 1] == 0xFF) {
      ++pos;
      continue;
    }
    const uint8_t m = data[pos + 1];
    pos += 2;
    // A frame header has to stand before the first scan, so the search ends there and does not run
    // through coded data.
    if (m == kEOI || m == kSOS) return false;
    if (IsStandalone(m)) continue;
    size_t end = 0;
    if (!SegmentBounds(data, pos, end)) return false;
    if (IsFrameMarker(m)) {
      marker = m;
      payload = data.subspan(pos + 2, end - pos - 2);
      return true;
    }
    pos = end;
  }
  return false;
}

}  // namespace

bool FindJpegFrame(std::span<const uint8_t> data, uint8_t& marker, int32_t& precision) {
  std::span<const uint8_t> payload;
  if (!FindFrameSegment(data, marker, payload) || payload.empty()) return false;
  // The sample precision is the first payload byte of an SOF segment.
  precision = payload[0];
  return true;
}

// The frame is written only on success. Sizes are passed on without the range checks of ReadFrame,
// so a width or height of 0 can come back.
bool LosslessFrameOf(std::span<const uint8_t> data, TLosslessFrame& frame) {
  uint8_t marker = 0;
  std::span<const uint8_t> s;
  if (!FindFrameSegment(data, marker, s) || marker != kSOF3 || s.size() < 6) return false;
  frame.Precision = s[0];
  frame.Height = (s[1] << 8) | s[2];
  frame.Width = (s[3] << 8) | s[4];
  frame.Components = s[5];
  return true;
}

bool DecodeLossless(std::span<const uint8_t> data, const TLosslessRowSink& sink,
                    TProgressRec& progress) {
  TDecoder decoder(data, sink, progress);
  return decoder.Run();
}

}  // namespace ardenvale::dicom
