/*
 * Drives TImageIO through loads, parameter reads, saves, stream headers, added formats and EXIF
 * rewriting, with the fake codec in the registration blocks so that the driver's own steps are
 * what is measured. A test typically writes a fake file or fills a bitmap, calls the driver, and
 * then looks at three places: the return value with Aborting and Status, the bitmap or the bytes
 * on disk, and FakeLog, which tells what the codec was handed. The codec log, the format table and
 * PxGlobalSettings are shared by the tests, so the fixture or the test itself must put back what
 * it changes.
 */
#include "imaging/io/image_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fake_codec.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/bitmap_io.h"
#include "imaging/io/format_module.h"

namespace ardenvale {
namespace {

using testing::FakeLog;
using testing::MakeFakeFile;
using testing::TFakeCodecScope;
using testing::TFakeImage;
using Bytes = std::vector<uint8_t>;

// GoogleTest builds a new fixture object for each test, so fake_ installs the codec and resets the
// log before the body runs, and its destructor restores the blocks after TearDown. Switches in
// FakeLog therefore have to be set inside the test body.
class ImageIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is static because the fixture object itself does not outlive one test. Together
    // with the process id it gives each test its own folder, even when several test processes run
    // at once; FileCount depends on nobody else writing there.
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("ardenvale_io_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const Bytes& data) {
    // The stream is a temporary that is destroyed at the end of this statement, so the data is
    // flushed and the file closed before the path is returned. An existing file of that name is
    // truncated.
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return Path(name);
  }
  static Bytes Read(const std::string& path) {
    // A file that cannot be opened yields an empty vector, because the iterator of a failed stream
    // equals the end iterator at once.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Files in the folder, to see that no temporary file is left behind.
  size_t FileCount() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                             std::filesystem::directory_iterator()));
  }

  std::filesystem::path dir_;
  // Types outside this list, such as ftVEC, ftWEBP or ftPDF, keep their own registration, so tests
  // that use them meet the driver's normal entries.
  TFakeCodecScope fake_{{ftJPEG, ftPNG, ftBMP, ftPCX, ftTIFF, ftTGA, ftPXM, ftGIF}};
};

// Checks against the formula of MakeFakeFile; pixel (2, 1), for example, must be (20, 10, 200).
// The size assertions leave only this helper when they fail, which keeps the loop from reading
// outside the bitmap, while the calling test goes on.
void ExpectFakePixels(const TPxBitmap& b, int width, int height) {
  ASSERT_EQ(b.Width(), width);
  ASSERT_EQ(b.Height(), height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) EXPECT_EQ(b.Pixel(x, y), MakeRGB(x * 10, y * 10, 200));
}

// --- loading

TEST_F(ImageIOTest, PngNamedJpgLoadsOnlyWithContentCheck) {
  // The name says JPEG and the content says PNG. Without the content check the type comes from the
  // name, so the JPEG reader is given foreign data and the load fails.
  const std::string file = Write("picture.jpg", MakeFakeFile(ftPNG, {.width = 3, .height = 2}));
  TImageIO io;
  EXPECT_FALSE(io.LoadFromFile(file, false));
  EXPECT_TRUE(io.Aborting);

  // The same driver is used again on purpose: the abort flag left by the failed load must not
  // spoil the next one.
  ASSERT_TRUE(io.LoadFromFile(file, true));
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params().FileType, ftPNG);
  EXPECT_EQ(io.Params().FileName, file);
  ExpectFakePixels(*io.Bitmap(), 3, 2);
}

TEST_F(ImageIOTest, LowResolutionFieldsBecomeTheDefault) {
  // Values 0 and 1 count as unset and become 300, while 2 is the smallest value kept. Each axis is
  // judged alone: 1 x 96 gives 300 x 96, not 300 x 300.
  const struct {
    uint16_t dpiX, dpiY;
    int expectX, expectY;
  } cases[] = {{0, 1, 300, 300}, {1, 96, 300, 96}, {2, 0, 2, 300}};
  for (const auto& c : cases) {
    const std::string file = Write("r.bmp", MakeFakeFile(ftBMP, {.dpiX = c.dpiX, .dpiY = c.dpiY}));
    TImageIO io;
    ASSERT_TRUE(io.LoadFromFile(file, false));
    EXPECT_EQ(io.Params().DpiX(), c.expectX);
    EXPECT_EQ(io.Params().DpiY(), c.expectY);
  }
}

TEST_F(ImageIOTest, LoadClearsReaderInfoButKeepsOutputSettings) {
  const std::string file = Write("a.bmp", MakeFakeFile(ftBMP, {}));
  TImageIO io;
  // The quality is a choice for later saves and has to survive. The comment and the EXIF flag
  // describe an earlier picture and would be attached to the wrong image if they stayed.
  io.Params().JpegQuality = 33;
  io.Params().PxmComments = {"old comment"};
  io.Params().HasExif = true;
  ASSERT_TRUE(io.LoadFromFile(file, false));
  EXPECT_EQ(io.Params().JpegQuality, 33);
  EXPECT_TRUE(io.Params().PxmComments.empty());
  EXPECT_FALSE(io.Params().HasExif);
}

