// The single-image writer (sizes and depths) and the list writer: the
// directory they record, the bytes of their entries, and what our reader
// gets back.

#include <gtest/gtest.h>

#include "imaging/core/global_settings.h"
#include "imaging/io/image_io.h"
#include "imaging/proc/colour_reduce.h"
#include "tests/formats/ico/ico_test_util.h"
#include "tests/support/oracle.h"

namespace ardenvale::icotest {
namespace {

using test::FillPattern;

// Reads entry I of an icon file with our reader.
std::unique_ptr<TReadResult> ReadEntry(const TBytes& file, int32_t i) {
  // The index must be set before the read, since it selects the entry. It is captured by value, so
  // the lambda does not depend on the caller's variable.
  return ReadIcon(file, false, [i](TIOParams& p) { p.SetImageIndex(i); });
}

TEST(IcoWriteSizes, ThreeEntriesWithTheirDepths) {
  TPxBitmap image;
  FillPattern(image, 40, 40);
  TIOParams p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  p.SetDpi(96);
  // A stale colour map is put in on purpose. The writer is expected to clear it, which is checked
  // right after the write.
  p.ColorMap = {TRGB{}};
  const int32_t sizes[3] = {16, 32, 48};
  // A bit count of 0 leaves the depth to the parameters: 8 bits times 3 samples makes the second
  // entry 24 bits.
  const int32_t bitCounts[3] = {8, 0, 32};
  for (int i = 0; i < 3; ++i) {
    p.IcoSizes[i][0] = p.IcoSizes[i][1] = sizes[i];
    p.IcoBitCounts[i] = bitCounts[i];
  }
  const TBytes file = WriteSizes(image, p);
  EXPECT_TRUE(p.ColorMap.empty());
  ASSERT_EQ(Get16(file, 0), 0);
  ASSERT_EQ(Get16(file, 2), 1);
  ASSERT_EQ(Get16(file, 4), 3);
  const int depths[3] = {8, 24, 32};
  // The data starts right after the directory, at 6 + 48 = 54. Each round adds the recorded size,
  // so a gap or an overlap between entries shows at the next offset.
  uint32_t expectedOffset = 6 + 3 * 16;
  for (int i = 0; i < 3; ++i) {
    const TDirRecord d = DirRecord(file, static_cast<size_t>(i));
    EXPECT_EQ(d.width, sizes[i]);
    EXPECT_EQ(d.height, sizes[i]);
    // A palette of 256 colours does not fit in the byte and is recorded as 255. For this entry
    // planes and bit count are 0, so the colour count alone gives the depth.
    EXPECT_EQ(d.colours, depths[i] == 8 ? 255 : 0) << i;
    EXPECT_EQ(d.planes, depths[i] >= 24 ? 1 : 0) << i;
    EXPECT_EQ(d.bitCount, depths[i] >= 24 ? depths[i] : 0) << i;
    EXPECT_EQ(d.offset, expectedOffset) << i;
    // The info header: twice the height, the depth, 96 dpi as pixels per metre.
    EXPECT_EQ(Get32(file, d.offset), 40u);
    EXPECT_EQ(Get32(file, d.offset + 4), static_cast<uint32_t>(sizes[i]));
    EXPECT_EQ(Get32(file, d.offset + 8), static_cast<uint32_t>(2 * sizes[i]));
    EXPECT_EQ(Get16(file, d.offset + 14), depths[i]);
    // 96 dpi are 96 / 0.0254 = 3779.5 pixels per metre, rounded up to 3780. The read below must
    // turn this back into exactly 96.
    EXPECT_EQ(Get32(file, d.offset + 24), 3780u);
    // Colour and mask rows are each padded to 4 bytes. At side 16 and 8 bits they take 16 and 4
    // bytes, so the entry has 40 + 1024 + 16 * 20 = 1384 bytes and the next one starts at 1438.
    const uint32_t colourRow = ((sizes[i] * depths[i] + 31) / 32) * 4;
    const uint32_t maskRow = ((sizes[i] + 31) / 32) * 4;
    const uint32_t palette = depths[i] <= 8 ? 4u << depths[i] : 0;
    EXPECT_EQ(d.bytes, 40 + palette + sizes[i] * (colourRow + maskRow)) << i;
    expectedOffset += d.bytes;

    auto r = ReadEntry(file, i);
    ASSERT_FALSE(r->aborting) << i;
    EXPECT_EQ(r->bitmap.Width(), sizes[i]);
    EXPECT_EQ(r->params.DpiX(), 96);
    EXPECT_FALSE(r->mask) << "an opaque image writes an empty AND mask";
  }
  // The end of the last entry must be the end of the file, so nothing may trail behind it.
  EXPECT_EQ(expectedOffset, file.size());
}

TEST(IcoWriteSizes, EightBitEntryReservesBlackForTransparentPixels) {
  TPxBitmap image;
  FillPattern(image, 20, 10);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) image.SetAlpha(x, y, x < 5 ? (x == 4 ? 254 : 0) : 255);
  TIOParams p;
  p.IcoSizes[0][0] = 20;
  p.IcoSizes[0][1] = 10;
  p.IcoBitCounts[0] = 8;
  const TBytes file = WriteSizes(image, p);
  const size_t header = DirRecord(file, 0).offset;
  // The palette is 256 * 4 = 1024 bytes. A colour row of 20 bytes needs no padding, and a mask row
  // of 20 bits takes 4 bytes.
  const size_t palette = header + 40, rows = palette + 1024, mask = rows + 10 * 20;
  EXPECT_EQ(Get32(file, palette), 0u) << "entry 0 is black";
  for (int32_t r = 0; r < 10; ++r)
    for (int32_t x = 0; x < 20; ++x) {
      const bool transparent = x < 5;
      // Rows are stored from the bottom up, but no flip is needed here: whether a pixel is
      // transparent depends on x alone.
      const uint8_t index = file.at(rows + static_cast<size_t>(r) * 20 + x);
      EXPECT_EQ(index == 0, transparent) << x;
      // The leftmost pixel is the highest bit of its byte. Column 4 is in byte 0 and is shifted
      // down by 7 - 4 = 3.
      const bool andBit = (file.at(mask + static_cast<size_t>(r) * 4 + x / 8) >> (7 - x % 8)) & 1;
      EXPECT_EQ(andBit, transparent) << x;
    }
  auto back = ReadEntry(file, 0);
  ASSERT_FALSE(back->aborting);
  ASSERT_TRUE(back->mask);
  EXPECT_EQ(AlphaOf(*back, 4, 3), 0);
  EXPECT_EQ(AlphaOf(*back, 5, 3), 255);
}

TEST(IcoWriteSizes, SidesOf256AndMoreAreRecordedAsZero) {
  TPxBitmap image;
  FillPattern(image, 64, 64);
  TIOParams p;
  // The last pair mixes both kinds: 255 still fits in the byte while 300 is recorded as 0. On
  // reading, the width agrees with the header, yet the height byte 0 must not be taken as the
  // height.
  const int32_t sizes[3][2] = {{256, 256}, {512, 512}, {255, 300}};
  for (int i = 0; i < 3; ++i) {
    p.IcoSizes[i][0] = sizes[i][0];
    p.IcoSizes[i][1] = sizes[i][1];
    p.IcoBitCounts[i] = 24;
  }
  const TBytes file = WriteSizes(image, p);
  for (int i = 0; i < 3; ++i) {
    const TDirRecord d = DirRecord(file, static_cast<size_t>(i));
    EXPECT_EQ(d.width, sizes[i][0] >= 256 ? 0 : sizes[i][0]) << i;
    EXPECT_EQ(d.height, sizes[i][1] >= 256 ? 0 : sizes[i][1]) << i;
    auto r = ReadEntry(file, i);
    ASSERT_FALSE(r->aborting) << i;
    EXPECT_EQ(r->bitmap.Width(), sizes[i][0]) << i;
    EXPECT_EQ(r->bitmap.Height(), sizes[i][1]) << i;
  }
}

TEST(IcoWriteSizes, RoundTripAtEveryDepth) {
  // Sixteen colours and a transparent column: every depth can hold it.
  TPxBitmap image;
  image.Allocate(13, 7, px24RGB);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 13; ++x) {
      // The sum and the product modulo 4 form only eight different pairs, so a 16-colour palette
      // has room to spare for a reserved black. Green is 128 throughout, so no visible pixel is
      // black itself.
      image.SetPixel(x, y,
                     MakeRGB(static_cast<uint8_t>(17 * ((x + y) % 4)), 128,
                             static_cast<uint8_t>(60 * ((x * y) % 4))));
      image.SetAlpha(x, y, x == 12 ? 0 : 255);
    }
  for (const int depth : {4, 8, 24, 32}) {
    TIOParams p;
    p.IcoSizes[0][0] = 13;
    p.IcoSizes[0][1] = 7;
    p.IcoBitCounts[0] = depth;
    const TBytes file = WriteSizes(image, p);
    auto r = ReadEntry(file, 0);
    ASSERT_FALSE(r->aborting) << depth;
    // The product covers both kinds of depth: 4 * 1 and 8 * 1 for palettes, 8 * 3 and 8 * 4 for
    // direct colour.
    EXPECT_EQ(r->params.BitsPerSample * r->params.SamplesPerPixel, depth) << depth;
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 13; ++x) {
        EXPECT_EQ(AlphaOf(*r, x, y), x == 12 ? 0 : 255) << depth;
        if (x < 12) {
          EXPECT_EQ(r->bitmap.Pixel(x, y), image.Pixel(x, y)) << depth << " " << x << "," << y;
        }
      }
  }
  // One bit: a black-and-white image comes back exactly.
  TPxBitmap bw;
  bw.Allocate(13, 7, px1g);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 13; ++x) bw.SetPixel(x, y, (x * 3 + y) % 5 < 2 ? 0xFFFFFFu : 0u);
  TIOParams p;
  p.IcoSizes[0][0] = 13;
  p.IcoSizes[0][1] = 7;
  // The image format settles the depth here, not the entry. The writer also changes the caller's
  // parameters, which is why they are checked after the write.
  p.IcoBitCounts[0] = 0;
  const TBytes file = WriteSizes(bw, p);
  EXPECT_EQ(p.BitsPerSample, 1) << "a px1g image sets the depth to one bit";
  EXPECT_EQ(p.SamplesPerPixel, 1);
  auto r = ReadEntry(file, 0);
  ASSERT_FALSE(r->aborting);
  ASSERT_EQ(r->bitmap.PixelFormat(), px1g);
  EXPECT_TRUE(test::SamePixels(r->bitmap, bw));
}

