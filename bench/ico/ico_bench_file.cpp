// Writes the benchmark icon: the 24-megapixel gradient picture resampled to
// the offered sizes from 256 down to 16 at 32 bits. ico_bench_file OUT.ico

#include <cstdio>

#include "bench/common/bench_images.h"
#include "formats/ico/ico.h"

int main(int argc, char** argv) {
  using namespace ardenvale;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s out.ico\n", argv[0]);
    return 2;
  }
  TPxBitmap image;
  if (!bench::MakeGradientPhoto(image)) return 1;
  TIOParams params;
  const int32_t sides[] = {256, 128, 72, 64, 48, 32, 24, 16};
  for (int i = 0; i < 8; ++i) {
    params.IcoSizes[i][0] = params.IcoSizes[i][1] = sides[i];
    params.IcoBitCounts[i] = 32;
  }
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  WriteIcoSizes(stream, image, params, progress);
  if (aborting) return 1;
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  const auto& data = stream.Data();
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
