// Plugs the PSD codec into the load and save driver (type 24), and decides
// what a load delivers: the merged image, or the layers flattened.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/psd/psd.h"
#include "formats/psd/psd_internal.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"

namespace ardenvale::psd {

namespace {

// A load comes in through ReadPsdFile: a preview only fills the parameters, anything else goes to
// LoadPsdImage. That asks ReadPsd for the merged image together with the layers, then either keeps
// the merged image, with the transparency of a sole layer, or has FlattenLayers draw the layers on
// a canvas of the document's size. Saving goes straight to WritePsd. The blend table translates
// between file keys and Operation codes; flattening does not consult it and blends normally
// whatever the code. Register_psd has to run before the driver can reach these functions.
struct TBlendKey {
  // Four key bytes and a terminator, so that BlendKeyOfCode can return the array as a C string.
  char key[5];
  int32_t code;
};
// Both lookups take the first match, so keys and codes must stay unique, and codes must stay below
// 128 to be found. Short keys are padded with a space because four bytes are compared.
constexpr TBlendKey kBlendKeys[] = {
    {"norm", 0},  {"diff", 2},  {"fdiv", 3},  {"mul ", 4},  {"lite", 8},
    {"dark", 9},  {"scrn", 11}, {"smud", 13}, {"over", 14}, {"hLit", 15},
    {"sLit", 17}, {"div ", 18}, {"idiv", 19}, {"vLit", 25}, {"pLit", 27},
    {"lLit", 30}, {"hue ", 34}, {"sat ", 35}, {"colr", 36}, {"lum ", 37},
};

int ImageLayerCount(const TPsdLayerList& layers) {
  return static_cast<int>(
      std::count_if(layers.begin(), layers.end(), [](const TPsdLayer& l) { return !l.IsMask; }));
}

// The image's alpha channel becomes the layer's transparency placed at the
// layer's position: transparent outside the layer, opaque where the layer
// has no alpha channel of its own.
void TakeLayerTransparency(TPxBitmap& image, const TPsdLayer& layer) {
  TPxBitmap* alpha = image.AlphaChannel();
  const TPxBitmap& b = *layer.Bitmap;
  const TPxBitmap* layerAlpha = b.AlphaChannelIfAny();
  // Both ends are clamped to the image, in 64 bits so that position plus width cannot overflow. A
  // layer 50 wide at -10 in an image 100 wide gives x0 = 0 and x1 = 40, and copying starts at
  // layer sample 10.
  const int64_t x0 = std::clamp<int64_t>(layer.PosX, 0, image.Width());
  const int64_t x1 = std::clamp<int64_t>(int64_t{layer.PosX} + b.Width(), 0, image.Width());
  for (int32_t y = 0; y < image.Height(); ++y) {
    uint8_t* a = alpha->Scanline(y);
    // The row is cleared first, so rows above or below the layer can simply be left.
    std::memset(a, 0, static_cast<size_t>(image.Width()));
    const int64_t ly = int64_t{y} - layer.PosY;
    if (ly < 0 || ly >= b.Height() || x0 >= x1) continue;
    if (layerAlpha) {
      const uint8_t* s = layerAlpha->Scanline(static_cast<int32_t>(ly));
      std::memcpy(a + x0, s + (x0 - layer.PosX), static_cast<size_t>(x1 - x0));
    } else {
      std::memset(a + x0, 255, static_cast<size_t>(x1 - x0));
    }
  }
}

}  // namespace

int32_t BlendCodeOfKey(const uint8_t key[4]) {
  for (const TBlendKey& k : kBlendKeys)
    if (std::memcmp(k.key, key, 4) == 0) return k.code;
  return 0;
}

const char* BlendKeyOfCode(int32_t code) {
  // 130 gives 2 and so "diff"; the remainder of a negative code is negative or zero, and a
  // negative one matches no entry.
  const int32_t c = code % 128;
  for (const TBlendKey& k : kBlendKeys)
    if (k.code == c) return k.key;
  return "norm";
}

void FlattenLayers(const TPsdLayerList& layers, int32_t width, int32_t height, TPxBitmap& out) {
  if (!out.Allocate(width, height, px24RGB)) return;
  for (int32_t y = 0; y < height; ++y)
    std::memset(out.Scanline(y), 0, static_cast<size_t>(out.RowLen()));
  out.FillAlpha(0);
  TPxBitmap* outAlpha = out.AlphaChannel();
  for (const TPsdLayer& layer : layers) {
    if (layer.IsMask || !layer.Visible || !layer.Bitmap || layer.Bitmap->IsEmpty()) continue;
    const TPxBitmap* src = layer.Bitmap.get();
    // The layers are const, so a layer in another format is converted on a copy that lives for
    // this one pass.
    TPxBitmap rgb;
    if (src->PixelFormat() != px24RGB) {
      rgb.Assign(*src);
      rgb.SetPixelFormat(px24RGB);
      src = &rgb;
    }
    const TPxBitmap* srcAlpha = src->AlphaChannelIfAny();
    // Opacity becomes a weight of 0 to 255: 0.5 gives 127.5, rounded to 128.
    const auto opacity = static_cast<int>(std::lround(std::clamp(layer.Opacity, 0.0, 1.0) * 255.0));
    const int64_t x0 = std::max<int64_t>(layer.PosX, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{layer.PosX} + src->Width(), width);
    const int64_t y0 = std::max<int64_t>(layer.PosY, 0);
    const int64_t y1 = std::min<int64_t>(int64_t{layer.PosY} + src->Height(), height);
    for (int64_t y = y0; y < y1; ++y) {
      const auto sy = static_cast<int32_t>(y - layer.PosY);
      const uint8_t* s = src->Scanline(sy);
      const uint8_t* sa = srcAlpha ? srcAlpha->Scanline(sy) : nullptr;
      uint8_t* d = out.Scanline(static_cast<int32_t>(y));
      uint8_t* da = outAlpha->Scanline(static_cast<int32_t>(y));
      for (int64_t x = x0; x < x1; ++x) {
        const int64_t sx = x - layer.PosX;
        // Normal blending of straight (not premultiplied) colours.
        const int a = ((sa ? sa[sx] : 255) * opacity + 127) / 255;
        // A sample without weight leaves the canvas alone; this also keeps total above zero for
        // the division below.
        if (a == 0) continue;
        // What still shows of the canvas. With a = 128 over an opaque pixel, under is 127 and
        // total 255; a colour of 200 over 100 then gives (200 * 128 + 100 * 127 + 127) / 255 =
        // 150.
        const int under = (da[x] * (255 - a) + 127) / 255;
        const int total = a + under;
        for (int c = 0; c < 3; ++c) {
          const int value = s[3 * sx + c] * a + d[3 * x + c] * under;
          d[3 * x + c] = static_cast<uint8_t>((value + total / 2) / total);
        }
        da[x] = static_cast<uint8_t>(total);
      }
    }
  }
}

void LoadPsdImage(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  // Transparency left on the bitmap by an earlier image must not end up on this one.
  bitmap.RemoveAlphaChannel(false);
  TPsdLayerList layers;
  const bool selected = !params.PsdSelectedLayer.empty();
  // There is no layered view to take the layers: asking for them, or for one
  // of them, gives them flattened.
  ReadPsd(stream, &bitmap, params, &layers, params.PsdLoadLayers || selected, progress);
  if (progress.Aborted()) return;
  const int images = ImageLayerCount(layers);
  // With a layer selected, or several layers loaded, ReadPsd leaves the merged image unread, and
  // control goes on to the flattening below.
  if (!bitmap.IsEmpty() && (params.PsdHasMergedImage || images == 0 || params.LoadThumbnail())) {
    // A thumbnail is left as it is: the layer's position and size are in document pixels, not
    // thumbnail pixels.
    if (images == 1 && !params.LoadThumbnail()) {
      const auto layer =
          std::find_if(layers.begin(), layers.end(), [](const TPsdLayer& l) { return !l.IsMask; });
      TakeLayerTransparency(bitmap, *layer);
    }
    return;
  }
  if (images > 0) {
    TPxBitmap flat;
    FlattenLayers(layers, params.Width, params.Height, flat);
    if (flat.IsEmpty())
      return progress.Fail(frOutOfMemory, "flattened image of " + std::to_string(params.Width) +
                                              " x " + std::to_string(params.Height));
    bitmap.Assign(flat);
    return;
  }
  progress.Fail(frCorrupt, selected ? "no layer named \"" + params.PsdSelectedLayer + "\""
                                    : "the document holds neither a merged image nor layers");
}

}  // namespace ardenvale::psd

