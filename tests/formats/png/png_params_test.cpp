// Parameters the reader reports and the writer takes: resolution, text,
// background, depth normalisation, progress, failures of the writer.

#include <gtest/gtest.h>

#include "imaging/core/global_settings.h"
#include "png_test_support.h"

namespace ardenvale::pngtest {
namespace {

// A 4 x 2 RGB image with optional extra chunks before IDAT.
std::vector<uint8_t> SmallRgb(
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& extra, uint8_t depth = 8,
    uint8_t colourType = 2) {
  // Extra chunks go between IHDR and IDAT in the order given, so a caller that passes both PLTE
  // and bKGD must put PLTE first, as PNG requires.
  PngBuilder b;
  b.Ihdr(4, 2, depth, colourType);
  for (const auto& [type, data] : extra) b.Chunk(type, data);
  // Colour type 2 has three samples per pixel and every other type is given one, which fits grey
  // (0) and palette (3). The alpha types 4 and 6 would need a wider row.
  const int channels = colourType == 2 ? 3 : 1;
  // Bits are rounded up to whole bytes: four palette pixels of 2 bits are 8 bits, so (8 + 7) / 8 =
  // 1 byte, and four RGB pixels of 16 bits take 24.
  const size_t rowBytes = (4u * depth * channels + 7) / 8;
  std::vector<uint8_t> raw;
  for (int y = 0; y < 2; ++y) {
    // Filter type 0 means unfiltered, so the bytes that follow are the samples themselves.
    raw.push_back(0);
    for (size_t i = 0; i < rowBytes; ++i) raw.push_back(static_cast<uint8_t>(i * 40 + y));
  }
  b.Idat(raw).Iend();
  return b.Bytes();
}

// The nine data bytes of a pHYs chunk: two big-endian densities and the unit, where 1 is the metre
// and 0 leaves the unit unknown.
std::vector<uint8_t> Phys(uint32_t x, uint32_t y, uint8_t unit) {
  std::vector<uint8_t> d;
  PngBuilder::Append32(d, x);
  PngBuilder::Append32(d, y);
  d.push_back(unit);
  return d;
}

// The NUL ends the keyword; the value has no terminator, its end follows from the chunk length.
// Text("Title", "Caf\xE9") gives 5 + 1 + 4 = 10 bytes.
std::vector<uint8_t> Text(const std::string& key, const std::string& value) {
  std::vector<uint8_t> d(key.begin(), key.end());
  d.push_back(0);
  d.insert(d.end(), value.begin(), value.end());
  return d;
}

TEST(PngReadParams, ResolutionFromPhys) {
  struct Case {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
    int32_t dpiX, dpiY;
  };
  // Pixels per metre times 0.0254 give dpi, rounded: 11811 gives 299.9994 and so 300, 2835 gives
  // 72.009 and so 72, 5906 gives 150.01 and so 150. Without a usable density the result is 300.
  for (const Case& c : {Case{{{"pHYs", Phys(11811, 11811, 1)}}, 300, 300},
                        Case{{{"pHYs", Phys(2835, 5906, 1)}}, 72, 150},
                        Case{{{"pHYs", Phys(2835, 2835, 0)}}, 300, 300},  // aspect only
                        Case{{}, 300, 300}, Case{{{"pHYs", Phys(0, 0, 1)}}, 300, 300}}) {
    ReadResult r;
    // No case expects 1, so a 300 seen without a usable pHYs must have been set by the read and
    // not left over.
    r.params.SetDpi(1);
    ReadPngBytes(SmallRgb(c.chunks), r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.DpiX(), c.dpiX);
    EXPECT_EQ(r.params.DpiY(), c.dpiY);
  }
}

TEST(PngReadParams, HeaderFieldsAndParamsOnly) {
  ReadResult r;
  const std::vector<uint8_t> plte = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  // Depth 2 with colour type 3: the file's own depth differs from the 8 expected below.
  ReadPngBytes(SmallRgb({{"PLTE", plte}}, 2, 3), r, false, true);
  ASSERT_FALSE(r.aborted);
  EXPECT_TRUE(r.bitmap.IsEmpty());  // nothing decoded
  EXPECT_EQ(r.params.Width, 4);
  EXPECT_EQ(r.params.Height, 2);
  EXPECT_EQ(r.params.OriginalWidth, 4);
  EXPECT_EQ(r.params.BitsPerSample, 8);  // palette images report 8
  EXPECT_EQ(r.params.SamplesPerPixel, 1);
  EXPECT_EQ(r.params.ImageCount(), 1);
  ASSERT_EQ(r.params.ColorMap.size(), 3u);
  EXPECT_EQ(r.params.ColorMap[1], MakeRGB(0, 255, 0));

  ReadResult g;
  ReadPngBytes(SmallRgb({}, 16, 0), g, false, true);
  EXPECT_EQ(g.params.BitsPerSample, 16);
  EXPECT_EQ(g.params.SamplesPerPixel, 1);
  EXPECT_TRUE(g.params.ColorMap.empty());
}

TEST(PngReadParams, BackgroundFromBkgd) {
  const std::vector<uint8_t> plte = {10, 20, 30, 40, 50, 60};
  struct Case {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
    uint8_t depth, colourType;
    TRGB expected;
  };
  const TRGB unchanged = MakeRGB(7, 7, 7);
  // bKGD samples always take two bytes. At depth 8 the value is in the low one (0, 200 gives 200),
  // at depth 16 the high one is kept (0xABCD gives 0xAB), and at depth 2 grey is scaled by 255 /
  // 3, so 2 becomes 170. For palette images it is a single index.
  for (const Case& c :
       {Case{{{"bKGD", {0, 200, 0, 100, 0, 50}}}, 8, 2, MakeRGB(200, 100, 50)},
        Case{{{"bKGD", {0xAB, 0xCD, 0x12, 0x34, 0xFF, 0x00}}}, 16, 2, MakeRGB(0xAB, 0x12, 0xFF)},
        Case{{{"bKGD", {0, 2}}}, 2, 0, MakeRGB(170, 170, 170)},
        Case{{{"PLTE", plte}, {"bKGD", {1}}}, 8, 3, MakeRGB(40, 50, 60)},
        Case{{{"PLTE", plte}, {"bKGD", {9}}}, 8, 3, unchanged},  // index outside PLTE
        Case{{}, 8, 2, unchanged}}) {
    ReadResult r;
    // A colour that no chunk here yields, so the last two cases can tell an untouched background
    // from one that was reset.
    r.params.PngBackground = unchanged;
    ReadPngBytes(SmallRgb(c.chunks, c.depth, c.colourType), r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.PngBackground, c.expected);
  }
}

TEST(PngReadParams, TextChunksInOrderIncludingAfterImageData) {
  PngBuilder b;
  // 0xE9 is é in Latin-1, the encoding of tEXt; the reader has to hand it over as the UTF-8 pair
  // C3 A9.
  b.Ihdr(1, 1, 8, 0).Chunk("tEXt", Text("Title", "Caf\xE9"));
  // zTXt: keyword, 0, method 0, deflated text.
  std::vector<uint8_t> z = {'N', 'o', 't', 'e', 0, 0};
  const std::string note = "compressed words";
  const std::vector<uint8_t> packed = PngBuilder::Deflate({note.begin(), note.end()});
  z.insert(z.end(), packed.begin(), packed.end());
  b.Chunk("zTXt", z);
  // One grey pixel: filter byte 0, then the sample 77.
  b.Idat({0, 77});
  // iTXt after the image data: keyword, flag 0, method 0, "" language, "" translated, UTF-8.
  std::vector<uint8_t> it = {'L', 'a', 't', 'e', 'r', 0, 0, 0, 0, 0};
  const std::string utf8 = "\xE2\x82\xAC 5";
  it.insert(it.end(), utf8.begin(), utf8.end());
  b.Chunk("iTXt", it).Iend();
  ReadResult r;
  // Entries from an earlier use must be replaced, not appended to; otherwise "stale" would come
  // first in the lists compared below.
  r.params.PngTextKeys = {"stale"};
  r.params.PngTextValues = {"stale"};
  ReadPngBytes(b.Bytes(), r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.params.PngTextKeys, (std::vector<std::string>{"Title", "Note", "Later"}));
  EXPECT_EQ(r.params.PngTextValues, (std::vector<std::string>{"Caf\xC3\xA9", note, utf8}));
}

struct Written {
  std::vector<uint8_t> bytes;
  bool aborted = false;
};

// The flag in the result is the one the progress record is built on, so callers can check for
// failure after the stream is gone. The parameters are taken by non-const reference because the
// writer changes them, which DepthNormalisation relies on.
Written Write(TPxBitmap& bitmap, TIOParams& params, const TPxMask* mask = nullptr) {
  Written w;
  TPxMemoryStream stream;
  TProgressRec progress(w.aborted);
  WritePngStream(stream, bitmap, params, mask, progress);
  w.bytes = stream.Data();
  return w;
}

TEST(PngWriteParams, TextResolutionAndBackgroundRoundTrip) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(3, 2, TColor{0x00336699}));
  TIOParams p;
  p.SetDpiX(300);
  p.SetDpiY(72);
  p.PngBackground = MakeRGB(9, 8, 7);
  // "Orphan" has no value at the same position and must be left out: two text chunks are counted
  // and two keys come back.
  p.PngTextKeys = {"Author", "Comment", "Orphan"};
  p.PngTextValues = {"Ann\xC3\xA9", "\xE2\x82\xAC only in UTF-8"};
  const Written w = Write(b, p);
  ASSERT_FALSE(w.aborted);
  EXPECT_EQ(CountChunks(w.bytes, "tEXt"), 1);  // Latin-1 text
  EXPECT_EQ(CountChunks(w.bytes, "iTXt"), 1);  // text with no Latin-1 form
  EXPECT_EQ(CountChunks(w.bytes, "pHYs"), 1);
  ReadResult r;
  ReadPngBytes(w.bytes, r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.params.PngTextKeys, (std::vector<std::string>{"Author", "Comment"}));
  EXPECT_EQ(r.params.PngTextValues, p.PngTextValues);
  EXPECT_EQ(r.params.DpiX(), 300);
  EXPECT_EQ(r.params.DpiY(), 72);
  EXPECT_EQ(r.params.PngBackground, MakeRGB(9, 8, 7));
}

