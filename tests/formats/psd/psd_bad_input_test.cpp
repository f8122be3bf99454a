// Broken and hostile documents through the driver: each fails with its
// reason and without allocating what the data cannot fill, or, where only
// the layers are broken, keeps the merged image and says what was left out.

#include <gtest/gtest.h>

#include "imaging/core/global_settings.h"
#include "tests/formats/psd/psd_test_util.h"

namespace ardenvale::test {
namespace {

// A valid 4 x 3 RGB document with raw rows.
TPsdSpec Base() {
  TPsdSpec s;
  s.width = 4;
  s.height = 3;
  s.image.assign(36, 0x55);
  return s;
}

TBytes Cut(TBytes d, size_t n) {
  d.resize(std::min(n, d.size()));
  return d;
}

// A packed grey document of Width x Height whose row-size table and rows
// are given.
TBytes Packed(uint32_t width, uint32_t height, const TBytes& tableAndRows) {
  TPsdSpec s;
  s.mode = 1;
  s.channels = 1;
  s.width = width;
  s.height = height;
  s.compression = 1;
  s.image = tableAndRows;
  return BuildPsd(s);
}

struct TBadCase {
  std::string name;
  TBytes data;
  TIOFailure failure;  // frNone: the load succeeds with a warning of Warning
  TIOFailure warning = frNone;
};

std::vector<TBadCase> Cases() {
  std::vector<TBadCase> c;
  const TBytes good = BuildPsd(Base());
  auto header = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    TBytes d = good;
    std::copy(bytes.begin(), bytes.end(), d.begin() + static_cast<ptrdiff_t>(at));
    return d;
  };
  auto spec = [](auto change) {
    TPsdSpec s = Base();
    change(s);
    return BuildPsd(s);
  };

  // Header.
  c.push_back({"empty", {}, frTruncated});
  c.push_back({"header cut", Cut(good, 20), frTruncated});
  c.push_back({"no signature", header(0, {'8', 'B', 'P', 'X'}), frCorrupt});
  c.push_back({"version 3", header(4, {0, 3}), frUnsupported});
  c.push_back({"no channels", header(12, {0, 0}), frCorrupt});
  c.push_back({"25 channels", header(12, {0, 25}), frCorrupt});
  c.push_back({"width 0", header(18, {0, 0, 0, 0}), frCorrupt});
  c.push_back({"height beyond 2^31", header(14, {0x80, 0, 0, 0}), frCorrupt});
  c.push_back({"depth 32", header(22, {0, 32}), frUnsupported});
  c.push_back({"depth 4", header(22, {0, 4}), frUnsupported});
  c.push_back({"colour mode 10", header(24, {0, 10}), frUnsupported});
  c.push_back({"indexed at 16 bits", header(22, {0, 16, 0, 2}), frUnsupported});
  c.push_back({"bitmap at 8 bits", header(24, {0, 0}), frUnsupported});

  // Section lengths.
  c.push_back({"colour-mode data beyond the data", header(26, {0, 0, 1, 0}), frTruncated});
  c.push_back({"resources beyond the data", header(30, {0x7F, 0, 0, 0}), frTruncated});
  c.push_back({"layer section beyond the data", header(34, {0xFF, 0xFF, 0xFF, 0xF0}), frTruncated});
  c.push_back({"no merged image after the layer section", Cut(good, 38), frTruncated});

  // Merged image.
  c.push_back({"raw rows cut", Cut(good, good.size() - 5), frTruncated});
  c.push_back({"30000 x 30000 with a few bytes",
               spec([](TPsdSpec& s) { s.width = s.height = 30000; }), frTruncated});
  c.push_back({"65536 x 65536 beyond the pixel limit",
               spec([](TPsdSpec& s) { s.width = s.height = 65536; }), frTooLarge});
  c.push_back({"compression 2", spec([](TPsdSpec& s) { s.compression = 2; }), frUnsupported});
  c.push_back({"compression 7", spec([](TPsdSpec& s) { s.compression = 7; }), frUnsupported});
  c.push_back({"row-size table beyond the data", Packed(8, 100000, {0, 2, 0xF9, 1}), frTruncated});
  c.push_back(
      {"packed rows beyond the data", Packed(8, 2, {0, 2, 0x7F, 0xFF, 0xF9, 1}), frTruncated});
  c.push_back(
      {"a row size that cannot fill the row", Packed(300, 1, {0, 3, 0xF9, 1, 0}), frCorrupt});
  c.push_back({"a row that unpacks short", Packed(8, 1, {0, 2, 0x00, 5}), frCorrupt});
  c.push_back({"a wide image of empty rows", Packed(1000000, 2, {0, 0, 0, 0}), frCorrupt});

