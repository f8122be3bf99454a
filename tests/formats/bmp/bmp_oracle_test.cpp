// Our BMP codec against independent ones: files written by ImageMagick and
// netpbm decode to the same pixels in our reader, and files our writer makes
// decode to the same pixels in theirs.

#include <gtest/gtest.h>

#include <functional>

#include "formats/bmp/bmp.h"
#include "imaging/proc/colour_reduce.h"
#include "tests/formats/bmp/bmp_test_util.h"
#include "tests/support/oracle.h"

namespace ardenvale::test {
namespace {

// With 37 pixels no depth below 32 bits fills its row exactly. At 24 bits a row takes 111 bytes
// padded to 112, at 8 bits 37 padded to 40, at 4 bits 19 padded to 20, and at 1 bit 5 padded to 8.
constexpr int32_t kW = 37, kH = 23;  // odd sizes exercise row padding

// Holds one source image in two forms: source_ in memory for the tests that use our writer, and
// src.ppm on disk for the external tools. ExpectSameAsImageMagick then compares decoded files
// pixel by pixel, whichever side wrote them.
class BmpOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureQuantizerInstalled(); }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so nothing below needs
    // to cope with a missing source image or a missing ImageMagick.
    if (!HaveTool("convert") || !HaveTool("mogrify"))
      GTEST_SKIP() << "ImageMagick is not installed";
    ASSERT_TRUE(dir_.Valid());
    FillPattern(source_, kW, kH, 7);
    WriteRefPpm(dir_ / "src.ppm", source_);
  }

  std::string Path(const std::string& name) const { return dir_ / name; }

  // Our decode of File next to ImageMagick's, with alpha when Alpha is set.
  // Keep masks the low bits that our decoder leaves clear (16-bit fields).
  void ExpectSameAsImageMagick(const std::string& file, bool alpha, const std::string& what,
                               TRGB keep = TRGB{255, 255, 255}) {
    // The trace adds the variant's name to any failure below, since the pixel message alone gives
    // only coordinates and colours.
    SCOPED_TRACE(what);
    TReadOptions o;
    o.ignoreAlpha = !alpha;
    auto r = ReadBmpBytes(ReadFileBytes(file), o);
    ASSERT_FALSE(r->aborting);
    TRawRef ref;
    // Raw rgb or rgba output carries no dimensions, so the reference is interpreted with the width
    // and height of our own decode.
    ASSERT_TRUE(ImageMagickDecode(file, alpha ? "rgba" : "rgb", r->bitmap.Width(),
                                  r->bitmap.Height(), Path("im"), ref));
    for (int32_t y = 0; y < ref.height; ++y)
      for (int32_t x = 0; x < ref.width; ++x) {
        // Our side goes through FileColour because a 1-bit buffer may hold bare bits, while
        // ImageMagick has already turned them into palette colours.
        const TRGB ours = FileColour(*r, x, y), theirs = ref.Colour(x, y);
        // Only the reference is masked; our value must already have those low bits clear. With a
        // 5-bit red field, keep.r is 0xF8, so a reference red of 255 becomes 248. The initialiser
        // lists blue, green, red, the field order of TRGB, whereas MakeRGB takes red first.
        const TRGB masked{static_cast<uint8_t>(theirs.b & keep.b),
                          static_cast<uint8_t>(theirs.g & keep.g),
                          static_cast<uint8_t>(theirs.r & keep.r)};
        ASSERT_EQ(ours, masked) << "pixel " << x << "," << y << " ours " << int(ours.r) << ","
                                << int(ours.g) << "," << int(ours.b) << " theirs " << int(theirs.r)
                                << "," << int(theirs.g) << "," << int(theirs.b);
        if (alpha) {
          // The reader hands alpha back in a separate mask, and a null mask counts as opaque, so
          // the reference must then be 255 everywhere.
          const uint8_t a = r->mask ? r->mask->GetPixel(x, y) : 255;
          ASSERT_EQ(a, ref.Alpha(x, y)) << "alpha at " << x << "," << y;
        }
      }
  }

  // The colour the file gives a pixel: a 1-bit buffer keeps the stored bits
  // and ColorMap names their colours unless they are black and white.
  static TRGB FileColour(const TReadResult& r, int32_t x, int32_t y) {
    // A black and white palette needs no lookup in either order: the reader has already inverted
    // the bits when white comes first, so the buffer's own colours are right. Looking them up
    // again in a white-first map would swap them back.
    const auto& map = r.params.ColorMap;
    const bool blackWhite =
        map.size() == 2 && ((map[0] == TRGB{} && map[1] == MakeRGB(255, 255, 255)) ||
                            (map[1] == TRGB{} && map[0] == MakeRGB(255, 255, 255)));
    if (r.bitmap.PixelFormat() != px1g || map.size() != 2 || blackWhite)
      return r.bitmap.Pixel(x, y);
    // For any other pair the buffer still reads as black or white, and only its red channel is
    // tested. A set bit reads 255 and selects map[1]; a clear bit reads 0 and selects map[0].
    return map[r.bitmap.Pixel(x, y).r ? 1 : 0];
  }

  TTempDir dir_;
  TPxBitmap source_;
};