TEST(PngWriteParams, DepthNormalisation) {
  struct Case {
    int spp, bitsIn, bitsOut;
  };
  // One sample with 2 or 4 bits goes up to 8, and 12 bits go up to 16 for one or three samples.
  // One bit stays, and so does 4 with three samples.
  for (const Case& c : {Case{1, 4, 8}, Case{1, 2, 8}, Case{1, 12, 16}, Case{3, 12, 16},
                        Case{3, 4, 4}, Case{1, 1, 1}}) {
    TPxBitmap b;
    ASSERT_TRUE(b.Allocate(2, 2, px8g));
    b.Fill(90);
    TIOParams p;
    p.SamplesPerPixel = c.spp;
    p.BitsPerSample = c.bitsIn;
    // The written bytes are not looked at; what counts is the depth left in p.
    Write(b, p);
    EXPECT_EQ(p.BitsPerSample, c.bitsOut) << c.spp << " samples, " << c.bitsIn << " bits";
  }
}

TEST(PngWriteParams, SixteenBitPaletteIsRefused) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(4, 4, 0x000000FFu));
  // A single green pixel keeps the image from being grey, so one sample per pixel calls for a
  // palette, and PNG palette indices have at most 8 bits.
  b.SetPixel(1, 1, MakeRGB(0, 255, 0));
  TIOParams p;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 16;
  bool aborted = false;
  TProgressRec progress(aborted);
  TPxMemoryStream stream;
  // Caught by hand because both the message and the abort flag are checked: this error must throw
  // and set the flag.
  try {
    WritePngStream(stream, b, p, nullptr, progress);
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Error on creating PNG");
  }
  EXPECT_TRUE(aborted);
}

