#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "app/language.h"

class QWidget;

namespace ardenvale::app {

// Every message box of the program goes through this interface, so tests can
// read and answer them.
class TPrompt {
 public:
  virtual ~TPrompt() = default;
  virtual void Info(QWidget* parent, const QString& caption, const QString& text) = 0;
  virtual void Warning(QWidget* parent, const QString& caption, const QString& text) = 0;
  virtual void Error(QWidget* parent, const QString& caption, const QString& text) = 0;
  // Yes/No question; true for Yes.
  virtual bool Question(QWidget* parent, const QString& caption, const QString& text) = 0;
};

// Modal dialogs whose answer a test must be able to give.
class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // The pages dialog: empty when not confirmed; -1 for all pages, else the
  // chosen page. Language gives its texts and font.
  virtual std::optional<int> AskPages(QWidget* parent, const TLanguage& language, int pageCount,
                                      int preselectedPage) = 0;
  // Folder browser starting at Start (may be empty); empty when cancelled.
  virtual QString BrowseFolder(QWidget* parent, const QString& start) = 0;
  // Image open dialog with several files; the chosen page when exactly one
  // file was chosen (the preview's page, 0 without one).
  struct TOpenResult {
    QStringList Files;
    int Page = 0;
  };
  virtual TOpenResult OpenImageFiles(QWidget* parent, const QString& title, const QString& folder,
                                     const QString& filter) = 0;
};

// What the program asks of the desktop: documents, folders, other programs.
class TShell {
 public:
  virtual ~TShell() = default;
  virtual bool OpenUrl(const QUrl& url) = 0;
  // Starts Program with Arguments (never through a shell), without waiting.
  virtual bool StartDetached(const QString& program, const QStringList& arguments) = 0;
};

// The real implementations: message boxes, Qt dialogs, QDesktopServices and
// QProcess.
class TMessageBoxPrompt final : public TPrompt {
 public:
  void Info(QWidget* parent, const QString& caption, const QString& text) override;
  void Warning(QWidget* parent, const QString& caption, const QString& text) override;
  void Error(QWidget* parent, const QString& caption, const QString& text) override;
  bool Question(QWidget* parent, const QString& caption, const QString& text) override;
};

class TWidgetDialogs final : public TDialogs {
 public:
  std::optional<int> AskPages(QWidget* parent, const TLanguage& language, int pageCount,
                              int preselectedPage) override;
  QString BrowseFolder(QWidget* parent, const QString& start) override;
  TOpenResult OpenImageFiles(QWidget* parent, const QString& title, const QString& folder,
                             const QString& filter) override;
};

// A filter of the form "description|patterns|description|patterns" as Qt's
// file dialogs take it ("description (p1 p2);;...").
QString QtFileFilter(const QString& filter);

class TDesktopShell final : public TShell {
 public:
  bool OpenUrl(const QUrl& url) override;
  bool StartDetached(const QString& program, const QStringList& arguments) override;
};

}  // namespace ardenvale::app