// One row per file an external tool writes. The fields after command are what the file must turn
// out to be, so a tool that quietly picks another header, depth or compression fails the test
// instead of weakening its coverage.
struct TToolVariant {
  const char* name;
  // The program looked up before the row is run; the row is passed over when it is absent.
  const char* tool;
  std::string command;  // {src} and {out} are replaced
  int32_t headerKind;
  int bits;
  bool compressed;
  bool alpha;
  TRGB keep = TRGB{255, 255, 255};
};

// Replaces every occurrence of both placeholders with a shell-quoted path. The search starts again
// from the front after each replacement, so a path must not itself contain the placeholder it
// replaces. The command is taken by value and edited in place.
std::string Expand(std::string cmd, const std::string& src, const std::string& out) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{src}", Quote(src)},
                            std::pair<std::string, std::string>{"{out}", Quote(out)}})
    for (size_t p; (p = cmd.find(key)) != std::string::npos;) cmd.replace(p, key.size(), value);
  return cmd;
}

TEST_F(BmpOracle, FilesWrittenByOtherToolsReadIdentically) {
  // The fx expression sets alpha to column / width, from 0 at the left edge to 36/37 at the right.
  // Varying values matter because the reader drops a mask that is entirely 0 or entirely 255.
  const std::string alphaRamp = " -alpha set -channel A -fx 'i/w' +channel ";
  const std::vector<TToolVariant> variants = {
      {"IM OS/2 24-bit", "convert", "convert {src} -define bmp:format=bmp2 {out}", 2, 24, false,
       false},
      {"IM v3 24-bit", "convert", "convert {src} -define bmp:format=bmp3 {out}", 1, 24, false,
       false},
      {"IM v5 24-bit", "convert", "convert {src} {out}", 5, 24, false, false},
      {"IM v4 24-bit grey", "convert", "convert {src} -colorspace gray {out}", 4, 24, false, false},
      {"IM v3 8-bit", "convert",
       "convert {src} -type palette -compress None -define bmp:format=bmp3 {out}", 1, 8, false,
       false},
      {"IM v3 RLE8", "convert",
       "convert {src} -type palette -compress RLE -define bmp:format=bmp3 {out}", 1, 8, true,
       false},
      {"IM v5 RLE8", "convert", "convert {src} -type palette {out}", 5, 8, true, false},
      {"IM OS/2 8-bit", "convert", "convert {src} -type palette -define bmp:format=bmp2 {out}", 2,
       8, false, false},
      {"IM v5 4-bit", "convert", "convert {src} -colors 16 -type palette {out}", 5, 4, false,
       false},
      {"IM v4 1-bit", "convert", "convert {src} -monochrome {out}", 4, 1, false, false},
      {"IM v3 1-bit", "convert", "convert {src} -monochrome -define bmp:format=bmp3 {out}", 1, 1,
       false, false},
      {"IM v5 32-bit alpha", "convert", "convert {src}" + alphaRamp + "{out}", 5, 32, false, true},
      // Bit fields narrower than 8 bits leave the low bits of a channel clear.
      {"IM v5 RGB565", "convert", "convert {src} -define bmp:subtype=RGB565 {out}", 5, 16, false,
       false, TRGB{0xF8, 0xFC, 0xF8}},
      {"IM v5 RGB555", "convert", "convert {src} -define bmp:subtype=RGB555 {out}", 5, 16, false,
       false, TRGB{0xF8, 0xF8, 0xF8}},
      {"netpbm Windows 24-bit", "ppmtobmp", "ppmtobmp -windows -bpp=24 {src} > {out}", 1, 24, false,
       false},
      {"netpbm OS/2 24-bit", "ppmtobmp", "ppmtobmp -os2 -bpp=24 {src} > {out}", 2, 24, false,
       false},
      {"netpbm 8-bit", "pnmquant", "pnmquant 200 {src} | ppmtobmp -bpp=8 > {out}", 1, 8, false,
       false},
      {"netpbm 4-bit", "pnmquant", "pnmquant 16 {src} | ppmtobmp -bpp=4 > {out}", 1, 4, false,
       false},
      {"netpbm OS/2 4-bit", "pnmquant", "pnmquant 16 {src} | ppmtobmp -os2 -bpp=4 > {out}", 2, 4,
       false, false},
      {"netpbm 1-bit", "ppmtobmp", "convert {src} -monochrome pbm:- | ppmtobmp -bpp=1 > {out}", 1,
       1, false, false},
  };
  int run = 0;
  for (const auto& v : variants) {
    if (!HaveTool(v.tool)) continue;
    // Each variant overwrites the same file, so a failed command has to end the test at once;
    // otherwise the previous variant's file would be checked under the new name.
    const std::string out = Path("variant.bmp");
    ASSERT_TRUE(RunTool(Expand(v.command, Path("src.ppm"), out))) << v.name;
    const auto data = ReadFileBytes(out);
    auto r = ReadBmpBytes(data);
    ASSERT_FALSE(r->aborting) << v.name;
    // The variant is what it claims to be.
    EXPECT_EQ(r->params.BmpHeaderVersion, v.headerKind) << v.name;
    // The bit count sits 10 bytes into the 12-byte header and 14 bytes into the longer ones. After
    // the 14-byte file header that gives offsets 24 and 28.
    EXPECT_EQ(LE16At(data, v.headerKind == 2 ? 24 : 28), v.bits) << v.name;
    EXPECT_EQ(r->params.BmpCompressed, v.compressed) << v.name;
    ExpectSameAsImageMagick(out, v.alpha, v.name, v.keep);
    ++run;
  }
  // The table has 14 rows that need only convert, which SetUp has already required, and 6 that
  // need netpbm. Fewer than 14 runs means rows were lost, while a machine without netpbm still
  // passes.
  EXPECT_GE(run, 14);
}

