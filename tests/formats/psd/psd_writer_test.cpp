// The PSD writer: what it stores for each pixel format, the file's layout,
// the packed rows, layers and metadata, read back by our reader.

#include <gtest/gtest.h>

#include <map>

#include "formats/exif/exif.h"
#include "imaging/io/registry.h"
#include "tests/formats/psd/psd_test_util.h"
#include "tests/support/test_support.h"

namespace ardenvale::test {
namespace {

// Where the sections of a written file lie.
struct TLayout {
  // Positions count from the start of the file. colourModeData and layerSection point at a length
  // field, while resources points past its own, so the length of the resource section lies at
  // resources - 4.
  size_t colourModeData = 0;  // its length field
  size_t resources = 0;       // the first block
  size_t resourcesEnd = 0;
  size_t layerSection = 0;  // its length field
  size_t merged = 0;        // the compression field
  std::vector<std::pair<uint16_t, TBytes>> blocks;
};

// Hops from one section length to the next, starting behind the 26-byte header, and checks the
// resource blocks on the way. The bytes must hold a complete file: ReadBe32 and ReadBe16 index
// without a bounds check, so the empty result of a failed write must not come here. psb has to
// match the version that was written, or merged is computed from the wrong length size.
TLayout Walk(const TBytes& d, bool psb = false) {
  TLayout l;
  size_t p = 26;
  l.colourModeData = p;
  p += 4 + ReadBe32(d, p);
  const size_t resourcesLength = ReadBe32(d, p);
  l.resources = p + 4;
  l.resourcesEnd = l.resources + resourcesLength;
  // The 12 bytes are the head of a block with an empty name: signature 4, id 2, name 2, data size
  // 4. The check on the name below matters because a longer one would shift the size field.
  for (size_t q = l.resources; q + 12 <= l.resourcesEnd;) {
    EXPECT_EQ(q % 2, 0u) << "block at an odd position";
    EXPECT_EQ(std::string(d.begin() + q, d.begin() + q + 4), "8BIM");
    const uint16_t id = ReadBe16(d, q + 4);
    EXPECT_EQ(ReadBe16(d, q + 6), 0) << "the name is empty";
    const size_t size = ReadBe32(d, q + 8);
    l.blocks.push_back({id, TBytes(d.begin() + q + 12, d.begin() + q + 12 + size)});
    // The stored size leaves out the padding byte: a block with 5 data bytes takes 12 + 5 + 1 = 18
    // bytes, and the copy in blocks holds just the 5.
    q += 12 + size + size % 2;
  }
  p = l.resourcesEnd;
  l.layerSection = p;
  // The large-document variant widens this length to 8 bytes, read as two big-endian halves. The
  // cast comes before the shift because shifting a 32-bit value by 32 is undefined.
  const uint64_t layers =
      psb ? (uint64_t{ReadBe32(d, p)} << 32 | ReadBe32(d, p + 4)) : ReadBe32(d, p);
  l.merged = p + (psb ? 8 : 4) + layers;
  return l;
}

// Keeps the order of the file, so a comparison with a list of ids also fixes the order in which
// the writer emits its blocks.
std::vector<uint16_t> Ids(const TLayout& l) {
  std::vector<uint16_t> ids;
  for (const auto& b : l.blocks) ids.push_back(b.first);
  return ids;
}

// Deterministic pattern bytes in every row (and the alpha channel).
void FillBytes(TPxBitmap& b, uint32_t seed) {
  // The walk covers the rows of b itself; a caller that wants a patterned alpha channel passes
  // that channel in a second call.
  uint32_t s = seed;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int64_t i = 0; i < b.RowLen(); ++i) {
      // Unsigned arithmetic wraps, so a seed gives the same sequence on any platform. The pixel
      // byte is taken from bits 23 to 30 because the low bits of such a generator repeat after
      // short periods.
      s = s * 1103515245u + 12345u;
      b.Scanline(y)[i] = static_cast<uint8_t>(s >> 23);
    }
}

TEST(PsdWriter, EveryWritableFormatReadsBackUnchanged) {
  // px32RGB is left out because it does not come back as itself: its fourth byte turns into an
  // alpha channel, which the next test covers.
  const TPxPixelFormat formats[] = {px1g, px8g, px16g, px24RGB, pxCMYK, pxRGB48, pxCIELab, px8p};
  for (TPxPixelFormat f : formats) {
    TPxBitmap image;
    ASSERT_TRUE(image.Allocate(13, 5, f));
    FillBytes(image, 7 + f);
    if (f == px8p) {
      // Index 255 is the transparent one; keep it out here.
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 13; ++x) image.Scanline(y)[x] &= 0x7F;
      // All 256 entries are set although the pixels use indices 0 to 127, since the whole palette
      // is compared after the read.
      for (int i = 0; i < 256; ++i)
        image.Palette()[static_cast<size_t>(i)] = MakeRGB(static_cast<uint8_t>(i), 3, 250);
    }
    TIOParams params;
    const TBytes file = WritePsdBytes(image, params);
    ASSERT_FALSE(file.empty()) << int(f);
    auto r = ReadPsdBytes(file);
    ASSERT_FALSE(r->aborting) << int(f) << ": " << r->status.Failure.Text();
    if (f == px8p) {
      // An indexed file reads back with an alpha channel that the source image never had. SameRows
      // fails when one side alone has such a channel, so it is removed before the comparison.
      ASSERT_TRUE(r->bitmap.HasAlphaChannel());
      r->bitmap.RemoveAlphaChannel(false);
      EXPECT_EQ(r->bitmap.Palette(), image.Palette());
    }
    EXPECT_TRUE(SameRows(r->bitmap, image)) << int(f);
  }
}

