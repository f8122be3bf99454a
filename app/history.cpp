/*
 * Keeps a most-recent-first folder list in a UTF-8 text file, one entry per line. LoadHistory
 * yields the raw lines, HistoryEntries fills in the default, PushFolder reorders the list in
 * memory and SaveHistory writes it back. The caller carries the list from one step to the next.
 */
#include "app/history.h"

#include <QFile>
#include <QSaveFile>

namespace ardenvale::app {

bool LoadHistory(const QString& path, QStringList& lines) {
  lines.clear();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QString text = QString::fromUtf8(file.readAll());
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  lines = text.split(QLatin1Char('\n'));
  // "a\nb\n" splits into "a", "b" and an empty tail, which goes here. An empty file thus gives an
  // empty list and still returns true.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  for (QString& line : lines)
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  return true;
}

QStringList HistoryEntries(QStringList lines, const QString& defPath) {
  if (lines.isEmpty())
    lines << defPath;
  else if (lines.front().isEmpty())
    lines.front() = defPath;
  return lines;
}

QStringList PushFolder(QStringList entries, const QString& folder) {
  // When only the case differs, the stored spelling stays.
  if (!entries.isEmpty() && entries.front().compare(folder, Qt::CaseInsensitive) == 0)
    return entries;
  for (qsizetype i = 0; i < entries.size(); ++i)
    if (entries[i].compare(folder, Qt::CaseInsensitive) == 0) {
      entries.removeAt(i);
      break;
    }
  entries.prepend(folder);
  while (entries.size() > kHistoryLimit) entries.removeLast();
  return entries;
}

bool SaveHistory(const QString& path, const QStringList& entries) {
  // QSaveFile replaces the old file only in commit(), so a failed write keeps the previous
  // history; commit() also reports errors from the writes above.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  for (const QString& e : entries) file.write((e + QLatin1Char('\n')).toUtf8());
  return file.commit();
}

}  // namespace ardenvale::app
