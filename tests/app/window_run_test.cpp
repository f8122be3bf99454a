// Runs from the window through the engine's parallel run: the same names and
// bytes as one file at a time, a stop that leaves only whole files, merged
// output, the result column, and the questions asked before a run.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QThread>
#include <algorithm>

#include "app/source_list.h"
#include "engine/options.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"
#include "tests/app/panels_test_util.h"

namespace ardenvale::app::test {
namespace {

class WindowRunTest : public PanelsTest {
 protected:
  void SetUp() override {
    PanelsTest::SetUp();
    SetOutput(QStringLiteral("out"));
    Find<QComboBox>("ComboBoxType")->setCurrentIndex(engine::ofPNG);
  }
  void SetOutput(const QString& relative) {
    out_ = HomePath(relative);
    QDir().mkpath(out_);
    Find<QComboBox>("ComboBoxPath")->setEditText(out_);
  }
  // Twenty sources. Twice ten names in two folders, so renaming numbers
  // them, or twenty names in one; sizes differ so every output has its own
  // bytes.
  QStringList AddTwenty(bool twoFolders, int scale = 1) {
    QDir().mkpath(HomePath(QStringLiteral("images/sub")));
    QStringList paths;
    for (int i = 0; i < 20; ++i) {
      const bool sub = twoFolders && i % 2 == 1;
      const int n = twoFolders ? i / 2 : i;
      paths << MakeImage((sub ? QStringLiteral("sub/") : QString()) +
                             QStringLiteral("p%1.bmp").arg(n, 2, 10, QLatin1Char('0')),
                         scale * (8 + i), scale * (5 + 2 * i));
    }
    EXPECT_EQ(window_->AddSourceFiles(paths, 0), 0);
    return paths;
  }
  // Every file in the output folder, hidden ones too, with its bytes.
  QMap<QString, QByteArray> Contents() const {
    QMap<QString, QByteArray> files;
    for (const QFileInfo& f :
         QDir(out_).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
      QFile file(f.absoluteFilePath());
      EXPECT_TRUE(file.open(QIODevice::ReadOnly));
      files.insert(f.fileName(), file.readAll());
    }
    return files;
  }
  QStringList Statuses() const {
    QStringList s;
    for (int i = 0; i < window_->EntryCount(); ++i) s << window_->Entry(i)->text(scStatus);
    return s;
  }
  QString out_;
};

TEST_F(WindowRunTest, ParallelRunGivesTheNamesAndBytesOfAOneJobRun) {
  AddTwenty(true);
  // The window converts as many files at a time as there are cores unless
  // the settings lower it.
  EXPECT_EQ(Run().Jobs(), std::max(1, QThread::idealThreadCount()));
  window_->SetRunJobs(1);
  EXPECT_EQ(Run().Jobs(), 1);
  dialogs_->StartAnswer = true;  // rename: names are numbered
  ASSERT_TRUE(Run().Start());
  const QMap<QString, QByteArray> serial = Contents();
  const QStringList serialStatus = Statuses();
  ASSERT_EQ(serial.size(), 20);
  EXPECT_TRUE(serial.contains(QStringLiteral("p00-001.png")));
  EXPECT_TRUE(serial.contains(QStringLiteral("p00-002.png")));

  SetOutput(QStringLiteral("out-parallel"));
  window_->SetRunJobs(0);
  ASSERT_TRUE(Run().Start());
  EXPECT_EQ(Contents(), serial);
  EXPECT_EQ(Statuses(), serialStatus);
  EXPECT_EQ(dialogs_->EndShown.size(), 2);
}

TEST_F(WindowRunTest, TheSettingsFileMayLowerTheFilesConvertedAtATime) {
  const int cores = std::max(1, QThread::idealThreadCount());
  const std::pair<const char*, int> cases[] = {
      {"Jobs=1", 1}, {"Jobs=0", cores}, {"Jobs=-3", cores}, {"Jobs=100000", cores}};
  for (const auto& [line, expected] : cases) {
    CloseWindow();
    WriteFile(QStringLiteral("Convert.ini"), QByteArray("[CONVERT]\n") + line + "\n");
    OpenWindow();
    EXPECT_EQ(Run().Jobs(), expected) << line;
  }
  // The window keeps a line it never writes itself.
  CloseWindow();
  EXPECT_TRUE(ReadFile(QStringLiteral("Convert.ini")).contains("Jobs=100000"));
  OpenWindow();
}

TEST_F(WindowRunTest, StoppingMidRunLeavesOnlyWholeOutputsOfTheFirstEntries) {
  const QStringList paths = AddTwenty(false, 12);
  window_->SetRunJobs(2);
  int started = 0;
  QObject::connect(&Run(), &TRunController::EntryStarted, window_.get(), [&] {
    if (++started == 6) Run().RequestCancel();
  });
  prompt_->Answers = {true};
  dialogs_->StartAnswer = false;  // overwrite: plain names
  EXPECT_FALSE(Run().Start());
  ASSERT_FALSE(prompt_->Shown.empty());
  EXPECT_EQ(prompt_->Shown.back().Text, Msg("MS_Canceled"));

  // No entry starts after the stop was asked for, and the entries in hand
  // were finished: the outputs are those of the first six entries, each a
  // complete image, and nothing else is left in the folder.
  const QMap<QString, QByteArray> files = Contents();
  QStringList expected;
  for (int i = 0; i < 6; ++i)
    expected << QFileInfo(paths[i]).completeBaseName() + QStringLiteral(".png");
  EXPECT_EQ(files.keys(), expected);
  const QStringList statuses = Statuses();
  for (int i = 0; i < paths.size(); ++i) {
    if (i < 6)
      EXPECT_EQ(statuses[i], Msg("MS_StConverted") + QStringLiteral(": ") + expected[i]) << i;
    else
      EXPECT_EQ(statuses[i], Msg("MS_StSkipped")) << i;
  }
  int index = 0;
  for (auto it = files.begin(); it != files.end(); ++it, ++index) {
    TPxBitmap image;
    TImageIO io(&image);
    EXPECT_TRUE(
        io.LoadFromFile(QFile::encodeName(out_ + QLatin1Char('/') + it.key()).toStdString(), false))
        << it.key().toStdString();
    EXPECT_EQ(image.Width(), 12 * (8 + index));
    EXPECT_EQ(image.Height(), 12 * (5 + 2 * index));
  }
}

TEST_F(WindowRunTest, MergedRunWritesOneFileAndReportsIt) {
  for (const char* name : {"m1.bmp", "m2.bmp", "m3.bmp"})
    ASSERT_EQ(window_->AddSourceFiles({MakeImage(QString::fromLatin1(name), 20, 10)}, 0), 0);
  Find<QComboBox>("ComboBoxType")->setCurrentIndex(engine::ofTIFF);
  auto* inOne = Find<QCheckBox>("CheckBoxInOne");
  ASSERT_TRUE(inOne->isVisibleTo(window_.get()));
  inOne->setChecked(true);
  window_->SetRunJobs(0);
  dialogs_->StartAnswer = false;
  dialogs_->PressOpenFolder = true;
  ASSERT_TRUE(Run().Start());
  const QStringList files = Contents().keys();
  ASSERT_EQ(files.size(), 1);
  const QString merged = out_ + QLatin1Char('/') + files[0];
  EXPECT_EQ(files[0], QStringLiteral("m1.tif"));
  EXPECT_EQ(ImageCountInFile(QFile::encodeName(merged).toStdString()), 3);
  // The end dialog's open-folder button shows the merged file.
  ASSERT_EQ(dialogs_->EndShown.size(), 1);
  EXPECT_EQ(shell_.Selected, QStringList{merged});
  for (const QString& s : Statuses())
    EXPECT_EQ(s, Msg("MS_StConverted") + QStringLiteral(": m1.tif"));
}

TEST_F(WindowRunTest, ResultColumnTellsConvertedFailedAndUntouchedEntries) {
  QStringList paths;
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
    paths << MakeImage(QString::fromLatin1(name), 16, 8);
  ASSERT_EQ(window_->AddSourceFiles(paths, 0), 0);
  window_->Entry(2)->SetTicked(false);
  QFile cut(paths[0]);
  ASSERT_TRUE(cut.resize(40));
  dialogs_->StartAnswer = false;
  EXPECT_FALSE(Run().Start());
  const QStringList s = Statuses();
  EXPECT_TRUE(s[0].startsWith(Msg("MS_StFailed") + QStringLiteral(": "))) << s[0].toStdString();
  EXPECT_GT(s[0].size(), (Msg("MS_StFailed") + QStringLiteral(": ")).size());
  EXPECT_EQ(window_->Entry(0)->Status(), TEntryStatus::Failed);
  EXPECT_EQ(s[1], Msg("MS_StConverted") + QStringLiteral(": b.png"));
  EXPECT_EQ(window_->Entry(1)->toolTip(scStatus), out_ + QStringLiteral("/b.png"));
  EXPECT_TRUE(s[2].isEmpty());
  // The next run starts with a clean column.
  ASSERT_TRUE(QFile::remove(paths[0]));
  window_->Entry(0)->SetTicked(false);
  EXPECT_TRUE(Run().Start());
  EXPECT_TRUE(Statuses()[0].isEmpty());
}

TEST_F(WindowRunTest, ReplacingItsOwnSourcesNeedsTheUsersWord) {
  QStringList paths;
  for (const char* name : {"a.bmp", "b.bmp"}) paths << MakeImage(QString::fromLatin1(name), 16, 8);
  ASSERT_EQ(window_->AddSourceFiles(paths, 0), 0);
  const QByteArray before = ReadFile(QStringLiteral("images/a.bmp"));
  Find<QComboBox>("ComboBoxPath")->setEditText(HomePath(QStringLiteral("images")));
  Find<QComboBox>("ComboBoxType")->setCurrentIndex(engine::ofBMP);
  dialogs_->StartAnswer = false;  // overwrite
  prompt_->Answers = {false};
  EXPECT_FALSE(Run().Start());
  ASSERT_EQ(prompt_->Shown.size(), 1u);
  EXPECT_EQ(prompt_->Shown[0].Kind, QStringLiteral("question"));
  EXPECT_EQ(prompt_->Shown[0].Text,
            QString(Msg("MS_ReplaceSources")).replace(QStringLiteral("%1"), QStringLiteral("2")));
  EXPECT_TRUE(dialogs_->EndShown.isEmpty());
  EXPECT_EQ(ReadFile(QStringLiteral("images/a.bmp")), before);

  // Renaming replaces nothing and asks nothing; another format neither.
  prompt_->Shown.clear();
  dialogs_->StartAnswer = true;
  EXPECT_TRUE(Run().Start());
  Find<QComboBox>("ComboBoxType")->setCurrentIndex(engine::ofPNG);
  dialogs_->StartAnswer = false;
  EXPECT_TRUE(Run().Start());
  for (const TShownMessage& m : prompt_->Shown) EXPECT_NE(m.Kind, QStringLiteral("question"));

  // Yes goes ahead.
  Find<QComboBox>("ComboBoxType")->setCurrentIndex(engine::ofBMP);
  prompt_->Answers = {true};
  EXPECT_TRUE(Run().Start());
}

TEST_F(WindowRunTest, MissingFolderIsCreatedOnTheUsersWord) {
  AddTwenty(false);
  const QString missing = HomePath(QStringLiteral("new/folder"));
  Find<QComboBox>("ComboBoxPath")->setEditText(missing);
  prompt_->Answers = {true};
  dialogs_->StartAnswer = false;
  EXPECT_TRUE(Run().Start());
  EXPECT_EQ(QDir(missing).entryList(QDir::Files).size(), 20);
}

TEST_F(WindowRunTest, ExitDuringARunWithAFailureClosesOnceStopped) {
  QStringList paths;
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
    paths << MakeImage(QString::fromLatin1(name), 16, 8);
  ASSERT_EQ(window_->AddSourceFiles(paths, 0), 0);
  QFile cut(paths[0]);
  ASSERT_TRUE(cut.resize(40));
  window_->SetRunJobs(2);
  window_->show();
  QObject::connect(&Run(), &TRunController::EntryStarted, window_.get(), [&](const QString& name) {
    if (name == QStringLiteral("b.bmp")) Find<QAction>("M_Close")->trigger();
  });
  prompt_->Answers = {true};
  dialogs_->StartAnswer = false;
  EXPECT_FALSE(Run().Start());
  EXPECT_TRUE(window_->isVisible());
  // The failure is still reported; then the window closes.
  ASSERT_FALSE(prompt_->Shown.empty());
  EXPECT_EQ(prompt_->Shown.back().Kind, QStringLiteral("error"));
  QApplication::processEvents();
  EXPECT_FALSE(window_->isVisible());
}

}  // namespace
}  // namespace ardenvale::app::test
