// Decode and encode of a 24-megapixel picture as a 24-bit run-length PCX,
// and of a document of few colours as an 8-bit one.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/pcx/pcx_bench_data.h"

namespace ardenvale {
namespace {

using bench::kPixels;

void BM_PcxEncode24(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(bench::EncodePcx(bench::GradientPhoto(), bench::PcxParams(3)));
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.SetBytesProcessed(state.iterations() * kPixels * 3);
}

void Decode(benchmark::State& state, const std::vector<uint8_t>& file) {
  if (file.empty()) return state.SkipWithError("encode failed");
  for (auto _ : state) {
    TPxMemoryStream stream(file);
    TPxBitmap bitmap;
    bitmap.SetMinFileSize(int64_t{1} << 40);
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadPcx(stream, bitmap, params, false, progress, 0);
    if (aborting) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_PcxDecode24(benchmark::State& state) {
  static const std::vector<uint8_t> file =
      bench::EncodePcx(bench::GradientPhoto(), bench::PcxParams(3));
  Decode(state, file);
  state.SetBytesProcessed(state.iterations() * kPixels * 3);
}

// Includes finding the palette: the document has few colours, so the
// quantiser takes them as they are.
void BM_PcxEncode8(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(bench::EncodePcx(bench::FewColourDocument(), bench::PcxParams(1)));
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_PcxDecode8(benchmark::State& state) {
  static const std::vector<uint8_t> file =
      bench::EncodePcx(bench::FewColourDocument(), bench::PcxParams(1));
  Decode(state, file);
}

BENCHMARK(BM_PcxEncode24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PcxDecode24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PcxEncode8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PcxDecode8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ardenvale
