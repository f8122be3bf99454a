// One 24-megapixel page written as a PDF and as a PostScript document with
// each compression, colour (the gradient photograph) and black and white
// (a page of typed lines), into a file in the temporary folder, as the
// driver writes them.

#include <benchmark/benchmark.h>

#include "bench/documents/documents_bench.h"
#include "documents/pdf.h"
#include "documents/ps.h"

#include <filesystem>
#include <string>

namespace ardenvale {
namespace {

const TPxBitmap& ImageFor(int which) {
  return which == 0 ? bench::GradientPhoto() : bench::TypedPage();
}

std::string OutputPath(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

void Counters(benchmark::State& state, const TPxBitmap& image, int64_t size) {
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(image.RowLen() * image.Height()) / 1e6,
                         benchmark::Counter::kIsIterationInvariantRate);
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}

void BM_PdfPage(benchmark::State& state) {
  TPxBitmap& image = const_cast<TPxBitmap&>(ImageFor(static_cast<int>(state.range(0))));
  int64_t size = 0;
  for (auto _ : state) {
    TIOParams params;
    params.PdfCompression = static_cast<int32_t>(state.range(1));
    params.JpegQuality = 90;
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxFileStream out(OutputPath("bench_documents.pdf"), TPxFileStream::Mode::Create);
    pdf::TPdfDocument doc;
    pdf::BeginPDFDocument(doc, out);
    pdf::AddPDFPage(doc, image, params, progress);
    pdf::EndPDFDocument(doc, params, progress);
    if (aborting) state.SkipWithError("write failed");
    out.Flush();
    size = out.Size();
  }
  std::filesystem::remove(OutputPath("bench_documents.pdf"));
  Counters(state, image, size);
}

void BM_PsPage(benchmark::State& state) {
  TPxBitmap& image = const_cast<TPxBitmap&>(ImageFor(static_cast<int>(state.range(0))));
  int64_t size = 0;
  for (auto _ : state) {
    TIOParams params;
    params.PsCompression = static_cast<int32_t>(state.range(1));
    params.JpegQuality = 90;
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxFileStream out(OutputPath("bench_documents.ps"), TPxFileStream::Mode::Create);
    ps::TPsDocument doc;
    ps::BeginPSDocument(doc, out, params, progress);
    ps::AddPSPage(doc, image, params, progress);
    ps::EndPSDocument(doc, progress);
    if (aborting) state.SkipWithError("write failed");
    out.Flush();
    size = out.Size();
  }
  std::filesystem::remove(OutputPath("bench_documents.ps"));
  Counters(state, image, size);
}

// Arguments: picture (0 colour, 1 black and white), PdfCompression (0 none,
// 1 run-length, 2 G4, 3 G3 2-D, 4 JPEG, 5 LZW). Colour pages take no fax or
// run-length coding, so those rows are left out.
BENCHMARK(BM_PdfPage)
    ->Args({0, 0})
    ->Args({0, 4})
    ->Args({0, 5})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({1, 3})
    ->Args({1, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Arguments: picture, PsCompression (0 run-length, 1 G4, 2 G3 2-D, 3 JPEG).
// Colour pages code the fax choices as run-length.
BENCHMARK(BM_PsPage)
    ->Args({0, 0})
    ->Args({0, 3})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace ardenvale
