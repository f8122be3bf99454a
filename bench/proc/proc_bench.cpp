// Resampling and rotation of a 24-megapixel px24RGB picture (6000 x 4000):
// the hot path of batch resizing.

#include <benchmark/benchmark.h>

#include "bench/common/bench_images.h"
#include "imaging/core/global_settings.h"
#include "imaging/proc/imageproc.h"
#include "imaging/proc/resample.h"

namespace ardenvale {
namespace {

const TPxBitmap& Source() {
  return bench::BenchPicture();
}

// Arg: worker-thread limit (0 = the default setting).
void RunResample(benchmark::State& state, TResampleFilter filter, int32_t w, int32_t h) {
  // The picture is fetched before the timed loop, and the const reference lets the runs share it.
  const TPxBitmap& source = Source();
  TPxGlobalSettings& g = PxGlobalSettings();
  // The thread limit lives in settings outside this benchmark, so it is saved here and put back
  // after the loop; otherwise a run with Arg(1) would leave later benchmarks on one thread.
  const int32_t saved = g.MaxThreads;
  if (state.range(0) > 0) g.MaxThreads = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    // A new output bitmap in each iteration means that its set-up and release are timed along with
    // the resampling.
    TPxBitmap out;
    out.SetMinFileSize(int64_t{1} << 40);
    ResampleInto(source, out, w, h, filter);
    benchmark::DoNotOptimize(out.Scanline(0));
  }
  g.MaxThreads = saved;
  // Items are source pixels, not output pixels. The 500 x 333 preview therefore counts the same 24
  // million an iteration as the half-size runs, and their rates can be compared.
  state.SetItemsProcessed(state.iterations() * int64_t{bench::kWidth} * bench::kHeight);
}

void BM_Lanczos3Half(benchmark::State& state) {
  RunResample(state, rfLanczos3, bench::kWidth / 2, bench::kHeight / 2);
}
// Arg(1) limits the run to one thread and Arg(0) keeps the default. Wall-clock time is used
// because the main thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_Lanczos3Half)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FastLinearHalf(benchmark::State& state) {
  RunResample(state, rfFastLinear, bench::kWidth / 2, bench::kHeight / 2);
}
BENCHMARK(BM_FastLinearHalf)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FastLinearPreview(benchmark::State& state) {
  RunResample(state, rfFastLinear, 500, 333);
}
BENCHMARK(BM_FastLinearPreview)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rotate90(benchmark::State& state) {
  TPxBitmap image;
  image.SetMinFileSize(int64_t{1} << 40);
  // Rotation changes the picture it is given, so it gets its own copy and the shared source stays
  // as it was.
  image.Assign(Source());
  TImageProc proc(&image);
  proc.UndoLimit = 0;
  for (auto _ : state) {
    // The result of one iteration is the input of the next, so width and height swap each time:
    // 6000 x 4000, then 4000 x 6000. The pixel count stays the same, which keeps the item count
    // below right.
    proc.Rotate(90);
    benchmark::DoNotOptimize(image.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{bench::kWidth} * bench::kHeight);
}
BENCHMARK(BM_Rotate90)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ardenvale
