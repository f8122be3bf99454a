/*
 * Gives each test a temporary program folder, named by ARDENVALE_HOME, and a main window whose
 * prompts, dialogs and desktop calls go to fakes. SetUp creates the Qt application on first use
 * and then the folder, so it has to run before the other helpers. OpenWindow hands the fakes to
 * the window but keeps plain pointers to the prompt and the dialogs, through which a test queues
 * answers and reads what was asked. The shell log belongs to the fixture and outlives the window.
 */
#include "tests/app/app_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <cstdlib>

#include "formats/register_formats.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"

// Fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace ardenvale::app::test {

namespace {

void EnsureApplication() {
  // QApplication keeps referring to argc and argv, so they must live as long as it does.
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  formats::RegisterBuiltinFormats();
}

bool CopyFolder(const QString& from, const QString& to) {
  QDir().mkpath(to);
  // Copies the files of one folder level only. QFile::copy does not overwrite, so an existing
  // target makes this return false.
  for (const QFileInfo& f : QDir(from).entryInfoList(QDir::Files | QDir::Hidden))
    if (!QFile::copy(f.absoluteFilePath(), QDir(to).filePath(f.fileName()))) return false;
  return true;
}

}  // namespace

bool TFakePrompt::Question(QWidget*, const QString& c, const QString& t) {
  Add("question", c, t);
  if (Answers.empty()) return false;
  const bool answer = Answers.front();
  Answers.pop_front();
  return answer;
}

void AppTest::SetUp() {
  EnsureApplication();
  home_ = std::make_unique<QTemporaryDir>();
  ASSERT_TRUE(home_->isValid());
  ASSERT_EQ(::setenv("ARDENVALE_HOME", QFile::encodeName(Home()).constData(), 1), 0);
  QDir(Home()).mkpath(QStringLiteral("Temp"));
  QDir(Home()).mkpath(QStringLiteral("images"));
}

void AppTest::TearDown() {
  // The window goes first, while its folder and ARDENVALE_HOME still exist, because closing writes
  // its settings there.
  window_.reset();
  ::unsetenv("ARDENVALE_HOME");
  home_.reset();
}

QString AppTest::HomePath(const QString& relative) const {
  return QDir(Home()).filePath(relative);
}

void AppTest::InstallLanguages() {
  ASSERT_TRUE(CopyFolder(QStringLiteral(ARDENVALE_SOURCE_DIR "/Languages"),
                         HomePath(QStringLiteral("Languages"))));
}

void AppTest::WriteFile(const QString& relative, const QByteArray& content) {
  const QString path = HomePath(relative);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(content);
}

QByteArray AppTest::ReadFile(const QString& relative) const {
  QFile f(HomePath(relative));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString AppTest::MakeImage(const QString& name, int width, int height) {
  TPxBitmap bitmap;
  // The ASSERT macros return without a value and so cannot be used in a function that returns a
  // path.
  EXPECT_TRUE(bitmap.Allocate(width, height, px24RGB));
  bitmap.Fill(128);
  const QString path = HomePath(QStringLiteral("images/") + name);
  TImageIO io(&bitmap);
  EXPECT_TRUE(io.SaveToFileBMP(QFile::encodeName(path).toStdString()));
  return path;
}

TFrmConvert& AppTest::OpenWindow() {
  window_ = std::make_unique<TFrmConvert>();
  auto prompt = std::make_unique<TFakePrompt>();
  auto dialogs = std::make_unique<TFakeDialogs>();
  auto shell = std::make_unique<TFakeShell>(shell_);
  // The pointers are taken before the moves below empty the unique_ptrs.
  prompt_ = prompt.get();
  dialogs_ = dialogs.get();
  window_->SetPrompt(std::move(prompt));
  window_->SetDialogs(std::move(dialogs));
  window_->SetShell(std::move(shell));
  return *window_;
}

void AppTest::CloseWindow() {
  // The fakes were handed to the window, so their pointers are cleared once it is gone.
  window_.reset();
  prompt_ = nullptr;
  dialogs_ = nullptr;
}

}  // namespace ardenvale::app::test
