// The Start command from the window: the start checks, the start dialog, a
// run with a missing source, cancelling with the stop question, the reports
// and the open-folder button of the end dialog.

#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "app/frm_end_msg.h"
#include "app/source_list.h"
#include "engine/options.h"
#include "tests/app/panels_test_util.h"

namespace ardenvale::app::test {
namespace {

// Each test drives Start from the window's own widgets and then compares three things: the files
// in the output folder, the message boxes recorded by prompt_ and the dialogs recorded by
// dialogs_. Start returns only when the run is over, so actions during a run are hooked to
// EntryStarted.
class RunTest : public PanelsTest {
 protected:
  void SetUp() override {
    PanelsTest::SetUp();
    out_ = HomePath(QStringLiteral("out"));
    // The folder exists beforehand, so that a run does not stop to ask whether to create it.
    QDir().mkpath(out_);
    SetFolder(out_);
    Find<QComboBox>("ComboBoxType")->setCurrentIndex(engine::ofPNG);
  }
  void SetFolder(const QString& folder) { Find<QComboBox>("ComboBoxPath")->setEditText(folder); }
  // Returns the paths so that a test can delete or damage a file after it was listed, which is
  // when the run has to cope with it.
  QStringList AddThree() {
    QStringList paths;
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
      paths << MakeImage(QString::fromLatin1(name), 16, 8);
    EXPECT_EQ(window_->AddSourceFiles(paths, 0), 0);
    return paths;
  }
  // Sorted by name, so results can be compared with a fixed list.
  QStringList Outputs() const { return QDir(out_).entryList(QDir::Files, QDir::Name); }
  // Message boxes other than the stop questions.
  std::vector<TShownMessage> Reports() const {
    std::vector<TShownMessage> reports;
    for (const TShownMessage& m : prompt_->Shown)
      if (m.Kind != QLatin1String("question")) reports.push_back(m);
    return reports;
  }
  // Also checks the wording of each question, so it fits only tests in which the stop question is
  // the one asked.
  int Questions() const {
    int n = 0;
    for (const TShownMessage& m : prompt_->Shown)
      if (m.Kind == QLatin1String("question")) {
        EXPECT_EQ(m.Caption, Msg("MS_Confirm"));
        EXPECT_EQ(m.Text, Msg("MS_StopConvert"));
        ++n;
      }
    return n;
  }

