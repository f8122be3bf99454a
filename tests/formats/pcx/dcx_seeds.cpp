// Seeds of the robustness sweep and the fuzz harness for the DCX reader:
// files of several pages made by inserting pages, and a table of the full
// 1024 entries as other writers make it.

#include <stdexcept>

#include "tests/formats/pcx/pcx_test_util.h"
#include "tests/imaging/robustness/robustness_seeds.h"

namespace ardenvale::robustness {
namespace {

using TBytes = std::vector<uint8_t>;

void Pattern(TPxBitmap& b, int32_t w, int32_t h, int seed) {
  if (!b.Allocate(w, h, px24RGB)) throw std::runtime_error("cannot allocate a seed image");
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(x < w / 2 ? 40 : x * 29 + seed),
                         static_cast<uint8_t>(y * 31), static_cast<uint8_t>(seed * 50)));
}

// Pages inserted one after the other at the end; each page's depth by
// Depths (1, 4, 8 or 24 bits).
TBytes Pages(const std::vector<int>& depths) {
  TBytes dcx;
  for (size_t i = 0; i < depths.size(); ++i) {
    TPxBitmap image;
    Pattern(image, 9 + static_cast<int32_t>(i) * 4, 5 + static_cast<int32_t>(i),
            static_cast<int>(i));
    TIOParams params;
    params.BitsPerSample = depths[i] == 24 ? 8 : depths[i];
    params.SamplesPerPixel = depths[i] == 24 ? 3 : 1;
    params.SetImageIndex(static_cast<int32_t>(i));
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxMemoryStream source(dcx), dest;
    if (InsertDcxPage(source, dest, image, params, progress) != static_cast<int32_t>(i) + 1)
      throw std::runtime_error("the DCX writer failed on a seed");
    dcx = dest.Data();
  }
  return dcx;
}

// The table and the header of every page.
void DcxFields(TSeed& s) {
  const TBytes& d = s.Data;
  size_t pos = 4;
  while (pos + 4 <= d.size()) {
    const uint32_t offset = test::LE32At(d, pos);
    pos += 4;
    if (offset == 0 || pos > 4 + 4 * 1024) break;
    AddRange(s, offset, offset + 128);
  }
  AddRange(s, 0, std::min<size_t>(pos, 4 + 4 * 16));
}

std::vector<TSeed> DcxSeeds() {
  std::vector<TSeed> seeds;
  auto add = [&seeds](const std::string& name, TBytes data, int32_t pages) {
    seeds.push_back(MakeSeed("dcx/" + name, ftDCX, ".dcx", std::move(data)));
    seeds.back().PageCount = pages;
    DcxFields(seeds.back());
  };
  add("one-page", Pages({24}), 1);
  add("three-depths", Pages({8, 1, 4}), 3);

  // A table of 1024 entries, two of them used.
  const TBytes small = Pages({24, 8});
  const uint32_t first = test::LE32At(small, 4), second = test::LE32At(small, 8);
  TBytes wide(4 + 4 * 1024, 0);
  std::copy(small.begin(), small.begin() + 4, wide.begin());
  const uint32_t shift = static_cast<uint32_t>(wide.size()) - first;
  for (int i = 0; i < 2; ++i) {
    const uint32_t v = (i == 0 ? first : second) + shift;
    for (int b = 0; b < 4; ++b) wide[4 + 4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  wide.insert(wide.end(), small.begin() + first, small.end());
  add("full-table", wide, 2);
  return seeds;
}

const bool kRegistered = RegisterSeedFamily("dcx", ftDCX, DcxSeeds);

}  // namespace
}  // namespace ardenvale::robustness
