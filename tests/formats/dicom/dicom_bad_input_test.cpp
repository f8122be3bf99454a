// Broken and hostile files: each fails through the driver with a reason of
// the expected kind, without allocating more than the data can describe,
// and without hanging.

#include <gtest/gtest.h>

#include "formats/dicom/dicom_internal.h"
#include "imaging/core/global_settings.h"
#include "tests/formats/dicom/dicom_test_util.h"

namespace ardenvale::test {
namespace {

// A case sets beforeAllocation to false when its fault shows only during decoding. The test then
// bounds the image's size instead of requiring an empty one.
struct TBadCase {
  std::string name;
  TBytes data;
  TIOFailure category;
  // Fails before any image is allocated.
  bool beforeAllocation = true;
};

TBytes Cut(TBytes d, size_t n) {
  // The minimum keeps a large n from lengthening the data with zeros.
  d.resize(std::min(n, d.size()));
  return d;
}

// A lossless JPEG stream of W x H 8-bit samples, all differences 0, coded
// with one 1-bit code for category 0: valid, and tiny.
TBytes FlatLossless(uint16_t w, uint16_t h, uint8_t predictor = 1, bool goodTable = true,
                    size_t dataBytes = 0) {
  TBytes j = {0xFF, 0xD8};
  // Height comes before width. The 12-bit case below patches byte 3 (the marker) and byte 6 (the
  // precision), so these must keep their places.
  j.insert(j.end(), {0xFF, 0xC3, 0, 11, 8, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h),
                     static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), 1, 1, 0x11, 0});
  // DHT: class 0, table 0, one code of length 1 for category 0.
  j.insert(j.end(), {0xFF, 0xC4, 0, 20, 0x00});
  TBytes counts(16, 0);
  counts[0] = goodTable ? 1 : 3;  // three codes of one bit cannot exist
  j.insert(j.end(), counts.begin(), counts.end());
  j.push_back(0);
  j.insert(j.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, predictor, 0, 0});
  // Each sample costs one bit, so 8 x 8 needs 8 bytes. A nonzero dataBytes replaces that amount,
  // which lets a stream claim a huge size without carrying it.
  const size_t bits = static_cast<size_t>(w) * h;
  j.insert(j.end(), dataBytes ? dataBytes : (bits + 7) / 8, 0x00);
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

TBytes Encapsulated(int rows, int cols, const char* syntax, const std::vector<TBytes>& fragments,
                    const std::vector<uint32_t>& offsets = {}, const std::string& frames = "") {
  TDataSet d;
  // The attributes describe 8-bit single-sample data whatever the fragments contain, so the two
  // can disagree on purpose. An empty frames string leaves the frame count out.
  d.Image(rows, cols, 8, 8);
  if (!frames.empty()) d.Text(0x0028, 0x0008, "IS", frames);
  d.Fragments(fragments, offsets);
  return FileOf(d.Bytes(), syntax);
}

// The segment count is separate from the list of offsets, so a header can claim more than it
// describes. The 64 bytes have room for 15 offsets at most.
TBytes RleHeader(uint32_t segments, std::vector<uint32_t> offsets) {
  TBytes h(64, 0);
  for (int k = 0; k < 4; ++k) h[static_cast<size_t>(k)] = static_cast<uint8_t>(segments >> (8 * k));
  for (size_t s = 0; s < offsets.size(); ++s)
    for (int k = 0; k < 4; ++k)
      h[4 + 4 * s + static_cast<size_t>(k)] = static_cast<uint8_t>(offsets[s] >> (8 * k));
  return h;
}

