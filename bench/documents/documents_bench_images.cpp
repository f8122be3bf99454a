// Writes the document benchmarks' pictures for the side-by-side script:
// DIR/photo.ppm (colour) and DIR/page.pbm (black and white).

#include <cstdio>
#include <string>
#include <vector>

#include "bench/documents/documents_bench.h"

// Fetches the two shared pictures, then streams each one row by row into a binary netpbm file in
// the given folder: P6 with three bytes per pixel, then P4 with eight pixels per byte. A wrong
// argument count returns 2 and a file that cannot be opened returns 1.
int main(int argc, char** argv) {
  using namespace ardenvale;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const TPxBitmap& photo = bench::GradientPhoto();
  const TPxBitmap& page = bench::TypedPage();
  std::FILE* f = std::fopen((dir + "/photo.ppm").c_str(), "wb");
  if (!f) return 1;
  std::fprintf(f, "P6\n%d %d\n255\n", photo.Width(), photo.Height());
  std::vector<uint8_t> rgb(static_cast<size_t>(photo.Width()) * 3);
  for (int32_t y = 0; y < photo.Height(); ++y) {
    const uint8_t* row = photo.Scanline(y);
    for (int32_t x = 0; x < photo.Width(); ++x) {
      // Scanlines hold blue, green, red, while P6 wants red first, so the outer two bytes trade
      // places.
      rgb[3 * x] = row[3 * x + 2];
      rgb[3 * x + 1] = row[3 * x + 1];
      rgb[3 * x + 2] = row[3 * x];
    }
    std::fwrite(rgb.data(), 1, rgb.size(), f);
  }
  std::fclose(f);
  f = std::fopen((dir + "/page.pbm").c_str(), "wb");
  if (!f) return 1;
  std::fprintf(f, "P4\n%d %d\n", page.Width(), page.Height());
  // P4 rows end on a whole byte, so the width rounds up: 6001 pixels would need 751 bytes.
  std::vector<uint8_t> bits((static_cast<size_t>(page.Width()) + 7) / 8);
  for (int32_t y = 0; y < page.Height(); ++y) {
    const uint8_t* row = page.Scanline(y);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>(~row[i]);  // 1 = black
    std::fwrite(bits.data(), 1, bits.size(), f);
  }
  std::fclose(f);
  return 0;
}
