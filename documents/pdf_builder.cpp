/*
 * Collects pages and images as numbered PDF objects and serialises them in one pass. AddPage
 * appends a content stream and a page dictionary; DrawImage encodes the pixels into an image
 * object, then appends drawing operators to the content of the last page, so a page must exist
 * first. The encoders work on the caller's params and stop at a row boundary once progress is
 * aborted, and DrawImage then discards the unfinished image. WriteDocument links the page tree and
 * notes the offset of each object as it goes out, because the cross-reference table is built from
 * those offsets.
 */
#include "documents/pdf_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "documents/codecs.h"
#include "formats/jpeg/jpeg.h"
#include "formats/tiff/ccitt.h"
#include "formats/tiff/lzw.h"

namespace ardenvale::pdf {

namespace {

using documents::FormatFixed2;

// The LZW coder takes a row length as a 32-bit count; longer rows go in pieces
// (its strings run on across calls).
constexpr int64_t kLzwPiece = int64_t{1} << 28;

// Row is zero-based, so the count of finished rows is passed on: row 0 reports 1. The sum is made
// in 64 bits and cannot overflow.
void ReportRow(TProgressRec& progress, int32_t row) {
  progress.Step(static_cast<int64_t>(row) + 1);
}

// Feeds rows to the parameters' TIFF LZW compressor as one strip.
class TLzwSink {
 public:
  // The built-in coder is used when the parameters bring no replacement. Out is held by reference
  // and must outlive the sink, since the destructor may still write to it.
  TLzwSink(const TIOParams& params, TPxStream& out)
      : compress_(params.TiffLzwCompress ? params.TiffLzwCompress : tiff::TiffLzwCompress),
        out_(out) {}
  ~TLzwSink() { Finish(); }
  void Put(const uint8_t* data, int64_t length) {
    // With pieces of 268435456 bytes, a length of 600000000 goes as two full pieces and one of
    // 63129088, each within int32_t. The state passed along joins them into one strip.
    for (int64_t at = 0; at < length; at += kLzwPiece) {
      const auto n = static_cast<int32_t>(std::min(kLzwPiece, length - at));
      compress_(data + at, n, out_, state_);
    }
  }
  // Ends the strip once; a replacement coder need not drop its state.
  void Finish() {
    if (finished_) return;
    // Set before the closing call, so the destructor does not end the strip again after an
    // explicit Finish. Without a state there is no strip to end and the coder is not called.
    finished_ = true;
    if (state_) compress_(nullptr, 0, out_, state_);
  }

 private:
  TTiffLzwCompressProc compress_;
  TPxStream& out_;
  std::unique_ptr<TLzwCoderState> state_;
  bool finished_ = false;
};

// Sets JpegColorSpace for the time of one encoding and puts the caller's
// value back afterwards.
class TJpegSpaceOverride {
 public:
  // The old value is saved by the initialiser list before the body overwrites it. The parameters
  // are held by reference and must outlive this object.
  TJpegSpaceOverride(TIOParams& params, int32_t space)
      : params_(params), saved_(params.JpegColorSpace) {
    params.JpegColorSpace = space;
  }
  ~TJpegSpaceOverride() { params_.JpegColorSpace = saved_; }

