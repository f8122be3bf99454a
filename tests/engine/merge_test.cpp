// Merged runs checked with independent readers: every converted image ends up
// as one page of a single file, in list order, with its own output settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/run.h"
#include "formats/register_formats.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/bitmap_io.h"
#include "imaging/io/registry.h"
#include "tests/support/test_support.h"

namespace ardenvale::engine {
namespace {

namespace fs = std::filesystem;

using test::Quote;
using test::RunStatus;
using test::TTempDir;

// Asks to stop while entry StopAt (1-based) converts, which completes that
// entry; 0 asks before the first.
class StoppingListener : public TRunListener {
 public:
  int StopAt = 0;
  void OnEntry(const std::string&) override {
    if (++entries_ == StopAt) stop_ = true;
  }
  bool CancelRequested() override { return stop_ || StopAt == 0; }
  bool ConfirmStop() override { return true; }

 private:
  int entries_ = 0;
  bool stop_ = false;
};

void WritePng(const fs::path& path, int32_t w, int32_t h, TColor colour) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(w, h, colour));
  b.SetPixel(0, 0, MakeRGB(1, 2, 3));
  ASSERT_TRUE(SaveBitmapToFile(b, path.string(), ftPNG));
}

std::vector<TSourceEntry> Entries(const TTempDir& dir, const std::vector<std::string>& names) {
  std::vector<TSourceEntry> list;
  for (const std::string& n : names) list.push_back({dir / n});
  return list;
}

TConvertOptions Merging(int32_t type) {
  TConvertOptions o;
  o.Type = type;
  o.Color = 7;
  o.InOne = true;
  return o;
}

// Output of a tool, or "" with a test failure when it did not succeed.
std::string ToolOutput(const std::string& command) {
  std::string out;
  const int status = RunStatus(command, &out);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class MergeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formats::RegisterBuiltinFormats(); }
  void SetUp() override {
    for (const char* tool : {"identify", "tiffinfo", "pdfinfo", "qpdf", "gs", "icotool"})
      if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
};

// Each page of the merged TIFF is what converting its image alone gives:
// the same size, compression and pixels, in list order.
TEST_F(MergeTest, TiffPagesAreTheSingleConversionsInListOrder) {
  TTempDir in, merged, single;
  WritePng(in / "a.png", 30, 20, 0x0000FF);
  WritePng(in / "b.png", 7, 41, 0x00FF00);
  WritePng(in / "c.png", 64, 3, 0xFF0000);
  const auto entries = Entries(in, {"a.png", "b.png", "c.png"});
  TConvertOptions o = Merging(ofTIFF);
  o.Rename = false;
  TRunListener quiet;
  const TRunResult r = RunConversion(o, entries, merged.Path(), nullptr, quiet);
  ASSERT_EQ(r.Outcome, TRunOutcome::Succeeded);
  EXPECT_EQ(r.Written, 3);
  EXPECT_EQ(r.MergedPath, merged / "a.tif");
  EXPECT_EQ(FilesIn(merged.Path()), std::vector<std::string>{"a.tif"});

  o.InOne = false;
  RunConversion(o, entries, single.Path(), nullptr, quiet);
  const std::string format = " -format '%w %h %C\\n' ";
  const auto pages = Lines(ToolOutput("identify" + format + Quote(merged / "a.tif")));
  ASSERT_EQ(pages.size(), 3u);
  const char* names[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    const fs::path one = single / (std::string(names[i]) + ".tif");
    EXPECT_EQ(pages[i], Lines(ToolOutput("identify" + format + Quote(one))).at(0)) << i;
    // Pixels of page i against the single file.
    const std::string diff = "compare -metric AE " + Quote(merged / "a.tif") + "[" +
                             std::to_string(i) + "] " + Quote(one) + " null: 2>&1";
    std::string out;
    RunStatus(diff, &out);
    EXPECT_EQ(out, "0") << "page " << i;
  }
  const std::string info = ToolOutput("tiffinfo " + Quote(merged / "a.tif") + " 2>&1");
  EXPECT_EQ(Lines(info).size() > 0, true);
  size_t directories = 0;
  for (size_t at = info.find("TIFF Directory"); at != std::string::npos;
       at = info.find("TIFF Directory", at + 1))
    ++directories;
  EXPECT_EQ(directories, 3u);
  EXPECT_NE(info.find("Image Width: 7 Image Length: 41"), std::string::npos);
}

