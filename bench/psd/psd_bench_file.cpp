// Writes the benchmark document and its pixels:
// psd_bench_file OUT.psd OUT.ppm

#include <cstdio>
#include <string>

#include "bench/psd/psd_bench_data.h"

namespace {

// The write counts as good when the full size went out and the close succeeded. fclose comes first
// in the && so that the handle is released after a short write as well.
bool WriteAll(const char* path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s out.psd out.ppm\n", argv[0]);
    return 2;
  }
  using namespace ardenvale;
  const TPxBitmap& image = bench::GradientPhoto();
  TIOParams params;
  const std::vector<uint8_t> psd = bench::EncodeBenchPsd(image, params);
  // An empty buffer is how EncodeBenchPsd reports an aborted encode, so it is tested before the
  // output file is created.
  if (psd.empty() || !WriteAll(argv[1], psd.data(), psd.size())) return 1;
  const std::string header =
      "P6\n" + std::to_string(image.Width()) + " " + std::to_string(image.Height()) + "\n255\n";
  std::vector<uint8_t> ppm(header.begin(), header.end());
  // Room for the header and three bytes a pixel is set aside at once, so appending the rows below,
  // turned from blue-green-red to red-green-blue, needs no regrowth.
  ppm.reserve(ppm.size() + static_cast<size_t>(bench::kPixels) * 3);
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.Scanline(y);
    for (int32_t x = 0; x < image.Width(); ++x)
      ppm.insert(ppm.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return WriteAll(argv[2], ppm.data(), ppm.size()) ? 0 : 1;
}
