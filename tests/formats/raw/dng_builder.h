#pragma once

// Small DNG files made in the tests: an uncompressed Bayer mosaic (RGGB)
// with the tags LibRaw needs, and optionally an embedded RGB preview as the
// first directory with the mosaic in a sub-directory, the way cameras and
// converters lay them out. Shared by the tests and the robustness seeds.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace ardenvale::test {

struct TDngLayout {
  int32_t Width = 64;
  int32_t Height = 48;
  int Orientation = 1;  // TIFF orientation 1..8
  // An embedded 8-bit RGB preview of this size before the mosaic; 0: none.
  int32_t PreviewWidth = 0;
  int32_t PreviewHeight = 0;
  uint16_t WhiteLevel = 4095;
  std::string Make = "Ardenvale";
  std::string Model = "Test Camera";
  bool ExifDirectory = true;  // exposure, aperture, ISO, time taken
  uint32_t Seed = 1;
};

class TDngBuilder {
 public:
  using Bytes = std::vector<uint8_t>;

  // The photosite value at (X, Y) of the mosaic: smooth colour ramps, so the
  // demosaiced picture has colour, plus a little texture from the seed.
  static uint16_t Photosite(const TDngLayout& s, int32_t x, int32_t y) {
    const bool red = (y % 2 == 0) && (x % 2 == 0);
    const bool blue = (y % 2 == 1) && (x % 2 == 1);
    const double fx = static_cast<double>(x) / s.Width, fy = static_cast<double>(y) / s.Height;
    double v = red ? 0.15 + 0.7 * fx : blue ? 0.15 + 0.7 * fy : 0.2 + 0.5 * (fx + fy) / 2;
    v += ((x * 7 + y * 13 + static_cast<int32_t>(s.Seed) * 5) % 11) / 400.0;
    return static_cast<uint16_t>(64 + v * (s.WhiteLevel - 64));
  }

