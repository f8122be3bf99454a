#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "app/frm_convert.h"
#include "app/prompt.h"

namespace ardenvale::app::test {

// A message box as a test saw it.
struct TShownMessage {
  QString Kind;  // "info", "warning", "error", "question"
  QString Caption;
  QString Text;
};

// Records every message box; questions take the queued answers (No when
// none is queued).
class TFakePrompt final : public TPrompt {
 public:
  void Info(QWidget*, const QString& c, const QString& t) override { Add("info", c, t); }
  void Warning(QWidget*, const QString& c, const QString& t) override { Add("warning", c, t); }
  void Error(QWidget*, const QString& c, const QString& t) override { Add("error", c, t); }
  bool Question(QWidget*, const QString& c, const QString& t) override;

  std::vector<TShownMessage> Shown;
  std::deque<bool> Answers;

 private:
  void Add(const char* kind, const QString& c, const QString& t) {
    Shown.push_back({QString::fromLatin1(kind), c, t});
  }
};

class TFakeDialogs final : public TDialogs {
 public:
  std::optional<int> AskPages(QWidget*, const TLanguage&, int pageCount, int page) override {
    AskedPageCount = pageCount;
    AskedPage = page;
    return PagesAnswer;
  }
  QString BrowseFolder(QWidget*, const QString& start) override {
    BrowseStart = start;
    return BrowseAnswer;
  }
  TOpenResult OpenImageFiles(QWidget*, const QString&, const QString&, const QString&) override {
    return OpenAnswer;
  }
  QString OpenImageFile(QWidget*, const QString& title, const QString& folder,
                        const QString& filter) override {
    OpenFileAsked << TFileAsked{title, folder, filter};
    return OpenFileAnswer;
  }
  QString SaveFile(QWidget*, const QString& title, const QString& folder, const QString& filter,
                   const QString&) override {
    SaveFileAsked << TFileAsked{title, folder, filter};
    return SaveFileAnswer;
  }
  QString OpenFile(QWidget*, const QString& title, const QString& folder, const QString& filter,
                   const QString&) override {
    OpenPlainAsked << TFileAsked{title, folder, filter};
    return OpenPlainAnswer;
  }
  bool RunTextWatermark(TFrmTextWatermark& editor) override {
    ++TextWatermarkRuns;
    return TextWatermarkAnswer && TextWatermarkAnswer(editor);
  }
  std::optional<QColor> ChooseColor(QWidget*, const QColor& initial) override {
    ColorAsked << initial;
    return ColorAnswer;
  }
  std::optional<bool> AskStart(QWidget*, const TLanguage&, const QString& caption,
                               const QString& message) override {
    StartAsked << TShownMessage{QStringLiteral("start"), caption, message};
    return StartAnswer;
  }
  void ShowEnd(QWidget*, const TLanguage&, const QString& caption, const QString& message,
               const QString& folder, const std::function<void()>& openFolder) override {
    EndShown << TShownMessage{QStringLiteral("end"), caption, message + QLatin1Char('|') + folder};
    if (PressOpenFolder && openFolder) openFolder();
  }

  std::optional<int> PagesAnswer;
  int AskedPageCount = 0;
  int AskedPage = -1;
  QString BrowseAnswer;
  QString BrowseStart;
  TOpenResult OpenAnswer;

  struct TFileAsked {
    QString Title;
    QString Folder;
    QString Filter;
  };
  QList<TFileAsked> OpenFileAsked;
  QString OpenFileAnswer;
  QList<TFileAsked> SaveFileAsked;
  QString SaveFileAnswer;
  // The open dialog for files of any kind.
  QList<TFileAsked> OpenPlainAsked;
  QString OpenPlainAnswer;
  // The text watermark editor: the answer acts on the open editor and says
  // whether it was closed with OK; without one it is cancelled.
  std::function<bool(TFrmTextWatermark&)> TextWatermarkAnswer;
  int TextWatermarkRuns = 0;
  QList<QColor> ColorAsked;
  std::optional<QColor> ColorAnswer;
  // The start dialog's answer: empty cancels, true renames, false overwrites.
  QList<TShownMessage> StartAsked;
  std::optional<bool> StartAnswer = true;
  // End dialogs as caption and "message|folder"; the open-folder button is
  // pressed when PressOpenFolder is set.
  QList<TShownMessage> EndShown;
  bool PressOpenFolder = false;
};

// What the desktop was asked to do; kept by the fixture so it outlives the
// window (the update program may start while the window is destroyed).
struct TShellLog {
  QList<QUrl> Urls;
  QStringList Programs;
  QList<QStringList> Arguments;
  // Files the file manager was asked to select, and whether it can.
  QStringList Selected;
  bool CanSelect = true;
};

class TFakeShell final : public TShell {
 public:
  explicit TFakeShell(TShellLog& log) : log_(log) {}
  bool OpenUrl(const QUrl& url) override {
    log_.Urls << url;
    return true;
  }
  bool StartDetached(const QString& program, const QStringList& arguments) override {
    log_.Programs << program;
    log_.Arguments << arguments;
    return true;
  }
  bool SelectInFileManager(const QString& path) override {
    log_.Selected << path;
    return log_.CanSelect;
  }

 private:
  TShellLog& log_;
};

// A program folder of its own per test (ARDENVALE_HOME), with or without the
// shipped language files, and windows that answer through the fakes.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  QString Home() const { return home_->path(); }
  QString HomePath(const QString& relative) const;
  // Copies the shipped Languages folder into the program folder.
  void InstallLanguages();
  void WriteFile(const QString& relative, const QByteArray& content);
  QByteArray ReadFile(const QString& relative) const;
  // A 24-bit BMP of the given size in the program folder's "images" folder.
  QString MakeImage(const QString& name, int width, int height);

  // Creates the main window with the fakes installed.
  TFrmConvert& OpenWindow();
  // Destroys the window (writing its settings and caches).
  void CloseWindow();

  template <typename T>
  T* Find(const char* name) {
    return window_->findChild<T*>(QLatin1String(name));
  }

  std::unique_ptr<TFrmConvert> window_;
  TFakePrompt* prompt_ = nullptr;
  TFakeDialogs* dialogs_ = nullptr;
  TShellLog shell_;

 private:
  std::unique_ptr<QTemporaryDir> home_;
};

}  // namespace ardenvale::app::test
