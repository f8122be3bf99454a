// The PSD reader on hand-made files: colour modes and depths, packed rows,
// image resources, layers and what a load through the driver delivers.

#include <gtest/gtest.h>

#include "formats/jpeg/jpeg.h"
#include "formats/exif/exif.h"
#include "imaging/core/global_settings.h"
#include "tests/formats/psd/psd_test_util.h"

namespace ardenvale::test {
namespace {

// Copies the bytes of row y that hold pixels, leaving out whatever the bitmap keeps behind them in
// the row. The bit count is rounded up to whole bytes: 16 pixels of 1 bit give 2 bytes, 2 pixels
// of 24 bits give 6. It serves alpha channels as well, since these are bitmaps too.
TBytes Row(const TPxBitmap& b, int32_t y = 0) {
  const int64_t bytes = (int64_t{b.Width()} * b.BitCount() + 7) / 8;
  return TBytes(b.Scanline(y), b.Scanline(y) + bytes);
}

// Builds a palette in the file's planar order: 256 reds, then 256 greens, then 256 blues. Entry 5
// as (200, 100, 50) lands at bytes 5, 261 and 517. Colours not listed stay black. An index must
// lie in 0 to 255, or it would spill into the next plane or past the end.
TBytes Palette768(std::initializer_list<std::pair<int, TRGB>> entries) {
  TBytes planes(768, 0);
  for (const auto& [i, c] : entries) {
    planes[static_cast<size_t>(i)] = c.r;
    planes[256 + static_cast<size_t>(i)] = c.g;
    planes[512 + static_cast<size_t>(i)] = c.b;
  }
  return planes;
}

// One table entry: the document to build, and the bitmap expected from it. The planes hold a
// single row for each channel, which is why comparing the first row covers the whole image.
struct TModeCase {
  const char* name;
  uint16_t mode;
  uint16_t depth;
  uint16_t channels;
  uint32_t width;
  TBytes planes;  // the raw rows of all channels, channel after channel
  TPxPixelFormat format;
  TBytes row;    // the first row as the bitmap stores it
  TBytes alpha;  // the alpha row; empty: no alpha channel
  // Last and with a default, so that entries for modes without colour-mode data can leave it out.
  TBytes colourModeData = {};
};

// The table pins down the reordering from planes to pixels. RGB planes 10 20, 30 40, 50 60 become
// 50 30 10 and 60 40 20, blue first, while CMYK keeps its channel order. 16-bit samples turn from
// high byte first to low byte first, so 0x12 0x34 is stored as 0x34 0x12, but their alpha keeps
// just the high byte. Bitmap mode is inverted: 0xA0 becomes 0x5F. Lab subtracts 128 modulo 256, so
// 0 becomes 128 and 129 becomes 1.
TEST(PsdReader, ColourModesAndDepthsGiveTheirPixelFormats) {
  const std::vector<TModeCase> cases = {
      {"bitmap, 1 = black", 0, 1, 1, 16, {0xA0, 0x41}, px1g, {0x5F, 0xBE}, {}},
      {"grey with alpha", 1, 8, 2, 2, {10, 20, 0, 128}, px8g, {10, 20}, {0, 128}},
      {"multichannel: channel 1 is alpha, 2 is passed over",
       7,
       8,
       3,
       2,
       {1, 2, 3, 4, 5, 6},
       px8g,
       {1, 2},
       {3, 4}},
      {"duotone as grey", 8, 8, 1, 2, {7, 9}, px8g, {7, 9}, {}, TBytes(10, 0x33)},
      {"indexed", 2, 8, 1, 2, {5, 0}, px8p, {5, 0}, {}, Palette768({{5, MakeRGB(200, 100, 50)}})},
      {"RGB with alpha",
       3,
       8,
       4,
       2,
       {10, 20, 30, 40, 50, 60, 255, 0},
       px24RGB,
       {50, 30, 10, 60, 40, 20},
       {255, 0}},
      {"CMYK with alpha",
       4,
       8,
       5,
       2,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       pxCMYK,
       {1, 3, 5, 7, 2, 4, 6, 8},
       {9, 10}},
      {"Lab: 128 off a and b",
       9,
       8,
       3,
       2,
       {255, 0, 128, 0, 255, 129},
       pxCIELab,
       {255, 0, 127, 0, 128, 1},
       {}},
      {"grey 16 with alpha",
       1,
       16,
       2,
       2,
       {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00, 0x80, 0x01},
       px16g,
       {0x34, 0x12, 0xCD, 0xAB},
       {0xFF, 0x80}},
      {"multichannel 16",
       7,
       16,
       1,
       2,
       {0x12, 0x34, 0xAB, 0xCD},
       px16g,
       {0x34, 0x12, 0xCD, 0xAB},
       {}},
      {"RGB 16",
       3,
       16,
       3,
       2,
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C},
       pxRGB48,
       {0x02, 0x01, 0x06, 0x05, 0x0A, 0x09, 0x04, 0x03, 0x08, 0x07, 0x0C, 0x0B},
       {}},
      {"CMYK 16: high bytes",
       4,
       16,
       4,
       2,
       {0x10, 0xFF, 0x11, 0xFF, 0x20, 0, 0x21, 0, 0x30, 1, 0x31, 1, 0x40, 2, 0x41, 2},
       pxCMYK,
       {0x10, 0x20, 0x30, 0x40, 0x11, 0x21, 0x31, 0x41},
       {}},
      {"Lab 16 with alpha",
       9,
       16,
       4,
       2,
       {200, 9, 100, 9, 128, 9, 0, 9, 130, 9, 127, 9, 77, 9, 88, 9},
       pxCIELab,
       {200, 0, 2, 100, 128, 255},
       {77, 88}},
  };
  for (const TModeCase& c : cases) {
    TPsdSpec s;
    s.mode = c.mode;
    s.depth = c.depth;
    s.channels = c.channels;
    s.width = c.width;
    s.colourModeData = c.colourModeData;
    s.image = c.planes;
    auto r = ReadPsdBytes(BuildPsd(s));
    // A failed ASSERT leaves the whole test, not just this case, so the entries after it are not
    // run. The case name in the message tells which one it was.
    ASSERT_FALSE(r->aborting) << c.name << ": " << r->status.Failure.Text();
    EXPECT_EQ(r->bitmap.PixelFormat(), c.format) << c.name;
    EXPECT_EQ(Row(r->bitmap), c.row) << c.name;
    // Has to be an ASSERT: the alpha channel is dereferenced just below and must exist by then.
    ASSERT_EQ(r->bitmap.HasAlphaChannel(), !c.alpha.empty()) << c.name;
    if (!c.alpha.empty()) {
      EXPECT_EQ(Row(*r->bitmap.AlphaChannelIfAny()), c.alpha) << c.name;
    }
    // The parameters describe the file, not the bitmap. The 16-bit CMYK case reports 16 bits
    // although its pixels are reduced to 8, and the multichannel case reports 3 samples although
    // one of them is passed over.
    EXPECT_EQ(r->params.BitsPerSample, c.depth) << c.name;
    EXPECT_EQ(r->params.SamplesPerPixel, c.channels) << c.name;
    EXPECT_EQ(r->params.Width, static_cast<int32_t>(c.width)) << c.name;
  }
}

TEST(PsdReader, IndexedDocumentsUseTheirPaletteAndTransparencyIndex) {
  TPsdSpec s;
  s.mode = 2;
  s.channels = 1;
  s.width = 3;
  s.colourModeData = Palette768({{0, MakeRGB(1, 2, 3)}, {7, MakeRGB(200, 100, 50)}});
  TBytes index;
  Be16(index, 7);
  // Resource 1047 names the palette index that is transparent. With index 7, the row 7, 0, 7 must
  // get the alpha values 0, 255, 0, while the pixels keep their palette colours.
  s.resources = Resource(1047, index);
  s.image = {7, 0, 7};
  auto r = ReadPsdBytes(BuildPsd(s));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(1, 2, 3));
  EXPECT_EQ(r->bitmap.Pixel(2, 0), MakeRGB(200, 100, 50));
  ASSERT_TRUE(r->bitmap.HasAlphaChannel());
  EXPECT_EQ(Row(*r->bitmap.AlphaChannelIfAny()), (TBytes{0, 255, 0}));
  // Guards the access to entry 7 below. All 256 entries are expected, although the test sets just
  // two of them.
  ASSERT_EQ(r->params.ColorMapCount(), 256);
  EXPECT_EQ(r->params.ColorMap[7], MakeRGB(200, 100, 50));

