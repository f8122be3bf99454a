// Decode of a 24-megapixel 12-bit DICOM image: native, RLE and lossless
// JPEG, each with the default window mapping, and native also without it.

#include <benchmark/benchmark.h>

#include "bench/dicom/dicom_bench_data.h"
#include "formats/dicom/dicom.h"

namespace ardenvale {
namespace {

using bench::TBenchCoding;

void Decode(benchmark::State& state, TBenchCoding coding, int32_t range) {
  // Making the samples and coding them happens before the timed loop. The vector must outlive the
  // streams, which get only a pointer and a size.
  const std::vector<uint8_t> file = bench::BenchFile(coding);
  for (auto _ : state) {
    TPxSpanStream stream(file.data(), static_cast<int64_t>(file.size()));
    TPxBitmap bitmap;
    // The threshold of 2^40 bytes is far above this picture's size, which keeps the bitmap in
    // memory as MadeOnce does.
    bitmap.SetMinFileSize(int64_t{1} << 40);
    TIOParams params;
    params.DICOM_Range = range;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadDicomStream(stream, params, &bitmap, false, progress);
    // The width check also catches a read that ends without aborting but leaves no picture of the
    // expected size.
    if (aborting || bitmap.Width() != bench::kWidth) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * bench::kPixels);
}

void BM_DicomDecodeNative(benchmark::State& state) {
  Decode(state, TBenchCoding::Native, pxdrApplyWindow);
}
// Differs from BM_DicomDecodeNative only in the range value, so the gap between their times is the
// cost of that setting.
void BM_DicomDecodeNativeStored(benchmark::State& state) {
  Decode(state, TBenchCoding::Native, 2);
}
void BM_DicomDecodeRle(benchmark::State& state) {
  Decode(state, TBenchCoding::Rle, pxdrApplyWindow);
}
void BM_DicomDecodeLossless(benchmark::State& state) {
  Decode(state, TBenchCoding::Lossless, pxdrApplyWindow);
}
// Forms the same kind of pair with BM_DicomDecodeLossless.
void BM_DicomDecodeLosslessStored(benchmark::State& state) {
  Decode(state, TBenchCoding::Lossless, 2);
}

BENCHMARK(BM_DicomDecodeNative)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DicomDecodeNativeStored)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DicomDecodeRle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DicomDecodeLossless)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DicomDecodeLosslessStored)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ardenvale