// Accepts Limit bytes, then nothing.
class ShortStream final : public TPxStream {
 public:
  explicit ShortStream(int64_t limit) : limit_(limit) {}
  int64_t Read(void*, int64_t) override { return 0; }
  // Reports a short count instead of throwing. With limit 20, a write of 8 is taken whole, a
  // following one of 25 returns 12, and later ones return 0.
  int64_t Write(const void*, int64_t count) override {
    const int64_t n = std::min(count, limit_ - pos_);
    pos_ += n;
    return n;
  }
  // The limit applies to the position, not to a running total, so seeking back would make room
  // again.
  int64_t Seek(int64_t p) override { return pos_ = p; }
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return pos_; }

 private:
  int64_t limit_;
  int64_t pos_ = 0;
};

TEST(PngWriteParams, StreamThatRefusesBytesSetsAbortWithoutEnd) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(300, 300, px24RGB));
  for (int32_t y = 0; y < 300; ++y)
    for (int32_t x = 0; x < 300; ++x)
      b.SetPixel(x, y, static_cast<uint32_t>(x * 7919 + y * 104729));
  // The signature takes 8 bytes and the IHDR chunk 25, so 0 fails at the signature and 20 inside
  // IHDR. In each case the call must return normally with the flag set, not throw.
  for (int64_t limit : {0, 20, 100, 5000}) {
    TIOParams p;
    // Level 0 stores the data uncompressed, 300 * 300 * 3 = 270000 bytes and more, so even the
    // limit of 5000 is reached.
    p.PngCompression = 0;
    bool aborted = false;
    TProgressRec progress(aborted);
    ShortStream s(limit);
    WritePngStream(s, b, p, nullptr, progress);
    EXPECT_TRUE(aborted) << limit;
  }
}

