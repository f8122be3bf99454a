/*
 * Checks the bitmap class from the outside: row layout, storage place, pixel and palette access,
 * the alpha channel and copying. Tests typically call Allocate, change the image through setters
 * or by writing into Scanline, and read it back through Pixel, Alpha or raw row bytes, so both the
 * visible colour and the stored form are pinned. Settings that steer storage, such as the row
 * alignment, file threshold or location, are mostly set before Allocate, because that call acts on
 * them. Tests that alter the process-wide settings put the old value back as a last step, since
 * later tests read the same object.
 */
#include "imaging/core/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "imaging/core/file_buffer.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/ioparams.h"

namespace ardenvale {
namespace {

namespace fs = std::filesystem;

TEST(BitmapRowLen, FollowsTheRowAlignment) {
  // The alignment is in bits and rowLen in bytes. The pixel bits of a row are rounded up to the
  // alignment and divided by 8: 33 one-bit pixels at 32 give 64 bits, so 8 bytes; three 24-bit
  // pixels are 72 bits, which gives 12 bytes at 32, 10 at 16 and 9 at 8.
  struct Case {
    int32_t width;
    TPxPixelFormat format;
    int alignment;
    int64_t rowLen;
  };
  for (const Case& c : {Case{1, px1g, 32, 4}, Case{33, px1g, 32, 8}, Case{3, px24RGB, 32, 12},
                        Case{5, px8g, 32, 8}, Case{2, pxRGB48, 32, 12}, Case{3, px24RGB, 8, 9},
                        Case{9, px1g, 8, 2}, Case{3, px24RGB, 16, 10}, Case{1, px32f, 64, 8},
                        // not whole bytes: the next multiple of 8 (12 -> 16, 3 -> 8)
                        Case{3, px24RGB, 12, 10}, Case{3, px24RGB, 3, 9}}) {
    TPxBitmap b;
    b.SetRowAlignment(c.alignment);
    ASSERT_TRUE(b.Allocate(c.width, 2, c.format));
    EXPECT_EQ(b.RowLen(), c.rowLen)
        << "width " << c.width << " format " << int(c.format) << " alignment " << c.alignment;
    EXPECT_EQ(b.BitCount(), PixelFormatBits(c.format));
    EXPECT_EQ(b.ChannelCount(), PixelFormatChannels(c.format));
  }
}

TEST(BitmapParams, OwnParametersTakeTheBitmapsSize) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(6, 4, px24RGB));
  // Parameters are made on demand: Params stays null until EnsureParams creates them, and
  // afterwards returns that same object, not a copy.
  EXPECT_EQ(b.Params(), nullptr);
  TIOParams& p = b.EnsureParams();
  EXPECT_EQ(p.Width, 6);
  EXPECT_EQ(p.Height, 4);
  EXPECT_EQ(b.Params(), &p);
}

TEST(BitmapStorage, MemoryRowsAreBottomUpAndAligned) {
  TPxBitmap b;
  // A threshold of 1 GiB keeps this tiny image in memory whatever the global setting says.
  b.SetMinFileSize(1 << 30);
  ASSERT_TRUE(b.Allocate(4, 3, px8g));
  EXPECT_FALSE(b.IsFileStored());
  EXPECT_EQ(b.Location(), TPxLocation::Memory);
  // Row 0 is the last row of the block, which starts on a 64-byte boundary.
  EXPECT_EQ(b.Scanline(0), b.Scanline(2) + 2 * b.RowLen());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Scanline(2)) % 64, 0u);
  // A byte written through Scanline is seen by Pixel at once, and a grey level reads back as three
  // equal channels.
  b.Scanline(0)[1] = 77;
  EXPECT_EQ(b.Pixel(1, 0), (TRGB{77, 77, 77}));
}

TEST(BitmapStorage, AllocateSameSizeKeepsPixelsAndFailureEmpties) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(2, 2, px8g));
  b.Fill(9);
  // Asking again for the size and format already held keeps the pixels, so a caller that wants a
  // blank image must fill it.
  ASSERT_TRUE(b.Allocate(2, 2, px8g));
  EXPECT_EQ(b.Scanline(1)[1], 9);
  // A refused size returns false instead of throwing, and the 2 x 2 image held before is dropped
  // rather than kept.
  EXPECT_FALSE(b.Allocate(0, 5, px8g));
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_FALSE(b.Allocate(3, 3, pxNone));
  EXPECT_TRUE(b.IsEmpty());
}