  // Colour-mode data that is not a palette leaves a grey ramp.
  s.colourModeData = TBytes(12, 0xEE);
  // Without this, index 7 would still be transparent and the check for a missing alpha channel
  // would fail.
  s.resources.clear();
  auto grey = ReadPsdBytes(BuildPsd(s));
  ASSERT_FALSE(grey->aborting);
  EXPECT_EQ(grey->bitmap.Pixel(0, 0), MakeRGB(7, 7, 7));
  EXPECT_FALSE(grey->bitmap.HasAlphaChannel());
}

TEST(PsdReader, WithoutNativeFormatGreyIndexedAndCmykBecomeRgb) {
  // Grey.
  TPsdSpec grey;
  grey.mode = 1;
  grey.channels = 1;
  grey.image = {30, 220};
  // The callback sets nothing, so it does not ask for the native pixel format. The selected-layer
  // test further down does the opposite and turns NativePixelFormat on in its callback.
  auto g = LoadPsdBytes(BuildPsd(grey), [](TIOParams&) {});
  ASSERT_FALSE(g->aborting);
  EXPECT_EQ(g->bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(g->bitmap.Pixel(1, 0), MakeRGB(220, 220, 220));

  // Indexed with a transparency index keeps its alpha channel.
  TPsdSpec indexed;
  indexed.mode = 2;
  indexed.channels = 1;
  indexed.colourModeData = Palette768({{3, MakeRGB(9, 8, 7)}});
  TBytes index;
  Be16(index, 3);
  indexed.resources = Resource(1047, index);
  indexed.image = {3, 4};
  auto i = LoadPsdBytes(BuildPsd(indexed), [](TIOParams&) {});
  ASSERT_FALSE(i->aborting);
  EXPECT_EQ(i->bitmap.PixelFormat(), px24RGB);
  // The transparent pixel still gets its palette colour; transparency shows in the alpha channel
  // alone.
  EXPECT_EQ(i->bitmap.Pixel(0, 0), MakeRGB(9, 8, 7));
  EXPECT_EQ(i->bitmap.Alpha(0, 0), 0);
  EXPECT_EQ(i->bitmap.Alpha(1, 0), 255);

  // CMYK: the bitmap's own conversion of the native pixels.
  TPsdSpec cmyk;
  cmyk.mode = 4;
  cmyk.channels = 4;
  cmyk.image = {0, 255, 255, 0, 255, 255, 40, 90};
  const TBytes file = BuildPsd(cmyk);
  auto native = ReadPsdBytes(file);
  auto rgb = LoadPsdBytes(file, [](TIOParams&) {});
  ASSERT_FALSE(rgb->aborting);
  // The expected values come from converting the natively read pixels, not from fixed numbers. The
  // test thus checks that the load uses the same conversion, whatever its formula gives.
  native->bitmap.SetPixelFormat(px24RGB);
  EXPECT_TRUE(SameRows(rgb->bitmap, native->bitmap));

  // A bitmap-mode document stays 1-bit.
  TPsdSpec bits;
  bits.mode = 0;
  bits.depth = 1;
  bits.channels = 1;
  bits.width = 8;
  // In the file a set bit is black, so 0x0F is four white pixels followed by four black ones.
  bits.image = {0x0F};
  auto b = LoadPsdBytes(BuildPsd(bits), [](TIOParams&) {});
  ASSERT_FALSE(b->aborting);
  EXPECT_EQ(b->bitmap.PixelFormat(), px1g);
  EXPECT_EQ(b->bitmap.Pixel(0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(b->bitmap.Pixel(7, 0), MakeRGB(0, 0, 0));
}

// A header byte n below 128 copies the next n + 1 bytes; above 128 it repeats the next byte 257 -
// n times. 0xFD therefore gives 4 copies and 0xF7 gives 10. Row 0 adds up to 2 + 4 + 0 + 2 = 8
// pixels, exactly its width.
TEST(PsdReader, PackedRowsUnpackWithTheirRowSizes) {
  TPsdSpec s;
  s.mode = 1;
  s.channels = 1;
  s.width = 8;
  s.height = 3;
  s.compression = 1;
  // Row 0: a literal of 2, a run of 4, the no-op header 128, a literal of 2.
  const TBytes row0 = {0x01, 11, 12, 0xFD, 13, 0x80, 0x01, 14, 15};
  // Row 1: a run of 10 cut to the row; the packet after a full row adds nothing.
  const TBytes row1 = {0xF7, 21, 0x00, 22};
  // Row 2: a literal of 10 cut to the row.
  const TBytes row2 = {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The sizes of all rows come first, as 16-bit numbers (9, 4 and 11), and the packed rows follow
  // in a second pass. Because of them row 2 can be found at packed byte 13 even if unpacking row 1
  // stops as soon as the row is full.
  for (const TBytes* r : {&row0, &row1, &row2}) Be16(s.image, static_cast<uint32_t>(r->size()));
  for (const TBytes* r : {&row0, &row1, &row2}) Append(s.image, *r);
  auto r = ReadPsdBytes(BuildPsd(s));
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  EXPECT_EQ(Row(r->bitmap, 0), (TBytes{11, 12, 13, 13, 13, 13, 14, 15}));
  EXPECT_EQ(Row(r->bitmap, 1), TBytes(8, 21));
  EXPECT_EQ(Row(r->bitmap, 2), (TBytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(PsdReader, ImageResourcesFillTheParameters) {
  TPsdSpec s;
  s.mode = 1;
  s.channels = 1;
  s.image = {1, 2};
  // An odd-sized block with a name, an unknown id, an empty block: the walk
  // goes on past all of them.
  Append(s.resources, Resource(2000, {1, 2, 3}, "ab"));
  // An IPTC data set: the marker 0x1C, record 2, data set 120, a 16-bit length of 3 and then the
  // text.
  Append(s.resources, Resource(1028, {0x1C, 2, 120, 0, 3, 'a', 'b', 'c'}, "c"));
  Append(s.resources, Resource(1040, {}));
  // Resolutions are 16.16 fixed-point numbers. The horizontal one is 72.5, which must read as 72;
  // the vertical one is exactly 150.
  Append(s.resources, ResolutionResource(72 * 65536 + 32768, 150 * 65536));
  Append(s.resources, Resource(1039, {'i', 'c', 'c'}));
  Append(s.resources, Resource(1060, {'<', 'x', '/', '>'}));
  TIOParams exif;
  tiff::SetExifText(exif, tiff::edExif, tiff::etDateTimeOriginal, "2024:01:02 03:04:05");
  exif.HasExif = true;
  // Differs from the resolution resource on purpose: if the Exif data replaced that resolution,
  // the checks for 72 and 150 below would fail.
  exif.SetDpi(600);
  const TBytes block = tiff::BuildExifBlock(exif);
  ASSERT_GT(block.size(), 6u);
  // The resource takes the Exif block without its first six bytes, the header that precedes the
  // TIFF data. The size check above keeps begin() + 6 inside the block.
  Append(s.resources, Resource(1058, TBytes(block.begin() + 6, block.end())));

  auto r = ReadPsdBytes(BuildPsd(s));
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  EXPECT_EQ(r->params.DpiX(), 72);
  EXPECT_EQ(r->params.DpiY(), 150);
  ASSERT_EQ(r->params.IPTC.size(), 1u);
  EXPECT_EQ(r->params.IPTC[0].DataSet, 120);
  EXPECT_EQ(r->params.IPTC[0].Data, (TBytes{'a', 'b', 'c'}));
  EXPECT_EQ(r->params.InputProfile, (TBytes{'i', 'c', 'c'}));
  // The profile has to reach both the parameters and the bitmap.
  EXPECT_EQ(r->bitmap.InputProfile, (TBytes{'i', 'c', 'c'}));
  EXPECT_EQ(r->params.XMP, "<x/>");
  EXPECT_TRUE(r->params.HasExif);
  EXPECT_EQ(tiff::ExifText(r->params, tiff::edExif, tiff::etDateTimeOriginal),
            "2024:01:02 03:04:05");
  EXPECT_EQ(Row(r->bitmap), (TBytes{1, 2}));

  // No resolution resource: 96 dots per inch, through the driver too.
  s.resources.clear();
  auto plain = LoadPsdBytes(BuildPsd(s));
  ASSERT_FALSE(plain->aborting);
  EXPECT_EQ(plain->params.DpiX(), 96);
  EXPECT_EQ(plain->params.DpiY(), 96);
}

TEST(PsdReader, ABrokenResourceBlockEndsTheWalkButNotTheImage) {
  TPsdSpec s;
  s.mode = 1;
  s.channels = 1;
  s.image = {5, 6};
  // A good block comes first, so the test can tell that what was read before the damage is kept.
  Append(s.resources, ResolutionResource(200 << 16, 200 << 16));
  // A block without its signature, and one whose size runs past the section.
  Text(s.resources, "XXXX");
  Be16(s.resources, 1039);
  s.resources.insert(s.resources.end(), 14, 0x7F);
  auto r = ReadPsdBytes(BuildPsd(s));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.DpiX(), 200);
  EXPECT_EQ(Row(r->bitmap), (TBytes{5, 6}));

  s.resources = ResolutionResource(200 << 16, 200 << 16);
  Text(s.resources, "8BIM");
  Be16(s.resources, 1039);
  Be16(s.resources, 0);
  // The block claims 1000 bytes but 6 follow. The profile must stay empty instead of taking the 6
  // bytes or running on into the sections behind.
  Be32(s.resources, 1000);
  s.resources.insert(s.resources.end(), 6, 0x7F);
  auto r2 = ReadPsdBytes(BuildPsd(s));
  ASSERT_FALSE(r2->aborting);
  EXPECT_TRUE(r2->params.InputProfile.empty());
  // The right pixels show that the reader still finds the image data after giving up on the
  // resources.
  EXPECT_EQ(Row(r2->bitmap), (TBytes{5, 6}));
}

TEST(PsdReader, TheThumbnailResourceIsDecodedAndDeliveredWhenAsked) {
  TPxBitmap small;
  ASSERT_TRUE(small.Allocate(4, 3, 0x0000FF));  // red
  TPxMemoryStream jpeg;
  {
    TIOParams p;
    p.JpegQuality = 100;
    bool aborting = false;
    TProgressRec progress(aborting);
    jpeg::WriteJpegStream(jpeg, small, p, progress);
    ASSERT_FALSE(aborting);
  }
  TBytes thumb;
  // The thumbnail header: format 1 (JPEG), width 4, height 3, 12 bytes in a row (4 x 24 / 8), 36
  // bytes in all (12 x 3) and the size of the JPEG data. The 24 bits per pixel and one plane
  // follow as 16-bit values, and then the JPEG itself.
  for (uint32_t v : {1u, 4u, 3u, 12u, 36u, static_cast<uint32_t>(jpeg.Data().size())})
    Be32(thumb, v);
  Be16(thumb, 24);
  Be16(thumb, 1);
  Append(thumb, jpeg.Data());
  TPsdSpec s;
  s.width = 20;
  s.height = 10;
  s.resources = Resource(1036, thumb);
  s.image.assign(3 * 200, 0);

  auto full = LoadPsdBytes(BuildPsd(s));
  ASSERT_FALSE(full->aborting);
  EXPECT_EQ(full->bitmap.Width(), 20);
  ASSERT_TRUE(full->params.ExifThumbnail);
  EXPECT_EQ(full->params.ExifThumbnail->Width(), 4);
  const TRGB c = full->params.ExifThumbnail->Pixel(1, 1);
  // JPEG is lossy, so red is checked within bounds and not for exact values.
  EXPECT_GT(c.r, 240);
  EXPECT_LT(c.g, 16);

  auto thumbnail = LoadPsdBytes(BuildPsd(s), [](TIOParams& p) { p.SetLoadThumbnail(true); });
  ASSERT_FALSE(thumbnail->aborting);
  // On request the thumbnail takes the place of the image in the bitmap, while the parameters go
  // on giving the document's own size of 20 x 10.
  EXPECT_EQ(thumbnail->bitmap.Width(), 4);
  EXPECT_EQ(thumbnail->bitmap.Height(), 3);
  EXPECT_EQ(thumbnail->params.Width, 20);
  EXPECT_EQ(thumbnail->params.Height, 10);
}

// --- layers

// A 4 x 3 grey document whose merged image is all 100, with the layers
// given.
TPsdSpec GreyDocument(const std::vector<TLayerSpec>& layers, bool merged = true) {
  TPsdSpec s;
  s.mode = 1;
  s.channels = 1;
  s.width = 4;
  s.height = 3;
  s.image.assign(12, 100);
  if (!layers.empty()) s.layers = LayerSection(layers);
  if (!merged) s.resources = VersionResource(false);
  return s;
}

// A grey layer of W x H at (Left, Top) with every pixel Grey and, unless
// Alpha is empty, that alpha plane.
TLayerSpec GreyLayer(int32_t left, int32_t top, int32_t w, int32_t h, uint8_t grey,
                     const TBytes& alpha = {}) {
  // The right and bottom edges are exclusive. The alpha plane must have w x h bytes, and it is
  // stored ahead of the grey one, so the reader has to go by the channel ids (-1 for alpha, 0 for
  // grey) and not by position.
  TLayerSpec l;
  l.left = left;
  l.top = top;
  l.right = left + w;
  l.bottom = top + h;
  if (!alpha.empty()) l.channels.push_back({-1, RawChannel(alpha)});
  l.channels.push_back({0, RawChannel(TBytes(static_cast<size_t>(w * h), grey))});
  return l;
}

TEST(PsdReader, TheOnlyLayerGivesTheMergedImageItsTransparency) {
  // A 2 x 2 layer at (1, 1) with its own alpha.
  auto r = LoadPsdBytes(BuildPsd(GreyDocument({GreyLayer(1, 1, 2, 2, 50, {10, 20, 30, 40})})));
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(100, 100, 100));  // the merged image
  ASSERT_TRUE(r->bitmap.HasAlphaChannel());
  const TPxBitmap& a = *r->bitmap.AlphaChannelIfAny();
  EXPECT_EQ(Row(a, 0), (TBytes{0, 0, 0, 0}));
  EXPECT_EQ(Row(a, 1), (TBytes{0, 10, 20, 0}));
  EXPECT_EQ(Row(a, 2), (TBytes{0, 30, 40, 0}));

  // Without an alpha channel of its own the layer is opaque where it lies;
  // a layer reaching out of the document is cut.
  auto opaque = LoadPsdBytes(BuildPsd(GreyDocument({GreyLayer(-1, 2, 3, 2, 50)})));
  // The layer spans columns -1 to 1 and rows 2 to 3. Inside the 4 x 3 document that leaves columns
  // 0 and 1 of row 2.
  ASSERT_FALSE(opaque->aborting);
  const TPxBitmap& b = *opaque->bitmap.AlphaChannelIfAny();
  EXPECT_EQ(Row(b, 1), (TBytes{0, 0, 0, 0}));
  EXPECT_EQ(Row(b, 2), (TBytes{255, 255, 0, 0}));
}

TEST(PsdReader, SeveralLayersLeaveTheMergedImageAlone) {
  // The first layer is fully transparent at (0, 0), so using its alpha for the merged image would
  // show at once.
  const TPsdSpec s = GreyDocument({GreyLayer(0, 0, 1, 1, 50, {0}), GreyLayer(1, 1, 1, 1, 60)});
  auto r = LoadPsdBytes(BuildPsd(s));
  ASSERT_FALSE(r->aborting);
  EXPECT_FALSE(r->bitmap.HasAlphaChannel());
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(100, 100, 100));
  // The reader does not even look at them.
  auto direct = ReadPsdBytes(BuildPsd(s), false);
  EXPECT_TRUE(direct->layers.empty());
}

TEST(PsdReader, LayerRecordsGiveTheLayerProperties) {
  TLayerSpec first = GreyLayer(1, 0, 2, 1, 40, {255, 128});
  first.key = "mul ";
  // Opacity is stored as 0 to 255, and 51 / 255 is the 0.2 expected below.
  first.opacity = 51;
  first.flags = 2;
  first.clipping = 1;
  first.name = "first";
  // The edges are given as top, left, bottom, right: row 2, columns 0 to 2. That makes a 3 x 1
  // mask, matching the three bytes of channel -2.
  first.mask = MaskData(2, 0, 3, 3);
  first.channels.push_back({-2, RawChannel({7, 8, 9})});
  first.channels.push_back({5, RawChannel({0, 0})});  // not a channel of grey: passed over
  TLayerSpec second = GreyLayer(0, 0, 1, 1, 90);
  second.key = "zzzz";
  second.name = "second";
  TPsdSpec s = GreyDocument({first, second});
  // Replaces the section made by GreyDocument with one whose layer count is -2. The count's size
  // is the number of layers; its negative sign says that the merged image has transparency, which
  // sets PsdMergedTransparency.
  s.layers = LayerSection({first, second}, false, -2);

  auto r = ReadPsdBytes(BuildPsd(s), true);
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  EXPECT_TRUE(r->params.PsdMergedTransparency);
  // Two records give three entries, because a mask becomes an entry of its own directly after its
  // layer.
  ASSERT_EQ(r->layers.size(), 3u);
  const psd::TPsdLayer& l = r->layers[0];
  EXPECT_EQ(l.Name, "first");
  EXPECT_EQ(l.PosX, 1);
  EXPECT_EQ(l.PosY, 0);
  EXPECT_EQ(l.Operation, 4);
  EXPECT_DOUBLE_EQ(l.Opacity, 0.2);
  EXPECT_FALSE(l.Visible);
  // A clipping value of 1 in the record gives false here; the second layer, which leaves clipping
  // alone, gives true.
  EXPECT_FALSE(l.Cropped);
  EXPECT_FALSE(l.IsMask);
  EXPECT_EQ(Row(*l.Bitmap), (TBytes{40, 40}));
  EXPECT_EQ(Row(*l.Bitmap->AlphaChannelIfAny()), (TBytes{255, 128}));
  const psd::TPsdLayer& m = r->layers[1];
  EXPECT_TRUE(m.IsMask);
  EXPECT_FALSE(m.Visible);
  EXPECT_EQ(m.PosX, 0);
  EXPECT_EQ(m.PosY, 2);
  EXPECT_EQ(m.Bitmap->PixelFormat(), px8g);
  EXPECT_EQ(Row(*m.Bitmap), (TBytes{7, 8, 9}));
  const psd::TPsdLayer& n = r->layers[2];
  EXPECT_EQ(n.Name, "second");
  EXPECT_EQ(n.Operation, 0);  // unknown key
  EXPECT_TRUE(n.Visible);
  EXPECT_TRUE(n.Cropped);
  EXPECT_FALSE(n.Bitmap->HasAlphaChannel());
  // Layers asked for: the merged image is not read.
  EXPECT_TRUE(r->bitmap.IsEmpty());
}

TEST(PsdReader, EmptyAndUndecodableLayersAreLeftOut) {
  // The layer has no area but does have a 1 x 1 mask. The mask must go with its layer and not turn
  // up as an entry.
  TLayerSpec empty = GreyLayer(0, 0, 0, 0, 0);
  empty.channels = {{0, RawChannel({})}, {-2, RawChannel({1})}};
  empty.mask = MaskData(0, 0, 1, 1);
  TLayerSpec zip = GreyLayer(0, 0, 1, 1, 0);
  // The leading 0, 2 is compression method 2, which the reader does not decode. The layer costs a
  // warning, not the load, and the good layer behind it is still found.
  zip.channels = {{0, TBytes{0, 2, 0x78, 0x9C}}};
  TLayerSpec good = GreyLayer(2, 2, 1, 1, 77);
  auto r = ReadPsdBytes(BuildPsd(GreyDocument({empty, zip, good})), true);
  ASSERT_FALSE(r->aborting);
  ASSERT_EQ(r->layers.size(), 1u);
  EXPECT_EQ(r->layers[0].PosX, 2);
  ASSERT_FALSE(r->status.Warnings.empty());
  EXPECT_EQ(r->status.Warnings[0].Category, frUnsupported);
}

TEST(PsdReader, ADocumentWithoutMergedImageIsFlattenedFromItsLayers) {
  // Bottom: opaque 200 over the whole document; then a half-transparent 0
  // at (1, 0); a hidden layer; a layer at 40% opacity at (3, 2).
  TLayerSpec hidden = GreyLayer(0, 0, 4, 3, 7);
  hidden.flags = 2;
  TLayerSpec faint = GreyLayer(3, 2, 1, 1, 0);
  // 102 / 255 is 40%, so 60% of the 200 below shows through the black pixel and gives 120. Had the
  // hidden layer been painted, its 7 would show instead.
  faint.opacity = 102;
  const TPsdSpec s = GreyDocument(
      {GreyLayer(0, 0, 4, 3, 200), GreyLayer(1, 0, 1, 1, 0, {128}), hidden, faint}, false);
  auto r = LoadPsdBytes(BuildPsd(s));
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  EXPECT_FALSE(r->params.PsdHasMergedImage);
  // This pixel and the one at (3, 2) tell the flattened image from the stored one; the blended
  // pixel at (1, 0) comes out at 100, the same value as the stored plane.
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(200, 200, 200));
  // 200 x 127/255 + 0 x 128/255, rounded.
  EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(100, 100, 100));
  // 200 x 153/255.
  EXPECT_EQ(r->bitmap.Pixel(3, 2), MakeRGB(120, 120, 120));
  EXPECT_EQ(r->bitmap.Alpha(1, 0), 255);

  // Only a layer over part of the document: transparent elsewhere.
  auto part = LoadPsdBytes(BuildPsd(GreyDocument({GreyLayer(1, 1, 1, 1, 9)}, false)));
  ASSERT_FALSE(part->aborting);
  // The result has the size of the document, not of its 1 x 1 layer.
  EXPECT_EQ(part->bitmap.Width(), 4);
  EXPECT_EQ(part->bitmap.Alpha(0, 0), 0);
  EXPECT_EQ(part->bitmap.Alpha(1, 1), 255);
  EXPECT_EQ(part->bitmap.Pixel(1, 1), MakeRGB(9, 9, 9));
}

TEST(PsdReader, ASelectedLayerIsDecodedAlone) {
  TLayerSpec a = GreyLayer(0, 0, 1, 1, 10);
  a.name = "a";
  TLayerSpec b = GreyLayer(1, 1, 2, 1, 20);
  b.name = "b";
  const TBytes file = BuildPsd(GreyDocument({a, b}));
  auto r = LoadPsdBytes(file, [](TIOParams& p) {
    p.NativePixelFormat = true;
    p.PsdSelectedLayer = "b";
  });
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  // The layer keeps its place in the document: it covers (1, 1) and (2, 1), and what lies outside
  // it is transparent, even where layer "a" has a pixel.
  EXPECT_EQ(r->bitmap.Alpha(0, 0), 0);
  EXPECT_EQ(r->bitmap.Pixel(2, 1), MakeRGB(20, 20, 20));
  EXPECT_EQ(r->bitmap.Alpha(2, 1), 255);

  // Layer names are compared with case. An unknown name fails the load and does not fall back to
  // the merged image.
  auto missing = LoadPsdBytes(file, [](TIOParams& p) { p.PsdSelectedLayer = "B"; });
  EXPECT_TRUE(missing->aborting);
  EXPECT_EQ(missing->status.Failure.Category, frCorrupt);
}

TEST(PsdReader, LargeDocumentsUseWideLengths) {
  TPsdSpec s;
  s.version = 2;
  s.mode = 3;
  s.channels = 3;
  s.width = 2;
  s.height = 2;
  s.compression = 1;
  // Row sizes of 4 bytes: each row a run of 2.
  for (int i = 0; i < 6; ++i) Be32(s.image, 2);
  // Channel after channel, two rows each: red 10 and 11, green 20 and 21, blue 30 and 31. The
  // header 0xFF repeats its byte 257 - 255 = 2 times, filling the width.
  for (uint8_t v : {10, 11, 20, 21, 30, 31}) {
    s.image.push_back(0xFF);
    s.image.push_back(v);
  }
  TLayerSpec l;
  l.right = 1;
  l.bottom = 1;
  TBytes packed;
  // A packed layer channel: method 1, a 4-byte size for its one row, then a literal of one byte,
  // 99.
  Be16(packed, 1);
  Be32(packed, 2);
  packed.push_back(0x00);
  packed.push_back(99);
  l.channels = {{0, packed}, {1, packed}, {2, packed}, {-1, RawChannel({128})}};
  s.layers = LayerSection({l}, true);
  auto r = LoadPsdBytes(BuildPsd(s));
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  // Colours come from the merged image, not from the layer's 99. Being the only layer, it does
  // supply the alpha: 128 at (0, 0) and 0 where it does not reach.
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(10, 20, 30));
  EXPECT_EQ(r->bitmap.Pixel(1, 1), MakeRGB(11, 21, 31));
  EXPECT_EQ(r->bitmap.Alpha(0, 0), 128);
  EXPECT_EQ(r->bitmap.Alpha(1, 1), 0);
  auto layers = ReadPsdBytes(BuildPsd(s), true);
  ASSERT_EQ(layers->layers.size(), 1u);
  EXPECT_EQ(layers->layers[0].Bitmap->Pixel(0, 0), MakeRGB(99, 99, 99));
}

TEST(PsdReader, AParameterReadLeavesThePixelsAlone) {
  TPsdSpec s;
  s.width = 7;
  s.height = 5;
  s.channels = 4;
  s.resources = ResolutionResource(300 << 16, 300 << 16);
  s.image.assign(4 * 35, 1);
  const TBytes file = BuildPsd(s);
  TPxBitmap untouched;
  // A 1 x 1 bitmap as a marker: had the read touched the pixels, its width would have become 7.
  ASSERT_TRUE(untouched.Allocate(1, 1, 0x123456));
  TImageIO io(&untouched);
  TPxSpanStream stream(file.data(), static_cast<int64_t>(file.size()));
  ASSERT_TRUE(io.ReadParamsFromStream(stream, 0));
  EXPECT_EQ(io.Params().FileType, ftPSD);
  EXPECT_EQ(io.Params().Width, 7);
  EXPECT_EQ(io.Params().Height, 5);
  EXPECT_EQ(io.Params().SamplesPerPixel, 4);
  EXPECT_EQ(io.Params().BitsPerSample, 8);
  EXPECT_EQ(io.Params().ImageCount(), 1);
  EXPECT_EQ(io.Params().DpiX(), 300);
  EXPECT_EQ(untouched.Width(), 1);
}

}  // namespace
}  // namespace ardenvale::test
