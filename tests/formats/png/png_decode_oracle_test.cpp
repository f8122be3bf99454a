// Our decoding of every PNG colour type and bit depth against ImageMagick's.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "png_test_support.h"

namespace ardenvale::pngtest {
namespace {

// Compares decoded pixels with those ImageMagick reads from the same file. Fixtures() lists the
// files, each either converted by ImageMagick from generated raw samples or assembled by hand.
// MakeFile() produces the bytes, and the test first confirms that the header is of the intended
// kind. Then it decodes the file in both reading modes and looks for the first pixel that differs.
constexpr int32_t kW = 37;  // odd sizes exercise row padding and every Adam7 pass
constexpr int32_t kH = 19;
constexpr int kPixels = kW * kH;

// Deterministic pseudo-random bytes.
std::vector<uint8_t> Noise(size_t count, uint32_t seed) {
  std::vector<uint8_t> out(count);
  for (auto& b : out) {
    // The state wraps at 32 bits. The top byte is taken because the low bits of such a generator
    // repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

// Spreads the levels of a depth over 0 to 255. At depth 2, i = 5 gives level 1 of 0 to 3, hence 1
// * 255 / 3 = 85. The division is exact for depths 1, 2, 4 and 8, so reducing the sample to that
// depth loses nothing.
uint8_t Level(int depth, int i) {
  const int levels = 1 << depth;
  return static_cast<uint8_t>((i % levels) * 255 / (levels - 1));
}

struct Source {
  std::string rawFormat;  // ImageMagick raw coder: gray, graya, rgb, rgba
  int depth;              // 8 or 16 bits a sample
  std::vector<uint8_t> bytes;
};

// Samples are written with 8 bits whatever the depth, and the converter packs them. The i / kW
// term shifts the pattern by one more step on each row, so that rows differ.
Source GreyLevels(int depth) {
  Source s{"gray", 8, {}};
  for (int i = 0; i < kPixels; ++i) s.bytes.push_back(Level(depth, i * 7 + i / kW));
  return s;
}

// Up to Count colours, some of them partly or fully transparent.
Source FewColours(int count, bool alpha, uint32_t seed) {
  const std::vector<uint8_t> colours = Noise(static_cast<size_t>(count) * 3, seed);
  Source s{alpha ? "rgba" : "rgb", 8, {}};
  for (int i = 0; i < kPixels; ++i) {
    // Stays below count, so the image never needs more palette entries than the depth allows. With
    // count 4, pixel 4 gets (20 + 1) % 4 = 1.
    const int c = (i * 5 + i / 3) % count;
    s.bytes.insert(s.bytes.end(), colours.begin() + 3 * c, colours.begin() + 3 * c + 3);
    // Alpha depends on the colour index alone, so each index has a single alpha, as a palette with
    // tRNS requires. With two colours neither is opaque.
    if (alpha) s.bytes.push_back(c == 1 ? 0 : c == 0 ? 100 : 255);
  }
  return s;
}

// Any format other than gray, graya and rgb counts as four channels. For rgb at 16 bits this makes
// 703 * 3 * 2 = 4218 bytes.
Source NoiseSource(const std::string& format, int depth, uint32_t seed) {
  const size_t channels = format == "gray" ? 1 : format == "graya" ? 2 : format == "rgb" ? 3 : 4;
  return Source{format, depth, Noise(kPixels * channels * (depth / 8), seed)};
}

// A hand-made non-interlaced file with a tRNS chunk (ImageMagick will not
// write grey or 16-bit colour-key transparency on request).
std::vector<uint8_t> ColourKeyFile(int depth, int colourType) {
  const int channels = colourType == 2 ? 3 : 1;
  // Rows are padded to whole bytes: 37 pixels of 1 bit take 5 bytes, and 37 RGB pixels of 16 bits
  // take 222.
  const size_t rowBytes = (static_cast<size_t>(kW) * depth * channels + 7) / 8;
  std::vector<uint8_t> raw;
  const std::vector<uint8_t> noise = Noise(rowBytes * kH, 99);
  for (int y = 0; y < kH; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), noise.begin() + static_cast<long>(rowBytes * y),
               noise.begin() + static_cast<long>(rowBytes * (y + 1)));
  }
  std::vector<uint8_t> trns;
  if (channels == 1) {
    // The value of the first pixel, so that the key certainly occurs.
    const int v = depth == 16 ? (raw[1] << 8) | raw[2] : raw[1] >> (8 - depth);
    // A grey key is one 16-bit big-endian number even at low depths. At depth 2 it is the top two
    // bits of raw[1], because raw[0] is the filter byte and the first pixel occupies the high
    // bits.
    trns = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  } else {
    // At depth 16 these six bytes are the three samples of the first pixel, in the byte order that
    // tRNS uses.
    trns.assign(raw.begin() + 1, raw.begin() + 7);
  }
  PngBuilder b;
  b.Ihdr(kW, kH, static_cast<uint8_t>(depth), static_cast<uint8_t>(colourType))
      .Chunk("tRNS", trns)
      .Idat(raw)
      .Iend();
  return b.Bytes();
}

// Exactly one of source and craft is set, and MakeFile() tells the two kinds apart by craft. The
// plain and native formats are what the reader must deliver in the respective mode.
struct Fixture {
  std::string name;
  std::function<Source()> source;               // made by ImageMagick from this ...
  std::string args;                             // ... with these options
  std::function<std::vector<uint8_t>()> craft;  // or built by hand
  Ihdr expected;                                // what the file must be
  TPxPixelFormat plainFormat;
  TPxPixelFormat nativeFormat;
};

std::string Define(int colourType, int depth) {
  return "-define png:color-type=" + std::to_string(colourType) +
         " -define png:bit-depth=" + std::to_string(depth);
}

std::vector<Fixture> Fixtures() {
  std::vector<Fixture> f;
  auto im = [&](std::string name, std::function<Source()> src, std::string args, Ihdr ihdr,
                TPxPixelFormat plain, TPxPixelFormat native) {
    f.push_back({std::move(name), std::move(src), std::move(args), nullptr, ihdr, plain, native});
  };
  auto hand = [&](std::string name, std::function<std::vector<uint8_t>()> craft, Ihdr ihdr,
                  TPxPixelFormat plain, TPxPixelFormat native) {
    f.push_back({std::move(name), nullptr, "", std::move(craft), ihdr, plain, native});
  };
  // Every ImageMagick fixture is made twice, once plain and once with Adam7; the suffix keeps the
  // names, and so the temporary files, apart.
  for (int interlace : {0, 1}) {
    const std::string il = interlace ? " -interlace PNG" : "";
    const std::string sfx = interlace ? "_adam7" : "";
    for (int d : {1, 2, 4, 8}) {
      // One-bit grey stays px1g in both modes. Depths 2 and 4 have no native format of their own
      // here and expand to 24 bits.
      const TPxPixelFormat plain = d == 1 ? px1g : px24RGB;
      const TPxPixelFormat native = d == 1 ? px1g : d == 8 ? px8g : px24RGB;
      im(
          "grey" + std::to_string(d) + sfx, [d] { return GreyLevels(d); }, Define(0, d) + il,
          {kW, kH, d, 0, interlace, false}, plain, native);
      // PNG8 must stay the last option, since MakeFile() recognises it only at the end of the
      // string. The colour count is 1 << d, so the palette fits the depth.
      im(
          "palette" + std::to_string(d) + sfx, [d] { return FewColours(1 << d, false, 7u + d); },
          "-define png:bit-depth=" + std::to_string(d) + il + " PNG8",
          {kW, kH, d, 3, interlace, false}, px24RGB, d == 8 ? px8p : px24RGB);
      im(
          "palette" + std::to_string(d) + "_trns" + sfx,
          [d] { return FewColours(1 << d, true, 17u + d); },
          "-define png:bit-depth=" + std::to_string(d) + il + " PNG8",
          {kW, kH, d, 3, interlace, true}, px24RGB, d == 8 ? px8p : px24RGB);
    }
    // Native mode keeps 16 bits for grey and RGB without an alpha channel; the 16-bit fixtures
    // with one are expected as px24RGB.
    im(
        "grey16" + sfx, [] { return NoiseSource("gray", 16, 3); }, Define(0, 16) + il,
        {kW, kH, 16, 0, interlace, false}, px24RGB, px16g);
    im(
        "greyalpha8" + sfx, [] { return NoiseSource("graya", 8, 4); }, Define(4, 8) + il,
        {kW, kH, 8, 4, interlace, false}, px24RGB, px24RGB);
    im(
        "greyalpha16" + sfx, [] { return NoiseSource("graya", 16, 5); }, Define(4, 16) + il,
        {kW, kH, 16, 4, interlace, false}, px24RGB, px24RGB);
    im(
        "rgb8" + sfx, [] { return NoiseSource("rgb", 8, 6); }, Define(2, 8) + il,
        {kW, kH, 8, 2, interlace, false}, px24RGB, px24RGB);
    im(
        "rgb16" + sfx, [] { return NoiseSource("rgb", 16, 7); }, Define(2, 16) + il,
        {kW, kH, 16, 2, interlace, false}, px24RGB, pxRGB48);
    im(
        "rgba8" + sfx, [] { return NoiseSource("rgba", 8, 8); }, Define(6, 8) + il,
        {kW, kH, 8, 6, interlace, false}, px24RGB, px24RGB);
    im(
        "rgba16" + sfx, [] { return NoiseSource("rgba", 16, 9); }, Define(6, 16) + il,
        {kW, kH, 16, 6, interlace, false}, px24RGB, px24RGB);
  }
  // The handmade files are never interlaced, and the colour key does not change which pixel format
  // is expected.
  for (int d : {1, 2, 4, 8, 16}) {
    const TPxPixelFormat plain = d == 1 ? px1g : px24RGB;
    const TPxPixelFormat native = d == 1 ? px1g : d == 8 ? px8g : d == 16 ? px16g : px24RGB;
    hand(
        "grey" + std::to_string(d) + "_trns", [d] { return ColourKeyFile(d, 0); },
        {kW, kH, d, 0, 0, true}, plain, native);
  }
  hand(
      "rgb8_trns", [] { return ColourKeyFile(8, 2); }, {kW, kH, 8, 2, 0, true}, px24RGB, px24RGB);
  hand(
      "rgb16_trns", [] { return ColourKeyFile(16, 2); }, {kW, kH, 16, 2, 0, true}, px24RGB,
      pxRGB48);
  return f;
}

// Returns an empty vector when the conversion fails, which the test treats as an error.
std::vector<uint8_t> MakeFile(const Fixture& fx, const TTempDir& dir) {
  if (fx.craft) return fx.craft();
  const Source src = fx.source();
  const auto raw = dir / (fx.name + ".raw");
  const auto png = dir / (fx.name + ".png");
  WriteFileBytes(raw, src.bytes);
  // "... PNG8" ends the options with a coder prefix for the output name.
  std::string args = fx.args;
  std::string prefix;
  // Turns the trailing option into a prefix, so that the output argument becomes PNG8:'path'. The
  // five characters removed include the space.
  if (args.size() >= 5 && args.substr(args.size() - 5) == " PNG8") {
    args.resize(args.size() - 5);
    prefix = "PNG8:";
  }
  // Raw samples carry no header, so size, depth, byte order and channel layout all have to be
  // stated on the command line.
  const std::string cmd = "convert -size " + std::to_string(kW) + "x" + std::to_string(kH) +
                          " -depth " + std::to_string(src.depth) + " -endian MSB " + src.rawFormat +
                          ":'" + raw + "' " + args + " " + prefix + "'" + png + "'";
  if (RunStatus(cmd) != 0) return {};
  return ReadFileBytes(png);
}

// Samples are stored low byte first. In pxRGB48, channel 1 of pixel 2 is at bytes 14 and 15. In
// px16g the channel is ignored, as there is one sample per pixel.
uint16_t NativeSample(const TPxBitmap& b, int32_t x, int32_t y, int c) {
  const uint8_t* row = b.Scanline(y);
  switch (b.PixelFormat()) {
    case px16g:
      return static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
    case pxRGB48:
      return static_cast<uint16_t>(row[6 * x + 2 * c] | (row[6 * x + 2 * c + 1] << 8));
    default:
      return 0;
  }
}

// First pixel where our image differs from ImageMagick's, or empty.
std::string FirstMismatch(const TPxBitmap& b, const Oracle& o) {
  // Wide formats are compared with all 16 bits, because Pixel() returns only 8-bit colour.
  const bool wide = b.PixelFormat() == px16g || b.PixelFormat() == pxRGB48;
  for (int32_t y = 0; y < o.height; ++y)
    for (int32_t x = 0; x < o.width; ++x) {
      const TRGB p = b.Pixel(x, y);
      const int ours[4] = {wide ? NativeSample(b, x, y, 0) : p.r,
                           wide ? NativeSample(b, x, y, b.PixelFormat() == px16g ? 0 : 1) : p.g,
                           wide ? NativeSample(b, x, y, b.PixelFormat() == px16g ? 0 : 2) : p.b,
                           b.Alpha(x, y)};
      for (int c = 0; c < 4; ++c) {
        // The oracle holds 16-bit samples. Against 8-bit output only the high byte counts, so
        // 0xABCD is compared as 0xAB; alpha is treated this way in the wide formats too.
        const int theirs = (wide && c < 3) ? o.At(x, y, c) : o.At(x, y, c) >> 8;
        if (ours[c] != theirs) {
          std::ostringstream s;
          s << "pixel (" << x << "," << y << ") channel "
            << "RGBA"[c] << ": ours " << ours[c] << ", ImageMagick " << theirs;
          return s.str();
        }
      }
    }
  return {};
}

TEST(PngDecodeOracle, EveryColourTypeAndDepthMatchesImageMagick) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TTempDir dir;
  for (const Fixture& fx : Fixtures()) {
    SCOPED_TRACE(fx.name);
    const std::vector<uint8_t> bytes = MakeFile(fx, dir);
    ASSERT_FALSE(bytes.empty());
    // ImageMagick may choose another colour type or depth than requested. Without these checks a
    // fixture could pass while testing something other than its name says.
    const Ihdr h = ParseIhdr(bytes);
    ASSERT_EQ(h.depth, fx.expected.depth);
    ASSERT_EQ(h.colourType, fx.expected.colourType);
    ASSERT_EQ(h.interlace, fx.expected.interlace);
    ASSERT_EQ(h.hasTrns, fx.expected.hasTrns);
    const auto path = dir / (fx.name + ".checked.png");
    WriteFileBytes(path, bytes);
    Oracle oracle;
    ASSERT_TRUE(DecodeWithImageMagick(path, oracle));
    ASSERT_EQ(oracle.width, kW);
    ASSERT_EQ(oracle.height, kH);
    // One oracle decode serves both modes. The fixture's own format is asserted first, as it
    // decides how FirstMismatch() reads the samples.
    for (bool native : {false, true}) {
      SCOPED_TRACE(native ? "native" : "common formats");
      ReadResult r;
      ReadPngBytes(bytes, r, native);
      ASSERT_FALSE(r.aborted);
      ASSERT_EQ(r.bitmap.PixelFormat(), native ? fx.nativeFormat : fx.plainFormat);
      EXPECT_EQ(r.params.PngInterlaced, fx.expected.interlace != 0);
      // An empty string means no difference; otherwise the failure message shows the pixel, the
      // channel and both values.
      EXPECT_EQ(FirstMismatch(r.bitmap, oracle), "");
    }
  }
}

}  // namespace
}  // namespace ardenvale::pngtest