TEST(BitmapStorage, AllocateWithColourAndAlpha) {
  TPxBitmap b;
  // TColor keeps red in the lowest byte, so 0x00336699 means red 0x99, green 0x66 and blue 0x33.
  // The last argument is the alpha level for the whole image.
  ASSERT_TRUE(b.Allocate(3, 2, TColor(0x00336699), 40));
  EXPECT_EQ(b.PixelFormat(), px24RGB);
  EXPECT_EQ(b.Pixel(2, 1), MakeRGB(0x99, 0x66, 0x33));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.Alpha(2, 1), 40);
  TPxBitmap opaque;
  // Alpha 255 means opaque everywhere, so no channel is made for it; the white fill also sets
  // Full.
  ASSERT_TRUE(opaque.Allocate(3, 2, TColor(0xFFFFFF), 255));
  EXPECT_FALSE(opaque.HasAlphaChannel());
  EXPECT_TRUE(opaque.Full);
}

TEST(BitmapStorage, ReleaseAndMakeEmpty) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(4, 4, px8p));
  b.FillAlpha(3);
  // The argument decides only about the alpha channel: with false the pixels, row length and
  // palette go while the channel stays, and with true it goes as well.
  b.ReleaseImage(false);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.RowLen(), 0);
  EXPECT_EQ(b.BitCount(), 0);
  EXPECT_EQ(b.PaletteLength(), 0);
  EXPECT_TRUE(b.HasAlphaChannel());
  b.ReleaseImage(true);
  EXPECT_FALSE(b.HasAlphaChannel());
  ASSERT_TRUE(b.Allocate(4, 4, px8g));
  b.FillAlpha(3);
  // Unlike ReleaseImage(false), this drops the alpha channel without being asked and sets the
  // width to 0.
  b.MakeEmpty();
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Width(), 0);
  EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(BitmapStorage, SizeSettersKeepTheTopLeftContent) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(3, 3, px24RGB));
  // Each pixel carries its own coordinates in red and green, so a shifted or swapped row shows up
  // as a wrong colour.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) b.SetPixel(x, y, MakeRGB(uint8_t(x), uint8_t(y), 7));
  b.SetAlpha(1, 1, 50);
  // One side grows and the other shrinks. Height 3 to 2 cuts the bottom row of the picture, so
  // rows 0 and 1 must survive even though memory storage puts the bottom row first.
  b.SetWidth(5);
  b.SetHeight(2);
  ASSERT_EQ(b.Width(), 5);
  ASSERT_EQ(b.Height(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b.Pixel(x, y), MakeRGB(uint8_t(x), uint8_t(y), 7));
  ASSERT_TRUE(b.HasAlphaChannel());
  // The channel is a bitmap of its own and must be resized in step with its owner, or Alpha would
  // address the wrong pixel.
  EXPECT_EQ(b.AlphaChannelIfAny()->Width(), 5);
  EXPECT_EQ(b.AlphaChannelIfAny()->Height(), 2);
  EXPECT_EQ(b.Alpha(1, 1), 50);
}

TEST(BitmapStorage, RowAlignmentChangeReLaysTheRows) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(3, 2, px24RGB));
  b.SetPixel(2, 1, MakeRGB(1, 2, 3));
  b.SetAlpha(2, 1, 9);
  // Three 24-bit pixels now take exactly 9 bytes with no padding. The marked pixel is in the
  // second row, so it would be misread if the row length changed without the rows being moved to
  // their new starts.
  b.SetRowAlignment(8);
  EXPECT_EQ(b.RowLen(), 9);
  EXPECT_EQ(b.Pixel(2, 1), MakeRGB(1, 2, 3));
  EXPECT_EQ(b.Alpha(2, 1), 9);
}

TEST(BitmapStorage, RowsFlippedServesRowsBottomUp) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(1, 3, px8g));
  for (int y = 0; y < 3; ++y) b.Scanline(y)[0] = uint8_t(10 + y);
  // The flag changes the addressing, not the bytes: row y is served from stored row Height - 1 -
  // y, so row 0 gives 12 and row 2 gives 10.
  b.RowsFlipped = true;
  EXPECT_EQ(b.Scanline(0)[0], 12);
  EXPECT_EQ(b.Pixel(0, 2).r, 10);
  // A copy shows the same picture.
  TPxBitmap copy;
  copy.Assign(b);
  // The copy takes over the flag, so its stored rows must keep their order; turning them round as
  // well would flip the picture twice.
  EXPECT_TRUE(copy.RowsFlipped);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(copy.Pixel(0, y), b.Pixel(0, y));
}

