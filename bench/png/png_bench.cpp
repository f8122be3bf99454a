// Decode and encode of a 24-megapixel RGB PNG at compression levels 1, 5 and 9.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "formats/png/png_codec.h"

namespace ardenvale {
namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int64_t kRawBytes = int64_t{kWidth} * kHeight * 3;

// Smooth gradients with a little noise: compresses like a photograph rather
// than like a flat test card.
const TPxBitmap& Photo() {
  static const std::unique_ptr<TPxBitmap> image = [] {
    auto b = std::make_unique<TPxBitmap>();
    b->Allocate(kWidth, kHeight, px24RGB);
    uint32_t seed = 1;
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = b->Scanline(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>(seed >> 29) - 4;
        auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
        row[3 * x] = clamp(x * 255 / kWidth + noise);
        row[3 * x + 1] = clamp(y * 255 / kHeight + noise);
        row[3 * x + 2] = clamp(((x / 7) ^ (y / 5)) % 256 / 2 + 64 + noise);
      }
    }
    return b;
  }();
  return *image;
}

std::vector<uint8_t> Encode(int level) {
  TPxBitmap& image = const_cast<TPxBitmap&>(Photo());
  TIOParams params;
  params.PngCompression = level;
  params.PngFilter = 2;  // Paeth, as the converter writes
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  stream.Data().reserve(static_cast<size_t>(kRawBytes / 2));
  WritePngStream(stream, image, params, nullptr, progress);
  return std::move(stream.Data());
}

const std::vector<uint8_t>& EncodedAt(int level) {
  static std::map<int, std::vector<uint8_t>> files;
  auto it = files.find(level);
  if (it == files.end()) it = files.emplace(level, Encode(level)).first;
  return it->second;
}

void BM_PngEncode(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  Photo();
  size_t size = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> file = Encode(level);
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(state.iterations() * kRawBytes);
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}

void BM_PngDecode(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::vector<uint8_t>& file = EncodedAt(level);
  for (auto _ : state) {
    TPxSpanStream stream(file.data(), static_cast<int64_t>(file.size()));
    TPxBitmap bitmap;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadPngStream(stream, bitmap, params, false, progress);
    if (aborting) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  state.SetBytesProcessed(state.iterations() * kRawBytes);
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}

BENCHMARK(BM_PngEncode)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecode)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ardenvale
