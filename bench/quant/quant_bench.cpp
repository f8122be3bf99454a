// Quantising a 12-megapixel photograph-like image: palette building with
// NeuQuant (256 colours) and the box split (16 colours), and mapping every
// pixel to its palette entry.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "imaging/core/bitmap.h"
#include "imaging/proc/colour_reduce.h"
#include "imaging/proc/quantizer.h"

namespace ardenvale {
namespace {

// These sizes give 12 million pixels. PaintPhoto, the loops of BM_Map and its item count rely on
// them, so the picture and the loops change together.
constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

// Smooth colour gradients with a soft light spot and sensor-like noise.
void PaintPhoto(TPxBitmap& b) {
  b.SetMinFileSize(int64_t{1} << 40);
  b.Allocate(kWidth, kHeight, px24RGB);
  // The fixed seed gives the same picture in each run of one build. The standard fixes the output
  // of mt19937 but not that of normal_distribution, so another standard library may paint
  // different noise.
  std::mt19937 rng(12345);
  std::normal_distribution<double> noise(0.0, 6.0);
  for (int32_t y = 0; y < kHeight; ++y) {
    uint8_t* p = b.Scanline(y);
    const double v = static_cast<double>(y) / kHeight;
    for (int32_t x = 0; x < kWidth; ++x, p += 3) {
      const double u = static_cast<double>(x) / kWidth;
      const double dx = u - 0.6, dy = v - 0.35;
      // The spot adds 90 at its centre, u = 0.6 and v = 0.35, which is x = 2400, y = 1050. It
      // falls to 45 where the squared distance is 1/30, about 0.18 away.
      const double spot = 90.0 / (1.0 + 30.0 * (dx * dx + dy * dy));
      auto channel = [&](double base) {
        // The noise is drawn anew for each channel, so the three do not move together. Reordering
        // the three calls below would change the picture, since they draw from one generator.
        const double c = base + spot + noise(rng);
        // The clamp has to come before the cast: converting a double outside the range of uint8_t
        // is undefined.
        return static_cast<uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c);
      };
      p[2] = channel(40 + 150 * u * (1 - v));
      p[1] = channel(60 + 110 * v);
      p[0] = channel(30 + 120 * (1 - u) * v);
    }
  }
}

const TPxBitmap& Photo() {
  static TPxBitmap image;
  // The comma expression runs PaintPhoto while the static is initialised, so the painting happens
  // once, on the first call. image is declared before it and so exists by then.
  static const bool painted = (PaintPhoto(image), true);
  (void)painted;
  return image;
}

void BM_BuildNeuQuant256(benchmark::State& state) {
  const TPxBitmap& photo = Photo();
  for (auto _ : state) {
    TPxQuantizer q(photo, 256);
    benchmark::DoNotOptimize(q.Palette().data());
    // The quantiser picks its own method. Should its choice for 256 colours change, this reports
    // an error instead of a time for another algorithm under the NeuQuant name.
    if (q.Method() != TQuantMethod::NeuQuant) state.SkipWithError("not NeuQuant");
  }
}
BENCHMARK(BM_BuildNeuQuant256)->Unit(benchmark::kMillisecond);

void BM_BuildBoxSplit16(benchmark::State& state) {
  const TPxBitmap& photo = Photo();
  for (auto _ : state) {
    TPxQuantizer q(photo, 16);
    benchmark::DoNotOptimize(q.Palette().data());
    if (q.Method() != TQuantMethod::BoxSplit) state.SkipWithError("not box split");
  }
}
BENCHMARK(BM_BuildBoxSplit16)->Unit(benchmark::kMillisecond);

// Map alone: every pixel of the image looked up in a built quantiser.
void BM_Map(benchmark::State& state) {
  const TPxBitmap& photo = Photo();
  // Built before the loop, so the palette building stays out of the lookup time.
  const TPxQuantizer q(photo, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      const uint8_t* p = photo.Scanline(y);
      // Packs the pixel with red on top: the bytes 1, 2, 3 in memory become 0x030201. Adding up
      // the results keeps the compiler from dropping the lookups.
      for (int32_t x = 0; x < kWidth; ++x, p += 3)
        sum += q.Map((uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Map)->Arg(256)->Arg(16)->Unit(benchmark::kMillisecond);

// The whole in-place reduction as the conversion run does it.
void BM_ReduceInPlace(benchmark::State& state) {
  const TPxBitmap& photo = Photo();
  TPxBitmap work;
  work.SetMinFileSize(int64_t{1} << 40);
  for (auto _ : state) {
    state.PauseTiming();
    // The reduction overwrites its input, so each iteration needs the full-colour photo again; the
    // copy is made with the clock stopped.
    work.Assign(photo);
    state.ResumeTiming();
    ReduceColoursInPlace(work, static_cast<int>(state.range(0)));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReduceInPlace)->Arg(256)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ardenvale