TEST_F(ImageIOTest, MaskBecomesAlphaChannelAndOldAlphaGoes) {
  TImageIO io;
  // The starting bitmap has an alpha channel and the first file brings no mask, so the channel can
  // be gone afterwards only if the load dropped it.
  io.Bitmap()->Allocate(4, 4, px24RGB);
  io.Bitmap()->FillAlpha(9);
  ASSERT_TRUE(io.LoadFromFile(Write("plain.tga", MakeFakeFile(ftTGA, {})), false));
  EXPECT_FALSE(io.Bitmap()->HasAlphaChannel());

  // Flag 1 adds an alpha plane to the 2 x 2 default image, filled with 40; the checks look at its
  // first and last pixel.
  ASSERT_TRUE(
      io.LoadFromFile(Write("alpha.tga", MakeFakeFile(ftTGA, {.flags = 1, .alpha = 40})), false));
  ASSERT_TRUE(io.Bitmap()->HasAlphaChannel());
  EXPECT_EQ(io.Bitmap()->Alpha(0, 0), 40);
  EXPECT_EQ(io.Bitmap()->Alpha(1, 1), 40);

  // A mask that does not fit the image is not turned into an alpha channel.
  ASSERT_TRUE(io.LoadFromFile(Write("wrong.tga", MakeFakeFile(ftTGA, {.flags = 2})), false));
  EXPECT_FALSE(io.Bitmap()->HasAlphaChannel());
}

TEST_F(ImageIOTest, PngBackgroundGoesInAndComesOut) {
  TImageIO io;
  // A colour number keeps red in its lowest byte, so 0x00112233 must reach the codec as red 0x33,
  // green 0x22, blue 0x11. Swapped red and blue would show here.
  io.Background = 0x00112233;
  const TFakeImage image{.background = MakeRGB(1, 2, 3)};
  ASSERT_TRUE(io.LoadFromFile(Write("bg.png", MakeFakeFile(ftPNG, image)), false));
  EXPECT_EQ(FakeLog().pngBackgroundSeen, MakeRGB(0x33, 0x22, 0x11));
  EXPECT_EQ(io.Background, RGBToColor(MakeRGB(1, 2, 3)));

  // GIF is readable only while an LZW decoder is installed.
  auto& g = PxGlobalSettings();
  const auto decoder = g.GifLzwDecode;
  // The decoder has only to be present for GIF to count as readable; the fake codec does the
  // reading, so an empty function is enough.
  g.GifLzwDecode = [](TPxStream&, int32_t, int32_t, uint8_t*, bool) {};
  // The PNG load left the very colour that the GIF load is expected to return, so it is cleared
  // first.
  io.Background = 0;
  // From here to the restore of the decoder the checks are EXPECT, not ASSERT: an early return
  // would leave the dummy decoder installed for later tests.
  EXPECT_TRUE(io.LoadFromFile(Write("bg.gif", MakeFakeFile(ftGIF, image)), false));
  EXPECT_EQ(io.Background, RGBToColor(MakeRGB(1, 2, 3)));
  // A GIF with a transparent colour hands that colour back instead.
  TFakeImage transparent = image;
  transparent.flags = 4;
  EXPECT_TRUE(io.LoadFromFile(Write("bgt.gif", MakeFakeFile(ftGIF, transparent)), false));
  EXPECT_EQ(io.Background, RGBToColor(MakeRGB(9, 8, 7)));
  g.GifLzwDecode = decoder;
}

TEST_F(ImageIOTest, TypesWithoutReaderFailCleanly) {
  TImageIO io;
  int finished = 0;
  // A failed load must signal its end as well, or a caller waiting for OnFinishWork would wait for
  // ever.
  io.OnFinishWork = [&finished](void*) { ++finished; };
  const std::string vec = Write("a.vec", MakeFakeFile(ftDCX, {}));
  // The type comes from the argument here, so neither the name nor the DCX signature in the file
  // plays a part.
  EXPECT_FALSE(io.LoadFromFileFormat(vec, ftVEC));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.Status.Failure.Category, frNoReader);
  EXPECT_FALSE(io.LoadFromFileFormat(vec, ftAVI));
  EXPECT_FALSE(io.LoadFromFileFormat(vec, ftPS));
  EXPECT_FALSE(io.LoadFromFileFormat(vec, 77));
  EXPECT_FALSE(io.LoadFromFile(Write("a.webp", Bytes(40, 0x20)), true));
  EXPECT_TRUE(io.Aborting);
  TPxMemoryStream s(MakeFakeFile(ftDCX, {}));
  EXPECT_FALSE(io.LoadFromStream(s, ftVEC));
  EXPECT_FALSE(io.LoadStreamOfType(s, ftWMF));
  // None of the refusals may have got as far as the fake reader.
  EXPECT_EQ(FakeLog().readCalls, 0);
  // Seven load calls were made above; the bound asks for at least six signals and leaves room for
  // more.
  EXPECT_GE(finished, 6);
}

