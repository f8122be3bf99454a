// Seeds of the robustness sweep and the fuzz harness for the PCX reader:
// every layout our writer makes, and the plane layouts it never makes.

#include <stdexcept>

#include "formats/register_formats.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"
#include "tests/formats/pcx/pcx_test_util.h"
#include "tests/imaging/robustness/robustness_seeds.h"

namespace ardenvale::robustness {
namespace {

using TBytes = std::vector<uint8_t>;

// A pattern with flat runs on the left and busy pixels on the right.
void Pattern(TPxBitmap& b, int32_t w, int32_t h, TPxPixelFormat format) {
  if (!b.Allocate(w, h, format)) throw std::runtime_error("cannot allocate a seed image");
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int v = x < w / 3 ? 7 : x * 23 + y * 11;
      b.SetPixel(x, y,
                 format == px1g ? ((x / 2 + y) % 3 ? 0xFFFFFFu : 0u)
                                : RGBToRGB24(MakeRGB(static_cast<uint8_t>(v % 13 * 19),
                                                     static_cast<uint8_t>(y * 17),
                                                     static_cast<uint8_t>(255 - v % 7 * 30))));
    }
}

TBytes Save(TPxBitmap& image, int32_t bits, int32_t samples, bool compressed,
            bool streamHeader = false) {
  formats::RegisterBuiltinFormats();
  TImageIO io(&image);
  io.Params().BitsPerSample = bits;
  io.Params().SamplesPerPixel = samples;
  io.Params().PcxCompressed = compressed;
  io.StreamHeaders = streamHeader;
  TPxMemoryStream stream;
  if (!io.SaveToStream(stream, ftPCX)) throw std::runtime_error("the PCX writer failed on a seed");
  return stream.Data();
}

// Hand-made layouts: Bits per pixel in Planes, pixel index (x + y) mod the
// palette's size.
TBytes HandMade(uint8_t bits, uint8_t planes, int32_t w, int32_t h) {
  test::TPcxFile s;
  s.bits = bits;
  s.planes = planes;
  s.width = w;
  s.height = h;
  const int indexBits = planes > 1 && bits == 1 ? planes : bits;
  for (int i = 0; i < 16; ++i)
    s.headerPalette.push_back(MakeRGB(static_cast<uint8_t>(i * 16), static_cast<uint8_t>(i * 7),
                                      static_cast<uint8_t>(255 - i * 9)));
  const int32_t line = test::PlaneLineOf(s);
  for (int32_t y = 0; y < h; ++y) {
    TBytes row(static_cast<size_t>(line * planes), 0);
    for (int32_t x = 0; x < w; ++x) {
      if (bits == 8) {
        for (int k = 0; k < planes; ++k)
          row[k * line + x] = static_cast<uint8_t>(x * 30 + y * 5 + k * 60);
        continue;
      }
      const int index = (x + y) % (1 << indexBits);
      if (planes > 1) {
        for (int k = 0; k < planes; ++k)
          if ((index >> k) & 1) row[k * line + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else {
        const int bit = x * bits;
        row[bit / 8] |= static_cast<uint8_t>(index << (8 - bits - bit % 8));
      }
    }
    s.lines.insert(s.lines.end(), row.begin(), row.end());
  }
  return test::BuildPcx(s);
}

std::vector<TSeed> PcxSeeds() {
  std::vector<TSeed> seeds;
  auto add = [&seeds](const std::string& name, TBytes data) {
    seeds.push_back(MakeSeed("pcx/" + name, ftPCX, ".pcx", std::move(data)));
    TSeed& s = seeds.back();
    AddRange(s, 0, 128);
    // The 256-colour palette and its marker at the end.
    if (s.Data[3] == 8 && s.Data[65] == 1) AddRange(s, s.Data.size() - 769, s.Data.size());
  };
  TPxBitmap bilevel, colour;
  Pattern(bilevel, 21, 7, px1g);
  Pattern(colour, 19, 9, px24RGB);
  add("1bit", Save(bilevel, 1, 1, true));
  add("4bit", Save(colour, 4, 1, true));
  add("8bit", Save(colour, 8, 1, true));
  add("8bit-raw", Save(colour, 8, 1, false));
  add("24bit", Save(colour, 8, 3, true));
  add("24bit-raw", Save(colour, 8, 3, false));
  add("planar-16-colours", HandMade(1, 4, 13, 5));
  add("planar-8-colours", HandMade(1, 3, 9, 4));
  add("packed-2bit", HandMade(2, 1, 11, 3));
  add("rgba", HandMade(8, 4, 7, 3));
  TBytes coloured = HandMade(1, 1, 12, 3);  // red and blue, not black and white
  coloured[16] = 255, coloured[17] = 0, coloured[18] = 0;
  coloured[19] = 0, coloured[20] = 0, coloured[21] = 255;
  add("1bit-coloured", coloured);

  // Behind the driver's stream header: loads only as a stream.
  seeds.push_back(MakeSeed("pcx/stream-header", ftPCX, ".pcx", Save(colour, 8, 3, true, true)));
  seeds.back().StreamHeader = true;
  seeds.back().FileForm = false;
  AddRange(seeds.back(), 0, 12 + 128);
  return seeds;
}

const bool kRegistered = RegisterSeedFamily("pcx", ftPCX, PcxSeeds);

}  // namespace
}  // namespace ardenvale::robustness
