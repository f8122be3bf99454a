#pragma once

// Helpers of the tests of the modules built on outside image libraries
// (WebP, HEIF, AVIF): test pictures, loading through the driver, and
// comparing pictures exactly or by their peak signal-to-noise ratio.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/stream.h"
#include "imaging/io/image_io.h"
#include "tests/support/test_support.h"

namespace ardenvale::test {

// A px24RGB picture with smooth ramps, a sharp edge and a little texture,
// and an alpha ramp when Alpha. No pixel is fully transparent, so coders
// that drop the colour of invisible pixels keep every one.
inline void MakePicture(TPxBitmap& b, int32_t w, int32_t h, bool alpha, int seed = 0) {
  ASSERT_TRUE(b.Allocate(w, h, px24RGB));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int edge = x > w / 2 ? 60 : 0;
      const auto r = static_cast<uint8_t>((x * 255 / std::max(w - 1, 1) + seed * 17) & 0xFF);
      const auto g = static_cast<uint8_t>(std::min(255, y * 200 / std::max(h - 1, 1) + edge));
      const auto bl = static_cast<uint8_t>(128 + ((x * 3 + y * 5 + seed) % 16));
      b.SetPixel(x, y, MakeRGB(r, g, bl));
      if (alpha) b.SetAlpha(x, y, static_cast<uint8_t>(1 + (x + y) * 254 / std::max(w + h - 2, 1)));
    }
}

struct TLoadResult {
  bool ok = false;
  TIOStatus status;
  TPxBitmap bitmap;
  TIOParams params;
};

inline std::unique_ptr<TLoadResult> LoadFromFileWith(const std::string& path, int32_t page = 0,
                                                     bool autoOrient = false) {
  auto r = std::make_unique<TLoadResult>();
  TImageIO io(&r->bitmap);
  io.Params().SetImageIndex(page);
  io.Params().JpegAutoOrient = autoOrient;
  r->ok = io.LoadFromFile(path, true);
  r->status = io.Status;
  r->params.Assign(io.Params());
  return r;
}

inline std::unique_ptr<TLoadResult> LoadFromBytes(const std::vector<uint8_t>& data,
                                                  int32_t fileType, int32_t page = 0) {
  auto r = std::make_unique<TLoadResult>();
  TImageIO io(&r->bitmap);
  io.Params().SetImageIndex(page);
  TPxMemoryStream s(data);
  r->ok = io.LoadFromStream(s, fileType);
  r->status = io.Status;
  r->params.Assign(io.Params());
  return r;
}

// A damaged file and the reason its reading must give.
struct TBadInput {
  std::string name;
  std::vector<uint8_t> data;
  TIOFailure category;
};

// Each damaged file fails with its category and a detail, and leaves no image.
inline void ExpectFailures(const std::vector<TBadInput>& cases, int32_t fileType) {
  for (const TBadInput& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = LoadFromBytes(c.data, fileType);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->status.Failure.Category, c.category) << r->status.Failure.Text();
    EXPECT_FALSE(r->status.Failure.Detail.empty());
    EXPECT_TRUE(r->bitmap.IsEmpty());
  }
}

// With the pixel limit one below the picture's pixels, Good is refused as
// too large and leaves no image.
inline void ExpectPixelLimitRefuses(const std::vector<uint8_t>& good, int32_t fileType,
                                    int64_t pixels) {
  auto& g = PxGlobalSettings();
  const int64_t saved = g.MaxPixels;
  g.MaxPixels = pixels - 1;
  const auto limited = LoadFromBytes(good, fileType);
  g.MaxPixels = saved;
  EXPECT_EQ(limited->status.Failure.Category, frTooLarge);
  EXPECT_TRUE(limited->bitmap.IsEmpty());
}

// Saves through the driver; the writer is chosen by the name.
inline bool SaveThroughDriver(TPxBitmap& b, const std::string& path,
                              void (*configure)(TIOParams&) = nullptr) {
  TImageIO io(&b);
  if (configure) configure(io.Params());
  return io.SaveToFile(path, 0) && !io.Aborting;
}

// Pixels (and alpha, where either has it: a missing channel is opaque) that
// differ at all.
inline int64_t DifferentPixels(const TPxBitmap& a, const TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
  const bool alpha = a.HasAlphaChannel() || b.HasAlphaChannel();
  int64_t n = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x) {
      const bool same = a.Pixel(x, y) == b.Pixel(x, y) &&
                        (!alpha || (a.HasAlphaChannel() ? a.Alpha(x, y) : 255) ==
                                       (b.HasAlphaChannel() ? b.Alpha(x, y) : 255));
      if (!same) ++n;
    }
  return n;
}

// Peak signal-to-noise ratio of the colour channels in dB (99 when equal).
inline double Psnr(const TPxBitmap& a, const TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 0;
  double sum = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x) {
      const TRGB p = a.Pixel(x, y), q = b.Pixel(x, y);
      for (auto [u, v] : {std::pair{p.r, q.r}, std::pair{p.g, q.g}, std::pair{p.b, q.b}})
        sum += (u - v) * (u - v);
    }
  const double mse = sum / (3.0 * a.Width() * a.Height());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace ardenvale::test
