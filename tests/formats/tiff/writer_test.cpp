// What the writer puts in the directory for the parameter requests.

#include <gtest/gtest.h>

#include "formats/tiff/ccitt.h"
#include "formats/exif/ifd.h"
#include "formats/exif/tiff_tags.h"
#include "tiff_test_util.h"

namespace ardenvale::tifftest {
namespace {

using namespace ardenvale::tiff;

// The first directory of a file we wrote, ready for questions.
class Directory {
 public:
  // Opens the written bytes as a chain: the stream reads bytes_, the reader reads the stream, and
  // the directory is loaded through the reader from the offset given in the header.
  explicit Directory(std::vector<uint8_t> bytes)
      : bytes_(std::move(bytes)), stream_(bytes_), reader_(stream_), ifd_(reader_, false, false) {
    TTiffHeader h;
    // The header has to parse before its fields are used, and a big-endian file counts as a
    // failure even if its directory would load.
    ok_ = ReadTiffHeader(reader_, h) && !h.BigEndian && ifd_.Load(h.FirstIfd);
  }
  bool Ok() const { return ok_; }
  // A missing tag gives -1 unless the caller names another default, so a test that expects 0 also
  // proves that the tag was written.
  int64_t Value(uint16_t tag, int64_t absent = -1) { return ifd_.Value(tag, absent); }
  std::vector<int64_t> Values(uint16_t tag) { return ifd_.Integers(tag, 1000); }
  bool Has(uint16_t tag) const { return ifd_.Has(tag); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  // Members are initialised in this order and each one is built on the one before it, so moving
  // stream_ or reader_ further up would hand it an object that is not yet constructed.
  std::vector<uint8_t> bytes_;
  TPxMemoryStream stream_;
  TByteReader reader_;
  TPxTIFFIFDReader ifd_;
  bool ok_ = false;
};

// Fills a 24-bit picture with a pattern that needs no input. The casts keep the low byte, so tall
// pictures wrap: at y = 86 green is 258 - 256 = 2.
void Colourful(TPxBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, px24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 3),
                         static_cast<uint8_t>(x ^ y)));
}

class TiffWriterTags : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so the registration has to bear being repeated within
  // one process.
  void SetUp() override { formats::Register_tiff(); }
};

TEST_F(TiffWriterTags, GroupFourPageIsWhiteIsZeroWithInvertedBits) {
  TPxBitmap page;
  page.Allocate(40, 3, px1g);
  // Rows 0 and 2 are white throughout, as 1 is white in the buffer. Row 1 repeats four black
  // pixels and four white ones.
  for (int32_t y = 0; y < 3; ++y)
    std::memset(page.Scanline(y), y == 1 ? 0x0F : 0xFF, static_cast<size_t>(page.RowLen()));
  TIOParams p;
  p.TiffCompression = 4;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  Directory d(WriteTiffBytes(page, p));
  ASSERT_TRUE(d.Ok());
  EXPECT_EQ(d.Value(tagCompression), 4);
  // Photometric 0 is WhiteIsZero in TIFF, the opposite of the buffer, which is why the coded bits
  // have to be inverted as well.
  EXPECT_EQ(d.Value(tagPhotometric), 0);
  EXPECT_EQ(d.Value(tagFillOrder), 1);
  EXPECT_EQ(d.Value(tagT4Options), 0);
  EXPECT_EQ(d.Value(tagT6Options), 0);
  // The coded data holds the complement of the buffer: 1 = black.
  const int64_t at = d.Value(tagStripOffsets), size = d.Value(tagStripByteCounts);
  TCcittDecodeOptions o;
  o.Width = 40;
  o.Rows = 3;
  // 40 pixels of 1 bit take 5 bytes, so three rows take 15, and row 1 starts at byte 5.
  std::vector<uint8_t> rows(15);
  ASSERT_EQ(CcittDecode(d.Bytes().data() + at, size, o, rows.data(), 5), 3);
  // The white 0xFF of row 0 comes back as 0x00, and the 0x0F of row 1 as 0xF0.
  EXPECT_EQ(rows[0], 0x00);
  EXPECT_EQ(rows[5], 0xF0);
}

