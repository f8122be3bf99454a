/*
 * Checks the GIF codec in both directions and on damaged input. The reading tests build a file in
 * memory from FrameSpec records, pass it to Load and compare the pixels, mask and parameters that
 * come back. The writing tests give a bitmap to Save and, where the output should be valid, load
 * it again. Both helpers find the codec in the format registry, so the fixture has to register it
 * first. The codec reports failure through the abort flag behind the progress record, which the
 * helpers turn into ok.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "formats/gif/gif.h"
#include "formats/gif/gif_lzw.h"
#include "gif_test_util.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/format_module.h"
#include "imaging/proc/colour_reduce.h"

namespace ardenvale {
namespace {

using giftest::Bytes;
using giftest::FrameSpec;

const TRGB kBlack = MakeRGB(0, 0, 0);
const TRGB kWhite = MakeRGB(255, 255, 255);
const TRGB kRed = MakeRGB(255, 0, 0);
const TRGB kGreen = MakeRGB(0, 255, 0);
const TRGB kBlue = MakeRGB(0, 0, 255);

class GifCodec : public testing::Test {
 protected:
  // GoogleTest calls this once, before the suite's first test. The registry and the global
  // settings are shared by the tests that follow, so a test that changes a setting must put it
  // back.
  static void SetUpTestSuite() {
    formats::Register_gif();
    EnsureQuantizerInstalled();
  }
};

// One read through the registered codec.
struct Loaded {
  bool ok = false;
  std::unique_ptr<TPxBitmap> image = std::make_unique<TPxBitmap>();
  std::unique_ptr<TPxMask> mask;
  TIOParams params;

  // A missing mask means a fully opaque image, so tests can ask for alpha without checking for
  // null.
  uint8_t Alpha(int x, int y) const { return mask ? mask->GetPixel(x, y) : 255; }
};

// The defaults ask for the first frame, composed onto the screen, with pixels. Callers use
// designated initialisers, which must follow the order of these fields.
struct ReadOptions {
  int32_t frame = 0;
  bool raw = false;
  bool native = false;
  bool previewOnly = false;
};

// The parameters go both ways: the options are set before Read, and the codec fills in the rest of
// the same record. A true ok says only that the codec did not abort; a truncated frame may still
// count as success.
Loaded Load(const Bytes& file, ReadOptions o = {}) {
  Loaded r;
  r.params.SetImageIndex(o.frame);
  r.params.GifRawFrame = o.raw;
  r.params.NativePixelFormat = o.native;
  TPxMemoryStream stream(file);
  bool aborting = false;
  TProgressRec progress(aborting);
  const TFormatModule* codec = FindFormat(ftGIF);
  EXPECT_NE(codec, nullptr);
  codec->Read(stream, *r.image, r.params, progress, o.previewOnly, r.mask);
  r.ok = !aborting;
  return r;
}

// The writer may change params, for instance by switching GifTransparent on, so the caller's own
// record is passed. Callers that judge the result by its bytes can leave ok out.
Bytes Save(TPxBitmap& image, TIOParams& params, bool* ok = nullptr) {
  TPxMemoryStream stream;
  bool aborting = false;
  TProgressRec progress(aborting);
  FindFormat(ftGIF)->Write(stream, image, params, progress, nullptr);
  if (ok) *ok = !aborting;
  return stream.Data();
}

// A file with a global table and the given frames.
Bytes MakeFile(uint16_t w, uint16_t h, const std::vector<TRGB>& global,
               const std::vector<FrameSpec>& frames, const Bytes& extra = {}) {
  // The order is that of the format: header and global table, then the extra blocks, then the
  // frames, and last the trailer byte 0x3B.
  Bytes b = giftest::Header(w, h, global);
  b.insert(b.end(), extra.begin(), extra.end());
  for (const auto& f : frames) giftest::PutFrame(b, f);
  b.push_back(0x3B);
  return b;
}

// The pixels are stored row by row, one index each, and tests often replace them or set rawData
// instead. The cast comes before the product because uint16_t factors are promoted to int, which
// 65535 * 65535 would overflow.
FrameSpec Solid(uint16_t w, uint16_t h, uint8_t index) {
  FrameSpec f;
  f.width = w;
  f.height = h;
  f.pixels.assign(size_t(w) * h, index);
  return f;
}

// A code stream that refers to a code the table does not hold yet.
Bytes CorruptData() {
  // With 8-bit pixels, 256 is the clear code, 257 the end code and 258 the first free one. After
  // the clear and a single pixel code, 300 is far beyond anything the table can hold. Nine bits
  // are the starting code width and have room for 300.
  giftest::CodePacker p;
  p.Put(256, 9);
  p.Put(1, 9);
  p.Put(300, 9);
  p.Put(257, 9);
  return giftest::ImageData(8, p.Finish());
}

// ------------------------------------------------------------------ reading

TEST_F(GifCodec, CountsAllFramesAndDecodesOnlyTheSelectedOne) {
  // The broken frame lies between two good ones, so the last one loads only if the reader steps
  // over the middle data without decoding it. The loads are raw because a composed frame also
  // draws on those before it.
  FrameSpec broken = Solid(4, 4, 1);
  broken.rawData = CorruptData();
  const Bytes file =
      MakeFile(4, 4, {kRed, kGreen, kBlue, kWhite}, {Solid(4, 4, 0), broken, Solid(2, 3, 2)});

  const Loaded first = Load(file, {.frame = 0, .raw = true});
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.params.ImageCount(), 3);
  EXPECT_EQ(first.image->Pixel(3, 3), kRed);

  // The count stays 3 although this frame cannot be decoded, so it must not depend on the code
  // streams.
  const Loaded corrupt = Load(file, {.frame = 1, .raw = true});
  EXPECT_FALSE(corrupt.ok);
  EXPECT_EQ(corrupt.params.ImageCount(), 3);

  const Loaded third = Load(file, {.frame = 2, .raw = true});
  ASSERT_TRUE(third.ok);
  EXPECT_EQ(third.image->Width(), 2);
  EXPECT_EQ(third.image->Height(), 3);
  EXPECT_EQ(third.image->Pixel(1, 2), kBlue);

  // Frame numbers start at 0, so 3 is one past the last frame.
  const Loaded beyond = Load(file, {.frame = 3, .raw = true});
  EXPECT_FALSE(beyond.ok) << "a frame the file does not hold is no success";
  EXPECT_EQ(CountGifFrames(*std::make_unique<TPxMemoryStream>(file)), 3);
}

TEST_F(GifCodec, GraphicControlBelongsToTheFrameItPrecedes) {
  FrameSpec a = Solid(2, 2, 0), b = Solid(2, 2, 1);
  a.control = true;
  a.delay = 25;
  a.disposal = 3;
  a.transparent = true;
  a.transparentIndex = 1;
  const Bytes file = MakeFile(2, 2, {kRed, kGreen}, {a, b});

  // Frame 1 has no control block of its own. A reader that kept the state of frame 0 would return
  // a delay of 25 here and not 0.
  const Loaded second = Load(file, {.frame = 1, .raw = true});
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.params.GifDelay, 0);
  EXPECT_FALSE(second.params.GifTransparent);
  EXPECT_EQ(second.params.GifDisposal, 0);

  const Loaded first = Load(file, {.frame = 0, .raw = true});
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.params.GifDelay, 25);
  EXPECT_TRUE(first.params.GifTransparent);
  EXPECT_EQ(first.params.GifDisposal, 3);
  EXPECT_EQ(first.params.GifTransparentColor, kGreen);
  EXPECT_EQ(first.mask, nullptr) << "index 1 never occurs in the frame";
}

TEST_F(GifCodec, PixelFormatFollowsTheColourTable) {
  struct Case {
    std::vector<TRGB> table;
    bool native;
    TPxPixelFormat format;
  };
  // Only a two-entry table of black then white gives px1g, with or without the native option.
  // Other tables expand to px24RGB unless the native format is asked for: the reversed pair does
  // so too, since its bits would have the opposite meaning, and so does the four-colour table that
  // merely begins with black and white.
  const Case cases[] = {
      {{kBlack, kWhite}, false, px1g},    {{kBlack, kWhite}, true, px1g},
      {{kRed, kBlue}, false, px24RGB},    {{kRed, kBlue}, true, px8p},
      {{kWhite, kBlack}, false, px24RGB}, {{kBlack, kWhite, kRed, kGreen}, false, px24RGB}};
  for (const Case& c : cases) {
    // Nine pixels wide: the ninth lands in the second byte of a 1-bit row.
    FrameSpec f = Solid(9, 2, 0);
    f.pixels = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    const Loaded r = Load(MakeFile(9, 2, c.table, {f}), {.raw = true, .native = c.native});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image->PixelFormat(), c.format);
    // Two table entries need 1 bit per sample and four need 2.
    EXPECT_EQ(r.params.BitsPerSample, static_cast<int>(c.table.size()) == 2 ? 1 : 2);
    EXPECT_EQ(r.params.ColorMap.size(), c.table.size());
    for (int x = 0; x < 9; ++x)
      for (int y = 0; y < 2; ++y)
        EXPECT_EQ(r.image->Pixel(x, y), c.table[f.pixels[y * 9 + x]]) << x << "," << y;
    // The leftmost pixel is the highest bit. Row 0 has index 1 at columns 0 and 8, which gives
    // 0x80 in both bytes. Row 1 has it only at column 1, so its second byte is 0.
    if (c.format == px1g) {
      EXPECT_EQ(r.image->Scanline(0)[0], 0x80);
      EXPECT_EQ(r.image->Scanline(0)[1], 0x80);
      EXPECT_EQ(r.image->Scanline(1)[1], 0x00);
    }
    if (c.format == px8p) {
      EXPECT_EQ(r.image->Palette()[1], c.table[1]);
      EXPECT_EQ(r.image->PaletteUsed(), 2);
      EXPECT_EQ(r.image->Scanline(1)[1], 1);
    }
  }
}

TEST_F(GifCodec, TransparencyBecomesAMask) {
  FrameSpec f = Solid(3, 2, 0);
  f.pixels = {0, 2, 0, 2, 2, 1};
  f.control = true;
  f.transparent = true;
  f.transparentIndex = 2;
  const Bytes file = MakeFile(3, 2, {kRed, kGreen, kBlue, kWhite}, {f});

  const Loaded r = Load(file, {.raw = true});
  ASSERT_TRUE(r.ok);
  ASSERT_NE(r.mask, nullptr);
  // Index 2 is the transparent one and must have alpha 0; the rest stay at 255. Number i stands
  // for column i % 3 of row i / 3.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r.Alpha(i % 3, i / 3), f.pixels[i] == 2 ? 0 : 255) << i;
  EXPECT_EQ(r.params.GifTransparentColor, kBlue);

  // The single-frame load path gives the same; a parameter read none.
  const Loaded composed = Load(file);
  ASSERT_NE(composed.mask, nullptr);
  EXPECT_EQ(composed.Alpha(1, 0), 0);
  EXPECT_EQ(Load(file, {.previewOnly = true}).mask, nullptr);

  // ReadGif is called directly because Load has no option for ignoring transparency. The file
  // still names a transparent index that occurs in the frame, yet no mask may be made.
  int32_t frames = 0;
  std::unique_ptr<TPxMask> mask;
  TPxBitmap image;
  TIOParams params;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream s(file);
  ReadGif(s, image, frames, /*ignoreTransparency=*/true, mask, false, progress, params);
  EXPECT_FALSE(aborting);
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(mask, nullptr);
}

