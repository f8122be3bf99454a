// Photoshop documents in the window: the source list reads their size and
// depth, the preview shows the merged image, and PSD is an output type.

#include <QComboBox>
#include <QTreeWidget>

#include "app/image_view.h"
#include "app/source_list.h"
#include "app/widgets.h"
#include "engine/options.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "tests/app/panels_test_util.h"

namespace ardenvale::app::test {
namespace {

class PsdWindowTest : public PanelsTest {
 protected:
  // A 40 x 30 document of 16-bit RGB: red left of x = 20, blue from there.
  QString MakePsd(const QString& name) {
    TPxBitmap image;
    EXPECT_TRUE(image.Allocate(40, 30, 0x000000FF));
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 20; x < 40; ++x) image.SetPixel(x, y, MakeRGB(0, 0, 255));
    image.SetPixelFormat(pxRGB48);
    const QString path = HomePath(QStringLiteral("images/") + name);
    TImageIO io(&image);
    EXPECT_TRUE(io.SaveToFile(path.toStdString(), ftPSD));
    return path;
  }
  TImageView* View() { return Find<TImageView>("ImageViewPreview"); }
};

TEST_F(PsdWindowTest, ListPreviewAndOutputType) {
  ASSERT_EQ(window_->AddSourceFiles({MakePsd(QStringLiteral("doc.psd"))}, 0), 0);
  ASSERT_EQ(window_->EntryCount(), 1);
  EXPECT_EQ(window_->Entry(0)->text(scSize), app::SizeText(40, 30, 48));

  Find<QComboBox>("ComboBoxView")->setCurrentIndex(TPreviewPane::vcSource);
  window_->Entry(0)->setSelected(true);
  ASSERT_TRUE(WaitFor([this] { return !Preview().Busy(); }));
  ASSERT_TRUE(View()->HasImage());
  const QImage& shown = View()->Image();
  EXPECT_EQ(shown.pixel(shown.width() / 4, shown.height() / 2), qRgb(255, 0, 0));
  EXPECT_EQ(shown.pixel(3 * shown.width() / 4, shown.height() / 2), qRgb(0, 0, 255));

  QComboBox* type = Find<QComboBox>("ComboBoxType");
  type->setCurrentIndex(engine::ofPSD);
  EXPECT_NE(type->currentText().indexOf(QStringLiteral("PSD")), -1)
      << type->currentText().toStdString();
  Find<QComboBox>("ComboBoxView")->setCurrentIndex(TPreviewPane::vcConverted);
  EXPECT_TRUE(View()->HasImage());
}

}  // namespace
}  // namespace ardenvale::app::test
