// The preview: source and converted views with their size label, the cached
// preview images, loads that fail, and loads whose entry goes away.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QSpinBox>
#include <QTreeWidget>

#include "app/image_view.h"
#include "app/source_list.h"
#include "app/widgets.h"
#include "engine/options.h"
#include "formats/pcx/pcx.h"
#include "imaging/io/image_io.h"
#include "tests/app/panels_test_util.h"

namespace ardenvale::app::test {
namespace {

// The tests work the real widgets, found by object name, and read the outcome from the size label
// and the image view. The label tells the size of the full image, while the view holds a reduced
// one, so the two often differ.
class PreviewTest : public PanelsTest {
 protected:
  QTreeWidget* List() { return Find<QTreeWidget>("ListViewFiles"); }
  QComboBox* ViewChoice() { return Find<QComboBox>("ComboBoxView"); }
  QString Label() { return Find<QLabel>("LabelOutputSize")->text(); }
  TImageView* View() { return Find<TImageView>("ImageViewPreview"); }
  void Add(const QString& path) { ASSERT_EQ(window_->AddSourceFiles({path}, 0), 0); }
  // Selects exactly entry Index and waits for its preview image.
  void Select(int index) {
    // With two entries selected the pane shows nothing, so an older selection has to go first.
    List()->clearSelection();
    window_->Entry(index)->setSelected(true);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(WaitFor([this] { return !Preview().Busy(); }));
  }
  // A 6000 x 4000 grey JPEG: large in pixels, small on disk, and decoded at
  // an eighth for the preview.
  QString MakeLargeJpeg(const QString& name) {
    QImage image(6000, 4000, QImage::Format_Grayscale8);
    image.fill(150);
    const QString path = HomePath(QStringLiteral("images/") + name);
    // EXPECT is used because ASSERT returns without a value and so does not compile in a function
    // that returns one.
    EXPECT_TRUE(image.save(path, "JPG", 90));
    return path;
  }
};

TEST_F(PreviewTest, LargeEntryShowsItsSizeAndTheConvertedSize) {
  Add(MakeLargeJpeg(QStringLiteral("big.jpg")));
  // Checks the fixture itself: 24 million pixels of a single grey must compress to a small file.
  EXPECT_LT(QFile(HomePath(QStringLiteral("images/big.jpg"))).size(), 400 * 1024);
  ViewChoice()->setCurrentIndex(TPreviewPane::vcSource);
  Select(0);
  EXPECT_EQ(Label(), SizeText(QStringLiteral("6000x4000")));
  ASSERT_TRUE(View()->HasImage());
  EXPECT_LE(View()->Image().width(), 500);
  EXPECT_LE(View()->Image().height(), 500);
  const SourceItem& record = window_->Entry(0)->Record();
  ASSERT_TRUE(record.Preview);
  // The preview is fitted into 500 x 500 with its proportions kept. An eighth of the source is 750
  // x 500, still larger than needed; 6000 to 500 is a factor of 12, and 4000 / 12 gives 333.
  EXPECT_EQ(record.Preview->Width(), 500);
  EXPECT_EQ(record.Preview->Height(), 333);

  Find<QCheckBox>("CheckBoxResize")->setChecked(true);
  // Item 0 scales by percent: 50 percent of 6000 x 4000 is 3000 x 2000.
  Find<TRadioGroup>("RadioGroupResize")->SetItemIndex(0);
  Find<QSpinBox>("RzSpinEditScale")->setValue(50);
  // The source view does not follow the options.
  EXPECT_EQ(Label(), SizeText(QStringLiteral("6000x4000")));
  ViewChoice()->setCurrentIndex(TPreviewPane::vcConverted);
  EXPECT_EQ(Label(), SizeText(QStringLiteral("3000x2000")));
  ASSERT_TRUE(View()->HasImage());
  // The label follows the converted size, but the view is still limited to 500. 3000 x 2000 has
  // the proportions of the source, so the picture is again 500 x 333.
  EXPECT_EQ(View()->Image().width(), 500);
  EXPECT_EQ(View()->Image().height(), 333);

  // Every option change redraws the converted view: a quarter turn swaps
  // the sides, a given size replaces them.
  Find<QCheckBox>("CheckBoxRotate")->setChecked(true);
  // Turning 3000 x 2000 by a quarter gives 2000 x 3000. Now the height is the side limited to 500,
  // which leaves a width of 333.
  Find<QComboBox>("ComboBoxRote")->setCurrentIndex(1);
  EXPECT_EQ(Label(), SizeText(QStringLiteral("2000x3000")));
  EXPECT_EQ(View()->Image().width(), 333);
  // This choice leaves the sides unswapped, so the label returns to 3000 x 2000.
  Find<QComboBox>("ComboBoxRote")->setCurrentIndex(2);
  EXPECT_EQ(Label(), SizeText(QStringLiteral("3000x2000")));
  // Item 1 takes width and height as given. 800 x 600 does not have the source's proportions, so
  // the view must follow the target: 600 * 500 / 800 is 375.
  Find<TRadioGroup>("RadioGroupResize")->SetItemIndex(1);
  Find<QSpinBox>("SpinEditWidth")->setValue(800);
  Find<QSpinBox>("SpinEditHeight")->setValue(600);
  EXPECT_EQ(Label(), SizeText(QStringLiteral("800x600")));
  EXPECT_EQ(View()->Image().size(), QSize(500, 375));

  ViewChoice()->setCurrentIndex(TPreviewPane::vcNone);
  EXPECT_FALSE(View()->HasImage());
  EXPECT_EQ(Label(), SizeText(QStringLiteral("N/A")));
  // No wait is needed here: the image comes back from the preview already loaded, not from a new
  // load.
  ViewChoice()->setCurrentIndex(TPreviewPane::vcSource);
  EXPECT_TRUE(View()->HasImage());
  EXPECT_EQ(Label(), SizeText(QStringLiteral("6000x4000")));
}

TEST_F(PreviewTest, ConvertedViewAppliesTheColourDepth) {
  Add(MakeImage(QStringLiteral("a.bmp"), 40, 30));
  // The view and colour options are set before the selection, so the first drawing already has to
  // use them.
  ViewChoice()->setCurrentIndex(TPreviewPane::vcConverted);
  Find<QComboBox>("ComboBoxType")->setCurrentIndex(engine::ofBMP);
  Find<QComboBox>("ComboBoxColor")->setCurrentText(QStringLiteral("Black & White"));
  Select(0);
  ASSERT_TRUE(View()->HasImage());
  // Dark red (the fixture's colour) thresholds to black.
  EXPECT_EQ(View()->Image().pixel(20, 15), qRgb(0, 0, 0));
  Find<QComboBox>("ComboBoxColor")->setCurrentText(QStringLiteral("Gray scale"));
  // Equal channels mean grey, and a value above zero tells it from the black of the choice before.
  // The exact level is left open, so the test does not depend on the weights of the conversion.
  const QRgb grey = View()->Image().pixel(20, 15);
  EXPECT_EQ(qRed(grey), qGreen(grey));
  EXPECT_EQ(qRed(grey), qBlue(grey));
  EXPECT_GT(qRed(grey), 0);
  // The full red can only return if each redraw starts from the loaded source preview. Converting
  // the grey picture again would have lost the colour for good.
  Find<QComboBox>("ComboBoxColor")->setCurrentText(QStringLiteral("True color"));
  EXPECT_EQ(View()->Image().pixel(20, 15), qRgb(128, 0, 0));
  EXPECT_EQ(Label(), SizeText(QStringLiteral("40x30")));
}

TEST_F(PreviewTest, ChosenPageOfADcxIsShown) {
  // Two pages of different sizes and colours.
  const std::string path =
      QFile::encodeName(HomePath(QStringLiteral("images/pages.dcx"))).toStdString();
  // Colours given as a number hold red in the lowest byte, so 0x000000FF is red and 0x00FF0000 is
  // blue.
  TPxBitmap first, second;
  ASSERT_TRUE(first.Allocate(30, 20, 0x000000FF));
  ASSERT_TRUE(second.Allocate(16, 12, 0x00FF0000));
  TImageIO io(&first);
  ASSERT_TRUE(io.SaveToFile(path));
  bool aborting = false;
  TProgressRec progress(aborting);
  TIOParams params;
  // Index 1 puts the new page behind the first. The result of 2 agrees with the page count the
  // dialog is later asked about.
  params.SetImageIndex(1);
  ASSERT_EQ(InsertDcxPage(path, second, params, progress), 2);

  // Must be set before Add, which is when the page question comes. Pages count from zero, so 1 is
  // the blue 16 x 12 page.
  dialogs_->PagesAnswer = 1;
  Add(QString::fromStdString(path));
  EXPECT_EQ(dialogs_->AskedPageCount, 2);
  ViewChoice()->setCurrentIndex(TPreviewPane::vcSource);
  Select(0);
  EXPECT_EQ(Label(), SizeText(QStringLiteral("16x12")));
  ASSERT_TRUE(View()->HasImage());
  EXPECT_EQ(View()->Image().pixel(8, 6), qRgb(0, 0, 255));
}

TEST_F(PreviewTest, TgaSourceIsListedAndShown) {
  TPxBitmap image;
  // Three different channel values, so a swap of red and blue would show in the pixel check.
  ASSERT_TRUE(image.Allocate(40, 30, RGBToColor(MakeRGB(10, 120, 200))));
  image.SetAlpha(0, 0, 0);
  const QString path = HomePath(QStringLiteral("images/t.tga"));
  TImageIO io(&image);
  ASSERT_TRUE(io.SaveToFile(QFile::encodeName(path).toStdString(), ftTGA));
  Add(path);
  // 32bit stands for 24 bits of colour and 8 of alpha.
  EXPECT_EQ(window_->Entry(0)->text(scSize), QStringLiteral("40x30  32bit"));
  ViewChoice()->setCurrentIndex(TPreviewPane::vcSource);
  Select(0);
  ASSERT_TRUE(View()->HasImage());
  EXPECT_EQ(View()->Image().pixel(20, 15), qRgb(10, 120, 200));
  EXPECT_EQ(Label(), SizeText(QStringLiteral("40x30")));
}

TEST_F(PreviewTest, TwoSelectedEntriesShowNothing) {
  Add(MakeImage(QStringLiteral("a.bmp"), 20, 10));
  Add(MakeImage(QStringLiteral("b.bmp"), 30, 10));
  Select(0);
  EXPECT_TRUE(View()->HasImage());
  // Added to the selection directly, as Select would clear entry 0 first. No load may start for
  // two entries, so the busy flag is checked at once and entry 1 must end up without a preview.
  window_->Entry(1)->setSelected(true);
  EXPECT_FALSE(Preview().Busy());
  EXPECT_FALSE(View()->HasImage());
  EXPECT_EQ(Label(), SizeText(QStringLiteral("N/A")));
  EXPECT_FALSE(window_->Entry(1)->Record().Preview);
}

TEST_F(PreviewTest, NoneLoadsNoPreviewImages) {
  Add(MakeImage(QStringLiteral("a.bmp"), 20, 10));
  ViewChoice()->setCurrentIndex(TPreviewPane::vcNone);
  // With the view set to none, selecting does not load, so the record's preview stays null.
  Select(0);
  EXPECT_FALSE(window_->Entry(0)->Record().Preview);
  EXPECT_FALSE(View()->HasImage());
  // Without a current preview a new choice shows nothing either.
  ViewChoice()->setCurrentIndex(TPreviewPane::vcSource);
  EXPECT_FALSE(View()->HasImage());
  EXPECT_EQ(Label(), SizeText(QStringLiteral("N/A")));

  // The preview of the entry shown before "none" is not passed off as the
  // preview of an entry selected meanwhile.
  Add(MakeImage(QStringLiteral("b.bmp"), 30, 10));
  Select(1);
  EXPECT_EQ(Label(), SizeText(QStringLiteral("30x10")));
  ViewChoice()->setCurrentIndex(TPreviewPane::vcNone);
  Select(0);
  // Entry 0 was selected under none and has no preview of its own. Showing the 30 x 10 image of
  // entry 1 here would put the wrong picture beside the selected entry.
  ViewChoice()->setCurrentIndex(TPreviewPane::vcSource);
  EXPECT_FALSE(View()->HasImage());
  EXPECT_EQ(Label(), SizeText(QStringLiteral("N/A")));
}

TEST_F(PreviewTest, DeletedFileKeepsAnEmptyCacheAndTheRecordedSize) {
  const QString path = MakeImage(QStringLiteral("gone.bmp"), 64, 48);
  Add(path);
  Add(MakeImage(QStringLiteral("other.bmp"), 8, 8));
  // Removed after it was listed but before it is first selected: the size is already recorded,
  // while the load has nothing to read.
  ASSERT_TRUE(QFile::remove(path));
  Select(0);
  const SourceItem& record = window_->Entry(0)->Record();
  // A failed load leaves an image that is set but empty. Null means not loaded yet, empty means
  // tried without success, and this difference is what prevents another try below.
  ASSERT_TRUE(record.Preview);
  EXPECT_TRUE(record.Preview->IsEmpty());
  EXPECT_FALSE(View()->HasImage());
  EXPECT_EQ(Label(), SizeText(QStringLiteral("64x48")));
  ViewChoice()->setCurrentIndex(TPreviewPane::vcConverted);
  EXPECT_FALSE(View()->HasImage());
  EXPECT_EQ(Label(), SizeText(QStringLiteral("64x48")));

  // Selected again, it is not loaded again: the file reappears, the view
  // stays empty.
  MakeImage(QStringLiteral("gone.bmp"), 64, 48);
  Select(1);
  window_->Entry(0)->setSelected(false);
  // Both entries are deselected and entry 0 is selected by hand, because Select would wait for a
  // load to finish and so hide that one had started.
  window_->Entry(1)->setSelected(false);
  window_->Entry(0)->setSelected(true);
  EXPECT_FALSE(Preview().Busy());
  EXPECT_FALSE(View()->HasImage());
  EXPECT_TRUE(window_->Entry(0)->Record().Preview->IsEmpty());
}

TEST_F(PreviewTest, LoadShowsTheBarAndTheBusyFlagUntilItEnds) {
  Add(MakeLargeJpeg(QStringLiteral("big.jpg")));
  // isVisible is true only when the parents are shown too, so the window must be open for the
  // panel checks.
  window_->show();
  // Select is avoided since it returns only after the load, when the bar is gone again.
  window_->Entry(0)->setSelected(true);
  EXPECT_TRUE(Preview().Busy());
  EXPECT_TRUE(window_->SelectionBusy());
  auto* panel = Find<QWidget>("PanelProgress");
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(Find<QProgressBar>("ProgressBarPreview")->size(), QSize(250, 7));
  // The 250 x 7 bar is centred over the image view.
  EXPECT_EQ(panel->x(), (View()->width() - 250) / 2);
  EXPECT_EQ(panel->y(), (View()->height() - 7) / 2);
  ASSERT_TRUE(WaitFor([this] { return !Preview().Busy(); }));
  EXPECT_FALSE(window_->SelectionBusy());
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(View()->HasImage());
}

TEST_F(PreviewTest, RemovingTheShownEntryClearsThePreview) {
  Add(MakeImage(QStringLiteral("a.bmp"), 20, 10));
  Add(MakeImage(QStringLiteral("b.bmp"), 30, 10));
  Select(0);
  ASSERT_TRUE(View()->HasImage());
  prompt_->Answers = {true};
  // Deleting goes by the ticks and not by the highlighted row, so both entries go although only
  // entry 0 is selected.
  window_->DeleteSelected();  // both ticked
  EXPECT_EQ(window_->EntryCount(), 0);
  EXPECT_FALSE(View()->HasImage());
  EXPECT_EQ(Label(), SizeText(QStringLiteral("N/A")));
  EXPECT_FALSE(Preview().HasCurrent());

  Add(MakeImage(QStringLiteral("c.bmp"), 40, 10));
  Select(0);
  ASSERT_TRUE(View()->HasImage());
  // Answers the question of the next command, DeleteAll.
  prompt_->Answers = {true};
  window_->DeleteAll();
  EXPECT_FALSE(View()->HasImage());
  EXPECT_EQ(Label(), SizeText(QStringLiteral("N/A")));
  // An option change finds nothing to draw.
  ViewChoice()->setCurrentIndex(TPreviewPane::vcConverted);
  Find<QComboBox>("ComboBoxColor")->setCurrentIndex(0);
  EXPECT_FALSE(View()->HasImage());
}

TEST_F(PreviewTest, EntryRemovedWhileItsPreviewLoads) {
  Add(MakeLargeJpeg(QStringLiteral("big.jpg")));
  Add(MakeImage(QStringLiteral("small.bmp"), 10, 10));
  window_->Entry(0)->setSelected(true);
  ASSERT_TRUE(Preview().Busy());
  prompt_->Answers = {true};
  // The entry that the running load belongs to is gone from here on. The load must still end and
  // clear the busy flag, and its late result must not appear in the view.
  window_->DeleteAll();
  EXPECT_EQ(window_->EntryCount(), 0);
  ASSERT_TRUE(WaitFor([this] { return !Preview().Busy(); }));
  EXPECT_FALSE(View()->HasImage());

  // A selection made while another entry loads is shown when that ends.
  Add(MakeLargeJpeg(QStringLiteral("big2.jpg")));
  Add(MakeImage(QStringLiteral("small.bmp"), 10, 10));
  window_->Entry(0)->setSelected(true);
  ASSERT_TRUE(Preview().Busy());
  // The selection moves on while entry 0 is still loading. That load is not thrown away: its
  // result is kept in entry 0, and entry 1 is loaded afterwards.
  window_->Entry(0)->setSelected(false);
  window_->Entry(1)->setSelected(true);
  // The busy flag has to stay set across both loads, or this wait would end before entry 1 has its
  // preview.
  ASSERT_TRUE(WaitFor([this] { return !Preview().Busy(); }));
  EXPECT_TRUE(window_->Entry(0)->Record().Preview);
  ASSERT_TRUE(window_->Entry(1)->Record().Preview);
  EXPECT_EQ(Label(), SizeText(QStringLiteral("10x10")));
  // An image smaller than the 500 limit is not enlarged.
  EXPECT_EQ(View()->Image().size(), QSize(10, 10));
}

}  // namespace
}  // namespace ardenvale::app::test
