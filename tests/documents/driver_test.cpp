// The writers as the load and save driver and the registry see them.

#include <gtest/gtest.h>

#include "documents/pdf.h"
#include "documents/ps.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/format_module.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"
#include "tests/documents/document_test_util.h"
#include "tests/documents/oracle_util.h"
#include "tests/documents/pdf_parse.h"

namespace ardenvale {
namespace {

// Both formats are write-only here, so the lookups find a writer and no reader. The two writers
// ask for the same input, black and white or 24-bit colour, which is why a grey image reaches them
// converted. Only PDF takes more than one page, and the extensions eps and pdfa lead to these same
// two types.
TEST(DocumentDriverTest, BlocksKeepTheRegistryValues) {
  const TFormatModule* ps = WriterOf(ftPS);
  const TFormatModule* pdf = WriterOf(ftPDF);
  ASSERT_NE(ps, nullptr);
  ASSERT_NE(pdf, nullptr);
  EXPECT_EQ(ReaderOf(ftPS), nullptr);
  EXPECT_EQ(ReaderOf(ftPDF), nullptr);
  EXPECT_EQ(ps->WriterInput, TWriterInput::BilevelOrRgb24);
  EXPECT_EQ(pdf->WriterInput, TWriterInput::BilevelOrRgb24);
  EXPECT_TRUE(ps->KeepsSourceFormat);
  EXPECT_TRUE(pdf->KeepsSourceFormat);
  EXPECT_FALSE(ps->MultiPage);
  EXPECT_TRUE(pdf->MultiPage);
  EXPECT_EQ(SaveFileTypeFromFileName("a.eps"), ftPS);
  EXPECT_EQ(SaveFileTypeFromFileName("a.pdfa"), ftPDF);
}

TEST(DocumentDriverTest, SavingByNameWritesAOnePageDocumentOfTheConvertedImage) {
  test::TTempDir dir;
  for (const char* name : {"page.pdf", "page.ps"}) {
    SCOPED_TRACE(name);
    TPxBitmap image;
    test::FillGrey(image, 30, 20);
    TImageIO io(&image);
    io.Params().PdfCompression = pdf::pcLzw;
    // Zero paper sizes give the PDF page the image's own size. The PostScript paper is set to the
    // same 30 x 20 points, the size later passed to Ghostscript.
    io.Params().PdfPaperWidth = io.Params().PdfPaperHeight = 0;
    io.Params().PsPaperWidth = 30;
    io.Params().PsPaperHeight = 20;
    const std::string path = dir / name;
    ASSERT_TRUE(io.SaveToFile(path));
    EXPECT_FALSE(io.Aborting);
    // The driver converts the attached image itself.
    EXPECT_EQ(image.PixelFormat(), px24RGB);
    EXPECT_EQ(io.Params().SamplesPerPixel, 3);
    EXPECT_EQ(io.Params().FileType, std::string(name).ends_with("pdf") ? ftPDF : ftPS);
    const std::string text = test::AsText(test::ReadFileBytes(path));
    if (std::string(name).ends_with("pdf")) {
      test::TParsedPdf parsed;
      EXPECT_TRUE(test::ParseOurPdf(text, parsed));
      // The page's content is object 4 and the page itself object 5, so its image is object 6.
      EXPECT_NE(parsed.objects.at(6).find("/Filter /LZWDecode"), std::string::npos);
      // The outside tools are consulted only where they are installed; the checks on the text run
      // either way.
      if (test::HaveTool("qpdf")) {
        EXPECT_TRUE(test::QpdfClean(path));
      }
    } else {
      // Fourteen characters of header and the carriage return make up the 15 compared.
      EXPECT_EQ(text.substr(0, 15), "%!PS-Adobe-3.0\r");
      EXPECT_NE(text.find("%%Pages: 1     \r\n"), std::string::npos);
      if (test::HaveTool("gs")) {
        EXPECT_TRUE(test::GhostscriptRenders(path, 30, 20, dir.Path().string()));
      }
    }
  }
}

TEST(DocumentDriverTest, FailuresSayWhy) {
  test::TTempDir dir;
  for (const int32_t type : {ftPDF, ftPS}) {
    SCOPED_TRACE(type);
    TPxBitmap empty;
    TImageIO io(&empty);
    TPxMemoryStream s;
    // A false result is not enough: the status must also carry the category and a readable reason,
    // the same for both types.
    EXPECT_FALSE(io.SaveToStream(s, type));
    EXPECT_EQ(io.Status.Failure.Category, frUnsupported);
    EXPECT_EQ(io.Status.Failure.Detail, "the image is empty");
  }
  // Image data goes to temporary files: a folder that cannot hold them is
  // named in the reason, and no output is left behind.
  TPxBitmap image;
  test::FillPattern(image, 8, 8);
  TImageIO io(&image);
  const std::string saved = PxGlobalSettings().TempFolder;
  // The temporary folder is a setting of the whole process. It is put back straight after the
  // save, before the checks, or later tests would inherit a folder that does not exist.
  PxGlobalSettings().TempFolder = (dir.Path() / "gone").string();
  EXPECT_FALSE(io.SaveToFile(dir / "out.pdf"));
  PxGlobalSettings().TempFolder = saved;
  EXPECT_EQ(io.Status.Failure.Category, frIOError);
  EXPECT_NE(io.Status.Failure.Detail.find("temporary file"), std::string::npos)
      << io.Status.Failure.Detail;
  EXPECT_FALSE(std::filesystem::exists(dir / "out.pdf"));
}

}  // namespace
}  // namespace ardenvale