  // The output folder, an existing folder under the test's home.
  QString out_;
};

TEST_F(RunTest, StartChecksStopTheCommandWithTheirMessage) {
  // The record is cleared first, so the single message expected belongs to this Start alone.
  auto check = [this](const QString& expected) {
    prompt_->Shown.clear();
    EXPECT_FALSE(Run().Start());
    ASSERT_EQ(prompt_->Shown.size(), 1u);
    EXPECT_EQ(prompt_->Shown[0].Kind, QStringLiteral("info"));
    EXPECT_EQ(prompt_->Shown[0].Caption, Msg("MS_Info"));
    EXPECT_EQ(prompt_->Shown[0].Text, expected);
  };
  // The checks run in a fixed order and the first that fails ends the command: no entries, nothing
  // ticked, then the folder. Each step below removes the cause of the message before it to reach
  // the next.
  check(Msg("MS_AddSource"));
  AddThree();
  window_->SelectNone();
  check(Msg("MS_SelSource"));
  window_->SelectAll();
  // A missing folder is offered for creation; declining ends the command
  // without making it.
  const QString missing = HomePath(QStringLiteral("missing/deeper"));
  SetFolder(missing);
  prompt_->Shown.clear();
  prompt_->Answers = {false};
  EXPECT_FALSE(Run().Start());
  ASSERT_EQ(prompt_->Shown.size(), 1u);
  EXPECT_EQ(prompt_->Shown[0].Kind, QStringLiteral("question"));
  EXPECT_EQ(prompt_->Shown[0].Text, missing + QLatin1Char('\n') + Msg("MS_CreateFolder"));
  EXPECT_FALSE(QFileInfo::exists(missing));
  // A folder that cannot be made is reported as missing.
  const QString impossible = QStringLiteral("/proc/no-such-folder/out");
  SetFolder(impossible);
  prompt_->Shown.clear();
  prompt_->Answers = {true};
  EXPECT_FALSE(Run().Start());
  // The question comes first, the report about the missing folder second.
  ASSERT_EQ(prompt_->Shown.size(), 2u);
  EXPECT_EQ(prompt_->Shown[1].Text, impossible + QLatin1Char('\n') + Msg("MS_NotExists"));

  // A folder this user cannot create files in.
  const QString locked = HomePath(QStringLiteral("locked"));
  QDir().mkpath(locked);
  // Root is not held back by these permission bits, so the loop below asks the system which folder
  // really refuses writing and uses /proc/1 as a second candidate. If neither does, this check is
  // skipped.
  QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
  QString unwritable;
  for (const QString& f : {locked, QStringLiteral("/proc/1")})
    if (QFileInfo(f).isDir() && ::access(QFile::encodeName(f).constData(), W_OK | X_OK) != 0) {
      unwritable = f;
      break;
    }
  if (!unwritable.isEmpty()) {
    SetFolder(unwritable);
    check(unwritable + QLatin1Char('\n') + Msg("MS_NotWrite"));
  }
  // Gives the write permission back so that no locked folder is left in the test's home.
  QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // None of the failed checks may get as far as the start dialog.
  EXPECT_TRUE(dialogs_->StartAsked.isEmpty());

  // Cancelling the start dialog ends the command without a run.
  SetFolder(out_);
  prompt_->Shown.clear();
  // An empty answer stands for a cancelled dialog. True and false both start a run and differ in
  // how the outputs are named.
  dialogs_->StartAnswer.reset();
  EXPECT_FALSE(Run().Start());
  ASSERT_EQ(dialogs_->StartAsked.size(), 1);
  EXPECT_EQ(dialogs_->StartAsked[0].Caption, Msg("MS_Info"));
  EXPECT_EQ(dialogs_->StartAsked[0].Text, Msg("MS_SaveTo") + QLatin1Char('\n') + out_);
  EXPECT_TRUE(prompt_->Shown.empty());
  EXPECT_TRUE(Outputs().isEmpty());
}

TEST_F(RunTest, MissingSourceIsListedAloneWhileTheOthersAreConverted) {
  const QStringList paths = AddThree();
  // A copy taken before the run, to be compared with the history after it.
  const QStringList before = window_->PathHistory();
  // Listed first and removed afterwards, so it is the run and not the list that finds it missing.
  ASSERT_TRUE(QFile::remove(paths[1]));
  dialogs_->StartAnswer = true;
  // One failed file makes the result false, yet the run goes on: the outputs of a and c are both
  // there.
  EXPECT_FALSE(Run().Start());
  EXPECT_EQ(Outputs(), (QStringList{QStringLiteral("a-001.png"), QStringLiteral("c-001.png")}));
  const std::vector<TShownMessage> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Kind, QStringLiteral("error"));
  EXPECT_EQ(reports[0].Caption, Msg("MS_Error"));
  // Each failed file with the reason it failed.
  EXPECT_EQ(reports[0].Text, Msg("MS_Fail") + QStringLiteral(":\n") + paths[1] +
                                 QStringLiteral(": I/O error: No such file or directory"));
  // The error box takes the place of the end dialog.
  EXPECT_TRUE(dialogs_->EndShown.isEmpty());
  // Only a successful run moves the folder up the history.
  EXPECT_EQ(window_->PathHistory(), before);
  // The window is usable again.
  for (const char* name : {"PanelLeft", "PanelRight", "PanelBtns"})
    EXPECT_TRUE(Find<QWidget>(name)->isEnabled()) << name;
  EXPECT_FALSE(Find<QWidget>("PanelState")->isVisible());
  EXPECT_TRUE(Find<QAction>("M_Start")->isEnabled());
}

TEST_F(RunTest, SuccessfulRunShowsTheEndDialogAndMovesTheFolderUp) {
  AddThree();
  // An entry that is listed but not ticked is left out of the run.
  window_->Entry(1)->SetTicked(false);
  dialogs_->StartAnswer = false;  // overwrite: plain names
  // The temporary QFile closes at the end of the statement and leaves an empty c.png. A size above
  // zero after the run shows that it was overwritten.
  ASSERT_TRUE(QFile(out_ + QStringLiteral("/c.png")).open(QIODevice::WriteOnly));
  dialogs_->PressOpenFolder = true;
  EXPECT_TRUE(Run().Start());
  EXPECT_EQ(Outputs(), (QStringList{QStringLiteral("a.png"), QStringLiteral("c.png")}));
  EXPECT_GT(QFileInfo(out_ + QStringLiteral("/c.png")).size(), 0);
  EXPECT_TRUE(Reports().empty());
  ASSERT_EQ(dialogs_->EndShown.size(), 1);
  EXPECT_EQ(dialogs_->EndShown[0].Caption, Msg("MS_Info"));
  // The recorded text joins the message and the folder with a bar.
  EXPECT_EQ(dialogs_->EndShown[0].Text, Msg("MS_Succeed") + QLatin1Char('|') + out_);
  // The open-folder button selects the last output.
  EXPECT_EQ(shell_.Selected, QStringList{out_ + QStringLiteral("/c.png")});
  // value(0) gives an empty string for an empty list, so a missing entry fails the comparison
  // instead of stopping the program.
  EXPECT_EQ(window_->PathHistory().value(0), out_);
}

TEST_F(RunTest, CancelAsksBeforeTheNextEntryNoGoesOnYesStops) {
  AddThree();
  QStringList started;
  bool lockedDuringRun = false;
  // Called from inside Start each time an entry begins, which makes it the place to look at the
  // window while it is locked.
  QObject::connect(&Run(), &TRunController::EntryStarted, window_.get(), [&](const QString& name) {
    started << name;
    // Set anew for each entry, so the check after the run sees the state at the last one started.
    // The bar's maximum of 600 comes to 200 for each of the three entries.
    lockedDuringRun =
        Find<QWidget>("PanelState")->isVisible() && !Find<QWidget>("PanelLeft")->isEnabled() &&
        !Find<QWidget>("PanelRight")->isEnabled() && !Find<QWidget>("PanelBtns")->isEnabled() &&
        !Find<QAction>("M_Start")->isEnabled() && !Find<QAction>("M_AddSourceFiles")->isEnabled() &&
        !Find<QMenu>("M_Operate")->menuAction()->isEnabled() &&
        Find<QLabel>("LabelState")->text() == Msg("MS_Press") + "... " + name &&
        Find<QProgressBar>("ProgressBarDo")->maximum() == 600;
    // A second Start while running does nothing.
    EXPECT_FALSE(Run().Start());
    // The click does not interrupt the entry in hand. The question comes before the next one, so a
    // file that was begun is still written.
    Find<QPushButton>("BtnCancel")->click();
  });
  // The no after a.bmp lets b.bmp start, whose click asks again. The yes then stops the run before
  // c.bmp, which leaves two questions, two started entries and two outputs.
  prompt_->Answers = {false, true};
  // The check of PanelState uses isVisible, which needs a window that is shown.
  window_->show();
  EXPECT_FALSE(Run().Start());
  EXPECT_TRUE(lockedDuringRun);
  EXPECT_EQ(started, (QStringList{QStringLiteral("a.bmp"), QStringLiteral("b.bmp")}));
  EXPECT_EQ(Questions(), 2);
  EXPECT_EQ(Outputs(), (QStringList{QStringLiteral("a-001.png"), QStringLiteral("b-001.png")}));
  const std::vector<TShownMessage> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Kind, QStringLiteral("info"));
  EXPECT_EQ(reports[0].Caption, Msg("MS_Info"));
  EXPECT_EQ(reports[0].Text, Msg("MS_Canceled"));
  EXPECT_TRUE(dialogs_->EndShown.isEmpty());
  EXPECT_TRUE(Find<QAction>("M_Start")->isEnabled());
  EXPECT_TRUE(Find<QMenu>("M_Operate")->menuAction()->isEnabled());
}