TEST(BitmapStorage, LargeImagesLiveInASelfDeletingTemporaryFile) {
  const fs::path folder = fs::temp_directory_path() / "ardenvale-core-test-store";
  // Leftovers of an interrupted run would spoil the file counts, so the folder starts empty.
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto& g = PxGlobalSettings();
  const std::string savedFolder = g.TempFolder;
  g.TempFolder = folder.string();
  auto countTemps = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder))
      n += std::regex_match(e.path().filename().string(), std::regex("IMG-[0-9A-F]{8}\\.tmp"));
    return n;
  };
  {
    TPxBitmap b;
    b.SetMinFileSize(1000);
    // 300 bytes a row times 50 rows is 15000, well above the threshold of 1000. After the change
    // to px8g the image still needs at least 5000 bytes, so it stays in a file.
    ASSERT_TRUE(b.Allocate(100, 50, px24RGB));
    EXPECT_TRUE(b.IsFileStored());
    EXPECT_EQ(b.Location(), TPxLocation::File);
    // Top-down in the file.
    EXPECT_EQ(b.Scanline(1), b.Scanline(0) + b.RowLen());
    // Each row is filled with its own number, so all three channels of a pixel equal y and a
    // misplaced row is noticed.
    for (int y = 0; y < 50; ++y) std::memset(b.Scanline(y), y, static_cast<size_t>(b.RowLen()));
    for (int y = 0; y < 50; ++y)
      EXPECT_EQ(b.Pixel(99, y), MakeRGB(uint8_t(y), uint8_t(y), uint8_t(y)));
    // A file-stored copy copies the file as a whole.
    TPxBitmap copy;
    copy.SetMinFileSize(1000);
    copy.Assign(b);
    EXPECT_TRUE(copy.IsFileStored());
    EXPECT_EQ(copy.Pixel(5, 42), MakeRGB(42, 42, 42));
    // Conversions keep file storage for images above the threshold.
    b.SetPixelFormat(px8g);
    EXPECT_TRUE(b.IsFileStored());
    // Equal channels survive the grey conversion unchanged, because the weights 21, 71 and 8 add
    // up to 100: 42 x 100 div 100 = 42.
    EXPECT_EQ(b.Scanline(42)[5], 42);
    // Counted while b and copy are still file-stored. On Unix-like systems an unlinked file has no
    // directory entry but keeps its data until the last handle or mapping is gone.
    EXPECT_EQ(countTemps(), 0);  // unlinked as soon as created
    // Small images stay in memory.
    TPxBitmap small;
    small.SetMinFileSize(1000);
    ASSERT_TRUE(small.Allocate(10, 10, px8g));
    EXPECT_FALSE(small.IsFileStored());
  }
  // The bitmaps have been destroyed with their scope, so this count shows that nothing is left
  // behind.
  EXPECT_EQ(countTemps(), 0);
  g.TempFolder = savedFolder;
  fs::remove_all(folder);
}

TEST(BitmapStorage, TemporaryFileErrorsNameTheFile) {
  try {
    // The buffer is built directly here because Allocate does not pass this error on, as the
    // second half of the test shows.
    TPxFileBuffer buffer("/nonexistent-ardenvale-folder", 100);
    FAIL() << "no exception";
  } catch (const EPxException& e) {
    // The eight hex digits are not known in advance, so the message is matched by pattern; it must
    // hold the full path.
    EXPECT_TRUE(std::regex_match(
        e.what(),
        std::regex("Unable to create /nonexistent-ardenvale-folder/IMG-[0-9A-F]{8}\\.tmp")))
        << e.what();
  }
  // An unusable temporary folder sends the image to memory instead.
  auto& g = PxGlobalSettings();
  const std::string savedFolder = g.TempFolder;
  g.TempFolder = "/nonexistent-ardenvale-folder";
  TPxBitmap b;
  // The image needs at least 400 bytes, so with a threshold of 10 a file would be chosen; memory
  // is used only because the file cannot be created.
  b.SetMinFileSize(10);
  EXPECT_TRUE(b.Allocate(20, 20, px8g));
  EXPECT_FALSE(b.IsFileStored());
  EXPECT_EQ(b.Location(), TPxLocation::Memory);
  g.TempFolder = savedFolder;
}

