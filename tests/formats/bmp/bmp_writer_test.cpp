// Writer behaviour: headers, depths, palettes, run-length encoding, alpha
// and failure on a short write.

#include <gtest/gtest.h>

#include "formats/bmp/bmp.h"
#include "imaging/core/global_settings.h"
#include "imaging/proc/colour_reduce.h"
#include "tests/formats/bmp/bmp_test_util.h"
#include "tests/support/oracle.h"

namespace ardenvale::test {
namespace {

const TRGB kRed = MakeRGB(255, 0, 0), kBlue = MakeRGB(0, 0, 255);

// A run's count is one byte, so 300 equal pixels become a run of 255 and a run of 45, and 0, 0
// ends the row.
TEST(BmpRle8Encoder, LongRunsAndLongLiterals) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> same(300, 7);
  EncodeRle8Row(same.data(), 300, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{255, 7, 45, 7, 0, 0}));

  std::vector<uint8_t> diff(256);
  for (int i = 0; i < 256; ++i) diff[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  out.clear();
  EncodeRle8Row(diff.data(), 256, out);
  // Escape and count (2), 255 literal bytes, one pad, a run of one for the 256th pixel (2) and the
  // end of the row (2): 262 bytes. The literal's values 0 to 254 therefore fill out[2] to
  // out[256].
  ASSERT_EQ(out.size(), 2u + 255 + 1 + 2 + 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[256], 254);
  EXPECT_EQ(out[257], 0);  // pad after an odd literal
  EXPECT_EQ((std::vector<uint8_t>(out.end() - 4, out.end())), (std::vector<uint8_t>{1, 255, 0, 0}));

  // Two different pixels are two runs of one.
  const uint8_t two[] = {4, 9};
  out.clear();
  EncodeRle8Row(two, 2, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 4, 1, 9, 0, 0}));
}

TEST(BmpRle4Encoder, LiteralsPackTwoPixelsPerByte) {
  std::vector<uint8_t> out;
  // The count is in pixels, not bytes: three pixels take two bytes, and the unused low half of the
  // second is 0.
  const uint8_t three[] = {1, 2, 3};
  EncodeRle4Row(three, 3, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 3, 0x12, 0x30, 0, 0}));
  out.clear();
  const uint8_t mixed[] = {5, 5, 5, 6, 7, 1, 2, 3, 4, 9};
  EncodeRle4Row(mixed, 10, out);
  // Run of three 5s, then a literal of 7 pixels: 4 data bytes (even, no pad).
  EXPECT_EQ(out, (std::vector<uint8_t>{3, 0x55, 0, 7, 0x67, 0x12, 0x34, 0x90, 0, 0}));
  out.clear();
  // After a 0 byte, the values 0, 1 and 2 are escape codes, so a literal needs at least three
  // pixels. A pair goes out as a run of 2 instead, whose two halves alternate: 0x34 gives 3, then
  // 4.
  const uint8_t pair[] = {3, 4};
  EncodeRle4Row(pair, 2, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{2, 0x34, 0, 0}));
  out.clear();
  const uint8_t five[] = {1, 2, 3, 4, 5};
  EncodeRle4Row(five, 5, out);
  // 3 data bytes: odd, so one pad byte.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 5, 0x12, 0x34, 0x50, 0, 0, 0}));
}

// Reads a file back through our reader.
std::unique_ptr<TReadResult> RoundTrip(TPxBitmap& b, TIOParams& p, bool keepAlpha = false) {
  // Starts as true, so the check below passes only if the write really reported success.
  bool failed = true;
  // The writer stores the palette it used in p.ColorMap, which is why p is not const and why
  // callers inspect it after the round trip.
  const auto data = WriteBmpBytes(b, p, keepAlpha, &failed);
  EXPECT_FALSE(failed);
  TReadOptions o;
  o.ignoreAlpha = !keepAlpha;
  return ReadBmpBytes(data, o);
}

