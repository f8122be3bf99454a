// Seeds of the TGA family for the robustness sweep and the fuzz harness:
// files from our writer at each depth, and hand-made layouts it never
// writes (bottom row first, right to left, packets across rows, 15- and
// 16-bit colours and colour maps, a colour map with alpha, a misplaced
// extension area).

#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/stream.h"
#include "imaging/io/image_io.h"
#include "tests/imaging/robustness/robustness_seeds.h"

namespace ardenvale::robustness {

namespace {

using TBytes = std::vector<uint8_t>;

void Put16(TBytes& d, uint32_t v) {
  d.push_back(static_cast<uint8_t>(v));
  d.push_back(static_cast<uint8_t>(v >> 8));
}

TBytes Written(int32_t w, int32_t h, int32_t bits, int32_t samples, bool compressed, bool grey,
               bool alpha) {
  TPxBitmap image;
  if (!image.Allocate(w, h, px24RGB)) throw std::runtime_error("cannot allocate a TGA seed");
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Left third flat, so the run-length coder finds runs.
      const int v = x < w / 3 ? 7 : x * 11 + y * 7;
      image.SetPixel(x, y,
                     MakeRGB(static_cast<uint8_t>(v), static_cast<uint8_t>(y * 14),
                             static_cast<uint8_t>(255 - x * 5)));
      if (alpha) image.SetAlpha(x, y, static_cast<uint8_t>(x * 20 + y * 3));
    }
  TImageIO io(&image);
  io.Params().BitsPerSample = bits;
  io.Params().SamplesPerPixel = samples;
  io.Params().TgaCompressed = compressed;
  io.Params().TgaGrayscale = grey;
  io.Params().TgaImageId = "seed";
  io.Params().TgaAuthor = "robustness";
  TPxMemoryStream stream;
  if (!io.SaveToStream(stream, ftTGA)) throw std::runtime_error("the TGA writer failed on a seed");
  return stream.Data();
}

struct THandMade {
  uint8_t mapType = 0, imageType = 2;
  uint16_t mapLength = 0;
  uint8_t mapBits = 0;
  uint16_t width = 0, height = 0;
  uint8_t depth = 24, descriptor = 0;
  TBytes map, pixels;
  int64_t extensionOffset = -1;  // a footer pointing here when not -1
};

TBytes Build(const THandMade& m) {
  TBytes d = {0, m.mapType, m.imageType, 0, 0};
  Put16(d, m.mapLength);
  d.push_back(m.mapBits);
  Put16(d, 0);
  Put16(d, 0);
  Put16(d, m.width);
  Put16(d, m.height);
  d.push_back(m.depth);
  d.push_back(m.descriptor);
  d.insert(d.end(), m.map.begin(), m.map.end());
  d.insert(d.end(), m.pixels.begin(), m.pixels.end());
  if (m.extensionOffset >= 0) {
    Put16(d, static_cast<uint32_t>(m.extensionOffset));
    Put16(d, static_cast<uint32_t>(m.extensionOffset >> 16));
    d.insert(d.end(), 4, 0);
    const char sig[] = "TRUEVISION-XFILE.";
    d.insert(d.end(), sig, sig + sizeof sig);
  }
  return d;
}

std::vector<TSeed> TgaSeeds() {
  std::vector<TSeed> seeds;
  auto add = [&](const std::string& name, TBytes data) {
    seeds.push_back(MakeSeed("tga/" + name, ftTGA, ".tga", std::move(data)));
  };
  add("1bit", Written(21, 7, 1, 1, false, false, false));
  add("4bit", Written(13, 6, 4, 1, false, false, false));
  add("8bit-map-rle", Written(23, 9, 8, 1, true, false, false));
  add("8bit-grey", Written(17, 5, 8, 1, false, true, false));
  add("24bit-rle", Written(14, 9, 8, 3, true, false, false));
  add("32bit-alpha", Written(9, 6, 8, 3, false, false, true));

  THandMade packets;  // bottom row first, right to left, packets across rows
  packets.imageType = 10;
  packets.width = 5;
  packets.height = 4;
  packets.descriptor = 0x10;
  packets.pixels = {0x86, 1,  2,   3,   0x04, 10,  20,  30,  40,   50,  60,  70,
                    80,   90, 100, 110, 120,  130, 140, 150, 0x87, 200, 201, 202};
  add("24bit-rle-across-rows", Build(packets));

  THandMade map16;  // a 16-bit colour map with 8-bit indices
  map16.mapType = 1;
  map16.imageType = 9;
  map16.mapLength = 6;
  map16.mapBits = 16;
  for (uint32_t v : {0x0000u, 0x7FFFu, 0x83E0u, 0x4C15u, 0x1234u, 0x7C00u}) Put16(map16.map, v);
  map16.depth = 8;
  map16.width = 7;
  map16.height = 3;
  map16.descriptor = 0x20;
  map16.pixels = {0x83, 1, 0x02, 2, 3, 4, 0x8D, 5};
  add("8bit-map16-rle", Build(map16));

  THandMade map32;  // a colour map with alpha
  map32.mapType = 1;
  map32.imageType = 1;
  map32.mapLength = 4;
  map32.mapBits = 32;
  map32.map = {1, 2, 3, 0, 4, 5, 6, 90, 7, 8, 9, 255, 10, 11, 12, 128};
  map32.depth = 8;
  map32.width = 4;
  map32.height = 2;
  map32.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
  add("8bit-map32", Build(map32));

  THandMade colours15;  // 15-bit pixels with an extension offset past the data
  colours15.depth = 15;
  colours15.width = 3;
  colours15.height = 2;
  for (uint32_t v : {0x7C00u, 0x03E0u, 0x001Fu, 0x7FFFu, 0x1234u, 0x0421u})
    Put16(colours15.pixels, v);
  colours15.extensionOffset = 4000;
  add("15bit-far-extension", Build(colours15));

  for (TSeed& s : seeds) {
    // The header's fields one by one, the image ID, and the footer's offsets.
    for (const auto& [begin, end] : std::initializer_list<std::pair<size_t, size_t>>{{0, 1},
                                                                                     {1, 2},
                                                                                     {2, 3},
                                                                                     {3, 5},
                                                                                     {5, 7},
                                                                                     {7, 8},
                                                                                     {12, 14},
                                                                                     {14, 16},
                                                                                     {16, 17},
                                                                                     {17, 18},
                                                                                     {18, 23}})
      AddRange(s, begin, end);
    if (s.Data.size() > 26) AddRange(s, s.Data.size() - 26, s.Data.size() - 18);
  }
  return seeds;
}

}  // namespace

const bool kRegistered = RegisterSeedFamily("tga", ftTGA, TgaSeeds);

}  // namespace ardenvale::robustness