TEST(BitmapStorage, MinFileSizeFollowsTheGlobalSetting) {
  auto& g = PxGlobalSettings();
  const int64_t saved = g.MinFileSize;
  g.MinFileSize = 12345;
  TPxBitmap b;
  EXPECT_EQ(b.MinFileSize(), 12345);
  // The bitmap exists already and has no threshold of its own, so it must follow the change
  // without being told. A value of -1 selects the physical memory divided by 1.1: a machine with
  // 11 GiB gets a threshold of 10 GiB.
  g.MinFileSize = -1;
  EXPECT_GT(b.MinFileSize(), 0);
  EXPECT_EQ(b.MinFileSize(),
            static_cast<int64_t>(static_cast<double>(PhysicalMemoryBytes()) / 1.1));
  g.MinFileSize = saved;
}

TEST(BitmapStorage, PlatformBitmapLocationRules) {
  struct Case {
    TPxPixelFormat format;
    const char* message;
  };
  for (const Case& c :
       {Case{px32f, "px32f pixel format not allowed when PxBitmap.Location=pxTBitmap"},
        Case{pxCMYK, "pxCMYK pixel format not allowed when PxBitmap.Location=pxTBitmap"},
        Case{pxRGB48, "pxRGB48 pixel format not allowed when PxBitmap.Location=pxTBitmap"},
        Case{pxCIELab, "pxCIELab pixel format not allowed when PxBitmap.Location=pxTBitmap"}}) {
    TPxBitmap b;
    // Setting the location on an empty bitmap is accepted for every case; the format is judged in
    // Allocate, which throws instead of returning false.
    b.SetLocation(TPxLocation::TBitmap);
    try {
      b.Allocate(2, 2, c.format);
      // ADD_FAILURE does not leave the function, so the remaining formats are still tried.
      ADD_FAILURE() << "no exception for " << int(c.format);
    } catch (const EPxException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(b.IsEmpty());
  }
  // 16-bit grey becomes 8-bit grey with a grey ramp palette.
  TPxBitmap grey;
  grey.SetLocation(TPxLocation::TBitmap);
  ASSERT_TRUE(grey.Allocate(5, 2, px16g));
  EXPECT_EQ(grey.PixelFormat(), px8g);
  // The row is measured in the replaced format: 5 grey bytes padded to 8, where 16-bit pixels
  // would have needed 10.
  EXPECT_EQ(grey.RowLen(), 8);
  ASSERT_EQ(grey.PaletteLength(), 256);
  EXPECT_EQ(grey.Palette()[200], MakeRGB(200, 200, 200));
}

// Pixel reads and writes of every format.
TEST(BitmapPixels, ReadAndWriteEveryFormat) {
  // The colour read back differs from the one written where the format cannot hold it: grey
  // formats keep only the luminance, and px1g turns even 117, which is below the middle, into
  // white.
  struct Case {
    TPxPixelFormat format;
    TRGB written;
    TRGB readBack;
  };
  // For CMYK, K' is the largest channel and the others are stored relative to it: 100 x 255 / 200
  // = 127.5, cut to 127. Reading gives 127 x 200 / 255 = 99.6, cut to 99, so one level is lost.
  const TRGB c = MakeRGB(200, 100, 50);
  // grey(200, 100, 50) = (4200 + 7100 + 400) div 100 = 117
  for (const Case& k :
       {Case{px1g, c, MakeRGB(255, 255, 255)}, Case{px1g, MakeRGB(0, 0, 0), MakeRGB(0, 0, 0)},
        Case{px8g, c, MakeRGB(117, 117, 117)}, Case{px16g, c, MakeRGB(117, 117, 117)},
        Case{px24RGB, c, c}, Case{px32f, c, MakeRGB(117, 117, 117)},
        // C' = 255, M' = 127, Y' = 63, K' = 200 -> 200, 99, 49
        Case{pxCMYK, c, MakeRGB(200, 99, 49)}, Case{pxRGB48, c, c}, Case{px32RGB, c, c}}) {
    TPxBitmap b;
    ASSERT_TRUE(b.Allocate(3, 2, k.format));
    // Zero is black in all these formats, also in CMYK, where the storage is inverted and K' = 0
    // is full black. Pixel (0, 0) can then show that a write to (1, 1) does not spill over.
    b.Fill(0);
    b.SetPixel(1, 1, k.written);
    EXPECT_EQ(b.Pixel(1, 1), k.readBack) << "format " << int(k.format);
    EXPECT_EQ(b.Pixel(0, 0), MakeRGB(0, 0, 0)) << "format " << int(k.format);
  }
  TPxBitmap words;
  ASSERT_TRUE(words.Allocate(1, 1, px16g));
  words.SetPixel(0, 0, c);
  // Multiplying by 257 repeats the byte, 117 becoming 0x7575, and takes 255 exactly to 65535.
  EXPECT_EQ(words.Scanline(0)[0] | (words.Scanline(0)[1] << 8), 117 * 257);
  TPxBitmap rgb48;
  ASSERT_TRUE(rgb48.Allocate(1, 1, pxRGB48));
  rgb48.SetPixel(0, 0, c);
  const uint8_t* p = rgb48.Scanline(0);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 6), (std::vector<uint8_t>{200, 200, 100, 100, 50, 50}));
  TPxBitmap four;
  ASSERT_TRUE(four.Allocate(1, 1, px32RGB));
  four.SetPixel(0, 0, c);
  EXPECT_EQ(four.Scanline(0)[3], 255);
  // Lab survives a write and read within a level.
  TPxBitmap lab;
  ASSERT_TRUE(lab.Allocate(1, 1, pxCIELab));
  lab.SetPixel(0, 0, c);
  const TRGB back = lab.Pixel(0, 0);
  EXPECT_NEAR(back.r, 200, 2);
  EXPECT_NEAR(back.g, 100, 2);
  EXPECT_NEAR(back.b, 50, 2);
  // A colour written into a palette image changes nothing.
  TPxBitmap pal;
  ASSERT_TRUE(pal.Allocate(1, 1, px8p));
  // The index goes in through Scanline, since SetPixel does not search the palette for a matching
  // colour.
  pal.Scanline(0)[0] = 4;
  pal.SetPixel(0, 0, c);
  EXPECT_EQ(pal.Scanline(0)[0], 4);
  // Outside the image: black, and writes are ignored.
  EXPECT_EQ(pal.Pixel(5, 5), MakeRGB(0, 0, 0));
  // A bitmap that was never allocated has no rows at all and must read as black too.
  TPxBitmap none;
  EXPECT_EQ(none.Pixel(0, 0), MakeRGB(0, 0, 0));
}

