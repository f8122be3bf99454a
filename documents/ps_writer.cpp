#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "documents/codecs.h"
#include "documents/ps.h"
#include "formats/jpeg/jpeg.h"
#include "formats/tiff/ccitt.h"
#include "imaging/io/format_module.h"

namespace ardenvale::ps {

namespace {

constexpr const char* kEol = "\r\n";
constexpr int kPagesFieldWidth = 6;
constexpr int32_t kMaxPages = 999999;
// A page's data is gathered in memory before it is written.
constexpr size_t kPageBufferSize = size_t{8} << 20;

void Put(TPsDocument& d, const std::string& text, TProgressRec& progress) {
  const auto n = static_cast<int64_t>(text.size());
  if (d.Stream->Write(text.data(), n) != n)
    progress.Fail(frIOError, "the output took fewer bytes than written");
}

void PutLine(TPsDocument& d, const std::string& line, TProgressRec& progress) {
  Put(d, line + kEol, progress);
}

// "Tue Mar 05 14:03:09 2024", with English names whatever the locale.
std::string CreationDate() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[t.tm_wday % 7],
                kMonths[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return buf;
}

// A title of printable ASCII stands as it is. Anything else (a line break
// would end the comment, other bytes would break the 7-bit promise) is
// written as a PostScript string with octal escapes.
std::string TitleText(const std::string& title) {
  const bool plain = std::all_of(title.begin(), title.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  if (plain) return title;
  std::string s = "(";
  for (const char ch : title) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '(' || c == ')' || c == '\\') {
      s.push_back('\\');
      s.push_back(ch);
    } else if (c >= 0x20 && c < 0x7F) {
      s.push_back(ch);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      s += esc;
    }
  }
  return s + ")";
}

std::string PagesField(int32_t count) {
  std::string s = std::to_string(count);
  s.resize(kPagesFieldWidth, ' ');
  return s;
}

std::string Ascii85(const std::vector<uint8_t>& data, int64_t& counter) {
  std::string text;
  documents::Ascii85Encode(data.data(), static_cast<int64_t>(data.size()), text, counter);
  return text;
}

void ReportRow(TProgressRec& progress, int32_t row) {
  progress.Step(static_cast<int64_t>(row) + 1);
}

// The lines before and after the data of one page, and the data.
struct TPageCode {
  std::vector<std::string> Source;  // data source and image operands
  std::string Operator;             // "image" or "colorimage"
  std::string Data;                 // ASCII85 text
  int64_t Characters = 0;           // its group characters
};

void CodeBilevel(TPxBitmap& image, const TIOParams& params, TProgressRec& progress,
                 TPageCode& page) {
  const int32_t w = image.Width(), h = image.Height();
  const int64_t rowBytes = (static_cast<int64_t>(w) + 7) / 8;
  std::vector<uint8_t> coded;
  if (params.PsCompression == pscRunLength) {
    std::vector<uint8_t> rows;
    rows.reserve(static_cast<size_t>(rowBytes * h));
    for (int32_t y = 0; y < h && !progress.Aborted(); ++y) {
      const uint8_t* row = image.Scanline(y);
      rows.insert(rows.end(), row, row + rowBytes);
      ReportRow(progress, y);
    }
    documents::RunLengthEncode(rows.data(), static_cast<int64_t>(rows.size()), coded);
    page.Source.push_back("currentfile /ASCII85Decode filter /RunLengthDecode filter");
  } else {
    // G4 as asked; G3 2-D for G3 2-D and for JPEG, which has no
    // black-and-white form. The fax coders take a 1 bit for black, so the
    // buffer's white is coded as black runs and BlackIs1 turns it back.
    const bool g4 = params.PsCompression == pscG4;
    TPxMemoryStream out;
    tiff::TCcittEncoder coder(g4 ? tiff::TCcittScheme::Group4 : tiff::TCcittScheme::Group3_2D, w, 1,
                              out);
    for (int32_t y = 0; y < h && !progress.Aborted(); ++y) {
      coder.EncodeRow(image.Scanline(y));
      ReportRow(progress, y);
    }
    coder.Finish();
    coded = std::move(out.Data());
    page.Source.push_back(std::string("currentfile /ASCII85Decode filter << /K ") +
                          (g4 ? "-1" : "1") + " /BlackIs1 true /Columns " + std::to_string(w) +
                          " /Rows " + std::to_string(h) +
                          " /EndOfLine false /Uncompressed true /EncodedByteAlign false "
                          "/EndOfBlock false >> /CCITTFaxDecode filter");
  }
  page.Data = Ascii85(coded, page.Characters);
  page.Operator = "image";
}

void CodeColour(TPxBitmap& image, TIOParams& params, TProgressRec& progress, TPageCode& page) {
  const int32_t w = image.Width(), h = image.Height();
  if (params.PsCompression == pscJpeg) {
    // colorimage is told the component count; four-component spaces are
    // coded as YCbCr, grey JPEG data is read with one component.
    const int32_t saved = params.JpegColorSpace;
    if (saved == jpeg::jcsCMYK || saved == jpeg::jcsYCCK) params.JpegColorSpace = jpeg::jcsYCbCr;
    const bool grey = params.JpegColorSpace == jpeg::jcsGrey;
    TPxMemoryStream out;
    jpeg::WriteJpegStream(out, image, params, progress);
    params.JpegColorSpace = saved;
    page.Data = Ascii85(out.Data(), page.Characters);
    page.Source.push_back("currentfile /ASCII85Decode filter << >> /DCTDecode filter");
    page.Source.push_back(grey ? "false 1" : "false 3");
    page.Operator = "colorimage";
    return;
  }
  // Every row gives three blocks, red, green and blue, each run-length coded
  // and ASCII85 text on its own: each read of the procedures below takes one.
  const std::string width = std::to_string(w);
  for (const char* name : {"/rstr ", "/gstr ", "/bstr "})
    page.Source.push_back(name + width + " string def");
  for (const char* name : {"rstr", "gstr", "bstr"})
    page.Source.push_back(
        std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + name +
        " readstring pop}");
  page.Source.push_back("true 3");
  page.Operator = "colorimage";
  std::vector<uint8_t> channel(static_cast<size_t>(w));
  std::vector<uint8_t> coded;
  for (int32_t y = 0; y < h && !progress.Aborted(); ++y) {
    const uint8_t* row = image.Scanline(y);
    for (const int offset : {2, 1, 0}) {  // stored B, G, R
      for (int32_t x = 0; x < w; ++x) channel[x] = row[3 * x + offset];
      coded.clear();
      documents::RunLengthEncode(channel.data(), w, coded);
      documents::Ascii85Encode(coded.data(), static_cast<int64_t>(coded.size()), page.Data,
                               page.Characters);
    }
    ReportRow(progress, y);
  }
}

}  // namespace