TEST_F(BmpOracle, HandMadeRle4ReadsLikeImageMagick) {
  // ImageMagick writes no RLE4, so the file is made here: runs, absolute
  // runs with and without pad, a delta, end of line and end of bitmap.
  TBmpSpec s;
  // Seven 4-bit pixels end in half a byte, so both the alternating run and the absolute run have
  // to stop on an odd pixel.
  s.width = 7;
  s.height = 3;
  s.bitsPerPixel = 4;
  s.compression = 2;
  for (int i = 0; i < 16; ++i)
    s.palette.push_back(MakeRGB(static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 9),
                                static_cast<uint8_t>(i * 5)));
  s.pixels = {7, 0x1A, 0,    0,                                // bottom: 1 A 1 A 1 A 1
              0, 5,    0x23, 0x45, 0x60, 0,    2, 0x77, 0, 0,  // 2 3 4 5 6 pad, run 7 7
              0, 2,    2,    0,    3,    0xBC, 0, 1};          // delta +2 columns, run B C B, EOB
  const std::string file = Path("rle4.bmp");
  WriteFileBytes(file, BuildBmp(s));
  ExpectSameAsImageMagick(file, false, "RLE4");
  auto r = ReadBmpBytes(BuildBmp(s));
  // A check that does not depend on ImageMagick. The delta skips columns 0 and 1 of the top row,
  // the run B C B covers columns 2 to 4, and so column 3 holds entry 12, which is (192, 147, 60).
  EXPECT_EQ(r->bitmap.Pixel(3, 0), s.palette[0xC]);
}