TEST(IcoWriteSizes, ThirtyTwoBitsKeepPartialAlpha) {
  TPxBitmap image;
  FillPattern(image, 9, 9, 7);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 9; ++x) image.SetAlpha(x, y, static_cast<uint8_t>(x * 30 + y));
  TIOParams p;
  p.IcoSizes[0][0] = p.IcoSizes[0][1] = 9;
  p.IcoBitCounts[0] = 32;
  auto r = ReadEntry(WriteSizes(image, p), 0);
  ASSERT_FALSE(r->aborting);
  ASSERT_TRUE(r->mask);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      EXPECT_EQ(AlphaOf(*r, x, y), x * 30 + y);
      EXPECT_EQ(r->bitmap.Pixel(x, y), image.Pixel(x, y));
    }
}

TEST(IcoWriteSizes, PngEntriesAndResampling) {
  TPxBitmap image;
  FillPattern(image, 100, 60);
  image.FillAlpha(255);
  // One invisible pixel gives the alpha channel something to say. Both entries must come back with
  // alpha, even the one whose directory records 24 bits.
  image.SetAlpha(0, 0, 0);
  TIOParams p;
  p.IcoPng = true;
  p.IcoSizes[0][0] = 256;
  p.IcoSizes[0][1] = 256;
  p.IcoBitCounts[0] = 32;
  p.IcoSizes[1][0] = 50;
  p.IcoSizes[1][1] = 30;
  p.IcoBitCounts[1] = 24;
  const TBytes file = WriteSizes(image, p);
  for (int i = 0; i < 2; ++i) {
    const TDirRecord d = DirRecord(file, static_cast<size_t>(i));
    // These are the first two bytes of the PNG signature. A bitmap entry would start with 40, the
    // size of its info header.
    EXPECT_EQ(file.at(d.offset), 0x89) << i;
    EXPECT_EQ(file.at(d.offset + 1), 'P') << i;
    auto r = ReadEntry(file, i);
    ASSERT_FALSE(r->aborting) << i;
    EXPECT_TRUE(r->params.IcoPng);
    EXPECT_EQ(r->bitmap.Width(), i == 0 ? 256 : 50);
    EXPECT_EQ(r->bitmap.Height(), i == 0 ? 256 : 30);
    EXPECT_TRUE(r->bitmap.HasAlphaChannel()) << i;
  }
  EXPECT_EQ(DirRecord(file, 0).bitCount, 32);
  EXPECT_EQ(DirRecord(file, 1).bitCount, 24);
  // The resampled 50 x 30 entry follows the image (halved: average of 2 x 2).
  auto half = ReadEntry(file, 1);
  // The entry is half as large each way, so (20, 10) lies over (40, 20). Averaging mixes in the
  // neighbours, hence a tolerance of 16 on red and green together instead of equality.
  const TRGB a = half->bitmap.Pixel(20, 10), b = image.Pixel(40, 20);
  EXPECT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g), 16);
}

