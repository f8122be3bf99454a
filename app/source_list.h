#pragma once

#include <QString>
#include <QTreeWidgetItem>
#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"

namespace ardenvale::app {

// The record of one source-list entry.
struct SourceItem {
  bool Loaded = true;
  int32_t Page = 0;
  // The stored size (from adding, then from the first preview load).
  int32_t OriginalWidth = 0;
  int32_t OriginalHeight = 0;
  // Made when the entry is first shown; freed with the entry.
  std::unique_ptr<TPxBitmap> Preview;
};

// List columns.
enum TSourceColumn : int { scFile = 0, scSize = 1, scFolder = 2, scStatus = 3 };
inline constexpr int kSourceColumnCount = 4;

// What the last run did with an entry.
enum class TEntryStatus { None, Converted, Failed, Skipped };

// One entry of the source list: caption, size text, folder, tick, record.
class TSourceListItem : public QTreeWidgetItem {
 public:
  static constexpr int kType = QTreeWidgetItem::UserType + 1;
  TSourceListItem();

  SourceItem& Record() { return record_; }
  const SourceItem& Record() const { return record_; }
  // Sets the file name and the page; the caption names the page as
  // "name [2/3]" when the file holds more than one.
  void SetSource(const QString& fileName, const QString& folder, int32_t page, int32_t pageCount);
  // The file name without folder and without the page.
  QString FileName() const;
  // The folder, ending in a separator.
  QString Folder() const { return text(scFolder); }
  QString Path() const { return Folder() + FileName(); }
  bool Ticked() const { return checkState(scFile) == Qt::Checked; }
  void SetTicked(bool ticked) { setCheckState(scFile, ticked ? Qt::Checked : Qt::Unchecked); }

  // The result column: Text is shown, Detail (the output path, the whole
  // reason) is the column's tool tip.
  void SetStatus(TEntryStatus status, const QString& text, const QString& detail = QString());
  TEntryStatus Status() const { return status_; }

  // Column 0 compares names locale-aware without case, then pages; the size
  // column compares widths, then heights; the others compare their texts by
  // character code with ASCII letters folded.
  bool operator<(const QTreeWidgetItem& other) const override;

 private:
  SourceItem record_;
  TEntryStatus status_ = TEntryStatus::None;
};

// The caption of an entry: the file name, with "[page/pages]" for a page of
// a multi-page file.
QString EntryCaption(const QString& fileName, int32_t page, int32_t pageCount);

// "W" + "x" + "H" + two blanks + bits per pixel + "bit".
QString SizeText(int32_t width, int32_t height, int32_t bitsPerPixel);
// W and H parsed back from a size text; -1 for both without an "x", -1 for a
// part that is not a number.
struct TParsedSize {
  int Width = -1;
  int Height = -1;
};
TParsedSize ParseSizeText(const QString& text);
// Character-code comparison with ASCII a-z folded to upper case (<0, 0, >0).
int CompareTextAsciiNoCase(const QString& a, const QString& b);
// Locale-aware comparison that ignores case (<0, 0, >0).
int CompareNamesNoCase(const QString& a, const QString& b);
// MS_ListInfo with %1 := total and %2 := ticked.
QString FormatListInfo(const QString& pattern, int total, int ticked);

}  // namespace ardenvale::app