// Rename mode: five sources make one numbered file and nothing else; a
// second run numbers its file again. Overwrite mode replaces an existing
// file of the name.
TEST_F(MergeTest, FivePagesInOneFileInRenameAndOverwriteModes) {
  TTempDir in, out;
  std::vector<std::string> names = {"scan.png", "b.png", "c.png", "d.png", "e.png"};
  for (size_t i = 0; i < names.size(); ++i)
    WritePng(in / names[i], 10 + int32_t(i), 8, 0x102030 * TColor(i + 1));
  const auto entries = Entries(in, names);

  TRunListener quiet;
  TRunResult r = RunConversion(Merging(ofTIFF), entries, out.Path(), nullptr, quiet);
  ASSERT_EQ(r.Outcome, TRunOutcome::Succeeded);
  EXPECT_EQ(FilesIn(out.Path()), std::vector<std::string>{"scan-001.tif"});
  EXPECT_EQ(Lines(ToolOutput("identify -format '%w\\n' " + Quote(out / "scan-001.tif"))),
            (std::vector<std::string>{"10", "11", "12", "13", "14"}));

  TConvertOptions overwrite = Merging(ofTIFF);
  overwrite.Rename = false;
  { std::ofstream(out / "scan.tif") << "an old file that is no TIFF"; }
  r = RunConversion(overwrite, entries, out.Path(), nullptr, quiet);
  ASSERT_EQ(r.Outcome, TRunOutcome::Succeeded);
  EXPECT_EQ(r.MergedPath, out / "scan.tif");
  EXPECT_EQ(Lines(ToolOutput("identify -format '%w\\n' " + Quote(out / "scan.tif"))).size(), 5u);
  EXPECT_EQ(FilesIn(out.Path()), (std::vector<std::string>{"scan-001.tif", "scan.tif"}));
}

// Stopped during the second of five entries: the file holds the two pages
// written and is complete.
TEST_F(MergeTest, StoppedRunClosesThePdfWithItsPages) {
  TTempDir in, out;
  std::vector<std::string> names = {"p1.png", "p2.png", "p3.png", "p4.png", "p5.png"};
  for (const auto& n : names) WritePng(in / n, 40, 30, 0x808080);
  StoppingListener stop;
  stop.StopAt = 2;
  const TRunResult r = RunConversion(Merging(ofPDF), Entries(in, names), out.Path(), nullptr, stop);
  EXPECT_EQ(r.Outcome, TRunOutcome::Cancelled);
  EXPECT_EQ(r.Written, 2);
  ASSERT_EQ(FilesIn(out.Path()), std::vector<std::string>{"p1-001.pdf"});
  const std::string pdf = Quote(out / "p1-001.pdf");
  EXPECT_EQ(ToolOutput("pdfinfo " + pdf + " | sed -n 's/^Pages: *//p'"), "2\n");
  EXPECT_EQ(RunStatus("qpdf --check " + pdf + " >/dev/null 2>&1"), 0);
}

