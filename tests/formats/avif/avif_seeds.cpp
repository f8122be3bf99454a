// Seeds of the AVIF family for the robustness sweep and the fuzz harness:
// still files from our writer (with and without alpha, reduced and full
// chroma), and an image sequence coded here with libavif, which the writer
// never makes.

#include <avif/avif.h>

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

// The seed shifts red and blue, so files differ in content as well as in size. Failures throw,
// since this code runs outside a test body and a missing seed must not pass unnoticed.
TBytes Written(int32_t w, int32_t h, bool alpha, int quality, int seed) {
  TPxBitmap image;
  if (!image.Allocate(w, h, px24RGB)) throw std::runtime_error("cannot allocate an AVIF seed");
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      image.SetPixel(x, y,
                     MakeRGB(static_cast<uint8_t>(x * 11 + seed), static_cast<uint8_t>(y * 7),
                             static_cast<uint8_t>(90 + seed)));
      if (alpha) image.SetAlpha(x, y, static_cast<uint8_t>(30 + x * 9));
    }
  TImageIO io(&image);
  io.Params().AvifQuality = quality;
  io.Params().AvifSpeed = 10;
  TPxMemoryStream stream;
  if (!io.SaveToStream(stream, ftAVIF))
    throw std::runtime_error("the AVIF writer failed on a seed");
  return stream.Data();
}

// Codes frames with a fixed quantizer, stopping at the first that libavif refuses. Brightness
// rises by 40 per frame, so the frames really differ; the sums may pass 255 and wrap in the cast,
// as 150 + 45 + 80 = 275 becomes 19.
TBytes Sequence(uint32_t w, uint32_t h, int frames) {
  avifEncoder* encoder = avifEncoderCreate();
  encoder->speed = AVIF_SPEED_FASTEST;
  encoder->minQuantizer = encoder->maxQuantizer = 30;
  bool ok = true;
  for (int f = 0; f < frames && ok; ++f) {
    avifImage* image = avifImageCreate(w, h, 8, AVIF_PIXEL_FORMAT_YUV420);
    avifImageAllocatePlanes(image, AVIF_PLANES_YUV);
    for (int plane = 0; plane < 3; ++plane) {
      // In 4:2:0 the two chroma planes have half the size, rounded up so that an odd last row or
      // column still has a sample.
      const uint32_t ph = plane == 0 ? h : (h + 1) / 2, pw = plane == 0 ? w : (w + 1) / 2;
      // Rows start yuvRowBytes apart, which can be more than the plane's width, so the offset must
      // not be computed from pw.
      for (uint32_t y = 0; y < ph; ++y)
        for (uint32_t x = 0; x < pw; ++x)
          image->yuvPlanes[plane][y * image->yuvRowBytes[plane] + x] = static_cast<uint8_t>(
              plane == 0 ? x * 10 + y * 3 + f * 40 : 128 + f * 10 - plane * 20);
    }
    ok = avifEncoderAddImage(encoder, image, 1, AVIF_ADD_IMAGE_FLAG_NONE) == AVIF_RESULT_OK;
    avifImageDestroy(image);
  }
  avifRWData out = AVIF_DATA_EMPTY;
  ok = ok && avifEncoderFinish(encoder, &out) == AVIF_RESULT_OK;
  avifEncoderDestroy(encoder);
  // The bytes are copied before libavif's buffer is freed, and the error is thrown only after both
  // encoder and buffer are released, so a failure leaks nothing. If coding failed before any
  // output, the buffer is still empty and the copy is too.
  TBytes data(out.data, out.data + out.size);
  avifRWDataFree(&out);
  if (!ok || data.empty()) throw std::runtime_error("libavif wrote no sequence seed");
  return data;
}

std::vector<TSeed> AvifSeeds() {
  std::vector<TSeed> seeds;
  // The page count is given by hand, as the number of images a reader should find: 1 for stills
  // and 3 for the sequence, matching its frame count.
  auto add = [&](const std::string& name, TBytes data, int32_t pages, const char* ext) {
    TSeed s = MakeSeed("avif/" + name, ftAVIF, ext, std::move(data));
    s.PageCount = pages;
    AddRange(s, 0, 16);   // the file type box
    AddRange(s, 16, 64);  // the start of the meta box
    seeds.push_back(std::move(s));
  };
  add("yuv420", Written(20, 14, false, 50, 1), 1, ".avif");
  add("alpha", Written(16, 12, true, 70, 2), 1, ".avif");
  // Quality 100 is what makes the writer keep full chroma; a lower value here would yield another
  // 4:2:0 file.
  add("yuv444", Written(13, 9, false, 100, 3), 1, ".avif");
  add("sequence", Sequence(16, 16, 3), 3, ".avifs");
  return seeds;
}

}  // namespace

// The initialiser is run for its effect: it enters the family during static initialisation, so
// nothing here has to call AvifSeeds by name.
const bool kRegistered = RegisterSeedFamily("avif", ftAVIF, AvifSeeds);

}  // namespace ardenvale::robustness