TEST(IcoWriteSizes, DriverSaveWithoutSizesUsesTheImage) {
  TPxBitmap image;
  image.Allocate(30, 20, px8g);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) image.Scanline(y)[x] = static_cast<uint8_t>(x * 8);
  TImageIO io(&image);
  // No entry sizes are set, so one entry of the image's own 30 x 20 is expected, with 8 * 3 = 24
  // bits from the parameters.
  io.Params().BitsPerSample = 8;
  io.Params().SamplesPerPixel = 3;
  TPxMemoryStream stream;
  ASSERT_TRUE(io.SaveToStream(stream, ftICO));
  EXPECT_EQ(image.PixelFormat(), px24RGB) << "the driver converts the image itself";
  const TBytes& file = stream.Data();
  ASSERT_EQ(Get16(file, 4), 1);
  EXPECT_EQ(DirRecord(file, 0).width, 30);
  EXPECT_EQ(DirRecord(file, 0).bitCount, 24);

  TPxBitmap back;
  TImageIO reader(&back);
  TPxMemoryStream in(file);
  // The type is left open, so the loader has to recognise the icon by its content.
  ASSERT_TRUE(reader.LoadFromStream(in, ftUnknown));
  EXPECT_EQ(reader.Params().FileType, ftICO);
  // The save has already converted the image to 24 bits, so the comparison is with the converted
  // pixels.
  EXPECT_TRUE(test::SamePixels(back, image));
}

