// Encode and decode of a 24-megapixel RGB document (PackBits rows), of the
// same picture at 16 bits a sample, and the decode of a grey document of
// long runs.

#include <benchmark/benchmark.h>

#include "bench/psd/psd_bench_data.h"

namespace ardenvale {
namespace {

using bench::kHeight;
using bench::kPixels;
using bench::kWidth;

TPxBitmap& Photo() {
  return bench::GradientPhoto();
}

// Copies the 8-bit photograph and converts the copy to 16 bits a sample, so both benchmarks show
// the same scene. The function-local static does this on the first call and keeps the result.
TPxBitmap& Photo48() {
  static const auto image = bench::MadeOnce([](TPxBitmap& b) {
    b.Assign(bench::GradientPhoto());
    b.SetPixelFormat(pxRGB48);
  });
  return *image;
}

// Grey with long runs, as scanned documents and screenshots give.
TPxBitmap& Document() {
  static const auto image = bench::MadeOnce([](TPxBitmap& b) {
    b.Allocate(kWidth, kHeight, px8g);
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = b.Scanline(y);
      // Of each 120 rows the first 40 are striped and the other 80 plain 250. In a striped row x =
      // 0 to 8 gives 250 and x = 9 to 44 gives 20, so runs of 9 light and 36 dark pixels
      // alternate.
      for (int32_t x = 0; x < kWidth; ++x)
        row[x] = static_cast<uint8_t>((y / 40) % 3 == 0 && (x / 9) % 5 != 0 ? 20 : 250);
    }
  });
  return *image;
}

// The caller's picture is already made when the loop starts, as it comes in by reference.
// bytesPerPixel affects the reported byte rate, not the encoding.
void Encode(benchmark::State& state, TPxBitmap& image, int bytesPerPixel) {
  for (auto _ : state) {
    // EncodeBenchPsd takes the parameters by non-const reference, so each iteration starts from
    // fresh ones.
    TIOParams params;
    const std::vector<uint8_t> file = bench::EncodeBenchPsd(image, params);
    if (file.empty()) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(file.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.SetBytesProcessed(state.iterations() * kPixels * bytesPerPixel);
}

// Encodes once, untimed, then decodes that buffer again and again. The buffer must outlive each
// TPxSpanStream, which is built from its bare pointer and size.
void Decode(benchmark::State& state, TPxBitmap& image, bool native) {
  TIOParams encodeParams;
  const std::vector<uint8_t> file = bench::EncodeBenchPsd(image, encodeParams);
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
  for (auto _ : state) {
    TPxSpanStream stream(file.data(), static_cast<int64_t>(file.size()));
    TPxBitmap bitmap;
    TIOParams params;
    // The 16-bit and grey benchmarks pass true here, the 8-bit RGB one false.
    params.NativePixelFormat = native;
    bool aborting = false;
    TProgressRec progress(aborting);
    psd::ReadPsd(stream, &bitmap, params, nullptr, false, progress);
    if (aborting) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_PsdEncodeRgb(benchmark::State& state) {
  Encode(state, Photo(), 3);
}
void BM_PsdDecodeRgb(benchmark::State& state) {
  Decode(state, Photo(), false);
}
void BM_PsdEncodeRgb48(benchmark::State& state) {
  // Three samples of two bytes make 6 bytes a pixel, against 3 for the 8-bit picture.
  Encode(state, Photo48(), 6);
}
void BM_PsdDecodeRgb48(benchmark::State& state) {
  Decode(state, Photo48(), true);
}
void BM_PsdDecodeGreyRuns(benchmark::State& state) {
  Decode(state, Document(), true);
}

BENCHMARK(BM_PsdEncodeRgb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsdDecodeRgb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsdEncodeRgb48)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsdDecodeRgb48)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsdDecodeGreyRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ardenvale