  static Bytes Build(const TDngLayout& s) {
    TDngBuilder b;
    return b.Make(s);
  }

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    Bytes data;  // little-endian value bytes
  };
  using Ifd = std::vector<Entry>;

  static size_t TypeSize(uint16_t type) {
    switch (type) {
      case 3:
        return 2;
      case 4:
        return 4;
      case 5:
      case 10:
        return 8;
      default:
        return 1;
    }
  }
  static void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  static void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
  }
  static Entry Shorts(uint16_t tag, std::vector<uint32_t> v) {
    Entry e{tag, 3, static_cast<uint32_t>(v.size()), {}};
    for (uint32_t x : v) Put16(e.data, x);
    return e;
  }
  static Entry Longs(uint16_t tag, std::vector<uint32_t> v) {
    Entry e{tag, 4, static_cast<uint32_t>(v.size()), {}};
    for (uint32_t x : v) Put32(e.data, x);
    return e;
  }
  static Entry ByteList(uint16_t tag, std::vector<uint8_t> v) {
    return Entry{tag, 1, static_cast<uint32_t>(v.size()), std::move(v)};
  }
  static Entry Ascii(uint16_t tag, const std::string& text) {
    Bytes d(text.begin(), text.end());
    d.push_back(0);
    return Entry{tag, 2, static_cast<uint32_t>(d.size()), std::move(d)};
  }
  // Rationals as numerator / denominator pairs; signed when Signed.
  static Entry Rationals(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> v,
                         bool isSigned = false) {
    Entry e{tag, static_cast<uint16_t>(isSigned ? 10 : 5), static_cast<uint32_t>(v.size()), {}};
    for (auto [n, d] : v) {
      Put32(e.data, static_cast<uint32_t>(n));
      Put32(e.data, static_cast<uint32_t>(d));
    }
    return e;
  }

  // Lays out Ifd at the end of out_ (with its out-of-line values after it);
  // Patch entries whose value is an offset are filled by Fix later.
  size_t WriteIfd(Ifd ifd) {
    std::sort(ifd.begin(), ifd.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    if (out_.size() % 2) out_.push_back(0);
    const size_t start = out_.size();
    size_t extra = start + 2 + ifd.size() * 12 + 4;
    Put16(out_, static_cast<uint32_t>(ifd.size()));
    Bytes tail;
    for (Entry& e : ifd) {
      Put16(out_, e.tag);
      Put16(out_, e.type);
      Put32(out_, e.count);
      if (e.data.size() <= 4) {
        Bytes v = e.data;
        v.resize(4, 0);
        out_.insert(out_.end(), v.begin(), v.end());
      } else {
        Put32(out_, static_cast<uint32_t>(extra + tail.size()));
        tail.insert(tail.end(), e.data.begin(), e.data.end());
        if (tail.size() % 2) tail.push_back(0);
      }
      entryPos_[e.tag] = out_.size() - 4;
    }
    Put32(out_, 0);
    out_.insert(out_.end(), tail.begin(), tail.end());
    return start;
  }
  void Fix32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  Bytes Make(const TDngLayout& s) {
    out_ = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const bool preview = s.PreviewWidth > 0 && s.PreviewHeight > 0;
    const uint32_t mosaicBytes = static_cast<uint32_t>(s.Width) * s.Height * 2;
    const uint32_t previewBytes =
        preview ? static_cast<uint32_t>(s.PreviewWidth) * s.PreviewHeight * 3 : 0;

    Ifd common = {
        Ascii(271, s.Make),
        Ascii(272, s.Model),
        Shorts(274, {static_cast<uint32_t>(s.Orientation)}),
        ByteList(50706, {1, 4, 0, 0}),
        ByteList(50707, {1, 1, 0, 0}),
        Ascii(50708, s.Make + " " + s.Model),
        // sRGB-like matrix (XYZ to camera), a D65 illuminant and a neutral
        // that asks for a visible white balance.
        Rationals(50721,
                  {{32404, 10000},
                   {-15371, 10000},
                   {-4985, 10000},
                   {-9692, 10000},
                   {18760, 10000},
                   {415, 10000},
                   {556, 10000},
                   {-2040, 10000},
                   {10572, 10000}},
                  true),
        Shorts(50778, {21}),
        Rationals(50728, {{1, 2}, {1, 1}, {2, 3}}),
    };
    Ifd mosaic = {
        Longs(254, {0}),
        Longs(256, {static_cast<uint32_t>(s.Width)}),
        Longs(257, {static_cast<uint32_t>(s.Height)}),
        Shorts(258, {16}),
        Shorts(259, {1}),
        Shorts(262, {32803}),
        Longs(273, {0}),  // fixed below
        Shorts(277, {1}),
        Longs(278, {static_cast<uint32_t>(s.Height)}),
        Longs(279, {mosaicBytes}),
        Shorts(284, {1}),
        Shorts(33421, {2, 2}),
        ByteList(33422, {0, 1, 1, 2}),
        Shorts(50714, {64}),
        Shorts(50717, {s.WhiteLevel}),
    };
    if (s.ExifDirectory) common.push_back(Longs(34665, {0}));

    size_t mosaicStripEntry = 0, exifEntry = 0, subIfdEntry = 0, previewStripEntry = 0;
    if (preview) {
      Ifd first = common;
      first.push_back(Longs(254, {1}));
      first.push_back(Longs(256, {static_cast<uint32_t>(s.PreviewWidth)}));
      first.push_back(Longs(257, {static_cast<uint32_t>(s.PreviewHeight)}));
      first.push_back(Shorts(258, {8, 8, 8}));
      first.push_back(Shorts(259, {1}));
      first.push_back(Shorts(262, {2}));
      first.push_back(Longs(273, {0}));
      first.push_back(Shorts(277, {3}));
      first.push_back(Longs(278, {static_cast<uint32_t>(s.PreviewHeight)}));
      first.push_back(Longs(279, {previewBytes}));
      first.push_back(Shorts(284, {1}));
      first.push_back(Longs(330, {0}));
      WriteIfd(first);
      previewStripEntry = entryPos_[273];
      subIfdEntry = entryPos_[330];
      if (s.ExifDirectory) exifEntry = entryPos_[34665];
      if (out_.size() % 2) out_.push_back(0);
      Fix32(subIfdEntry, static_cast<uint32_t>(out_.size()));
      WriteIfd(mosaic);
      mosaicStripEntry = entryPos_[273];
    } else {
      Ifd first = common;
      first.insert(first.end(), mosaic.begin(), mosaic.end());
      WriteIfd(first);
      mosaicStripEntry = entryPos_[273];
      if (s.ExifDirectory) exifEntry = entryPos_[34665];
    }
    if (s.ExifDirectory) {
      if (out_.size() % 2) out_.push_back(0);
      Fix32(exifEntry, static_cast<uint32_t>(out_.size()));
      WriteIfd({Rationals(33434, {{1, 125}}), Rationals(33437, {{56, 10}}), Shorts(34855, {200}),
                Ascii(36867, "2023:05:17 10:20:30"), Rationals(37386, {{50, 1}})});
    }
    if (preview) {
      if (out_.size() % 2) out_.push_back(0);
      Fix32(previewStripEntry, static_cast<uint32_t>(out_.size()));
      // A flat mid grey: nothing like the mosaic's colours.
      out_.insert(out_.end(), previewBytes, 0x80);
    }
    if (out_.size() % 2) out_.push_back(0);
    Fix32(mosaicStripEntry, static_cast<uint32_t>(out_.size()));
    for (int32_t y = 0; y < s.Height; ++y)
      for (int32_t x = 0; x < s.Width; ++x) Put16(out_, Photosite(s, x, y));
    return out_;
  }

  Bytes out_;
  std::map<uint16_t, size_t> entryPos_;
};

}  // namespace ardenvale::test
