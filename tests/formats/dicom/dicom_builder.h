#pragma once

// Builds DICOM files byte by byte, since we have no DICOM writer: the file
// meta group, elements in explicit or implicit VR and either byte order,
// sequences and items of defined or undefined length, native and
// encapsulated pixel data, RLE frames and lossless JPEG frames. Used by the
// tests and by the seeds of the robustness sweep (so no test framework here).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace ardenvale::test {

using TBytes = std::vector<uint8_t>;

// Appends Bytes one by one (GCC 12 at -O3 warns about range inserts of
// short lists).
inline void Put(TBytes& d, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) d.push_back(b);
}

inline constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
inline constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
inline constexpr const char* kExplicitBE = "1.2.840.10008.1.2.2";
inline constexpr const char* kRle = "1.2.840.10008.1.2.5";

enum class TEncoding { ExplicitLE, ImplicitLE, ExplicitBE };

// One data set under construction. Elements are written as they are added,
// so the caller keeps tag order.
class TDataSet {
 public:
  explicit TDataSet(TEncoding encoding = TEncoding::ExplicitLE) : enc_(encoding) {}

  TEncoding Encoding() const { return enc_; }
  bool Big() const { return enc_ == TEncoding::ExplicitBE; }
  bool Implicit() const { return enc_ == TEncoding::ImplicitLE; }