TEST_F(GifCodec, FillsHeaderAndFrameParameters) {
  FrameSpec f = Solid(5, 11, 1);
  // Each row has one blue pixel, at column y % 5, so misplaced rows show up. In interlaced order
  // row 8 is stored second; taken for row 1, it would have its mark at column 3 and not 1.
  for (int y = 0; y < 11; ++y) f.pixels[y * 5 + (y % 5)] = 0;
  f.left = 7;
  f.top = 3;
  f.interlaced = true;
  f.local = {kBlue, kGreen};
  // The background is index 2 of this global table, which is green. The frame's local table has
  // only two entries and must not be used to look it up.
  Bytes file = giftest::Header(40, 30, {kRed, kWhite, kGreen, kBlack}, 2, "GIF87a");
  // Byte 12 is the last of the 13 header bytes. GIF defines the ratio as (value + 15) / 64, so 49
  // stands for square pixels.
  file[12] = 49;  // aspect
  // The explicit length 7 keeps the zero byte inside the string, and the text is expected back cut
  // off there, as "sec". One comment goes before the frame and one after it, so the reader has to
  // collect them past the image data too.
  const Bytes c1 = giftest::Comment({"first", std::string("sec\0ond", 7)}),
              c2 = giftest::Comment({"late"});
  file.insert(file.end(), c1.begin(), c1.end());
  giftest::PutFrame(file, f);
  file.insert(file.end(), c2.begin(), c2.end());
  file.push_back(0x3B);

  const Loaded r = Load(file, {.raw = true});
  ASSERT_TRUE(r.ok);
  const TIOParams& p = r.params;
  EXPECT_EQ(p.GifVersion, "GIF87a");
  EXPECT_EQ(p.GifScreenWidth, 40);
  EXPECT_EQ(p.GifScreenHeight, 30);
  EXPECT_EQ(p.GifAspectRatio, 49);
  EXPECT_EQ(p.GifBackground, kGreen);
  EXPECT_EQ(p.GifLeft, 7);
  EXPECT_EQ(p.GifTop, 3);
  EXPECT_EQ(p.Width, 5);
  EXPECT_EQ(p.OriginalHeight, 11);
  EXPECT_TRUE(p.GifInterlaced);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(p.BitsPerSample, 1);
  EXPECT_EQ(p.ColorMap, (std::vector<TRGB>{kBlue, kGreen}));
  EXPECT_EQ(p.DpiX(), PxGlobalSettings().DefaultDpiX);
  EXPECT_EQ(p.GifComments, (std::vector<std::string>{"first", "sec", "late"}));
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 5; ++x)
      ASSERT_EQ(r.image->Pixel(x, y), x == y % 5 ? kBlue : kGreen) << x << "," << y;

  // Parameters only: the same fields, no pixels.
  const Loaded probe = Load(file, {.previewOnly = true});
  EXPECT_TRUE(probe.ok);
  EXPECT_TRUE(probe.image->IsEmpty());
  EXPECT_EQ(probe.params.Width, 5);
  EXPECT_EQ(probe.params.ImageCount(), 1);
}

