// The JPEG 2000 module through the registry, the driver and the command
// line: detection by content, parameter reads, memory streams for callers
// such as the DICOM reader, saving by extension, and OpenJPEG kept quiet.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "cli/cli_commands.h"
#include "imaging/io/image_io.h"
#include "j2k_test_support.h"
#include "tests/support/oracle.h"

namespace ardenvale::j2ktest {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

// Encodes at rate 1.0, which is lossless, so a decoded image can be compared pixel for pixel.
// Pattern gives the same samples for the same arguments, so a test rebuilds its reference by
// calling Pattern again with this w and h, 3 channels and 255.
std::vector<uint8_t> Sample(TJ2kContainer container, int32_t w = 20, int32_t h = 12) {
  TPxBitmap b;
  ToBitmap(Pattern(w, h, 3, 255), b);
  TIOParams p;
  p.J2000Rate = 1.0;
  return WriteBytes(b, p, container);
}

// The reader tells the containers apart by content, so a code stream named
// .jp2 and a JP2 file named .j2k load through their extension's entry.
TEST(J2kDriver, ContentDecidesTheContainerWhateverTheName) {
  TTempDir dir;
  TPxBitmap source;
  ToBitmap(Pattern(20, 12, 3, 255), source);
  for (TJ2kContainer container : {j2kJP2File, j2kCodeStream}) {
    const bool jp2 = container == j2kJP2File;
    const std::string name = jp2 ? "x.j2k" : "x.jp2";
    ASSERT_TRUE(WriteFileBytes(dir / name, Sample(container)));
    TLoad l;
    LoadFile(dir / name, l);
    ASSERT_TRUE(l.ok) << l.status.Failure.Text();
    // The reported type follows the extension and not the content: JP2 bytes stored as x.j2k must
    // come back as ftJ2K.
    EXPECT_EQ(l.params.FileType, jp2 ? ftJ2K : ftJP2);
    EXPECT_TRUE(test::SamePixels(l.bitmap, source));
  }
}

TEST(J2kDriver, ParamsOnlyReadsTheHeaders) {
  TTempDir dir;
  TPxBitmap grey;
  // A maximum of 65535 makes ToBitmap choose px16g, which is why the first case below expects 16
  // bits and one sample.
  ToBitmap(Pattern(40, 25, 1, 65535), grey);
  TIOParams p;
  p.J2000Rate = 1.0;
  ASSERT_TRUE(WriteFileBytes(dir / "g.jp2", WriteBytes(grey, p, j2kJP2File)));
  ASSERT_TRUE(WriteFileBytes(dir / "c.jpc", Sample(j2kCodeStream, 33, 7)));
  struct {
    const char* name;
    int32_t w, h, bits, samples, type;
  } cases[] = {{"g.jp2", 40, 25, 16, 1, ftJP2}, {"c.jpc", 33, 7, 8, 3, ftJ2K}};
  for (const auto& c : cases) {
    // Unlike in LoadFile, no bitmap is handed over; everything checked here comes from Params().
    TImageIO io;
    ASSERT_TRUE(io.ReadParamsFromFile(dir / c.name, false)) << c.name;
    EXPECT_EQ(io.Params().FileType, c.type);
    EXPECT_EQ(io.Params().Width, c.w);
    EXPECT_EQ(io.Params().Height, c.h);
    EXPECT_EQ(io.Params().OriginalWidth, c.w);
    EXPECT_EQ(io.Params().BitsPerSample, c.bits);
    EXPECT_EQ(io.Params().SamplesPerPixel, c.samples);
    EXPECT_EQ(io.Params().ImageCount(), 1);
  }
}

// The DICOM reader hands over a memory stream positioned at an embedded
// code stream, with other data before and after it.
TEST(J2kDriver, ReadsFromTheMiddleOfAMemoryStream) {
  for (TJ2kContainer container : {j2kCodeStream, j2kJP2File}) {
    const std::vector<uint8_t> file = Sample(container, 17, 9);
    // The stream holds 100 filler bytes, the encoded image, then 50 more filler bytes. Seek(100)
    // lands on the first byte of the image, so the reader has to count its offsets from the
    // current position and not from the start of the stream.
    std::vector<uint8_t> data(100, 0xEE);
    data.insert(data.end(), file.begin(), file.end());
    data.insert(data.end(), 50, 0x11);
    TPxMemoryStream stream(data);
    stream.Seek(100);
    TPxBitmap b;
    TIOParams p;
    bool aborting = false;
    TIOStatus status;
    // The progress record ties both results together: a failing read sets the aborting flag and
    // leaves its reason in status, since ReadJ2kStream is not asked for a return value.
    TProgressRec progress(aborting, &status);
    ReadJ2kStream(stream, b, p, false, progress);
    ASSERT_FALSE(aborting) << status.Failure.Text();
    TPxBitmap source;
    ToBitmap(Pattern(17, 9, 3, 255), source);
    EXPECT_TRUE(test::SamePixels(b, source));
  }
}

// Half a code stream must be refused without touching the target. The old bitmap is 5 x 4 grey
// while the sample is 20 x 12 colour, so a replaced or partly filled bitmap would show in the
// width or in the last pixel, (4, 3).
TEST(J2kDriver, FailedReadLeavesTheBitmapAsItWas) {
  std::vector<uint8_t> broken = Sample(j2kCodeStream);
  broken.resize(broken.size() / 2);
  TPxMemoryStream stream(broken);
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(5, 4, px8g));
  b.Fill(77);
  TIOParams p;
  bool aborting = false;
  TIOStatus status;
  TProgressRec progress(aborting, &status);
  ReadJ2kStream(stream, b, p, false, progress);
  EXPECT_TRUE(aborting);
  EXPECT_NE(status.Failure.Category, frNone);
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.Pixel(4, 3), MakeRGB(77, 77, 77));
}