  void Put16(TBytes& d, uint32_t v, bool big) const {
    if (big) {
      d.push_back(static_cast<uint8_t>(v >> 8));
      d.push_back(static_cast<uint8_t>(v));
    } else {
      d.push_back(static_cast<uint8_t>(v));
      d.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  void Put32(TBytes& d, uint32_t v, bool big) const {
    if (big) {
      Put16(d, v >> 16, true);
      Put16(d, v & 0xFFFF, true);
    } else {
      Put16(d, v & 0xFFFF, false);
      Put16(d, v >> 16, false);
    }
  }

  // An element with a raw value (padded to even length when Pad).
  TDataSet& Raw(uint16_t group, uint16_t element, const char* vr, TBytes value, bool pad = true) {
    if (pad && value.size() % 2) value.push_back(0);
    Header(group, element, vr, static_cast<uint32_t>(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
  }
  TDataSet& Text(uint16_t group, uint16_t element, const char* vr, const std::string& text) {
    TBytes v(text.begin(), text.end());
    if (v.size() % 2) v.push_back(std::string(vr) == "UI" ? 0 : ' ');
    return Raw(group, element, vr, v, false);
  }
  TDataSet& US(uint16_t group, uint16_t element, uint16_t value) {
    TBytes v;
    Put16(v, value, Big());
    return Raw(group, element, "US", v);
  }
  TDataSet& UL(uint16_t group, uint16_t element, uint32_t value) {
    TBytes v;
    Put32(v, value, Big());
    return Raw(group, element, "UL", v);
  }
  // The element's header only; Length 0xFFFFFFFF for undefined.
  TDataSet& Header(uint16_t group, uint16_t element, const char* vr, uint32_t length) {
    const bool big = Big() && group != 2;
    Put16(bytes_, group, big);
    Put16(bytes_, element, big);
    const std::string v = vr;
    if ((Implicit() && group != 2) || v.empty()) {
      Put32(bytes_, length, big);
    } else if (v == "OB" || v == "OW" || v == "OF" || v == "SQ" || v == "UN" || v == "UT" ||
               v == "UR" || v == "UC" || v == "OD" || v == "OL") {
      bytes_.push_back(static_cast<uint8_t>(v[0]));
      bytes_.push_back(static_cast<uint8_t>(v[1]));
      Put16(bytes_, 0, big);
      Put32(bytes_, length, big);
    } else {
      bytes_.push_back(static_cast<uint8_t>(v[0]));
      bytes_.push_back(static_cast<uint8_t>(v[1]));
      Put16(bytes_, length, big);
    }
    return *this;
  }
  // Item, item delimiter and sequence delimiter tags (no VR).
  TDataSet& Item(uint32_t length) { return Header(0xFFFE, 0xE000, "", length); }
  TDataSet& ItemEnd() { return Header(0xFFFE, 0xE00D, "", 0); }
  TDataSet& SequenceEnd() { return Header(0xFFFE, 0xE0DD, "", 0); }
  // A whole data set as an item's content.
  TDataSet& Append(const TBytes& data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }

  // Native pixel data (OW, or OB for 8-bit data).
  TDataSet& Pixels(const TBytes& data, const char* vr = "OW") {
    return Raw(0x7FE0, 0x0010, vr, data);
  }
  // Encapsulated pixel data: an offset table and the fragments.
  TDataSet& Fragments(const std::vector<TBytes>& fragments,
                      const std::vector<uint32_t>& offsets = {}) {
    Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
    Put16(bytes_, 0xFFFE, false);
    Put16(bytes_, 0xE000, false);
    Put32(bytes_, static_cast<uint32_t>(offsets.size() * 4), false);
    for (uint32_t o : offsets) Put32(bytes_, o, false);
    for (const TBytes& f : fragments) {
      Put16(bytes_, 0xFFFE, false);
      Put16(bytes_, 0xE000, false);
      Put32(bytes_, static_cast<uint32_t>(f.size()), false);
      bytes_.insert(bytes_.end(), f.begin(), f.end());
    }
    Put16(bytes_, 0xFFFE, false);
    Put16(bytes_, 0xE0DD, false);
    Put32(bytes_, 0, false);
    return *this;
  }

  // The usual image attributes.
  TDataSet& Image(int rows, int columns, int bitsAllocated, int bitsStored, int samples = 1,
                  const std::string& photometric = "MONOCHROME2", int pixelRepresentation = 0) {
    US(0x0028, 0x0002, static_cast<uint16_t>(samples));
    Text(0x0028, 0x0004, "CS", photometric);
    if (samples == 3) US(0x0028, 0x0006, 0);
    US(0x0028, 0x0010, static_cast<uint16_t>(rows));
    US(0x0028, 0x0011, static_cast<uint16_t>(columns));
    US(0x0028, 0x0100, static_cast<uint16_t>(bitsAllocated));
    US(0x0028, 0x0101, static_cast<uint16_t>(bitsStored));
    US(0x0028, 0x0102, static_cast<uint16_t>(bitsStored - 1));
    US(0x0028, 0x0103, static_cast<uint16_t>(pixelRepresentation));
    return *this;
  }

  const TBytes& Bytes() const { return bytes_; }

 private:
  TEncoding enc_;
  TBytes bytes_;
};

inline const char* SyntaxOf(TEncoding e) {
  return e == TEncoding::ExplicitLE   ? kExplicitLE
         : e == TEncoding::ImplicitLE ? kImplicitLE
                                      : kExplicitBE;
}

// A file with the preamble: "DICM", the meta group naming Syntax, then Body.
inline TBytes FileOf(const TBytes& body, const std::string& syntax) {
  TDataSet meta;
  meta.Text(0x0002, 0x0010, "UI", syntax);
  TBytes d(128, 0);
  Put(d, {'D', 'I', 'C', 'M'});
  d.insert(d.end(), meta.Bytes().begin(), meta.Bytes().end());
  d.insert(d.end(), body.begin(), body.end());
  return d;
}
inline TBytes FileOf(const TDataSet& body, const std::string& syntax = {}) {
  return FileOf(body.Bytes(), syntax.empty() ? SyntaxOf(body.Encoding()) : syntax);
}

// RLE segments: literal runs, and a replicate run for any run of 3 or more.
inline TBytes RleSegment(const TBytes& plane) {
  TBytes out;
  size_t i = 0;
  while (i < plane.size()) {
    size_t run = 1;
    while (i + run < plane.size() && run < 128 && plane[i + run] == plane[i]) ++run;
    if (run >= 3) {
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(plane[i]);
      i += run;
      continue;
    }
    const size_t n = std::min<size_t>(plane.size() - i, 128);
    out.push_back(static_cast<uint8_t>(n - 1));
    out.insert(out.end(), plane.begin() + static_cast<ptrdiff_t>(i),
               plane.begin() + static_cast<ptrdiff_t>(i + n));
    i += n;
  }
  if (out.size() % 2) out.push_back(0x80);  // a no-op control byte pads
  return out;
}

inline TBytes RleFrame(const std::vector<TBytes>& planes) {
  TBytes header(64, 0);
  header[0] = static_cast<uint8_t>(planes.size());
  TBytes data;
  for (size_t s = 0; s < planes.size(); ++s) {
    const uint32_t offset = static_cast<uint32_t>(64 + data.size());
    for (int k = 0; k < 4; ++k) header[4 + 4 * s + k] = static_cast<uint8_t>(offset >> (8 * k));
    const TBytes seg = RleSegment(planes[s]);
    data.insert(data.end(), seg.begin(), seg.end());
  }
  header.insert(header.end(), data.begin(), data.end());
  return header;
}

// A lossless JPEG stream (SOF3) of interleaved Samples (Components per
// pixel, Precision bits), coded with one Huffman table that gives every
// category a 5-bit code; Restart > 0 puts a restart marker every Restart
// pixels.
inline TBytes EncodeLossless(const std::vector<uint16_t>& samples, int w, int h, int components,
                             int precision, int predictor, int pt = 0, int restart = 0) {
  TBytes j = {0xFF,
              0xD8,
              0xFF,
              0xC3,
              0,
              static_cast<uint8_t>(8 + 3 * components),
              static_cast<uint8_t>(precision),
              static_cast<uint8_t>(h >> 8),
              static_cast<uint8_t>(h),
              static_cast<uint8_t>(w >> 8),
              static_cast<uint8_t>(w),
              static_cast<uint8_t>(components)};
  for (int c = 0; c < components; ++c) Put(j, {static_cast<uint8_t>(c + 1), 0x11, 0});
  Put(j, {0xFF, 0xC4, 0, 36, 0x00, 0, 0, 0, 0, 17});
  j.insert(j.end(), 11, 0);
  for (int s = 0; s <= 16; ++s) j.push_back(static_cast<uint8_t>(s));
  if (restart > 0)
    j.insert(j.end(),
             {0xFF, 0xDD, 0, 4, static_cast<uint8_t>(restart >> 8), static_cast<uint8_t>(restart)});
  Put(j,
      {0xFF, 0xDA, 0, static_cast<uint8_t>(6 + 2 * components), static_cast<uint8_t>(components)});
  for (int c = 0; c < components; ++c) Put(j, {static_cast<uint8_t>(c + 1), 0x00});
  Put(j, {static_cast<uint8_t>(predictor), 0, static_cast<uint8_t>(pt)});

  uint32_t acc = 0;
  int count = 0;
  auto put = [&](uint32_t bits, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = (acc << 1) | ((bits >> i) & 1);
      if (++count == 8) {
        j.push_back(static_cast<uint8_t>(acc));
        if (acc == 0xFF) j.push_back(0);
        acc = 0;
        count = 0;
      }
    }
  };
  auto flush = [&] {
    while (count != 0) put(1, 1);
  };
  const size_t stride = static_cast<size_t>(w) * components;
  std::vector<int32_t> previous(stride), current(stride);
  const int32_t initial = 1 << (precision - pt - 1);
  int64_t mcu = 0;
  int marker = 0;
  bool firstLine = true;
  for (int y = 0; y < h; ++y) {
    bool leftOnly = firstLine;
    for (int x = 0; x < w; ++x, ++mcu) {
      bool reset = y == 0 && x == 0;
      if (restart > 0 && mcu > 0 && mcu % restart == 0) {
        flush();
        Put(j, {0xFF, static_cast<uint8_t>(0xD0 + marker)});
        marker = (marker + 1) % 8;
        reset = leftOnly = true;
      }
      for (int c = 0; c < components; ++c) {
        const size_t i = static_cast<size_t>(x) * components + c;
        const int32_t value = samples[static_cast<size_t>(y) * stride + i] >> pt;
        int32_t px;
        if (reset) {
          px = initial;
        } else if (leftOnly) {
          px = current[i - components];
        } else if (x == 0) {
          px = previous[i];
        } else {
          const int32_t ra = current[i - components], rb = previous[i],
                        rc = previous[i - components];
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
        current[i] = value;
        int32_t diff = (value - px) & 0xFFFF;
        if (diff >= 32768) diff -= 65536;
        int category = 0;
        for (int32_t m = diff < 0 ? -diff : diff; m > 0; m >>= 1) ++category;
        if (diff == -32768) category = 16;  // taken as +32768
        put(static_cast<uint32_t>(category), 5);
        if (category > 0 && category < 16)
          put(static_cast<uint32_t>(diff >= 0 ? diff : diff + (1 << category) - 1), category);
      }
    }
    std::swap(previous, current);
    firstLine = false;
  }
  flush();
  Put(j, {0xFF, 0xD9});
  return j;
}

}  // namespace ardenvale::test