void BeginPSDocument(TPsDocument& d, TPxStream& stream, const TIOParams& params,
                     TProgressRec& progress) {
  d = TPsDocument{};
  d.Stream = &stream;
  PutLine(d, "%!PS-Adobe-3.0", progress);
  PutLine(d, "%%Creator: Ardenvale", progress);
  PutLine(d, "%%Title: " + TitleText(params.PsTitle), progress);
  PutLine(d, "%%CreationDate: " + CreationDate(), progress);
  PutLine(d, "%%DocumentData: Clean7Bit", progress);
  PutLine(d, "%%LanguageLevel: 2", progress);
  Put(d, "%%Pages: ", progress);
  d.PagesField = stream.Position();
  PutLine(d, PagesField(0), progress);
  PutLine(d,
          "%%BoundingBox: 0 0 " + std::to_string(int64_t{params.PsPaperWidth} - 1) + " " +
              std::to_string(int64_t{params.PsPaperHeight} - 1),
          progress);
  PutLine(d, "%%EndComments", progress);
  d.End = stream.Position();
}

void AddPSPage(TPsDocument& d, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  if (!d.IsOpen() || bitmap.IsEmpty()) return;
  if (d.PageCount >= kMaxPages)
    return progress.Fail(frUnsupported, "a document holds at most 999999 pages");
  if (bitmap.PixelFormat() != px1g && bitmap.PixelFormat() != px24RGB)
    bitmap.SetPixelFormat(px24RGB);
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const bool bilevel = bitmap.PixelFormat() == px1g;
  params.BitsPerSample = bilevel ? 1 : 8;
  params.SamplesPerPixel = bilevel ? 1 : 3;
  progress.PercentPerStep = 100.0 / h;

  // The data first: a page that cannot be coded leaves the document as it was.
  TPageCode page;
  page.Data.reserve(std::min(kPageBufferSize, static_cast<size_t>(w) * h * (bilevel ? 1 : 4)));
  if (bilevel)
    CodeBilevel(bitmap, params, progress, page);
  else
    CodeColour(bitmap, params, progress, page);
  if (progress.Aborted()) return;

  const int32_t number = d.PageCount + 1;
  d.Stream->Seek(d.PagesField);
  Put(d, PagesField(number), progress);
  d.Stream->Seek(d.End);
  d.PageCount = number;

  const documents::TFittedSize drawn =
      documents::FitImage(w, h, params.PsPaperWidth, params.PsPaperHeight);
  std::string text;
  auto line = [&text](const std::string& s) { text += s + kEol; };
  line("%%Page: " + std::to_string(number) + " " + std::to_string(number));
  line("0 " + std::to_string(params.PsPaperHeight) + " translate");
  line(std::to_string(drawn.Width) + " -" + std::to_string(drawn.Height) + " scale");
  line(std::to_string(w) + " " + std::to_string(h) + " " + (bilevel ? "1" : "8"));
  line("[ " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 ]");
  for (const std::string& s : page.Source) line(s);
  line("%%BeginData:      " + std::to_string(page.Characters) + " ASCII Bytes");
  line(page.Operator);
  Put(d, text, progress);
  Put(d, page.Data, progress);
  Put(d, std::string("%%EndData") + kEol + "showpage" + kEol, progress);
  d.End = d.Stream->Position();
}

