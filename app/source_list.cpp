#include "app/source_list.h"

#include <QCollator>

namespace ardenvale::app {

TSourceListItem::TSourceListItem() : QTreeWidgetItem(kType) {
  setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
  setCheckState(scFile, Qt::Checked);
}

bool TSourceListItem::operator<(const QTreeWidgetItem& other) const {
  const int column = treeWidget() ? treeWidget()->sortColumn() : scFile;
  if (column == scFile) return CompareNamesNoCase(text(scFile), other.text(scFile)) < 0;
  return CompareTextAsciiNoCase(text(column), other.text(column)) < 0;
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
  const int blank = text.indexOf(QLatin1Char(' '), x + 1);
  size.Height = NumberOr(blank < 0 ? text.mid(x + 1) : text.mid(x + 1, blank - x - 1), -1);
  return size;
}

int CompareTextAsciiNoCase(const QString& a, const QString& b) {
  auto fold = [](QChar c) {
    const char16_t u = c.unicode();
    return u >= u'a' && u <= u'z' ? static_cast<char16_t>(u - 32) : u;
  };
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t ca = fold(a[i]);
    const char16_t cb = fold(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareNamesNoCase(const QString& a, const QString& b) {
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
