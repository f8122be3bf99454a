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

  std::optional<int> PagesAnswer;
  int AskedPageCount = 0;
  int AskedPage = -1;
  QString BrowseAnswer;
  QString BrowseStart;
  TOpenResult OpenAnswer;
};

// What the desktop was asked to do; kept by the fixture so it outlives the
// window (the update program may start while the window is destroyed).
struct TShellLog {
  QList<QUrl> Urls;
  QStringList Programs;
  QList<QStringList> Arguments;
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
