/*
 * Checks the text that PDF objects produce when written out against expected text. Written sends
 * an object through a TPdfOutput into a memory stream, and the scalar, container and stream tests
 * compare what comes back. The last test works on the temporary file class directly and changes
 * the global temporary folder while it runs.
 */
#include <gtest/gtest.h>

#include "documents/pdf_objects.h"
#include "imaging/core/global_settings.h"
#include "tests/documents/document_test_util.h"

namespace ardenvale::pdf {
namespace {

std::string Written(TPxPDFObject& object) {
  TPxMemoryStream s;
  TPdfOutput out(s);
  object.WriteTo(out);
  return test::AsText(s.Data());
}

TEST(PdfObjectsTest, ScalarsAndStringsAreWrittenInPdfSyntax) {
  struct Case {
    TPdfObjectPtr object;
    std::string text;
  };
  // Real drops the fraction of a whole value and otherwise writes two digits: 297.125 lies exactly
  // between two results and comes out as 297.12. In a name, a space, #, parenthesis or byte beyond
  // ASCII becomes # and two hex digits.
  Case cases[] = {
      {Integer(-42), "-42"},
      {Real(1.0), "1"},
      {Real(-3.0), "-3"},
      {Real(0.5), "0.50"},
      {Real(297.125), "297.12"},
      {Boolean(true), "true"},
      {Boolean(false), "false"},
      {Ref(7), "7 0 R"},
      {Name("Type"), "/Type"},
      {Name("A B#(c)"), "/A#20B#23#28c#29"},
      {Name("\xC3\xA9t\xC3\xA9"), "/#C3#A9t#C3#A9"},
      {String("plain text"), "(plain text)"},
      {String("a(b)c\\d"), "(a\\(b\\)c\\\\d)"},
      {String("\b\t\n\f\r"), "(\\b\\t\\n\\f\\r)"},
      // Text beyond ASCII becomes UTF-16BE with a byte-order mark.
      {String("\xC3\xA9t\xC3\xA9"), "<FEFF00E9007400E9>"},
      {String("\xF0\x9F\x98\x80"), "<FEFFD83DDE00>"},
      // A malformed sequence stands as U+FFFD, one per bad byte.
      {String("a\xC3"), "<FEFF0061FFFD>"},
      {String("\xE9t\xE9"), "<FEFFFFFD0074FFFD>"},
  };
  for (Case& c : cases) EXPECT_EQ(Written(*c.object), c.text);
}

TEST(PdfObjectsTest, ContainersKeepOrderAndPrependPutsAKeyFirst) {
  TPxPDFArrayObject box;
  box.Add(Integer(0)).Add(Integer(0)).Add(Integer(595)).Add(Integer(842));
  EXPECT_EQ(Written(box), "[0 0 595 842 ]");
  // A space follows each element, the last included, so an empty array has none.
  EXPECT_EQ(Written(*std::make_unique<TPxPDFArrayObject>()), "[]");

  TPxPDFDictionaryObject dict;
  EXPECT_EQ(Written(dict), "<< >>");
  dict.Set("Width", Integer(10)).Set("Height", Integer(20));
  dict.Prepend("Type", Name("XObject"));
  dict.Set("Width", Integer(11));  // replaced in place
  EXPECT_EQ(Written(dict), "<< /Type /XObject\n/Width 11\n/Height 20\n>>");
  ASSERT_NE(dict.Find("Height"), nullptr);
  EXPECT_EQ(dict.Find("Missing"), nullptr);
}

TEST(PdfObjectsTest, StreamsWriteTheirByteCountFromMemoryOrTemporaryFile) {
  TPxPDFStreamObject inMemory;
  inMemory.Append("\nq\nQ");
  // The four bytes are newline, q, newline, Q; the line ends after stream and before endstream are
  // not counted.
  EXPECT_EQ(Written(inMemory), "<< /Length 4\n>>\nstream\n\nq\nQ\nendstream");

  TPxPDFStreamObject onDisk;
  onDisk.Set("Filter", Name("LZWDecode"));
  onDisk.Append("abc");
  onDisk.UseTempFile();  // what was gathered moves along
  std::vector<uint8_t> big(3 << 20);
  // 131 is odd, so the bytes run through all 256 values before repeating, line ends and zeros
  // included.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 131);
  onDisk.Data().Write(big.data(), static_cast<int64_t>(big.size()));
  EXPECT_EQ(onDisk.DataSize(), static_cast<int64_t>(big.size()) + 3);
  const std::string text = Written(onDisk);
  const std::string head =
      "<< /Length " + std::to_string(big.size() + 3) + "\n/Filter /LZWDecode\n>>\nstream\nabc";
  // Ten is the length of the newline and endstream that close the object.
  ASSERT_EQ(text.size(), head.size() + big.size() + 10);
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(test::AsText(big), text.substr(head.size(), big.size()));
  EXPECT_EQ(text.substr(text.size() - 10), "\nendstream");
  // Written twice, the same bytes: the file is read from its start each time.
  EXPECT_EQ(Written(onDisk), text);
}

TEST(PdfObjectsTest, TemporaryFilesLeaveNothingBehindAndReportAFolderThatCannotHoldThem) {
  test::TTempDir dir;
  // The folder is shared state, so it is put back at the end; the checks are EXPECT, so a failed
  // one still gets there.
  const std::string saved = PxGlobalSettings().TempFolder;
  PxGlobalSettings().TempFolder = dir.Path().string();
  {
    TPdfTempFile file;
    EXPECT_EQ(file.Write("data", 4), 4);
    EXPECT_EQ(file.Size(), 4);
    // The file has no name from the start.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  }
  PxGlobalSettings().TempFolder = (dir.Path() / "missing").string();
  try {
    TPdfTempFile file;
    ADD_FAILURE() << "a file in a missing folder";
  } catch (const EFCreateError& e) {
    EXPECT_NE(e.Reason().find("temporary file"), std::string::npos) << e.Reason();
    EXPECT_NE(e.Reason().find("No such file"), std::string::npos) << e.Reason();
  }
  PxGlobalSettings().TempFolder = saved;
}

}  // namespace
}  // namespace ardenvale::pdf