TEST(BitmapPixels, FillEveryFormatAndTheFullFlag) {
  // Fill takes its value in the terms of the format: a bit, a grey level, a 16-bit level, a float,
  // or a TColor with red in the low byte. Full follows the stored value, not the visible colour:
  // 65534 reads as 255 but is not full.
  struct Case {
    TPxPixelFormat format;
    double value;
    TRGB pixel;
    bool full;
  };
  for (const Case& k :
       {Case{px1g, 1, MakeRGB(255, 255, 255), true}, Case{px1g, 0, MakeRGB(0, 0, 0), false},
        Case{px8g, 255, MakeRGB(255, 255, 255), true},
        Case{px8g, 254, MakeRGB(254, 254, 254), false},
        Case{px16g, 65535, MakeRGB(255, 255, 255), true},
        Case{px16g, 65534, MakeRGB(255, 255, 255), false},
        Case{px24RGB, double(0x00FFFFFF), MakeRGB(255, 255, 255), true},
        Case{px24RGB, double(0x00102030), MakeRGB(0x30, 0x20, 0x10), false},
        Case{px32f, 1.0, MakeRGB(255, 255, 255), true},
        Case{px32f, 0.5, MakeRGB(128, 128, 128), false},
        Case{pxRGB48, double(0x00102030), MakeRGB(0x30, 0x20, 0x10), false},
        Case{px32RGB, double(0x00FFFFFF), MakeRGB(255, 255, 255), true}}) {
    TPxBitmap b;
    // A width of 37 leaves one-bit rows with a last byte that is only partly used (4 x 8 + 5), and
    // x = 36 reads from that byte.
    ASSERT_TRUE(b.Allocate(37, 3, k.format));
    b.Fill(k.value);
    EXPECT_EQ(b.Full, k.full) << int(k.format) << " " << k.value;
    for (int x : {0, 17, 36}) EXPECT_EQ(b.Pixel(x, 2), k.pixel) << int(k.format) << " " << k.value;
  }
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(2, 2, px8g));
  b.Fill(255);
  // Writing white into a full image keeps the flag; a write of another colour clears it.
  b.SetPixel(0, 0, MakeRGB(255, 255, 255));
  EXPECT_TRUE(b.Full);
  b.SetPixel(0, 0, MakeRGB(1, 2, 3));
  EXPECT_FALSE(b.Full);
}

