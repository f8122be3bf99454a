// The command line with Photoshop documents: info reads them, convert reads
// them and writes them.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/cli_commands.h"
#include "formats/register_formats.h"
#include "tests/formats/psd/psd_test_util.h"
#include "tests/support/oracle.h"
#include "tests/support/test_support.h"

namespace ardenvale::test {
namespace {

namespace fs = std::filesystem;

int Cli(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::ostringstream o, e;
  const int status = cli::RunCli(args, o, e);
  if (out) *out = o.str() + e.str();
  return status;
}

// A 30 x 20 RGB document whose only layer (at (5, 4), 10 x 8) gives it its
// transparency.
TBytes LayeredDocument(TPxBitmap& merged) {
  FillPattern(merged, 30, 20, 4);
  psd::TPsdLayerList layers(1);
  FillPattern(*layers[0].Bitmap, 10, 8, 5);
  layers[0].PosX = 5;
  layers[0].PosY = 4;
  TIOParams params;
  return WritePsdBytes(merged, params, layers);
}

TEST(PsdCli, InfoAndConversionsBothWays) {
  formats::RegisterBuiltinFormats();
  TTempDir dir;
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  TPxBitmap merged;
  ASSERT_TRUE(WriteFileBytes(dir / "in/doc.psd", LayeredDocument(merged)));

  std::string out;
  EXPECT_EQ(Cli({"info", "--json", dir / "in/doc.psd"}, &out), 0) << out;
  EXPECT_NE(out.find("\"format\": \"Photoshop PSD\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"width\": 30, \"height\": 20"), std::string::npos) << out;
  // One page: the merged document.
  EXPECT_NE(out.find("\"pages\": [{\"width\": 30, \"height\": 20"), std::string::npos) << out;
  EXPECT_EQ(out.find("}, {"), std::string::npos) << out;

  // To PNG, which keeps the layer's transparency.
  ASSERT_EQ(Cli({"convert", dir / "in/doc.psd", "--format", "png", "-o", dir / "out", "--overwrite",
                 "--quiet"},
                &out),
            0)
      << out;
  TPxBitmap png;
  TImageIO pngIn(&png);
  ASSERT_TRUE(pngIn.LoadFromFile(dir / "out/doc.png", false));
  EXPECT_EQ(png.Pixel(7, 6), merged.Pixel(7, 6));
  EXPECT_EQ(png.Alpha(7, 6), 255);
  EXPECT_EQ(png.Alpha(2, 2), 0);

  // PNG to PSD: the colours; the alpha channel is not stored without layers.
  ASSERT_EQ(Cli({"convert", dir / "out/doc.png", "--format", "psd", "-o", dir / "out",
                 "--overwrite", "--quiet"},
                &out),
            0)
      << out;
  TPxBitmap back;
  TImageIO psdIn(&back);
  ASSERT_TRUE(psdIn.LoadFromFile(dir / "out/doc.psd", false));
  EXPECT_EQ(psdIn.Params().FileType, ftPSD);
  EXPECT_TRUE(SamePixels(back, merged));
  EXPECT_FALSE(back.HasAlphaChannel());

  // The source's own format, in grey.
  ASSERT_EQ(Cli({"convert", dir / "in/doc.psd", "--color", "gray", "-o", dir / "out", "--overwrite",
                 "--quiet"},
                &out),
            0)
      << out;
  TPxBitmap grey;
  TImageIO greyIn(&grey);
  ASSERT_TRUE(greyIn.LoadFromFile(dir / "out/doc.psd", false));
  const TRGB p = grey.Pixel(12, 9);
  EXPECT_EQ(p.r, p.g);
  EXPECT_EQ(p.g, p.b);
}

}  // namespace
}  // namespace ardenvale::test
