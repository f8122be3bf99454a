// Large images: their image data is filtered and compressed in one piece
// (libdeflate) instead of row by row through libpng. Checked with pngcheck
// and ImageMagick's decoding, for every single filter and each colour type.

#include <gtest/gtest.h>

#include <sstream>

#include "png_test_support.h"

namespace ardenvale::pngtest {
namespace {

// 1024 x 400 colour holds 1.2 MiB of filtered data, above the size where the
// whole image is compressed at once; the grey and palette ones are wider.
struct TKind {
  const char* Name;
  TPxPixelFormat Format;
  int32_t Width;
  int Samples, Bits;
  bool Alpha;
  int ColourType, Depth;
};

const TKind kKinds[] = {
    {"rgb", px24RGB, 1024, 3, 8, false, 2, 8},    {"rgba", px24RGB, 1024, 3, 8, true, 6, 8},
    {"grey", px8g, 2900, 1, 8, false, 0, 8},      {"grey16", px16g, 1500, 1, 16, false, 0, 16},
    {"rgb48", pxRGB48, 600, 3, 16, false, 2, 16}, {"palette", px24RGB, 2900, 1, 8, false, 3, 8},
};
constexpr int32_t kH = 400;

// Smooth gradients with some noise: what the filters are for.
void Fill(TPxBitmap& b, const TKind& k) {
  ASSERT_TRUE(b.Allocate(k.Width, kH, k.Format));
  uint32_t s = 7;
  const int64_t bytes = int64_t{k.Width} * b.BitCount() / 8;
  for (int32_t y = 0; y < kH; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int64_t i = 0; i < bytes; ++i) {
      s = s * 1103515245u + 12345u;
      row[i] = static_cast<uint8_t>((i / 3 + y) / 4 + (s >> 29));
    }
    // A palette image needs few colours to stay exact.
    if (std::string(k.Name) == "palette")
      for (int64_t i = 0; i < bytes; ++i) row[i] &= 0xC0;
  }
}

TPxMask MaskOf(int32_t w) {
  TPxMask m(w, kH, 8);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < w; ++x) m.SetPixel(x, y, static_cast<uint8_t>((x + 3 * y) % 256));
  return m;
}

// The first pixel where ImageMagick's decoding differs from the image, or "".
std::string Compare(const std::filesystem::path& file, const TPxBitmap& b, const TKind& k,
                    const TPxMask* mask) {
  Oracle o;
  if (!DecodeWithImageMagick(file, o)) return "ImageMagick cannot decode the file";
  if (o.width != b.Width() || o.height != b.Height()) return "ImageMagick reports another size";
  for (int32_t y = 0; y < kH; ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      int expect[4] = {0, 0, 0, 65535};
      if (k.Format == px16g) {
        expect[0] = expect[1] = expect[2] = row[2 * x] | (row[2 * x + 1] << 8);
      } else if (k.Format == pxRGB48) {
        for (int c = 0; c < 3; ++c) expect[c] = row[6 * x + 2 * c] | (row[6 * x + 2 * c + 1] << 8);
      } else {
        const TRGB p = b.Pixel(x, y);
        expect[0] = p.r * 257;
        expect[1] = p.g * 257;
        expect[2] = p.b * 257;
      }
      if (mask) expect[3] = mask->GetPixel(x, y) * 257;
      for (int c = 0; c < 4; ++c) {
        // Fully transparent pixels have no colour to compare.
        if (c < 3 && expect[3] == 0) continue;
        if (o.At(x, y, c) != expect[c]) {
          std::ostringstream s;
          s << "pixel (" << x << "," << y << ") channel " << c << ": expected " << expect[c]
            << ", ImageMagick " << o.At(x, y, c);
          return s.str();
        }
      }
    }
  }
  return {};
}

TEST(PngLargeWrite, EveryFilterAndColourTypeDecodesToTheImage) {
  if (!HaveImageMagick() || !HavePngcheck()) GTEST_SKIP() << "ImageMagick or pngcheck missing";
  TTempDir dir;
  for (const TKind& k : kKinds) {
    TPxBitmap b;
    Fill(b, k);
    const TPxMask mask = MaskOf(k.Width);
    const bool rgb = std::string(k.Name) == "rgb";
    // Every single filter on the colour image; Paeth (the run's choice)
    // elsewhere; level 9 once; the adaptive choice and level 4 stay with
    // libpng's row-by-row writing.
    struct TCase {
      int Filter, Level;
      bool Whole;
    };
    std::vector<TCase> cases = {{2, 5, true}, {2, 4, false}, {5, 5, false}};
    if (rgb) cases.insert(cases.end(), {{0, 5, true}, {1, 5, true}, {3, 5, true}, {4, 9, true}});
    for (const TCase& c : cases) {
      std::ostringstream name;
      name << k.Name << "_f" << c.Filter << "_z" << c.Level;
      SCOPED_TRACE(name.str());
      TIOParams p;
      p.SamplesPerPixel = k.Samples;
      p.BitsPerSample = k.Bits;
      p.PngFilter = c.Filter;
      p.PngCompression = c.Level;
      TPxMemoryStream stream;
      bool aborted = false;
      TProgressRec progress(aborted);
      WritePngStream(stream, b, p, k.Alpha ? &mask : nullptr, progress);
      ASSERT_FALSE(aborted);
      const std::vector<uint8_t>& bytes = stream.Data();
      const Ihdr h = ParseIhdr(bytes);
      EXPECT_EQ(h.colourType, k.ColourType);
      EXPECT_EQ(h.depth, k.Depth);
      // The whole-image data goes out in chunks of 1 MiB, libpng's in many
      // small ones: this tells which way the data took.
      const int idat = CountChunks(bytes, "IDAT");
      EXPECT_EQ(idat <= 2, c.Whole) << idat << " IDAT chunks";
      EXPECT_EQ(CountChunks(bytes, "IEND"), 1);
      const auto path = dir.Path() / (name.str() + ".png");
      ASSERT_TRUE(WriteFileBytes(path, bytes));
      EXPECT_EQ(RunStatus("pngcheck -q '" + path.string() + "'"), 0);
      EXPECT_EQ(Compare(path, b, k, k.Alpha ? &mask : nullptr), "");
    }
  }
}

}  // namespace
}  // namespace ardenvale::pngtest
