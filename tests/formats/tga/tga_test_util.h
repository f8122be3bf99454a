#pragma once

// Builds TGA files byte by byte, stores a known picture in every layout the
// format allows (depth, row order, run-length packets that cross rows), and
// runs our reader and writer through the load and save driver.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/tga/tga.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/stream.h"
#include "imaging/io/image_io.h"

namespace ardenvale::test {

using TBytes = std::vector<uint8_t>;

inline void Put16(TBytes& d, uint32_t v) {
  d.push_back(static_cast<uint8_t>(v));
  d.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(TBytes& d, uint32_t v) {
  Put16(d, v & 0xFFFF);
  Put16(d, v >> 16);
}
inline uint32_t Get16(const TBytes& d, size_t at) {
  return d[at] | (uint32_t{d[at + 1]} << 8);
}
inline uint32_t Get32(const TBytes& d, size_t at) {
  return Get16(d, at) | (Get16(d, at + 2) << 16);
}

struct TTgaSpec {
  std::string id;
  int idLength = -1;  // -1: the length of Id
  uint8_t mapType = 0;
  uint8_t imageType = 2;
  uint16_t mapFirst = 0;
  uint16_t mapLength = 0;
  uint8_t mapEntryBits = 0;
  uint16_t xOrigin = 0;
  uint16_t yOrigin = 0;
  uint16_t width = 1;
  uint16_t height = 1;
  uint8_t depth = 24;
  uint8_t descriptor = 0;
  TBytes map;        // the colour map as stored
  TBytes pixels;     // the pixel data as stored
  TBytes extension;  // placed after the pixels when not empty
  bool footer = false;
  int64_t extensionOffset = -1;  // -1: where the extension was placed (0 without one)
};

inline TBytes BuildTga(const TTgaSpec& s) {
  TBytes d;
  d.push_back(static_cast<uint8_t>(s.idLength >= 0 ? s.idLength : s.id.size()));
  d.push_back(s.mapType);
  d.push_back(s.imageType);
  Put16(d, s.mapFirst);
  Put16(d, s.mapLength);
  d.push_back(s.mapEntryBits);
  Put16(d, s.xOrigin);
  Put16(d, s.yOrigin);
  Put16(d, s.width);
  Put16(d, s.height);
  d.push_back(s.depth);
  d.push_back(s.descriptor);
  d.insert(d.end(), s.id.begin(), s.id.end());
  d.insert(d.end(), s.map.begin(), s.map.end());
  d.insert(d.end(), s.pixels.begin(), s.pixels.end());
  int64_t extensionAt = 0;
  if (!s.extension.empty()) {
    extensionAt = static_cast<int64_t>(d.size());
    d.insert(d.end(), s.extension.begin(), s.extension.end());
  }
  if (s.footer) {
    Put32(d, static_cast<uint32_t>(s.extensionOffset >= 0 ? s.extensionOffset : extensionAt));
    Put32(d, 0);
    const char sig[] = "TRUEVISION-XFILE.";
    d.insert(d.end(), sig, sig + sizeof sig);
  }
  return d;
}

// The 495-byte extension area with the fields the reader takes.
struct TExtensionSpec {
  std::string author;
  uint16_t date[6] = {7, 14, 2021, 13, 45, 30};  // month, day, year, hour, minute, second
  std::string jobName;
  TRGB key{};
  uint16_t aspect[2] = {0, 0};
  uint16_t gamma[2] = {0, 0};
};

inline TBytes BuildExtension(const TExtensionSpec& e) {
  TBytes d(495, 0);
  d[0] = 495 & 0xFF;
  d[1] = 495 >> 8;
  std::copy(e.author.begin(), e.author.end(), d.begin() + 2);
  for (int i = 0; i < 6; ++i) {
    d[367 + 2 * i] = static_cast<uint8_t>(e.date[i]);
    d[368 + 2 * i] = static_cast<uint8_t>(e.date[i] >> 8);
  }
  std::copy(e.jobName.begin(), e.jobName.end(), d.begin() + 379);
  d[471] = e.key.r;
  d[472] = e.key.g;
  d[473] = e.key.b;
  for (int i = 0; i < 2; ++i) {
    d[474 + 2 * i] = static_cast<uint8_t>(e.aspect[i]);
    d[475 + 2 * i] = static_cast<uint8_t>(e.aspect[i] >> 8);
    d[478 + 2 * i] = static_cast<uint8_t>(e.gamma[i]);
    d[479 + 2 * i] = static_cast<uint8_t>(e.gamma[i] >> 8);
  }
  return d;
}

// What a load through the driver left behind.
struct TLoaded {
  TPxBitmap bitmap;
  TIOParams params;
  bool ok = false;
  TIOStatus status;
};

inline std::unique_ptr<TLoaded> LoadTga(const TBytes& data) {
  auto r = std::make_unique<TLoaded>();
  TImageIO io(&r->bitmap);
  TPxSpanStream stream(data.data(), static_cast<int64_t>(data.size()));
  r->ok = io.LoadFromStream(stream, ftTGA);
  r->params = io.Params();
  r->status = io.Status;
  return r;
}

// Saves through the driver with the depth pair and an optional setup of the
// parameters; the bitmap's alpha channel becomes the writer's mask.
inline TBytes SaveTga(TPxBitmap& bitmap, int32_t bitsPerSample, int32_t samplesPerPixel,
                      void (*setup)(TIOParams&) = nullptr, TIOParams* used = nullptr) {
  TImageIO io(&bitmap);
  io.Params().BitsPerSample = bitsPerSample;
  io.Params().SamplesPerPixel = samplesPerPixel;
  if (setup) setup(io.Params());
  TPxMemoryStream stream;
  EXPECT_TRUE(io.SaveToStream(stream, ftTGA)) << io.Status.Failure.Text();
  if (used) *used = io.Params();
  return stream.Data();
}

// Every pixel and, where the reference has one, every alpha value of A
// equals those of B; reports the first difference.
inline ::testing::AssertionResult SameImage(const TPxBitmap& a, const TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return ::testing::AssertionFailure()
           << "size " << a.Width() << "x" << a.Height() << " vs " << b.Width() << "x" << b.Height();
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x) {
      const TRGB p = a.Pixel(x, y), q = b.Pixel(x, y);
      if (p != q)
        return ::testing::AssertionFailure()
               << "pixel (" << x << "," << y << ") " << int(p.r) << "," << int(p.g) << ","
               << int(p.b) << " vs " << int(q.r) << "," << int(q.g) << "," << int(q.b);
      if (b.HasAlphaChannel() && a.Alpha(x, y) != b.Alpha(x, y))
        return ::testing::AssertionFailure() << "alpha (" << x << "," << y << ") "
                                             << int(a.Alpha(x, y)) << " vs " << int(b.Alpha(x, y));
    }
  if (a.HasAlphaChannel() != b.HasAlphaChannel())
    return ::testing::AssertionFailure()
           << "alpha channel " << a.HasAlphaChannel() << " vs " << b.HasAlphaChannel();
  return ::testing::AssertionSuccess();
}

}  // namespace ardenvale::test