TEST_F(GifCodec, FrameWithoutAnyColourTableReadsAsGrey) {
  FrameSpec f = Solid(3, 1, 0);
  // Without a table the index itself is the grey level: 128 becomes (128, 128, 128).
  f.pixels = {0, 128, 255};
  const Loaded r = Load(MakeFile(3, 1, {}, {f}), {.raw = true});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.BitsPerSample, 8);
  EXPECT_EQ(r.image->Pixel(1, 0), MakeRGB(128, 128, 128));
  EXPECT_EQ(r.image->Pixel(2, 0), kWhite);
}

TEST_F(GifCodec, ComposedFramesKeepTheFramesPixelFormat) {
  // Black-and-white frames compose to a black-and-white screen.
  FrameSpec a = Solid(4, 4, 0), b = Solid(2, 2, 1);
  b.left = 1;
  b.top = 2;
  // The second frame covers columns 1 to 2 of rows 2 to 3, so (1, 2) turns white and (0, 2) keeps
  // the black of the first. A composed image is the whole screen, hence the left offset of 0.
  const Loaded bw = Load(MakeFile(4, 4, {kBlack, kWhite}, {a, b}), {.frame = 1});
  ASSERT_TRUE(bw.ok);
  EXPECT_EQ(bw.image->PixelFormat(), px1g);
  EXPECT_EQ(bw.image->Pixel(1, 2), kWhite);
  EXPECT_EQ(bw.image->Pixel(0, 2), kBlack);
  EXPECT_EQ(bw.params.GifLeft, 0);
  EXPECT_EQ(bw.params.GifDisposal, 2);

  // Palette frames compose to a palette image in the file's own table when
  // the composed colours are all in it; the uncovered area is transparent.
  const std::vector<TRGB> pal{kRed, kGreen, kBlue, kWhite};
  // The first frame covers columns 1 to 3 of rows 0 to 2, the second columns 0 to 1 of row 3. That
  // leaves (0, 0) and (4, 3) uncovered, which the mask checks below rely on. Width is then the
  // screen's 5, while OriginalWidth remains the 2 of the selected frame.
  FrameSpec c = Solid(3, 3, 2), d = Solid(2, 1, 3);
  c.left = 1;
  d.top = 3;
  const Loaded native = Load(MakeFile(5, 4, pal, {c, d}), {.frame = 1, .native = true});
  ASSERT_TRUE(native.ok);
  ASSERT_EQ(native.image->PixelFormat(), px8p);
  EXPECT_EQ(native.image->Width(), 5);
  EXPECT_EQ(native.params.Width, 5);
  EXPECT_EQ(native.params.OriginalWidth, 2);
  EXPECT_EQ(native.image->Palette()[3], kWhite);
  EXPECT_EQ(native.image->Scanline(0)[1], 2);
  EXPECT_EQ(native.image->Scanline(3)[0], 3);
  EXPECT_EQ(native.Alpha(1, 0), 255);
  EXPECT_EQ(native.Alpha(0, 0), 0);
  EXPECT_EQ(native.Alpha(4, 3), 0);
}