TEST_F(ImageIOTest, LoadFromFileFailuresDoNotThrow) {
  TImageIO io;
  int finished = 0;
  io.OnFinishWork = [&finished](void*) { ++finished; };
  // Loads that take a type or detect it report trouble through false and Aborting. The per-format
  // loads, such as LoadFromFilePNG, throw EFOpenError for a file that cannot be opened.
  EXPECT_FALSE(io.LoadFromFile(Path("missing.png"), true));
  EXPECT_TRUE(io.Aborting);
  EXPECT_FALSE(io.LoadFromFileFormat(Path("missing.png"), ftPNG));
  EXPECT_FALSE(io.LoadFromFileFormat("", ftPNG));
  EXPECT_FALSE(io.LoadFromFile("", true));
  for (const char* url :
       {"http://example.com/a.png", "HTTPS://example.com/a.png", "ftp://example.com/a.png"}) {
    // Cleared in each round so that the flag checked below was set by this very call.
    io.Aborting = false;
    EXPECT_FALSE(io.LoadFromFile(url, true)) << url;
    EXPECT_TRUE(io.Aborting);
    EXPECT_FALSE(io.LoadFromFileFormat(url, ftPNG));
  }
  // Four calls before the loop and two for each of the three addresses make ten.
  EXPECT_GE(finished, 10);
  EXPECT_EQ(FakeLog().readCalls, 0);
}

TEST_F(ImageIOTest, FolderIsNotAnImage) {
  TImageIO io;
  // On POSIX systems a folder can be opened for reading and fails only at the first read, so a
  // successful open does not prove that there is a file to decode.
  EXPECT_FALSE(io.LoadFromFileFormat(dir_.string(), ftPNG));
  EXPECT_TRUE(io.Aborting);
  EXPECT_FALSE(io.LoadFromFile(dir_.string(), true));
  EXPECT_THROW(io.LoadFromFilePNG(dir_.string()), EFOpenError);
  EXPECT_FALSE(io.ReadParamsFromFile(dir_.string(), false));
  EXPECT_EQ(FakeLog().readCalls, 0);
}

TEST_F(ImageIOTest, PerFormatLoadOfMissingFileThrowsOpenError) {
  TImageIO io;
  const std::string missing = Path("missing.png");
  try {
    io.LoadFromFilePNG(missing);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    // Searching backwards from position 0 finds the text only at the very start, so this is a
    // prefix test. What follows the prefix is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + missing + "\". ", 0), 0u)
        << e.what();
  }
}

TEST_F(ImageIOTest, NoBitmapMisuse) {
  const std::string file = Write("a.png", MakeFakeFile(ftPNG, {}));
  TImageIO io;
  // Without a bitmap the file loads answer false, while stream loads, per-format calls and saves
  // of image types throw. The checks below hold the two groups apart.
  io.AttachBitmap(nullptr);
  EXPECT_EQ(io.Bitmap(), nullptr);
  EXPECT_FALSE(io.LoadFromFile(file, true));
  EXPECT_FALSE(io.LoadFromFileFormat(file, ftPNG));
  EXPECT_EQ(FakeLog().readCalls, 0);
  TPxMemoryStream s(MakeFakeFile(ftPNG, {}));
  // Takes any callable and demands both the exception type and its exact text. An exception not
  // derived from EPxException passes through the handler and fails the test.
  const auto expectMisuse = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const EPxException& e) {
      EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
    }
  };
  expectMisuse([&] { io.LoadFromStream(s, 0); });
  expectMisuse([&] { io.LoadFromFilePNG(file); });
  expectMisuse([&] { io.SaveToFile(Path("out.png"), 0); });
  expectMisuse([&] { io.SaveToFilePNG(Path("out.png")); });
  expectMisuse([&] { io.SaveStreamOfType(s, ftTIFF); });
  EXPECT_FALSE(std::filesystem::exists(Path("out.png")));
  // The documents may be asked for without an image; nothing is written.
  EXPECT_FALSE(io.SaveToFile(Path("out.pdf"), 0));
  EXPECT_TRUE(io.Aborting);
  EXPECT_FALSE(std::filesystem::exists(Path("out.pdf")));
}

TEST_F(ImageIOTest, AttachedBitmapIsUsedAndNotFreed) {
  auto bitmap = std::make_unique<TPxBitmap>();
  {
    // The inner scope ends the driver's life before the bitmap's, so the pixel check after it
    // would read freed memory if the driver deleted an attached bitmap.
    TImageIO io(bitmap.get());
    EXPECT_FALSE(io.OwnsBitmap());
    EXPECT_EQ(io.Bitmap(), bitmap.get());
    ASSERT_TRUE(io.LoadFromFile(Write("a.bmp", MakeFakeFile(ftBMP, {.width = 5})), false));
    EXPECT_EQ(io.Params().Width, 5);
  }
  ExpectFakePixels(*bitmap, 5, 2);
  // Parameters the bitmap carries itself take the driver's place.
  TIOParams& own = bitmap->EnsureParams();
  TImageIO io(bitmap.get());
  EXPECT_EQ(&io.Params(), &own);
}