TEST_F(TiffWriterTags, LzwPredictorAndAlphaSample) {
  TPxBitmap image;
  Colourful(image, 30, 20);
  TIOParams p;
  p.TiffCompression = 5;
  Directory plain(WriteTiffBytes(image, p));
  EXPECT_EQ(plain.Value(tagPredictor), 2);
  EXPECT_EQ(plain.Value(tagSamplesPerPixel), 3);
  EXPECT_FALSE(plain.Has(tagExtraSamples));

  // The channel stays on the image for the writes below, which only refill it or change the
  // compression.
  image.AlphaChannel()->Fill(128);
  TIOParams q;
  q.TiffCompression = 5;
  Directory withAlpha(WriteTiffBytes(image, q));
  EXPECT_EQ(withAlpha.Value(tagSamplesPerPixel), 4);
  EXPECT_EQ(withAlpha.Values(tagBitsPerSample), (std::vector<int64_t>{8, 8, 8, 8}));
  EXPECT_EQ(withAlpha.Value(tagExtraSamples), 2);  // straight alpha
  // Passing 1 as the default accepts both a missing Predictor tag and an explicit 1, which mean
  // the same in TIFF: no prediction.
  EXPECT_EQ(withAlpha.Value(tagPredictor, 1), 1);

  // An opaque alpha channel adds nothing; neither does Deflate.
  image.AlphaChannel()->Fill(255);
  TIOParams r;
  EXPECT_EQ(Directory(WriteTiffBytes(image, r)).Value(tagSamplesPerPixel), 3);
  // Alpha 10 is far from opaque, so the three samples below come from compression 10 and not from
  // the opaque rule.
  image.AlphaChannel()->Fill(10);
  TIOParams z;
  z.TiffCompression = 10;
  EXPECT_EQ(Directory(WriteTiffBytes(image, z)).Value(tagSamplesPerPixel), 3);
}

TEST_F(TiffWriterTags, DepthRequestsPaletteAndGrey) {
  TPxBitmap colour;
  colour.Allocate(16, 4, px24RGB);
  for (int32_t x = 0; x < 16; ++x)
    for (int32_t y = 0; y < 4; ++y)
      colour.SetPixel(x, y,
                      MakeRGB(static_cast<uint8_t>(x * 16), 0, static_cast<uint8_t>(255 - x)));
  TPxBitmap grey;
  grey.Allocate(16, 4, px24RGB);
  for (int32_t x = 0; x < 16; ++x)
    for (int32_t y = 0; y < 4; ++y)
      grey.SetPixel(x, y,
                    MakeRGB(static_cast<uint8_t>(x * 9), static_cast<uint8_t>(x * 9),
                            static_cast<uint8_t>(x * 9)));
  // The bits and compression are what the caller asks for; the fields after them are what the
  // directory must then say. A colourMapSize of -1 means that there is no ColorMap tag.
  struct Case {
    const char* name;
    TPxBitmap* image;
    int bits, compression;
    int64_t photometric, bitsTag, compressionTag, colourMapSize;
  };
  // A colour map holds red, green and blue for each possible index: 3 x 16 = 48 or 3 x 256 = 768
  // values. Photometric 3 is a palette and 1 is grey with black as zero. The compression tag may
  // differ from the request: 10 and 4 fall back to 1, uncompressed, and 9 is stored as 32946.
  const std::vector<Case> cases = {
      {"16 colours on colour", &colour, 4, 0, 3, 4, 1, 48},
      {"16 colours on grey", &grey, 4, 0, 1, 4, 1, -1},
      {"256 colours with Deflate: uncompressed", &colour, 8, 10, 3, 8, 1, 768},
      {"256 colours with ZIP: compressed", &colour, 8, 9, 3, 8, 32946, 768},
      {"256 colours with LZW", &colour, 8, 5, 3, 8, 5, 768},
      {"256 colours with G4: uncompressed", &colour, 8, 4, 3, 8, 1, 768},
      {"grey with JPEG", &grey, 8, 7, 1, 8, 7, -1},
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = 1;
    p.TiffCompression = c.compression;
    Directory d(WriteTiffBytes(*c.image, p));
    ASSERT_TRUE(d.Ok()) << c.name;
    EXPECT_EQ(d.Value(tagPhotometric), c.photometric) << c.name;
    EXPECT_EQ(d.Value(tagBitsPerSample), c.bitsTag) << c.name;
    EXPECT_EQ(d.Value(tagCompression), c.compressionTag) << c.name;
    // Both arms of the conditional become size_t, so -1 wraps to the largest value there, and the
    // outer cast turns it back into -1.
    EXPECT_EQ(static_cast<int64_t>(d.Has(tagColorMap) ? d.Values(tagColorMap).size() : -1),
              c.colourMapSize)
        << c.name;
    EXPECT_EQ(d.Value(tagSamplesPerPixel), 1) << c.name;
  }
}

TEST_F(TiffWriterTags, StripSizes) {
  TPxBitmap image;
  image.Allocate(1000, 1000, px24RGB);
  image.Fill(0x102030);
  struct Case {
    int32_t height, stripCount, compression;
    int64_t rowsPerStrip, strips;
  };
  // A request for n strips gives height / n rows, truncated but at least 1: 1000 / 3 = 333 leaves
  // one row for a fourth strip, and 1000 / 5000 = 0 becomes 1. Without a request the uncompressed
  // image is cut every 200 rows, so 1001 rows need a sixth strip, while compression 10 and 7 keep
  // a single one.
  for (const Case& c :
       {Case{1000, 0, 0, 200, 5}, Case{1001, 0, 0, 200, 6}, Case{1000, 3, 5, 333, 4},
        Case{1000, 0, 10, 1000, 1}, Case{1000, 0, 7, 1000, 1}, Case{1000, 5000, 8, 1, 1000}}) {
    image.SetHeight(c.height);
    TIOParams p;
    p.TiffStripCount = c.stripCount;
    p.TiffCompression = c.compression;
    Directory d(WriteTiffBytes(image, p));
    ASSERT_TRUE(d.Ok());
    EXPECT_EQ(d.Value(tagRowsPerStrip), c.rowsPerStrip) << c.height << " " << c.stripCount;
    EXPECT_EQ(static_cast<int64_t>(d.Values(tagStripOffsets).size()), c.strips)
        << c.height << " " << c.stripCount;
  }
}

