// Multi-page files: counting, reading by index, inserting pages.

#include <gtest/gtest.h>

#include "tiff_test_util.h"

namespace ardenvale::tifftest {
namespace {

// A page recognisable by its width and colour.
void MakePage(TPxBitmap& b, int id) {
  // The width carries the id, so page 3 is 13 pixels wide and PageId can undo it by subtracting
  // 10.
  b.Allocate(10 + id, 6, px24RGB);
  // The casts wrap modulo 256: id 7 gives red 280, stored as 24. Order() repeats the same casts,
  // so the expected colour still matches.
  b.Fill(static_cast<double>(RGBToColor(
      MakeRGB(static_cast<uint8_t>(id * 40), 100, static_cast<uint8_t>(250 - id * 30)))));
}

int PageId(const TPxBitmap& b) {
  return b.Width() - 10;
}

class TiffPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test, so registration has to tolerate repeated calls in one process.
    formats::Register_tiff();
    // The tests share this path, so one that uses it first writes a fresh single-page file over
    // what an earlier test left.
    file_ = ScratchDir() / "pages.tif";
  }

  // Inserts into the file already at file_ and returns the page count afterwards, as the callers'
  // expectations show.
  int32_t Insert(int id, int32_t index, int compression = 5) {
    TPxBitmap b;
    MakePage(b, id);
    TIOParams p;
    p.SetImageIndex(index);
    p.TiffCompression = compression;
    bool aborting = false;
    TProgressRec progress(aborting);
    const int32_t r = tiff::InsertTiffPage(file_.string(), b, p, progress);
    EXPECT_FALSE(aborting);
    return r;
  }

  // Ids of the pages in file order, read one by one.
  std::vector<int> Order() {
    const std::vector<uint8_t> bytes = ReadFileBytes(file_);
    TPxMemoryStream s(bytes);
    const int32_t n = tiff::TiffPageCountOf(s);
    std::vector<int> ids;
    for (int32_t i = 0; i < n; ++i) {
      TPxBitmap b;
      TIOParams p;
      EXPECT_TRUE(ReadTiffBytes(bytes, b, p, nullptr, i)) << "page " << i;
      EXPECT_EQ(p.ImageCount(), n);
      const int id = PageId(b);
      // Width alone would not show that the pixel data belongs to this page, so one pixel is
      // compared too.
      EXPECT_EQ(b.Pixel(3, 2),
                MakeRGB(static_cast<uint8_t>(id * 40), 100, static_cast<uint8_t>(250 - id * 30)));
      ids.push_back(id);
    }
    return ids;
  }

  fs::path file_;
};

TEST_F(TiffPages, ThreePagesCountAndLoadByIndex) {
  TPxBitmap first;
  MakePage(first, 1);
  TIOParams p;
  WriteFileBytes(file_, WriteTiffBytes(first, p));
  EXPECT_EQ(Insert(2, 1), 2);
  EXPECT_EQ(Insert(3, 2, 0), 3);
  EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3}));
  // A page index past the last page reads nothing and fails.
  TPxBitmap b;
  TIOParams q;
  // Indexes start at 0, so 3 is the first one past the end; the page count is still reported.
  EXPECT_FALSE(ReadTiffBytes(ReadFileBytes(file_), b, q, nullptr, 3));
  EXPECT_EQ(q.ImageCount(), 3);
  if (HaveTool("tiffinfo")) {
    std::string log;
    EXPECT_EQ(RunStatus("tiffinfo '" + file_.string() + "'", &log), 0);
    size_t n = 0;
    // The ++at steps off the match just found; without it find would return the same place
    // forever.
    for (size_t at = 0; (at = log.find("TIFF Directory at", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 3u) << log;
    // Leaving out the first letter catches both "Error" and "error".
    EXPECT_EQ(log.find("rror"), std::string::npos) << log;
  }
}

TEST_F(TiffPages, InsertAtTheFrontInTheMiddleAndPastTheEnd) {
  TPxBitmap first;
  MakePage(first, 1);
  TIOParams p;
  WriteFileBytes(file_, WriteTiffBytes(first, p));
  EXPECT_EQ(Insert(2, 1), 2);
  EXPECT_EQ(Insert(3, 2), 3);
  EXPECT_EQ(Insert(4, 0), 4);
  EXPECT_EQ(Order(), (std::vector<int>{4, 1, 2, 3}));
  // The new page takes the given index and pushes later ones back: 5 lands at index 2, ahead of
  // page 2.
  EXPECT_EQ(Insert(5, 2, 8), 5);
  EXPECT_EQ(Order(), (std::vector<int>{4, 1, 5, 2, 3}));
  // An index far beyond the end appends.
  EXPECT_EQ(Insert(6, 99), 6);
  EXPECT_EQ(Order(), (std::vector<int>{4, 1, 5, 2, 3, 6}));
  EXPECT_EQ(Insert(7, 5), 7);
  EXPECT_EQ(Order(), (std::vector<int>{4, 1, 5, 2, 3, 7, 6}));
}

TEST_F(TiffPages, OnlyLittleEndianClassicFilesTakeAPage) {
  TPxBitmap b;
  MakePage(b, 1);
  // In turn: big-endian classic, little-endian BigTIFF (version 43), a GIF signature and an empty
  // stream.
  for (const std::vector<uint8_t>& bad :
       {std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8},
        std::vector<uint8_t>{'I', 'I', 43, 0, 8, 0, 0, 0},
        std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a'}, std::vector<uint8_t>{}}) {
    TPxMemoryStream s(bad);
    TIOParams p;
    bool aborting = false;
    TProgressRec progress(aborting);
    EXPECT_EQ(tiff::WriteTiffStream(s, true, b, progress, p), 0);
    EXPECT_TRUE(aborting);
    // A refused stream must keep its bytes exactly.
    EXPECT_EQ(s.Data(), bad);
  }
}

TEST_F(TiffPages, StreamRefusingBytesSetsTheAbortFlag) {
  // A stream that takes only the first 100 bytes.
  struct Tight final : TPxStream {
    TPxMemoryStream inner;
    int64_t Read(void* b, int64_t n) override { return inner.Read(b, n); }
    int64_t Write(const void* b, int64_t n) override {
      // The limit follows the position, not the total written: at 90, a 30-byte write is cut to
      // 10, and from 100 on nothing is taken.
      const int64_t room = std::max<int64_t>(0, 100 - inner.Position());
      return inner.Write(b, std::min(n, room));
    }
    int64_t Seek(int64_t p) override { return inner.Seek(p); }
    int64_t Position() const override { return inner.Position(); }
    int64_t Size() const override { return inner.Size(); }
  } tight;
  TPxBitmap b;
  // Even if the flat pixels compress to almost nothing, a directory of ten entries needs 126
  // bytes, so the limit is hit.
  b.Allocate(200, 200, px24RGB);
  b.Fill(0);
  TIOParams p;
  bool aborting = false;
  TProgressRec progress(aborting);
  EXPECT_EQ(tiff::WriteTiffStream(tight, false, b, progress, p), 0);
  EXPECT_TRUE(aborting);
}

}  // namespace
}  // namespace ardenvale::tifftest
