// Writes the benchmark JPEG file: jpeg_bench_file OUT.jpg

#include <cstdio>

#include "jpeg_bench_data.h"

// Builds the test picture and encodes it in memory before the output is opened, so a failed encode
// creates no file. A short write or failed close also returns 1.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s out.jpg\n", argv[0]);
    return 2;
  }
  ardenvale::TPxBitmap image;
  if (!ardenvale::bench::MakeBenchImage(image)) return 1;
  const std::vector<uint8_t> jpeg = ardenvale::bench::EncodeBenchJpeg(image);
  if (jpeg.empty()) return 1;
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(jpeg.data(), 1, jpeg.size(), f) == jpeg.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
