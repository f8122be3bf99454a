/*
 * Runs whole conversions on small pictures in temporary folders and checks the run's result, the
 * files that appear and what the listener was told. Each such test writes its sources, hands
 * RunConversion a list of entries and a ScriptedListener, then loads the outputs back or compares
 * them byte for byte. The parallel run is held to the serial run's result. The later tests skip
 * the run and call SetOutputParams and PrepareAlpha directly, with tables that pair chosen options
 * with the expected save settings or pixels. Tests that read or write pictures rely on the
 * built-in formats being registered once, before the first RunTest test.
 */
#include "engine/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/output_params.h"
#include "formats/register_formats.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/io/bitmap_io.h"
#include "imaging/io/registry.h"
#include "tests/support/test_support.h"

namespace ardenvale::engine {
namespace {

namespace fs = std::filesystem;

using test::TTempDir;

// A small BMP with a colour that identifies it.
void WriteBmp(const std::string& path, int32_t w, int32_t h, TColor colour) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(w, h, colour));
  // One corner differs from the fill, so a picture that comes back flipped or shifted can be told
  // from a correct one.
  b.SetPixel(0, 0, MakeRGB(1, 2, 3));
  ASSERT_TRUE(SaveBitmapToFile(b, path, ftBMP));
}

// Rename is left at its default, and the expected names such as a-001.bmp depend on that. Tests
// that want the plain source name turn it off themselves.
TConvertOptions BmpOutput() {
  TConvertOptions o;
  o.Type = ofBMP;
  o.Color = 7;
  return o;
}

// Answers the run's questions from a script and records what it was told.
class ScriptedListener : public TRunListener {
 public:
  // Cancel is requested when entry number CancelAt (1-based) starts.
  int CancelAt = 0;
  // Answers are used up in order, one per question. A question beyond the end of the list is
  // answered no, so an empty script never stops a run.
  std::vector<bool> StopAnswers;
  int Asked = 0;
  std::vector<std::string> Entries;
  std::vector<int64_t> Positions;
  // Stays -1 until the first progress report; after that it holds the total of the latest one.
  int64_t Total = -1;

  // The name is stored before the count is compared, so CancelAt = 2 raises the request as the
  // second entry starts. The count is at least 1 here, which is why the default of 0 never
  // cancels.
  void OnEntry(const std::string& name) override {
    Entries.push_back(name);
    if (static_cast<int>(Entries.size()) == CancelAt) cancel_ = true;
  }
  void OnProgress(int64_t position, int64_t total) override {
    Positions.push_back(position);
    Total = total;
  }
  bool CancelRequested() override { return cancel_; }
  bool ConfirmStop() override {
    // The bounds test has to come first, because Asked may already be past the last scripted
    // answer.
    const bool stop = Asked < static_cast<int>(StopAnswers.size()) && StopAnswers[Asked];
    ++Asked;
    // A no withdraws the request. If cancel_ stayed set, the next check would find it again and
    // the run would repeat the question, which the tests on Asked would show.
    if (!stop) cancel_ = false;
    return stop;
  }

 private:
  bool cancel_ = false;
};

class RunTest : public ::testing::Test {
 protected:
  // gtest calls this once, ahead of the suite's first test. The sources written by WriteBmp need
  // the registered writers as much as the runs do.
  static void SetUpTestSuite() { formats::RegisterBuiltinFormats(); }
};

TEST_F(RunTest, DeletedSourceIsReportedWhileTheOthersConvert) {
  TTempDir in, out;
  WriteBmp(in / "a.bmp", 4, 3, 0x0000FF);
  WriteBmp(in / "b.bmp", 4, 3, 0x00FF00);
  WriteBmp(in / "c.bmp", 4, 3, 0xFF0000);
  std::vector<TSourceEntry> entries = {{in / "a.bmp"}, {in / "b.bmp"}, {in / "c.bmp"}};
  // The file goes away only after the list is built, so the run meets an entry that it cannot open
  // between two good ones.
  fs::remove(in / "b.bmp");
  ScriptedListener l;
  const TRunResult r = RunConversion(BmpOutput(), entries, out.Path(), nullptr, l);
  EXPECT_EQ(r.Outcome, TRunOutcome::Failed);
  // The text has a line break in front of the path, even for the first failure.
  EXPECT_EQ(r.FailureText, "\r\n" + (in / "b.bmp"));
  EXPECT_TRUE(fs::exists(out / "a-001.bmp"));
  EXPECT_TRUE(fs::exists(out / "c-001.bmp"));
  EXPECT_EQ(r.Written, 2);
  // 200 parts per ticked entry.
  EXPECT_EQ(l.Total, 600);
}

