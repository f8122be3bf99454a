// Writes the benchmark's files into a folder for compare_tools.sh: the DNG,
// lossy and lossless WebP, HEIF and AVIF files, and the picture as a PNG for
// the encoders.

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/library_formats/library_formats_data.h"
#include "formats/register_formats.h"
#include "imaging/io/image_io.h"

namespace {

bool Put(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ardenvale;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  formats::RegisterBuiltinFormats();
  const std::string dir = argv[1];
  bool ok = Put(dir + "/bench.dng", bench::DngFile()) &&
            Put(dir + "/lossy.webp", bench::WebpFile(false)) &&
            Put(dir + "/lossless.webp", bench::WebpFile(true)) &&
            Put(dir + "/bench.heic", bench::HeifFile()) &&
            Put(dir + "/bench.avif", bench::AvifFile());
  TImageIO io(&bench::Picture());
  ok = ok && io.SaveToFile(dir + "/bench.png", 0);
  return ok ? 0 : 1;
}