TEST(BitmapPalette, EntriesOutOfRangeAreIgnored) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(2, 2, px8p));
  EXPECT_EQ(b.PaletteLength(), 256);
  EXPECT_EQ(b.PaletteUsed(), 256);
  // 255 is the last valid index. The two writes after it must neither fail nor wrap round to
  // another entry.
  b.SetPaletteEntry(255, MakeRGB(1, 2, 3));
  b.SetPaletteEntry(256, MakeRGB(9, 9, 9));
  b.SetPaletteEntry(-1, MakeRGB(9, 9, 9));
  EXPECT_EQ(b.PaletteEntry(255), MakeRGB(1, 2, 3));
  EXPECT_FALSE(b.PaletteEntry(256).has_value());
  EXPECT_FALSE(b.PaletteEntry(-1).has_value());
  b.Scanline(0)[0] = 255;
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(1, 2, 3));
  // The used count is separate from the table: it travels with the copy, while the length stays
  // 256. The target needs no image of its own.
  b.SetPaletteUsed(16);
  TPxBitmap other;
  b.CopyPaletteTo(other);
  EXPECT_EQ(other.PaletteUsed(), 16);
  EXPECT_EQ(other.PaletteLength(), 256);
}

TEST(BitmapAlpha, RemoveWithMergeBlendsOneLevelShort) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(4, 1, px24RGB));
  b.SetPixel(0, 0, MakeRGB(0, 0, 0));
  b.SetPixel(1, 0, MakeRGB(0, 0, 0));
  b.SetPixel(2, 0, MakeRGB(200, 200, 200));
  b.SetPixel(3, 0, MakeRGB(200, 100, 0));
  b.SetAlpha(0, 0, 0);
  b.SetAlpha(1, 0, 255);
  b.SetAlpha(2, 0, 255);
  b.SetAlpha(3, 0, 128);
  // Removing the channel changes the pixels, so the blend over black needs its own copy of the
  // starting state.
  TPxBitmap black;
  black.Assign(b);
  b.RemoveAlphaChannel(true, 0xFFFFFF);
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(255, 255, 255));
  // Opaque black over white: 255 + floor(-255 x 255 / 256) = 255 - 255 = 0. Rounding down hides
  // the missing level when the pixel is darker than the background.
  EXPECT_EQ(b.Pixel(1, 0), MakeRGB(0, 0, 0));
  // 255 + floor((200 - 255) x 128 / 256) = 255 - 28 = 227; likewise 177, 127
  EXPECT_EQ(b.Pixel(3, 0), MakeRGB(227, 177, 127));
  EXPECT_FALSE(b.HasAlphaChannel());
  black.RemoveAlphaChannel(true, 0x000000);
  // Opaque does not mean unchanged here: 0 + floor(200 x 255 / 256) = 199, because the division is
  // by 256 and not 255.
  EXPECT_EQ(black.Pixel(2, 0), MakeRGB(199, 199, 199));
  EXPECT_EQ(black.Pixel(3, 0), MakeRGB(100, 50, 0));
}

TEST(BitmapAlpha, RemoveFromOtherFormatsOnlyDropsTheChannel) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(2, 1, px8g));
  b.Fill(100);
  // A fully transparent pixel would turn white in a blend, so the 100 that remains proves the
  // merge is not carried out for px8g.
  b.SetAlpha(0, 0, 0);
  b.RemoveAlphaChannel(true, 0xFFFFFF);
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.Scanline(0)[0], 100);
  // Without Merge nothing is blended either.
  TPxBitmap c;
  ASSERT_TRUE(c.Allocate(1, 1, px24RGB));
  c.Fill(0);
  c.SetAlpha(0, 0, 0);
  c.RemoveAlphaChannel(false, 0xFFFFFF);
  EXPECT_EQ(c.Pixel(0, 0), MakeRGB(0, 0, 0));
}