// Offsets below are from the start of the file, so a field at byte n of the info header is found
// at 14 + n. Only kinds 2 and 3 change the header's length here; the others all give 40 bytes.
TEST(BmpWrite, HeaderFieldsForEachKind) {
  TPxBitmap b;
  FillPattern(b, 5, 3);
  struct Case {
    int32_t kind;
    uint32_t infoSize;
  };
  for (const Case c :
       {Case{0, 40}, Case{1, 40}, Case{2, 12}, Case{3, 64}, Case{4, 40}, Case{5, 40}}) {
    TIOParams p;
    p.BmpHeaderVersion = c.kind;
    p.SetDpi(96);
    bool failed = true;
    const auto d = WriteBmpBytes(b, p, false, &failed);
    ASSERT_FALSE(failed);
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(LE16At(d, 0), 0x4D42);
    EXPECT_EQ(LE32At(d, 2), d.size());
    EXPECT_EQ(LE32At(d, 14), c.infoSize);
    EXPECT_EQ(LE32At(d, 10), 14 + c.infoSize);
    if (c.infoSize == 12) {
      // Width and height are 16-bit values in this header, which moves the bit count to byte 24
      // instead of 28.
      EXPECT_EQ(LE16At(d, 18), 5);
      EXPECT_EQ(LE16At(d, 20), 3);
      EXPECT_EQ(LE16At(d, 24), 24);
    } else {
      EXPECT_EQ(LE32At(d, 18), 5u);
      EXPECT_EQ(LE32At(d, 22), 3u);  // positive: bottom row first
      EXPECT_EQ(LE16At(d, 28), 24);
      EXPECT_EQ(LE32At(d, 30), 0u);
      // Five pixels of 3 bytes are 15, padded to 16 per row, for three rows.
      EXPECT_EQ(LE32At(d, 34), 16u * 3);
      // 96 dpi is 96 / 0.0254 = 3779.5 pixels per metre, rounded up.
      EXPECT_EQ(LE32At(d, 38), 3780u);
      EXPECT_EQ(LE32At(d, 46), 0u);  // colours used
      EXPECT_EQ(LE32At(d, 50), 0u);
      // Covers the extra 24 bytes of the 64-byte header, which must be zero; with 40 bytes the
      // loop does not run.
      for (size_t i = 54; i < 14 + c.infoSize; ++i) EXPECT_EQ(d[i], 0) << i;
    }
    auto r = ReadBmpBytes(d);
    ASSERT_FALSE(r->aborting);
    EXPECT_TRUE(SamePixels(r->bitmap, b));
  }
}

TEST(BmpWrite, TopDownSourceIsWrittenBottomUp) {
  TBmpSpec s;
  s.width = 1;
  // A negative height says that the top row is stored first. Each row below is one pixel in blue,
  // green, red order plus a pad byte.
  s.height = -2;
  s.pixels = {0, 0, 255, 0, 255, 0, 0, 0};  // red on top
  auto r = ReadBmpBytes(BuildBmp(s));
  TIOParams p;
  const auto d = WriteBmpBytes(r->bitmap, p, false);
  EXPECT_EQ(static_cast<int32_t>(LE32At(d, 22)), 2);
  EXPECT_EQ(d[54 + 4], 0);    // second stored row (the top) starts with blue 0 ...
  EXPECT_EQ(d[54 + 6], 255);  // ... and red 255
}

