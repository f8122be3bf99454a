// The module through everything that reaches it: the registration block,
// detection by content and extension, the page counter, the list's probe
// and the preview's load, ardenvale-cli info and convert, and a save, which
// fails for want of a writer although the registry lists DICOM as writable.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/cli_commands.h"
#include "engine/transform.h"
#include "imaging/io/format_module.h"
#include "imaging/io/registry.h"
#include "tests/formats/dicom/dicom_test_util.h"

namespace ardenvale::test {
namespace {

// Three 6 x 4 8-bit frames: frame k is filled with 40 + 80 k, with a
// black first pixel so the window keeps the value apart from black.
TBytes ThreeFrames(bool preamble = true) {
  TDataSet d(TEncoding::ImplicitLE);
  d.Image(4, 6, 8, 8).Text(0x0028, 0x0008, "IS", "3 ");
  TBytes pixels;
  for (int k = 0; k < 3; ++k) {
    TBytes frame(24, static_cast<uint8_t>(40 + 80 * k));
    frame[0] = 0;
    frame[23] = 255;
    pixels.insert(pixels.end(), frame.begin(), frame.end());
  }
  d.Pixels(pixels, "OB");
  return preamble ? FileOf(d) : d.Bytes();
}

TEST(DicomDriver, RegistrationBlock) {
  const TFormatModule* m = FindFormat(ftDICOM);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FullName, "DICOM Medical Image");
  EXPECT_EQ(m->Extensions, "DICOM;DCM;DIC;V2");
  EXPECT_EQ(m->SavePatterns, "*.DCM;*.DIC;*.DICOM;*.V2");
  EXPECT_TRUE(m->Readable);
  EXPECT_TRUE(m->Writable);
  EXPECT_TRUE(m->MultiPage);
  EXPECT_NE(m->Read, nullptr);
  EXPECT_NE(m->CountPages, nullptr);
  EXPECT_EQ(m->Write, nullptr);
  EXPECT_NE(ReaderOf(ftDICOM), nullptr);
  EXPECT_EQ(WriterOf(ftDICOM), nullptr);
  for (const char* ext : {".dcm", "DICOM", ".dic", ".v2"})
    EXPECT_EQ(FileTypeFromExtension(ext), ftDICOM) << ext;
}

TEST(DicomDriver, DetectionPagesAndLoadsByName) {
  TTempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir / "frames.dcm", ThreeFrames()));
  ASSERT_TRUE(WriteFileBytes(dir / "frames.bin", ThreeFrames()));
  ASSERT_TRUE(WriteFileBytes(dir / "bare.v2", ThreeFrames(false)));
  const TBytes file = ThreeFrames();
  TPxSpanStream stream(file.data(), static_cast<int64_t>(file.size()));
  EXPECT_EQ(FindStreamFormat(stream), ftDICOM);
  EXPECT_EQ(FindFileFormat(dir / "frames.bin", 0), ftDICOM);  // by content
  EXPECT_EQ(FindFileFormat(dir / "bare.v2", 0), 0);           // a bare data set has no signature
  EXPECT_EQ(FindFileFormat(dir / "bare.v2", 2), ftDICOM);     // but its name says what it is
  for (const char* name : {"frames.dcm", "frames.bin", "bare.v2"}) {
    EXPECT_EQ(ImageCountInFile(dir / name), 3) << name;
    TPxBitmap b;
    TImageIO io(&b);
    io.Params().SetImageIndex(2);
    io.Params().DICOM_Range = 2;
    ASSERT_TRUE(io.LoadFromFile(dir / name, true)) << name << ": " << io.Status.Failure.Text();
    EXPECT_EQ(io.Params().FileType, ftDICOM);
    EXPECT_EQ(GreyAt(b, 3, 2), 200u) << name;
  }
  // The list's probe reads the numbers only.
  TImageIO probe;
  ASSERT_TRUE(probe.ReadParamsFromFile(dir / "bare.v2", false));
  EXPECT_EQ(probe.Params().Width, 6);
  EXPECT_EQ(probe.Params().Height, 4);
  EXPECT_EQ(probe.Params().ImageCount(), 3);
  // The preview loads the chosen frame.
  TPxBitmap preview;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(engine::LoadSource(dir / "frames.dcm", preview, 1, engine::TChainMode::Preview,
                                 nullptr, w, h));
  EXPECT_EQ(w, 6);
  EXPECT_EQ(preview.Width(), 6);
  // Window from the pixels 0..255: the values pass unchanged.
  EXPECT_EQ(preview.Pixel(2, 2), MakeRGB(120, 120, 120));
}

TEST(DicomDriver, SaveFailsForWantOfAWriter) {
  TTempDir dir;
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(4, 4, px24RGB));
  TImageIO io(&b);
  EXPECT_FALSE(io.SaveToFile(dir / "out.dcm"));
  EXPECT_EQ(io.Status.Failure.Category, frNoWriter);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.dcm") &&
               std::filesystem::file_size(dir / "out.dcm") > 0);
}

TEST(DicomDriver, CommandLineInfoAndConvert) {
  TTempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir / "frames.dcm", ThreeFrames()));
  std::ostringstream out, err;
  ASSERT_EQ(cli::RunCli({"info", dir / "frames.dcm"}, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("DICOM Medical Image, 6 x 4"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("3 pages"), std::string::npos) << out.str();
  const std::string outDir = dir / "out";
  std::filesystem::create_directories(outDir);
  std::ostringstream out2, err2;
  ASSERT_EQ(cli::RunCli({"convert", dir / "frames.dcm", "-o", outDir, "--format", "png", "--quiet"},
                        out2, err2),
            0)
      << err2.str();
  int outputs = 0;
  for (const auto& e : std::filesystem::directory_iterator(outDir)) {
    ++outputs;
    TPxBitmap b;
    TImageIO io(&b);
    ASSERT_TRUE(io.LoadFromFile(e.path().string(), false));
    EXPECT_EQ(b.Width(), 6);
    EXPECT_EQ(b.Pixel(0, 0), MakeRGB(0, 0, 0));
  }
  EXPECT_GE(outputs, 1);
}

}  // namespace
}  // namespace ardenvale::test
