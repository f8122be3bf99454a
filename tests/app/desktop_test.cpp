// The window as the desktop meets it: files named at start or handed over by
// a second start, the threaded add, the folder button, Qt's own texts in the
// window's language, menu states and combo boxes that show their text whole.

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLayoutItem>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <thread>

#include "app/single_instance.h"
#include "app/source_list.h"
#include "engine/options.h"
#include "tests/app/panels_test_util.h"

namespace ardenvale::app::test {
namespace {

class DesktopTest : public PanelsTest {
 protected:
  QStringList Names() const {
    QStringList names;
    for (int i = 0; i < window_->EntryCount(); ++i) names << window_->Entry(i)->Path();
    return names;
  }
  int InfoBoxes(const char* key) {
    int n = 0;
    for (const TShownMessage& m : prompt_->Shown)
      if (m.Kind == QLatin1String("info") && m.Text == Msg(key)) ++n;
    return n;
  }
};

TEST_F(DesktopTest, ThreadedAddKeepsTheOrderGivenAndRejectsOnce) {
  // Names given against their sort order, sizes that differ, a duplicate, a
  // file that is no image and one that is missing.
  QStringList given;
  QStringList expected;
  for (int i = 0; i < 60; ++i) {
    const QString path = MakeImage(QStringLiteral("f%1.bmp").arg(59 - i, 2, 10, QLatin1Char('0')),
                                   4 + i, 3 + (i % 7));
    given << path;
    expected << path;
    if (i == 10) given << path;
    if (i == 20) {
      WriteFile(QStringLiteral("images/notes.bmp"), "not an image at all, only some words");
      given << HomePath(QStringLiteral("images/notes.bmp"));
    }
    if (i == 30) given << HomePath(QStringLiteral("images/missing.bmp"));
  }
  EXPECT_EQ(window_->AddSourceFiles(given, 0), 3);
  EXPECT_EQ(Names(), expected);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(window_->Entry(i)->Record().OriginalWidth, 4 + i) << i;
  // Adding the same files again rejects every one of them.
  EXPECT_EQ(window_->AddSourceFiles(expected, 0), 60);
  EXPECT_EQ(window_->EntryCount(), 60);
  EXPECT_FALSE(window_->Adding());
}

TEST_F(DesktopTest, FilesNamedAtStartJoinTheListWithFoldersExpanded) {
  const QString b = MakeImage(QStringLiteral("b.bmp"), 10, 10);
  const QString a = MakeImage(QStringLiteral("A.bmp"), 10, 10);
  WriteFile(QStringLiteral("images/readme.txt"), "text");
  QDir().mkpath(HomePath(QStringLiteral("other")));
  const QString single = HomePath(QStringLiteral("other/single.bmp"));
  ASSERT_TRUE(QFile::copy(a, single));
  window_->OpenFiles(
      {HomePath(QStringLiteral("images")), single, HomePath(QStringLiteral("nowhere.png"))});
  ASSERT_TRUE(WaitFor([&] { return window_->EntryCount() == 3 && !window_->Adding(); }));
  QApplication::processEvents();
  // The folder's images in name order (without regard to case), then the
  // file; the missing file is reported once, the text file not at all.
  EXPECT_EQ(Names(), (QStringList{a, b, single}));
  EXPECT_EQ(InfoBoxes("MS_HasErrFile"), 1);
}

TEST_F(DesktopTest, CommandLineFilesAreMadeAbsolute) {
  struct Case {
    QStringList arguments;
    QStringList expected;
  };
  const Case cases[] = {
      {{"ardenvale"}, {}},
      {{"ardenvale", "a.png", "/x/../y/b.png"}, {"/work/a.png", "/y/b.png"}},
      {{"ardenvale", "-style", "--", "-odd.png", ""}, {"/work/-odd.png"}},
      {{"ardenvale", "sub/dir/"}, {"/work/sub/dir"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CommandLineFiles(c.arguments, QStringLiteral("/work")), c.expected)
        << c.arguments.join(QLatin1Char(' ')).toStdString();
}

TEST_F(DesktopTest, SecondStartHandsItsFilesToTheFirst) {
  const QString name = QStringLiteral("ardenvale-test-%1").arg(QCoreApplication::applicationPid());
  // Nobody listens yet: the hand-over fails at once instead of hanging.
  EXPECT_FALSE(TInstanceChannel::Send(name, {QStringLiteral("/a.png")}, 500));

  TInstanceChannel channel;
  ASSERT_TRUE(channel.Listen(name));
  QList<QStringList> received;
  QObject::connect(&channel, &TInstanceChannel::FilesReceived,
                   [&](const QStringList& files) { received << files; });
  const QStringList files = {QStringLiteral("/tmp/a b.png"), QStringLiteral("/tmp/línea\n2.png"),
                             QStringLiteral("/tmp/%41.png")};
  bool sent = false;
  std::thread second([&] { sent = TInstanceChannel::Send(name, files); });
  EXPECT_TRUE(WaitFor([&] { return !received.isEmpty(); }, 10000));
  second.join();
  EXPECT_TRUE(sent);
  ASSERT_EQ(received.size(), 1);
  EXPECT_EQ(received[0], files);
}

TEST_F(DesktopTest, FolderButtonOpensTheFolderBrowser) {
  const QString folder = HomePath(QStringLiteral("chosen"));
  QDir().mkpath(folder);
  dialogs_->BrowseAnswer = folder;
  Find<QToolButton>("BtnSelPath")->click();
  EXPECT_EQ(Find<QComboBox>("ComboBoxPath")->currentText(), folder);
  // Cancelling the browser keeps the box.
  dialogs_->BrowseAnswer.clear();
  Find<QToolButton>("BtnSelPath")->click();
  EXPECT_EQ(Find<QComboBox>("ComboBoxPath")->currentText(), folder);
  EXPECT_EQ(dialogs_->BrowseStart, folder);
}

TEST_F(DesktopTest, RemoveCommandsAreEnabledWhileAPreviewLoads) {
  MakeImage(QStringLiteral("a.bmp"), 10, 10);
  ASSERT_EQ(window_->AddSourceFiles({HomePath(QStringLiteral("images/a.bmp"))}, 0), 0);
  window_->SetSelectionBusy(true);
  window_->UpdateMenuStates();
  for (const char* name : {"PM_DeleteAll", "PM_Delete", "PM_TopDelAll", "PM_TopDelSel"})
    EXPECT_TRUE(Find<QAction>(name)->isEnabled()) << name;
  window_->SetSelectionBusy(false);
}

TEST_F(DesktopTest, QtsOwnTextsFollowTheWindowsLanguage) {
  const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
  EXPECT_EQ(cancel, QStringLiteral("Cancel"));
  window_->ApplyLanguage(QStringLiteral("Chinese"), 1);
  EXPECT_EQ(window_->QtTranslationLocale(), QStringLiteral("zh_CN"));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
  window_->ApplyLanguage(QStringLiteral("English"), 0);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

// Every entry of every visible combo box of the option pages fits its box,
// for every output format, in both languages, at the smallest window size.
TEST_F(DesktopTest, NoComboBoxTextIsClippedAt800By590) {
  for (const char* language : {"English", "Chinese"}) {
    window_->ApplyLanguage(QString::fromLatin1(language), language[0] == 'C' ? 1 : 0);
    window_->show();
    window_->resize(800, 590);
    auto* pages = Find<QTabWidget>("RzPageControl1");
    auto* type = Find<QComboBox>("ComboBoxType");
    for (int format = 0; format < type->count(); ++format) {
      type->setCurrentIndex(format);
      for (int page = 0; page < pages->count(); ++page) {
        pages->setCurrentIndex(page);
        QApplication::processEvents();
        // A layout squeezed below its minimum lets its controls overlap.
        for (QWidget* w : pages->widget(page)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
          if (!w->isVisible() || w->isWindow()) continue;
          EXPECT_GE(w->width(), QWidgetItem(w).minimumSize().width())
              << language << " " << w->objectName().toStdString() << " format " << format;
        }
        for (QComboBox* box : pages->widget(page)->findChildren<QComboBox*>()) {
          if (!box->isVisible() || box->isEditable()) continue;
          QStyleOptionComboBox option;
          option.initFrom(box);
          option.editable = false;
          const int room =
              box->style()
                  ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box)
                  .width();
          for (int i = 0; i < box->count(); ++i)
            EXPECT_LE(box->fontMetrics().horizontalAdvance(box->itemText(i)), room)
                << language << " " << box->objectName().toStdString() << " format " << format
                << ": " << box->itemText(i).toStdString();
        }
      }
    }
  }
}

}  // namespace
}  // namespace ardenvale::app::test
