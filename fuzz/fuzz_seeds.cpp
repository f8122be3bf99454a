// Writes the seed files of the robustness sweep into one corpus folder per
// format family: fuzz_seeds <folder> makes <folder>/<family>/<n><ext>.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/imaging/robustness/robustness_seeds.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
    return 2;
  }
  int written = 0;
  for (const std::string& family : ardenvale::robustness::SeedFamilies()) {
    const fs::path dir = fs::path(argv[1]) / family;
    fs::create_directories(dir);
    int n = 0;
    for (const auto& seed : ardenvale::robustness::BuildSeeds(family)) {
      std::ofstream out(dir / (std::to_string(n++) + seed.Extension), std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.Data.data()),
                static_cast<std::streamsize>(seed.Data.size()));
      ++written;
    }
  }
  std::printf("%d seeds written to %s\n", written, argv[1]);
  return 0;
}