TEST(PsdWriter, TheFourthByteOfPx32RgbBecomesTheAlphaChannel) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(3, 2, px32RGB));
  FillBytes(image, 3);
  TIOParams params;
  auto r = ReadPsdBytes(WritePsdBytes(image, params));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.SamplesPerPixel, 4);
  ASSERT_TRUE(r->bitmap.HasAlphaChannel());
  for (int32_t x = 0; x < 3; ++x) {
    // A px32RGB pixel lies in memory as blue, green, red, fourth byte, hence the reversed indices
    // when the colour is built.
    const uint8_t* p = image.Scanline(1) + 4 * x;
    EXPECT_EQ(r->bitmap.Pixel(x, 1), MakeRGB(p[2], p[1], p[0]));
    EXPECT_EQ(r->bitmap.Alpha(x, 1), p[3]);
  }
}

TEST(PsdWriter, LayoutOfAnRgbFileWithoutLayers) {
  TPxBitmap image;
  // The fill colour has red in its lowest byte: 0x00FF8040 is red 0x40, green 0x80 and blue 0xFF,
  // the order in which the channels are expected further down.
  ASSERT_TRUE(image.Allocate(3, 2, 0x00FF8040));
  // Gives the image an alpha channel, so that the checks for an empty layer section and three
  // channels show that it is dropped.
  image.FillAlpha(0);
  TIOParams params;
  params.SetDpiX(72);
  params.SetDpiY(150);
  const TBytes d = WritePsdBytes(image, params);
  ASSERT_FALSE(d.empty());
  const TBytes header = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0,
                         3,   0,   0,   0,   2, 0, 0, 0, 3, 0, 8, 0, 3};
  EXPECT_EQ(TBytes(d.begin(), d.begin() + 26), header);
  const TLayout l = Walk(d);
  EXPECT_EQ(ReadBe32(d, l.colourModeData), 0u);
  EXPECT_EQ(Ids(l), (std::vector<uint16_t>{1005, 1057}));
  TBytes resolution;
  // The resolutions are 16.16 fixed point, so 72 is stored as 0x00480000. The value 0x00010001
  // stands for two adjacent 16-bit fields that both hold 1.
  for (uint32_t v : {72u << 16, 0x00010001u, 150u << 16, 0x00010001u}) Be32(resolution, v);
  EXPECT_EQ(l.blocks[0].second, resolution);
  TBytes version;
  Be32(version, 1);
  version.push_back(1);
  // A text is stored as its count of characters, then 16 bits for each, without a terminator: the
  // first has 15 characters and takes 4 + 30 bytes. The whole block comes to 87 bytes, an odd
  // size, so it also exercises the padding step in Walk.
  for (const char* name : {"Ardenvale 7.1.1", "Ardenvale 7.1.1 2020"}) {
    Be32(version, static_cast<uint32_t>(std::string(name).size()));
    for (const char* c = name; *c; ++c) Be16(version, static_cast<uint8_t>(*c));
  }
  Be32(version, 1);
  EXPECT_EQ(l.blocks[1].second, version);
  EXPECT_EQ(ReadBe32(d, l.resources - 4), l.resourcesEnd - l.resources);
  // An empty layer section: the alpha channel is not stored.
  EXPECT_EQ(ReadBe32(d, l.layerSection), 0u);
  EXPECT_EQ(ReadBe16(d, l.merged), 1);
  // Three channels (red, green, blue) of two rows; three equal bytes stay a
  // literal.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(ReadBe16(d, l.merged + 2 + 2 * i), 4) << i;
  // The packed rows begin 14 bytes after the compression field starts: 2 for that field and 6 row
  // sizes of 2 bytes. A row is a literal header of 2, meaning three bytes follow, and both rows of
  // a channel come before the next channel.
  const TBytes rows(d.begin() + static_cast<ptrdiff_t>(l.merged) + 14, d.end());
  EXPECT_EQ(rows, (TBytes{2, 0x40, 0x40, 0x40, 2, 0x40, 0x40, 0x40, 2, 0x80, 0x80, 0x80,
                          2, 0x80, 0x80, 0x80, 2, 0xFF, 0xFF, 0xFF, 2, 0xFF, 0xFF, 0xFF}));

  auto r = ReadPsdBytes(d);
  ASSERT_FALSE(r->aborting);
  EXPECT_FALSE(r->bitmap.HasAlphaChannel());
  EXPECT_EQ(r->params.SamplesPerPixel, 3);
}