TEST(J2kDriver, SaveChoosesTheContainerByExtension) {
  TTempDir dir;
  for (const auto& [name, jp2] : {std::pair{"a.jp2", true}, std::pair{"a.j2k", false},
                                  std::pair{"a.jpc", false}, std::pair{"a.j2c", false}}) {
    TPxBitmap b;
    ToBitmap(Pattern(9, 6, 3, 255), b);
    TImageIO io(&b);
    io.Params().J2000Rate = 1.0;
    // Type 0 names no format, which leaves the choice to the extension.
    ASSERT_TRUE(io.SaveToFile(dir / name, 0)) << name;
    const std::vector<uint8_t> bytes = ReadFileBytes(dir / name);
    TPxMemoryStream s(bytes);
    TByteReader r(s);
    // Both checks run in turn on one reader, so the second must still work after the first has
    // looked at the data. Exactly one of them may accept the file.
    EXPECT_EQ(IsJp2Data(r), jp2) << name;
    EXPECT_EQ(IsJ2kData(r), !jp2) << name;
    TLoad l;
    LoadFile(dir / name, l);
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(test::SamePixels(l.bitmap, b)) << name;
  }
}

// The callback raises the same flag that the progress record watches. A count of exactly 5 proves
// two things: the image is large enough to reach the fifth call, and no further call follows the
// abort. The writer must also leave its output stream empty.
TEST(J2kDriver, AbortStopsTheWriterAndTheReader) {
  TPxBitmap b;
  ToBitmap(Pattern(30, 40, 3, 255), b);
  for (TJ2kContainer container : {j2kJP2File, j2kCodeStream}) {
    bool aborting = false;
    TIOStatus status;
    TProgressRec progress(aborting, &status);
    int calls = 0;
    progress.Callback = [&](void*, int) {
      if (++calls == 5) aborting = true;
    };
    TPxMemoryStream out;
    TIOParams p;
    WriteJ2kStream(out, b, p, container, progress);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(out.Size(), 0);
  }
  const std::vector<uint8_t> file = Sample(j2kCodeStream, 30, 40);
  TPxMemoryStream in(file);
  bool aborting = false;
  // No status is attached here, so the reader has to stop on the flag alone.
  TProgressRec progress(aborting);
  int calls = 0;
  progress.Callback = [&](void*, int) {
    if (++calls == 3) aborting = true;
  };
  TPxBitmap read;
  TIOParams p;
  ReadJ2kStream(in, read, p, false, progress);
  EXPECT_EQ(calls, 3);
}

