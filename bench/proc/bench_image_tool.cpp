// Writes the benchmark picture as a binary PPM: proc_bench_image OUT.ppm

#include <cstdio>
#include <vector>

#include "bench/common/bench_images.h"

// Exit status 2 means a wrong argument count, 1 a failure to build, open, write or close.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s out.ppm\n", argv[0]);
    return 2;
  }
  ardenvale::TPxBitmap image;
  if (!ardenvale::bench::MakeBenchImage(image)) return 1;
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  std::fprintf(f, "P6\n%d %d\n255\n", image.Width(), image.Height());
  // One row buffer serves the whole picture; the loop swaps blue and red into it, since PPM stores
  // red first.
  std::vector<uint8_t> rgb(static_cast<size_t>(image.Width()) * 3);
  bool ok = true;
  // Testing ok here ends the loop at the first short write.
  for (int32_t y = 0; y < image.Height() && ok; ++y) {
    const uint8_t* row = image.Scanline(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      rgb[3 * x] = row[3 * x + 2];
      rgb[3 * x + 1] = row[3 * x + 1];
      rgb[3 * x + 2] = row[3 * x];
    }
    ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  }
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