// Accepts Limit bytes, then no more.
class TShortStream final : public TPxStream {
 public:
  explicit TShortStream(int64_t limit) : limit_(limit) {}
  int64_t Read(void* b, int64_t n) override { return inner_.Read(b, n); }
  int64_t Write(const void* b, int64_t n) override {
    // Over the limit a write is shortened, not refused: with a limit of 500, 40 bytes at position
    // 490 store 10 and return 10. The caller can notice the failure only by the count. The lower
    // bound of 0 keeps a position past the limit from giving a negative length.
    const int64_t room = std::max<int64_t>(0, limit_ - inner_.Position());
    return inner_.Write(b, std::min(n, room));
  }
  int64_t Seek(int64_t p) override { return inner_.Seek(p); }
  int64_t Position() const override { return inner_.Position(); }
  int64_t Size() const override { return inner_.Size(); }

 private:
  TPxMemoryStream inner_;
  int64_t limit_;
};

TEST(IcoWriteSizes, FailuresCarryTheirReason) {
  TPxBitmap image;
  FillPattern(image, 32, 32);
  struct Case {
    const char* name;
    int32_t width, height;
    int64_t streamLimit;
    TIOFailure want;
  };
  // Each case must fail for its own reason. The last two get a stream of 1 MiB: a width without a
  // height is refused as a size, not replaced by the image's, and 40000 x 40000, or 1.6 billion
  // pixels, must be reported as too large and not as a failed write.
  const Case cases[] = {
      {"short write", 32, 32, 500, frIOError},
      {"zero height", 32, 0, 1 << 20, frUnsupported},
      {"beyond the pixel limit", 40000, 40000, 1 << 20, frTooLarge},
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.IcoSizes[0][0] = c.width;
    p.IcoSizes[0][1] = c.height;
    bool aborting = false;
    TIOStatus status;
    TProgressRec progress(aborting, &status);
    TShortStream stream(c.streamLimit);
    WriteIcoSizes(stream, image, p, progress);
    EXPECT_TRUE(aborting) << c.name;
    EXPECT_EQ(status.Failure.Category, c.want) << c.name;
    EXPECT_FALSE(status.Failure.Detail.empty()) << c.name;
  }
}