TEST(BmpWrite, PaletteDepthsFromGreyAndPaletteImages) {
  // px8g: 8 bits writes the grey itself with a ramp; 4 bits trunc(g x 16 / 256).
  TPxBitmap grey;
  ASSERT_TRUE(grey.Allocate(4, 2, px8g));
  const uint8_t values[] = {0, 17, 128, 255};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) grey.Scanline(y)[x] = values[x];
  TIOParams p8;
  p8.BitsPerSample = 8;
  p8.SamplesPerPixel = 1;
  auto r = RoundTrip(grey, p8);
  ASSERT_EQ(p8.ColorMap.size(), 256u);
  EXPECT_EQ(p8.ColorMap[17], MakeRGB(17, 17, 17));
  EXPECT_TRUE(SamePixels(r->bitmap, grey));

  // Four bits cannot give the greys back exactly: entry 15 is 15 x 16 = 240, so white returns
  // darker. That is why this part checks the palette and the stored bytes instead of comparing
  // images.
  TIOParams p4;
  p4.BitsPerSample = 4;
  p4.SamplesPerPixel = 1;
  const auto d = WriteBmpBytes(grey, p4, false);
  EXPECT_EQ(LE16At(d, 28), 4);
  EXPECT_EQ(LE32At(d, 46), 16u);
  EXPECT_EQ(LE32At(d, 50), 16u);
  ASSERT_EQ(p4.ColorMap.size(), 16u);
  EXPECT_EQ(p4.ColorMap[15], MakeRGB(240, 240, 240));
  // The first pixel of each pair sits in the high half of the byte, so the four pixels of a row
  // fill two bytes.
  const size_t pixels = 14 + 40 + 16 * 4;
  EXPECT_EQ(d[pixels], 0x01);      // 0 -> 0, 17 -> 1
  EXPECT_EQ(d[pixels + 1], 0x8F);  // 128 -> 8, 255 -> 15

  // px8p: its own palette entries and indices.
  TPxBitmap pal;
  ASSERT_TRUE(pal.Allocate(3, 1, px8p));
  pal.SetPaletteEntry(0, kRed);
  pal.SetPaletteEntry(1, kBlue);
  pal.SetPaletteEntry(2, MakeRGB(1, 2, 3));
  pal.Scanline(0)[0] = 2;
  pal.Scanline(0)[1] = 0;
  pal.Scanline(0)[2] = 1;
  // The same image must survive both storage forms, and the reader must report which one it met.
  for (const bool rle : {false, true}) {
    TIOParams p;
    p.BitsPerSample = 4;
    p.BmpCompressed = rle;
    r = RoundTrip(pal, p);
    EXPECT_EQ(r->params.BmpCompressed, rle);
    EXPECT_TRUE(SamePixels(r->bitmap, pal)) << rle;
  }
}

TEST(BmpWrite, PaletteImageWithIndicesAbove15KeepsItsColoursAtFourBits) {
  TPxBitmap pal;
  ASSERT_TRUE(pal.Allocate(2, 1, px8p));
  // Both indices have 8 as their low four bits (40 = 0x28, 200 = 0xC8). Merely cutting them down
  // would merge red and blue, so the writer has to renumber the entries in use.
  pal.SetPaletteEntry(40, kRed);
  pal.SetPaletteEntry(200, kBlue);
  pal.Scanline(0)[0] = 40;
  pal.Scanline(0)[1] = 200;
  TIOParams p;
  p.BitsPerSample = 4;
  auto r = RoundTrip(pal, p);
  ASSERT_FALSE(r->aborting);
  EXPECT_TRUE(SamePixels(r->bitmap, pal));
}

TEST(BmpWrite, ColourImageGetsTheQuantisersPalette) {
  EnsureQuantizerInstalled();
  // Ten distinct colours fit a 16-entry palette exactly, in order of first
  // appearance.
  TPxBitmap b;
  // Colours depend on x alone, so the three rows repeat the same ten; x = 9, for example, gives
  // (225, 83, 81).
  ASSERT_TRUE(b.Allocate(10, 3, px24RGB));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 10; ++x)
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(x * 25), static_cast<uint8_t>(200 - x * 13),
                         static_cast<uint8_t>(x * x)));
  for (const bool rle : {false, true}) {
    TIOParams p;
    p.BitsPerSample = 4;
    p.BmpCompressed = rle;
    auto r = RoundTrip(b, p);
    ASSERT_FALSE(r->aborting);
    // The palette has its full 2^4 entries although ten colours occur. Entries 0 and 9 must match
    // the first and last columns, which pins the order of first appearance.
    ASSERT_EQ(p.ColorMap.size(), 16u);
    EXPECT_EQ(p.ColorMap[0], b.Pixel(0, 0));
    EXPECT_EQ(p.ColorMap[9], b.Pixel(9, 0));
    EXPECT_TRUE(SamePixels(r->bitmap, b)) << rle;
  }
  // A grey colour image gets the grey ramp: entry i is 256 / 2^d x i.
  TPxBitmap grey;
  ASSERT_TRUE(grey.Allocate(3, 1, px24RGB));
  grey.SetPixel(0, 0, MakeRGB(0, 0, 0));
  grey.SetPixel(1, 0, MakeRGB(100, 100, 100));
  grey.SetPixel(2, 0, MakeRGB(255, 255, 255));
  TIOParams p;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 8;
  auto r = RoundTrip(grey, p);
  // At 8 bits the ramp's step is 256 / 256 = 1, so each grey is its own index and the round trip
  // loses nothing.
  EXPECT_EQ(p.ColorMap[100], MakeRGB(100, 100, 100));
  EXPECT_TRUE(SamePixels(r->bitmap, grey));
}