TEST(PsdWriter, IndexedImagesStoreThePaletteAndTransparencyIndex255) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(3, 1, px8p));
  for (int i = 0; i < 256; ++i)
    image.Palette()[static_cast<size_t>(i)] = MakeRGB(static_cast<uint8_t>(i), 0, 9);
  // Index 255 is the one that must load as transparent; 1 and 254 are ordinary entries, the latter
  // right beside it.
  image.Scanline(0)[0] = 255;
  image.Scanline(0)[1] = 1;
  image.Scanline(0)[2] = 254;
  TIOParams params;
  const TBytes d = WritePsdBytes(image, params);
  const TLayout l = Walk(d);
  // 256 entries of 3 bytes, stored as planes: the reds at 0, the greens at 256 and the blues at
  // 512.
  ASSERT_EQ(ReadBe32(d, l.colourModeData), 768u);
  EXPECT_EQ(d[l.colourModeData + 4 + 7], 7);        // red of entry 7
  EXPECT_EQ(d[l.colourModeData + 4 + 512 + 7], 9);  // blue of entry 7
  EXPECT_EQ(Ids(l), (std::vector<uint16_t>{1005, 1047, 1057}));
  EXPECT_EQ(l.blocks[1].second, (TBytes{0, 255}));
  // The empty setup leaves NativePixelFormat at its default, unlike the overload without a setup,
  // which turns it on.
  auto r = LoadPsdBytes(d, [](TIOParams&) {});
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->bitmap.Alpha(0, 0), 0);
  EXPECT_EQ(r->bitmap.Alpha(1, 0), 255);
  EXPECT_EQ(r->bitmap.Pixel(2, 0), MakeRGB(254, 0, 9));
}

TEST(PsdWriter, PackBitsPacketsOfARow) {
  struct TCase {
    const char* name;
    TBytes row;
    TBytes packed;
  };
  TBytes distinct(130);
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<uint8_t>(i);
  // A literal header holds the count less one, so 0x7F announces 128 bytes, the longest packet,
  // and the 0x01 further down announces the remaining two.
  TBytes longLiteral = {0x7F};
  longLiteral.insert(longLiteral.end(), distinct.begin(), distinct.begin() + 128);
  Append(longLiteral, {0x01, 128, 129});
  // A header from 0 to 127 copies that many bytes plus one. Taken as a signed byte, a negative
  // header n repeats the next byte 1 - n times: 0xFD is -3 and gives 4, 0x81 is -127 and gives
  // 128, 0xB9 is -71 and gives 72.
  const std::vector<TCase> cases = {
      {"a run of 3 stays in the literal", {1, 2, 2, 2, 3}, {0x04, 1, 2, 2, 2, 3}},
      {"a run of 4 is a run packet", {1, 2, 2, 2, 2, 3}, {0x00, 1, 0xFD, 2, 0x00, 3}},
      {"200 equal bytes: runs of 128 and 72", TBytes(200, 0x42), {0x81, 0x42, 0xB9, 0x42}},
      {"130 distinct bytes: literals of 128 and 2", distinct, longLiteral},
      {"a single byte", {9}, {0x00, 9}},
  };
  for (const TCase& c : cases) {
    TPxBitmap image;
    // One grey row means one channel and a single 2-byte row size, so the packed bytes start at
    // merged + 4 and run to the end of the file.
    ASSERT_TRUE(image.Allocate(static_cast<int32_t>(c.row.size()), 1, px8g));
    std::copy(c.row.begin(), c.row.end(), image.Scanline(0));
    TIOParams params;
    const TBytes d = WritePsdBytes(image, params);
    const TLayout l = Walk(d);
    ASSERT_EQ(ReadBe16(d, l.merged + 2), c.packed.size()) << c.name;
    EXPECT_EQ(TBytes(d.begin() + static_cast<ptrdiff_t>(l.merged) + 4, d.end()), c.packed)
        << c.name;
  }
}

