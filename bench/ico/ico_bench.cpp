// Decode and encode of a 24-megapixel icon entry at 32 and 24 bits, and the
// icon a conversion run writes most: the offered sizes from 256 down to 16,
// resampled from the same picture, and its decode.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/common/bench_images.h"
#include "formats/ico/ico.h"

namespace ardenvale {
namespace {

using bench::kHeight;
using bench::kPixels;
using bench::kWidth;

// Times writing and reading icons made from the shared photograph. OneEntry and OfferedSizes fill
// the size and bit-count slots, Encode turns them into an icon in memory, and Decode reads the
// entries back by index. Icons for the decoding runs are kept in function statics, so making them
// is not timed.
constexpr int32_t kOfferedSides[] = {256, 128, 72, 64, 48, 32, 24, 16};
// Derived from the list, so a side added there reaches both the writer's slots and the decode
// loop.
constexpr int kOfferedCount = static_cast<int>(std::size(kOfferedSides));

TPxBitmap& Photo() {
  return bench::GradientPhoto();
}

TIOParams OneEntry(int depth) {
  TIOParams p;
  p.IcoSizes[0][0] = kWidth;
  p.IcoSizes[0][1] = kHeight;
  p.IcoBitCounts[0] = depth;
  return p;
}

TIOParams OfferedSizes() {
  TIOParams p;
  for (int i = 0; i < kOfferedCount; ++i) {
    p.IcoSizes[i][0] = p.IcoSizes[i][1] = kOfferedSides[i];
    p.IcoBitCounts[i] = 32;
  }
  return p;
}

// The state is optional because the decode benchmarks also call this to prepare their input; an
// encode run passes its own, so that an abort marks it as failed.
std::vector<uint8_t> Encode(TIOParams params, benchmark::State* state = nullptr) {
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  WriteIcoSizes(stream, Photo(), params, progress);
  if (aborting && state) state->SkipWithError("encode failed");
  return std::move(stream.Data());
}

// One iteration reads all the entries, each through a new stream over the whole file. With the
// eight offered sizes that makes eight reads per iteration.
void Decode(benchmark::State& state, const std::vector<uint8_t>& file, int entries) {
  for (auto _ : state) {
    for (int i = 0; i < entries; ++i) {
      TPxSpanStream stream(file.data(), static_cast<int64_t>(file.size()));
      TPxBitmap bitmap;
      TIOParams params;
      params.SetImageIndex(i);
      bool aborting = false;
      TProgressRec progress(aborting);
      std::unique_ptr<TPxMask> mask;
      ReadIco(stream, bitmap, params, false, mask, progress, false);
      if (aborting) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(bitmap.Scanline(0));
    }
  }
}

void BM_IcoEncode(benchmark::State& state) {
  const TIOParams params = OneEntry(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Encode(params, &state));
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_IcoDecode(benchmark::State& state) {
  // Both depths are encoded on the first run, whichever was asked for, and before the timed loop.
  static const std::vector<uint8_t> file32 = Encode(OneEntry(32));
  static const std::vector<uint8_t> file24 = Encode(OneEntry(24));
  Decode(state, state.range(0) == 32 ? file32 : file24, 1);
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_IcoEncodeOfferedSizes(benchmark::State& state) {
  const TIOParams params = OfferedSizes();
  for (auto _ : state) benchmark::DoNotOptimize(Encode(params, &state));
  // The rate counts the pixels of the source picture, not those of the small entries written.
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// The eight entries together hold only 95,360 pixels, so the 24-megapixel count does not apply and
// no pixel rate is set.
void BM_IcoDecodeOfferedSizes(benchmark::State& state) {
  static const std::vector<uint8_t> file = Encode(OfferedSizes());
  Decode(state, file, kOfferedCount);
}

BENCHMARK(BM_IcoEncode)->Arg(32)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IcoDecode)->Arg(32)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IcoEncodeOfferedSizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IcoDecodeOfferedSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ardenvale