// OpenJPEG's messages reach the failure reason, never the terminal.
TEST(J2kDriver, OpenJpegPrintsNothing) {
  std::vector<uint8_t> broken = Sample(j2kJP2File, 64, 64);
  // Flips bits in every seventh byte of the second half only, so the headers at the front stay
  // readable and the damage is met while decoding.
  for (size_t i = broken.size() / 2; i < broken.size(); i += 7) broken[i] ^= 0x5A;
  std::vector<uint8_t> cut = Sample(j2kCodeStream, 64, 64);
  cut.resize(cut.size() - 40);

  // Text still buffered from earlier output has to go out before the descriptors change, or it
  // would land in the capture file and fail the empty check.
  std::fflush(stderr);
  std::fflush(stdout);
  TTempDir dir;
  const std::string capture = dir / "stderr.txt";
  // Redirecting descriptors 1 and 2 catches output whichever way a library prints it. The
  // duplicates keep the real targets for the way back. No expectation runs while the redirection
  // lasts, because a gtest failure message would end up in the capture.
  const int savedErr = ::dup(2), savedOut = ::dup(1);
  std::FILE* sink = std::fopen(capture.c_str(), "w");
  ASSERT_NE(sink, nullptr);
  ::dup2(::fileno(sink), 2);
  ::dup2(::fileno(sink), 1);
  TLoad a, c;
  LoadBytes(broken, ftJP2, a);
  LoadBytes(cut, ftJ2K, c);
  // Flushed again while still redirected, so that anything buffered during the two loads reaches
  // the capture and not the terminal.
  std::fflush(stderr);
  std::fflush(stdout);
  ::dup2(savedErr, 2);
  ::dup2(savedOut, 1);
  ::close(savedErr);
  ::close(savedOut);
  std::fclose(sink);

  EXPECT_TRUE(ReadFileBytes(capture).empty());
  EXPECT_FALSE(c.ok);
  EXPECT_NE(c.status.Failure.Category, frNone);
  EXPECT_FALSE(c.status.Failure.Detail.empty());
  // The damaged one either fails with a reason or decodes with warnings.
  if (!a.ok) {
    EXPECT_FALSE(a.status.Failure.Detail.empty());
  }
}

// Gives each test its own directory with in.bmp and keeps the same pixels in source_ for
// comparison. When the tools are missing, the skip in SetUp also keeps the test body from running.
class J2kCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveOpenJpegTools()) GTEST_SKIP() << "OpenJPEG's tools (libopenjp2-tools) are missing";
    TPxBitmap b;
    ToBitmap(Pattern(24, 18, 3, 255), b);
    TImageIO io(&b);
    ASSERT_TRUE(io.SaveToFile(dir_ / "in.bmp", ftBMP));
    source_.Assign(b);
  }
  // Runs the command line inside the test process and returns its exit status. Standard output is
  // handed back only when asked for; error text is dropped.
  int Run(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::ostringstream o, e;
    const int status = cli::RunCli(args, o, e);
    if (out) *out = o.str();
    return status;
  }
  TTempDir dir_;
  TPxBitmap source_;
};

TEST_F(J2kCli, ConvertWritesBothContainersAndInfoReadsThem) {
  for (const char* format : {"jp2", "j2k"}) {
    SCOPED_TRACE(format);
    const std::string out = dir_ / format;
    std::filesystem::create_directories(out);
    // Quality 100 selects the lossless rate, so the pixels can be compared exactly below. Each
    // format gets its own output directory, and the file keeps the input's base name.
    ASSERT_EQ(Run({"convert", dir_ / "in.bmp", "-o", out, "--format", format, "--quality", "100",
                   "--quiet"}),
              0);
    const std::string file = out + "/in." + format;
    ASSERT_TRUE(std::filesystem::exists(file));
    TSamples theirs;
    ASSERT_TRUE(OpjDecompress(file, dir_ / "back.ppm", theirs));
    TPxBitmap decoded;
    ToBitmap(theirs, decoded);
    EXPECT_TRUE(test::SamePixels(decoded, source_));

    std::string info;
    ASSERT_EQ(Run({"info", file}, &info), 0);
    EXPECT_NE(info.find("24 x 18"), std::string::npos) << info;
    // The comma matters: "JPEG2000" alone would also match the text shown for a code stream.
    EXPECT_NE(info.find(std::string(format) == "jp2" ? "JPEG2000," : "JPEG2000 Code Stream"),
              std::string::npos)
        << info;
  }
}

TEST_F(J2kCli, DefaultQualityIsLossyAndReadsBack) {
  const std::string out = dir_ / "lossy";
  std::filesystem::create_directories(out);
  ASSERT_EQ(Run({"convert", dir_ / "in.bmp", "-o", out, "--format", "jp2", "--quiet"}), 0);
  const std::string file = out + "/in.jp2";
  // Without --quality the file must use the irreversible wavelet, which opj_dump shows as
  // qmfbid=0.
  EXPECT_NE(OpjDump(file).find("qmfbid=0"), std::string::npos);
  // Back to BMP through our own reader.
  const std::string back = dir_ / "back";
  std::filesystem::create_directories(back);
  ASSERT_EQ(Run({"convert", file, "-o", back, "--format", "bmp", "--quiet"}), 0);
  std::vector<std::string> written;
  for (const auto& e : std::filesystem::directory_iterator(back)) written.push_back(e.path());
  // The file is found by listing the directory, so the count is asserted before written[0] is
  // used.
  ASSERT_EQ(written.size(), 1u);
  TLoad l;
  LoadFile(written[0], l);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.bitmap.Width(), 24);
  EXPECT_EQ(l.bitmap.Height(), 18);
}

}  // namespace
}  // namespace ardenvale::j2ktest
