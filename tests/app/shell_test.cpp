// Start-up and the window's commands: one instance, the update program, web
// addresses, the output folder commands, the option pages and the busy panel.

#include <unistd.h>
#include <csignal>

#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/single_instance.h"
#include "app/termination.h"
#include "app/web.h"
#include "tests/app/app_fixture.h"

namespace ardenvale::app::test {
namespace {

// Exercises start-up and the window's commands against recording doubles: shell_ collects the
// programs and addresses to be opened, prompt_ the messages shown, and dialogs_ returns a preset
// folder. Window tests put languages, the update program or settings into the program folder
// before OpenWindow(), because start-up reads them, then press buttons or call window methods and
// compare the records. The signal, instance lock and address tests need no window.
class ShellTest : public AppTest {
 protected:
  void InstallUpgrade() {
    WriteFile(QStringLiteral("upgrade"), "#!/bin/sh\n");
    QFile::setPermissions(HomePath(QStringLiteral("upgrade")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
};

TEST_F(ShellTest, ATerminationSignalReachesTheWindowThroughTheEventLoop) {
  // Must exist before the signal is raised, since SIGTERM's default action would end the whole
  // test process.
  TTerminationSignals termination;
  int requested = 0;
  QObject::connect(&termination, &TTerminationSignals::TerminationRequested, &termination,
                   [&] { ++requested; });
  EXPECT_EQ(TTerminationSignals::ExitStatus(), 0);
  // raise() returns only after the handler has run in this thread. A count still at 0 afterwards
  // therefore proves that the handler did not emit the signal itself.
  ASSERT_EQ(::raise(SIGTERM), 0);
  // The handler only wakes the loop; the window hears of it there.
  EXPECT_EQ(requested, 0);
  QEventLoop wait;
  // Connected after the counting lambda. Qt calls slots in the order of connection, so the count
  // is already raised when the loop quits.
  QObject::connect(&termination, &TTerminationSignals::TerminationRequested, &wait,
                   &QEventLoop::quit);
  // Bounds the wait: if the request never comes, the loop ends after five seconds and the count
  // check fails instead of the test hanging.
  QTimer::singleShot(5000, &wait, &QEventLoop::quit);
  if (requested == 0) wait.exec();
  EXPECT_EQ(requested, 1);
  // The shell convention for a process ended by a signal: 128 + 15 = 143 for SIGTERM.
  EXPECT_EQ(TTerminationSignals::ExitStatus(), 128 + SIGTERM);
}

TEST_F(ShellTest, SecondInstanceIsRefusedUntilTheFirstEnds) {
  // Held by pointer so that reset() can end the first instance in mid-test. Its destruction gives
  // up the lock, and the second object, refused before, may simply try again.
  auto first = std::make_unique<TSingleInstance>(Home());
  ASSERT_TRUE(first->Acquire());
  EXPECT_TRUE(first->LockPath().endsWith(QStringLiteral("QUELTAR_ZuzadIdovevuvo.lock")));
  TSingleInstance second(Home());
  EXPECT_FALSE(second.Acquire());
  first.reset();
  EXPECT_TRUE(second.Acquire());
}

TEST_F(ShellTest, UpdateProgramStartsAfterHalfASecondWithFiveItems) {
  InstallLanguages();
  InstallUpgrade();
  OpenWindow();
  auto* timer = Find<QTimer>("TimerUpgrade");
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 500);
  EXPECT_TRUE(timer->isSingleShot());
  // qWaitFor() keeps the event loop running, without which the timer could not fire. Three seconds
  // leave ample room for the 500 ms, and the assertion protects the front() call below.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shell_.Programs.isEmpty(); }, 3000));
  EXPECT_EQ(shell_.Programs, QStringList{HomePath(QStringLiteral("upgrade"))});
  const QStringList args = shell_.Arguments.front();
  // A leading number plus five items: product name, version, language, update address and home
  // page. Only the form of the number is checked, not its value.
  ASSERT_EQ(args.size(), 6);
  bool isNumber = false;
  args[0].toULongLong(&isNumber);
  EXPECT_TRUE(isNumber);
  EXPECT_EQ(args[1], QStringLiteral("Ardenvale"));
  EXPECT_EQ(args[2], QStringLiteral("7.1.1.0"));
  EXPECT_EQ(args[3], QStringLiteral("English"));
  EXPECT_TRUE(args[4].endsWith(QStringLiteral("/upgrade/upgrade-en.asp?id=orvx")));
  EXPECT_EQ(args[5], HomePageAddress(QStringLiteral("English")));
  CloseWindow();
  // Started once: Pos 0 means at start only.
  EXPECT_EQ(shell_.Programs.size(), 1);
}

TEST_F(ShellTest, UpdateProgramWithPosStartsAtExitAndPosIsNeverWritten) {
  InstallUpgrade();
  WriteFile(QStringLiteral("Convert.ini"), "[UPGRADE]\nPos=2\n[LANGUAGE]\nDefault=Chinese\n");
  OpenWindow();
  EXPECT_FALSE(Find<QTimer>("TimerUpgrade")->isActive());
  // Longer than the 500 ms start delay, so a start made at the wrong time would be recorded by
  // now.
  QTest::qWait(700);
  EXPECT_TRUE(shell_.Programs.isEmpty());
  // With a Pos other than 0 the start belongs to closing, so the record is filled only after this
  // call.
  CloseWindow();
  ASSERT_EQ(shell_.Programs.size(), 1);
  EXPECT_EQ(shell_.Arguments.front()[3], QStringLiteral("Chinese"));
  EXPECT_TRUE(
      shell_.Arguments.front()[4].endsWith(QStringLiteral("/upgrade/upgrade-cn.asp?id=orvx")));
  EXPECT_NE(ReadFile(QStringLiteral("Convert.ini")).indexOf("Pos=2"), -1);
}

TEST_F(ShellTest, MissingUpdateProgramIsIgnored) {
  // Pos=1 moves the start to closing, but no program was installed. Nothing may be recorded.
  WriteFile(QStringLiteral("Convert.ini"), "[UPGRADE]\nPos=1\n");
  OpenWindow();
  CloseWindow();
  EXPECT_TRUE(shell_.Programs.isEmpty());
}

TEST(WebAddresses, ChineseHasItsOwnServerAndPaths) {
  EXPECT_TRUE(
      HelpAddress(QStringLiteral("Chinese")).endsWith(QStringLiteral("/orvexstore_guide.html")));
  EXPECT_TRUE(HelpAddress(QStringLiteral("English"))
                  .endsWith(QStringLiteral("/picture-tools/zuzadidovevuvo_guide.html")));
  EXPECT_TRUE(HomePageAddress(QStringLiteral("English")).endsWith(QLatin1Char('/')));
  EXPECT_NE(HomePageAddress(QStringLiteral("Chinese")), HomePageAddress(QStringLiteral("English")));
  // German has no address of its own and shares the English one; Chinese is the exception.
  EXPECT_EQ(HomePageAddress(QStringLiteral("German")), HomePageAddress(QStringLiteral("English")));
  const QStringList args =
      UpgradeArguments(42, QStringLiteral("My Product Name"), QStringLiteral("German"));
  EXPECT_EQ(args[0], QStringLiteral("42"));
  // Each space inside the name becomes "^", so the name reaches the update program as one word.
  EXPECT_EQ(args[1], QStringLiteral("My^Product^Name"));
}

TEST_F(ShellTest, HelpAndHomePageOpenTheLanguagesAddresses) {
  OpenWindow();
  Find<QToolButton>("BtnHelp")->click();
  Find<QToolButton>("BtnHomepage")->click();
  ASSERT_EQ(shell_.Urls.size(), 2);
  EXPECT_EQ(shell_.Urls[0].toString(), HelpAddress(QStringLiteral("English")));
  EXPECT_EQ(shell_.Urls[1].toString(), HomePageAddress(QStringLiteral("English")));
}

TEST_F(ShellTest, OpenOutputFolderWarnsAboutAMissingFolder) {
  InstallLanguages();
  OpenWindow();
  auto* box = Find<QComboBox>("ComboBoxPath");
  // Nothing creates this folder, so the path is valid text that leads nowhere.
  box->setEditText(HomePath(QStringLiteral("gone")));
  window_->OpenOutputFolder();
  ASSERT_EQ(prompt_->Shown.size(), 1u);
  EXPECT_EQ(prompt_->Shown[0].Kind, QStringLiteral("warning"));
  EXPECT_EQ(prompt_->Shown[0].Caption, QStringLiteral("Warning"));
  EXPECT_EQ(prompt_->Shown[0].Text, QLatin1Char('"') + HomePath(QStringLiteral("gone")) +
                                        QStringLiteral("\" ") + window_->Msg("MS_NotExists"));
  EXPECT_TRUE(shell_.Urls.isEmpty());

  // The program folder exists, so it goes to the shell as a file URL and no further warning is
  // needed. A count of one also confirms that the failed attempt opened nothing.
  box->setEditText(Home());
  window_->OpenOutputFolder();
  ASSERT_EQ(shell_.Urls.size(), 1);
  EXPECT_EQ(shell_.Urls[0], QUrl::fromLocalFile(Home()));
}

TEST_F(ShellTest, ChoosingAFolderFillsTheBox) {
  InstallLanguages();
  OpenWindow();
  auto* box = Find<QComboBox>("ComboBoxPath");
  box->setEditText(Home());
  dialogs_->BrowseAnswer = HomePath(QStringLiteral("images"));
  window_->SelectOutputFolder();
  EXPECT_EQ(dialogs_->BrowseStart, Home());
  EXPECT_EQ(box->currentText(), HomePath(QStringLiteral("images")));

  // A cancelled browse changes nothing; a missing start folder starts nowhere.
  box->setEditText(HomePath(QStringLiteral("gone")));
  dialogs_->BrowseAnswer.clear();
  window_->SelectOutputFolder();
  EXPECT_TRUE(dialogs_->BrowseStart.isEmpty());
  EXPECT_EQ(box->currentText(), HomePath(QStringLiteral("gone")));

  // Root ignores permission bits and would be able to write to the locked folder. The skip stands
  // here so that the checks above still run for root.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write into every folder";
  const QString locked = HomePath(QStringLiteral("locked"));
  QDir().mkpath(locked);
  // Without the write bit the folder can be listed and entered but not written to, so the choice
  // is refused and the box keeps its previous text.
  QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
  dialogs_->BrowseAnswer = locked;
  window_->SelectOutputFolder();
  EXPECT_EQ(box->currentText(), HomePath(QStringLiteral("gone")));
  ASSERT_EQ(prompt_->Shown.size(), 1u);
  EXPECT_EQ(prompt_->Shown[0].Text, locked + QLatin1Char('\n') + window_->Msg("MS_NotWrite"));
  QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(ShellTest, OptionPagesHideAndShow) {
  OpenWindow();
  auto* pages = Find<QTabWidget>("RzPageControl1");
  ASSERT_EQ(pages->count(), 4);
  // indexOf() gives -1 for a widget that is not a page, so a found widget alone would not be
  // enough.
  for (const char* name : {"TabSheetNormal", "TabSheetSize", "TabSheetEffect", "TabSheetWM"})
    EXPECT_GE(pages->indexOf(Find<QWidget>(name)), 0) << name;
  // isVisible() is false for every child of a hidden window, so the window has to be shown before
  // the pages can be judged.
  window_->show();
  auto* options = Find<QWidget>("PanelOptions");
  EXPECT_EQ(options->height(), 225);
  Find<QToolButton>("BtnHideShow")->click();
  EXPECT_FALSE(pages->isVisible());
  EXPECT_EQ(options->height(), 27);
  EXPECT_EQ(Find<QToolButton>("BtnHideShow")->property("ImageIndex").toInt(), 7);
  Find<QToolButton>("BtnHideShow")->click();
  EXPECT_TRUE(pages->isVisible());
  EXPECT_EQ(options->height(), 225);
}

TEST_F(ShellTest, BusyNoticeDisablesTheWindowUntilHidden) {
  InstallLanguages();
  OpenWindow();
  window_->show();
  window_->ShowBusyNotice(window_->Msg("MS_Opening"));
  auto* panel = Find<QWidget>("PanelState");
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->size(), QSize(280, 80));
  const QWidget* client = window_->centralWidget();
  // Centred in the central widget with integer division: a width of 900 gives x = (900 - 280) / 2
  // = 310.
  EXPECT_EQ(panel->x(), (client->width() - 280) / 2);
  EXPECT_EQ(panel->y(), (client->height() - 80) / 2);
  EXPECT_EQ(Find<QLabel>("LabelState")->text(), QStringLiteral("Opening..."));
  // A plain notice has no progress to show and nothing to cancel, so both controls stay hidden.
  EXPECT_FALSE(Find<QWidget>("ProgressBarDo")->isVisible());
  EXPECT_FALSE(Find<QWidget>("BtnCancel")->isVisible());
  for (const char* name : {"PanelLeft", "PanelRight", "PanelBtns"})
    EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
  window_->HideBusyPanel();
  EXPECT_FALSE(panel->isVisible());
  for (const char* name : {"PanelLeft", "PanelRight", "PanelBtns"})
    EXPECT_TRUE(Find<QWidget>(name)->isEnabled()) << name;
  // Hiding has to leave the label at its normal height, ready for the next use of the panel.
  EXPECT_EQ(Find<QLabel>("LabelState")->y(), 14);
}

TEST_F(ShellTest, WindowStartsAtItsDesignedSizeWithStatusPanes) {
  InstallLanguages();
  OpenWindow();
  EXPECT_EQ(window_->size(), QSize(900, 590));
  EXPECT_EQ(window_->minimumSize(), QSize(800, 590));
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Ardenvale 7.1.1.0"));
  EXPECT_EQ(Find<QLabel>("StatusPaneList")->width(), 313);
  EXPECT_EQ(Find<QLabel>("StatusPaneList")->text(), QStringLiteral("0 in total, 0 ticked"));
  EXPECT_EQ(Find<QLabel>("StatusPaneInfo")->text(), QStringLiteral("Ready"));
  EXPECT_GE(Find<QWidget>("PanelRight")->minimumWidth(), 340);
  // isHidden() reports a widget's own hidden state, so it works although this window is never
  // shown; isVisible() would be false for all of them.
  for (const char* name : {"ComboBoxCom", "ComboBoxRote", "PanelOptinSize", "CheckBoxFill",
                           "SpinEditBrightValue", "BtnSelFile", "RzGroupBoxPos"})
    EXPECT_TRUE(Find<QWidget>(name)->isHidden()) << name;
  EXPECT_FALSE(Find<QWidget>("SpinEditDPI")->isEnabled());
  EXPECT_FALSE(Find<QWidget>("CheckBoxShuiYin")->isHidden());
}

TEST_F(ShellTest, WatermarkCacheIsLoadedAndWrittenBack) {
  // A PNG through our own writer.
  {
    TPxBitmap mark;
    // Unequal sides, so that swapped width and height would show up in the "7x5" label.
    ASSERT_TRUE(mark.Allocate(7, 5, px24RGB));
    mark.Fill(200);
    TImageIO io(&mark);
    ASSERT_TRUE(
        io.SaveToFilePNG(QFile::encodeName(HomePath(QStringLiteral("Temp/Wpng.w"))).toStdString()));
  }
  InstallLanguages();
  OpenWindow();
  EXPECT_EQ(window_->WatermarkImage().Width(), 7);
  EXPECT_EQ(Find<QLabel>("LabelWmSize")->text(), QStringLiteral("Size: 7x5"));
  // Removed while the window is open, so the file found after closing can only have been written
  // from the image in memory.
  QFile::remove(HomePath(QStringLiteral("Temp/Wpng.w")));
  CloseWindow();
  EXPECT_TRUE(QFile::exists(HomePath(QStringLiteral("Temp/Wpng.w"))));
}

}  // namespace
}  // namespace ardenvale::app::test
