// The source list: adding, pages, dropping, ticking, the select-all box,
// custom selection, removing, sorting and the menus.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/frm_cus_sel.h"
#include "app/source_list.h"
#include "tests/app/app_fixture.h"

namespace ardenvale::app::test {
namespace {

// Drives the main window's source list and checks what a user would see: rows, ticks, the
// select-all box, the totals label and message boxes. Before each window test SetUp installs the
// languages and then opens a window, so every test starts with an empty list. A test puts its
// replies into dialogs_ or prompt_ first, runs a command, key press, click or signal, and then
// reads the list back through Names, Ticks and Box. Messages are recorded in prompt_->Shown and
// pile up within a test. The plain TEST cases check size text, totals text and selection criteria
// without a window.
class ListTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    InstallLanguages();
    OpenWindow();
  }
  QStringList Names() const {
    QStringList names;
    for (int i = 0; i < window_->EntryCount(); ++i) names << window_->Entry(i)->FileName();
    return names;
  }
  // Gives one mark per entry in list order, so a whole list compares with one literal: three
  // entries with only the last ticked give "-", "-", "x".
  QStringList Ticks() const {
    QStringList ticks;
    for (int i = 0; i < window_->EntryCount(); ++i)
      ticks << (window_->Entry(i)->Ticked() ? QStringLiteral("x") : QStringLiteral("-"));
    return ticks;
  }
  Qt::CheckState Box() { return Find<QCheckBox>("RzCheckBoxSelAll")->checkState(); }
  // The expected 0 means that no file was rejected. ASSERT_EQ leaves only this helper when it
  // fails, so the calling test still runs on with a shorter list and may report follow-up
  // failures.
  void AddImages(std::initializer_list<std::tuple<const char*, int, int>> images) {
    QStringList paths;
    for (const auto& [name, w, h] : images) paths << MakeImage(QString::fromLatin1(name), w, h);
    ASSERT_EQ(window_->AddSourceFiles(paths, 0), 0);
  }
  // The command path with the open dialog answered.
  void AddByCommand(const QStringList& files) {
    // The answer must be in place before the command runs, because the command takes its files
    // from the dialog.
    dialogs_->OpenAnswer.Files = files;
    window_->AddFilesCommand();
  }
  int InfoBoxes(const char* key) {
    int n = 0;
    for (const TShownMessage& m : prompt_->Shown)
      if (m.Kind == QLatin1String("info") && m.Text == window_->Msg(key)) ++n;
    return n;
  }
};

TEST(SourceListText, SizeTextParsesBack) {
  // Two spaces separate the size from the depth. The size column shows this same form, so the
  // parser below has to accept it.
  EXPECT_EQ(SizeText(640, 480, 24), QStringLiteral("640x480  24bit"));
  struct Case {
    const char* text;
    int w;
    int h;
  };
  // Width and height are parsed independently: a part that is not a number becomes -1 and leaves
  // the other intact, so "abcx480  8bit" gives -1 and 480. The depth may be absent, as in "12x34".
  for (const Case& c :
       {Case{"640x480  24bit", 640, 480}, Case{"no size", -1, -1}, Case{"abcx480  8bit", -1, 480},
        Case{"640x  8bit", 640, -1}, Case{"12x34", 12, 34}}) {
    const TParsedSize s = ParseSizeText(QString::fromLatin1(c.text));
    EXPECT_EQ(s.Width, c.w) << c.text;
    EXPECT_EQ(s.Height, c.h) << c.text;
  }
}

TEST(SourceListText, ListInfoReplacesEveryPlaceholderOnce) {
  // The total goes into both %1 marks, not just the first.
  EXPECT_EQ(FormatListInfo(QStringLiteral("%1 total, %2 ticked (%1)"), 12, 3),
            QStringLiteral("12 total, 3 ticked (12)"));
  // A percent sign with no digit after it is ordinary text and has to come through unchanged.
  EXPECT_EQ(FormatListInfo(QStringLiteral("100%"), 1, 0), QStringLiteral("100%"));
}

