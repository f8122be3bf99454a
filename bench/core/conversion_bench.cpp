// Pixel-format conversion throughput on a 24-megapixel image (6000 x 4000).
// Each iteration converts the whole image into a destination allocated once.

#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/common/bench_images.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/pixel_conv.h"

namespace ardenvale {
namespace {

using bench::kHeight;
using bench::kWidth;

// A source with varied content, so no branch or table sees one value only.
void FillPattern(TPxBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    // RowLen() counts bytes, not pixels, so the same loop fills every pixel format. At i = 40, y =
    // 1 the sum is 5311, the exclusive or with 1 gives 5310, and the stored byte is 190.
    for (int64_t i = 0; i < b.RowLen(); ++i)
      row[i] = static_cast<uint8_t>((i * 131 + y * 71) ^ (i >> 5));
  }
}

void RunConversion(benchmark::State& state, TPxPixelFormat from, TPxPixelFormat to) {
  TPxBitmap source, destination;
  if (!source.Allocate(kWidth, kHeight, from) || !destination.Allocate(kWidth, kHeight, to)) {
    state.SkipWithError("allocation failed");
    return;
  }
  FillPattern(source);
  for (auto _ : state) {
    ConvertBitmapPixels(source, destination);
    // Together with ClobberMemory this makes the compiler treat the converted pixels as used, so
    // the writes cannot be dropped.
    benchmark::DoNotOptimize(destination.Scanline(kHeight / 2));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
  // Bytes are those of the source, so byte rates of different source formats do not compare
  // directly; the pixel rate does.
  state.SetBytesProcessed(state.iterations() * source.RowLen() * kHeight);
}

void BM_Rgb24ToGrey8(benchmark::State& state) {
  RunConversion(state, px24RGB, px8g);
}
void BM_Bw1ToRgb24(benchmark::State& state) {
  RunConversion(state, px1g, px24RGB);
}

void BM_CmykToRgb24(benchmark::State& state) {
  auto& g = PxGlobalSettings();
  // The setting is global to the process, so it is put back afterwards; RunConversion returns
  // normally even when allocation fails, so the restore still runs.
  const bool saved = g.CmykColorManagement;
  g.CmykColorManagement = state.range(0) != 0;
  state.SetLabel(g.CmykColorManagement ? "colour managed" : "formulas");
  RunConversion(state, pxCMYK, px24RGB);
  g.CmykColorManagement = saved;
}

BENCHMARK(BM_Rgb24ToGrey8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bw1ToRgb24)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument 1 runs with colour management, 0 with the formulas.
BENCHMARK(BM_CmykToRgb24)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ardenvale