TEST(BmpWrite, CompressedRowsEndWithEndOfBitmap) {
  TPxBitmap grey;
  ASSERT_TRUE(grey.Allocate(300, 2, px8g));
  grey.Fill(9);
  TIOParams p;
  p.SamplesPerPixel = 1;
  p.BmpCompressed = true;
  const auto d = WriteBmpBytes(grey, p, false);
  EXPECT_EQ(LE32At(d, 30), 1u);
  const size_t pixels = 14 + 40 + 256 * 4;
  // Each row takes 6 bytes, including its 0, 0 ending, and 0, 1 closes the bitmap: 14 bytes in
  // all. The image size field must hold this packed size, not the 600 bytes of plain pixels.
  const std::vector<uint8_t> expected = {255, 9, 45, 9, 0, 0, 255, 9, 45, 9, 0, 0, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + static_cast<long>(pixels), d.end()), expected);
  EXPECT_EQ(LE32At(d, 34), expected.size());
  // The 12-byte header has no compression field: rows are stored plainly.
  p.BmpHeaderVersion = 2;
  const auto core = WriteBmpBytes(grey, p, false);
  EXPECT_EQ(core.size(), 14u + 12 + 256 * 3 + 300 * 2);
}

TEST(BmpWrite, OneBitFromTwoColourImageDarkestFirst) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(3, 2, px24RGB));
  b.Fill(static_cast<double>(RGBToColor(MakeRGB(250, 250, 0))));  // light yellow first
  // Yellow stays at (0, 0), so ordering the palette by first appearance would put it at entry 0
  // and fail the check below.
  b.SetPixel(1, 0, kBlue);
  b.SetPixel(2, 1, kBlue);
  TIOParams p;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  const auto d = WriteBmpBytes(b, p, false);
  ASSERT_EQ(p.ColorMap.size(), 2u);
  EXPECT_EQ(p.ColorMap[0], kBlue);
  EXPECT_EQ(p.ColorMap[1], MakeRGB(250, 250, 0));
  auto r = ReadBmpBytes(d);
  // This format shows only black and white, so the bitmap reveals the stored bits while the real
  // colours come back in params.ColorMap.
  ASSERT_EQ(r->bitmap.PixelFormat(), px1g);
  // Bits as written: blue (entry 0) is 0.
  EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(0, 0, 0));
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(r->params.ColorMap, p.ColorMap);
}

TEST(BmpWrite, OneBitFromManyColoursUsesBlackAndWhite) {
  TPxBitmap b;
  FillPattern(b, 6, 4);
  TIOParams p;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  const auto d = WriteBmpBytes(b, p, false);
  EXPECT_EQ(p.ColorMap, (std::vector<TRGB>{MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)}));
  TPxBitmap expected;
  expected.Assign(b);
  // The bitmap's own conversion is the reference: the writer must choose the same black or white
  // for every pixel.
  expected.SetPixelFormat(px1g);
  EXPECT_TRUE(SamePixels(ReadBmpBytes(d)->bitmap, expected));
}

TEST(BmpWrite, AlphaMergedOverWhiteUnlessKept) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(2, 1, px24RGB));
  b.SetPixel(0, 0, MakeRGB(0, 0, 0));
  b.SetPixel(1, 0, MakeRGB(200, 100, 0));
  // Fully transparent black must turn white, which shows that the hidden colour does not leak into
  // the file.
  b.SetAlpha(0, 0, 0);
  b.SetAlpha(1, 0, 128);
  TIOParams p;
  const auto d = WriteBmpBytes(b, p, false);
  EXPECT_EQ(LE16At(d, 28), 24);
  auto r = ReadBmpBytes(d);
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(255, 255, 255));
  // Alpha 128 keeps 128/255 of the colour and adds 127 of white: red is 200 x 128 / 255 + 127 =
  // 227.4, stored as 227; green gives 177 and blue 127.
  EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(227, 177, 127));
  // The caller's image is unchanged.
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(0, 0, 0));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.Alpha(1, 0), 128);

  const auto kept = WriteBmpBytes(b, p, true);
  EXPECT_EQ(LE16At(kept, 28), 32);
  TReadOptions o;
  // With alpha kept, the colours come back unblended and the alpha arrives in a separate mask,
  // whose values equal those set above.
  r = ReadBmpBytes(kept, o);
  EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(200, 100, 0));
  ASSERT_TRUE(r->mask);
  EXPECT_EQ(r->mask->GetPixel(0, 0), 0);
  EXPECT_EQ(r->mask->GetPixel(1, 0), 128);
}

