/*
 * Rows of the source list and the text helpers behind their columns. A row keeps its bare file
 * name in a data role apart from the caption, so paths and sorting never have to take a page
 * suffix off again. The tree sorts through operator<, which picks its comparison by the sort
 * column. SizeText and ParseSizeText are a pair: sizes are stored only as column text here and
 * read back as numbers for sorting, so the two must change together.
 */
#include "app/source_list.h"

#include <QCollator>

namespace ardenvale::app {

TSourceListItem::TSourceListItem() : QTreeWidgetItem(kType) {
  setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
  // Qt draws no check box until a check state is set, even with the checkable flag.
  setCheckState(scFile, Qt::Checked);
}

namespace {

// The role that keeps the bare file name beside the caption.
constexpr int kFileNameRole = Qt::UserRole + 1;

}  // namespace

void TSourceListItem::SetSource(const QString& fileName, const QString& folder, int32_t page,
                                int32_t pageCount) {
  setData(scFile, kFileNameRole, fileName);
  setText(scFile, EntryCaption(fileName, page, pageCount));
  setText(scFolder, folder);
  record_.Page = page;
}

// Before SetSource has run the role is empty, and the caption stands in for the name.
QString TSourceListItem::FileName() const {
  const QVariant name = data(scFile, kFileNameRole);
  return name.isValid() ? name.toString() : text(scFile);
}

void TSourceListItem::SetStatus(TEntryStatus status, const QString& text, const QString& detail) {
  status_ = status;
  setText(scStatus, text);
  setToolTip(scStatus, detail.isEmpty() ? text : detail);
}

bool TSourceListItem::operator<(const QTreeWidgetItem& other) const {
  const int column = treeWidget() ? treeWidget()->sortColumn() : scFile;
  // The type is checked before the cast, since a plain tree item can be compared too; it then
  // takes part by its texts alone.
  const auto* entry = other.type() == kType ? static_cast<const TSourceListItem*>(&other) : nullptr;
  if (column == scFile) {
    const QString otherName = entry ? entry->FileName() : other.text(scFile);
    const int byName = CompareNamesNoCase(FileName(), otherName);
    // A plain item has no page, so equal names give false here, as a strict ordering needs.
    if (byName != 0 || !entry) return byName < 0;
    return record_.Page < entry->record_.Page;
  }
  // Compared as text, 1024x768 would come before 800x600. Equal sizes fall through to the text
  // comparison, where "24bit" precedes "8bit".
  if (column == scSize) {
    const TParsedSize a = ParseSizeText(text(scSize));
    const TParsedSize b = ParseSizeText(other.text(scSize));
    if (a.Width != b.Width) return a.Width < b.Width;
    if (a.Height != b.Height) return a.Height < b.Height;
  }
  return CompareTextAsciiNoCase(text(column), other.text(column)) < 0;
}

QString EntryCaption(const QString& fileName, int32_t page, int32_t pageCount) {
  if (pageCount <= 1) return fileName;
  // Pages count from zero inside and from one in the caption: page 1 of 3 shows [2/3].
  return QStringLiteral("%1 [%2/%3]").arg(fileName).arg(page + 1).arg(pageCount);
}

QString SizeText(int32_t width, int32_t height, int32_t bitsPerPixel) {
  return QStringLiteral("%1x%2  %3bit").arg(width).arg(height).arg(bitsPerPixel);
}

namespace {

int NumberOr(const QString& text, int fallback) {
  bool ok = false;
  const int v = text.toInt(&ok);
  return ok ? v : fallback;
}

}  // namespace

TParsedSize ParseSizeText(const QString& text) {
  const int x = text.indexOf(QLatin1Char('x'));
  if (x < 0) return {};
  TParsedSize size;
  size.Width = NumberOr(text.left(x), -1);
  // For "640x480  24bit" the x is at 3 and the blank at 7, so the height is the 3 characters from
  // 4. Without a blank the rest of the text is the height.
  const int blank = text.indexOf(QLatin1Char(' '), x + 1);
  size.Height = NumberOr(blank < 0 ? text.mid(x + 1) : text.mid(x + 1, blank - x - 1), -1);
  return size;
}

int CompareTextAsciiNoCase(const QString& a, const QString& b) {
  auto fold = [](QChar c) {
    const char16_t u = c.unicode();
    // Folding upwards matters for characters between the two cases: an underscore (95) sorts after
    // every letter.
    return u >= u'a' && u <= u'z' ? static_cast<char16_t>(u - 32) : u;
  };
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t ca = fold(a[i]);
    const char16_t cb = fold(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // With a common beginning the shorter text comes first.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareNamesNoCase(const QString& a, const QString& b) {
  // Built on the first call and kept, because a sort calls this for many pairs.
  static const QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  return collator.compare(a, b);
}

QString FormatListInfo(const QString& pattern, int total, int ticked) {
  // One pass, so a replacement is never scanned again.
  QString out;
  // With a total of 7, "%1" gives 7 and "%12" gives 72, as only one digit is read. Any other
  // percent sign, also one at the end, is copied as it is.
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == QLatin1Char('%') && i + 1 < pattern.size()) {
      if (pattern[i + 1] == QLatin1Char('1')) {
        out += QString::number(total);
        ++i;
        continue;
      }
      if (pattern[i + 1] == QLatin1Char('2')) {
        out += QString::number(ticked);
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

}  // namespace ardenvale::app
