// The watermark page: choosing an image, a file that cannot be loaded,
// saving as PNG, the cache across starts and the watermark in the preview.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include "app/image_view.h"
#include "app/prompt.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "tests/app/panels_test_util.h"

namespace ardenvale::app::test {
namespace {

// The mark's red after the preview's fast filter (within a step or two).
bool IsMarkRed(QRgb pixel) {
  return qRed(pixel) >= 250 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
}

class WatermarkTest : public PanelsTest {
 protected:
  QString WmLabel() { return Find<QLabel>("LabelWmSize")->text(); }
  TImageView* WmView() { return Find<TImageView>("ImageWM"); }
  // A red PNG with an alpha channel: opaque left half, alpha 0 right half.
  QString MakeMarkPng(const QString& relative, int width, int height) {
    TPxBitmap mark;
    EXPECT_TRUE(mark.Allocate(width, height, px24RGB));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        mark.SetPixel(x, y, 0xFF0000u);
        mark.SetAlpha(x, y, x < width / 2 ? 255 : 0);
      }
    const QString path = HomePath(relative);
    TImageIO io(&mark);
    EXPECT_TRUE(io.SaveToFilePNG(QFile::encodeName(path).toStdString()));
    return path;
  }
  void Choose(const QString& path) {
    dialogs_->OpenFileAnswer = path;
    Find<QToolButton>("BtnSelFile")->click();
  }
};

TEST_F(WatermarkTest, ChosenImageBecomesTheWatermarkAndItsFolderIsRemembered) {
  Find<QCheckBox>("CheckBoxShuiYin")->setChecked(true);
  EXPECT_EQ(WmLabel(), SizeText(QStringLiteral("N/A")));
  const QString path = MakeMarkPng(QStringLiteral("images/mark.png"), 100, 50);
  Choose(path);
  ASSERT_EQ(dialogs_->OpenFileAsked.size(), 1);
  // English is applied: its file names the dialog's title.
  EXPECT_EQ(dialogs_->OpenFileAsked[0].Title, QStringLiteral("Choose a picture file"));
  EXPECT_EQ(dialogs_->OpenFileAsked[0].Folder, Home());
  EXPECT_EQ(dialogs_->OpenFileAsked[0].Filter,
            QStringLiteral("Image files (*.gif;*.jpg;*.jpeg;*.bmp;*.png)|*.gif;*.jpg;*.jpeg;*.bmp;"
                           "*.png;"));
  // Qt's dialog shows the description before the patterns, once.
  EXPECT_EQ(QtFileFilter(dialogs_->OpenFileAsked[0].Filter),
            QStringLiteral("Image files (*.gif *.jpg *.jpeg *.bmp *.png)"));
  EXPECT_EQ(window_->SYPath(), HomePath(QStringLiteral("images")));
  EXPECT_EQ(WmLabel(), SizeText(QStringLiteral("100x50")));
  ASSERT_TRUE(WmView()->HasImage());
  EXPECT_EQ(WmView()->Image().size(), QSize(100, 50));
  EXPECT_EQ(qAlpha(WmView()->Image().pixel(90, 10)), 0);
  EXPECT_EQ(window_->WatermarkImage().Width(), 100);
  EXPECT_TRUE(prompt_->Shown.empty());

  // Cancelling the dialog changes nothing.
  Choose(QString());
  EXPECT_EQ(window_->WatermarkImage().Width(), 100);
}

TEST_F(WatermarkTest, FileThatCannotBeLoadedEmptiesTheWatermark) {
  Choose(MakeMarkPng(QStringLiteral("images/mark.png"), 20, 20));
  ASSERT_FALSE(window_->WatermarkImage().IsEmpty());
  const QString broken = HomePath(QStringLiteral("images/broken.png"));
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x89PNG\r\n\x1a\n not really");
  }
  Choose(broken);
  EXPECT_TRUE(window_->WatermarkImage().IsEmpty());
  EXPECT_FALSE(WmView()->HasImage());
  EXPECT_EQ(WmLabel(), SizeText(QStringLiteral("N/A")));
  ASSERT_EQ(prompt_->Shown.size(), 1u);
  EXPECT_EQ(prompt_->Shown[0].Kind, QStringLiteral("error"));
  EXPECT_EQ(prompt_->Shown[0].Caption, Msg("MS_Error"));
  EXPECT_EQ(prompt_->Shown[0].Text, Msg("MS_OpenError"));
}

