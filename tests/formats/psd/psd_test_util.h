#pragma once

// Builds PSD and PSB files byte by byte (independently of our writer), and
// runs our reader and writer on memory streams.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/psd/psd.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/stream.h"
#include "imaging/io/image_io.h"

namespace ardenvale::test {

using TBytes = std::vector<uint8_t>;

// Big-endian appenders.
inline void Be16(TBytes& d, uint32_t v) {
  d.push_back(static_cast<uint8_t>(v >> 8));
  d.push_back(static_cast<uint8_t>(v));
}
inline void Be32(TBytes& d, uint32_t v) {
  Be16(d, v >> 16);
  Be16(d, v & 0xFFFF);
}
inline void Be64(TBytes& d, uint64_t v) {
  Be32(d, static_cast<uint32_t>(v >> 32));
  Be32(d, static_cast<uint32_t>(v));
}
inline void Append(TBytes& d, const TBytes& more) {
  d.insert(d.end(), more.begin(), more.end());
}
inline void Text(TBytes& d, const char* s) {
  while (*s) d.push_back(static_cast<uint8_t>(*s++));
}
inline uint32_t ReadBe32(const TBytes& d, size_t at) {
  return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) |
         d[at + 3];
}
inline uint16_t ReadBe16(const TBytes& d, size_t at) {
  return static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
}

// One image resource block: "8BIM", id, the Pascal name padded to an even
// size, the size and the data padded to an even size.
inline TBytes Resource(uint16_t id, const TBytes& data, const std::string& name = "") {
  TBytes d;
  Text(d, "8BIM");
  Be16(d, id);
  d.push_back(static_cast<uint8_t>(name.size()));
  d.insert(d.end(), name.begin(), name.end());
  if ((name.size() + 1) % 2) d.push_back(0);
  Be32(d, static_cast<uint32_t>(data.size()));
  Append(d, data);
  if (data.size() % 2) d.push_back(0);
  return d;
}

inline TBytes ResolutionResource(uint32_t fixedX, uint32_t fixedY) {
  TBytes r;
  Be32(r, fixedX);
  Be16(r, 1);
  Be16(r, 1);
  Be32(r, fixedY);
  Be16(r, 1);
  Be16(r, 1);
  return Resource(1005, r);
}

// Version information with the has-merged-image flag.
inline TBytes VersionResource(bool merged) {
  TBytes v;
  Be32(v, 1);
  v.push_back(merged ? 1 : 0);
  Be32(v, 0);
  Be32(v, 0);
  Be32(v, 1);
  return Resource(1057, v);
}

struct TPsdSpec {
  uint16_t version = 1;
  uint16_t channels = 3;
  uint32_t width = 2;
  uint32_t height = 1;
  uint16_t depth = 8;
  uint16_t mode = 3;
  TBytes colourModeData;
  TBytes resources;  // the blocks, without the section length
  TBytes layers;     // the layer and mask information, without its length
  uint16_t compression = 0;
  TBytes image;  // after the compression field
};

inline bool Psb(const TPsdSpec& s) {
  return s.version == 2;
}

inline TBytes BuildPsd(const TPsdSpec& s) {
  TBytes d;
  Text(d, "8BPS");
  Be16(d, s.version);
  d.insert(d.end(), 6, 0);
  Be16(d, s.channels);
  Be32(d, s.height);
  Be32(d, s.width);
  Be16(d, s.depth);
  Be16(d, s.mode);
  Be32(d, static_cast<uint32_t>(s.colourModeData.size()));
  Append(d, s.colourModeData);
  Be32(d, static_cast<uint32_t>(s.resources.size()));
  Append(d, s.resources);
  if (Psb(s)) {
    Be64(d, s.layers.size());
  } else {
    Be32(d, static_cast<uint32_t>(s.layers.size()));
  }
  Append(d, s.layers);
  Be16(d, s.compression);
  Append(d, s.image);
  return d;
}

// One layer record and its channel data (each channel's data begins with
// its compression field).
struct TLayerSpec {
  int32_t top = 0, left = 0, bottom = 1, right = 1;
  std::vector<std::pair<int16_t, TBytes>> channels;
  std::string key = "norm";
  uint8_t opacity = 255;
  uint8_t clipping = 0;
  uint8_t flags = 0;
  TBytes mask;  // layer mask data without its length
  std::string name = "Layer";
};

// Raw channel data: compression 0 and the rows.
inline TBytes RawChannel(const TBytes& rows) {
  TBytes d;
  Be16(d, 0);
  Append(d, rows);
  return d;
}

