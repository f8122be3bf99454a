// Large images: their image data is filtered and compressed in one piece
// (libdeflate) instead of row by row through libpng. Checked with pngcheck
// and ImageMagick's decoding, for every single filter and each colour type.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include <libdeflate.h>
#include <zlib.h>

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

// The IDAT chunks joined: the zlib stream of the image data.
std::vector<uint8_t> ImageDataStream(const std::vector<uint8_t>& png) {
  std::vector<uint8_t> stream;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t length = (size_t{png[at]} << 24) | (size_t{png[at + 1]} << 16) |
                          (size_t{png[at + 2]} << 8) | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
      stream.insert(stream.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    at += length + 12;
  }
  return stream;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& stream, size_t size) {
  std::vector<uint8_t> out(size + 1);
  uLongf length = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())) != Z_OK)
    return {};
  out.resize(length);
  return out;
}

size_t NearOptimalSize(const std::vector<uint8_t>& data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(10);
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
  const size_t size = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  return size;
}

size_t ZlibSize(const std::vector<uint8_t>& data, int strategy) {
  z_stream z{};
  deflateInit2(&z, 5, Z_DEFLATED, MAX_WBITS, 8, strategy);
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const size_t size = z.total_out;
  deflateEnd(&z);
  return size;
}

// Grain takes zlib's runs, which must not come out larger than before (zlib's
// usual strategy for filtered data) nor much larger than libdeflate's parser.
// Drawings keep the parser's bytes exactly, even when they fill only a band
// of an otherwise grainy picture, which spot checks could miss. The larger
// size has the two sides of the comparison on two threads.
TEST(PngLargeWrite, GrainTakesRunsAndDrawingsKeepTheNearOptimalParser) {
  enum class TContent { Grain, Drawing, GrainWithDrawnBand };
  struct TSize {
    int32_t W, H;
  };
  for (const auto [width, height] : {TSize{1200, 900}, TSize{2400, 1250}})
    for (const TContent content :
         {TContent::Grain, TContent::Drawing, TContent::GrainWithDrawnBand}) {
      SCOPED_TRACE(std::to_string(width) + " wide, content " +
                   std::to_string(static_cast<int>(content)));
      TPxBitmap b;
      ASSERT_TRUE(b.Allocate(width, height, px24RGB));
      uint32_t s = 11;
      for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = b.Scanline(y);
        const bool drawn = content == TContent::Drawing ||
                           (content == TContent::GrainWithDrawnBand && y >= 500 && y < 560);
        for (int32_t i = 0; i < width * 3; ++i) {
          s = s * 1103515245u + 12345u;
          // Drawn rows: a few shapes repeated with offsets, as in text.
          row[i] =
              drawn ? static_cast<uint8_t>(((i / 3 + (y % 17) * 5) % 41 < 9) * 200 + (i % 3) * 20)
                    : static_cast<uint8_t>((i / 3 + y) / 5 + (s >> 27));
        }
      }
      TIOParams p;
      p.SamplesPerPixel = 3;
      p.BitsPerSample = 8;
      p.PngFilter = 2;
      p.PngCompression = 5;
      TPxMemoryStream stream;
      bool aborted = false;
      TProgressRec progress(aborted);
      WritePngStream(stream, b, p, nullptr, progress);
      ASSERT_FALSE(aborted);
      const std::vector<uint8_t> packed = ImageDataStream(stream.Data());
      const size_t dataBytes = (size_t(width) * 3 + 1) * size_t(height);
      const std::vector<uint8_t> filtered = Inflate(packed, dataBytes);
      ASSERT_EQ(filtered.size(), dataBytes);
      const size_t parser = NearOptimalSize(filtered);
      if (content == TContent::Grain) {
        EXPECT_LE(packed.size(), ZlibSize(filtered, Z_FILTERED));
        EXPECT_LE(packed.size(), ZlibSize(filtered, Z_DEFAULT_STRATEGY));
        EXPECT_LE(packed.size(), parser + parser / 100);
      } else {
        EXPECT_EQ(packed.size(), parser);
      }
    }
}

}  // namespace
}  // namespace ardenvale::pngtest
