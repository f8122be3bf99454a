// Decode of 24-megapixel camera raw (DNG, full AHD and the half-size preview
// decode), WebP (lossy and lossless), HEIF and AVIF files, and encode of
// WebP and AVIF, through the driver as a conversion run does it. CPU time is
// the whole process's: LibRaw, libheif and the AV1 coders use threads.

#include <benchmark/benchmark.h>

#include "bench/common/bench_images.h"
#include "bench/library_formats/library_formats_data.h"
#include "formats/register_formats.h"
#include "imaging/core/stream.h"
#include "imaging/io/image_io.h"

namespace ardenvale {
namespace {

// Times the image driver on the library-backed formats. The decode benchmarks pass a cached file
// and its type to Decode, which loads it through TImageIO into a new bitmap on each pass. The
// files are made while the arguments are evaluated, before the timed loop. The encode benchmarks
// call the shared encoders and report the size of the last output.
void Decode(benchmark::State& state, const std::vector<uint8_t>& file, int32_t type,
            bool preview = false) {
  formats::RegisterBuiltinFormats();
  for (auto _ : state) {
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.Params().IsPreviewLoad = preview;
    TPxSpanStream stream(file.data(), static_cast<int64_t>(file.size()));
    // The driver's own failure text becomes the message of the skipped run.
    if (!io.LoadFromStream(stream, type)) state.SkipWithError(io.Status.Failure.Text().c_str());
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  // The full picture's pixels are counted for preview loads too, so the half-size rate compares
  // directly with the full one.
  state.SetItemsProcessed(state.iterations() * bench::kPixels);
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}

void BM_RawDecodeFull(benchmark::State& s) {
  Decode(s, bench::DngFile(), ftRAW);
}
void BM_RawDecodeHalf(benchmark::State& s) {
  Decode(s, bench::DngFile(), ftRAW, true);
}
void BM_WebpDecodeLossy(benchmark::State& s) {
  Decode(s, bench::WebpFile(false), ftWEBP);
}
void BM_WebpDecodeLossless(benchmark::State& s) {
  Decode(s, bench::WebpFile(true), ftWEBP);
}
void BM_HeifDecode(benchmark::State& s) {
  Decode(s, bench::HeifFile(), ftHEIF);
}
void BM_AvifDecode(benchmark::State& s) {
  Decode(s, bench::AvifFile(), ftAVIF);
}

void BM_WebpEncode(benchmark::State& state) {
  const bool lossless = state.range(0) != 0;
  // Called only for its effect: the picture is built here, or the first pass would time that as
  // well.
  bench::Picture();
  size_t size = 0;
  for (auto _ : state) size = bench::EncodeWebp(lossless).size();
  state.SetItemsProcessed(state.iterations() * bench::kPixels);
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}

void BM_AvifEncode(benchmark::State& state) {
  // Building the picture first matters most here, as a single iteration has no later passes to
  // average it out.
  bench::Picture();
  size_t size = 0;
  for (auto _ : state) size = bench::EncodeAvif().size();
  state.SetItemsProcessed(state.iterations() * bench::kPixels);
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}

// Process CPU time adds up all threads, so it can exceed the wall time: four threads busy for one
// second count as four seconds.
BENCHMARK(BM_RawDecodeFull)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_RawDecodeHalf)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_WebpDecodeLossy)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_WebpDecodeLossless)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_HeifDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_AvifDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_WebpEncode)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
// Fixed at one pass instead of letting the library repeat it until the timing settles.
BENCHMARK(BM_AvifEncode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);

}  // namespace
}  // namespace ardenvale
