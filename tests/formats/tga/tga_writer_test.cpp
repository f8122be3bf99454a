// The writer: its run-length coder, the header of each output depth, what
// each depth reads back as, the extension area and footer, and the images
// it refuses.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formats/tga/tga.h"
#include "imaging/proc/colour_reduce.h"
#include "tests/formats/tga/tga_test_util.h"

namespace ardenvale::test {
namespace {

// --- run-length coder

// Decodes packets of Bytes-byte pixels; fails on a packet that reaches past
// Count pixels or on data that ends inside a packet.
::testing::AssertionResult Unpack(const TBytes& packets, int bytes, int32_t count, TBytes& out) {
  // The packets are walked twice over in meaning: `i` moves through the packed bytes while `out`
  // grows in whole pixels, and each packet is checked against both limits before anything is
  // copied.
  size_t i = 0;
  out.clear();
  while (i < packets.size()) {
    // The low seven bits hold the pixel count minus one and the top bit marks a run, so 0x82 is a
    // run of 3 and 0x02 is 3 literal pixels.
    const uint8_t h = packets[i++];
    const int n = (h & 0x7F) + 1;
    if (out.size() / bytes + n > static_cast<size_t>(count))
      return ::testing::AssertionFailure() << "packet at " << i - 1 << " reaches past the row";
    // A run stores one pixel however long it is, a literal stores all of its pixels. With 3-byte
    // pixels 0x81 takes 3 bytes and yields 6, while 0x01 takes 6 and yields 6.
    const size_t take = h & 0x80 ? bytes : static_cast<size_t>(n) * bytes;
    if (i + take > packets.size()) return ::testing::AssertionFailure() << "data ends in a packet";
    // A run appends the same stored pixel n times; a literal appends its whole block once.
    for (int k = 0; k < (h & 0x80 ? n : 1); ++k)
      out.insert(out.end(), packets.begin() + static_cast<ptrdiff_t>(i),
                 packets.begin() + static_cast<ptrdiff_t>(i + take));
    i += take;
  }
  // Packets that stop early pass every check in the loop, so a short row is only caught here.
  if (out.size() != static_cast<size_t>(count) * bytes)
    return ::testing::AssertionFailure() << "decoded " << out.size() / bytes << " pixels";
  return ::testing::AssertionSuccess();
}

// Pins the exact bytes, not just a valid encoding: a coder that splits runs and literals
// differently would still decode correctly but fail here.
TEST(TgaRunLength, PacketsAsTheCoderChoosesThem) {
  const uint8_t A = 0xA1, B = 0xB2, C = 0xC3;
  // A packet holds at most 128 pixels, so 129 different ones need two: header 0x7F with values 0
  // to 127, then header 0x00 with the single value 128.
  TBytes distinct129, distinct129Packed = {0x7F};
  for (int i = 0; i < 129; ++i) distinct129.push_back(static_cast<uint8_t>(i));
  distinct129Packed.insert(distinct129Packed.end(), distinct129.begin(), distinct129.end() - 1);
  distinct129Packed.insert(distinct129Packed.end(), {0x00, 128});
  struct Case {
    const char* name;
    int bytes;
    TBytes pixels;
    TBytes packed;
  };
  // The run of 130 shows the same limit for runs: 0xFF covers 128 pixels and 0x81 the remaining 2.
  // The last two cases show that pixels are compared whole, not byte by byte.
  const Case cases[] = {
      {"literal then run", 1, {A, B, C, C, C}, {0x01, A, B, 0x82, C}},
      {"one pixel", 1, {A}, {0x00, A}},
      {"a pair is a run", 1, {A, A}, {0x81, A}},
      {"literal stops where a pair starts", 1, {A, B, B}, {0x00, A, 0x81, B}},
      {"alternating", 1, {A, B, A, B}, {0x03, A, B, A, B}},
      {"two runs", 1, {A, A, A, B, B}, {0x82, A, 0x81, B}},
      {"run of 130", 1, TBytes(130, A), {0xFF, A, 0x81, A}},
      {"129 different", 1, distinct129, distinct129Packed},
      {"24-bit pixels", 3, {1, 2, 3, 1, 2, 3, 1, 2, 4}, {0x81, 1, 2, 3, 0x00, 1, 2, 4}},
      {"24-bit pixels equal in two bytes", 3, {1, 2, 3, 1, 2, 9}, {0x01, 1, 2, 3, 1, 2, 9}},
  };
  for (const Case& c : cases) {
    TBytes out;
    // The coder takes a count of pixels, not bytes: the 9 bytes of the first 24-bit case are 3
    // pixels.
    EncodeTgaRleRow(c.pixels.data(), static_cast<int32_t>(c.pixels.size() / c.bytes), c.bytes, out);
    EXPECT_EQ(out, c.packed) << c.name;
  }
}

// Complements the table: it leaves the choice of packets open and only demands that they decode to
// the row. The fixed seed gives the same rows on each run.
TEST(TgaRunLength, RandomRowsDecodeToThemselves) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const int bytes = round % 2 ? 3 : 1;
    // Rows are 1 to 400 pixels long, so many exceed the 128 pixels of one packet.
    const auto count = static_cast<int32_t>(1 + random() % 400);
    // Few values, so runs of every length occur.
    const uint32_t values = 1 + random() % 4;
    TBytes row;
    for (int32_t i = 0; i < count; ++i) {
      // The bytes of a pixel are v, v + 1 and v + 2, so two pixels are equal exactly when their v
      // is equal, and the runs are the same for both pixel sizes.
      const auto v = static_cast<uint8_t>(random() % values);
      for (int k = 0; k < bytes; ++k) row.push_back(static_cast<uint8_t>(v + k));
    }
    TBytes packed, back;
    EncodeTgaRleRow(row.data(), count, bytes, packed);
    // Checked before the comparison, so a malformed packet is reported as such and not as a
    // differing row.
    ASSERT_TRUE(Unpack(packed, bytes, count, back)) << "round " << round;
    ASSERT_EQ(back, row) << "round " << round;
  }
}

