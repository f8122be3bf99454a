// Merging many small pages into one TIFF or PDF file: the cost per page must
// not grow with the pages already written (no whole-file rewrite per page).

#include <benchmark/benchmark.h>

#include <filesystem>

#include "formats/register_formats.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"

namespace ardenvale {
namespace {

namespace fs = std::filesystem;

// Times adding the same 64 x 48 page many times to one document in the temporary folder.
// MergePages runs the whole sequence of BeginDocument, AddDocumentPage and EndDocument in each
// pass, and two thin wrappers choose TIFF or PDF. The page is filled once, on first use.
TPxBitmap& Page() {
  static TPxBitmap page;
  if (page.IsEmpty()) {
    page.Allocate(64, 48, px24RGB);
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x)
        page.SetPixel(x, y,
                      MakeRGB(static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 5),
                              static_cast<uint8_t>((x ^ y) * 3)));
  }
  return page;
}

void MergePages(benchmark::State& state, int32_t fileType, const char* extension) {
  formats::RegisterBuiltinFormats();
  const fs::path path = fs::temp_directory_path() / (std::string("bench_merge") + extension);
  const auto pages = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    TImageIO io(&Page());
    bool ok = io.BeginDocument(path.string(), fileType);
    // The first failed page ends the loop, and EndDocument is then not called.
    for (int32_t i = 0; ok && i < pages; ++i) ok = io.AddDocumentPage();
    ok = ok && io.EndDocument();
    if (!ok) state.SkipWithError("the merged file could not be written");
  }
  // The size must be read before the file is removed below.
  state.counters["size"] = static_cast<double>(fs::file_size(path));
  state.SetItemsProcessed(state.iterations() * pages);
  fs::remove(path);
}

void BM_MergeTiff(benchmark::State& state) {
  MergePages(state, ftTIFF, ".tif");
}
void BM_MergePdf(benchmark::State& state) {
  MergePages(state, ftPDF, ".pdf");
}
// At a steady cost per page, 500 pages take about five times as long as 100 and the item rate
// stays level.
BENCHMARK(BM_MergeTiff)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergePdf)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ardenvale

BENCHMARK_MAIN();
