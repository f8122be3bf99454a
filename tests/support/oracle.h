#pragma once

// Helpers for comparing our codecs with independent tools (ImageMagick and
// netpbm), used by the BMP, PNM and WBMP tests: a minimal PNM parser that
// does not share code with our own reader, and pixel comparison.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "tests/support/test_support.h"

namespace ardenvale::test {

// A decoded binary PNM (P4, P5 or P6), parsed here independently of our reader.
struct TRefImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxValue = 0;
  int channels = 0;               // 1 or 3
  std::vector<uint32_t> samples;  // row-major, channels per pixel; P4: 1 = black

  uint32_t At(int32_t x, int32_t y, int c) const {
    return samples[(static_cast<size_t>(y) * width + x) * channels + c];
  }
  // The sample scaled to 0..255.
  uint8_t At8(int32_t x, int32_t y, int c) const {
    const uint32_t v = At(x, y, c);
    return static_cast<uint8_t>(maxValue == 255 ? v : (v * 255 + maxValue / 2) / maxValue);
  }
  TRGB Colour(int32_t x, int32_t y) const {
    if (channels == 1) {
      const uint8_t g = maxValue == 1 ? (At(x, y, 0) ? 0 : 255) : At8(x, y, 0);
      return TRGB{g, g, g};
    }
    return MakeRGB(At8(x, y, 0), At8(x, y, 1), At8(x, y, 2));
  }
};

