// Decode and encode of a 24-megapixel TGA: 24 bits uncompressed and
// run-length coded, and 32 bits with alpha.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/tga/tga_bench_data.h"

namespace ardenvale {
namespace {

using bench::kPixels;

// Times EncodeBenchTga as a whole, including its reserve of four bytes a pixel. An empty result is
// that function's sign of an aborted encode.
void Encode(benchmark::State& state, bool runLength, bool alpha) {
  for (auto _ : state) {
    const std::vector<uint8_t> file = bench::EncodeBenchTga(runLength, alpha);
    if (file.empty()) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(file.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// Makes the file once, before timing, with the same flags as the matching encode benchmark. The
// vector must outlive the streams, which are built from its pointer and size.
void Decode(benchmark::State& state, bool runLength, bool alpha) {
  const std::vector<uint8_t> file = bench::EncodeBenchTga(runLength, alpha);
  for (auto _ : state) {
    TPxSpanStream stream(file.data(), static_cast<int64_t>(file.size()));
    TPxBitmap bitmap;
    bitmap.SetMinFileSize(int64_t{1} << 40);
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    // Starts out null in each iteration, so a mask found after the read comes from that read.
    std::unique_ptr<TPxMask> mask;
    ReadTga(stream, bitmap, params, false, mask, false, progress);
    // For a file with alpha a null mask counts as a failure too; otherwise a decoder that dropped
    // the alpha would pass, and look fast.
    if (aborting || (alpha && !mask)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_TgaEncode24(benchmark::State& state) {
  Encode(state, false, false);
}
void BM_TgaEncode24Rle(benchmark::State& state) {
  // The two flags are run-length coding and alpha, in that order, here and in the wrappers below.
  Encode(state, true, false);
}
void BM_TgaEncode32(benchmark::State& state) {
  Encode(state, false, true);
}
void BM_TgaDecode24(benchmark::State& state) {
  Decode(state, false, false);
}
void BM_TgaDecode24Rle(benchmark::State& state) {
  Decode(state, true, false);
}
void BM_TgaDecode32(benchmark::State& state) {
  Decode(state, false, true);
}

// Wall-clock time is reported, so work on other threads would be covered as well.
BENCHMARK(BM_TgaEncode24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TgaEncode24Rle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TgaEncode32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TgaDecode24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TgaDecode24Rle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TgaDecode32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ardenvale