TEST_F(ListTest, EntryShowsNameSizeDepthAndFolder) {
  const QString path = MakeImage(QStringLiteral("photo.bmp"), 64, 48);
  ASSERT_TRUE(window_->AddSourceFile(path, 0));
  TSourceListItem* e = window_->Entry(0);
  EXPECT_EQ(e->text(scFile), QStringLiteral("photo.bmp"));
  EXPECT_EQ(e->text(scSize), QStringLiteral("64x48  24bit"));
  // The folder column ends with a slash, while CurPath, checked in the next test, has none.
  EXPECT_EQ(e->text(scFolder), HomePath(QStringLiteral("images")) + QLatin1Char('/'));
  EXPECT_TRUE(e->Ticked());
  EXPECT_EQ(e->Record().Page, 0);
  EXPECT_EQ(e->Record().OriginalWidth, 64);
  EXPECT_EQ(e->Record().OriginalHeight, 48);
  EXPECT_TRUE(e->Record().Loaded);
  EXPECT_EQ(Find<QLabel>("StatusPaneList")->text(), QStringLiteral("0 in total, 0 ticked"))
      << "AddSourceFile alone leaves the totals to its callers";
  // The totals are recounted only now; the entry itself was complete before this call.
  window_->RefreshListInfo();
  EXPECT_EQ(Find<QLabel>("StatusPaneList")->text(), QStringLiteral("1 in total, 1 ticked"));
}

TEST_F(ListTest, SameFileTwiceIsRejectedAndReportedOnce) {
  const QString path = MakeImage(QStringLiteral("a.bmp"), 10, 10);
  AddByCommand({path});
  EXPECT_EQ(window_->EntryCount(), 1);
  EXPECT_TRUE(prompt_->Shown.empty());
  // Adding by command also moves the current path to the folder of the added file.
  EXPECT_EQ(window_->CurPath(), HomePath(QStringLiteral("images")));

  const QString text = HomePath(QStringLiteral("images/notes.bmp"));
  WriteFile(QStringLiteral("images/notes.bmp"), "not an image at all");
  // All three files are refused, two as duplicates and one as unreadable, yet only one message box
  // may appear for the whole batch.
  AddByCommand({path, text, path});
  EXPECT_EQ(window_->EntryCount(), 1);
  ASSERT_EQ(prompt_->Shown.size(), 1u);
  EXPECT_EQ(prompt_->Shown[0].Caption, QStringLiteral("Information"));
  EXPECT_EQ(prompt_->Shown[0].Text, window_->Msg("MS_HasErrFile"));
  // The busy panel is gone and the totals are fresh.
  EXPECT_FALSE(Find<QWidget>("PanelState")->isVisible());
  // The left panel must accept input again even though every file of the batch failed.
  EXPECT_TRUE(Find<QWidget>("PanelLeft")->isEnabled());
  EXPECT_EQ(Find<QLabel>("StatusPaneList")->text(), QStringLiteral("1 in total, 1 ticked"));
}

TEST_F(ListTest, ThreePageTiffAddsAllPagesOrTheChosenOne) {
  const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
  // The multi-page file is built with this external tool, so the test is skipped, not failed, on a
  // machine without it.
  if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick convert is missing";
  // The widths 10, 20 and 30 identify the pages, so the size column later proves which page each
  // row was read from.
  const QString a = MakeImage(QStringLiteral("p1.bmp"), 10, 10);
  const QString b = MakeImage(QStringLiteral("p2.bmp"), 20, 10);
  const QString c = MakeImage(QStringLiteral("p3.bmp"), 30, 10);
  const QString tif = HomePath(QStringLiteral("images/multi.tif"));
  ASSERT_EQ(QProcess::execute(convert,
                              {a, b, c, QStringLiteral("-compress"), QStringLiteral("none"), tif}),
            0);

  // An empty answer stands for a cancelled page dialog. Nothing is added, and the result is still
  // 0 because cancelling does not count as a rejected file. The second argument, 1, arrives in the
  // dialog as the page asked about.
  dialogs_->PagesAnswer = std::nullopt;
  EXPECT_EQ(window_->AddSourceFiles({tif}, 1), 0);
  EXPECT_EQ(dialogs_->AskedPageCount, 3);
  EXPECT_EQ(dialogs_->AskedPage, 1);
  EXPECT_EQ(window_->EntryCount(), 0);

  // The answer -1 takes every page, while 0 and above choose a single page counted from zero.
  dialogs_->PagesAnswer = -1;
  EXPECT_EQ(window_->AddSourceFiles({tif}, 0), 0);
  ASSERT_EQ(window_->EntryCount(), 3);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(window_->Entry(p)->FileName(), QStringLiteral("multi.tif"));
    // The pages are told apart in the list.
    EXPECT_EQ(window_->Entry(p)->text(scFile), QStringLiteral("multi.tif [%1/3]").arg(p + 1));
    EXPECT_EQ(window_->Entry(p)->Path(), tif);
    EXPECT_EQ(window_->Entry(p)->Record().Page, p);
    // Only the part before the first space is compared, so the colour depth the converter chose
    // does not matter. Page index 1 must read "20x10".
    EXPECT_EQ(window_->Entry(p)->text(scSize).section(QLatin1Char(' '), 0, 0),
              QStringLiteral("%1x10").arg(10 * (p + 1)));
  }

  // One chosen page that is already listed is a duplicate.
  dialogs_->PagesAnswer = 2;
  // Index 2 is the third page, which the previous call listed. The same path with the same page is
  // the duplicate here, so one rejection is returned and the count stays at 3.
  EXPECT_EQ(window_->AddSourceFiles({tif}, 0), 1);
  EXPECT_EQ(window_->EntryCount(), 3);
  // Sorting by name keeps the pages in page order both ways up.
  QHeaderView* header = Find<QTreeWidget>("ListViewFiles")->header();
  // Emitting the header's signal runs the sort without simulating a mouse click. All three rows
  // have the same file name, so the page number has to decide the order.
  emit header->sectionClicked(0);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(window_->Entry(p)->Record().Page, p);
  emit header->sectionClicked(0);
  // The reversed order is 2, 1, 0. A sort that treated equal names as ties would leave the pages
  // as they were.
  for (int p = 0; p < 3; ++p) EXPECT_EQ(window_->Entry(p)->Record().Page, 2 - p);
}

