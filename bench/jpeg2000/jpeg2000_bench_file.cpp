// Writes the JPEG 2000 benchmark files into FOLDER: bench.ppm (the picture),
// lossless.j2k and lossy.j2k (our writer at rate 1 and 0.07).
//   jpeg2000_bench_file FOLDER

#include <cstdio>
#include <string>

#include "jpeg2000_bench_data.h"

namespace {

// Writes the benchmark picture as a PPM and its two code streams into a folder, each through Save.
// Save also counts empty data as a failure, which is how an aborted encode, returned as an empty
// vector, is noticed. The program stops with 1 at the first file that fails and leaves the earlier
// ones in place.
bool Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok && !bytes.empty();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ardenvale;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  TPxBitmap& image = bench::BenchPicture();
  const std::string header =
      "P6\n" + std::to_string(image.Width()) + " " + std::to_string(image.Height()) + "\n255\n";
  std::vector<uint8_t> ppm(header.begin(), header.end());
  // Room for three bytes per pixel is reserved at once, so the vector does not keep regrowing.
  ppm.reserve(ppm.size() + static_cast<size_t>(bench::kPixels) * 3);
  for (int32_t y = 0; y < image.Height(); ++y) {
    // Rows hold blue first, so each pixel is appended in reverse order.
    const uint8_t* row = image.Scanline(y);
    for (int32_t x = 0; x < image.Width(); ++x)
      ppm.insert(ppm.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  if (!Save(folder + "/bench.ppm", ppm)) return 1;
  if (!Save(folder + "/lossless.j2k", bench::EncodeBenchJ2k(image, 1.0))) return 1;
  if (!Save(folder + "/lossy.j2k", bench::EncodeBenchJ2k(image, bench::kLossyRate))) return 1;
  return 0;
}
