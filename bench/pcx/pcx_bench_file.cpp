// Writes the files of the comparison with netpbm: pcx_bench_file DIR
// gives DIR/photo.pcx and DIR/photo.ppm (the 24-bit picture) and
// DIR/document.pcx and DIR/document.ppm (the 8-bit one).

#include <cstdio>
#include <string>

#include "bench/pcx/pcx_bench_data.h"

namespace {

// Reports success when fwrite took the full length and fclose returned 0. The close counts because
// stdio may still hold buffered bytes that reach the disk, or fail to, at that point.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose stands on the left of && so that it runs after a short write too; the other way round
  // the handle would stay open.
  return std::fclose(f) == 0 && ok;
}

// A Scanline holds blue, green, red, while a P6 file wants red first, so the three bytes go out in
// reverse order.
std::vector<uint8_t> Ppm(const ardenvale::TPxBitmap& b) {
  const std::string header =
      "P6\n" + std::to_string(b.Width()) + " " + std::to_string(b.Height()) + "\n255\n";
  std::vector<uint8_t> d(header.begin(), header.end());
  d.reserve(d.size() + static_cast<size_t>(b.Width()) * b.Height() * 3);
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      d.push_back(row[3 * x + 2]);
      d.push_back(row[3 * x + 1]);
      d.push_back(row[3 * x]);
    }
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ardenvale;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  TPxBitmap& photo = bench::GradientPhoto();
  TPxBitmap& document = bench::FewColourDocument();
  // The && chain stops at the first file that cannot be written, leaving the earlier ones in the
  // folder and the exit status at 1.
  const bool ok =
      WriteFile(dir + "/photo.pcx", bench::EncodePcx(photo, bench::PcxParams(3))) &&
      WriteFile(dir + "/photo.ppm", Ppm(photo)) &&
      WriteFile(dir + "/document.pcx", bench::EncodePcx(document, bench::PcxParams(1))) &&
      WriteFile(dir + "/document.ppm", Ppm(document));
  return ok ? 0 : 1;
}
