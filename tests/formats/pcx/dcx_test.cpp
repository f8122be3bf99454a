// DCX: the page table, reading a page by index, the page count, and inserting
// a page with the table rebuilt, on streams and on files.

#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/core/global_settings.h"
#include "tests/formats/pcx/pcx_test_util.h"
#include "tests/support/oracle.h"

namespace ardenvale::test {
namespace {

using TBytes = std::vector<uint8_t>;

// A one-colour 24-bit page of the given size, each page told apart by Shade.
TBytes Page(int32_t w, int32_t h, uint8_t shade) {
  TPcxFile s;
  s.planes = 3;
  s.width = w;
  s.height = h;
  for (int32_t y = 0; y < h; ++y)
    for (int c = 0; c < 3; ++c)
      for (int32_t x = 0; x < PlaneLineOf(s); ++x)
        s.lines.push_back(static_cast<uint8_t>(shade + c * 50));
  return BuildPcx(s);
}

TRGB ShadeColour(uint8_t shade) {
  return MakeRGB(shade, static_cast<uint8_t>(shade + 50), static_cast<uint8_t>(shade + 100));
}

struct TInserted {
  TBytes data;
  int32_t pages = 0;
  bool aborting = false;
  TIOStatus status;
};

TInserted Insert(const TBytes& existing, TPxBitmap& image, int32_t index) {
  TInserted r;
  TPxMemoryStream source(existing);
  TPxMemoryStream dest;
  TIOParams params;
  params.SetImageIndex(index);
  TProgressRec progress(r.aborting, &r.status);
  r.pages = InsertDcxPage(source, dest, image, params, progress);
  r.data = dest.Data();
  return r;
}

void Solid(TPxBitmap& b, int32_t w, int32_t h, TRGB c) {
  b.Allocate(w, h, px24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixel(x, y, c);
}

TEST(Dcx, TableCountAndPagesByIndex) {
  const TBytes dcx = BuildDcx({Page(3, 2, 10), Page(5, 4, 20), Page(2, 7, 30)});
  TPxMemoryStream s(dcx);
  s.Seek(0);
  EXPECT_TRUE(IsDcxStream(s));
  EXPECT_EQ(DcxPageCount(s), 3);
  EXPECT_EQ(s.Position(), 0);
  struct TCase {
    int32_t asked, page, w, h;
    uint8_t shade;
  };
  // Indices beyond the pages are clamped and stored back.
  for (const TCase& c : {TCase{0, 0, 3, 2, 10}, TCase{1, 1, 5, 4, 20}, TCase{2, 2, 2, 7, 30},
                         TCase{7, 2, 2, 7, 30}, TCase{-3, 0, 3, 2, 10}}) {
    auto r = ReadDcxBytes(dcx, c.asked);
    ASSERT_FALSE(r->aborting) << c.asked << " " << r->status.Failure.Text();
    EXPECT_EQ(r->params.ImageCount(), 3);
    EXPECT_EQ(r->params.DcxPageCount, 3);
    EXPECT_EQ(r->params.ImageIndex(), c.page);
    EXPECT_EQ(r->params.DcxImageIndex, c.page);
    ASSERT_EQ(r->bitmap.Width(), c.w) << c.asked;
    ASSERT_EQ(r->bitmap.Height(), c.h) << c.asked;
    EXPECT_EQ(r->bitmap.Pixel(c.w - 1, c.h - 1), ShadeColour(c.shade)) << c.asked;
  }
}

// A page's data ends at the next larger offset, wherever that page is in the
// table: the 8-bit page's palette must be taken from the end of its own
// bytes, not from the end of the file.
TEST(Dcx, PageSizeEndsAtTheNextLargerOffset) {
  TPcxFile s;
  s.width = 2;
  s.height = 1;
  s.lines = {0, 1};
  s.vgaPalette = {MakeRGB(1, 1, 1), MakeRGB(9, 8, 7)};
  const TBytes palettePage = BuildPcx(s);
  const TBytes other = Page(4, 4, 60);
  // The file holds the palette page first, but the table lists it second.
  TBytes dcx = {0xB1, 0x68, 0xDE, 0x3A};
  const uint32_t first = 16, second = first + static_cast<uint32_t>(palettePage.size());
  for (uint32_t v : {second, first, 0u})
    for (int i = 0; i < 4; ++i) dcx.push_back(static_cast<uint8_t>(v >> (8 * i)));
  dcx.insert(dcx.end(), palettePage.begin(), palettePage.end());
  dcx.insert(dcx.end(), other.begin(), other.end());
  auto r0 = ReadDcxBytes(dcx, 0);
  ASSERT_FALSE(r0->aborting) << r0->status.Failure.Text();
  EXPECT_EQ(r0->bitmap.Pixel(3, 3), ShadeColour(60));
  auto r1 = ReadDcxBytes(dcx, 1);
  ASSERT_FALSE(r1->aborting) << r1->status.Failure.Text();
  EXPECT_EQ(r1->bitmap.Pixel(0, 0), MakeRGB(1, 1, 1));
  EXPECT_EQ(r1->bitmap.Pixel(1, 0), MakeRGB(9, 8, 7));
  EXPECT_TRUE(r1->status.Warnings.empty());
}

TEST(Dcx, InsertingIntoNothingMakesOnePage) {
  TPxBitmap b;
  Solid(b, 4, 3, MakeRGB(7, 8, 9));
  for (int32_t index : {0, 5}) {
    const TInserted r = Insert({}, b, index);
    ASSERT_EQ(r.pages, 1) << r.status.Failure.Text();
    // Signature, offset 12, terminator 0, then the PCX image.
    EXPECT_EQ(LE32At(r.data, 0), 0x3ADE68B1u);
    EXPECT_EQ(LE32At(r.data, 4), 12u);
    EXPECT_EQ(LE32At(r.data, 8), 0u);
    EXPECT_EQ(r.data[12], 10);
    TPxMemoryStream page;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    WritePcx(page, b, params, progress);
    EXPECT_EQ(TBytes(r.data.begin() + 12, r.data.end()), page.Data());
  }
}

TEST(Dcx, InsertingRebuildsTheTableAndCopiesThePages) {
  const std::vector<TBytes> pages = {Page(3, 2, 10), Page(5, 4, 20), Page(2, 7, 30)};
  const TBytes dcx = BuildDcx(pages);
  TPxBitmap b;
  Solid(b, 6, 1, MakeRGB(200, 100, 0));
  struct TCase {
    int32_t index;
    int32_t at;  // where the new page lands
  };
  // An index past the end appends: 7 on three pages gives page 3.
  for (const TCase& c : {TCase{0, 0}, TCase{1, 1}, TCase{3, 3}, TCase{7, 3}, TCase{-2, 0}}) {
    SCOPED_TRACE(c.index);
    const TInserted r = Insert(dcx, b, c.index);
    ASSERT_EQ(r.pages, 4) << r.status.Failure.Text();
    // Four offsets and the terminator, then the pages back to back.
    EXPECT_EQ(LE32At(r.data, 4 + 4 * 4), 0u);
    uint32_t expectedOffset = 4 + 4 * 5;
    size_t old = 0;
    for (int32_t i = 0; i < 4; ++i) {
      const uint32_t offset = LE32At(r.data, 4 + 4 * static_cast<size_t>(i));
      ASSERT_EQ(offset, expectedOffset) << i;
      auto page = ReadDcxBytes(r.data, i);
      ASSERT_FALSE(page->aborting) << i;
      if (i == c.at) {
        EXPECT_TRUE(SamePixels(page->bitmap, b));
        const uint32_t end = i < 3 ? LE32At(r.data, 8 + 4 * static_cast<size_t>(i))
                                   : static_cast<uint32_t>(r.data.size());
        expectedOffset = end;
        continue;
      }
      const TBytes& original = pages[old++];
      ASSERT_LE(offset + original.size(), r.data.size());
      EXPECT_EQ(TBytes(r.data.begin() + offset, r.data.begin() + offset + original.size()),
                original)
          << "page " << i << " copied unchanged";
      expectedOffset = offset + static_cast<uint32_t>(original.size());
    }
    EXPECT_EQ(expectedOffset, r.data.size());
  }
}

TEST(Dcx, InsertionRefusesWhatItCannotRebuild) {
  TPxBitmap b;
  Solid(b, 2, 2, MakeRGB(1, 2, 3));
  const TBytes page = Page(2, 2, 40);
  std::vector<TBytes> full(1024, page);
  TBytes overlapping = BuildDcx({page, page});
  // Both entries name the first page: it would be copied twice.
  for (int i = 0; i < 4; ++i) overlapping[8 + i] = overlapping[4 + i];
  struct TCase {
    const char* name;
    TBytes data;
    TIOFailure category;
  };
  const TCase cases[] = {
      {"not DCX", page, frCorrupt},
      {"offset beyond the data", BuildDcx({page}) /* patched below */, frTruncated},
      {"table without its end", {0xB1, 0x68, 0xDE, 0x3A, 20, 0, 0}, frTruncated},
      {"pages sharing bytes", overlapping, frCorrupt},
      {"1024 pages already", BuildDcx(full), frUnsupported},
  };
  for (TCase c : cases) {
    if (std::string(c.name) == "offset beyond the data") c.data[4] = 0xF0, c.data[5] = 0xFF;
    const TInserted r = Insert(c.data, b, 0);
    EXPECT_EQ(r.pages, 0) << c.name;
    EXPECT_TRUE(r.aborting) << c.name;
    EXPECT_EQ(r.status.Failure.Category, c.category) << c.name;
    EXPECT_TRUE(r.data.empty()) << c.name << ": nothing is written";
  }
  // 1023 pages take one more; the 1024th page is still found.
  std::vector<TBytes> most(1023, page);
  const TInserted r = Insert(BuildDcx(most), b, 2000);
  ASSERT_EQ(r.pages, 1024);
  TPxMemoryStream s(r.data);
  EXPECT_EQ(DcxPageCount(s), 1024);
  auto last = ReadDcxBytes(r.data, 1023);
  ASSERT_FALSE(last->aborting);
  EXPECT_TRUE(SamePixels(last->bitmap, b));
}

TEST(Dcx, InsertingIntoAFileReplacesItOnlyWhenComplete) {
  TTempDir dir;
  ASSERT_TRUE(dir.Valid());
  const std::string path = dir / "pages.dcx";
  TPxBitmap red, green, blue;
  Solid(red, 3, 3, MakeRGB(255, 0, 0));
  Solid(green, 4, 2, MakeRGB(0, 255, 0));
  Solid(blue, 2, 5, MakeRGB(0, 0, 255));
  ASSERT_TRUE(WriteFileBytes(path, {}));
  auto insert = [&](TPxBitmap& b, int32_t index, TIOStatus* status = nullptr) {
    bool aborting = false;
    TIOStatus own;
    TProgressRec progress(aborting, status ? status : &own);
    TIOParams params;
    params.SetImageIndex(index);
    return InsertDcxPage(path, b, params, progress);
  };
  EXPECT_EQ(insert(red, 0), 1);
  EXPECT_EQ(insert(blue, 1), 2);
  EXPECT_EQ(insert(green, 1), 3);  // between the two
  const TBytes data = ReadFileBytes(path);
  const TPxBitmap* expected[] = {&red, &green, &blue};
  for (int32_t i = 0; i < 3; ++i) {
    auto r = ReadDcxBytes(data, i);
    ASSERT_FALSE(r->aborting) << i;
    EXPECT_TRUE(SamePixels(r->bitmap, *expected[i])) << i;
  }

  // A file that is not DCX stays as it was.
  const std::string other = dir / "other.dcx";
  const TBytes text = {'n', 'o', 't', ' ', 'd', 'c', 'x'};
  ASSERT_TRUE(WriteFileBytes(other, text));
  {
    bool aborting = false;
    TIOStatus status;
    TProgressRec progress(aborting, &status);
    TIOParams params;
    EXPECT_EQ(InsertDcxPage(other, red, params, progress), 0);
    EXPECT_EQ(status.Failure.Category, frCorrupt);
  }
  EXPECT_EQ(ReadFileBytes(other), text);
  // A file that is not there cannot be opened.
  bool aborting = false;
  TProgressRec progress(aborting);
  TIOParams params;
  EXPECT_THROW(InsertDcxPage(dir / "missing.dcx", red, params, progress), EFOpenError);
  EXPECT_THROW(InsertDcxPage(dir.Path().string(), red, params, progress), EFOpenError);
}

}  // namespace
}  // namespace ardenvale::test