// --- output depths

TPxBitmap& Colours(TPxBitmap& b, int colours, int32_t w = 13, int32_t h = 4) {
  // `colours` is an upper limit. In the default 13 x 4 image x + 3y reaches 21, so at most 22
  // values occur, even when 40 or 300 are asked for. Red and blue may wrap, but green, 250 - 7v,
  // stays distinct for each v that occurs, so different v never share a colour.
  b.Allocate(w, h, px24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int v = (x + y * 3) % colours;
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(v * 19), static_cast<uint8_t>(250 - v * 7),
                         static_cast<uint8_t>(v * v)));
    }
  return b;
}

// The header bytes that differ between output depths, in file order, so that a table row can list
// them as one initialiser.
struct THeaderBytes {
  uint8_t mapType, imageType;
  uint16_t mapLength;
  uint8_t mapBits, depth, descriptor;
};

// The map length is the 16-bit value at bytes 5 and 6. The indexing is unchecked, so callers first
// assert that the save succeeded.
THeaderBytes HeaderOf(const TBytes& d) {
  return {d[1], d[2], static_cast<uint16_t>(Get16(d, 5)), d[7], d[16], d[17]};
}

// Carries no state; it exists for the set-up, which GoogleTest runs once before the first test of
// this fixture. The run-length tests call only the coder and use plain TEST.
class TgaWriter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureQuantizerInstalled(); }
};