std::vector<TBadCase> BadFiles() {
  std::vector<TBadCase> c;
  const char* kLossless = "1.2.840.10008.1.2.4.70";
  TDataSet good;
  good.Image(4, 4, 8, 8).Pixels(TBytes(16, 7), "OB");
  const TBytes file = FileOf(good);

  c.push_back({"empty", {}, frTruncated});
  // 132 bytes are the 128-byte preamble and "DICM", with nothing after them.
  c.push_back({"preamble only", Cut(file, 132), frCorrupt});
  // Eight bytes further on, the first meta element has its header but none of its value.
  c.push_back({"cut in the meta group", Cut(file, 140), frTruncated});
  c.push_back({"cut in the pixel data", Cut(file, file.size() - 5), frTruncated});
  {
    TDataSet d;
    // The header announces 5000 bytes of value and none follow.
    d.Text(0x0008, 0x0060, "CS", "OT").Header(0x0010, 0x0010, "PN", 5000);
    c.push_back({"element past the end, no pixel data", FileOf(d), frTruncated});
  }
  {
    TDataSet d;
    d.Image(4, 4, 8, 8);
    c.push_back({"image attributes without pixel data", FileOf(d), frTruncated});
  }
  {
    TDataSet d;
    // These attributes ask for 65535 x 65535 x 2 bytes, about 8.6 GB, so the size must be compared
    // with the data before any allocation.
    d.Image(65535, 65535, 16, 16).Pixels(TBytes(4096, 1));
    c.push_back({"65535 x 65535 in 4 KiB", FileOf(d), frTruncated});
  }
  {
    TDataSet d;
    // The 16 bytes are exactly one frame, so only the frame count makes this file too short.
    d.Image(4, 4, 8, 8).Text(0x0028, 0x0008, "IS", "1000000").Pixels(TBytes(16, 1), "OB");
    c.push_back({"a million frames of native data", FileOf(d), frTruncated});
  }
  c.push_back({"100000 frames in 2 fragments",
               Encapsulated(4, 4, kRle, {TBytes(80, 0), TBytes(80, 0)}, {}, "100000"),
               frTruncated});
  {
    TDataSet d;
    d.Image(0, 4, 8, 8).Pixels(TBytes(16, 1), "OB");
    c.push_back({"no rows", FileOf(d), frCorrupt});
  }
  {
    TDataSet d;
    d.Image(2, 2, 7, 7).Pixels(TBytes(16, 1), "OB");
    c.push_back({"7 bits allocated", FileOf(d), frUnsupported});
  }
  {
    TDataSet d;
    d.Image(2, 2, 8, 12).Pixels(TBytes(16, 1), "OB");
    c.push_back({"12 bits stored in 8", FileOf(d), frCorrupt});
  }
  {
    TDataSet d;
    d.Image(2, 2, 8, 8, 4, "ARGB").Pixels(TBytes(16, 1), "OB");
    c.push_back({"4 samples", FileOf(d), frUnsupported});
  }
  {
    TDataSet d;
    d.Image(2, 2, 16, 16, 3, "RGB").Pixels(TBytes(24, 1));
    c.push_back({"16-bit colour", FileOf(d), frUnsupported});
  }
  c.push_back({"encapsulated data in a native syntax",
               Encapsulated(2, 2, kExplicitLE, {TBytes(8, 0)}), frUnsupported});
  {
    TBytes d = Encapsulated(2, 2, kRle, {TBytes(80, 0)});
    // The offset table's length field, right after its item tag.
    const size_t at = d.size() - 8 - 80 - 8 - 4;
    // The length becomes 0xFFF0, or 65520, while only 96 bytes follow it: the fragment with its
    // 8-byte item header, and the closing delimiter.
    d[at] = 0xF0;
    d[at + 1] = 0xFF;
    c.push_back({"offset table longer than the data", d, frCorrupt});
  }
  // Offsets count from the first fragment's item tag. An 80-byte fragment with its 8-byte header
  // puts the second at 88, so 40 points inside the first.
  c.push_back({"offset table entry between fragments",
               Encapsulated(2, 2, kRle, {TBytes(80, 0), TBytes(80, 0)}, {40, 88}, "2"), frCorrupt});
  {
    TBytes d = Encapsulated(2, 2, kRle, {TBytes(80, 0)});
    d.resize(d.size() - 8 - 40);  // the fragment's bytes end early
    c.push_back({"fragment past the end", d, frTruncated});
  }
  c.push_back(
      {"RLE frame without its header", Encapsulated(2, 2, kRle, {TBytes(20, 0)}), frTruncated});
  {
    // An 8-bit image with one sample per pixel needs one segment, so a count of 3 contradicts the
    // attributes.
    TBytes f = RleHeader(3, {64, 66, 68});
    f.insert(f.end(), 8, 0);
    c.push_back({"RLE segment count", Encapsulated(2, 2, kRle, {f}), frCorrupt});
  }
  {
    TBytes f = RleHeader(1, {9000});
    f.insert(f.end(), 8, 0);
    c.push_back({"RLE segment past the frame", Encapsulated(2, 2, kRle, {f}), frCorrupt});
  }
  {
    TBytes f = RleHeader(1, {64});
    // A control byte above 128 repeats the next byte 257 - n times: 0x81 is 129, hence 128
    // samples. No two bytes can yield more, so the shortage is provable before decoding.
    f.insert(f.end(), {0x81, 5});  // 128 samples of 65536
    c.push_back(
        {"RLE plane of 256 x 256 in 2 bytes", Encapsulated(256, 256, kRle, {f}), frTruncated});
  }
  {
    TBytes f = RleHeader(1, {64});
    f.insert(f.end(), {0x05, 1, 2, 3, 4});  // 6 literal bytes announced, 4 there
    c.push_back(
        {"RLE literal run past the segment", Encapsulated(2, 4, kRle, {f}), frTruncated, false});
  }
  c.push_back({"lossless without a frame header", Encapsulated(2, 2, kLossless, {TBytes(40, 0x11)}),
               frCorrupt});
  {
    TBytes j = FlatLossless(8, 8);
    // Removes the 2-byte end marker and 4 of the 8 data bytes, leaving codes for 32 of the 64
    // samples.
    j.resize(j.size() - 6);  // the entropy data ends early
    c.push_back({"lossless data cut", Encapsulated(8, 8, kLossless, {j}), frTruncated, false});
  }
  // The data set says 8 x 8 but the stream's own header says 60000 x 60000. At one bit per sample
  // that needs 450,000,000 bytes, and 64 are there, so the stream's size has to be checked as
  // well.
  c.push_back({"lossless 60000 x 60000 in a few bytes",
               Encapsulated(8, 8, kLossless, {FlatLossless(60000, 60000, 1, true, 64)}),
               frTruncated});
  c.push_back({"lossless predictor 0", Encapsulated(8, 8, kLossless, {FlatLossless(8, 8, 0)}),
               frCorrupt, false});
  c.push_back({"lossless Huffman table overflows",
               Encapsulated(8, 8, kLossless, {FlatLossless(8, 8, 1, false)}), frCorrupt, false});
  {
    TBytes j = FlatLossless(8, 8);
    j[3] = 0xC1;  // an extended DCT frame of 12 bits
    j[6] = 12;
    c.push_back({"12-bit DCT frame", Encapsulated(8, 8, kLossless, {j}), frUnsupported});
  }
  c.push_back({"JPEG 2000 frame of noise",
               Encapsulated(8, 8, "1.2.840.10008.1.2.4.90", {TBytes(64, 0x5A)}), frCorrupt});
  c.push_back({"baseline JPEG frame of noise",
               Encapsulated(8, 8, "1.2.840.10008.1.2.4.50", {TBytes(64, 0x5A)}), frCorrupt});
  return c;
}

