// Camera raw and AVIF sources in the window: a DNG is listed with its full
// size and previewed from the half-size decode; the frames of an AVIF
// sequence are pages the window asks about, and the chosen one is shown.

#include <avif/avif.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTreeWidget>

#include "app/image_view.h"
#include "app/source_list.h"
#include "tests/app/panels_test_util.h"
#include "tests/formats/raw/dng_builder.h"

namespace ardenvale::app::test {
namespace {

// The tests write a generated image file, add it to the list and look at its preview. ShowSource
// switches to the source view, selects just one entry and waits until the preview pane is idle, so
// pixels and sizes may be read only after it.
class LibraryFormatsTest : public PanelsTest {
 protected:
  QTreeWidget* List() { return Find<QTreeWidget>("ListViewFiles"); }
  void ShowSource(int index) {
    Find<QComboBox>("ComboBoxView")->setCurrentIndex(TPreviewPane::vcSource);
    List()->clearSelection();
    window_->Entry(index)->setSelected(true);
    ASSERT_TRUE(WaitFor([this] { return !Preview().Busy(); }));
  }
  // False when the file cannot be opened or is written short. The QFile closes on return, so the
  // data is flushed before the window opens the path.
  bool Write(const QString& path, const std::vector<uint8_t>& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) &&
           f.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size())) ==
               static_cast<qint64>(data.size());
  }
};

TEST_F(LibraryFormatsTest, DngIsListedAtFullSizeAndPreviewedFromTheHalfSizeDecode) {
  ardenvale::test::TDngLayout layout;
  layout.Width = 120;
  layout.Height = 80;
  const QString path = HomePath(QStringLiteral("images/shot.dng"));
  ASSERT_TRUE(Write(path, ardenvale::test::TDngBuilder::Build(layout)));
  ASSERT_EQ(window_->AddSourceFiles({path}, 0), 0);
  EXPECT_EQ(window_->Entry(0)->text(scSize), QStringLiteral("120x80  24bit"));
  ShowSource(0);
  ASSERT_TRUE(Find<TImageView>("ImageViewPreview")->HasImage());
  EXPECT_EQ(Find<QLabel>("LabelOutputSize")->text(), SizeText(QStringLiteral("120x80")));
  const SourceItem& record = window_->Entry(0)->Record();
  ASSERT_TRUE(record.Preview);
  // Half of 120x80 on each side, while the list and the size label above must still give the full
  // size.
  EXPECT_EQ(record.Preview->Width(), 60);
  EXPECT_EQ(record.Preview->Height(), 40);
}

// Three flat frames: red, green, blue, coded at the best quality.
std::vector<uint8_t> ThreeFrameSequence() {
  avifEncoder* encoder = avifEncoderCreate();
  encoder->speed = 8;
  encoder->minQuantizer = encoder->maxQuantizer = 0;
  const uint8_t colours[3][3] = {{220, 20, 20}, {20, 220, 20}, {20, 20, 220}};
  // Failures are collected instead of returned at once, so the image, encoder and output buffer
  // are released on every path.
  bool ok = true;
  for (const auto& c : colours) {
    // Full chroma resolution keeps the flat colours from being changed by subsampling.
    avifImage* image = avifImageCreate(32, 16, 8, AVIF_PIXEL_FORMAT_YUV444);
    std::vector<uint8_t> rgbPixels(32 * 16 * 3);
    for (size_t i = 0; i < rgbPixels.size(); i += 3) std::copy(c, c + 3, rgbPixels.begin() + i);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    // The defaults select RGBA, so this must follow them: the buffer holds three bytes per pixel,
    // 96 per row.
    rgb.format = AVIF_RGB_FORMAT_RGB;
    rgb.pixels = rgbPixels.data();
    rgb.rowBytes = 32 * 3;
    ok = ok && avifImageRGBToYUV(image, &rgb) == AVIF_RESULT_OK &&
         avifEncoderAddImage(encoder, image, 1, AVIF_ADD_IMAGE_FLAG_NONE) == AVIF_RESULT_OK;
    avifImageDestroy(image);
  }
  avifRWData out = AVIF_DATA_EMPTY;
  ok = ok && avifEncoderFinish(encoder, &out) == AVIF_RESULT_OK;
  avifEncoderDestroy(encoder);
  // Copied out before avifRWDataFree releases the encoder's output.
  std::vector<uint8_t> data(out.data, out.data + out.size);
  avifRWDataFree(&out);
  return ok ? data : std::vector<uint8_t>{};
}

TEST_F(LibraryFormatsTest, FramesOfAnAvifSequenceArePagesOfTheList) {
  const QString path = HomePath(QStringLiteral("images/clip.avifs"));
  const std::vector<uint8_t> data = ThreeFrameSequence();
  ASSERT_FALSE(data.empty());
  ASSERT_TRUE(Write(path, data));
  // Set before the file is added, because the question comes during the add. Pages count from 0,
  // so 1 is the green frame.
  dialogs_->PagesAnswer = 1;
  ASSERT_EQ(window_->AddSourceFiles({path}, 0), 0);
  EXPECT_EQ(dialogs_->AskedPageCount, 3);
  ASSERT_EQ(List()->topLevelItemCount(), 1);
  ShowSource(0);
  const TImageView* view = Find<TImageView>("ImageViewPreview");
  ASSERT_TRUE(view->HasImage());
  const QRgb shown = view->Image().pixel(16, 8);
  // A tolerance of 6 allows for coding and colour conversion, yet the red frame's 220 here would
  // fail clearly.
  EXPECT_NEAR(qRed(shown), 20, 6);
  EXPECT_NEAR(qGreen(shown), 220, 6);
  EXPECT_NEAR(qBlue(shown), 20, 6);
}

}  // namespace
}  // namespace ardenvale::app::test