TEST(PsdWriter, FormatsWithoutAColourModeAreRefused) {
  TPxBitmap grey;
  ASSERT_TRUE(grey.Allocate(2, 2, px32f));
  // Never allocated, so it stands for an image without pixels.
  TPxBitmap empty;
  for (const TPxBitmap* b : {&grey, &empty}) {
    TPxMemoryStream stream;
    bool aborting = false;
    TIOStatus status;
    TProgressRec progress(aborting, &status);
    TIOParams params;
    // Called directly instead of through WritePsdBytes, which hides the stream on failure: the
    // refusal has to come before the first byte is written.
    psd::WritePsd(stream, params, progress, {}, *b);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(status.Failure.Category, frUnsupported);
    EXPECT_EQ(stream.Size(), 0);
  }
}

TEST(PsdWriter, TheLargeDocumentVariant) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(9, 4, px24RGB));
  FillBytes(image, 99);
  TIOParams params;
  params.PsdLargeDocument = true;
  const TBytes d = WritePsdBytes(image, params);
  EXPECT_EQ(ReadBe16(d, 4), 2);
  const TLayout l = Walk(d, true);
  EXPECT_EQ(ReadBe32(d, l.layerSection), 0u);
  EXPECT_EQ(ReadBe32(d, l.layerSection + 4), 0u);
  // Row sizes of 4 bytes: 12 of them, then exactly the rows they count.
  uint64_t sum = 0;
  // Three channels of four rows give 12 sizes, which take 48 bytes. Adding their sum has to land
  // exactly on the end of the file, so neither a missing nor a surplus byte passes.
  for (int i = 0; i < 12; ++i) sum += ReadBe32(d, l.merged + 2 + 4 * static_cast<size_t>(i));
  EXPECT_EQ(l.merged + 2 + 48 + sum, d.size());
  auto r = ReadPsdBytes(d);
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  EXPECT_TRUE(SameRows(r->bitmap, image));
}

// --- layers

std::unique_ptr<TPxBitmap> Patterned(int32_t w, int32_t h, TPxPixelFormat f, uint32_t seed) {
  auto b = std::make_unique<TPxBitmap>();
  b->Allocate(w, h, f);
  FillBytes(*b, seed);
  return b;
}