TEST(IcoWriteList, OneEntryPerImageInOrder) {
  std::vector<std::unique_ptr<TPxBitmap>> images;
  // The list below keeps plain pointers into both vectors. The parameters get their final size
  // here, and the images sit behind unique_ptr, so no address changes while the vectors are
  // filled.
  std::vector<TIOParams> params(3);
  // The sides go down, so a writer that sorted its entries by size would fail the order check.
  for (const int32_t side : {48, 32, 16}) {
    images.push_back(std::make_unique<TPxBitmap>());
    FillPattern(*images.back(), side, side, static_cast<uint32_t>(side));
  }
  std::vector<TIcoListImage> list;
  for (size_t i = 0; i < 3; ++i) list.push_back({images[i].get(), &params[i]});
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  WriteIcoList(stream, list, progress);
  ASSERT_FALSE(aborting);
  const TBytes& file = stream.Data();
  ASSERT_EQ(Get16(file, 4), 3);
  for (int32_t i = 0; i < 3; ++i) {
    const TDirRecord d = DirRecord(file, static_cast<size_t>(i));
    EXPECT_EQ(d.width, images[static_cast<size_t>(i)]->Width());
    EXPECT_EQ(d.bitCount, 24);
    // 24-bit entries of the list writer record the size of their colour rows.
    EXPECT_EQ(Get32(file, d.offset + 20), d.width * RowBytesOf(d.width, 24));
    auto r = ReadEntry(file, i);
    ASSERT_FALSE(r->aborting);
    EXPECT_TRUE(test::SamePixels(r->bitmap, *images[static_cast<size_t>(i)])) << i;
  }
}