// ------------------------------------------------------------------ writing

TEST_F(GifCodec, AlphaReservesTheLastIndex) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(6, 4, px24RGB));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) image.SetPixel(x, y, MakeRGB(uint8_t(x * 40), uint8_t(y * 60), 9));
  // Alpha 0 is tested first, so (5, 1) gets 0 and the other pixels of column 5 get 254. The value
  // 254 checks that anything short of fully opaque becomes transparent, as GIF has no partial
  // alpha.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      image.SetAlpha(x, y, uint8_t((x + y) % 3 == 0 ? 0 : x == 5 ? 254 : 255));
  TIOParams params;
  params.BitsPerSample = 8;
  bool ok = false;
  const Bytes file = Save(image, params, &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(params.GifTransparent);
  // The sum is 13 header bytes, 256 table entries of 3 bytes and 8 bytes of graphic control
  // extension. It must hold before the fixed offsets below may be read.
  ASSERT_GT(file.size(), 13u + 768 + 8);
  EXPECT_EQ(file[10], 0xF7) << "256-entry global table";
  const size_t gce = 13 + 768;
  EXPECT_EQ((Bytes{file.begin() + gce, file.begin() + gce + 3}), (Bytes{0x21, 0xF9, 4}));
  // In the control extension, byte 3 holds the flags, with transparency in the lowest bit, bytes 4
  // and 5 the delay, and byte 6 the transparent index.
  EXPECT_EQ(file[gce + 3] & 1, 1);
  EXPECT_EQ(file[gce + 6], 255) << "transparent index";

  const Loaded r = Load(file, {.raw = true, .native = true});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.image->PixelFormat(), px8p);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      // Index 255 must stand for the transparent pixels and no others. The picture has at most 24
      // colours, which fit the remaining 255 entries, so opaque pixels are expected back exactly.
      const bool clear = image.Alpha(x, y) != 255;
      EXPECT_EQ(r.image->Scanline(y)[x] == 255, clear) << x << "," << y;
      if (!clear) {
        EXPECT_EQ(r.image->Pixel(x, y), image.Pixel(x, y)) << x << "," << y;
      }
    }
}