TEST_F(ListTest, IconEntriesAreListedAsPages) {
  const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
  if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick convert is missing";
  const QString ico = HomePath(QStringLiteral("images/multi.ico"));
  QStringList args;
  // The sides are 16 times the page number counted from one, which the size check below relies on.
  for (const int side : {16, 32, 48})
    args << MakeImage(QStringLiteral("i%1.bmp").arg(side), side, side);
  // The output path is appended last because convert takes its final argument as the file to
  // write.
  ASSERT_EQ(QProcess::execute(convert, args << ico), 0);

  dialogs_->PagesAnswer = -1;
  EXPECT_EQ(window_->AddSourceFiles({ico}, 0), 0);
  EXPECT_EQ(dialogs_->AskedPageCount, 3);
  ASSERT_EQ(window_->EntryCount(), 3);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(window_->Entry(p)->Record().Page, p);
    const int side = 16 * (p + 1);
    EXPECT_EQ(window_->Entry(p)->text(scSize).section(QLatin1Char(' '), 0, 0),
              QStringLiteral("%1x%1").arg(side));
  }
}

TEST_F(ListTest, SelectAllBoxFollowsAddsClicksAndCommands) {
  // An empty list shows the box unchecked, not checked or grey.
  EXPECT_EQ(Box(), Qt::Unchecked);
  AddImages({{"a.bmp", 10, 10}, {"b.bmp", 10, 10}});
  EXPECT_EQ(Box(), Qt::Checked);

  // Unticking one entry by hand makes the box grey.
  window_->Entry(0)->SetTicked(false);
  // Changing one entry updates both the box and the totals label, with no refresh call from the
  // test.
  EXPECT_EQ(Box(), Qt::PartiallyChecked);
  EXPECT_EQ(Find<QLabel>("StatusPaneList")->text(), QStringLiteral("2 in total, 1 ticked"));

  // A user click on the grey box ticks everything; the next one unticks.
  auto* box = Find<QCheckBox>("RzCheckBoxSelAll");
  box->click();
  EXPECT_EQ(Box(), Qt::Checked);
  EXPECT_EQ(Ticks(), (QStringList{"x", "x"}));
  box->click();
  EXPECT_EQ(Box(), Qt::Unchecked);
  EXPECT_EQ(Ticks(), (QStringList{"-", "-"}));
  // A tri-state QCheckBox would by default step from unchecked to grey. A user's click has to go
  // straight to checked, so grey only ever comes from the state of the list here.
  box->click();
  EXPECT_EQ(Box(), Qt::Checked);

  // Adding to a list that has entries with the box not checked: grey.
  window_->SelectNone();
  EXPECT_EQ(Box(), Qt::Unchecked);
  // The new entry arrives ticked while the two older ones keep their cleared ticks, which is what
  // makes the box grey.
  AddImages({{"c.bmp", 10, 10}});
  EXPECT_EQ(Box(), Qt::PartiallyChecked);
  EXPECT_EQ(Ticks(), (QStringList{"-", "-", "x"}));

  // Invert keeps a grey box grey and swaps the others.
  window_->SelectInvert();
  EXPECT_EQ(Ticks(), (QStringList{"x", "x", "-"}));
  EXPECT_EQ(Box(), Qt::PartiallyChecked);
  window_->SelectAll();
  EXPECT_EQ(Box(), Qt::Checked);
  // With everything ticked, inverting leaves nothing ticked, so the box goes to unchecked and not
  // to grey.
  window_->SelectInvert();
  EXPECT_EQ(Box(), Qt::Unchecked);
  EXPECT_EQ(Ticks(), (QStringList{"-", "-", "-"}));
}