TEST(IcoWriteList, DepthFollowsFormatAlphaAndParameters) {
  // The cases at low depths have to reduce colours, so the quantizer is put in place before the
  // first write.
  EnsureQuantizerInstalled();
  // Twelve colours: every depth from four bits up holds them exactly.
  auto colourful = [](TPxBitmap& b) {
    b.Allocate(11, 6, px24RGB);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 11; ++x)
        b.SetPixel(
            x, y,
            MakeRGB(static_cast<uint8_t>(20 * (x % 4)), static_cast<uint8_t>(90 * (y % 3)), 7));
  };
  struct Case {
    const char* name;
    std::function<void(TPxBitmap&)> make;
    int32_t bitsPerSample, samples;
    int depth;
    // False where the depth cannot hold the colours. Twelve colours at one bit lose most of
    // theirs, so only size and transparency are compared then.
    bool exactColours;
  };
  const std::vector<Case> cases = {
      {"grey image at one bit",
       [](TPxBitmap& b) {
         // The parameters ask for 8 bits, but a grey image of pure black and white is expected at
         // one.
         b.Allocate(11, 6, px8g);
         for (int32_t y = 0; y < 6; ++y)
           for (int32_t x = 0; x < 11; ++x) b.Scanline(y)[x] = x < 5 ? 0 : 255;
       },
       8, 1, 1, true},
      {"partial alpha at 32 bits",
       [&](TPxBitmap& b) {
         colourful(b);
         // A single pixel of alpha 77 raises the entry from the requested 24 bits to 32, since an
         // AND mask cannot express it. Alpha 0 in the next case fits the mask and stays at 24.
         b.SetAlpha(3, 2, 77);
       },
       8, 3, 32, true},
      {"binary alpha at 24 bits",
       [&](TPxBitmap& b) {
         colourful(b);
         b.SetAlpha(3, 2, 0);
       },
       8, 3, 24, true},
      {"palette image at 8 bits",
       [&](TPxBitmap& b) {
         colourful(b);
         b.SetPixelFormat(px8p);
       },
       8, 1, 8, true},
      {"colour image at 4 bits", colourful, 4, 1, 4, true},
      {"colour image with a transparent pixel at 4 bits",
       [&](TPxBitmap& b) {
         colourful(b);
         b.SetAlpha(0, 0, 0);
       },
       4, 1, 4, true},
      {"colour image at 1 bit", colourful, 1, 1, 1, false},
  };
  for (const Case& c : cases) {
    TPxBitmap image;
    c.make(image);
    // The copy is taken before the write, because the list writer must leave the caller's image as
    // it was, even where it reduces colours for the entry.
    TPxBitmap before;
    before.Assign(image);
    TIOParams params;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = c.samples;
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxMemoryStream stream;
    WriteIcoList(stream, {{&image, &params}}, progress);
    ASSERT_FALSE(aborting) << c.name;
    const TBytes& file = stream.Data();
    const TDirRecord d = DirRecord(file, 0);
    EXPECT_EQ(Get16(file, d.offset + 14), c.depth) << c.name;
    EXPECT_EQ(image.PixelFormat(), before.PixelFormat()) << c.name << ": the image is not changed";
    EXPECT_TRUE(test::SamePixels(image, before)) << c.name;

    auto r = ReadEntry(file, 0);
    ASSERT_FALSE(r->aborting) << c.name;
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 11; ++x) {
        const uint8_t alpha = image.HasAlphaChannel() ? image.Alpha(x, y) : 255;
        // Below 32 bits a pixel is opaque or transparent.
        const uint8_t want = c.depth == 32 || alpha == 255 ? alpha : 0;
        EXPECT_EQ(AlphaOf(*r, x, y), want) << c.name << " " << x << "," << y;
        if (c.exactColours && want != 0) {
          EXPECT_EQ(r->bitmap.Pixel(x, y), image.Pixel(x, y)) << c.name << " " << x << "," << y;
        }
      }
  }
  // A palette image is written with its own palette and indices.
  TPxBitmap palette;
  colourful(palette);
  palette.SetPixelFormat(px8p);
  TIOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  WriteIcoList(stream, {{&palette, &params}}, progress);
  const TBytes& file = stream.Data();
  const size_t at = DirRecord(file, 0).offset + 40;
  for (size_t i = 0; i < 256; ++i) {
    const TRGB c = palette.Palette()[i];
    // Palette entries are stored as blue, green, red and a zero byte. Read as a little-endian
    // number, the colour (20, 90, 7) is 0x00145A07.
    EXPECT_EQ(Get32(file, at + 4 * i),
              uint32_t{c.b} | (uint32_t{c.g} << 8) | (uint32_t{c.r} << 16));
  }
  // The pixels follow 256 * 4 = 1024 palette bytes, and the first stored row is the bottom one,
  // row 5 of 6. Equal bytes mean that the indices were copied and not assigned anew.
  const size_t bottomRow = at + 1024;
  for (int32_t x = 0; x < 11; ++x) EXPECT_EQ(file.at(bottomRow + x), palette.Scanline(5)[x]);
}

}  // namespace
}  // namespace ardenvale::icotest
