#pragma once

// Helpers of the TIFF tests: a scratch folder for the libtiff tools, our
// codec on memory streams, and a small TIFF writer of our own that knows nothing of the codec under
// test (uncompressed, one strip), to make sources for the tools.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/tiff/tiff.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"
#include "tests/support/test_support.h"

namespace ardenvale::tifftest {

namespace fs = std::filesystem;

using test::HaveTool;
using test::ReadFileBytes;
using test::RunStatus;
using test::WriteFileBytes;

// One folder for the whole test program, removed at exit.
inline const fs::path& ScratchDir() {
  static const test::TTempDir dir;
  return dir.Path();
}

#define REQUIRE_TOOL(name) \
  if (!::ardenvale::test::HaveTool(name)) GTEST_SKIP() << name " is not installed"

// Reads page Index of a TIFF held in memory; true when the abort flag
// stayed clear.
inline bool ReadTiffBytes(const std::vector<uint8_t>& bytes, TPxBitmap& bitmap, TIOParams& params,
                          std::unique_ptr<TPxMask>* mask = nullptr, int32_t index = 0) {
  TPxMemoryStream stream(bytes);
  bool aborting = false;
  TProgressRec progress(aborting);
  params.SetImageIndex(index);
  tiff::ReadTiffStream(bitmap, stream, params, false, progress, mask);
  return !aborting;
}

inline bool ReadTiffFile(const fs::path& path, TPxBitmap& bitmap, TIOParams& params,
                         std::unique_ptr<TPxMask>* mask = nullptr, int32_t index = 0) {
  return ReadTiffBytes(ReadFileBytes(path), bitmap, params, mask, index);
}

inline std::vector<uint8_t> WriteTiffBytes(TPxBitmap& bitmap, TIOParams& params,
                                           bool* ok = nullptr) {
  TPxMemoryStream stream;
  bool aborting = false;
  TProgressRec progress(aborting);
  const int32_t r = tiff::WriteTiffStream(stream, false, bitmap, progress, params);
  if (ok) *ok = r == 1 && !aborting;
  return stream.Data();
}

// --- an independent little TIFF writer for test sources

struct MiniTiff {
  int32_t width = 0;
  int32_t height = 0;
  int spp = 1;
  int bps = 8;
  int photometric = 1;
  std::vector<uint16_t> extraSamples;
  std::vector<uint16_t> colorMap;  // 3 x 2^bps values
  std::vector<uint8_t> data;       // packed rows, little-endian words
  // Further entries whose value fits the entry: tag, type, count, value.
  std::vector<std::array<uint32_t, 4>> inlineTags;
};

inline std::vector<uint8_t> BuildMiniTiff(const MiniTiff& t) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto put16 = [&](uint16_t v) {
    f.push_back(static_cast<uint8_t>(v));
    f.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v));
    put16(static_cast<uint16_t>(v >> 16));
  };
  const auto dataAt = static_cast<uint32_t>(f.size());
  f.insert(f.end(), t.data.begin(), t.data.end());
  if (f.size() & 1) f.push_back(0);
  const auto bpsAt = static_cast<uint32_t>(f.size());
  for (int i = 0; i < t.spp; ++i) put16(static_cast<uint16_t>(t.bps));
  const auto mapAt = static_cast<uint32_t>(f.size());
  for (uint16_t v : t.colorMap) put16(v);
  const auto extraAt = static_cast<uint32_t>(f.size());
  for (uint16_t v : t.extraSamples) put16(v);
  struct E {
    uint16_t tag, type;
    uint32_t count, value;
  };
  std::vector<E> e = {
      {256, 4, 1, static_cast<uint32_t>(t.width)},
      {257, 4, 1, static_cast<uint32_t>(t.height)},
      {258, 3, static_cast<uint32_t>(t.spp),
       t.spp <= 2 ? static_cast<uint32_t>(t.bps | (t.spp == 2 ? t.bps << 16 : 0)) : bpsAt},
      {259, 3, 1, 1},
      {262, 3, 1, static_cast<uint32_t>(t.photometric)},
      {273, 4, 1, dataAt},
      {277, 3, 1, static_cast<uint32_t>(t.spp)},
      {278, 4, 1, static_cast<uint32_t>(t.height)},
      {279, 4, 1, static_cast<uint32_t>(t.data.size())},
      {284, 3, 1, 1}};
  if (!t.colorMap.empty()) e.push_back({320, 3, static_cast<uint32_t>(t.colorMap.size()), mapAt});
  if (!t.extraSamples.empty())
    e.push_back(
        {338, 3, static_cast<uint32_t>(t.extraSamples.size()),
         t.extraSamples.size() <= 2
             ? static_cast<uint32_t>(t.extraSamples[0] |
                                     (t.extraSamples.size() > 1 ? t.extraSamples[1] << 16 : 0))
             : extraAt});
  for (const auto& t4 : t.inlineTags)
    e.push_back({static_cast<uint16_t>(t4[0]), static_cast<uint16_t>(t4[1]), t4[2], t4[3]});
  std::sort(e.begin(), e.end(), [](const E& a, const E& b) { return a.tag < b.tag; });
  const auto ifdAt = static_cast<uint32_t>(f.size());
  put16(static_cast<uint16_t>(e.size()));
  for (const E& x : e) {
    put16(x.tag);
    put16(x.type);
    put32(x.count);
    put32(x.value);
  }
  put32(0);
  f[4] = static_cast<uint8_t>(ifdAt);
  f[5] = static_cast<uint8_t>(ifdAt >> 8);
  f[6] = static_cast<uint8_t>(ifdAt >> 16);
  f[7] = static_cast<uint8_t>(ifdAt >> 24);
  return f;
}

// Sample S of pixel (X, Y): a pattern with gradients, edges and noise so
// that every coder has runs and detail to work on.
inline uint32_t PatternSample(int32_t x, int32_t y, int s, int bps) {
  const uint32_t max = bps >= 32 ? 0xFFFFFFFFu : (1u << bps) - 1;
  uint32_t v = static_cast<uint32_t>(x * 7 + y * 3 + s * 50);
  if ((x / 9 + y / 7) % 3 == 0) v = (s & 1) ? max : 0;  // flat blocks
  v ^= static_cast<uint32_t>((x * 2654435761u + y * 40503u + s * 977u) >> 13) & 3;
  if (bps == 16) v = v * 257 + static_cast<uint32_t>(x);
  return v & max;
}

// Packs samples into rows (MSB first below 8 bits, little-endian words).
inline std::vector<uint8_t> PackRows(int32_t w, int32_t h, int spp, int bps,
                                     uint32_t (*sample)(int32_t, int32_t, int, int)) {
  const int64_t rowBytes = (static_cast<int64_t>(w) * spp * bps + 7) / 8;
  std::vector<uint8_t> d(static_cast<size_t>(rowBytes * h), 0);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = d.data() + y * rowBytes;
    for (int32_t x = 0; x < w; ++x)
      for (int s = 0; s < spp; ++s) {
        const uint32_t v = sample(x, y, s, bps);
        const int64_t i = static_cast<int64_t>(x) * spp + s;
        if (bps == 8) {
          row[i] = static_cast<uint8_t>(v);
        } else if (bps == 16) {
          row[2 * i] = static_cast<uint8_t>(v);
          row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        } else {
          for (int k = 0; k < bps; ++k)
            if (v & (1u << (bps - 1 - k)))
              row[(i * bps + k) >> 3] |= static_cast<uint8_t>(0x80 >> ((i * bps + k) & 7));
        }
      }
  }
  return d;
}

}  // namespace ardenvale::tifftest
