// Decode of a 24-megapixel JPEG at full size, with the automatic scale
// choosing an eighth (as the preview asks for), and encode at quality 90.

#include <benchmark/benchmark.h>

#include <vector>

#include "jpeg_bench_data.h"

namespace ardenvale {
namespace {

const std::vector<uint8_t>& File() {
  static const std::vector<uint8_t> file = bench::EncodeBenchJpeg(bench::BenchPicture());
  return file;
}

// Requested size 0 x 0 means full size; the automatic scale takes the
// largest reduction that still covers the request.
void Decode(benchmark::State& state, int32_t scale, int32_t wantWidth, int32_t wantHeight,
            int32_t expectedWidth) {
  const std::vector<uint8_t>& file = File();
  TPxBitmap bitmap;
  for (auto _ : state) {
    TIOParams params;
    params.JpegScale = scale;
    params.Width = wantWidth;
    params.Height = wantHeight;
    TPxSpanStream stream(file.data(), static_cast<int64_t>(file.size()));
    bool aborting = false;
    TProgressRec progress(aborting);
    jpeg::ReadJpegStream(stream, bitmap, params, progress);
    if (aborting || bitmap.Width() != expectedWidth) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  state.counters["MPix/s"] = benchmark::Counter(
      static_cast<double>(bench::kWidth) * bench::kHeight * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}

void BM_DecodeFull(benchmark::State& state) {
  Decode(state, 1, 0, 0, bench::kWidth);
}
void BM_DecodeAutoEighth(benchmark::State& state) {
  // 500 x 500 is what the preview asks for: an eighth (750 x 500) covers it.
  Decode(state, 0, 500, 500, bench::kWidth / 8);
}

void BM_EncodeQ90(benchmark::State& state) {
  TPxBitmap& image = bench::BenchPicture();
  size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> out = bench::EncodeBenchJpeg(image);
    if (out.empty()) state.SkipWithError("encode failed");
    bytes = out.size();
  }
  state.counters["MPix/s"] = benchmark::Counter(
      static_cast<double>(bench::kWidth) * bench::kHeight * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_DecodeFull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeAutoEighth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeQ90)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ardenvale