namespace ardenvale::formats {

namespace {

void ReadPsdFile(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                 bool previewOnly, std::unique_ptr<TPxMask>&) {
  // A null bitmap makes ReadPsd stop after the image resources, before layers and pixels.
  if (previewOnly) {
    psd::ReadPsd(stream, nullptr, params, nullptr, false, progress);
  } else {
    psd::LoadPsdImage(stream, bitmap, params, progress);
  }
}

// The converter hands the writer no layers: the merged image only.
void WritePsdFile(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  const TPxMask*) {
  psd::WritePsd(stream, params, progress, {}, bitmap);
}

// The header: signature, version 1 or 2, 1 to 24 channels, depth 1 to 16,
// colour mode below 10.
bool ProbePsd(TByteReader& r) {
  using namespace detect;
  uint8_t h[psd::kHeaderSize];
  // This only screens the header; whether a pair of depth and colour mode can be decoded is
  // settled later by PixelFormatOfDocument.
  if (!ReadAt(r, 0, h, psd::kHeaderSize) || std::memcmp(h, "8BPS", 4) != 0) return false;
  const uint16_t version = U16Of(h + 4, true), channels = U16Of(h + 12, true);
  const uint16_t depth = U16Of(h + 22, true), mode = U16Of(h + 24, true);
  return (version == 1 || version == 2) && channels >= 1 && channels <= psd::kMaxChannels &&
         depth >= 1 && depth <= 16 && mode < 10;
}

}  // namespace

void Register_psd() {
  TFormatModule m;
  m.FileType = ftPSD;
  m.FullName = "Photoshop PSD";
  m.Extensions = "PSD;PSB";
  m.SavePatterns = "*.PSD;*.PSB";
  m.Readable = m.Writable = true;
  m.Probe = ProbePsd;
  m.Read = ReadPsdFile;
  m.Write = WritePsdFile;
  m.KeepsAlpha = true;
  m.KeepsSourceFormat = true;
  RegisterFormat(std::move(m));
}

}  // namespace ardenvale::formats