// Each case goes through the whole driver: build a source, save a copy, check the header and the
// parameter written back, then load the bytes and compare with the source.
TEST_F(TgaWriter, EachDepthHasItsHeaderAndReadsBackAsWritten) {
  struct Case {
    const char* name;
    int colours;  // 0: a two-level px1g image
    // Bits times samples selects the depth: 4 x 1 gives 4-bit, 8 x 3 gives 24-bit, and 8 x 3 with
    // an alpha channel gives 32-bit. The 5 x 1 case comes out as 24-bit.
    int32_t bits, samples;
    bool alpha, compressed, grey;
    THeaderBytes header;
    // The value of TgaCompressed after saving. The 1-bit, 4-bit and 32-bit cases ask for
    // compression but are written with the uncompressed types 3, 1 and 2, and the parameter then
    // reads false.
    bool compressedAfter;
  };
  // In the header column, {1, 9, 256, 24, 8, 0x20} means a colour map, type 9 (run-length coded,
  // mapped), 256 entries of 24 bits and 8 bits per pixel. Descriptor 0x20 marks rows stored from
  // the top; 0x28 adds the count of 8 alpha bits.
  const Case cases[] = {
      {"1-bit", 0, 1, 1, false, true, false, {0, 3, 0, 0, 1, 0x20}, false},
      {"4-bit", 12, 4, 1, false, true, false, {1, 1, 16, 24, 4, 0x20}, false},
      {"8-bit", 40, 8, 1, false, false, false, {1, 1, 256, 24, 8, 0x20}, false},
      {"8-bit RLE", 40, 8, 1, false, true, false, {1, 9, 256, 24, 8, 0x20}, true},
      {"8-bit grey", 40, 8, 1, false, false, true, {0, 3, 0, 0, 8, 0x20}, false},
      {"8-bit grey RLE", 40, 8, 1, false, true, true, {0, 11, 0, 0, 8, 0x20}, true},
      {"24-bit", 300, 8, 3, false, false, false, {0, 2, 0, 0, 24, 0x20}, false},
      {"24-bit RLE", 300, 8, 3, false, true, false, {0, 10, 0, 0, 24, 0x20}, true},
      {"32 colours become 24-bit", 30, 5, 1, false, true, false, {0, 10, 0, 0, 24, 0x20}, true},
      {"32-bit", 300, 8, 3, true, true, false, {0, 2, 0, 0, 32, 0x28}, false},
  };
  for (const Case& c : cases) {
    TPxBitmap source;
    if (c.colours == 0) {
      source.Allocate(13, 4, px1g);
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 13; ++x) source.SetPixel(x, y, (x + y) % 3 ? 0xFFFFFFu : 0u);
    } else {
      Colours(source, c.colours);
    }
    // Only the second row gets explicit alpha, rising from 0 to 12 * 19 = 228, which still fits a
    // byte.
    if (c.alpha)
      for (int32_t x = 0; x < 13; ++x) source.SetAlpha(x, 1, static_cast<uint8_t>(x * 19));
    // The driver works on this copy, so `source` stays a reference that saving cannot touch.
    TPxBitmap image;
    image.Assign(source);
    TImageIO io(&image);
    io.Params().BitsPerSample = c.bits;
    io.Params().SamplesPerPixel = c.samples;
    io.Params().TgaCompressed = c.compressed;
    io.Params().TgaGrayscale = c.grey;
    TPxMemoryStream stream;
    ASSERT_TRUE(io.SaveToStream(stream, ftTGA)) << c.name;
    const THeaderBytes h = HeaderOf(stream.Data());
    EXPECT_EQ(h.mapType, c.header.mapType) << c.name;
    EXPECT_EQ(h.imageType, c.header.imageType) << c.name;
    EXPECT_EQ(h.mapLength, c.header.mapLength) << c.name;
    EXPECT_EQ(h.mapBits, c.header.mapBits) << c.name;
    EXPECT_EQ(h.depth, c.header.depth) << c.name;
    EXPECT_EQ(h.descriptor, c.header.descriptor) << c.name;
    EXPECT_EQ(io.Params().TgaCompressed, c.compressedAfter) << c.name;

    auto r = LoadTga(stream.Data());
    ASSERT_TRUE(r->ok) << c.name << ": " << r->status.Failure.Text();
    if (c.grey) {
      // Each pixel becomes the grey of its colour.
      TPxBitmap grey;
      // The expected greys come from the bitmap's own px8g conversion, so the writer has to agree
      // with it pixel for pixel.
      grey.Assign(source);
      grey.SetPixelFormat(px8g);
      EXPECT_TRUE(SameImage(r->bitmap, grey)) << c.name;
    } else {
      // Few enough colours for the map: every depth is exact here.
      EXPECT_TRUE(SameImage(r->bitmap, source)) << c.name;
    }
  }
}

TEST_F(TgaWriter, OneBitOutputOfAColourImage) {
  // Two colours: the darker becomes black, whatever the colours are.
  TPxBitmap two;
  // The third argument is a colour here, not a pixel format. The first row keeps this red; the
  // second alternates it with dark blue.
  ASSERT_TRUE(two.Allocate(9, 2, RGBToColor(MakeRGB(220, 0, 0))));
  for (int32_t x = 0; x < 9; x += 2) two.SetPixel(x, 1, MakeRGB(0, 0, 90));
  auto r = LoadTga(SaveTga(two, 1, 1));
  ASSERT_TRUE(r->ok);
  ASSERT_EQ(r->bitmap.PixelFormat(), px1g);
  // Red is the lighter of the two, so the first row must be all white, and the second black at
  // even x, where the blue was set.
  for (int32_t x = 0; x < 9; ++x) {
    EXPECT_EQ(r->bitmap.Pixel(x, 0), MakeRGB(255, 255, 255)) << x;
    EXPECT_EQ(r->bitmap.Pixel(x, 1).r, x % 2 ? 255 : 0) << x;
  }
  // More colours: the image buffer's own black-and-white conversion.
  TPxBitmap many;
  // With 22 colours actually present, this image cannot take the two-colour path above.
  Colours(many, 30);
  TPxBitmap expected;
  expected.Assign(many);
  expected.SetPixelFormat(px1g);
  auto m = LoadTga(SaveTga(many, 1, 1));
  ASSERT_TRUE(m->ok);
  EXPECT_TRUE(SameImage(m->bitmap, expected));
}