TEST(PngProgress, ReportsRisingPercentagesEndingAtHundred) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(8, 50, px24RGB));
  b.Fill(0x123456);
  // Interlaced images go through several passes over the rows; the percentage must not start again
  // with each pass.
  for (bool interlaced : {false, true}) {
    TIOParams p;
    p.PngInterlaced = interlaced;
    bool aborted = false;
    std::vector<int> seen;
    TProgressRec progress(aborted);
    progress.Callback = [&](void*, int percent) { seen.push_back(percent); };
    TPxMemoryStream stream;
    WritePngStream(stream, b, p, nullptr, progress);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    // Equal neighbours pass as well: a percentage may be repeated but must not fall.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    // The callback stays in place for the read, so the writer's values have to go first, and the
    // stream must be rewound from its end.
    seen.clear();
    stream.Seek(0);
    TPxBitmap out;
    TIOParams rp;
    ReadPngStream(stream, out, rp, false, progress);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  }
}

TEST(PngProgress, AbortFromCallbackStopsTheRead) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(8, 50, px24RGB));
  b.Fill(0xFFFFFF);
  TIOParams p;
  TPxMemoryStream stream;
  bool aborted = false;
  TProgressRec progress(aborted);
  WritePngStream(stream, b, p, nullptr, progress);
  stream.Seek(0);
  int calls = 0;
  // Installed only after the image is written; earlier it would have aborted the writing instead.
  // Ten percent is 5 of the 50 rows, so fewer than ten calls show that the read stopped soon
  // after.
  progress.Callback = [&](void*, int percent) {
    ++calls;
    if (percent >= 10) aborted = true;
  };
  TPxBitmap out;
  ReadPngStream(stream, out, p, false, progress);
  EXPECT_TRUE(aborted);
  EXPECT_LT(calls, 10);
}

TEST(PngContentTest, SignaturePrefixAndPositionRestored) {
  // The signature starts at offset 1 and only five of its eight bytes are there: the check works
  // from the current position and does not need the whole signature. The other two streams fail on
  // the fourth byte and on being too short.
  TPxMemoryStream png({0x00, 0x89, 'P', 'N', 'G', 0x0D});
  png.Seek(1);
  EXPECT_TRUE(IsPngStream(png));
  EXPECT_EQ(png.Position(), 1);
  TPxMemoryStream other({0x89, 'P', 'N', 'X'});
  EXPECT_FALSE(IsPngStream(other));
  TPxMemoryStream tiny({0x89, 'P'});
  EXPECT_FALSE(IsPngStream(tiny));
}

}  // namespace
}  // namespace ardenvale::pngtest