// --- files we write, read by ImageMagick and netpbm

struct TOurVariant {
  const char* name;
  // Receives an empty bitmap and must give it both size and content, since a new one is passed for
  // each variant.
  std::function<void(TPxBitmap&)> make;
  std::function<void(TIOParams&)> configure;
  // Used on both sides: the writer stores alpha when it is set, and the readers ignore alpha when
  // it is not.
  bool keepAlpha;
  int bits;
  bool lossless;  // our own decode must give the source pixels back
};

// The depth of the file is bps * spp, for example 8 * 3 = 24 or 4 * 1 = 4, and has to agree with
// the bits column of the same row.
void Params(TIOParams& p, int bps, int spp, bool rle, int kind) {
  p.BitsPerSample = bps;
  p.SamplesPerPixel = spp;
  p.BmpCompressed = rle;
  p.BmpHeaderVersion = kind;
}

TEST_F(BmpOracle, FilesWeWriteReadIdenticallyByImageMagickAndNetpbm) {
  const TPxBitmap& src = source_;
  auto colour = [&src](TPxBitmap& b) { b.Assign(src); };
  auto grey = [&src](TPxBitmap& b) {
    b.Assign(src);
    b.SetPixelFormat(px8g);
  };
  // An indexed image that uses only entries 0 to 15, so it survives both 4-bit and 8-bit storage
  // unchanged. In row 1 the first 12 pixels are all index 1, which suits a run, and then 12, 13,
  // 14, 15, 0, 1 follow, which suits literals.
  auto sixteen = [](TPxBitmap& b) {
    b.Allocate(kW, kH, px8p);
    for (int i = 0; i < 16; ++i)
      b.SetPaletteEntry(i, MakeRGB(static_cast<uint8_t>(i * 17), static_cast<uint8_t>(i * 7),
                                   static_cast<uint8_t>(255 - i * 13)));
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)  // runs and literals for the encoders
        b.Scanline(y)[x] = static_cast<uint8_t>(x < 12 ? (y & 15) : (x * y) % 16);
  };
  auto bits = [&src](TPxBitmap& b) {
    b.Assign(src);
    b.SetPixelFormat(px1g);
  };
  // Diagonal stripes in two colours that are neither black nor white, so the comparison has to
  // take the ColorMap path of FileColour. In row 0, columns 0, 3, 6 and so on are (20, 0, 90).
  auto twoColours = [&src](TPxBitmap& b) {
    b.Assign(src);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        b.SetPixel(x, y, (x + y) % 3 ? MakeRGB(250, 200, 10) : MakeRGB(20, 0, 90));
  };
  // The cast wraps at 256: the last pixel gives 36 * 7 + 22 = 274, stored as 18. Alpha therefore
  // differs between neighbours in a row and is never uniform.
  auto withAlpha = [&src](TPxBitmap& b) {
    b.Assign(src);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) b.SetAlpha(x, y, static_cast<uint8_t>(x * 7 + y));
  };
  // Rows marked as not lossless squeeze grey or 24-bit colour into fewer levels than the source
  // has. For these only the agreement between decoders is checked, not the match with the source.
  const std::vector<TOurVariant> variants = {
      {"24-bit v3", colour, [](TIOParams& p) { Params(p, 8, 3, false, 1); }, false, 24, true},
      {"24-bit OS/2", colour, [](TIOParams& p) { Params(p, 8, 3, false, 2); }, false, 24, true},
      {"24-bit 64-byte header", colour, [](TIOParams& p) { Params(p, 8, 3, false, 3); }, false, 24,
       true},
      {"32-bit alpha", withAlpha, [](TIOParams& p) { Params(p, 8, 4, false, 1); }, true, 32, true},
      {"8-bit grey", grey, [](TIOParams& p) { Params(p, 8, 1, false, 1); }, false, 8, true},
      {"8-bit grey RLE8", grey, [](TIOParams& p) { Params(p, 8, 1, true, 1); }, false, 8, true},
      {"8-bit grey OS/2", grey, [](TIOParams& p) { Params(p, 8, 1, true, 2); }, false, 8, true},
      {"4-bit palette", sixteen, [](TIOParams& p) { Params(p, 4, 1, false, 1); }, false, 4, true},
      {"4-bit palette RLE4", sixteen, [](TIOParams& p) { Params(p, 4, 1, true, 1); }, false, 4,
       true},
      {"8-bit palette RLE8", sixteen, [](TIOParams& p) { Params(p, 8, 1, true, 1); }, false, 8,
       true},
      {"4-bit grey RLE4", grey, [](TIOParams& p) { Params(p, 4, 1, true, 1); }, false, 4, false},
      {"8-bit colour RLE8", colour, [](TIOParams& p) { Params(p, 8, 1, true, 1); }, false, 8,
       false},
      {"4-bit colour", colour, [](TIOParams& p) { Params(p, 4, 1, false, 1); }, false, 4, false},
      {"1-bit", bits, [](TIOParams& p) { Params(p, 1, 1, false, 1); }, false, 1, true},
      {"1-bit two colours", twoColours, [](TIOParams& p) { Params(p, 1, 1, false, 1); }, false, 1,
       true},
  };
  const bool netpbm = HaveTool("bmptopnm");
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    TPxBitmap image;
    v.make(image);
    TIOParams params;
    v.configure(params);
    // Starts as true so that a write which never reports its result counts as failed.
    bool failed = true;
    const auto data = WriteBmpBytes(image, params, v.keepAlpha, &failed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(LE16At(data, params.BmpHeaderVersion == 2 ? 24 : 28), v.bits);
    const std::string file = Path("ours.bmp");
    WriteFileBytes(file, data);
    TReadOptions o;
    o.ignoreAlpha = !v.keepAlpha;
    auto ours = ReadBmpBytes(data, o);
    ASSERT_FALSE(ours->aborting);
    // The lossless check compares with the image handed to the writer, not with source_, because
    // make may already have changed the format or the colours.
    if (v.lossless) {
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
          ASSERT_EQ(FileColour(*ours, x, y), image.Pixel(x, y)) << x << "," << y;
    }
    // No keep mask is passed: none of our variants is 16-bit, so every channel must match in all 8
    // bits.
    ExpectSameAsImageMagick(file, v.keepAlpha, v.name);
    // netpbm knows no 64-byte header.
    if (netpbm && params.BmpHeaderVersion != 3) {
      TRefImage ref;
      ASSERT_TRUE(DecodeWith("bmptopnm " + Quote(file) + " > " + Quote(Path("nb.pnm")),
                             Path("nb.pnm"), ref));
      // The reference is compared with our decode instead of the source image, so the lossy
      // variants are covered as well. ImageMagick and netpbm thus both have to agree with the same
      // decoded result.
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
          ASSERT_EQ(FileColour(*ours, x, y), ref.Colour(x, y)) << "netpbm at " << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace ardenvale::test
