// Decode and encode of a 4-megapixel 256-colour GIF: the whole codec (block
// walk, LZW, pixel building) and the LZW coder alone.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/common/bench_images.h"
#include "formats/gif/gif.h"
#include "formats/gif/gif_lzw.h"

namespace ardenvale {
namespace {

// Times the GIF codec on one 2048 x 2048 palette picture that the benchmarks here share. The
// whole-codec pair runs WriteGif and ReadGif on in-memory streams. The LZW pair packs the rows
// into one flat index array and calls the coder directly, which leaves out block handling and
// pixel building. Input for the decoding runs is made before their timed loops start.
constexpr int32_t kWidth = 2048;
constexpr int32_t kHeight = 2048;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

// A palette image with smooth areas and noise, as a dithered photograph
// reduced to 256 colours gives.
TPxBitmap& PaletteImage() {
  static const auto image = bench::MadeOnce([](TPxBitmap& b) {
    b.Allocate(kWidth, kHeight, px8p);
    for (int i = 0; i < 256; ++i)
      b.Palette()[i] = MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t((i * 7) & 0xFF));
    uint32_t seed = 1;
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = b.Scanline(y);
      // Pixels of a 16 x 16 tile share a base index that grows by 3 per tile to the right or down,
      // plus a little noise from the top random bits. At x = 32, y = 16 the base is (2 + 1) * 3 =
      // 9. The cast wraps sums past 255.
      for (int32_t x = 0; x < kWidth; ++x)
        row[x] = static_cast<uint8_t>((x / 16 + y / 16) * 3 + (bench::NextRandom(seed) >> 30));
    }
  });
  return *image;
}

std::vector<uint8_t> Encode(TIOParams& params) {
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  WriteGif(stream, PaletteImage(), params, progress);
  return std::move(stream.Data());
}

// The file is encoded on the first call and kept, so later callers get the same bytes at no cost.
const std::vector<uint8_t>& EncodedFile() {
  static const std::vector<uint8_t> file = [] {
    TIOParams params;
    params.BitsPerSample = 8;
    return Encode(params);
  }();
  return file;
}

void BM_EncodeGif(benchmark::State& state) {
  formats::Register_gif();
  for (auto _ : state) {
    TIOParams params;
    params.BitsPerSample = 8;
    params.GifInterlaced = state.range(0) != 0;
    benchmark::DoNotOptimize(Encode(params));
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
  // Asked for after the loop, so building the shared file on its first use is not timed.
  state.counters["bytes"] = static_cast<double>(EncodedFile().size());
}
BENCHMARK(BM_EncodeGif)->ArgName("interlaced")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodeGif(benchmark::State& state) {
  formats::Register_gif();
  const std::vector<uint8_t>& file = EncodedFile();
  for (auto _ : state) {
    TIOParams params;
    params.NativePixelFormat = state.range(0) != 0;
    TPxMemoryStream stream(file);
    TPxBitmap image;
    std::unique_ptr<TPxMask> mask;
    bool aborting = false;
    TProgressRec progress(aborting);
    int32_t frames = 0;
    ReadGif(stream, image, frames, false, mask, false, progress, params);
    // Using the first row keeps the compiler from treating the decoded picture as unused.
    benchmark::DoNotOptimize(image.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
// 0: delivered as px24RGB; 1: as px8p.
BENCHMARK(BM_DecodeGif)->ArgName("native")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LzwEncode(benchmark::State& state) {
  const TPxBitmap& image = PaletteImage();
  std::vector<uint8_t> indices(static_cast<size_t>(kPixels));
  // The coder takes one contiguous array, so rows are packed end to end without scanline padding:
  // row 3 starts at index 6144.
  for (int32_t y = 0; y < kHeight; ++y)
    std::copy_n(image.Scanline(y), kWidth, indices.begin() + int64_t{y} * kWidth);
  for (auto _ : state) {
    TPxMemoryStream stream;
    GifLzwEncode(stream, kHeight, kWidth, 8, indices.data(), false);
    benchmark::DoNotOptimize(stream.Data().data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_LzwEncode)->Unit(benchmark::kMillisecond);

void BM_LzwDecode(benchmark::State& state) {
  TPxMemoryStream encoded;
  {
    const TPxBitmap& image = PaletteImage();
    std::vector<uint8_t> indices(static_cast<size_t>(kPixels));
    for (int32_t y = 0; y < kHeight; ++y)
      std::copy_n(image.Scanline(y), kWidth, indices.begin() + int64_t{y} * kWidth);
    GifLzwEncode(encoded, kHeight, kWidth, 8, indices.data(), false);
  }
  // One output buffer serves all passes, which keeps its allocation out of the timing.
  std::vector<uint8_t> out(static_cast<size_t>(kPixels));
  for (auto _ : state) {
    // Encoding, and each decoding pass, moves the stream position on, so it must go back to the
    // start before the next read.
    encoded.Seek(0);
    GifLzwDecode(encoded, kHeight, kWidth, out.data(), false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ardenvale
