// Seeds of the WebP family for the robustness sweep and the fuzz harness:
// lossy, lossless and alpha files from our writer, and an animation laid out
// here from the writer's lossless frames (canvas header, frame headers with
// offsets, blending and disposal), which the writer never makes.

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

TBytes Written(int32_t w, int32_t h, bool alpha, bool lossless, int quality, int seed) {
  TPxBitmap image;
  if (!image.Allocate(w, h, px24RGB)) throw std::runtime_error("cannot allocate a WebP seed");
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      image.SetPixel(x, y,
                     MakeRGB(static_cast<uint8_t>(x * 9 + seed), static_cast<uint8_t>(y * 13),
                             static_cast<uint8_t>((x ^ y) * 5 + seed * 3)));
      if (alpha) image.SetAlpha(x, y, static_cast<uint8_t>(40 + x * 7));
    }
  TImageIO io(&image);
  io.Params().WebpLossless = lossless;
  io.Params().WebpQuality = quality;
  TPxMemoryStream stream;
  if (!io.SaveToStream(stream, ftWEBP))
    throw std::runtime_error("the WebP writer failed on a seed");
  return stream.Data();
}

void Put24(TBytes& d, uint32_t v) {
  for (int i = 0; i < 3; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put32(TBytes& d, uint32_t v) {
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Chunk(TBytes& d, const char* tag, const TBytes& payload) {
  d.insert(d.end(), tag, tag + 4);
  Put32(d, static_cast<uint32_t>(payload.size()));
  d.insert(d.end(), payload.begin(), payload.end());
  if (payload.size() % 2) d.push_back(0);
}

struct TFrame {
  TBytes image;  // the chunks after the RIFF header of a still file
  uint32_t x, y, w, h;
  bool blend, dispose;
};

// RIFF, VP8X with the animation and alpha flags, ANIM, one ANMF a frame.
TBytes Animation(uint32_t canvasW, uint32_t canvasH, const std::vector<TFrame>& frames) {
  TBytes body = {'W', 'E', 'B', 'P'};
  TBytes vp8x = {0x12, 0, 0, 0};
  Put24(vp8x, canvasW - 1);
  Put24(vp8x, canvasH - 1);
  Chunk(body, "VP8X", vp8x);
  Chunk(body, "ANIM", {0xFF, 0xFF, 0xFF, 0x00, 0, 0});
  for (const TFrame& f : frames) {
    TBytes anmf;
    Put24(anmf, f.x / 2);
    Put24(anmf, f.y / 2);
    Put24(anmf, f.w - 1);
    Put24(anmf, f.h - 1);
    Put24(anmf, 90);
    anmf.push_back(static_cast<uint8_t>((f.blend ? 0 : 2) | (f.dispose ? 1 : 0)));
    anmf.insert(anmf.end(), f.image.begin() + 12, f.image.end());
    Chunk(body, "ANMF", anmf);
  }
  TBytes d = {'R', 'I', 'F', 'F'};
  Put32(d, static_cast<uint32_t>(body.size()));
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

std::vector<TSeed> WebpSeeds() {
  std::vector<TSeed> seeds;
  auto add = [&](const std::string& name, TBytes data, int32_t pages = 1) {
    TSeed s = MakeSeed("webp/" + name, ftWEBP, ".webp", std::move(data));
    s.PageCount = pages;
    // The RIFF header and the first chunk's header and its first bytes.
    AddRange(s, 4, 8);
    AddRange(s, 12, 20);
    AddRange(s, 20, 32);
    seeds.push_back(std::move(s));
  };
  add("lossy", Written(24, 17, false, false, 70, 1));
  add("lossless", Written(19, 11, false, true, 75, 2));
  add("lossy-alpha", Written(16, 16, true, false, 60, 3));
  add("lossless-alpha", Written(13, 9, true, true, 75, 4));

  const std::vector<TFrame> frames = {
      {Written(20, 14, false, true, 75, 5), 0, 0, 20, 14, false, false},
      {Written(8, 6, true, true, 75, 6), 4, 2, 8, 6, true, true},
      {Written(10, 8, false, false, 50, 7), 10, 6, 10, 8, false, false},
  };
  TSeed anim = MakeSeed("webp/animation", ftWEBP, ".webp", Animation(20, 14, frames));
  anim.PageCount = 3;
  AddRange(anim, 20, 30);  // canvas flags and size
  AddRange(anim, 38, 44);  // background and loop count
  AddRange(anim, 52, 68);  // the first frame's place, size, duration and flags
  seeds.push_back(std::move(anim));
  return seeds;
}

}  // namespace

const bool kRegistered = RegisterSeedFamily("webp", ftWEBP, WebpSeeds);

}  // namespace ardenvale::robustness