TEST(PsdWriter, LayersReadBackWithTheirProperties) {
  TPxBitmap merged;
  ASSERT_TRUE(merged.Allocate(6, 4, px24RGB));
  FillBytes(merged, 1);
  psd::TPsdLayerList layers(3);
  layers[0].Bitmap = Patterned(3, 2, px24RGB, 2);
  layers[0].Bitmap->AlphaChannel();
  FillBytes(*layers[0].Bitmap->AlphaChannel(), 3);
  layers[0].PosX = 1;
  layers[0].PosY = 1;
  layers[0].Opacity = 0.5;
  layers[0].Visible = false;
  layers[0].Operation = 4;
  layers[0].Name = std::string(300, 'n');
  layers[1].Bitmap = Patterned(2, 2, px8g, 4);
  // A mask is an entry of its own, placed right after the layer it goes with, and the reader
  // returns it at the same place in the list.
  layers[1].IsMask = true;
  layers[1].PosX = -1;
  layers[1].PosY = 0;
  layers[2].Bitmap = Patterned(2, 2, px8g, 5);
  layers[2].PosX = 4;
  layers[2].PosY = 2;
  layers[2].Operation = 200;  // 72: no key
  layers[2].Name = "grey";
  TIOParams params;
  const TBytes d = WritePsdBytes(merged, params, layers);
  ASSERT_FALSE(d.empty());

  auto r = ReadPsdBytes(d, true);
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  ASSERT_EQ(r->layers.size(), 3u);
  const psd::TPsdLayer& a = r->layers[0];
  // The name is stored behind a single length byte, so 300 characters are cut to 255.
  EXPECT_EQ(a.Name, std::string(255, 'n'));
  EXPECT_EQ(a.PosX, 1);
  EXPECT_EQ(a.PosY, 1);
  // Opacity is stored as one byte: 0.5 * 255 = 127.5 is cut to 127, so the value read back is
  // slightly below one half.
  EXPECT_DOUBLE_EQ(a.Opacity, 127 / 255.0);
  EXPECT_FALSE(a.Visible);
  EXPECT_EQ(a.Operation, 4);
  // SameRows goes on to the alpha channels, so this covers the pattern put into the layer's alpha
  // as well.
  EXPECT_TRUE(SameRows(*a.Bitmap, *layers[0].Bitmap));
  const psd::TPsdLayer& m = r->layers[1];
  EXPECT_TRUE(m.IsMask);
  EXPECT_EQ(m.PosX, -1);
  EXPECT_TRUE(SameRows(*m.Bitmap, *layers[1].Bitmap));
  const psd::TPsdLayer& g = r->layers[2];
  EXPECT_EQ(g.Name, "grey");
  // An operation without a blend key is not an error; it comes back as 0.
  EXPECT_EQ(g.Operation, 0);
  EXPECT_TRUE(g.Visible);
  // Converted to the document's mode, with an opaque alpha channel.
  EXPECT_EQ(g.Bitmap->PixelFormat(), px24RGB);
  EXPECT_EQ(g.Bitmap->Pixel(1, 1), layers[2].Bitmap->Pixel(1, 1));
  ASSERT_TRUE(g.Bitmap->HasAlphaChannel());
  EXPECT_EQ(g.Bitmap->Alpha(1, 1), 255);

  // The merged image was written too.
  auto merged2 = ReadPsdBytes(d, false);
  ASSERT_FALSE(merged2->aborting);
  EXPECT_TRUE(SameRows(merged2->bitmap, merged));
}

TEST(PsdWriter, SixteenBitLayersKeepTheirAlphaAndMask) {
  TPxBitmap merged;
  ASSERT_TRUE(merged.Allocate(4, 3, pxRGB48));
  FillBytes(merged, 8);
  psd::TPsdLayerList layers(2);
  layers[0].Bitmap = Patterned(2, 3, pxRGB48, 9);
  FillBytes(*layers[0].Bitmap->AlphaChannel(), 10);
  layers[1].Bitmap = Patterned(3, 1, px8g, 11);
  layers[1].IsMask = true;
  TIOParams params;
  auto r = ReadPsdBytes(WritePsdBytes(merged, params, layers), true);
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  ASSERT_EQ(r->layers.size(), 2u);
  EXPECT_TRUE(SameRows(*r->layers[0].Bitmap, *layers[0].Bitmap));
  // SameRows compares pixel formats too, so the mask has to return as px8g although the document
  // has 16-bit samples.
  EXPECT_TRUE(SameRows(*r->layers[1].Bitmap, *layers[1].Bitmap));
}

TEST(PsdWriter, WithoutAMergedImageTheLayersMakeTheImage) {
  TPxBitmap merged;
  ASSERT_TRUE(merged.Allocate(4, 2, 0x000000));
  psd::TPsdLayerList layers(1);
  layers[0].Bitmap = std::make_unique<TPxBitmap>();
  layers[0].Bitmap->Allocate(2, 2, 0x00336699);
  // The layer is 2 pixels wide, so it covers columns 2 and 3: pixel (3, 1) below lies inside it,
  // while (0, 0) lies outside and has to stay transparent.
  layers[0].PosX = 2;
  TIOParams params;
  params.PsdHasMergedImage = false;
  const TBytes d = WritePsdBytes(merged, params, layers);
  // The stored merged image is white: every row of every channel is a run
  // of four 255s.
  const TLayout l = Walk(d);
  // A run of four takes two bytes, the header 0xFD and the value, which is why the row sizes are 2
  // and the loop below steps by 2.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(ReadBe16(d, l.merged + 2 + 2 * i), 2) << i;
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(d[l.merged + 14 + 2 * i], 0xFD) << i;
    EXPECT_EQ(d[l.merged + 15 + 2 * i], 0xFF) << i;
  }
  // A load flattens the layers.
  auto r = LoadPsdBytes(d);
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  EXPECT_EQ(r->bitmap.Pixel(3, 1), MakeRGB(0x99, 0x66, 0x33));
  EXPECT_EQ(r->bitmap.Alpha(3, 1), 255);
  EXPECT_EQ(r->bitmap.Alpha(0, 0), 0);

  // Without layers the merged image is the real one whatever was asked.
  TIOParams again;
  again.PsdHasMergedImage = false;
  auto only = LoadPsdBytes(WritePsdBytes(merged, again));
  // WritePsd corrects the flag in the caller's parameters, so code that reuses them after a write
  // without layers sees true.
  EXPECT_TRUE(again.PsdHasMergedImage);
  EXPECT_EQ(only->bitmap.Pixel(3, 1), MakeRGB(0, 0, 0));
}