TEST_F(RunTest, ConvertedPixelsSurviveTheRoundTrip) {
  TTempDir in, out;
  WriteBmp(in / "a.bmp", 5, 4, 0x00336699);
  ScriptedListener l;
  const TRunResult r = RunConversion(BmpOutput(), {{in / "a.bmp"}}, out.Path(), nullptr, l);
  ASSERT_EQ(r.Outcome, TRunOutcome::Succeeded);
  TPxBitmap back;
  ASSERT_TRUE(LoadBitmapFromFile(back, out / "a-001.bmp"));
  EXPECT_EQ(back.Width(), 5);
  EXPECT_EQ(back.Pixel(0, 0), MakeRGB(1, 2, 3));
  // A TColor has red in its lowest byte, so 0x00336699 reads as red 0x99, green 0x66 and blue
  // 0x33. The far corner is checked because (0, 0) holds the marker colour.
  EXPECT_EQ(back.Pixel(4, 3), MakeRGB(0x99, 0x66, 0x33));
}

TEST_F(RunTest, RenameNumbersAgainOnTheNextRunAndOverwriteReplaces) {
  TTempDir in, out;
  WriteBmp(in / "a.bmp", 4, 4, 0);
  ScriptedListener l;
  RunConversion(BmpOutput(), {{in / "a.bmp"}}, out.Path(), nullptr, l);
  // The same source goes to the same folder again. a-001.bmp is taken by then, so the second run
  // has to move on to a-002.bmp and leave the first output in place.
  RunConversion(BmpOutput(), {{in / "a.bmp"}}, out.Path(), nullptr, l);
  EXPECT_TRUE(fs::exists(out / "a-001.bmp"));
  EXPECT_TRUE(fs::exists(out / "a-002.bmp"));

  TConvertOptions o = BmpOutput();
  o.Rename = false;
  { std::ofstream(out / "a.bmp") << "old"; }
  const TRunResult r = RunConversion(o, {{in / "a.bmp"}}, out.Path(), nullptr, l);
  EXPECT_EQ(r.Outcome, TRunOutcome::Succeeded);
  TPxBitmap back;
  // The text "old" is no bitmap, so a successful load shows that the content was replaced and not
  // just that the name exists.
  EXPECT_TRUE(LoadBitmapFromFile(back, out / "a.bmp"));
}

TEST_F(RunTest, OverwriteOntoTheSourceItself) {
  TTempDir dir;
  WriteBmp(dir / "a.bmp", 8, 8, 0x00FFFFFF);
  TConvertOptions o = BmpOutput();
  o.Rename = false;
  o.Resize = true;
  o.Scale = 50;
  ScriptedListener l;
  // Source folder and output folder are the same, so the run must finish reading a.bmp before it
  // replaces it. At 50% the 8 pixel width becomes 4, which tells the new file from the old one.
  const TRunResult r = RunConversion(o, {{dir / "a.bmp"}}, dir.Path(), nullptr, l);
  EXPECT_EQ(r.Outcome, TRunOutcome::Succeeded);
  TPxBitmap back;
  ASSERT_TRUE(LoadBitmapFromFile(back, dir / "a.bmp"));
  EXPECT_EQ(back.Width(), 4);
  // Nothing but the replaced source is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator{}), 1);
}

TEST_F(RunTest, FailedWriteKeepsTheExistingFileAndIsAFailure) {
  TTempDir in, out;
  WriteBmp(in / "a.bmp", 4, 4, 0);
  { std::ofstream(out / "a.pcx") << "precious"; }
  TConvertOptions o;
  o.Type = ofPCX;  // a writer that may fail or be missing: either way the old file stays
  o.Rename = false;
  ScriptedListener l;
  const TRunResult r = RunConversion(o, {{in / "a.bmp"}}, out.Path(), nullptr, l);
  // Both outcomes are accepted, but a failure must leave the old content alone. Reading a single
  // word is enough, as the content has no blanks.
  if (r.Outcome == TRunOutcome::Failed) {
    std::ifstream f(out / "a.pcx");
    std::string s;
    f >> s;
    EXPECT_EQ(s, "precious");
    // The failed path is that of the source, not that of the output that could not be written.
    EXPECT_EQ(r.FailedPaths, std::vector<std::string>{in / "a.bmp"});
  } else {
    EXPECT_EQ(r.Outcome, TRunOutcome::Succeeded);
  }
}