inline bool ParseRefPnm(const std::vector<uint8_t>& d, TRefImage& img) {
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < d.size()) {
      if (d[i] == '#') {
        while (i < d.size() && d[i] != '\n') ++i;
      } else if (std::isspace(d[i])) {
        ++i;
      } else {
        break;
      }
    }
  };
  auto number = [&] {
    skipSpace();
    int64_t v = 0;
    while (i < d.size() && std::isdigit(d[i])) v = v * 10 + (d[i++] - '0');
    return static_cast<int32_t>(v);
  };
  if (d.size() < 3 || d[0] != 'P') return false;
  const char kind = static_cast<char>(d[1]);
  i = 2;
  img.width = number();
  img.height = number();
  img.maxValue = kind == '4' ? 1 : number();
  ++i;  // the one delimiter after the header
  img.channels = kind == '6' ? 3 : 1;
  const size_t n = static_cast<size_t>(img.width) * img.height * img.channels;
  img.samples.assign(n, 0);
  if (kind == '4') {
    const size_t rowBytes = (static_cast<size_t>(img.width) + 7) / 8;
    if (i + rowBytes * img.height > d.size()) return false;
    for (int32_t y = 0; y < img.height; ++y)
      for (int32_t x = 0; x < img.width; ++x)
        img.samples[static_cast<size_t>(y) * img.width + x] =
            (d[i + y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
    return true;
  }
  const size_t bytes = img.maxValue > 255 ? 2 : 1;
  if (i + n * bytes > d.size()) return false;
  for (size_t k = 0; k < n; ++k)
    img.samples[k] = bytes == 2 ? (d[i + 2 * k] << 8) | d[i + 2 * k + 1] : d[i + k];
  return true;
}

// Runs Command, which writes a binary PNM to Output, and parses it.
inline bool DecodeWith(const std::string& command, const std::string& output, TRefImage& img) {
  if (!RunTool(command)) return false;
  return ParseRefPnm(ReadFileBytes(output), img);
}

// Every pixel of Bitmap (as a colour) equals the reference (a TRefImage or a
// TRawRef); reports the first difference.
template <typename TRef>
requires requires(const TRef& r) {
  r.Colour(0, 0);
}
::testing::AssertionResult SamePixels(const TPxBitmap& bitmap, const TRef& ref) {
  if (bitmap.Width() != ref.width || bitmap.Height() != ref.height)
    return ::testing::AssertionFailure() << "size " << bitmap.Width() << "x" << bitmap.Height()
                                         << " vs " << ref.width << "x" << ref.height;
  for (int32_t y = 0; y < ref.height; ++y)
    for (int32_t x = 0; x < ref.width; ++x) {
      const TRGB a = bitmap.Pixel(x, y), b = ref.Colour(x, y);
      if (a != b)
        return ::testing::AssertionFailure()
               << "pixel (" << x << "," << y << ") ours " << int(a.r) << "," << int(a.g) << ","
               << int(a.b) << " theirs " << int(b.r) << "," << int(b.g) << "," << int(b.b);
    }
  return ::testing::AssertionSuccess();
}

// Every pixel of A equals the pixel of B.
inline ::testing::AssertionResult SamePixels(const TPxBitmap& a, const TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return ::testing::AssertionFailure()
           << "size " << a.Width() << "x" << a.Height() << " vs " << b.Width() << "x" << b.Height();
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      if (a.Pixel(x, y) != b.Pixel(x, y)) {
        const TRGB p = a.Pixel(x, y), q = b.Pixel(x, y);
        return ::testing::AssertionFailure()
               << "pixel (" << x << "," << y << ") " << int(p.r) << "," << int(p.g) << ","
               << int(p.b) << " vs " << int(q.r) << "," << int(q.g) << "," << int(q.b);
      }
  return ::testing::AssertionSuccess();
}

// Raw interleaved 8-bit samples of an image decoded by ImageMagick, top row
// first.
struct TRawRef {
  int32_t width = 0;
  int32_t height = 0;
  int channels = 3;  // 3: R, G, B; 4: R, G, B, A
  std::vector<uint8_t> bytes;
  TRGB Colour(int32_t x, int32_t y) const {
    const uint8_t* p = &bytes[(static_cast<size_t>(y) * width + x) * channels];
    return MakeRGB(p[0], p[1], p[2]);
  }
  uint8_t Alpha(int32_t x, int32_t y) const {
    return bytes[(static_cast<size_t>(y) * width + x) * channels + 3];
  }
};

// Decodes File with ImageMagick into raw "rgb" or "rgba" samples. The
// decoder's warnings (for example about data after the end-of-bitmap
// escape) do not matter here, only the pixels it delivers.
inline bool ImageMagickDecode(const std::string& file, const std::string& map, int32_t width,
                              int32_t height, const std::string& folder, TRawRef& ref) {
  const std::filesystem::path out =
      std::filesystem::path(folder) / (std::filesystem::path(file).stem().string() + "." + map);
  std::error_code ec;
  std::filesystem::remove(out, ec);
  std::filesystem::create_directories(folder, ec);
  RunTool("mogrify -path " + Quote(folder) + " -format " + map + " -depth 8 " + Quote(file));
  ref.width = width;
  ref.height = height;
  ref.channels = static_cast<int>(map.size());
  ref.bytes = ReadFileBytes(out.string());
  return ref.bytes.size() == static_cast<size_t>(width) * height * ref.channels;
}

// Writes Bitmap as a binary P6 file, independently of our PNM writer.
inline void WriteRefPpm(const std::string& path, const TPxBitmap& b) {
  std::string header =
      "P6\n" + std::to_string(b.Width()) + " " + std::to_string(b.Height()) + "\n255\n";
  std::vector<uint8_t> d(header.begin(), header.end());
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      const TRGB c = b.Pixel(x, y);
      d.push_back(c.r);
      d.push_back(c.g);
      d.push_back(c.b);
    }
  WriteFileBytes(path, d);
}

// A colourful test image: every pixel differs from its neighbours.
inline void FillPattern(TPxBitmap& b, int32_t w, int32_t h, uint32_t seed = 1) {
  b.Allocate(w, h, px24RGB);
  uint32_t s = seed;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1)),
                         static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1)),
                         static_cast<uint8_t>(s >> 24)));
    }
}

}  // namespace ardenvale::test