 private:
  TIOParams& params_;
  int32_t saved_;
};

// The R, G, B rows of a px24RGB image (stored B, G, R).
void RgbRow(const uint8_t* bgr, int32_t width, std::vector<uint8_t>& rgb) {
  // The caller passes the same vector for each row, so only the first row of an image has to
  // allocate.
  rgb.resize(static_cast<size_t>(width) * 3);
  for (int32_t x = 0; x < width; ++x) {
    // Stored bytes 10, 20, 30 (B, G, R) come out as 30, 20, 10.
    rgb[3 * x] = bgr[3 * x + 2];
    rgb[3 * x + 1] = bgr[3 * x + 1];
    rgb[3 * x + 2] = bgr[3 * x];
  }
}

// Encodes a px24RGB image and sets the stream entries that depend on the coding. DrawImage adds
// the type and the size later, once the data is known to be complete.
void EncodeColour(TPxBitmap& image, TIOParams& params, TProgressRec& progress,
                  TPxPDFStreamObject& stream) {
  const int32_t w = image.Width(), h = image.Height();
  TPxStream& out = stream.Data();
  const char* space = "DeviceRGB";
  if (params.PdfCompression == pcJpeg) {
    // Four-component JPEG data would not match the DeviceRGB space the image
    // is declared with; those spaces are coded as YCbCr instead.
    int32_t jpegSpace = params.JpegColorSpace;
    if (jpegSpace == jpeg::jcsCMYK || jpegSpace == jpeg::jcsYCCK) jpegSpace = jpeg::jcsYCbCr;
    TJpegSpaceOverride scope(params, jpegSpace);
    jpeg::WriteJpegStream(out, image, params, progress);
    stream.Set("Filter", Name("DCTDecode"));
    // Grey JPEG data has one component, so the declared space has to change with it.
    if (jpegSpace == jpeg::jcsGrey) space = "DeviceGray";
  } else {
    std::vector<uint8_t> rgb;
    std::unique_ptr<TLzwSink> lzw;
    // Values other than pcJpeg and pcLzw, the fax and run-length ones included, leave this null:
    // the rows are then stored uncoded and no Filter is set.
    if (params.PdfCompression == pcLzw) lzw = std::make_unique<TLzwSink>(params, out);
    for (int32_t y = 0; y < h && !progress.Aborted(); ++y) {
      RgbRow(image.Scanline(y), w, rgb);
      if (lzw)
        lzw->Put(rgb.data(), static_cast<int64_t>(rgb.size()));
      else
        out.Write(rgb.data(), static_cast<int64_t>(rgb.size()));
      ReportRow(progress, y);
    }
    if (lzw) {
      lzw->Finish();
      stream.Set("Filter", Name("LZWDecode"));
    }
  }
  stream.Set("ColorSpace", Name(space));
  stream.Set("BitsPerComponent", Integer(8));
}

// Describes the fax data to the decoder and has to agree with what the encoder was set up to emit.
// A negative K means pure two-dimensional coding (Group 4), a positive one mixed one- and
// two-dimensional rows (Group 3).
std::unique_ptr<TPxPDFDictionaryObject> FaxParameters(int k, int32_t width, int32_t height) {
  auto p = std::make_unique<TPxPDFDictionaryObject>();
  p->Set("K", Integer(k));
  p->Set("BlackIs1", Boolean(true));
  p->Set("Columns", Integer(width));
  // Needed because EndOfBlock is false: the decoder stops after this many rows instead of looking
  // for an end pattern.
  p->Set("Rows", Integer(height));
  p->Set("EndOfLine", Boolean(false));
  p->Set("Uncompressed", Boolean(true));
  p->Set("EncodedByteAlign", Boolean(false));
  p->Set("EndOfBlock", Boolean(false));
  return p;
}

// Black-and-white rows go out as the buffer holds them (1 = white). The fax
// coders take a 1 bit for black, so they code the buffer's white as black
// runs; BlackIs1 in the decode parameters turns the bits back.
void EncodeBilevel(TPxBitmap& image, TIOParams& params, TProgressRec& progress,
                   TPxPDFStreamObject& stream) {
  const int32_t w = image.Width(), h = image.Height();
  // Rounded up to whole bytes: a width of 10 takes 2 bytes. Widening first keeps the addition from
  // overflowing.
  const int64_t rowBytes = (static_cast<int64_t>(w) + 7) / 8;
  TPxStream& out = stream.Data();
  // JPEG has no coding for one-bit samples, so fax coding replaces it. The change is made in the
  // caller's parameters and picks the case below.
  if (params.PdfCompression == pcJpeg) params.PdfCompression = pcG3_2D;
  switch (params.PdfCompression) {
    case pcRunLength: {
      // One run-length sequence over all rows, so runs go on across rows.
      std::vector<uint8_t> rows;
      // The rows are gathered first because RunLengthEncode ends its output with the end-of-data
      // byte. Coding row by row would place that byte after the first row, and a decoder would
      // stop there.
      rows.reserve(static_cast<size_t>(rowBytes * h));
      for (int32_t y = 0; y < h && !progress.Aborted(); ++y) {
        const uint8_t* row = image.Scanline(y);
        rows.insert(rows.end(), row, row + rowBytes);
        ReportRow(progress, y);
      }
      std::vector<uint8_t> coded;
      documents::RunLengthEncode(rows.data(), static_cast<int64_t>(rows.size()), coded);
      out.Write(coded.data(), static_cast<int64_t>(coded.size()));
      auto filters = std::make_unique<TPxPDFArrayObject>();
      filters->Add(Name("RunLengthDecode"));
      stream.Set("Filter", std::move(filters));
      break;
    }
    case pcG4:
    case pcG3_2D: {
      // Decides both the encoder scheme and the K value below, which must match.
      const bool g4 = params.PdfCompression == pcG4;
      tiff::TCcittEncoder coder(g4 ? tiff::TCcittScheme::Group4 : tiff::TCcittScheme::Group3_2D, w,
                                1, out);
      for (int32_t y = 0; y < h && !progress.Aborted(); ++y) {
        coder.EncodeRow(image.Scanline(y));
        ReportRow(progress, y);
      }
      coder.Finish();
      stream.Set("Filter", Name("CCITTFaxDecode"));
      stream.Set("DecodeParms", FaxParameters(g4 ? -1 : 1, w, h));
      break;
    }
    case pcLzw: {
      TLzwSink lzw(params, out);
      for (int32_t y = 0; y < h && !progress.Aborted(); ++y) {
        lzw.Put(image.Scanline(y), rowBytes);
        ReportRow(progress, y);
      }
      lzw.Finish();
      stream.Set("Filter", Name("LZWDecode"));
      break;
    }
    // pcNone and unknown values store the rows as they are, without a Filter.
    default:
      for (int32_t y = 0; y < h && !progress.Aborted(); ++y) {
        out.Write(image.Scanline(y), rowBytes);
        ReportRow(progress, y);
      }
  }
  // In one-bit DeviceGray 1 is white, as in the buffer, so uncoded rows need no Decode array.
  stream.Set("ColorSpace", Name("DeviceGray"));
  stream.Set("BitsPerComponent", Integer(1));
}

// An error number of zero means that the writes succeeded. Otherwise the failure goes into
// progress, where DrawImage finds it through Aborted before it registers anything.
void FailOnTempWrite(const TPxPDFStreamObject& stream, TProgressRec& progress) {
  if (const int e = stream.DataWriteErrno())
    progress.Fail(frIOError, std::string("temporary file of the image data: ") + std::strerror(e));
}

// Gives local time without a zone suffix. The year counts from 1900 and the month from 0, so
// tm_year 100 and tm_mon 0 start the text with D:200001.
std::string DateText(std::time_t date) {
  if (date == 0) date = std::time(nullptr);
  std::tm t{};
  localtime_r(&date, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// The file identifier: 16 random bytes as hexadecimal digits.
std::string FileIdentifier() {
  std::random_device rd;
  std::string id = "<";
  for (int i = 0; i < 4; ++i) {
    char part[16];
    // Zero padding makes each of the four values exactly eight digits, 32 in all; without it a
    // small value would shorten the identifier.
    std::snprintf(part, sizeof part, "%08X", static_cast<unsigned>(rd()));
    id += part;
  }
  return id + ">";
}

}  // namespace

// The order of the Register calls fixes the object numbers. The catalog gets its Pages entry only
// in WriteDocument, when the page tree has a number.
TPxPDFBuilder::TPxPDFBuilder() {
  auto catalog = std::make_unique<TPxPDFDictionaryObject>();
  catalog->Set("Type", Name("Catalog"));
  catalog_ = Register(std::move(catalog));

  auto resources = std::make_unique<TPxPDFDictionaryObject>();
  auto procSet = std::make_unique<TPxPDFArrayObject>();
  procSet->Add(Name("PDF")).Add(Name("ImageB"));
  resources->Set("ProcSet", std::move(procSet));
  // The sections are created empty because ResourceSection looks them up and dereferences the
  // result unchecked.
  resources->Set("XObject", std::make_unique<TPxPDFDictionaryObject>());
  resources->Set("Font", std::make_unique<TPxPDFDictionaryObject>());
  resources->Set("ExtGState", std::make_unique<TPxPDFDictionaryObject>());
  resources_ = Register(std::move(resources));

  info_ = Register(std::make_unique<TPxPDFDictionaryObject>());
}

TPxPDFBuilder::~TPxPDFBuilder() = default;

// The content stream is registered first, since the page dictionary refers to it by number. Parent
// is still absent here and is filled in by WriteDocument.
int32_t TPxPDFBuilder::AddPage(int32_t width, int32_t height) {
  TPage page;
  page.Width = width;
  page.Height = height;
  page.Content = Register(std::make_unique<TPxPDFStreamObject>());

  auto dict = std::make_unique<TPxPDFDictionaryObject>();
  dict->Set("Type", Name("Page"));
  dict->Set("Resources", Ref(resources_->Number));
  auto box = std::make_unique<TPxPDFArrayObject>();
  box->Add(Integer(0)).Add(Integer(0)).Add(Integer(width)).Add(Integer(height));
  dict->Set("MediaBox", std::move(box));
  dict->Set("Contents", Ref(page.Content->Number));
  page.Dictionary = Register(std::move(dict));

  // The pointers in the copied record stay valid as the vectors grow, because objects_ owns each
  // object through its own unique_ptr.
  pages_.push_back(page);
  return static_cast<int32_t>(pages_.size()) - 1;
}

// An image of 1000 x 500 on paper of 595 x 842 with margin 20 has an area of 555 x 802. Width is
// the limit, so it is drawn at 555 x 277 (277.5 truncated), 20 points from the left and top edges.
void TPxPDFBuilder::AddImagePage(TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  const int64_t imageWidth = bitmap.Width(), imageHeight = bitmap.Height();
  const int64_t margin = params.PdfMargin;
  int64_t pageWidth = params.PdfPaperWidth, pageHeight = params.PdfPaperHeight;
  // One side below 1 is enough to drop both paper sizes. The area inside the margin then equals
  // the image, and the scale is 1.
  if (pageWidth < 1 || pageHeight < 1) {
    pageWidth = imageWidth + 2 * margin;
    pageHeight = imageHeight + 2 * margin;
  }
  // A margin that leaves no area, such as 300 on a width of 595, makes FitImage return 1 x 1.
  const documents::TFittedSize drawn =
      documents::FitImage(imageWidth, imageHeight, pageWidth - 2 * margin, pageHeight - 2 * margin);
  auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX));
  };
  // Must come before DrawImage, which draws on the last page. If the image then fails, this page
  // remains.
  AddPage(clamp32(pageWidth), clamp32(pageHeight));
  DrawImage(static_cast<double>(drawn.Width), static_cast<double>(drawn.Height), progress, params,
            0.0, 1.0, bitmap, static_cast<double>(margin), static_cast<double>(margin));
}