TEST_F(ImageIOTest, ReaderExceptionIsAFailedLoad) {
  // The exception must end inside the driver and become a false result; if it escaped, the test
  // would fail.
  FakeLog().throwInRead = true;
  TImageIO io;
  EXPECT_FALSE(io.LoadFromFile(Write("a.bmp", MakeFakeFile(ftBMP, {})), false));
  EXPECT_TRUE(io.Aborting);
}

// --- progress and abort

TEST_F(ImageIOTest, ProgressArrivesAsPercentages) {
  const std::string file = Write("p.bmp", MakeFakeFile(ftBMP, {.width = 3, .height = 8}));
  TImageIO io;
  std::vector<int> seen;
  void* sender = nullptr;
  int finished = 0;
  io.OnProgress = [&](void* s, int percent) {
    sender = s;
    seen.push_back(percent);
  };
  // The handlers receive the driver's address as sender, which lets one handler serve several
  // drivers.
  io.OnFinishWork = [&](void* s) {
    ++finished;
    EXPECT_EQ(s, &io);
  };
  ASSERT_TRUE(io.LoadFromFile(file, false));
  EXPECT_EQ(sender, &io);
  // One load gives exactly one finish signal, however many progress reports came before it.
  EXPECT_EQ(finished, 1);
  // One report per row (trunc of row x 12.5) and the finish at 100.
  EXPECT_EQ(seen, (std::vector<int>{12, 25, 37, 50, 62, 75, 87, 100, 100}));
}

TEST_F(ImageIOTest, AbortFromProgressHandlerStopsAfterTheCurrentRow) {
  const std::string file = Write("p.bmp", MakeFakeFile(ftBMP, {.width = 3, .height = 10}));
  TImageIO io;
  // With ten rows each row is worth 10 percent, so 30 is reported after the third row. The flag
  // set there must stop the reader before the fourth, hence rowsRead is 3.
  io.OnProgress = [&io](void*, int percent) {
    if (percent >= 30) io.Aborting = true;
  };
  EXPECT_FALSE(io.LoadFromFile(file, false));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(FakeLog().rowsRead, 3);
  // The next operation starts afresh.
  io.OnProgress = nullptr;
  EXPECT_TRUE(io.LoadFromFile(file, false));
  EXPECT_FALSE(io.Aborting);
}

// --- parameter reads

TEST_F(ImageIOTest, ReadParamsLeavesTheBitmapAlone) {
  const std::string file = Write("p.tif", MakeFakeFile(ftTIFF, {.width = 7, .height = 5}));
  TImageIO io;
  // Size and pixel format both differ from the 7 x 5 file, so a parameter read that touched the
  // bitmap would be noticed.
  io.Bitmap()->Allocate(2, 3, px8g);
  io.Bitmap()->Fill(0.5);
  // The wanted image index is an input of the read and must reach the codec unchanged, although
  // the other parameters are filled from the file.
  io.Params().SetImageIndex(2);
  ASSERT_TRUE(io.ReadParamsFromFile(file, true));
  EXPECT_TRUE(FakeLog().previewOnly);
  EXPECT_EQ(FakeLog().imageIndexSeen, 2);
  EXPECT_EQ(io.Params().Width, 7);
  EXPECT_EQ(io.Params().Height, 5);
  EXPECT_EQ(io.Params().ImageCount(), 1);
  EXPECT_EQ(io.Params().FileType, ftTIFF);
  EXPECT_EQ(io.Params().FileName, file);
  EXPECT_EQ(io.Bitmap()->Width(), 2);
  EXPECT_EQ(io.Bitmap()->Height(), 3);
  EXPECT_EQ(io.Bitmap()->PixelFormat(), px8g);
}

TEST_F(ImageIOTest, ReadParamsFailures) {
  TImageIO io;
  // Not known by content: FileType 0 and false.
  io.Params().FileType = 5;
  EXPECT_FALSE(io.ReadParamsFromFile(Write("x.bin", Bytes(30, 0x20)), false));
  EXPECT_EQ(io.Params().FileType, 0);
  // A reader that sets the abort flag.
  EXPECT_FALSE(io.ReadParamsFromFile(Write("bad.png", Bytes(30, 0x20)), true));
  EXPECT_EQ(io.Params().FileType, 0);
  // No reader for the type.
  EXPECT_FALSE(io.ReadParamsFromFile(Write("a.vec", MakeFakeFile(ftDCX, {})), true));
  // A reader that throws.
  FakeLog().throwInRead = true;
  TPxMemoryStream s(MakeFakeFile(ftPNG, {}));
  // Type 0 asks for detection by content; the PNG signature leads to the reader, which then
  // throws.
  EXPECT_FALSE(io.ReadParamsFromStream(s, 0));
  EXPECT_EQ(io.Params().FileType, 0);
}

// --- saving