TEST(BmpWrite, WritesOtherFormatsThroughTrueColour) {
  for (const TPxPixelFormat f : {px1g, px8g, px16g, pxRGB48, px32RGB}) {
    TPxBitmap src;
    FillPattern(src, 7, 3);
    // Converted before writing, so the comparison is with what this format retained of the
    // pattern, not with the pattern itself.
    src.SetPixelFormat(f);
    TIOParams p;
    auto r = RoundTrip(src, p);
    ASSERT_FALSE(r->aborting) << int(f);
    EXPECT_TRUE(SamePixels(r->bitmap, src)) << int(f);
  }
}

TEST(BmpWrite, ProgressRunsFromZeroBelowHundred) {
  TPxBitmap b;
  FillPattern(b, 2, 4);
  TIOParams p;
  std::vector<int> progress;
  WriteBmpBytes(b, p, false, nullptr, &progress);
  // Four rows give 100 x row / 4 for rows 0 to 3; the finishing 100 is not reported by the writer.
  EXPECT_EQ(progress, (std::vector<int>{0, 25, 50, 75}));
}

// Accepts writes up to a limit, then only part of one.
class TShortStream final : public TPxStream {
 public:
  explicit TShortStream(int64_t limit) : limit_(limit) {}
  int64_t Read(void*, int64_t) override { return 0; }
  // A returned count below the requested one is the only sign of failure. The limit is a position,
  // not a total: with limit 200 at position 198, a write of 10 stores 2, and further writes there
  // store 0.
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min(count, limit_ - pos_));
    // Seek moves only pos_, so the inner stream has to be brought to the same place before each
    // write.
    inner_.Seek(pos_);
    inner_.Write(buffer, n);
    pos_ += n;
    return n;
  }
  int64_t Seek(int64_t position) override { return pos_ = position; }
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return inner_.Size(); }
  const std::vector<uint8_t>& Data() const { return inner_.Data(); }

 private:
  TPxMemoryStream inner_;
  int64_t limit_;
  int64_t pos_ = 0;
};

TEST(BmpWrite, ShortWriteSetsAbortAndLeavesSizesUnpatched) {
  TPxBitmap b;
  FillPattern(b, 10, 10);
  // The whole file would be 54 + 10 x 32 = 374 bytes, so the headers fit and the write fails among
  // the pixel rows.
  TShortStream stream(200);
  bool aborting = false;
  TProgressRec progress(aborting);
  TIOParams p;
  WriteBmp(stream, b, p, false, progress);
  EXPECT_TRUE(aborting);
  ASSERT_GE(stream.Data().size(), 14u);
  // Bytes 2 and 10 lie below the limit, so patching them would still succeed after the failure.
  // Zeros here show that the writer stopped without doing so.
  EXPECT_EQ(LE32At(stream.Data(), 2), 0u);
  EXPECT_EQ(LE32At(stream.Data(), 10), 0u);
}

TEST(BmpWrite, ResourceFormRoundTrip) {
  TPxBitmap b;
  FillPattern(b, 3, 3);
  TIOParams p;
  auto file = WriteBmpBytes(b, p, false);
  // Dropping the 14-byte file header also drops the pixel offset, so the reader must work out
  // where the pixels start from the info header.
  std::vector<uint8_t> resource(file.begin() + 14, file.end());
  TReadOptions o;
  o.headerless = true;
  auto r = ReadBmpBytes(resource, o);
  ASSERT_FALSE(r->aborting);
  EXPECT_TRUE(SamePixels(r->bitmap, b));
}

}  // namespace
}  // namespace ardenvale::test
