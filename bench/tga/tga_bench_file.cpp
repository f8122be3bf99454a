// Writes the benchmark's files into a folder: tga_bench_file DIR
//   DIR/bench24.tga, DIR/bench24rle.tga  the photograph as our writer makes it
//   DIR/bench.ppm                         the same pixels for the other encoders

#include <cstdio>
#include <string>
#include <vector>

#include "bench/tga/tga_bench_data.h"

namespace {

// True when the whole buffer was accepted and the close went through; buffered data may fail to
// reach the disk as late as the close.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // The close is evaluated before ok, so a short write does not leave the file open.
  return std::fclose(f) == 0 && ok;
}

// Builds the P6 file in memory: a text header, then the rows without padding, with blue and red
// swapped because a Scanline starts each pixel with blue.
std::vector<uint8_t> Ppm(const ardenvale::TPxBitmap& b) {
  const std::string header =
      "P6\n" + std::to_string(b.Width()) + " " + std::to_string(b.Height()) + "\n255\n";
  std::vector<uint8_t> d(header.begin(), header.end());
  d.reserve(d.size() + static_cast<size_t>(b.Width()) * b.Height() * 3);
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < b.Width(); ++x)
      d.insert(d.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  using namespace ardenvale;
  const std::string dir = argv[1];
  // Both files are encoded before the first is written, so an aborted encode ends the program with
  // the folder untouched.
  const std::vector<uint8_t> plain = bench::EncodeBenchTga(false, false);
  const std::vector<uint8_t> rle = bench::EncodeBenchTga(true, false);
  if (plain.empty() || rle.empty()) return 1;
  // A failed write skips the files after it but does not remove those before it.
  return WriteFile(dir + "/bench24.tga", plain) && WriteFile(dir + "/bench24rle.tga", rle) &&
                 WriteFile(dir + "/bench.ppm", Ppm(bench::GradientPhoto()))
             ? 0
             : 1;
}