TEST_F(RunTest, FailuresOutrankTheCancelNotice) {
  const QStringList paths = AddThree();
  // The first entry fails and the run is then cancelled before the second, so both kinds of report
  // would be due.
  ASSERT_TRUE(QFile::remove(paths[0]));
  QObject::connect(&Run(), &TRunController::EntryStarted, window_.get(),
                   [&] { Find<QPushButton>("BtnCancel")->click(); });
  prompt_->Answers = {true};
  EXPECT_FALSE(Run().Start());
  EXPECT_EQ(Questions(), 1);
  const std::vector<TShownMessage> reports = Reports();
  // Only the failure is reported; the cancel notice is dropped.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Text, Msg("MS_Fail") + QStringLiteral(":\n") + paths[0] +
                                 QStringLiteral(": I/O error: No such file or directory"));
}

TEST_F(RunTest, TheFailureBoxGivesEachFileItsOwnReason) {
  const QStringList paths = AddThree();
  // One file is cut short, another no longer holds an image at all.
  QFile cut(paths[0]);
  // A BMP usually begins with 54 bytes of headers, so 40 bytes end inside them. Whether that
  // counts as truncated or as corrupt depends on the reader, and both are accepted below.
  ASSERT_TRUE(cut.resize(40));
  QFile junk(paths[2]);
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
  junk.write("This file holds a line of text, not an image, and is longer than a header.");
  junk.close();
  dialogs_->StartAnswer = true;
  EXPECT_FALSE(Run().Start());
  EXPECT_EQ(Outputs(), (QStringList{QStringLiteral("b-001.png")}));
  const std::vector<TShownMessage> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const QStringList lines = reports[0].Text.split(QLatin1Char('\n'));
  // A heading and one line for each failed file, in the order of the list.
  ASSERT_EQ(lines.size(), 3) << reports[0].Text.toStdString();
  EXPECT_EQ(lines[0], Msg("MS_Fail") + QLatin1Char(':'));
  EXPECT_TRUE(lines[1].startsWith(paths[0] + QStringLiteral(": truncated data")) ||
              lines[1].startsWith(paths[0] + QStringLiteral(": corrupt data")))
      << lines[1].toStdString();
  // Only the start is compared, so further detail may follow the reason.
  EXPECT_TRUE(lines[2].startsWith(paths[2] + QStringLiteral(": corrupt data")))
      << lines[2].toStdString();
}