TEST_F(ImageIOTest, SaveWithoutKnownExtensionWritesJpeg) {
  TImageIO io;
  io.Bitmap()->Allocate(2, 2, px24RGB);
  // The type of a save is looked for in the file name, then in the last type kept in the
  // parameters, and falls back to JPEG. With 0 here and an unknown extension only the fallback is
  // left.
  io.Params().FileType = 0;
  const std::string file = Path("output.xyz");
  ASSERT_TRUE(io.SaveToFile(file, 0));
  const Bytes jpegHead = testing::FakeSignature(ftJPEG);
  const Bytes written = Read(file);
  // The size has to be settled first, since std::equal reads as many bytes as the signature has.
  ASSERT_GE(written.size(), jpegHead.size());
  EXPECT_TRUE(std::equal(jpegHead.begin(), jpegHead.end(), written.begin()));
  EXPECT_EQ(io.Params().FileType, ftJPEG);
  EXPECT_EQ(io.Params().FileName, file);

  // Without a type from the name, the last loaded type is used.
  io.Params().FileType = ftBMP;
  ASSERT_TRUE(io.SaveToFile(Path("again.xyz"), 0));
  EXPECT_EQ(Read(Path("again.xyz"))[0], 'B');
}

TEST_F(ImageIOTest, ConversionBeforeWriting) {
  // Each row gives the file type, the format of the image handed in and the format the writer must
  // see. An 8-bit grey image becomes px24RGB for JPEG but stays px8g for PNG; px1g goes to JPEG
  // unchanged; pxRGB48 is kept for PXM and TIFF and reduced for JPEG.
  const struct {
    int32_t type;
    TPxPixelFormat in;
    TPxPixelFormat out;
  } cases[] = {
      {ftJPEG, px8g, px24RGB}, {ftJPEG, px1g, px1g},       {ftJPEG, px32RGB, px24RGB},
      {ftPCX, px8p, px24RGB},  {ftTGA, px16g, px24RGB},    {ftPXM, pxRGB48, pxRGB48},
      {ftPXM, px8g, px24RGB},  {ftJPEG, pxRGB48, px24RGB}, {ftPNG, px8g, px8g},
      {ftBMP, px8p, px8p},     {ftTIFF, pxRGB48, pxRGB48},
  };
  for (const auto& c : cases) {
    // A new bitmap per row is needed because the save converts the attached image in place, and
    // the next row would otherwise start from the converted format.
    TPxBitmap bitmap;
    bitmap.Allocate(3, 2, c.in);
    TImageIO io(&bitmap);
    TPxMemoryStream s;
    ASSERT_TRUE(io.SaveToStream(s, c.type)) << c.type;
    EXPECT_EQ(FakeLog().writeFormat, c.out) << c.type << " from " << int(c.in);
    // The attached image itself is converted.
    EXPECT_EQ(bitmap.PixelFormat(), c.out) << c.type << " from " << int(c.in);
  }
}

TEST_F(ImageIOTest, PngAndTgaWritersReceiveTheAlphaAsMask) {
  // BMP is the counter-example: its image has the same alpha channel, but no mask may reach the
  // writer.
  for (const int32_t type : {ftPNG, ftTGA, ftBMP}) {
    TPxBitmap bitmap;
    bitmap.Allocate(2, 2, px24RGB);
    bitmap.FillAlpha(60);
    TImageIO io(&bitmap);
    TPxMemoryStream s;
    ASSERT_TRUE(io.SaveToStream(s, type));
    EXPECT_EQ(FakeLog().writeHadMask, type != ftBMP) << type;
    if (type != ftBMP) {
      EXPECT_EQ(FakeLog().maskFirstValue, 60);
    }
  }
  TPxBitmap opaque;
  opaque.Allocate(2, 2, px24RGB);
  TImageIO io(&opaque);
  TPxMemoryStream s;
  ASSERT_TRUE(io.SaveToStream(s, ftPNG));
  EXPECT_FALSE(FakeLog().writeHadMask);
}

TEST_F(ImageIOTest, TypesWithoutWriterFailCleanly) {
  TImageIO io;
  // Grey is chosen because several writers get it converted to px24RGB, so an early conversion
  // would show in the format check at the end.
  io.Bitmap()->Allocate(2, 2, px8g);
  for (const char* name : {"a.dds", "a.vec", "a.cur", "a.wmf", "a.heic"}) {
    io.Aborting = false;
    EXPECT_FALSE(io.SaveToFile(Path(name), 0)) << name;
    EXPECT_TRUE(io.Aborting) << name;
    EXPECT_FALSE(std::filesystem::exists(Path(name))) << name;
  }
  TPxMemoryStream s;
  EXPECT_FALSE(io.SaveToStream(s, ftVEC));
  EXPECT_FALSE(io.SaveStreamOfType(s, ftWMF));
  // Nothing, not even the start of a header, may be in the stream when there is no writer.
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(FakeLog().writeCalls, 0);
  // Nothing was converted for a writer that is not there.
  EXPECT_EQ(io.Bitmap()->PixelFormat(), px8g);
  EXPECT_EQ(FileCount(), 0u);
}