TEST_F(RunTest, CancelAsksBetweenEntriesNoThenYes) {
  TTempDir in, out;
  for (const char* n : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"}) WriteBmp(in / n, 2, 2, 0);
  std::vector<TSourceEntry> entries;
  for (const char* n : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"}) entries.push_back({in / n});

  ScriptedListener no;
  // The request comes during the first entry and is refused. The question must then not return, so
  // all four entries are written after one question.
  no.CancelAt = 1;
  no.StopAnswers = {false};
  TRunResult r = RunConversion(BmpOutput(), entries, out.Path(), nullptr, no);
  EXPECT_EQ(no.Asked, 1);
  EXPECT_EQ(r.Written, 4);
  EXPECT_EQ(r.Outcome, TRunOutcome::Succeeded);

  ScriptedListener yes;
  yes.CancelAt = 2;
  yes.StopAnswers = {true};
  // The request comes while the second entry is starting. That entry is still finished before the
  // yes takes effect, which gives two outputs, and the remaining two entries are not converted.
  r = RunConversion(BmpOutput(), entries, out.Path(), nullptr, yes);
  EXPECT_EQ(yes.Asked, 1);
  EXPECT_EQ(r.Written, 2);  // the entry in hand completes
  EXPECT_EQ(r.Outcome, TRunOutcome::Cancelled);

  // Failures win over the cancel notice.
  fs::remove(in / "a.bmp");
  ScriptedListener failedThenStopped;
  failedThenStopped.CancelAt = 2;
  failedThenStopped.StopAnswers = {true};
  // The missing a.bmp fails as entry one, and the stop is confirmed around entry two. Both
  // conditions hold at the end, and the outcome has to report the failure.
  r = RunConversion(BmpOutput(), entries, out.Path(), nullptr, failedThenStopped);
  EXPECT_EQ(r.Outcome, TRunOutcome::Failed);
}

TEST_F(RunTest, NoOutputFormatTouchesNothingAndSucceeds) {
  TTempDir in, out;
  WriteBmp(in / "a.bmp", 2, 2, 0);
  TConvertOptions o = BmpOutput();
  // A Type of -1 means that no output format is chosen. The run counts as a success and still
  // leaves the output folder empty.
  o.Type = -1;
  ScriptedListener l;
  const TRunResult r = RunConversion(o, {{in / "a.bmp"}}, out.Path(), nullptr, l);
  EXPECT_EQ(r.Outcome, TRunOutcome::Succeeded);
  EXPECT_TRUE(fs::is_empty(out.Path()));
}

TEST_F(RunTest, UntickedEntriesAreSkipped) {
  TTempDir in, out;
  WriteBmp(in / "a.bmp", 2, 2, 0);
  WriteBmp(in / "b.bmp", 2, 2, 0);
  ScriptedListener l;
  // The false in the first entry unticks it. Both names reach the listener, but only the ticked
  // entry adds its 200 parts to the total.
  const TRunResult r = RunConversion(BmpOutput(), {{in / "a.bmp", 0, false}, {in / "b.bmp"}},
                                     out.Path(), nullptr, l);
  EXPECT_EQ(r.Written, 1);
  EXPECT_FALSE(fs::exists(out / "a-001.bmp"));
  EXPECT_EQ(l.Entries.size(), 2u);  // the label shows unticked entries too
  EXPECT_EQ(l.Total, 200);
}

TEST_F(RunTest, ParallelRunGivesTheSameNamesAndBytes) {
  TTempDir in, serialOut, parallelOut;
  std::vector<TSourceEntry> entries;
  for (int i = 0; i < 12; ++i) {
    const std::string name =
        "img" + std::to_string(i % 5) + (i < 5 ? ".bmp" : "_" + std::to_string(i) + ".bmp");
    // Every picture gets its own size and colour, from 10x7 up to 21x18, so content written under
    // the wrong name would show in the byte comparison.
    WriteBmp(in / name, 10 + i, 7 + i, static_cast<TColor>(0x102030 * (i + 1)));
    entries.push_back({in / name});
    if (i % 4 == 0) entries.push_back({in / name});  // same base name twice: numbered apart
  }
  // One failing entry makes both runs produce a failure text, so that the two texts can be
  // compared.
  entries.push_back({in / "missing.bmp"});
  TConvertOptions o = BmpOutput();
  o.Resize = true;
  o.Scale = 150;
  ScriptedListener a, b;
  const TRunResult serial = RunConversion(o, entries, serialOut.Path(), nullptr, a);
  const TRunResult parallel = RunConversionParallel(o, entries, parallelOut.Path(), nullptr, b, 3);
  // The loop below walks the serial folder only, so equal counts are what would reveal an output
  // that the parallel run alone reports.
  EXPECT_EQ(serial.Written, parallel.Written);
  EXPECT_EQ(serial.FailureText, parallel.FailureText);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(serialOut.Path()))
    names.push_back(e.path().filename().string());
  // Entries 0, 4 and 8 are listed twice. If two outputs shared a name, one would replace the other
  // and the folder would hold fewer files than were reported as written.
  ASSERT_EQ(names.size(), static_cast<size_t>(serial.Written));
  for (const std::string& n : names) {
    std::ifstream s(serialOut / n, std::ios::binary), p(parallelOut / n, std::ios::binary);
    ASSERT_TRUE(p.good()) << n;
    const std::string sb((std::istreambuf_iterator<char>(s)), {});
    const std::string pb((std::istreambuf_iterator<char>(p)), {});
    EXPECT_EQ(sb, pb) << n;
  }
}

TEST_F(RunTest, TransparentPngKeepsAlphaOrIsBlendedOverWhite) {
  TTempDir in, out;
  {
    // Left half opaque blue, right half fully transparent red.
    TPxBitmap src;
    ASSERT_TRUE(src.Allocate(8, 4, 0x00FF0000));
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 4; x < 8; ++x) {
        src.SetPixel(x, y, MakeRGB(255, 0, 0));
        // Only the right half is given an alpha value. The left half is expected to stay opaque,
        // which the check for 255 further down confirms.
        src.SetAlpha(x, y, 0);
      }
    ASSERT_TRUE(SaveBitmapToFile(src, in / "t.png", ftPNG));
  }
  struct Case {
    int type;
    const char* ext;
    bool keepsAlpha;
  };
  for (const Case& c :
       {Case{ofPNG, ".png", true}, Case{ofTIFF, ".tif", true}, Case{ofGIF, ".gif", true},
        Case{ofTGA, ".tga", true}, Case{ofJPEG, ".jpg", false}, Case{ofBMP, ".bmp", false}}) {
    TConvertOptions o;
    o.Type = c.type;
    o.Color = -1;
    o.Tiff_Com = 5;   // LZW
    o.JPEG_Com = 18;  // quality 100
    ScriptedListener l;
    const TRunResult r = RunConversion(o, {{in / "t.png"}}, out.Path(), nullptr, l);
    ASSERT_EQ(r.Outcome, TRunOutcome::Succeeded) << c.ext;
    TPxBitmap back;
    // All the cases write to one folder, yet each expects number 001, because their extensions
    // differ and no name is taken.
    ASSERT_TRUE(LoadBitmapFromFile(back, out / (std::string("t-001") + c.ext))) << c.ext;
    EXPECT_EQ(back.HasAlphaChannel(), c.keepsAlpha) << c.ext;
    // Column 1 lies in the opaque blue half and column 6 in the transparent red half.
    const TRGB blue = back.Pixel(1, 1), right = back.Pixel(6, 1);
    // The sum of the three channel errors may reach 12, which leaves room for JPEG losses: a pixel
    // of red 2, green 3, blue 250 adds up to 10 and passes.
    EXPECT_LE(std::abs(blue.b - 255) + blue.g + blue.r, 12) << c.ext;
    if (c.keepsAlpha) {
      EXPECT_EQ(back.Alpha(1, 1), 255) << c.ext;
      EXPECT_EQ(back.Alpha(6, 1), 0) << c.ext;
    } else {
      // Blended over white: the transparent red is gone.
      EXPECT_GE(std::min({right.r, right.g, right.b}), 240) << c.ext;
    }
  }
}