TEST_F(RunTest, ClosingTheWindowDuringARunStopsItThenCloses) {
  AddThree();
  window_->show();
  // Starts as true, so the check below also fails if the slot is never called.
  bool closedAtOnce = true;
  QObject::connect(&Run(), &TRunController::EntryStarted, window_.get(),
                   [&] { closedAtOnce = window_->close(); });
  prompt_->Answers = {true};
  EXPECT_FALSE(Run().Start());
  // The close waited for the run: one question, the entry in hand finished,
  // the cancel notice shown, then the window closed.
  EXPECT_FALSE(closedAtOnce);
  EXPECT_EQ(Questions(), 1);
  EXPECT_EQ(Outputs(), QStringList{QStringLiteral("a-001.png")});
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].Text, Msg("MS_Canceled"));
  // Gives a close that is still waiting in the event queue the chance to happen.
  QApplication::processEvents();
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(RunTest, AnsweringGoOnToTheCloseKeepsTheRunAndTheWindow) {
  AddThree();
  window_->show();
  // Only the first entry tries to close the window. The single answer below covers one question,
  // and the later entries must go on without another.
  bool asked = false;
  QObject::connect(&Run(), &TRunController::EntryStarted, window_.get(), [&] {
    if (!asked) window_->close();
    asked = true;
  });
  prompt_->Answers = {false};
  // The declined close leaves no trace: the run counts as successful and all three files are
  // written.
  EXPECT_TRUE(Run().Start());
  EXPECT_EQ(Outputs().size(), 3);
  // A close still waiting in the queue would take effect here, so the window is checked only
  // afterwards.
  QApplication::processEvents();
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(RunTest, TerminationStopsTheRunWithoutQuestionsAndClosesTheWindow) {
  AddThree();
  window_->show();
  QObject::connect(&Run(), &TRunController::EntryStarted, window_.get(),
                   [&] { Run().RequestTermination(); });
  EXPECT_FALSE(Run().Start());
  EXPECT_EQ(Questions(), 0);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(Outputs(), QStringList{QStringLiteral("a-001.png")});
  QApplication::processEvents();
  EXPECT_FALSE(window_->isVisible());
  // Without a run the window closes at once.
  window_->show();
  // The window is checked straight after the call, without handling events, so the close has to
  // happen within it.
  Run().RequestTermination();
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(RunTest, NoOutputFormatTouchesNoFileAndEndsWithTheEndDialog) {
  AddThree();
  // Index -1 leaves the type list without a choice. The run then counts as successful although
  // nothing is written.
  Find<QComboBox>("ComboBoxType")->setCurrentIndex(-1);
  EXPECT_TRUE(Run().Start());
  EXPECT_TRUE(Outputs().isEmpty());
  EXPECT_EQ(dialogs_->EndShown.size(), 1);
}

TEST_F(RunTest, OpenFolderSelectsTheLastOutputOrOpensTheFolder) {
  const QString file = out_ + QStringLiteral("/x.png");
  const QString odd = out_ + QStringLiteral("/x,1.png");
  // Empty files are enough, as only their presence matters here.
  for (const QString& f : {file, odd}) ASSERT_TRUE(QFile(f).open(QIODevice::WriteOnly));
  // Records what it is asked to do in shell_, so no file manager opens during the test.
  TFakeShell shell(shell_);
  EXPECT_TRUE(OpenOutputLocation(shell, out_, file));
  EXPECT_EQ(shell_.Selected, QStringList{file});
  EXPECT_TRUE(shell_.Urls.isEmpty());
  // A comma, a missing file, or no file manager: the folder opens.
  for (const QString& last : {odd, out_ + QStringLiteral("/gone.png"), QString()}) {
    // Cleared in each pass, so the single address found belongs to this call.
    shell_.Urls.clear();
    EXPECT_TRUE(OpenOutputLocation(shell, out_, last)) << last.toStdString();
    EXPECT_EQ(shell_.Urls, QList<QUrl>{QUrl::fromLocalFile(out_)});
  }
  // Stands for a system where no file can be selected. The file exists and has a plain name, so
  // this alone makes the folder open instead.
  shell_.CanSelect = false;
  shell_.Urls.clear();
  EXPECT_TRUE(OpenOutputLocation(shell, out_, file));
  EXPECT_EQ(shell_.Urls, QList<QUrl>{QUrl::fromLocalFile(out_)});
  // Without the folder there is nothing to open, and the result tells the caller so.
  EXPECT_FALSE(OpenOutputLocation(shell, HomePath(QStringLiteral("nowhere")), QString()));
}

}  // namespace
}  // namespace ardenvale::app::test