TEST_F(GifCodec, HeaderFlagsFollowBitsPerSample) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(3, 3, px8p));
  image.Fill(0);
  // The flag byte is 0x80 for a global table, plus bits - 1 in bits 4 to 6 and again in bits 0 to
  // 2. For 4 bits that is 0x80 + 0x30 + 3 = 0xB3. A request for 12 is written like 8, the largest
  // a GIF table allows.
  for (auto [bits, flags] : {std::pair{1, 0x80}, {2, 0x91}, {4, 0xB3}, {8, 0xF7}, {12, 0xF7}}) {
    TIOParams params;
    params.BitsPerSample = bits;
    const Bytes file = Save(image, params);
    ASSERT_GT(file.size(), 11u);
    EXPECT_EQ(file[10], flags) << bits;
    EXPECT_EQ((std::string{file.begin(), file.begin() + 6}), "GIF89a");
    EXPECT_TRUE(Load(file).ok);
  }
}

TEST_F(GifCodec, WritesParametersAndCommentsThatReadBack) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(5, 9, px8p));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 5; ++x) image.Scanline(y)[x] = uint8_t((x * 3 + y) % 16);
  // The sixteen colours all differ, so the background and transparent colours set below each match
  // a single index.
  for (int i = 0; i < 16; ++i) image.Palette()[i] = MakeRGB(uint8_t(i * 16), 255, uint8_t(255 - i));
  TIOParams params;
  params.BitsPerSample = 4;
  params.GifDelay = 120;
  params.GifDisposal = 1;
  params.GifInterlaced = true;
  params.GifLeft = 3;
  params.GifTop = 2;
  params.GifBackground = image.Palette()[7];
  params.GifTransparent = true;
  params.GifTransparentColor = image.Palette()[9];
  // A GIF sub-block holds at most 255 bytes, so this text is split into 255 and 45. The reader
  // returns each sub-block as a comment of its own, and the empty comment does not come back.
  const std::string longComment(300, 'x');
  params.GifComments = {"hello", "", longComment};
  bool ok = false;
  const Bytes file = Save(image, params, &ok);
  ASSERT_TRUE(ok);

  const Loaded r = Load(file, {.raw = true, .native = true});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.GifDelay, 120);
  EXPECT_EQ(r.params.GifDisposal, 1);
  EXPECT_TRUE(r.params.GifInterlaced);
  EXPECT_EQ(r.params.GifLeft, 3);
  EXPECT_EQ(r.params.GifTop, 2);
  // The written screen reaches to the frame's far corner: 3 + 5 = 8 across and 2 + 9 = 11 down.
  EXPECT_EQ(r.params.GifScreenWidth, 8) << "the screen holds the placed frame";
  EXPECT_EQ(r.params.GifScreenHeight, 11);
  EXPECT_EQ(r.params.GifBackground, image.Palette()[7]);
  EXPECT_TRUE(r.params.GifTransparent);
  EXPECT_EQ(r.params.GifTransparentColor, image.Palette()[9]);
  EXPECT_EQ(r.params.GifComments, (std::vector<std::string>{"hello", longComment.substr(0, 255),
                                                            longComment.substr(255)}));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 5; ++x) ASSERT_EQ(r.image->Scanline(y)[x], image.Scanline(y)[x]);
}

