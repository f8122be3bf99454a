#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

#include "app/language.h"

class QFileDialog;
class QWidget;

namespace ardenvale::app {

class TFrmTextWatermark;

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
  // Open dialog for one image file; empty when cancelled.
  virtual QString OpenImageFile(QWidget* parent, const QString& title, const QString& folder,
                                const QString& filter) = 0;
  // Save dialog that asks before replacing a file; DefaultSuffix (without
  // the dot) is added to a name without one. Empty when cancelled.
  virtual QString SaveFile(QWidget* parent, const QString& title, const QString& folder,
                           const QString& filter, const QString& defaultSuffix) = 0;
  // Open dialog for one existing file of any kind; empty when cancelled.
  virtual QString OpenFile(QWidget* parent, const QString& title, const QString& folder,
                           const QString& filter, const QString& defaultSuffix) = 0;
  // Colour dialog starting at Initial; empty when cancelled.
  virtual std::optional<QColor> ChooseColor(QWidget* parent, const QColor& initial) = 0;
  // The start dialog (TFrmSaveMsg): empty when cancelled, else true for
  // numbered output names (rename), false for overwriting.
  virtual std::optional<bool> AskStart(QWidget* parent, const TLanguage& language,
                                       const QString& caption, const QString& message) = 0;
  // The end dialog (TFrmEndMsg), modal; its open-folder button runs
  // OpenFolder and leaves the dialog open.
  virtual void ShowEnd(QWidget* parent, const TLanguage& language, const QString& caption,
                       const QString& message, const QString& folder,
                       const std::function<void()>& openFolder) = 0;
  // The text watermark editor, created and filled, shown modally; true when
  // it was closed with OK.
  virtual bool RunTextWatermark(TFrmTextWatermark& editor) = 0;
};

// What the program asks of the desktop: documents, folders, other programs.
class TShell {
 public:
  virtual ~TShell() = default;
  virtual bool OpenUrl(const QUrl& url) = 0;
  // Starts Program with Arguments (never through a shell), without waiting.
  virtual bool StartDetached(const QString& program, const QStringList& arguments) = 0;
  // Shows the file manager with Path selected; false when no file manager
  // offers that.
  virtual bool SelectInFileManager(const QString& path) = 0;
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
  QString OpenImageFile(QWidget* parent, const QString& title, const QString& folder,
                        const QString& filter) override;
  QString SaveFile(QWidget* parent, const QString& title, const QString& folder,
                   const QString& filter, const QString& defaultSuffix) override;
  QString OpenFile(QWidget* parent, const QString& title, const QString& folder,
                   const QString& filter, const QString& defaultSuffix) override;
  std::optional<QColor> ChooseColor(QWidget* parent, const QColor& initial) override;
  std::optional<bool> AskStart(QWidget* parent, const TLanguage& language, const QString& caption,
                               const QString& message) override;
  void ShowEnd(QWidget* parent, const TLanguage& language, const QString& caption,
               const QString& message, const QString& folder,
               const std::function<void()>& openFolder) override;
  bool RunTextWatermark(TFrmTextWatermark& editor) override;
};

// The file dialog the save and open dialogs show: title, starting folder, a
// filter as QtFileFilter reads it, and the suffix a name without one gets.
QFileDialog* NewFileDialog(QWidget* parent, bool save, const QString& title, const QString& folder,
                           const QString& filter, const QString& defaultSuffix);

// A filter of the form "description|patterns|description|patterns" as Qt's
// file dialogs take it ("description (p1 p2);;...").
QString QtFileFilter(const QString& filter);

class TDesktopShell final : public TShell {
 public:
  bool OpenUrl(const QUrl& url) override;
  bool StartDetached(const QString& program, const QStringList& arguments) override;
  bool SelectInFileManager(const QString& path) override;
};

}  // namespace ardenvale::app