TEST_F(TgaWriter, AlphaBecomesTheFourthByte) {
  // Through the driver: the alpha channel of a colour and of a bilevel image.
  for (const TPxPixelFormat format : {px24RGB, px1g}) {
    TPxBitmap image;
    ASSERT_TRUE(image.Allocate(5, 3, format));
    image.Fill(0);
    image.SetPixel(1, 1, 0xFFFFFFu);
    // Alpha runs 0, 60, 120, 180, 240 along the last row, so the values between the extremes are
    // tested for the bilevel image too.
    for (int32_t x = 0; x < 5; ++x) image.SetAlpha(x, 2, static_cast<uint8_t>(x * 60));
    TPxBitmap source;
    // The reference is taken before saving.
    source.Assign(image);
    auto r = LoadTga(SaveTga(image, 8, 3));
    ASSERT_TRUE(r->ok);
    ASSERT_TRUE(r->bitmap.HasAlphaChannel());
    EXPECT_TRUE(SameImage(r->bitmap, source)) << int(format);
  }
  // A 1-bit mask handed in directly gives 0 and 255.
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(3, 1, 0x102030u));
  TPxMask mask(3, 1, 1);
  mask.SetPixel(1, 0, 1);
  TIOParams p;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  // Calls the writer without the driver, passing the mask as the alpha source, to reach the
  // one-bit case.
  WriteTga(stream, image, p, &mask, progress);
  ASSERT_FALSE(aborting);
  const TBytes& d = stream.Data();
  const size_t pixels = 18 + 1;  // header, the image ID's zero byte
  // Pixels take four bytes with alpha last, so offsets 3, 7 and 11 belong to pixels 0, 1 and 2, of
  // which only pixel 1 is set in the mask.
  EXPECT_EQ(d[pixels + 3], 0);
  EXPECT_EQ(d[pixels + 7], 255);
  EXPECT_EQ(d[pixels + 11], 0);
}

// --- identification, extension area and footer