TEST(BitmapAlpha, ChannelIsCreatedOpaqueAndNeverNested) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(3, 2, px24RGB));
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannelIfAny(), nullptr);
  // AlphaChannel creates what is missing, while AlphaChannelIfAny only looks. Code that just wants
  // to know must use the latter or HasAlphaChannel.
  TPxBitmap* a = b.AlphaChannel();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->IsAlphaChannel());
  EXPECT_EQ(a->PixelFormat(), px8g);
  EXPECT_EQ(a->Width(), 3);
  EXPECT_TRUE(a->Full);
  EXPECT_EQ(b.Alpha(2, 1), 255);
  // An alpha channel refuses to have one itself, which ends the nesting at one level.
  EXPECT_EQ(a->AlphaChannel(), nullptr);
  b.FillAlpha(10);
  EXPECT_EQ(b.Alpha(0, 0), 10);
  EXPECT_FALSE(a->Full);
  // Reallocation releases it.
  ASSERT_TRUE(b.Allocate(4, 2, px24RGB));
  // The pointer a is not used past this point, since its channel no longer belongs to b.
  EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(BitmapAssign, CopiesEverythingAndRemovesAlphaWhenSourceHasNone) {
  TPxBitmap src;
  ASSERT_TRUE(src.Allocate(3, 2, px8p));
  src.Palette()[5] = MakeRGB(5, 6, 7);
  src.SetPaletteUsed(8);
  // Pixel (2, 1) of the copy comes out right only if both the index and the palette entry were
  // copied.
  src.Scanline(1)[2] = 5;
  src.BlackWhiteMethod = 0;
  src.DisplayRangeLow = 1;
  src.DisplayRangeHigh = 2;
  src.InputProfile = {1, 2, 3};

  TPxBitmap dst;
  // The target starts with another size, format and an alpha channel, so each of them has to be
  // replaced or removed.
  ASSERT_TRUE(dst.Allocate(9, 9, px24RGB));
  dst.FillAlpha(4);
  dst.Assign(src);
  EXPECT_EQ(dst.Width(), 3);
  EXPECT_EQ(dst.PixelFormat(), px8p);
  EXPECT_EQ(dst.Pixel(2, 1), MakeRGB(5, 6, 7));
  EXPECT_EQ(dst.PaletteUsed(), 8);
  EXPECT_EQ(dst.BlackWhiteMethod, 0);
  EXPECT_EQ(dst.DisplayRangeHigh, 2);
  EXPECT_EQ(dst.InputProfile, src.InputProfile);
  EXPECT_FALSE(dst.HasAlphaChannel());

  src.SetAlpha(1, 1, 66);
  dst.Assign(src);
  ASSERT_TRUE(dst.HasAlphaChannel());
  EXPECT_EQ(dst.Alpha(1, 1), 66);
  EXPECT_TRUE(dst.AlphaChannelIfAny()->IsAlphaChannel());
  // The copy is deep.
  src.SetAlpha(1, 1, 1);
  EXPECT_EQ(dst.Alpha(1, 1), 66);
}

TEST(BitmapAssign, AssignImageLeavesTheAlphaChannel) {
  TPxBitmap src;
  ASSERT_TRUE(src.Allocate(2, 2, px24RGB));
  // As a TColor, 0x0000FF is pure red.
  src.Fill(0x0000FF);
  TPxBitmap dst;
  ASSERT_TRUE(dst.Allocate(2, 2, px24RGB));
  dst.SetAlpha(1, 1, 33);
  dst.AssignImage(src);
  EXPECT_EQ(dst.Pixel(1, 1), MakeRGB(255, 0, 0));
  EXPECT_EQ(dst.Alpha(1, 1), 33);
  // An empty source changes nothing.
  TPxBitmap empty;
  dst.AssignImage(empty);
  EXPECT_EQ(dst.Width(), 2);
  // A source of another size: the kept channel follows the new size, its
  // new area opaque.
  TPxBitmap big;
  ASSERT_TRUE(big.Allocate(4, 3, px24RGB));
  dst.AssignImage(big);
  ASSERT_TRUE(dst.HasAlphaChannel());
  EXPECT_EQ(dst.AlphaChannelIfAny()->Width(), 4);
  EXPECT_EQ(dst.AlphaChannelIfAny()->Height(), 3);
  EXPECT_EQ(dst.Alpha(1, 1), 33);
  // The old channel was 2 x 2. One point lies beyond it in both directions, the other only to the
  // right, in a row that existed before.
  EXPECT_EQ(dst.Alpha(3, 2), 255);
  EXPECT_EQ(dst.Alpha(3, 0), 255);
}

}  // namespace
}  // namespace ardenvale