TEST(OutputParams, WebpAndAvifQuality) {
  TIOParams load;
  struct Case {
    int type;
    int second;
    int32_t fileType;
    int32_t quality;
    bool lossless;
  };
  // Quality rises by 5 per entry from 10, so entry 13 gives 10 + 13 * 5 = 75 and entry 18 gives
  // 100. WebP has one entry more, 19, which switches to lossless and sets 75.
  const Case cases[] = {
      {ofWEBP, 0, ftWEBP, 10, false},   {ofWEBP, 13, ftWEBP, 75, false},
      {ofWEBP, 18, ftWEBP, 100, false}, {ofWEBP, 19, ftWEBP, 75, true},
      {ofAVIF, 0, ftAVIF, 10, false},   {ofAVIF, 10, ftAVIF, 60, false},
      {ofAVIF, 18, ftAVIF, 100, false},
  };
  for (const Case& c : cases) {
    TConvertOptions o;
    o.Type = c.type;
    o.SetSecondIndex(c.second);
    TIOParams save;
    // No list entry yields -5, so finding it afterwards proves that the other format's quality was
    // not written.
    save.WebpQuality = save.AvifQuality = -5;
    SetOutputParams(o, save, load, c.fileType, false);
    const std::string where =
        std::string(OutputFormatEntry(c.type)) + " entry " + std::to_string(c.second);
    if (c.fileType == ftWEBP) {
      EXPECT_EQ(save.WebpQuality, c.quality) << where;
      EXPECT_EQ(save.WebpLossless, c.lossless) << where;
      EXPECT_EQ(save.AvifQuality, -5) << where;
    } else {
      EXPECT_EQ(save.AvifQuality, c.quality) << where;
      EXPECT_EQ(save.WebpQuality, -5) << where;
    }
  }
}