// Key must name one of the dictionaries made in the constructor; neither the lookup nor the cast
// is checked.
TPxPDFDictionaryObject& TPxPDFBuilder::ResourceSection(const char* key) {
  return static_cast<TPxPDFDictionaryObject&>(*resources_->Find(key));
}

std::string TPxPDFBuilder::FillState(double opacity) {
  // Opacity 0.5 gives 127.5, truncated to level 127 and named GSF127. Opacities that fall on the
  // same level share the state made for the first of them.
  const double scaled = std::trunc(opacity * 255.0);
  // The finite test comes before the cast, as converting NaN to int is undefined. Values that are
  // not finite count as opaque.
  const int level = std::isfinite(scaled) ? static_cast<int>(std::clamp(scaled, 0.0, 255.0)) : 255;
  const std::string name = "GSF" + std::to_string(level);
  if (!fillStates_[level]) {
    fillStates_[level] = true;
    auto state = std::make_unique<TPxPDFDictionaryObject>();
    state->Set("ca", Real(std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0));
    ResourceSection("ExtGState").Set(name, std::move(state));
  }
  return name;
}

void TPxPDFBuilder::DrawImage(double width, double height, TProgressRec& progress,
                              TIOParams& params, double angle, double opacity, TPxBitmap& bitmap,
                              double x, double y) {
  // Also ensures that h is not zero in the division for PercentPerStep.
  if (pages_.empty() || bitmap.IsEmpty()) return;
  // Other pixel formats are drawn from a private copy in true colour.
  std::unique_ptr<TPxBitmap> copy;
  TPxBitmap* image = &bitmap;
  if (bitmap.PixelFormat() != px1g && bitmap.PixelFormat() != px24RGB) {
    copy = std::make_unique<TPxBitmap>();
    copy->Assign(bitmap);
    copy->SetPixelFormat(px24RGB);
    image = copy.get();
  }
  const int32_t w = image->Width(), h = image->Height();
  const bool bilevel = image->PixelFormat() == px1g;
  progress.PercentPerStep = 100.0 / h;

  std::unique_ptr<TPxPDFStreamObject> mask;
  // The alpha rows become a grey image of the same size, one byte a pixel, stored uncoded whatever
  // PdfCompression says.
  if (!bilevel && image->HasAlphaChannel()) {
    mask = std::make_unique<TPxPDFStreamObject>();
    mask->Set("Type", Name("XObject"));
    mask->Set("Subtype", Name("Image"));
    mask->Set("ColorSpace", Name("DeviceGray"));
    mask->Set("BitsPerComponent", Integer(8));
    mask->Set("Width", Integer(w));
    mask->Set("Height", Integer(h));
    mask->UseTempFile();
    const TPxBitmap& alpha = *image->AlphaChannelIfAny();
    for (int32_t row = 0; row < h; ++row) mask->Data().Write(alpha.Scanline(row), w);
    FailOnTempWrite(*mask, progress);
  }

  // Set before encoding, so that WriteJpegStream receives these values along with the other
  // parameters.
  params.BitsPerSample = bilevel ? 1 : 8;
  params.SamplesPerPixel = bilevel ? 1 : 3;
  auto stream = std::make_unique<TPxPDFStreamObject>();
  stream->UseTempFile();
  if (bilevel)
    EncodeBilevel(*image, params, progress, *stream);
  else
    EncodeColour(*image, params, progress, *stream);
  FailOnTempWrite(*stream, progress);
  // An image whose data is incomplete is left out; the page stays blank.
  if (progress.Aborted()) return;

  // Each call puts its entry in front, so Type, added second, ends up ahead of Subtype.
  stream->Prepend("Subtype", Name("Image"));
  stream->Prepend("Type", Name("XObject"));
  stream->Set("Width", Integer(w));
  stream->Set("Height", Integer(h));
  if (mask) {
    // The mask is registered first because the image refers to it by number. It also takes a place
    // in images_: a first image without alpha is named lm0, one with alpha lm1.
    TPxPDFStreamObject* m = Register(std::move(mask));
    images_.push_back(m);
    stream->Set("SMask", Ref(m->Number));
  }
  TPxPDFStreamObject* img = Register(std::move(stream));
  const std::string name = "lm" + std::to_string(images_.size());
  images_.push_back(img);

  const TPage& page = pages_.back();
  // PDF measures upwards from the bottom edge, Y downwards from the top. On a page 842 high, Y 20
  // gives 822, and a height of 277 puts the centre at 683.50.
  const double top = page.Height - y;
  // Appended piece by piece: each operator on a line of its own.
  std::string ops = "\nq\n1. 0. 0. 1. ";
  auto number = [&ops](double v, const char* after) {
    ops += FormatFixed2(v);
    ops += after;
  };
  // The last matrix written is applied first: the unit square is centred on the origin by the
  // -0.50 shift, scaled, turned, then moved to this centre. Turning before the shift to the origin
  // would swing the image about its corner.
  number(x + width / 2, " ");
  number(top - height / 2, " cm");
  if (angle != 0.0) {
    const double a = angle * std::numbers::pi / 180.0;
    ops += "\n";
    // A positive angle turns counter-clockwise: 30 degrees writes 0.87 0.50 -0.50 0.87.
    number(std::cos(a), " ");
    number(std::sin(a), " ");
    number(-std::sin(a), " ");
    number(std::cos(a), " 0 0 cm");
  }
  ops += "\n";
  number(width, " 0. 0. ");
  number(height, " 0. 0. cm");
  ops += "\n1. 0. 0. 1. -0.50 -0.50 cm\n/";
  ops += FillState(opacity);
  ops += " gs\n/";
  ops += name;
  ops += " Do\nQ";
  // The q and Q around the operators keep the matrix and the opacity from reaching the next image
  // on the page.
  page.Content->Append(ops);
  // All pages share this dictionary, so the name has to be unique in the document; the growing
  // images_ count sees to that.
  ResourceSection("XObject").Set(name, Ref(img->Number));
}