TEST_F(GifCodec, PaletteIndicesBeyondTheTableAreMappedIntoIt) {
  // A 256-colour palette image written at 2 bits: indices 4.. must not reach
  // the code stream, which only has room for 0..3.
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(4, 1, px8p));
  const uint8_t idx[4] = {0, 3, 200, 201};
  for (int x = 0; x < 4; ++x) image.Scanline(0)[x] = idx[x];
  image.Palette()[0] = kBlack;
  image.Palette()[1] = kWhite;
  image.Palette()[2] = kRed;
  image.Palette()[3] = kBlue;
  // These colours are close to red and white but equal to no entry of the short table, so they
  // need a nearest match. Merely keeping the low two bits would turn index 200 into 0, which is
  // black, and the check for red would fail.
  image.Palette()[200] = MakeRGB(250, 10, 0);
  image.Palette()[201] = MakeRGB(240, 240, 240);
  TIOParams params;
  params.BitsPerSample = 2;
  const Loaded r = Load(Save(image, params), {.raw = true});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.image->Pixel(2, 0), kRed);
  EXPECT_EQ(r.image->Pixel(3, 0), kWhite);
}

TEST_F(GifCodec, ShortWritesAndMissingEncoderFail) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(20, 20, px24RGB));
  image.Fill(0x123456);

  // Takes cap bytes in total and then comes up short. With a cap of 10 and 8 bytes written, a
  // write of 5 returns 2 and the next returns 0.
  class Limited final : public TPxStream {
   public:
    explicit Limited(int64_t cap) : cap_(cap) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override {
      const int64_t n = std::min(count, cap_ - pos_);
      pos_ += n > 0 ? n : 0;
      return n > 0 ? n : 0;
    }
    int64_t Seek(int64_t p) override { return pos_ = p; }
    int64_t Position() const override { return pos_; }
    int64_t Size() const override { return pos_; }

   private:
    int64_t cap_, pos_ = 0;
  };
  // A cap of 0 fails the first write and 10 ends inside the 13-byte header. The writer has to
  // notice a short count and abort at each cap.
  for (int64_t cap : {int64_t{0}, int64_t{10}, int64_t{800}, int64_t{805}}) {
    Limited stream(cap);
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    WriteGif(stream, image, params, progress);
    EXPECT_TRUE(aborting) << cap;
  }
  // Both places that can supply an encoder are emptied, the parameters and the global settings.
  // The global one is restored before the check, because later tests write GIFs too. Starting ok
  // at true makes sure that the failure comes from Save.
  TIOParams params;
  params.GifEncoder = nullptr;
  const TGifLzwEncodeProc saved = PxGlobalSettings().GifLzwEncode;
  PxGlobalSettings().GifLzwEncode = nullptr;
  bool ok = true;
  Save(image, params, &ok);
  PxGlobalSettings().GifLzwEncode = saved;
  EXPECT_FALSE(ok);
}