TEST_F(ListTest, WiderAndHigherTickSquaresBoth) {
  AddImages({{"square.bmp", 500, 500}, {"wide.bmp", 60, 40}, {"tall.bmp", 40, 60}});
  window_->SelectWider();
  // The square counts as wider because equal sides qualify: 500 by 500 and 60 by 40 are ticked, 40
  // by 60 loses the tick it got when added.
  EXPECT_EQ(Ticks(), (QStringList{"x", "x", "-"}));
  EXPECT_EQ(Box(), Qt::PartiallyChecked);
  window_->SelectHigher();
  // Each command sets the ticks afresh instead of adding to them, so the wide image loses its tick
  // here.
  EXPECT_EQ(Ticks(), (QStringList{"x", "-", "x"}));
}

TEST_F(ListTest, CustomWidthRangeIncludesBothEnds) {
  // The widths sit on and just outside the limits 100 and 200, so an off-by-one error at either
  // end changes the ticks.
  AddImages({{"w99.bmp", 99, 5},
             {"w100.bmp", 100, 5},
             {"w150.bmp", 150, 5},
             {"w200.bmp", 200, 5},
             {"w201.bmp", 201, 5}});
  // The call returns while the dialog is still open, which lets the test work its controls
  // directly.
  window_->CustomSelect();
  TFrmCusSel* dialog = window_->CustomSelectionDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());

  // No criterion on: a note, nothing changes.
  dialog->findChild<QPushButton*>(QStringLiteral("BtnApply"))->click();
  ASSERT_EQ(prompt_->Shown.size(), 1u);
  EXPECT_EQ(prompt_->Shown[0].Text, window_->Msg("MS_SelItem"));
  EXPECT_EQ(Ticks(), (QStringList{"x", "x", "x", "x", "x"}));

  dialog->findChild<QCheckBox*>(QStringLiteral("CheckBoxWidth"))->setChecked(true);
  // The enum value is used as the row number of the combo box, so the order of the rows and of the
  // enum must stay the same.
  dialog->findChild<QComboBox*>(QStringLiteral("ComboBoxWidth"))->setCurrentIndex(scRange);
  EXPECT_TRUE(dialog->findChild<QSpinBox*>(QStringLiteral("RzNumericEdit2"))->isVisible());
  dialog->findChild<QSpinBox*>(QStringLiteral("RzNumericEdit1"))->setValue(100);
  dialog->findChild<QSpinBox*>(QStringLiteral("RzNumericEdit2"))->setValue(200);
  dialog->findChild<QPushButton*>(QStringLiteral("BtnApply"))->click();
  // Applying also clears ticks: 99 and 201 were ticked before and lose them, while 100 and 200
  // stay in.
  EXPECT_EQ(Ticks(), (QStringList{"-", "x", "x", "x", "-"}));
  EXPECT_EQ(Box(), Qt::PartiallyChecked);

  // The dialog is kept for the next use.
  dialog->close();
  window_->CustomSelect();
  // The same pointer must come back, so closing the dialog may hide it but not destroy it.
  EXPECT_EQ(window_->CustomSelectionDialog(), dialog);
}