TEST_F(WatermarkTest, SavesAsPngWithItsAlphaChannel) {
  // Nothing to save: no dialog.
  Find<QToolButton>("BtnSaveWM")->click();
  EXPECT_TRUE(dialogs_->SaveFileAsked.isEmpty());

  Choose(MakeMarkPng(QStringLiteral("images/mark.png"), 30, 10));
  dialogs_->SaveFileAnswer = HomePath(QStringLiteral("saved"));
  Find<QToolButton>("BtnSaveWM")->click();
  ASSERT_EQ(dialogs_->SaveFileAsked.size(), 1);
  EXPECT_EQ(dialogs_->SaveFileAsked[0].Filter, QStringLiteral("(*.png)|*.png"));
  EXPECT_EQ(dialogs_->SaveFileAsked[0].Title, Find<QToolButton>("BtnSaveWM")->toolTip());
  TPxBitmap back;
  TImageIO io(&back);
  ASSERT_TRUE(io.LoadFromFilePNG(QFile::encodeName(HomePath("saved.png")).toStdString()));
  EXPECT_EQ(back.Width(), 30);
  ASSERT_TRUE(back.HasAlphaChannel());
  EXPECT_EQ(back.Alpha(2, 2), 255);
  EXPECT_EQ(back.Alpha(25, 2), 0);
  EXPECT_TRUE(prompt_->Shown.empty());

  // A folder that does not exist cannot take the file; the user is told.
  dialogs_->SaveFileAnswer = HomePath(QStringLiteral("no/such/folder/x.png"));
  Find<QToolButton>("BtnSaveWM")->click();
  ASSERT_EQ(prompt_->Shown.size(), 1u);
  EXPECT_EQ(prompt_->Shown[0].Kind, QStringLiteral("error"));
}

TEST_F(WatermarkTest, ChosenWatermarkIsCachedAtCloseAndShownAtStart) {
  Choose(MakeMarkPng(QStringLiteral("images/mark.png"), 12, 34));
  CloseWindow();
  ASSERT_TRUE(QFile::exists(HomePath(QStringLiteral("Temp/Wpng.w"))));
  OpenWindow();
  EXPECT_EQ(WmLabel(), SizeText(QStringLiteral("12x34")));
  ASSERT_TRUE(WmView()->HasImage());
  EXPECT_EQ(WmView()->Image().size(), QSize(12, 34));
}

TEST_F(WatermarkTest, ConvertedPreviewDrawsTheWatermark) {
  ASSERT_EQ(window_->AddSourceFiles({MakeImage(QStringLiteral("photo.bmp"), 100, 80)}, 0), 0);
  Find<QComboBox>("ComboBoxView")->setCurrentIndex(TPreviewPane::vcConverted);
  Find<QComboBox>("ComboBoxType")->setCurrentIndex(1);
  Find<QComboBox>("ComboBoxColor")->setCurrentText(QStringLiteral("True color"));
  Find<QTreeWidget>("ListViewFiles")->topLevelItem(0)->setSelected(true);
  ASSERT_TRUE(WaitFor([this] { return !Preview().Busy(); }));
  auto* view = Find<TImageView>("ImageViewPreview");
  // The fixture's photo colour.
  const QRgb kPhoto = qRgb(128, 0, 0);
  ASSERT_TRUE(view->HasImage());
  EXPECT_EQ(view->Image().pixel(50, 40), kPhoto);

  // Choosing the image and switching the watermark on both redraw.
  Choose(MakeMarkPng(QStringLiteral("images/mark.png"), 20, 10));
  EXPECT_EQ(view->Image().pixel(50, 40), kPhoto);
  Find<QCheckBox>("CheckBoxShuiYin")->setChecked(true);
  // Centred: x 40..59, y 35..44; the left half is opaque red.
  EXPECT_TRUE(IsMarkRed(view->Image().pixel(45, 40)));
  EXPECT_EQ(view->Image().pixel(55, 40), kPhoto);
  // Position 1 with margins moves it to the corner.
  Find<QToolButton>("BtnPos1")->click();
  Find<QSpinBox>("RzSpinEditLR")->setValue(5);
  EXPECT_TRUE(IsMarkRed(view->Image().pixel(6, 2)));
  EXPECT_EQ(view->Image().pixel(45, 40), kPhoto);
  // Opacity 0 hides it.
  Find<QSpinBox>("RzSpinEditTrans")->setValue(0);
  EXPECT_EQ(view->Image().pixel(6, 2), kPhoto);
}

}  // namespace
}  // namespace ardenvale::app::test