TEST_F(ImageIOTest, FailedSaveLeavesExistingFileIntact) {
  // The three old bytes show whether the content was touched. Mode 0640 differs from the 0644 that
  // a new file gets under the common umask of 022, so kept permissions can be told from fresh
  // ones.
  const std::string target = Write("keep.png", Bytes{'o', 'l', 'd'});
  ::chmod(target.c_str(), 0640);
  TImageIO io;
  io.Bitmap()->Allocate(4, 4, px24RGB);

  // The writer can fail in two ways, by reporting an error or by throwing. Both must leave the old
  // file as it was and remove any partly written one, which the file count shows.
  FakeLog().failWrite = true;
  EXPECT_FALSE(io.SaveToFile(target, 0));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(Read(target), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(FileCount(), 1u);

  FakeLog().failWrite = false;
  FakeLog().throwInWrite = true;
  EXPECT_FALSE(io.SaveToFilePNG(target));
  EXPECT_EQ(Read(target), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(FileCount(), 1u);

  // A complete write replaces the file and keeps its permissions.
  FakeLog().throwInWrite = false;
  ASSERT_TRUE(io.SaveToFile(target, 0));
  // 73 bytes: the 8-byte PNG signature, 12 header bytes (four 16-bit fields, the flags and three
  // background bytes), 48 pixel bytes for 4 x 4 and the 5 bytes the fake writer appends.
  EXPECT_EQ(Read(target).size(), 8u + 12u + 4u * 4u * 3u + 5u);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(ImageIOTest, SaveThroughSymlinkReplacesTheLinkedFile) {
  const std::string real = Write("real.bmp", Bytes{'o', 'l', 'd'});
  const std::string link = Path("link.bmp");
  // Renaming a finished file onto the link's own name would turn the link into a plain file and
  // leave the real one old, so the save has to follow the link first.
  std::filesystem::create_symlink(real, link);
  TImageIO io;
  io.Bitmap()->Allocate(1, 1, px24RGB);
  ASSERT_TRUE(io.SaveToFile(link, 0));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Read(real)[0], 'B');
}

TEST_F(ImageIOTest, CreateErrorsPropagate) {
  TImageIO io;
  io.Bitmap()->Allocate(1, 1, px24RGB);
  const std::string target = Path("no/such/folder/out.png");
  try {
    // A target that cannot be created is thrown to the caller, unlike a writer that fails later,
    // which gives false. Aborting is set in this case too.
    io.SaveToFile(target, 0);
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + target + "\". ", 0), 0u)
        << e.what();
  }
  EXPECT_TRUE(io.Aborting);
  EXPECT_THROW(io.SaveToFile(dir_.string(), ftPNG), EFCreateError);
  // Root is not held back by permission bits, so the read-only case can be tested only as an
  // ordinary user.
  if (::geteuid() != 0) {
    const std::string locked = Write("locked.png", Bytes{'o', 'l', 'd'});
    ::chmod(locked.c_str(), 0444);
    // The folder is writable, so replacing the file by a rename would succeed despite its
    // read-only mode. The driver has to respect the mode of the target itself.
    EXPECT_THROW(io.SaveToFile(locked, 0), EFCreateError);
    EXPECT_EQ(Read(locked), (Bytes{'o', 'l', 'd'}));
  }
  // An empty name writes nothing.
  EXPECT_FALSE(io.SaveToFile("", ftPNG));
}

// --- stream headers

TEST_F(ImageIOTest, StreamHeaderRoundTrip) {
  const struct {
    int32_t type;
    const char* signature;
  } cases[] = {{ftJPEG, "JFIF"}, {ftPCX, "PCX2"}, {ftTIFF, "TIFF"}};
  for (const auto& c : cases) {
    TPxBitmap source;
    source.Allocate(3, 2, px24RGB);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) source.SetPixel(x, y, MakeRGB(x * 10, y * 10, 200));
    TImageIO writer(&source);
    writer.StreamHeaders = true;
    TPxMemoryStream s;
    // Four bytes in front move the image away from offset 0, which shows that the driver works
    // from the current position and not from the start of the stream.
    s.Write("lead", 4);
    ASSERT_TRUE(writer.SaveToStream(s, c.type));
    const int64_t end = s.Position();
    const Bytes& d = s.Data();
    EXPECT_EQ(std::memcmp(d.data() + 4, c.signature, 4), 0) << c.signature;
    // The header has 12 bytes: a 4-byte signature, four zero bytes and the data length. The OR of
    // the four is 0 only if each of them is 0.
    EXPECT_EQ(d[8] | d[9] | d[10] | d[11], 0);
    // The length is stored with the lowest byte first. The top byte is widened to unsigned before
    // the shift, because a value of 128 or more moved up by 24 bits does not fit a signed int.
    const uint32_t length = d[12] | (d[13] << 8) | (d[14] << 16) | (uint32_t{d[15]} << 24);
    // What remains without the 4 leading bytes and the 12 header bytes is the image alone: here
    // its signature, 12 field bytes, 18 pixel bytes and the 5 appended ones.
    EXPECT_EQ(length, static_cast<uint32_t>(end - 4 - 12));
    // More data follows the image.
    s.Write("trailing data", 13);

    for (const int32_t asked : {0, c.type}) {
      // StreamHeaders is not set on the reader: it has to recognise the header from the data,
      // whether the type is given or detected.
      TImageIO reader;
      s.Seek(4);
      ASSERT_TRUE(reader.LoadFromStream(s, asked)) << c.signature << " asked " << asked;
      // The codec stops before the five appended bytes, so the driver itself must move to the end
      // of the image. Only then can a caller go on with the data that follows.
      EXPECT_EQ(s.Position(), end) << c.signature;
      // The codec may see only the announced length, not the 13 trailing bytes.
      EXPECT_EQ(FakeLog().streamSizeSeen, length);
      EXPECT_EQ(reader.Params().FileType, c.type);
      ExpectFakePixels(*reader.Bitmap(), 3, 2);
    }
  }
  // Files never carry the header: the same bytes as a file are not an image.
  TPxBitmap b;
  b.Allocate(1, 1, px24RGB);
  TImageIO io(&b);
  io.StreamHeaders = true;
  ASSERT_TRUE(io.SaveToFile(Path("plain.jpg"), 0));
  EXPECT_EQ(Read(Path("plain.jpg"))[0], 0xFF);
}