TEST(CustomSelection, CriteriaCombine) {
  TSelectionCriteria c;
  c.FormatOn = true;
  c.Patterns = {QStringLiteral("*.bmp"), QStringLiteral("*.tif")};
  // Patterns ignore case, and matching one of them is enough.
  EXPECT_TRUE(c.Matches(QStringLiteral("A.BMP"), 10, 10));
  EXPECT_FALSE(c.Matches(QStringLiteral("a.png"), 10, 10));
  // "bmp" has no dot, so "*.bmp" does not match it.
  EXPECT_FALSE(c.Matches(QStringLiteral("bmp"), 10, 10));
  // A width of 0 fails even though no width criterion is on.
  EXPECT_FALSE(c.Matches(QStringLiteral("a.bmp"), 0, 10));
  // The limit itself is included, so 20 passes and 21 fails. The 21 case also shows that a
  // matching format does not make up for a failed height.
  c.Height = {true, scAtMost, 20, 0};
  EXPECT_TRUE(c.Matches(QStringLiteral("a.tif"), 10, 20));
  EXPECT_FALSE(c.Matches(QStringLiteral("a.tif"), 10, 21));
  // A criterion that is on but has no comparison chosen matches nothing, not everything.
  c.Height = {true, scNone, 20, 0};
  EXPECT_FALSE(c.Matches(QStringLiteral("a.tif"), 10, 5));
  c.FormatOn = false;
  c.Height = {true, scAtLeast, 20, 0};
  EXPECT_TRUE(c.Matches(QStringLiteral("x"), 1, 20));
}

TEST_F(ListTest, RemovingAsksFirst) {
  AddImages({{"a.bmp", 10, 10}, {"b.bmp", 10, 10}, {"c.bmp", 10, 10}});
  window_->Entry(1)->SetTicked(false);

  // The answer is a refusal, so the question is shown but all three entries must remain.
  prompt_->Answers = {false};
  window_->DeleteSelected();
  EXPECT_EQ(window_->EntryCount(), 3);
  ASSERT_EQ(prompt_->Shown.size(), 1u);
  EXPECT_EQ(prompt_->Shown[0].Kind, QStringLiteral("question"));
  EXPECT_EQ(prompt_->Shown[0].Caption, window_->Msg("MS_Confirm"));
  EXPECT_EQ(prompt_->Shown[0].Text, window_->Msg("MS_Del1"));

  prompt_->Answers = {true};
  window_->DeleteSelected();
  // Only the ticked entries go, which leaves the one unticked above; the box and the totals then
  // follow what is left.
  EXPECT_EQ(Names(), QStringList{QStringLiteral("b.bmp")});
  EXPECT_EQ(Box(), Qt::Unchecked);
  EXPECT_EQ(Find<QLabel>("StatusPaneList")->text(), QStringLiteral("1 in total, 0 ticked"));

  // The Delete key in the list is the same command.
  prompt_->Answers = {true};
  // The remaining entry is not ticked, so the question still comes but a yes removes nothing.
  QTest::keyClick(Find<QTreeWidget>("ListViewFiles"), Qt::Key_Delete);
  EXPECT_EQ(prompt_->Shown.back().Text, window_->Msg("MS_Del1"));
  EXPECT_EQ(window_->EntryCount(), 1);

  prompt_->Answers = {true};
  // Unlike the command above, this one removes entries whether they are ticked or not, and it asks
  // a different question.
  window_->DeleteAll();
  EXPECT_EQ(prompt_->Shown.back().Text, window_->Msg("MS_Del2"));
  EXPECT_EQ(window_->EntryCount(), 0);
}

TEST_F(ListTest, HeaderClicksSortAndReverse) {
  AddImages({{"b.bmp", 800, 600}, {"C.bmp", 1024, 768}, {"a.bmp", 90, 90}});
  QHeaderView* header = Find<QTreeWidget>("ListViewFiles")->header();
  // Until a header is clicked the sort column is -1.
  EXPECT_EQ(window_->SortColumn(), -1);
  emit header->sectionClicked(0);
  // Names compare without regard to case; by character code "C.bmp" would come before "a.bmp".
  EXPECT_EQ(Names(), (QStringList{"a.bmp", "b.bmp", "C.bmp"}));
  emit header->sectionClicked(0);
  EXPECT_FALSE(window_->SortAscending());
  EXPECT_EQ(Names(), (QStringList{"C.bmp", "b.bmp", "a.bmp"}));
  // The size column sorts by width: 90x90, 800x600, 1024x768 (as text
  // 1024x768 would come first).
  emit header->sectionClicked(1);
  // A different column starts ascending again, although the name column was left descending.
  EXPECT_TRUE(window_->SortAscending());
  EXPECT_EQ(Names(), (QStringList{"a.bmp", "b.bmp", "C.bmp"}));
  emit header->sectionClicked(1);
  EXPECT_EQ(Names(), (QStringList{"C.bmp", "b.bmp", "a.bmp"}));
}

