// Decode and encode of the 24-megapixel picture as a JPEG 2000 code stream,
// lossless and at rate 0.07. OpenJPEG runs on one thread, as in the run.

#include <benchmark/benchmark.h>

#include <map>

#include "jpeg2000_bench_data.h"

namespace ardenvale {
namespace {

// Times JPEG 2000 coding of the shared picture at the two rates chosen by the benchmark argument.
// Encoded keeps one code stream per rate, so decoding runs do not time the encoder. Throughput is
// counted against the uncompressed size, three bytes per pixel, which makes the two rates
// comparable.
constexpr int64_t kRawBytes = bench::kPixels * 3;

// An argument of 100 gives rate 1.0 and any other gives the lossy rate, so 7 is a label, not a
// value to compute with.
double RateOf(const benchmark::State& state) {
  return state.range(0) == 100 ? 1.0 : bench::kLossyRate;
}

// Looking up by an exact double works because RateOf returns the same two constants each time. Map
// entries do not move, so a returned reference stays valid when the other rate is added.
const std::vector<uint8_t>& Encoded(double rate) {
  static std::map<double, std::vector<uint8_t>> files;
  auto it = files.find(rate);
  if (it == files.end())
    it = files.emplace(rate, bench::EncodeBenchJ2k(bench::BenchPicture(), rate)).first;
  return it->second;
}

void BM_J2kEncode(benchmark::State& state) {
  TPxBitmap& image = bench::BenchPicture();
  size_t size = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> file = bench::EncodeBenchJ2k(image, RateOf(state));
    if (file.empty()) state.SkipWithError("encode failed");
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(state.iterations() * kRawBytes);
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}

void BM_J2kDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = Encoded(RateOf(state));
  // SkipWithError does not leave the function, so the return is needed to avoid decoding an empty
  // file.
  if (file.empty()) {
    state.SkipWithError("encode failed");
    return;
  }
  for (auto _ : state) {
    TPxSpanStream stream(file.data(), static_cast<int64_t>(file.size()));
    TPxBitmap bitmap;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadJ2kStream(stream, bitmap, params, false, progress);
    if (aborting) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  state.SetBytesProcessed(state.iterations() * kRawBytes);
}

// Argument: the quality entry, 100 (lossless) or 7 (rate 0.07).
BENCHMARK(BM_J2kEncode)
    ->Arg(100)
    ->Arg(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_J2kDecode)
    ->Arg(100)
    ->Arg(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
}  // namespace ardenvale