TEST_F(ImageIOTest, StreamHeaderLengthBeyondTheDataIsCut) {
  // The length bytes read 0x7FFFFFFF, about 2 GB, far more than the stream holds. The driver must
  // offer the codec only what is really left after the header.
  Bytes data = {'P', 'C', 'X', '2', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  const Bytes image = MakeFakeFile(ftPCX, {});
  data.insert(data.end(), image.begin(), image.end());
  TPxMemoryStream s(data);
  TImageIO io;
  EXPECT_TRUE(io.LoadFromStream(s, 0));
  EXPECT_EQ(FakeLog().streamSizeSeen, static_cast<int64_t>(image.size()));
}

TEST_F(ImageIOTest, WithoutStreamHeadersTheDataStartsAtOnce) {
  TPxBitmap b;
  b.Allocate(2, 2, px24RGB);
  TImageIO io(&b);
  TPxMemoryStream s;
  ASSERT_TRUE(io.SaveStreamOfType(s, ftJPEG));
  // A header would begin with the J of JFIF; 0xFF is the first byte of the JPEG data itself.
  EXPECT_EQ(s.Data()[0], 0xFF);
  s.Seek(0);
  TImageIO reader;
  EXPECT_TRUE(reader.LoadFromStream(s, 0));
  EXPECT_EQ(reader.Params().FileType, ftJPEG);
}

// --- added formats

TEST_F(ImageIOTest, AddedFormatReadAndWrite) {
  TPxFileFormatInfo info;
  info.FileType = 210;
  info.Extensions = "ZZR";
  // Starts as true so that the false expected after a full load must have been set by the reader.
  bool previewSeen = true;
  // The function refers to the local previewSeen, so the format has to be removed before this test
  // returns.
  info.ReadFunction = [&](TPxStream& s, TPxBitmap& b, TIOParams& p, TProgressRec& pr,
                          bool preview) {
    previewSeen = preview;
    uint8_t v = 0;
    if (s.Read(&v, 1) != 1) return pr.Fail(frTruncated, "no byte");
    p.Width = 1;
    // A parameter read passes preview as true and must leave the bitmap alone; only the width is
    // filled in then.
    if (!preview) b.Allocate(1, 1, RGBToColor(MakeRGB(v, v, v)));
  };
  info.WriteFunction = [](TPxStream& s, TPxBitmap& b, TIOParams&, TProgressRec&) {
    const uint8_t v = b.Pixel(0, 0).r;
    s.Write(&v, 1);
  };
  ASSERT_TRUE(AddFileFormat(info));
  TImageIO io;
  io.Bitmap()->Allocate(1, 1, px8g);
  io.Bitmap()->Fill(0.0);
  io.Bitmap()->SetPixel(0, 0, MakeRGB(90, 90, 90));
  ASSERT_TRUE(io.SaveToFile(Path("a.zzr"), 0));
  EXPECT_EQ(Read(Path("a.zzr")), Bytes{90});
  // The grey image was converted before the added writer saw it, and the attached bitmap keeps the
  // new format.
  EXPECT_EQ(io.Bitmap()->PixelFormat(), px24RGB);

  TImageIO reader;
  ASSERT_TRUE(reader.LoadFromFile(Path("a.zzr"), false));
  EXPECT_FALSE(previewSeen);
  EXPECT_EQ(reader.Params().FileType, 210);
  EXPECT_EQ(reader.Bitmap()->Pixel(0, 0), MakeRGB(90, 90, 90));
  ASSERT_TRUE(reader.ReadParamsFromFile(Path("a.zzr"), true));
  EXPECT_TRUE(previewSeen);
  // With no byte to read the function reports a failure; its category and text must arrive in
  // Status unchanged.
  EXPECT_FALSE(reader.LoadFromFile(Write("empty.zzr", {}), false));
  EXPECT_EQ(reader.Status.Failure, (TIOMessage{frTruncated, "no byte"}));
  RemoveFileFormat(210);
}

// --- EXIF rewriting

bool AppendMarker(TPxStream& source, TPxStream& dest, TIOParams&, TProgressRec&) {
  // Copies the source whole and adds four bytes, so a successful rewrite can be told from an
  // untouched file.
  Bytes b(static_cast<size_t>(source.Size()));
  source.Read(b.data(), static_cast<int64_t>(b.size()));
  dest.Write(b.data(), static_cast<int64_t>(b.size()));
  dest.Write("EXIF", 4);
  return true;
}

// Writes before it refuses, so the test can show that output of a refused rewrite never reaches
// the file.
bool RefuseCopy(TPxStream&, TPxStream& dest, TIOParams&, TProgressRec&) {
  dest.Write("junk", 4);
  return false;
}

// Puts a rewriter into the JPEG block for the span of a test.
class WithJpegRewriter {
 public:
  // Copies the current JPEG block, which already holds the fake codec, and registers a second copy
  // that differs only in the rewriter. The JPEG type must be registered at this point.
  explicit WithJpegRewriter(TRewriteExifProc proc) : saved_(*FindFormat(ftJPEG)) {
    TFormatModule jpeg = saved_;
    jpeg.RewriteExif = proc;
    RegisterFormat(std::move(jpeg));
  }
  // Runs before the fixture's own clean-up, so the fake block is put back first and the original
  // one after it.
  ~WithJpegRewriter() { RegisterFormat(saved_); }

 private:
  TFormatModule saved_;
};

TEST_F(ImageIOTest, RewriteJpegExifThroughTheJpegModuleHook) {
  // These bytes are no JPEG data, yet the last rewrite succeeds: judging the content is left to
  // the hook.
  const std::string file = Write("photo.jpg", Bytes{1, 2, 3});
  TImageIO io;
  {
    WithJpegRewriter none(nullptr);
    EXPECT_FALSE(io.RewriteJpegExif(file));
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.Status.Failure.Category, frNoWriter);
    EXPECT_EQ(Read(file), (Bytes{1, 2, 3}));
  }
  {
    WithJpegRewriter refuse(&RefuseCopy);
    EXPECT_FALSE(io.RewriteJpegExif(file));
    EXPECT_EQ(Read(file), (Bytes{1, 2, 3}));
  }
  {
    WithJpegRewriter append(&AppendMarker);
    EXPECT_TRUE(io.RewriteJpegExif(file));
    EXPECT_EQ(Read(file), (Bytes{1, 2, 3, 'E', 'X', 'I', 'F'}));
    EXPECT_FALSE(io.RewriteJpegExif(Path("missing.jpg")));
    EXPECT_EQ(io.Status.Failure.Category, frIOError);
  }
  // Counted after all the runs, so neither the refused nor the successful rewrite may have left a
  // temporary file.
  EXPECT_EQ(FileCount(), 1u);
}