bool TPxPDFBuilder::WriteDocument(TPxStream& stream, const TPdfInfo& info) {
  // Guards the linking step: running it again would register a second page tree.
  if (!written_) {
    written_ = true;
    const std::pair<const char*, const std::string*> fields[] = {
        {"Title", &info.Title},       {"Author", &info.Author},   {"Subject", &info.Subject},
        {"Keywords", &info.Keywords}, {"Creator", &info.Creator}, {"Producer", &info.Producer}};
    for (const auto& [key, value] : fields)
      if (!value->empty()) info_->Set(key, String(*value));
    info_->Set("CreationDate", String(DateText(info.Date)));

    auto pages = std::make_unique<TPxPDFDictionaryObject>();
    pages->Set("Type", Name("Pages"));
    auto kids = std::make_unique<TPxPDFArrayObject>();
    for (const TPage& p : pages_) kids->Add(Ref(p.Dictionary->Number));
    pages->Set("Kids", std::move(kids));
    pages->Set("Count", Integer(static_cast<int64_t>(pages_.size())));
    const int32_t pagesNumber = Register(std::move(pages))->Number;
    // Possible only now, as the page tree receives its number after the pages.
    for (const TPage& p : pages_) p.Dictionary->Set("Parent", Ref(pagesNumber));
    catalog_->Set("Pages", Ref(pagesNumber));
  }

  TPdfOutput out(stream);
  // Offsets count from the PDF header, so the stream may already hold other data before it.
  const int64_t base = out.Position();
  out.Text("%PDF-1.4\n");
  // A comment line with bytes above 127, by which transfer tools recognise the file as binary.
  const uint8_t binaryMark[] = {'%', 0xC8, 0xD2, 0xF0, 0xFE, '\n'};
  out.Bytes(binaryMark, sizeof binaryMark);

  std::vector<int64_t> offsets;
  offsets.reserve(objects_.size());
  for (const auto& object : objects_) {
    // Taken before the object's heading line, where the table entry must point. Entry i belongs to
    // object i + 1, because Register numbers objects by position.
    offsets.push_back(out.Position() - base);
    out.Text(std::to_string(object->Number) + " 0 obj\n");
    object->WriteTo(out);
    out.Text("\nendobj\n");
  }

  const int64_t xref = out.Position() - base;
  // One more than the objects, for entry 0, the head of the free list: five objects give "0 6".
  const std::string count = std::to_string(objects_.size() + 1);
  std::string table = "xref\n0 " + count + "\n0000000000 65535 f \n";
  for (const int64_t offset : offsets) {
    char entry[48];
    // Each entry must be exactly 20 bytes, including the space before the line feed, because
    // readers find entries by multiplication.
    std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(offset));
    table += entry;
  }
  out.Text(table);
  // Used for both halves of ID, as a newly created file has the same permanent and changing
  // identifier.
  const std::string id = FileIdentifier();
  out.Text("trailer\n<< /Size " + count + "\n/Root " + std::to_string(catalog_->Number) +
           " 0 R\n/Info " + std::to_string(info_->Number) + " 0 R\n/ID [" + id + " " + id +
           "]>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  return !out.Failed();
}

}  // namespace ardenvale::pdf