// The layer and mask information of Layers (count overrides the stored
// layer count when not 0).
inline TBytes LayerSection(const std::vector<TLayerSpec>& layers, bool psb = false,
                           int16_t count = 0) {
  TBytes info;
  Be16(info, static_cast<uint16_t>(count ? count : static_cast<int16_t>(layers.size())));
  for (const TLayerSpec& l : layers) {
    Be32(info, static_cast<uint32_t>(l.top));
    Be32(info, static_cast<uint32_t>(l.left));
    Be32(info, static_cast<uint32_t>(l.bottom));
    Be32(info, static_cast<uint32_t>(l.right));
    Be16(info, static_cast<uint16_t>(l.channels.size()));
    for (const auto& [id, data] : l.channels) {
      Be16(info, static_cast<uint16_t>(id));
      if (psb) {
        Be64(info, data.size());
      } else {
        Be32(info, static_cast<uint32_t>(data.size()));
      }
    }
    Text(info, "8BIM");
    Text(info, l.key.c_str());
    info.push_back(l.opacity);
    info.push_back(l.clipping);
    info.push_back(l.flags);
    info.push_back(0);
    TBytes extra;
    Be32(extra, static_cast<uint32_t>(l.mask.size()));
    Append(extra, l.mask);
    Be32(extra, 0);
    extra.push_back(static_cast<uint8_t>(l.name.size()));
    extra.insert(extra.end(), l.name.begin(), l.name.end());
    while (extra.size() % 4) extra.push_back(0);
    Be32(info, static_cast<uint32_t>(extra.size()));
    Append(info, extra);
  }
  for (const TLayerSpec& l : layers)
    for (const auto& channel : l.channels) Append(info, channel.second);
  if (info.size() % 2) info.push_back(0);
  TBytes section;
  if (psb) {
    Be64(section, info.size());
  } else {
    Be32(section, static_cast<uint32_t>(info.size()));
  }
  Append(section, info);
  Be32(section, 0);  // global layer mask information
  return section;
}

// Layer mask data of 20 bytes for a rectangle.
inline TBytes MaskData(int32_t top, int32_t left, int32_t bottom, int32_t right) {
  TBytes m;
  Be32(m, static_cast<uint32_t>(top));
  Be32(m, static_cast<uint32_t>(left));
  Be32(m, static_cast<uint32_t>(bottom));
  Be32(m, static_cast<uint32_t>(right));
  m.push_back(0);
  m.push_back(0);
  m.push_back(0);
  m.push_back(0);
  return m;
}

// What a read gave.
struct TReadResult {
  TPxBitmap bitmap;
  TIOParams params;
  psd::TPsdLayerList layers;
  bool aborting = false;
  TIOStatus status;
};

// ReadPsd on the bytes, with a layer list.
inline std::unique_ptr<TReadResult> ReadPsdBytes(const TBytes& data, bool loadLayers = false,
                                                 bool native = true) {
  auto r = std::make_unique<TReadResult>();
  r->params.NativePixelFormat = native;
  TPxSpanStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress(r->aborting, &r->status);
  psd::ReadPsd(stream, &r->bitmap, r->params, &r->layers, loadLayers, progress);
  return r;
}

// A load through the driver from memory; Setup may change the parameters
// first.
template <class TSetup>
std::unique_ptr<TReadResult> LoadPsdBytes(const TBytes& data, TSetup&& setup) {
  auto r = std::make_unique<TReadResult>();
  TImageIO io(&r->bitmap);
  setup(io.Params());
  TPxSpanStream stream(data.data(), static_cast<int64_t>(data.size()));
  r->aborting = !io.LoadFromStream(stream, ftPSD);
  r->params = io.Params();
  r->status = io.Status;
  return r;
}
inline std::unique_ptr<TReadResult> LoadPsdBytes(const TBytes& data) {
  return LoadPsdBytes(data, [](TIOParams& p) { p.NativePixelFormat = true; });
}

// WritePsd into memory; empty on failure (Failure receives the category).
inline TBytes WritePsdBytes(const TPxBitmap& bitmap, TIOParams& params,
                            const psd::TPsdLayerList& layers = {}, TIOFailure* failure = nullptr) {
  TPxMemoryStream stream;
  bool aborting = false;
  TIOStatus status;
  TProgressRec progress(aborting, &status);
  psd::WritePsd(stream, params, progress, layers, bitmap);
  if (failure) *failure = status.Failure.Category;
  if (aborting) return {};
  return stream.Data();
}

// Every row byte of A and B that belongs to a pixel agrees, and so do their
// alpha channels (when both have none, or both have one).
inline ::testing::AssertionResult SameRows(const TPxBitmap& a, const TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return ::testing::AssertionFailure()
           << a.Width() << "x" << a.Height() << " format " << int(a.PixelFormat()) << " vs "
           << b.Width() << "x" << b.Height() << " format " << int(b.PixelFormat());
  const int64_t bytes = (int64_t{a.Width()} * a.BitCount() + 7) / 8;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int64_t i = 0; i < bytes; ++i) {
      uint8_t p = a.Scanline(y)[i], q = b.Scanline(y)[i];
      // Bits past the last pixel of a 1-bit row do not count.
      if (a.BitCount() == 1 && i == bytes - 1 && a.Width() % 8) {
        const auto keep = static_cast<uint8_t>(0xFF << (8 - a.Width() % 8));
        p &= keep;
        q &= keep;
      }
      if (p != q)
        return ::testing::AssertionFailure()
               << "row " << y << " byte " << i << ": " << int(p) << " vs " << int(q);
    }
  if (a.HasAlphaChannel() != b.HasAlphaChannel())
    return ::testing::AssertionFailure()
           << "alpha channel " << a.HasAlphaChannel() << " vs " << b.HasAlphaChannel();
  if (a.HasAlphaChannel()) return SameRows(*a.AlphaChannelIfAny(), *b.AlphaChannelIfAny());
  return ::testing::AssertionSuccess();
}

}  // namespace ardenvale::test