// --- bitmap helpers

TEST_F(ImageIOTest, BitmapLoadAndSaveHelpers) {
  TPxBitmap bitmap;
  bitmap.Allocate(3, 2, px24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) bitmap.SetPixel(x, y, MakeRGB(x * 10, y * 10, 200));
  TIOParams saveParams;
  saveParams.SetDpi(150);
  ASSERT_TRUE(SaveBitmapToFile(bitmap, Path("h.bmp"), 0, &saveParams));

  TPxBitmap loaded;
  TIOParams params;
  params.JpegQuality = 12;
  // The parameters work both ways: the image index 4 goes to the codec, the resolution and type
  // come back, and the quality set by the caller stays.
  ASSERT_TRUE(LoadBitmapFromFile(loaded, Path("h.bmp"), 4, &params));
  EXPECT_EQ(FakeLog().imageIndexSeen, 4);
  EXPECT_EQ(params.DpiX(), 150);
  EXPECT_EQ(params.FileType, ftBMP);
  EXPECT_EQ(params.JpegQuality, 12);
  ExpectFakePixels(loaded, 3, 2);

  TPxMemoryStream s;
  ASSERT_TRUE(SaveBitmapToStream(bitmap, s, ftPNG));
  // The load starts at the current position, which is the end of the data after the save. The type
  // is then found by content, as none is given.
  s.Seek(0);
  TPxBitmap fromStream;
  ASSERT_TRUE(LoadBitmapFromStream(fromStream, s));
  ExpectFakePixels(fromStream, 3, 2);

  // The helpers answer false for a missing file, for a type without a writer and for an empty
  // name.
  EXPECT_FALSE(LoadBitmapFromFile(loaded, Path("missing.bmp")));
  EXPECT_FALSE(SaveBitmapToFile(bitmap, Path("a.jxr")));
  EXPECT_FALSE(SaveBitmapToFile(bitmap, ""));
}

}  // namespace
}  // namespace ardenvale