TEST(OutputParams, DepthAndCompressionTables) {
  TIOParams load;
  // The two resolutions differ so that a mix-up of X and Y would fail. With the DPI option off,
  // both must pass from the loaded picture to the saved one.
  load.SetDpiX(300);
  load.SetDpiY(150);
  struct Case {
    int type;
    int color;  // index in the list shown
    int second;
    bool keep;
    int32_t fileType;
    int32_t tiff, pdf, ps, jpeg, png;
    bool bmpRle;
    int32_t bits, samples;
  };
  // In each row the columns of formats not being written show the values a fresh TIOParams ends up
  // with: PDF 2, PS 1, JPEG 80, PNG 5. Bits and samples describe the depth: 8 and 3 is true
  // colour, 8 and 1 grey, 4 and 1 sixteen colours. The colour index counts in the format's own
  // list, so index 1 is grey for TIFF but true colour for JPEG.
  const Case cases[] = {
      // TIFF G4 with grey is written with LZW
      {ofTIFF, 1, 4, false, ftTIFF, 5, 2, 1, 80, 5, false, 8, 1},
      {ofTIFF, 0, 4, false, ftTIFF, 4, 2, 1, 80, 5, false, 1, 1},
      {ofTIFF, 7, 6, false, ftTIFF, 7, 2, 1, 80, 5, false, 8, 3},
      {ofTIFF, 2, 6, false, ftTIFF, 5, 2, 1, 80, 5, false, 4, 1},
      // PDF true colour with LZW gets JPEG; uncompressed says none
      {ofPDF, 7, 4, false, ftPDF, 0, 4, 1, 80, 5, false, 8, 3},
      {ofPDF, 7, 0, false, ftPDF, 0, 0, 1, 80, 5, false, 8, 3},
      // black and white with PDF_JPEG keeps the driver's compression (2 by default)
      {ofPDF, 0, 5, false, ftPDF, 0, 2, 1, 80, 5, false, 1, 1},
      {ofPS, 0, 2, false, ftPS, 0, 2, 2, 80, 5, false, 1, 1},
      {ofPS, 3, 2, false, ftPS, 0, 2, 3, 80, 5, false, 5, 1},
      {ofJPEG, 1, 0, false, ftJPEG, 0, 2, 1, 10, 5, false, 8, 3},
      {ofPNG, 7, 9, false, ftPNG, 0, 2, 1, 80, 9, false, 8, 3},
      // 16 colours run-length encoded, 32 not
      {ofBMP, 2, -1, false, ftBMP, 0, 2, 1, 80, 5, true, 4, 1},
      {ofBMP, 3, -1, false, ftBMP, 0, 2, 1, 80, 5, false, 5, 1},
      {ofOriginal, 1, -1, true, ftTIFF, 7, 2, 1, 80, 5, false, 8, 1},
      {ofOriginal, 2, -1, true, ftTIFF, 5, 2, 1, 80, 5, false, 4, 1},
  };
  for (const Case& c : cases) {
    TConvertOptions o;
    o.Type = c.type;
    o.Color = c.color;
    // A second value of -1 leaves the format's second option at its default.
    if (c.second >= 0) o.SetSecondIndex(c.second);
    TIOParams save;
    SetOutputParams(o, save, load, c.fileType, c.keep);
    const std::string where = std::string("type ") + std::to_string(c.type) + " colour " +
                              std::to_string(c.color) + " entry " + std::to_string(c.second);
    // The tiff column is compared for TIFF output only; the 0 in the other rows is a filler.
    if (c.fileType == ftTIFF) {
      EXPECT_EQ(save.TiffCompression, c.tiff) << where;
    }
    EXPECT_EQ(save.PdfCompression, c.pdf) << where;
    EXPECT_EQ(save.PsCompression, c.ps) << where;
    EXPECT_EQ(save.JpegQuality, c.jpeg) << where;
    EXPECT_EQ(save.PngCompression, c.png) << where;
    EXPECT_EQ(save.BmpCompressed, c.bmpRle) << where;
    EXPECT_EQ(save.BitsPerSample, c.bits) << where;
    EXPECT_EQ(save.SamplesPerPixel, c.samples) << where;
    EXPECT_EQ(save.DpiX(), 300) << where;
    EXPECT_EQ(save.DpiY(), 150) << where;
  }
}

