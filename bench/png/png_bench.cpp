// Decode and encode of a 24-megapixel RGB PNG at compression levels 1, 5 and 9.

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "bench/common/bench_images.h"
#include "formats/png/png_codec.h"

namespace ardenvale {
namespace {

// Three bytes a pixel before compression: 72 million for 24 million pixels. Both benchmarks base
// their throughput on this figure, so the levels stay comparable although their files differ in
// size.
constexpr int64_t kRawBytes = bench::kPixels * 3;

std::vector<uint8_t> Encode(int level) {
  TPxBitmap& image = bench::GradientPhoto();
  TIOParams params;
  params.PngCompression = level;
  params.PngFilter = 2;  // Paeth, as the converter writes
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  // Half the raw size is reserved up front, so the buffer need not grow, and be copied, inside the
  // timed part while the file stays below that.
  stream.Data().reserve(static_cast<size_t>(kRawBytes / 2));
  WritePngStream(stream, image, params, nullptr, progress);
  return std::move(stream.Data());
}

// Encodes a level the first time it is asked for and keeps the file. The reference stays valid
// when other levels are added later, because std::map does not move its elements.
const std::vector<uint8_t>& EncodedAt(int level) {
  static std::map<int, std::vector<uint8_t>> files;
  auto it = files.find(level);
  if (it == files.end()) it = files.emplace(level, Encode(level)).first;
  return it->second;
}

void BM_PngEncode(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  // The result is dropped: the call asks for the picture ahead of the timed loop.
  bench::GradientPhoto();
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
  // Fetched before the loop, so the encoding does not count as decoding time. The stream below
  // reads from this buffer, which outlives it.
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
