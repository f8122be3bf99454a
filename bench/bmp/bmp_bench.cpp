// Decode and encode of a 24-megapixel 24-bit BMP, and of the same image as
// an 8-bit grey RLE8 file.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/common/bench_images.h"
#include "formats/bmp/bmp.h"

namespace ardenvale {
namespace {

using bench::kHeight;
using bench::kPixels;
using bench::kWidth;

// Uncompressed 24-bit coding does not look at the pixels, so the common
// photograph serves.
TPxBitmap& Photo() {
  return bench::GradientPhoto();
}

// Grey with long runs, as scanned documents and screenshots give.
TPxBitmap& Document() {
  static const auto image = bench::MadeOnce([](TPxBitmap& b) {
    b.Allocate(kWidth, kHeight, px8g);
    // Bands of 40 rows repeat every 120: the first has bars, the other two are blank. In a barred
    // row, x 0 to 8 is light (250), 9 to 44 dark (20), and the pattern restarts at 45.
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = b.Scanline(y);
      for (int32_t x = 0; x < kWidth; ++x)
        row[x] = static_cast<uint8_t>((y / 40) % 3 == 0 && (x / 9) % 5 != 0 ? 20 : 250);
    }
  });
  return *image;
}

std::vector<uint8_t> Encode(TPxBitmap& image, TIOParams& params) {
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  // Room for 72,000,000 pixel bytes plus 4,096 for the rest, so an uncompressed file should not
  // make the buffer grow, and copy itself, during the timed write.
  stream.Data().reserve(static_cast<size_t>(kPixels * 3 + 4096));
  WriteBmp(stream, image, params, false, progress);
  return std::move(stream.Data());
}

TIOParams TrueColour() {
  return TIOParams();
}
TIOParams GreyRle() {
  TIOParams p;
  p.SamplesPerPixel = 1;
  p.BmpCompressed = true;
  return p;
}

void BM_BmpEncode24(benchmark::State& state) {
  TIOParams params = TrueColour();
  for (auto _ : state) benchmark::DoNotOptimize(Encode(Photo(), params));
  state.SetItemsProcessed(state.iterations() * kPixels);
  // Counts three bytes of picture data per pixel, without the file's header.
  state.SetBytesProcessed(state.iterations() * kPixels * 3);
}

// Stream, bitmap and parameters are new in each iteration, so the time includes setting up the
// destination, and nothing carries over from the last decode. ReadBmp reports failure through
// aborting, which progress was built on.
void Decode(benchmark::State& state, const std::vector<uint8_t>& file) {
  for (auto _ : state) {
    TPxMemoryStream stream(file);
    TPxBitmap bitmap;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    std::unique_ptr<TPxMask> mask;
    ReadBmp(stream, bitmap, 0, true, mask, false, false, progress, params);
    if (aborting) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_BmpDecode24(benchmark::State& state) {
  TIOParams params = TrueColour();
  // The library may call this function several times while it settles the iteration count; the
  // static file is encoded only on the first call, before the timed loop.
  static const std::vector<uint8_t> file = Encode(Photo(), params);
  Decode(state, file);
  state.SetBytesProcessed(state.iterations() * kPixels * 3);
}

void BM_BmpEncodeRle8(benchmark::State& state) {
  TIOParams params = GreyRle();
  for (auto _ : state) benchmark::DoNotOptimize(Encode(Document(), params));
  // Only the pixel rate is reported here, since the size of a run-length file depends on the
  // picture.
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_BmpDecodeRle8(benchmark::State& state) {
  TIOParams params = GreyRle();
  static const std::vector<uint8_t> file = Encode(Document(), params);
  Decode(state, file);
}

// Wall time is used because the main thread's CPU time would miss work done on other threads.
BENCHMARK(BM_BmpEncode24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BmpDecode24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BmpEncodeRle8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BmpDecodeRle8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ardenvale