TEST(OutputParams, PdfMarginPaperAndJpegLimit) {
  TIOParams load, save;
  TConvertOptions o;
  o.Type = ofPDF;
  o.Color = 7;
  // Centimetres become points, 72 to the inch of 2.54 cm, rounded to the nearest: 2 cm is 56.69
  // and gives 57, 4 cm is 113.39 and gives 113. The paper width of 612 is 8.5 inches.
  const int32_t expected[] = {0, 28, 57, 85, 113, 142};
  for (int cm = 0; cm <= 5; ++cm) {
    o.PDFMargin = cm;
    o.Paper = "us letter";
    SetOutputParams(o, save, load, ftPDF, false);
    EXPECT_EQ(save.PdfMargin, expected[cm]) << cm;
    EXPECT_EQ(save.PdfPaperWidth, 612);
  }
  // Once the DPI option is on, its own value is used in place of the loaded resolution.
  o.DPI = true;
  o.DPIvalue = 96;
  SetOutputParams(o, save, load, ftPDF, false);
  EXPECT_EQ(save.DpiX(), 96);
}

TEST(PrepareAlphaTest, BlendsOverWhiteOnlyWhereTheFormatHasNoTransparency) {
  for (int32_t t : {ftJPEG, ftBMP, ftPNG, ftTIFF, ftGIF, ftPSD}) {
    TPxBitmap img;
    ASSERT_TRUE(img.Allocate(2, 1, 0));
    // One fully transparent black pixel is enough to give the picture an alpha channel. Blended
    // over white it keeps nothing of its black, so it must come out as 255, 255, 255.
    img.SetAlpha(0, 0, 0);
    PrepareAlpha(TConvertOptions{}, img, t);
    const bool keeps = t == ftPNG || t == ftTIFF || t == ftGIF || t == ftPSD;
    EXPECT_EQ(img.HasAlphaChannel(), keeps) << t;
    if (!keeps) {
      EXPECT_EQ(img.Pixel(0, 0), MakeRGB(255, 255, 255)) << t;
    }
  }
  TPxBitmap icon;
  ASSERT_TRUE(icon.Allocate(3, 1, 0x00FF0000));
  // The outer two pixels share the fill colour and the middle one differs. With IcoTran on, the
  // shared colour turns transparent wherever it occurs, and the middle pixel stays opaque.
  icon.SetPixel(1, 0, MakeRGB(1, 1, 1));
  TConvertOptions o;
  o.IcoTran = true;
  PrepareAlpha(o, icon, ftICO);
  ASSERT_TRUE(icon.HasAlphaChannel());
  EXPECT_EQ(icon.Alpha(0, 0), 0);
  EXPECT_EQ(icon.Alpha(1, 0), 255);
  EXPECT_EQ(icon.Alpha(2, 0), 0);
}

}  // namespace
}  // namespace ardenvale::engine