TEST_F(ListTest, DroppedFoldersAndUnknownNamesAreIgnoredSilently) {
  const QString image = MakeImage(QStringLiteral("drop.bmp"), 12, 8);
  WriteFile(QStringLiteral("images/readme.txt"), "text");
  window_->DropFiles(
      {HomePath(QStringLiteral("images")), HomePath(QStringLiteral("images/readme.txt"))});
  // Unsuitable items are dropped before they reach the queue, so the timer has nothing to do and
  // is not started.
  EXPECT_TRUE(window_->DropQueue().isEmpty());
  EXPECT_FALSE(Find<QTimer>("TimerAddFiles")->isActive());

  window_->DropFiles({image, HomePath(QStringLiteral("images"))});
  EXPECT_EQ(window_->DropQueue(), QStringList{image});
  QTimer* timer = Find<QTimer>("TimerAddFiles");
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 10);
  // The files are added from the timer, which needs a running event loop. The wait provides one
  // and ends as soon as the entry appears, or after 2000 ms.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->EntryCount() == 1; }, 2000));
  EXPECT_TRUE(window_->DropQueue().isEmpty());
  // Dropping again is a rejected duplicate, and drops report nothing.
  window_->DropFiles({image});
  // At an interval of 10 ms, 50 ms leaves time for the timer to handle the duplicate before the
  // count is read.
  QTest::qWait(50);
  EXPECT_EQ(window_->EntryCount(), 1);
  EXPECT_TRUE(prompt_->Shown.empty());
}

TEST_F(ListTest, MenusFollowTheList) {
  auto enabled = [&](const char* name) { return Find<QAction>(name)->isEnabled(); };
  // The test refreshes the menu states explicitly after each change of the list before it reads
  // them.
  window_->UpdateMenuStates();
  for (const char* name : {"M_SelAll", "M_SelCus", "M_DeleteAll", "M_DeleteSelected", "PM_SelWidth",
                           "PM_DeleteAll", "PM_TopDelAll", "PM_TopDelSel"})
    EXPECT_FALSE(enabled(name)) << name;
  EXPECT_TRUE(enabled("PM_Add"));

  AddImages({{"a.bmp", 10, 10}});
  // With an entry present but unticked, commands on the whole list are enabled while those on
  // ticked entries stay disabled.
  window_->SelectNone();
  window_->UpdateMenuStates();
  for (const char* name :
       {"M_SelAll", "M_SelCus", "M_DeleteAll", "PM_SelWidth", "PM_DeleteAll", "PM_TopDelAll"})
    EXPECT_TRUE(enabled(name)) << name;
  for (const char* name : {"M_DeleteSelected", "PM_Delete", "PM_TopDelSel"})
    EXPECT_FALSE(enabled(name)) << name;
  window_->SelectAll();
  window_->UpdateMenuStates();
  EXPECT_TRUE(enabled("M_DeleteSelected"));
  EXPECT_TRUE(enabled("PM_TopDelSel"));
}

TEST_F(ListTest, OpenFilterListsTheReadableFormats) {
  const QString filter = window_->OpenFilter();
  EXPECT_TRUE(filter.startsWith(QStringLiteral("Image files|"))) << filter.toStdString();
  EXPECT_TRUE(filter.contains(QStringLiteral("*.bmp")));
  EXPECT_TRUE(filter.contains(QStringLiteral("|All files (*.*)|*.*|")));
  EXPECT_TRUE(filter.endsWith(QStringLiteral("AV1 Image File (*.avif)|*.avif")));
  // Labels and patterns alternate with a bar between them and none at the end, so n pairs contain
  // 2n - 1 bars, for example 5 for 3 pairs.
  EXPECT_EQ(filter.count(QLatin1Char('|')) % 2, 1);
  const QString qt = QtFileFilter(filter);
  EXPECT_TRUE(qt.contains(QStringLiteral("All files (*.*)")));
  // Qt uses a different separator in its filters, so no bar may survive the conversion.
  EXPECT_FALSE(qt.contains(QLatin1Char('|')));
}

}  // namespace
}  // namespace ardenvale::app::test