  // Layers: the merged image stays, the layers are left out.
  TLayerSpec layer;
  layer.right = 2;
  layer.bottom = 2;
  layer.channels = {{0, RawChannel({1, 2, 3, 4})}};
  // Flattening draws on a canvas of the document's size: the merged image
  // that is not read must still be there for it.
  c.push_back({"no merged image, 30000 x 30000 around a small layer", spec([&](TPsdSpec& s) {
                 s.width = s.height = 30000;
                 s.resources = VersionResource(false);
                 s.layers = LayerSection({layer});
               }),
               frTruncated});
  // Without a merged image of its own the document's layers are read.
  c.push_back({"30000 layer records in a few bytes", spec([&](TPsdSpec& s) {
                 s.layers = LayerSection({layer}, false, 30000);
                 s.resources = VersionResource(false);
               }),
               frNone, frCorrupt});
  c.push_back({"layer channel beyond the layer information", spec([&](TPsdSpec& s) {
                 s.layers = LayerSection({layer});
                 s.layers[4 + 2 + 16 + 2 + 2 + 3] = 0x70;  // the channel's length
               }),
               frNone, frTruncated});
  c.push_back({"65536 x 65536 layer with four bytes", spec([&](TPsdSpec& s) {
                 TLayerSpec huge = layer;
                 huge.right = huge.bottom = 65536;
                 s.layers = LayerSection({huge});
               }),
               frNone, frTruncated});
  c.push_back({"layer rectangle ending before it starts", spec([&](TPsdSpec& s) {
                 TLayerSpec upside = layer;
                 upside.top = 5;
                 s.layers = LayerSection({upside});
               }),
               frNone, frCorrupt});
  c.push_back({"layer mask data of 10 bytes", spec([&](TPsdSpec& s) {
                 TLayerSpec masked = layer;
                 masked.mask = TBytes(10, 0);
                 s.layers = LayerSection({masked});
               }),
               frNone, frCorrupt});
  c.push_back({"layer packed with ZIP", spec([&](TPsdSpec& s) {
                 TLayerSpec zip = layer;
                 zip.channels = {{0, {0, 3, 0x78, 0x9C, 1, 2}}};
                 s.layers = LayerSection({zip});
               }),
               frNone, frUnsupported});
  return c;
}

TEST(PsdBadInput, EveryCaseEndsWithItsReason) {
  for (const TBadCase& c : Cases()) {
    auto r = LoadPsdBytes(c.data);
    const int64_t pixels = int64_t{r->bitmap.Width()} * r->bitmap.Height();
    // Nothing larger than the valid document was allocated.
    EXPECT_LE(pixels, 12) << c.name;
    if (c.failure != frNone) {
      EXPECT_TRUE(r->aborting) << c.name;
      EXPECT_EQ(r->status.Failure.Category, c.failure)
          << c.name << ": " << r->status.Failure.Text();
      EXPECT_FALSE(r->status.Failure.Detail.empty()) << c.name;
      continue;
    }
    EXPECT_FALSE(r->aborting) << c.name << ": " << r->status.Failure.Text();
    EXPECT_EQ(pixels, 12) << c.name;
    ASSERT_FALSE(r->status.Warnings.empty()) << c.name;
    EXPECT_EQ(r->status.Warnings[0].Category, c.warning)
        << c.name << ": " << r->status.Warnings[0].Text();
  }
}

TEST(PsdBadInput, ThePixelLimitBoundsTheMergedImageAndLayers) {
  auto& g = PxGlobalSettings();
  const int64_t saved = g.MaxPixels;
  g.MaxPixels = 11;
  auto merged = LoadPsdBytes(BuildPsd(Base()));
  TPsdSpec s = Base();
  TLayerSpec layer;
  layer.right = 4;
  layer.bottom = 3;
  layer.channels = {{0, RawChannel(TBytes(12, 9))}};
  s.layers = LayerSection({layer, layer});
  s.resources = VersionResource(false);
  auto layers = LoadPsdBytes(BuildPsd(s));
  g.MaxPixels = saved;

  EXPECT_TRUE(merged->aborting);
  EXPECT_EQ(merged->status.Failure.Category, frTooLarge);
  EXPECT_TRUE(merged->bitmap.IsEmpty());
  // The layers are refused, so the merged image is read and refused too.
  EXPECT_TRUE(layers->aborting);
  EXPECT_EQ(layers->status.Failure.Category, frTooLarge);
  ASSERT_FALSE(layers->status.Warnings.empty());
  EXPECT_EQ(layers->status.Warnings[0].Category, frTooLarge);
}

TEST(PsdBadInput, AParameterReadFailsOnABrokenHeaderOnly) {
  // The merged image is not looked at.
  const TBytes cut = Cut(BuildPsd(Base()), 40);
  TImageIO io;
  TPxSpanStream stream(cut.data(), static_cast<int64_t>(cut.size()));
  EXPECT_TRUE(io.ReadParamsFromStream(stream, ftPSD));
  EXPECT_EQ(io.Params().Width, 4);

  TBytes bad = cut;
  bad[4] = 7;
  TPxSpanStream badStream(bad.data(), static_cast<int64_t>(bad.size()));
  EXPECT_FALSE(io.ReadParamsFromStream(badStream, ftPSD));
  EXPECT_EQ(io.Status.Failure.Category, frUnsupported);
}

}  // namespace
}  // namespace ardenvale::test