TEST_F(GifCodec, ReportsProgressAtTheFixedSteps) {
  const Bytes file = MakeFile(2, 2, {kRed, kGreen}, {Solid(2, 2, 1)});
  std::vector<int> seen;
  TIOParams params;
  params.GifRawFrame = true;
  bool aborting = false;
  TProgressRec progress(aborting);
  // The callback records each percentage in order, so a step that is missing, repeated or out of
  // order fails the comparison. The same record serves the write, after the list is cleared.
  progress.Callback = [&](void*, int p) { seen.push_back(p); };
  TPxMemoryStream s(file);
  TPxBitmap image;
  std::unique_ptr<TPxMask> mask;
  FindFormat(ftGIF)->Read(s, image, params, progress, false, mask);
  EXPECT_EQ(seen, (std::vector<int>{0, 30, 70, 100}));
  seen.clear();
  TPxMemoryStream out;
  WriteGif(out, image, params, progress);
  EXPECT_EQ(seen, (std::vector<int>{0, 30, 70, 100}));
}

// ------------------------------------------------------------------ bad input

TEST_F(GifCodec, BadInputFailsCleanlyOrDecodesWhatIsValid) {
  const std::vector<TRGB> pal{kRed, kGreen, kBlue, kWhite};
  const Bytes good = MakeFile(4, 4, pal, {Solid(4, 4, 2)});
  // Image data of the first frame starts after header, table and descriptor.
  const size_t dataAt = 13 + 12 + 10;

  struct Case {
    const char* name;
    Bytes file;
    bool ok;
    int32_t frame = 0;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, false});
  cases.push_back(
      {"no signature", Bytes{'G', 'I', 'X', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0}, false});
  cases.push_back({"header only", giftest::Header(4, 4, pal), false});
  cases.push_back({"header cut short", Bytes(good.begin(), good.begin() + 8), false});
  {
    FrameSpec f = Solid(4, 4, 0);
    f.rawData = CorruptData();
    cases.push_back({"code beyond the table", MakeFile(4, 4, pal, {f}), false});
  }
  {
    FrameSpec f = Solid(4, 4, 0);
    // The first byte is the minimum code size, and GIF allows nothing below 2. A sub-block of two
    // bytes and the terminator follow.
    f.rawData = {1, 2, 0xFF, 0xFF, 0};
    cases.push_back({"code size out of range", MakeFile(4, 4, pal, {f}), false});
  }
  // Dropping two bytes removes the trailer and the terminator of the last sub-block. The pixels
  // are complete, so the load must succeed.
  cases.push_back({"no trailer, no terminator", Bytes(good.begin(), good.end() - 2), true});
  // This keeps the code size, the length of the first sub-block and two bytes of codes. The frame
  // counts as read although its data stops early.
  cases.push_back({"cut inside the data", Bytes(good.begin(), good.begin() + dataAt + 4), true});
  // The descriptor covers offsets 25 to 34, so a cut at 30 leaves the frame's size incomplete.
  cases.push_back({"cut inside the descriptor", Bytes(good.begin(), good.begin() + 30), false});
  {
    // A raw load returns the frame at its own size and a composed one the screen, so the far
    // offset is no error in either.
    FrameSpec f = Solid(4, 4, 1);
    f.left = 60000;
    f.top = 70;
    cases.push_back({"frame outside the screen", MakeFile(4, 4, pal, {f, Solid(2, 2, 0)}), true});
  }
  {
    FrameSpec f = Solid(0, 4, 1);
    f.rawData = giftest::ImageData(2, {0x04, 0x05});
    cases.push_back({"zero-sized frame", MakeFile(4, 4, pal, {f}), false});
  }
  {
    // This announces over four thousand million pixels with two bytes of data, so the claimed size
    // alone must not lead to success.
    FrameSpec f;
    f.width = f.height = 65535;
    f.rawData = giftest::ImageData(8, {0x00, 0x01});
    cases.push_back({"huge frame, little data", MakeFile(4, 4, pal, {f}), false});
    // Composing the last of many such frames must not touch gigabytes.
    f.width = f.height = 4000;
    cases.push_back({"many large frames, little data",
                     MakeFile(4000, 4000, pal, std::vector<FrameSpec>(300, f)), false, 299});
  }
  {
    // Extensions chained without end: a label, then sub-blocks to the end.
    Bytes chain = giftest::Header(4, 4, pal);
    // No terminator follows "abc", so the next 0x21 is taken for a sub-block length of 33 and the
    // chain goes on to the end of the file without a frame.
    for (int i = 0; i < 20000; ++i) chain.insert(chain.end(), {0x21, 0x01, 0x03, 'a', 'b', 'c'});
    cases.push_back({"endless extension chain", chain, false});
    Bytes comments = giftest::Header(4, 4, pal);
    comments.insert(comments.end(), {0x21, 0xFE});
    for (int i = 0; i < 50000; ++i) comments.insert(comments.end(), {1, 'c'});
    cases.push_back({"endless comment", comments, false});
  }
  {
    Bytes stray = giftest::Header(4, 4, pal);
    // None of these bytes starts a block, which would take 0x21, 0x2C or 0x3B. The reader has to
    // pass over them to reach the frame.
    stray.insert(stray.end(), {0x00, 0x13, 0x99});
    giftest::PutFrame(stray, Solid(4, 4, 3));
    stray.push_back(0x3B);
    cases.push_back({"stray bytes between blocks", stray, true});
  }
  {
    FrameSpec f = Solid(4, 4, 3);
    f.control = true;
    Bytes file = giftest::Header(4, 4, pal);
    // The size byte says 2 where a graphic control block has 4. The reader must go by the stated
    // length to find the frame after it.
    file.insert(file.end(), {0x21, 0xF9, 2, 0x09, 0x07, 0});  // a short control block
    giftest::PutFrame(file, Solid(4, 4, 3));
    file.push_back(0x3B);
    cases.push_back({"short graphic control block", file, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each file is read by both paths, since the raw and the composed load must agree on what
    // counts as success.
    for (bool raw : {true, false}) {
      const Loaded r = Load(c.file, {.frame = c.frame, .raw = raw});
      EXPECT_EQ(r.ok, c.ok) << (raw ? "raw" : "composed");
      if (r.ok) {
        EXPECT_FALSE(r.image->IsEmpty());
        EXPECT_EQ(r.image->Width(), r.params.Width);
      }
    }
  }
  EXPECT_EQ(Load(good).ok, true);
  // This refers to the short control block, the last case in the list. A case added after that one
  // changes what is checked here.
  EXPECT_LT(Load(cases.back().file).params.ImageCount(), 2);
}

TEST_F(GifCodec, TruncatedAndMutatedFilesNeverReadOutOfBounds) {
  std::vector<FrameSpec> frames;
  // The four frames differ in size, offset and disposal, and between them use interlacing,
  // transparency and a local table, so that cuts and changed bytes reach many branches of the
  // reader.
  for (int i = 0; i < 4; ++i) {
    FrameSpec f = Solid(uint16_t(5 + i), uint16_t(6 - i), uint8_t(i));
    f.left = uint16_t(i);
    f.top = uint16_t(i % 2);
    f.control = true;
    f.disposal = uint8_t(i);
    f.transparent = i == 2;
    f.transparentIndex = 1;
    f.interlaced = i == 1;
    if (i == 3) f.local = {kBlack, kWhite};
    frames.push_back(f);
  }
  const Bytes file =
      MakeFile(8, 8, {kRed, kGreen, kBlue, kWhite}, frames, giftest::Comment({"a comment"}));
  // Tries each proper prefix, the empty one included. Frame 3 is composed, so the earlier frames
  // take part as well. A failed load is fine; a successful one must have pixels. A read out of
  // bounds shows only as a crash or under a memory checker.
  for (size_t cut = 0; cut < file.size(); ++cut) {
    const Bytes part(file.begin(), file.begin() + static_cast<long>(cut));
    const Loaded r = Load(part, {.frame = 3});
    if (r.ok) {
      EXPECT_FALSE(r.image->IsEmpty()) << cut;
    }
  }
  // The fixed seed makes a failing round repeatable. The generator is shared by all rounds, so
  // adding or removing one draw changes every later file.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    Bytes mutated = file;
    for (int k = 0; k < 3; ++k) mutated[rng() % mutated.size()] = static_cast<uint8_t>(rng());
    const Loaded r =
        Load(mutated, {.frame = static_cast<int32_t>(rng() % 4), .raw = rng() % 2 == 0});
    if (r.ok) {
      EXPECT_FALSE(r.image->IsEmpty()) << round;
    }
  }
}

}  // namespace
}  // namespace ardenvale