TEST(PsdWriter, MetadataTravelsInTheImageResources) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(5, 4, 0x00102030));
  TIOParams params;
  // Arbitrary bytes rather than a real profile: they have to travel through the file unchanged.
  params.InputProfile = {'p', 'r', 'o', 'f'};
  params.XMP = "<x:xmpmeta/>";
  params.IPTC.push_back({2, 120, {'h', 'i'}});
  tiff::SetExifText(params, tiff::edExif, tiff::etDateTimeOriginal, "2020:02:02 02:02:02");
  params.HasExif = true;
  auto thumbnail = std::make_shared<TPxBitmap>();
  thumbnail->Allocate(8, 6, 0x0000FF00);
  params.ExifThumbnail = thumbnail;
  const TBytes d = WritePsdBytes(image, params);
  // The ids are not in ascending order; the comparison fixes this exact sequence.
  EXPECT_EQ(Ids(Walk(d)), (std::vector<uint16_t>{1005, 1028, 1039, 1036, 1057, 1060, 1058}));

  auto r = ReadPsdBytes(d);
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.InputProfile, params.InputProfile);
  EXPECT_EQ(r->params.XMP, params.XMP);
  EXPECT_EQ(r->params.IPTC, params.IPTC);
  EXPECT_TRUE(r->params.HasExif);
  EXPECT_EQ(tiff::ExifText(r->params, tiff::edExif, tiff::etDateTimeOriginal),
            "2020:02:02 02:02:02");
  ASSERT_TRUE(r->params.ExifThumbnail);
  EXPECT_EQ(r->params.ExifThumbnail->Width(), 8);
  // Checked with a margin instead of for equality, which leaves room for a thumbnail stored with
  // lossy compression.
  EXPECT_GT(r->params.ExifThumbnail->Pixel(2, 2).g, 240);

  // A profile spent on the pixels is not written again.
  params.InputProfileApplied = true;
  const std::vector<uint16_t> ids = Ids(Walk(WritePsdBytes(image, params)));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 1039), 0);
}

TEST(PsdWriter, SavingThroughTheDriverByExtension) {
  TTempDir dir;
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(10, 6, 0x00445566));
  image.FillAlpha(10);
  TImageIO io(&image);
  ASSERT_TRUE(io.SaveToFile(dir / "out.psd"));
  EXPECT_EQ(io.Params().FileType, ftPSD);
  EXPECT_TRUE(image.HasAlphaChannel());  // the caller's image is not changed

  TPxBitmap loaded;
  TImageIO in(&loaded);
  ASSERT_TRUE(in.LoadFromFile(dir / "out.psd", false));
  EXPECT_EQ(in.Params().FileType, ftPSD);
  EXPECT_EQ(loaded.Pixel(9, 5), MakeRGB(0x66, 0x55, 0x44));
  EXPECT_FALSE(loaded.HasAlphaChannel());
  // No resolution was set before the save, so this is the default that the writer stored.
  EXPECT_EQ(in.Params().DpiX(), 300);

  // Found by content under another name.
  std::filesystem::copy_file(dir / "out.psd", dir / "out.png");
  TPxBitmap byContent;
  TImageIO again(&byContent);
  // The copy has a .png extension and the last argument is now true, so the type has to come from
  // the bytes; the earlier load passed false.
  ASSERT_TRUE(again.LoadFromFile(dir / "out.png", true));
  EXPECT_EQ(again.Params().FileType, ftPSD);
  EXPECT_EQ(ImageCountInFile(dir / "out.psd"), 1);
}

}  // namespace
}  // namespace ardenvale::test