TEST_F(TiffWriterTags, TagsAscendAndTheDirectoryComesLast) {
  TPxBitmap image;
  Colourful(image, 10, 10);
  TIOParams p;
  p.TiffDocumentName = "Report";
  p.TiffPageName = "Cover page";
  p.TiffPageNumber = {0, 1};
  p.XMP = "<x:xmpmeta/>";
  p.InputProfile = std::vector<uint8_t>(300, 7);
  p.IPTC = {{2, 5, {'T', 'i', 't', 'l', 'e'}}};
  const std::vector<uint8_t> bytes = WriteTiffBytes(image, p);
  TPxMemoryStream s(bytes);
  TByteReader r(s);
  TTiffHeader h;
  ASSERT_TRUE(ReadTiffHeader(r, h));
  TPxTIFFIFDReader ifd(r, false, false);
  ASSERT_TRUE(ifd.Load(h.FirstIfd));
  // A directory is a 2-byte count, 12 bytes an entry and a 4-byte offset of the next one. Ending
  // exactly at the file size shows that nothing follows it.
  EXPECT_EQ(h.FirstIfd + 2 + 12 * ifd.Entries().size() + 4, bytes.size());
  // TIFF wants entries sorted by tag; the strict comparison also rules out a tag written twice.
  for (size_t i = 1; i < ifd.Entries().size(); ++i)
    EXPECT_LT(ifd.Entries()[i - 1].Tag, ifd.Entries()[i].Tag);
  for (int i = 0; i < static_cast<int>(ifd.Entries().size()); ++i)
    EXPECT_LT(ifd.DataOffset(i), static_cast<int64_t>(h.FirstIfd));
  TPxBitmap back;
  TIOParams q;
  ASSERT_TRUE(ReadTiffBytes(bytes, back, q));
  EXPECT_EQ(q.XMP, p.XMP);
  EXPECT_EQ(q.InputProfile, p.InputProfile);
  EXPECT_EQ(q.IPTC, p.IPTC);
  EXPECT_EQ(back.InputProfile, p.InputProfile);
}

TEST_F(TiffWriterTags, AbortFromProgressStopsTheWriter) {
  TPxBitmap image;
  Colourful(image, 50, 400);
  TIOParams p;
  TPxMemoryStream s;
  bool aborting = false;
  TProgressRec progress(aborting);
  int calls = 0;
  progress.Callback = [&](void*, int) {
    // The writer has to see this through the progress record, which was built on the same flag.
    // With fewer than ten calls the flag would stay false and the test would fail.
    if (++calls == 10) aborting = true;
  };
  EXPECT_EQ(tiff::WriteTiffStream(s, false, image, progress, p), 0);
  EXPECT_TRUE(aborting);
  // Exactly ten calls means that the writer reported nothing more once the flag was set.
  EXPECT_EQ(calls, 10);
}

TEST_F(TiffWriterTags, OneTileOfATiledFile) {
  REQUIRE_TOOL("tiffcp");
  MiniTiff t;
  t.width = 40;
  t.height = 40;
  t.spp = 3;
  t.photometric = 2;
  t.data = PackRows(40, 40, 3, 8, PatternSample);
  const fs::path in = ScratchDir() / "tiles.src.tif", out = ScratchDir() / "tiles.tif";
  WriteFileBytes(in, BuildMiniTiff(t));
  ASSERT_EQ(RunStatus("tiffcp -t -w 16 -l 16 -c lzw '" + in.string() + "' '" + out.string() + "'"),
            0);
  TPxBitmap tile;
  TIOParams p;
  p.TiffTileIndex = 4;  // second row of tiles, middle one
  ASSERT_TRUE(ReadTiffFile(out, tile, p));
  EXPECT_EQ(tile.Width(), 16);
  EXPECT_EQ(p.Width, 16);
  // 40 pixels in tiles of 16 make a 3 x 3 grid, so index 4 is row 1, column 1 and starts at (16,
  // 16). It ends at 31, inside the image, so no padding is compared. Sample 1 is green.
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x)
      ASSERT_EQ(tile.Pixel(x, y).g, PatternSample(16 + x, 16 + y, 1, 8));
}

}  // namespace
}  // namespace ardenvale::tifftest