TEST(DicomBadInput, EveryCaseFailsWithItsReasonAndWithinTheData) {
  for (const TBadCase& c : BadFiles()) {
    auto r = LoadDicom(c.data, 0);
    EXPECT_FALSE(r->ok) << c.name;
    EXPECT_EQ(r->status.Failure.Category, c.category) << c.name << ": " << r->status.Failure.Text();
    EXPECT_FALSE(r->status.Failure.Detail.empty()) << c.name;
    if (c.beforeAllocation) {
      EXPECT_TRUE(r->bitmap.IsEmpty()) << c.name;
    } else {
      // An image may exist by now, but with no more than 128 pixels per byte of the file. Widening
      // the first factor keeps the product from overflowing an int.
      EXPECT_LE(int64_t{r->bitmap.Width()} * r->bitmap.Height(),
                int64_t{128} * static_cast<int64_t>(c.data.size()))
          << c.name;
    }
    // The page counter never offers more frames than the data can hold.
    TPxSpanStream stream(c.data.data(), static_cast<int64_t>(c.data.size()));
    // For the case of 100000 frames in 2 fragments, the file is 468 bytes long, so at most 5
    // frames may be offered. The lower bound of 1 allows for files under 80 bytes.
    EXPECT_LE(DicomFrameCount(stream),
              std::max<int64_t>(1, static_cast<int64_t>(c.data.size()) / 80))
        << c.name;
  }
}

TEST(DicomBadInput, PixelLimitIsCheckedBeforeAllocating) {
  TDataSet d;
  d.Image(4, 4, 8, 8).Pixels(TBytes(16, 9), "OB");
  auto& g = PxGlobalSettings();
  const int64_t saved = g.MaxPixels;
  // One less than the 4 x 4 image needs, so an otherwise proper file fails on the limit alone.
  g.MaxPixels = 15;
  auto r = LoadDicom(FileOf(d));
  // Restored right after the load, because the setting is shared and later tests would be held to
  // 15 pixels.
  g.MaxPixels = saved;
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->status.Failure.Category, frTooLarge);
  EXPECT_TRUE(r->bitmap.IsEmpty());
}

TEST(DicomBadInput, ElementCountIsBounded) {
  // 8-byte elements, more than the walk keeps.
  TBytes body;
  body.reserve(static_cast<size_t>(dicom::kMaxElements + 10) * 8);
  for (int64_t i = 0; i < dicom::kMaxElements + 10; ++i)
    body.insert(body.end(), {0x09, 0x00, 0x10, 0x10, 'L', 'O', 0, 0});
  auto r = LoadDicom(FileOf(body, kExplicitLE));
  EXPECT_FALSE(r->ok);
  // The body has no pixel data either, which on its own gives frTruncated, as in the cases above.
  // This category therefore shows that the element limit stopped the walk first.
  EXPECT_EQ(r->status.Failure.Category, frTooLarge);
}

TEST(DicomBadInput, UnendedItemsAndSequencesEndWithTheData) {
  // Undefined lengths everywhere and no delimiters: the walk must still end.
  TDataSet d;
  // Each sequence opens inside the item before it, so this nests 200 levels deep and none of them
  // is ever closed.
  for (int i = 0; i < 200; ++i) d.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF);
  // These items are empty or closed at once, so they add work at the deepest level without ending
  // the levels around them.
  for (int i = 0; i < 200; ++i) d.Item(0).Item(0xFFFFFFFF).ItemEnd();
  auto r = LoadDicom(FileOf(d));
  EXPECT_FALSE(r->ok);
  // Any reason is accepted; what matters is that the load returns and reports a failure.
  EXPECT_NE(r->status.Failure.Category, frNone);
}

}  // namespace
}  // namespace ardenvale::test
