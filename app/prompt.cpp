/*
 * Carries out the program's message boxes, dialogs and desktop requests with Qt's ready-made
 * functions. The methods keep no state between calls; each passes its arguments on and turns the
 * answer into the form the interface promises. QtFileFilter rewrites Windows-style filter strings
 * before a file dialog gets them.
 */
#include "app/prompt.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>

#include "app/frm_multi_sel.h"

namespace ardenvale::app {

void TMessageBoxPrompt::Info(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox::information(parent, caption, text);
}

void TMessageBoxPrompt::Warning(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox::warning(parent, caption, text);
}

void TMessageBoxPrompt::Error(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox::critical(parent, caption, text);
}

// No is the default button, and anything but Yes, such as closing the box with Escape, counts as
// No.
bool TMessageBoxPrompt::Question(QWidget* parent, const QString& caption, const QString& text) {
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

std::optional<int> TWidgetDialogs::AskPages(QWidget* parent, const TLanguage& language,
                                            int pageCount, int preselectedPage) {
  TFrmMultiSel dialog(parent, language, pageCount, preselectedPage);
  // The answer is read from the dialog object, so the return value of exec is not needed.
  dialog.exec();
  return dialog.Result();
}

QString TWidgetDialogs::BrowseFolder(QWidget* parent, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, QString(), start, QFileDialog::ShowDirsOnly);
}

TDialogs::TOpenResult TWidgetDialogs::OpenImageFiles(QWidget* parent, const QString& title,
                                                     const QString& folder, const QString& filter) {
  TOpenResult result;
  // Cancelling gives an empty list of files.
  result.Files = QFileDialog::getOpenFileNames(parent, title, folder, QtFileFilter(filter));
  return result;
}

// For example "JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg" is cut to "JPEG", its patterns are joined with a
// space, and the result is "JPEG (*.jpg *.jpeg)".
QString QtFileFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList entries;
  // Parts are taken in pairs; a last description without patterns is left out.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    // Qt reads the patterns from the description's parentheses, so the
    // Windows description's own pattern list gives way to a spaced one.
    if (description.endsWith(QLatin1Char(')'))) {
      const qsizetype open = description.lastIndexOf(QStringLiteral(" ("));
      if (open > 0)
        description.truncate(open);
      else if (description.startsWith(QLatin1Char('(')))
        description.clear();  // nothing but the pattern list
    }
    const QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // A pair whose pattern part is empty would give Qt an entry with nothing to match.
    if (patterns.isEmpty()) continue;
    const QString list = QLatin1Char('(') + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    entries << (description.isEmpty() ? list : description + QLatin1Char(' ') + list);
  }
  return entries.join(QStringLiteral(";;"));
}

bool TDesktopShell::OpenUrl(const QUrl& url) {
  return QDesktopServices::openUrl(url);
}

bool TDesktopShell::StartDetached(const QString& program, const QStringList& arguments) {
  // The program starts in its own folder, not in this program's working directory. The result
  // tells only whether it started.
  return QProcess::startDetached(program, arguments, QFileInfo(program).absolutePath());
}

}  // namespace ardenvale::app