TEST_F(TgaWriter, ExtensionAreaAndFooterCarryTheParameters) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(4, 2, 0x00FF00u));
  TIOParams used;
  const TBytes d = SaveTga(
      image, 8, 3,
      [](TIOParams& p) {
        p.TgaImageId = "hello";
        // Five characters more than the field holds: it is 41 bytes long, 40 characters and a
        // closing zero.
        p.TgaAuthor = std::string(45, 'a');
        p.TgaJobName = "job";
        p.TgaDate = "2020-02-29 08:09:10";
        p.TgaKeyColor = MakeRGB(1, 2, 3);
        p.TgaAspectRatio = 1.5;
        p.TgaXOrigin = 300;
        p.TgaYOrigin = 7;
      },
      &used);
  // The smallest possible size: 18 bytes of header, 495 of extension area, 26 of footer. It has to
  // hold before the footer is located from the end.
  ASSERT_GE(d.size(), 18u + 495 + 26);
  EXPECT_EQ(d[0], 6);  // "hello" and its zero byte
  EXPECT_EQ(std::string(d.begin() + 18, d.begin() + 24), std::string("hello\0", 6));
  EXPECT_EQ(Get16(d, 8), 300u);
  EXPECT_EQ(Get16(d, 10), 7u);

  // The footer is found from the end of the file: two 4-byte offsets, then the 18-byte signature
  // with its dot and zero byte. The second offset is 0 because no developer area is written.
  const size_t footer = d.size() - 26;
  EXPECT_EQ(std::string(d.begin() + static_cast<ptrdiff_t>(footer) + 8, d.end()),
            std::string("TRUEVISION-XFILE.\0", 18));
  EXPECT_EQ(Get32(d, footer + 4), 0u);
  const size_t e = Get32(d, footer);
  // The extension area must lie directly before the footer, which also keeps the fixed offsets
  // below inside the data.
  ASSERT_EQ(e + 495, footer);
  EXPECT_EQ(Get16(d, e), 495u);
  EXPECT_EQ(std::string(d.begin() + static_cast<ptrdiff_t>(e) + 2,
                        d.begin() + static_cast<ptrdiff_t>(e) + 43),
            std::string(40, 'a') + '\0');
  // The order in the file is month, day, year, hour, minute, second, six 16-bit values from offset
  // 367, unlike the year-first text parameter.
  const uint32_t date[6] = {2, 29, 2020, 8, 9, 10};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Get16(d, e + 367 + 2 * i), date[i]) << i;
  EXPECT_EQ(std::string(d.begin() + static_cast<ptrdiff_t>(e) + 379,
                        d.begin() + static_cast<ptrdiff_t>(e) + 383),
            std::string("job\0", 4));
  // The key colour takes four bytes, a zero followed by red, green and blue.
  EXPECT_EQ(TBytes(d.begin() + static_cast<ptrdiff_t>(e) + 470,
                   d.begin() + static_cast<ptrdiff_t>(e) + 474),
            (TBytes{0, 1, 2, 3}));
  // Ratios are stored as a 16-bit numerator and denominator; with 10000 below, 1.5 becomes 15000.
  EXPECT_EQ(Get16(d, e + 474), 15000u);
  EXPECT_EQ(Get16(d, e + 476), 10000u);
  // The default gamma 2.2.
  EXPECT_EQ(Get16(d, e + 478), 22000u);
  EXPECT_EQ(Get16(d, e + 480), 10000u);
  // The fields nobody sets stay zero.
  for (size_t i : {size_t{43}, size_t{366}, size_t{420}, size_t{469}, size_t{482}, size_t{494}})
    EXPECT_EQ(d[e + i], 0) << i;

  auto r = LoadTga(d);
  ASSERT_TRUE(r->ok);
  EXPECT_EQ(r->params.TgaImageId, "hello");
  EXPECT_EQ(r->params.TgaAuthor, std::string(40, 'a'));
  EXPECT_EQ(r->params.TgaJobName, "job");
  EXPECT_EQ(r->params.TgaDate, "2020-02-29 08:09:10");
  EXPECT_EQ(r->params.TgaKeyColor, MakeRGB(1, 2, 3));
  EXPECT_EQ(r->params.TgaAspectRatio, 1.5);
  // Compared exactly: 22000 / 10000 rounds to the same double as the literal 2.2.
  EXPECT_EQ(r->params.TgaGamma, 2.2);
  EXPECT_EQ(r->params.TgaXOrigin, 300);
}

TEST_F(TgaWriter, OutOfRangeFieldsAreCutToWhatTheFileHolds) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(1, 1, 0u));
  const TBytes d = SaveTga(image, 8, 3, [](TIOParams& p) {
    // The ID length is a single byte, so at most 255 bytes fit: 254 characters and the zero byte
    // checked at offset 18 + 254.
    p.TgaImageId = std::string(300, 'i');
    p.TgaDate = "not a date";
    // 10.0 * 10000 = 100000 does not fit 16 bits, so the numerator stops at 65535; the negative
    // gamma stops at 0.
    p.TgaAspectRatio = 10.0;
    p.TgaGamma = -1.0;
  });
  EXPECT_EQ(d[0], 255);
  EXPECT_EQ(d[18 + 254], 0);
  const size_t e = Get32(d, d.size() - 26);
  EXPECT_EQ(Get16(d, e + 474), 65535u);
  EXPECT_EQ(Get16(d, e + 478), 0u);
  // An unreadable date is written as today.
  auto r = LoadTga(d);
  ASSERT_TRUE(r->ok);
  EXPECT_EQ(r->params.TgaImageId, std::string(254, 'i'));
  // The expected date text comes from loading a file built from a bare spec, so the test formats
  // no date itself.
  TTgaSpec plain;
  plain.pixels = {0, 0, 0};
  EXPECT_EQ(r->params.TgaDate, LoadTga(BuildTga(plain))->params.TgaDate);
}

