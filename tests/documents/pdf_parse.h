#pragma once

// Reads back the PDF files the builder writes, checking on the way every
// rule of the file structure that a reader relies on: header, objects at the
// offsets the cross-reference table gives, the table's size and entry
// format, the trailer and startxref. Written for our own layout only.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace ardenvale::test {

struct TParsedPdf {
  std::map<int, std::string> objects;  // number -> text between "obj\n" and "\nendobj\n"
  std::string trailer;                 // from "trailer\n" to "startxref"
  int size = 0;                        // the table's count (objects + 1)
};

inline ::testing::AssertionResult ParseOurPdf(const std::string& pdf, TParsedPdf& out) {
  using ::testing::AssertionFailure;
  const std::string header = "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n";
  if (pdf.compare(0, header.size(), header) != 0) return AssertionFailure() << "header";
  const std::string tail = "%%EOF\n";
  if (pdf.size() < tail.size() || pdf.compare(pdf.size() - tail.size(), tail.size(), tail) != 0)
    return AssertionFailure() << "no %%EOF line at the end";
  const size_t sx = pdf.rfind("startxref\n");
  if (sx == std::string::npos) return AssertionFailure() << "no startxref";
  const size_t xref = std::strtoull(pdf.c_str() + sx + 10, nullptr, 10);
  if (pdf.compare(sx + 10, std::string::npos, std::to_string(xref) + "\n" + tail) != 0)
    return AssertionFailure() << "startxref line";
  if (pdf.compare(xref, 7, "xref\n0 ") != 0) return AssertionFailure() << "startxref " << xref;
  size_t pos = xref + 7;
  const int count = std::atoi(pdf.c_str() + pos);
  pos = pdf.find('\n', pos) + 1;
  if (pdf.compare(pos, 20, "0000000000 65535 f \n") != 0) return AssertionFailure() << "entry 0";
  pos += 20;
  out.size = count;
  size_t lastEnd = header.size();
  for (int n = 1; n < count; ++n, pos += 20) {
    const std::string entry = pdf.substr(pos, 20);
    if (entry.size() != 20 || entry.compare(10, 10, " 00000 n \n") != 0)
      return AssertionFailure() << "entry " << n << ": '" << entry << "'";
    const size_t offset = std::strtoull(entry.c_str(), nullptr, 10);
    const std::string start = std::to_string(n) + " 0 obj\n";
    if (offset != lastEnd || pdf.compare(offset, start.size(), start) != 0)
      return AssertionFailure() << "object " << n << " is not at offset " << offset;
    const size_t end = pdf.find("\nendobj\n", offset);
    if (end == std::string::npos) return AssertionFailure() << "object " << n << " has no end";
    out.objects[n] = pdf.substr(offset + start.size(), end - offset - start.size());
    // Stream data may hold "\nendobj\n" itself; the stream's length decides.
    const std::string& body = out.objects[n];
    const size_t data = body.find("\nstream\n");
    if (data != std::string::npos) {
      const size_t lengthAt = body.find("/Length ");
      const size_t length = std::strtoull(body.c_str() + lengthAt + 8, nullptr, 10);
      const size_t streamEnd = offset + start.size() + data + 8 + length;
      if (pdf.compare(streamEnd, 18, "\nendstream\nendobj\n") != 0)
        return AssertionFailure() << "object " << n << ": /Length " << length << " is wrong";
      out.objects[n] = pdf.substr(offset + start.size(), streamEnd + 10 - offset - start.size());
      lastEnd = streamEnd + 18;
    } else {
      lastEnd = end + 8;
    }
  }
  if (lastEnd != xref) return AssertionFailure() << "bytes between the last object and xref";
  if (pdf.compare(pos, 8, "trailer\n") != 0)
    return AssertionFailure() << "no trailer after the table";
  out.trailer = pdf.substr(pos + 8, sx - pos - 8);
  return ::testing::AssertionSuccess();
}

// The data of a stream object's text.
inline std::string StreamData(const std::string& body) {
  const size_t at = body.find("\nstream\n");
  if (at == std::string::npos) return {};
  return body.substr(at + 8, body.size() - at - 8 - 10);
}

// The dictionary part of an object's text.
inline std::string DictionaryOf(const std::string& body) {
  const size_t at = body.find("\nstream\n");
  return at == std::string::npos ? body : body.substr(0, at);
}

}  // namespace ardenvale::test
