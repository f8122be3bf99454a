// Seeds of the robustness sweep and the fuzz corpus for the PSD reader:
// documents our writer makes (every colour mode, layers with masks,
// metadata, PSB) and layouts it never makes (raw rows, a single layer at an
// offset, no merged image, a negative layer count).

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/psd/psd.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/file_types.h"
#include "imaging/core/stream.h"
#include "tests/imaging/robustness/robustness_seeds.h"

namespace ardenvale::robustness {
namespace {

using TBytes = std::vector<uint8_t>;

uint32_t Be32(const TBytes& d, size_t at) {
  return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) |
         d[at + 3];
}
void Put16(TBytes& d, uint32_t v) {
  d.push_back(static_cast<uint8_t>(v >> 8));
  d.push_back(static_cast<uint8_t>(v));
}
void Put32(TBytes& d, uint32_t v) {
  Put16(d, v >> 16);
  Put16(d, v & 0xFFFF);
}

std::unique_ptr<TPxBitmap> Image(TPxPixelFormat format, int32_t w, int32_t h, uint32_t seed) {
  auto b = std::make_unique<TPxBitmap>();
  b->Allocate(w, h, format);
  uint32_t s = seed;
  for (int32_t y = 0; y < h; ++y)
    for (int64_t i = 0; i < b->RowLen(); ++i) {
      s = s * 1103515245u + 12345u;
      // Runs and literals both: every fourth row repeats one value.
      b->Scanline(y)[i] = static_cast<uint8_t>(y % 4 == 0 ? seed : s >> 24);
    }
  return b;
}

TBytes Write(const TPxBitmap& image, TIOParams& params, const psd::TPsdLayerList& layers = {}) {
  TPxMemoryStream stream;
  bool aborting = false;
  TProgressRec progress(aborting);
  psd::WritePsd(stream, params, progress, layers, image);
  if (aborting) throw std::runtime_error("the PSD writer failed on a seed");
  return stream.Data();
}

// Marks the header, the section lengths, each resource block's head, the
// layer records and the head of the merged image.
void MarkFields(TSeed& s, bool psb = false) {
  const TBytes& d = s.Data;
  AddRange(s, 0, 26);
  size_t p = 26;
  AddRange(s, p, p + 4);
  p += 4 + Be32(d, p);
  AddRange(s, p, p + 4);
  const size_t resourcesEnd = p + 4 + Be32(d, p);
  for (size_t q = p + 4; q + 12 <= resourcesEnd;) {
    AddRange(s, q, q + 12);
    const uint32_t size = Be32(d, q + 8);
    q += 12 + size + size % 2;
  }
  p = resourcesEnd;
  const size_t lengthBytes = psb ? 8 : 4;
  const uint64_t layers = psb ? (uint64_t{Be32(d, p)} << 32 | Be32(d, p + 4)) : Be32(d, p);
  // The section length, the layer information length, the count and the
  // records (at most 400 bytes of them).
  AddRange(s, p, p + std::min<uint64_t>(2 * lengthBytes + 2 + 400, lengthBytes + layers));
  const size_t merged = p + lengthBytes + layers;
  AddRange(s, merged, merged + 2 + 32);
}

TSeed Seed(const std::string& name, TBytes data, bool psb = false) {
  TSeed s = MakeSeed("psd/" + name, ftPSD, psb ? ".psb" : ".psd", std::move(data));
  MarkFields(s, psb);
  return s;
}

// --- layouts our writer does not make

// A grey document with raw rows, one layer with alpha at (1, 1) and, when
// Merged is false, version information saying there is no merged image.
TBytes HandMadeGrey(int16_t layerCount, bool merged) {
  const int32_t w = 6, h = 4;
  TBytes d = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  Put16(d, 1);
  Put32(d, h);
  Put32(d, w);
  Put16(d, 8);
  Put16(d, 1);
  Put32(d, 0);
  TBytes resources;
  if (!merged) {
    for (char c : std::string("8BIM")) resources.push_back(static_cast<uint8_t>(c));
    Put16(resources, 1057);
    Put16(resources, 0);
    Put32(resources, 5);
    Put32(resources, 1);
    resources.push_back(0);
    resources.push_back(0);
  }
  Put32(d, static_cast<uint32_t>(resources.size()));
  d.insert(d.end(), resources.begin(), resources.end());

  TBytes info;
  Put16(info, static_cast<uint16_t>(layerCount));
  const int layers = layerCount < 0 ? -layerCount : layerCount;
  for (int i = 0; i < layers; ++i) {
    Put32(info, 1);      // top
    Put32(info, 1 + i);  // left
    Put32(info, 3);      // bottom
    Put32(info, 4 + i);  // right
    Put16(info, 2);
    Put16(info, 0xFFFF);
    Put32(info, 2 + 6);
    Put16(info, 0);
    Put32(info, 2 + 6);
    for (char c : std::string("8BIMnorm")) info.push_back(static_cast<uint8_t>(c));
    info.insert(info.end(), {200, 0, 0, 0});
    Put32(info, 12);
    Put32(info, 0);
    Put32(info, 0);
    info.insert(info.end(), {3, 'L', 'y', 'r'});
  }
  for (int i = 0; i < layers; ++i)
    for (int c = 0; c < 2; ++c) {
      Put16(info, 0);
      for (int k = 0; k < 6; ++k) info.push_back(static_cast<uint8_t>(40 * c + 30 * k + i));
    }
  Put32(d, static_cast<uint32_t>(info.size() + 4 + 4));
  Put32(d, static_cast<uint32_t>(info.size()));
  d.insert(d.end(), info.begin(), info.end());
  Put32(d, 0);
  Put16(d, 0);
  for (int i = 0; i < w * h; ++i) d.push_back(static_cast<uint8_t>(i * 9));
  return d;
}

std::vector<TSeed> PsdSeeds() {
  std::vector<TSeed> seeds;
  auto plain = [&](const std::string& name, TPxPixelFormat format, int32_t w, int32_t h) {
    auto image = Image(format, w, h, static_cast<uint32_t>(seeds.size() + 3));
    if (format == px8p)
      for (int i = 0; i < 256; ++i)
        image->Palette()[static_cast<size_t>(i)] =
            TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), 9};
    TIOParams params;
    seeds.push_back(Seed(name, Write(*image, params)));
  };
  plain("bitmap", px1g, 19, 5);
  plain("indexed", px8p, 9, 6);
  plain("grey16", px16g, 7, 5);
  plain("cmyk", pxCMYK, 8, 4);
  plain("lab", pxCIELab, 6, 5);
  plain("rgb-fourth-channel", px32RGB, 5, 4);

  // RGB with layers, a mask and metadata.
  {
    auto merged = Image(px24RGB, 10, 8, 21);
    psd::TPsdLayerList layers(3);
    layers[0].Bitmap = Image(px24RGB, 10, 8, 22);
    layers[1].Bitmap = Image(px24RGB, 4, 3, 23);
    layers[1].Bitmap->AlphaChannel()->Fill(128);
    layers[1].PosX = 3;
    layers[1].PosY = 2;
    layers[1].Name = "upper";
    layers[1].Opacity = 0.5;
    layers[2].Bitmap = Image(px8g, 3, 2, 24);
    layers[2].IsMask = true;
    layers[2].PosX = 2;
    layers[2].PosY = 1;
    TIOParams params;
    params.SetDpi(72);
    // The layers make the image, so a load parses every record.
    params.PsdHasMergedImage = false;
    params.InputProfile = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'I', 'C', 'C'};
    params.XMP = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    params.IPTC.push_back({2, 120, {'c', 'a', 'p'}});
    seeds.push_back(Seed("rgb-layers-metadata", Write(*merged, params, layers)));
  }
  // 16-bit layers in the large-document variant.
  {
    auto merged = Image(pxRGB48, 6, 5, 31);
    psd::TPsdLayerList layers(1);
    layers[0].Bitmap = Image(pxRGB48, 4, 4, 32);
    layers[0].PosX = 1;
    TIOParams params;
    params.PsdLargeDocument = true;
    TSeed s = Seed("rgb16-layer-psb", Write(*merged, params, layers), true);
    seeds.push_back(std::move(s));
  }
  seeds.push_back(Seed("grey-raw-single-layer", HandMadeGrey(1, true)));
  seeds.push_back(Seed("grey-raw-no-merged-image", HandMadeGrey(2, false)));
  seeds.push_back(Seed("grey-raw-negative-count", HandMadeGrey(-2, false)));
  return seeds;
}

[[maybe_unused]] const bool kRegistered = RegisterSeedFamily("psd", ftPSD, PsdSeeds);

}  // namespace
}  // namespace ardenvale::robustness