void EndPSDocument(TPsDocument& d, TProgressRec& progress) {
  if (!d.IsOpen()) return;
  d.Stream->Seek(d.End);
  Put(d, std::string("%%Trailer") + kEol + "%%EOF" + kEol, progress);
  d = TPsDocument{};
}

}  // namespace ardenvale::ps

namespace ardenvale {

namespace {

// The single-image save: a document of one page.
void WritePs(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             const TPxMask*) {
  if (bitmap.IsEmpty()) return progress.Fail(frUnsupported, "the image is empty");
  ps::TPsDocument document;
  ps::BeginPSDocument(document, stream, params, progress);
  if (!progress.Aborted()) ps::AddPSPage(document, bitmap, params, progress);
  if (!progress.Aborted()) ps::EndPSDocument(document, progress);
}

// A document of several pages: the header is written when it opens (with the
// paper of the first page), each page as it comes, the trailer at the end.
class TPsPages final : public TPageDocument {
 public:
  TPsPages(TPxStream& stream, const TIOParams& params, TProgressRec& progress) {
    ps::BeginPSDocument(document_, stream, params, progress);
  }
  void AddPage(TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress) override {
    if (bitmap.IsEmpty()) return progress.Fail(frUnsupported, "the image is empty");
    ps::AddPSPage(document_, bitmap, params, progress);
  }
  void Finish(TIOParams&, TProgressRec& progress) override {
    ps::EndPSDocument(document_, progress);
  }
  int32_t PageCount() const override { return document_.PageCount; }

 private:
  ps::TPsDocument document_;
};

std::unique_ptr<TPageDocument> OpenPsDocument(TPxStream& stream, TIOParams& params,
                                              TProgressRec& progress) {
  auto document = std::make_unique<TPsPages>(stream, params, progress);
  if (progress.Aborted()) return nullptr;
  return document;
}

}  // namespace

namespace formats {

void Register_ps() {
  TFormatModule m;
  m.FileType = ftPS;
  m.FullName = "PostScript";
  m.Extensions = "PS;EPS";
  m.SavePatterns = "*.PS;*.EPS";
  m.Writable = true;
  m.Write = WritePs;
  m.OpenDocument = OpenPsDocument;
  m.WriterInput = TWriterInput::BilevelOrRgb24;
  m.KeepsSourceFormat = true;
  RegisterFormat(std::move(m));
}

}  // namespace formats

}  // namespace ardenvale
