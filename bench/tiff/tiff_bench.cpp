// Decode and encode of a 24-megapixel RGB TIFF with LZW (predictor 2) and
// with Deflate, and of a 1-bit A4 page at 300 dpi with Group 4.

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "bench/common/bench_images.h"
#include "formats/tiff/tiff.h"

namespace ardenvale {
namespace {

// 210 mm at 300 dots an inch is 210 / 25.4 x 300 = 2480 pixels, and 297 mm gives 3508.
constexpr int32_t kPageWidth = 2480;  // A4 at 300 dpi
constexpr int32_t kPageHeight = 3508;

// A typed page: lines of word-like black blocks on white, with margins.
const TPxBitmap& Page() {
  static const auto image = bench::MadeOnce([](TPxBitmap& b) {
    b.Allocate(kPageWidth, kPageHeight, px1g);
    // Sets the page to 1, white; the words are then drawn by clearing bits.
    b.Fill(1);
    uint32_t seed = 7;
    // A line takes 50 rows, 30 with ink and 20 blank. The first starts at row 300 and the last at
    // 3150, since the condition needs line below 3168, which keeps the bottom margin.
    for (int32_t line = 300; line + 40 < kPageHeight - 300; line += 50) {
      for (int32_t x = 250; x < kPageWidth - 250;) {
        // With a 32-bit random value the shift leaves its top six bits, 0 to 63, so a word is 40
        // to 103 pixels wide. The fixed seed makes the same page in each run.
        const int32_t word = 40 + static_cast<int32_t>(bench::NextRandom(seed) >> 26);
        for (int32_t y = line; y < line + 30; ++y) {
          uint8_t* row = b.Scanline(y);
          // A word may run past the right margin and is cut there. The modulo test leaves some
          // pixels white, so a word is not one solid block. The highest bit of a byte is its
          // leftmost pixel: i = 10 clears 0x20 in byte 1.
          for (int32_t i = x; i < x + word && i < kPageWidth - 250; ++i)
            if (((i * 13 + y * 7) >> 2) % 3 != 0)
              row[i >> 3] &= static_cast<uint8_t>(~(0x80 >> (i & 7)));
        }
        x += word + 25;
      }
    }
  });
  return *image;
}

std::vector<uint8_t> Encode(const TPxBitmap& image, int compression) {
  formats::Register_tiff();  // the LZW coders
  TIOParams params;
  params.TiffCompression = compression;
  // The one-bit page must ask for one bit and one sample; the photo goes with the defaults of
  // TIOParams.
  if (image.PixelFormat() == px1g) {
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  }
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  // The writer takes a non-const bitmap, hence the cast. The pictures are shared between
  // benchmarks, so a writer that changed its input would alter the later results.
  tiff::WriteTiffStream(stream, false, const_cast<TPxBitmap&>(image), progress, params);
  return std::move(stream.Data());
}

const std::vector<uint8_t>& Encoded(const TPxBitmap& image, int compression) {
  // The key holds the picture's address, not its content. That works for pictures that stay alive
  // and unchanged while the cache is in use; a new bitmap at a freed address would get the old
  // file.
  static std::map<std::pair<const TPxBitmap*, int>, std::vector<uint8_t>> files;
  const auto key = std::make_pair(&image, compression);
  auto it = files.find(key);
  if (it == files.end()) it = files.emplace(key, Encode(image, compression)).first;
  return it->second;
}

const TPxBitmap& ImageFor(int which) {
  return which == 0 ? bench::GradientPhoto() : Page();
}

void BM_TiffEncode(benchmark::State& state) {
  const TPxBitmap& image = ImageFor(static_cast<int>(state.range(0)));
  const int compression = static_cast<int>(state.range(1));
  size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out = Encode(image, compression);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(image.RowLen() * image.Height()) / 1e6,
                         benchmark::Counter::kIsIterationInvariantRate);
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}

void BM_TiffDecode(benchmark::State& state) {
  const TPxBitmap& image = ImageFor(static_cast<int>(state.range(0)));
  // Taken from the cache or encoded here, ahead of the loop, so the decode time holds no encoding.
  const std::vector<uint8_t>& file = Encoded(image, static_cast<int>(state.range(1)));
  formats::Register_tiff();
  for (auto _ : state) {
    TPxMemoryStream stream(file);
    TPxBitmap out;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    tiff::ReadTiffStream(out, stream, params, false, progress, nullptr);
    if (aborting) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.Scanline(0));
  }
  // The rate counts the picture's stored bytes, RowLen times height, not the file's. The one-bit
  // page therefore scores about an eighth of a byte a pixel. The counter flag multiplies by the
  // iterations and divides by the time.
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(image.RowLen() * image.Height()) / 1e6,
                         benchmark::Counter::kIsIterationInvariantRate);
}

// Arguments: image (0 = 24-megapixel photo, 1 = A4 page), TiffCompression
// (5 LZW, 10 Deflate, 4 Group 4).
BENCHMARK(BM_TiffEncode)
    ->Args({0, 5})
    ->Args({0, 10})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TiffDecode)
    ->Args({0, 5})
    ->Args({0, 10})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace ardenvale
