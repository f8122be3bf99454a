// Plugs the icon reader and writer (type 6) and the cursor reader (type 7)
// into the load and save driver.

#include "formats/ico/ico.h"
#include "formats/ico/ico_internal.h"
#include "imaging/core/byte_reader.h"
#include "imaging/io/detect.h"
#include "imaging/io/format_module.h"

namespace ardenvale {

using namespace ico_detail;

namespace {

// Icons and cursors: the six-byte header with the type word, then every
// directory entry with a zero fourth byte, a data size and a data offset
// that does not point back into the directory.
bool IsIconDirectory(TByteReader& r, uint16_t type) {
  using detect::ReadAt;
  using detect::U16Of;
  using detect::U32Of;
  uint8_t h[6];
  if (r.Size() < 23 || !ReadAt(r, 0, h, 6)) return false;
  const uint16_t count = U16Of(h + 4, false);
  if (U16Of(h, false) != 0 || U16Of(h + 2, false) != type || count == 0) return false;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t entry = 6 + 16 * i;
    uint8_t e[16];
    if (!ReadAt(r, entry, e, 16)) return false;
    if (e[3] != 0 || U32Of(e + 8, false) == 0) return false;
    if (U32Of(e + 12, false) < static_cast<uint64_t>(entry + 16)) return false;
  }
  return true;
}

bool IsIcon(TByteReader& r) {
  return IsIconDirectory(r, kTypeIcon);
}

bool IsCursor(TByteReader& r) {
  return IsIconDirectory(r, kTypeCursor);
}

void ReadIcoBlock(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool previewOnly, std::unique_ptr<TPxMask>& mask) {
  ReadIco(stream, bitmap, params, previewOnly, mask, progress, previewOnly);
}

void ReadCurBlock(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool previewOnly, std::unique_ptr<TPxMask>& mask) {
  ReadCur(stream, bitmap, params, previewOnly, mask, progress, previewOnly);
}

// The writer reads the alpha channel from the bitmap itself.
void WriteIcoBlock(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TPxMask*) {
  WriteIcoSizes(stream, bitmap, params, progress);
}

// Every directory entry is a page; a directory that does not fit in the
// data counts none. The stream is left where it was.
int32_t CountIcoEntries(TPxStream& stream) {
  const int64_t at = stream.Position();
  int32_t count = 0;
  {
    TByteReader in(stream);
    const uint16_t reserved = in.U16LE(), type = in.U16LE(), entries = in.U16LE();
    if (!in.Failed() && reserved == 0 && type == kTypeIcon &&
        kDirectoryHeaderSize + entries * kDirectoryEntrySize <= in.Size())
      count = entries;
  }
  stream.Seek(at);
  return count;
}

// An icon of several images, one entry each at its own size: the images and
// their parameters are kept until the icon is written at the end.
class TIcoPages final : public TPageDocument {
 public:
  explicit TIcoPages(TPxStream& stream) : stream_(stream) {}
  void AddPage(TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress) override {
    if (bitmap.IsEmpty()) return progress.Fail(frUnsupported, "the image is empty");
    auto image = std::make_unique<TPxBitmap>();
    image->Assign(bitmap);
    auto entry = std::make_unique<TIOParams>(params);
    entry->IcoSizes[0][0] = image->Width();
    entry->IcoSizes[0][1] = image->Height();
    entry->SetImageIndex(static_cast<int32_t>(images_.size()));
    images_.push_back(std::move(image));
    params_.push_back(std::move(entry));
  }
  void Finish(TIOParams&, TProgressRec& progress) override {
    std::vector<TIcoListImage> list;
    for (size_t i = 0; i < images_.size(); ++i)
      list.push_back({images_[i].get(), params_[i].get()});
    WriteIcoList(stream_, list, progress);
  }
  int32_t PageCount() const override { return static_cast<int32_t>(images_.size()); }

 private:
  TPxStream& stream_;
  std::vector<std::unique_ptr<TPxBitmap>> images_;
  std::vector<std::unique_ptr<TIOParams>> params_;
};

std::unique_ptr<TPageDocument> OpenIcoDocument(TPxStream& stream, TIOParams&, TProgressRec&) {
  return std::make_unique<TIcoPages>(stream);
}

}  // namespace

namespace formats {

void Register_ico() {
  TFormatModule icon;
  icon.FileType = ftICO;
  icon.FullName = "Windows Icon";
  icon.Extensions = "ICO";
  icon.SavePatterns = "*.ICO";
  icon.Readable = icon.Writable = true;
  icon.MultiPage = true;
  icon.Probe = IsIcon;
  icon.Read = ReadIcoBlock;
  icon.Write = WriteIcoBlock;
  icon.CountPages = CountIcoEntries;
  icon.OpenDocument = OpenIcoDocument;
  icon.WriterInput = TWriterInput::BilevelOrRgb24;
  icon.KeepsAlpha = true;
  RegisterFormat(std::move(icon));

  // Cursors are read only, one entry at a time; a cursor file counts as one
  // page.
  TFormatModule cursor;
  cursor.FileType = ftCUR;
  cursor.FullName = "Windows Cursor";
  cursor.Extensions = "CUR";
  cursor.SavePatterns = "*.CUR";
  cursor.Readable = true;
  cursor.MultiPage = true;
  cursor.Probe = IsCursor;
  cursor.Read = ReadCurBlock;
  cursor.KeepsAlpha = true;
  RegisterFormat(std::move(cursor));
}

}  // namespace formats

}  // namespace ardenvale