// A failing entry is left out and reported; the first image that converts
// names the file. PostScript pages are counted and rendered by Ghostscript.
TEST_F(MergeTest, FailuresAreLeftOutAndTheFirstConvertedImageNamesTheFile) {
  TTempDir in, out, pages;
  WritePng(in / "b.png", 20, 10, 0x0000FF);
  WritePng(in / "d.png", 10, 20, 0x00FF00);
  { std::ofstream(in / "c.png") << "not an image"; }
  const auto entries = Entries(in, {"missing.png", "b.png", "c.png", "d.png"});
  for (int32_t type : {ofPS, ofDCX}) {
    TConvertOptions o = Merging(type);
    o.Rename = false;
    TRunListener quiet;
    const TRunResult r = RunConversion(o, entries, out.Path(), nullptr, quiet);
    EXPECT_EQ(r.Outcome, TRunOutcome::Failed);
    EXPECT_EQ(r.Written, 2);
    EXPECT_EQ(r.FailedPaths, (std::vector<std::string>{in / "missing.png", in / "c.png"}));
  }
  EXPECT_EQ(FilesIn(out.Path()), (std::vector<std::string>{"b.dcx", "b.ps"}));
  EXPECT_EQ(Lines(ToolOutput("identify -format '%w %h\\n' " + Quote(out / "b.dcx"))),
            (std::vector<std::string>{"20 10", "10 20"}));
  ToolOutput("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -o " +
             Quote(pages / "page%d.png") + " " + Quote(out / "b.ps"));
  EXPECT_EQ(FilesIn(pages.Path()), (std::vector<std::string>{"page1.png", "page2.png"}));
  // What the first page shows, averaged, is the first image's red.
  const std::string centre = ToolOutput("convert " + Quote(pages / "page1.png") +
                                        " -trim +repage -scale '1x1!' -format '%[fx:int(255*r)] "
                                        "%[fx:int(255*g)] %[fx:int(255*b)]' info:");
  int red = -1, green = -1, blue = -1;
  ASSERT_EQ(std::sscanf(centre.c_str(), "%d %d %d", &red, &green, &blue), 3) << centre;
  EXPECT_GT(red, 200) << centre;
  EXPECT_LT(green + blue, 60) << centre;
}

// Icons hold square images no larger than the chosen size: 256 x 256 and
// 100 x 50 become 48 x 48, 32 x 32 stays.
TEST_F(MergeTest, IconEntriesAreSquaredToTheChosenSize) {
  TTempDir in, out;
  WritePng(in / "big.png", 256, 256, 0x0000FF);
  WritePng(in / "small.png", 32, 32, 0x00FF00);
  WritePng(in / "wide.png", 100, 50, 0xFF0000);
  TConvertOptions o = Merging(ofICON);
  o.ICO_Com = 5;  // "48 x 48"
  o.Rename = false;
  TRunListener quiet;
  const TRunResult r = RunConversion(o, Entries(in, {"big.png", "small.png", "wide.png"}),
                                     out.Path(), nullptr, quiet);
  ASSERT_EQ(r.Outcome, TRunOutcome::Succeeded);
  const auto list = Lines(ToolOutput("icotool -l " + Quote(out / "big.ico") + " 2>/dev/null"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_NE(list[0].find("--width=48 --height=48"), std::string::npos) << list[0];
  EXPECT_NE(list[1].find("--width=32 --height=32"), std::string::npos) << list[1];
  EXPECT_NE(list[2].find("--width=48 --height=48"), std::string::npos) << list[2];
}

// Merging applies only to the formats that hold several images; with none
// converted, no file is made and nothing is left behind.
TEST_F(MergeTest, NoMergedFileWithoutPagesAndPlainFilesForOtherFormats) {
  TTempDir in, out;
  WritePng(in / "a.png", 4, 4, 0);
  WritePng(in / "b.png", 4, 4, 0);
  TConvertOptions png = Merging(ofPNG);
  png.Rename = false;
  TRunListener quiet;
  RunConversion(png, Entries(in, {"a.png", "b.png"}), out.Path(), nullptr, quiet);
  EXPECT_EQ(FilesIn(out.Path()), (std::vector<std::string>{"a.png", "b.png"}));

  TTempDir empty;
  for (int32_t type : {ofTIFF, ofDCX, ofPDF, ofPS, ofICON}) {
    const TRunResult r =
        RunConversion(Merging(type), Entries(in, {"gone.png"}), empty.Path(), nullptr, quiet);
    EXPECT_EQ(r.Outcome, TRunOutcome::Failed) << type;
    EXPECT_TRUE(r.MergedPath.empty()) << type;
    EXPECT_TRUE(fs::is_empty(empty.Path())) << type;
  }
  StoppingListener stopAtOnce;
  const TRunResult r =
      RunConversion(Merging(ofPDF), Entries(in, {"a.png"}), empty.Path(), nullptr, stopAtOnce);
  EXPECT_EQ(r.Outcome, TRunOutcome::Cancelled);
  EXPECT_TRUE(fs::is_empty(empty.Path()));
}

}  // namespace
}  // namespace ardenvale::engine
