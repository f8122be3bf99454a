#pragma once

#include <QString>
#include <QStringList>

namespace ardenvale::app {

inline constexpr int kHistoryLimit = 10;

// The lines of the output folder history; false when the file is missing or
// unreadable. A final line break ends the last line, it starts no new one.
bool LoadHistory(const QString& path, QStringList& lines);
// The entries the folder box starts with: an empty first line becomes
// DefPath, an empty history gets DefPath.
QStringList HistoryEntries(QStringList lines, const QString& defPath);
// The history after a successful run into Folder (entries compare without
// case): unchanged when Folder is already first, else Folder on top (an existing entry moves), at
// most ten entries.
QStringList PushFolder(QStringList entries, const QString& folder);
// One entry per line; false when the file cannot be written.
bool SaveHistory(const QString& path, const QStringList& entries);

}  // namespace ardenvale::app