TEST_F(TgaWriter, GreyImageWithoutMapStaysOne) {
  for (const uint8_t type : {3, 11}) {
    TTgaSpec s;
    s.imageType = type;
    s.depth = 8;
    s.width = 256;
    s.height = 2;
    if (type == 3) {
      // Since 7 and 256 share no factor, each row of 256 pixels contains all 256 grey values once.
      for (int i = 0; i < 512; ++i) s.pixels.push_back(static_cast<uint8_t>(i * 7));
    } else {
      // Each packet 0xFF is a run of 128, so four of them fill 2 rows of 256 and no packet crosses
      // a row end.
      for (int i = 0; i < 4; ++i)
        s.pixels.insert(s.pixels.end(), {0xFF, static_cast<uint8_t>(i * 60)});
    }
    const TBytes original = BuildTga(s);
    TPxBitmap image;
    // One TImageIO serves both load and save, because the test is about the parameters that the
    // load leaves behind.
    TImageIO io(&image);
    TPxSpanStream in(original.data(), static_cast<int64_t>(original.size()));
    ASSERT_TRUE(io.LoadFromStream(in, ftTGA));
    // Copied before the save, so the comparison below is with the image as it was loaded.
    TPxBitmap loaded;
    loaded.Assign(image);
    // The same driver writes it again with what the load left in its
    // parameters: 8 bits, one sample, grey, compression as read.
    TPxMemoryStream out;
    ASSERT_TRUE(io.SaveToStream(out, ftTGA));
    const THeaderBytes h = HeaderOf(out.Data());
    EXPECT_EQ(h.imageType, type);
    EXPECT_EQ(h.mapType, 0);
    EXPECT_EQ(h.depth, 8);
    auto r = LoadTga(out.Data());
    ASSERT_TRUE(r->ok);
    EXPECT_TRUE(SameImage(r->bitmap, loaded)) << int(type);
  }
}

TEST_F(TgaWriter, RefusedImagesAndFailedWritesGiveAReason) {
  struct Case {
    const char* name;
    int32_t w, h;
    TPxPixelFormat format;
  };
  // The width field has 16 bits, so 65536 is the first width that cannot be stored. For pxNone the
  // image is left unallocated.
  for (const Case& c : {Case{"grey pixels", 4, 4, px8g}, Case{"too wide", 65536, 1, px1g},
                        Case{"empty", 0, 0, pxNone}}) {
    TPxBitmap image;
    if (c.format != pxNone) {
      ASSERT_TRUE(image.Allocate(c.w, c.h, c.format)) << c.name;
    }
    TIOParams p;
    bool aborting = false;
    TIOStatus status;
    TProgressRec progress(aborting, &status);
    TPxMemoryStream stream;
    // The outcome is read from the abort flag and the status, both of which the progress record
    // refers to.
    WriteTga(stream, image, p, nullptr, progress);
    EXPECT_TRUE(aborting) << c.name;
    EXPECT_EQ(status.Failure.Category, frUnsupported) << c.name;
    // The refusal has to come before the first byte is written, so no partial header is left
    // behind.
    EXPECT_TRUE(stream.Data().empty()) << c.name;
  }
  // A stream that takes nothing.
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(4, 4, 0u));
  TImageIO io(&image);
  // The span has length 0, so the first write already fails; the array has one element only
  // because C++ has no empty arrays.
  uint8_t none[1];
  TPxSpanStream full(none, 0);
  EXPECT_FALSE(io.SaveToStream(full, ftTGA));
  EXPECT_EQ(io.Status.Failure.Category, frIOError);
}

TEST_F(TgaWriter, ProgressGoesByRowsToAHundred) {
  TPxBitmap image;
  Colours(image, 300, 6, 8);
  std::vector<int> written, read;
  TImageIO io(&image);
  io.OnProgress = [&](void*, int percent) { written.push_back(percent); };
  TPxMemoryStream stream;
  ASSERT_TRUE(io.SaveToStream(stream, ftTGA));
  TPxBitmap back;
  TImageIO in(&back);
  in.OnProgress = [&](void*, int percent) { read.push_back(percent); };
  // The same stream is read back, so its position must return to the start first.
  stream.Seek(0);
  ASSERT_TRUE(in.LoadFromStream(stream, ftTGA));
  for (const auto* seen : {&written, &read}) {
    // Rows of an eighth each, then the driver's own 100 at the end.
    const std::vector<int> rows = {12, 25, 37, 50, 62, 75, 87, 100};
    // Further reports may follow the eight, so only the first eight are compared, and they must
    // exist before the range is taken.
    ASSERT_GE(seen->size(), rows.size());
    EXPECT_EQ(std::vector<int>(seen->begin(), seen->begin() + 8), rows);
  }
}

}  // namespace
}  // namespace ardenvale::test
