/*
 * Connects the watermark page's buttons to loading, saving and text editing, and keeps the view
 * and size label in step with the image. The bitmap belongs to the window and is changed in place.
 * ChooseFile and EditText then emit WatermarkChanged, while LoadFile only refreshes the page and
 * leaves the signal to its caller.
 */
#include "app/watermark_tab.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QToolButton>

#include "app/frm_convert.h"
#include "app/frm_text_watermark.h"
#include "app/image_view.h"
#include "imaging/io/image_io.h"

namespace ardenvale::app {

const char* const TWatermarkTab::kOpenFilter =
    "(*.gif;*.jpg;*.jpeg;*.bmp;*.png)|*.gif;*.jpg;*.jpeg;*.bmp;*.png;";
const char* const TWatermarkTab::kSaveFilter = "(*.png)|*.png";

namespace {

// Converts a path to the 8-bit file name encoding of the system, for the image code that takes
// std::string.
std::string Local(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

}  // namespace

// The window is the QObject parent and so deletes this object. ImageWM and LabelWmSize must
// already exist in it, because ShowWatermark uses both at the end of construction; a missing
// button is merely not connected.
TWatermarkTab::TWatermarkTab(TFrmConvert& window)
    : QObject(&window),
      window_(window),
      view_(window.findChild<TImageView*>(QStringLiteral("ImageWM"))),
      labelSize_(window.findChild<QLabel*>(QStringLiteral("LabelWmSize"))) {
  setObjectName(QStringLiteral("WatermarkTab"));
  if (auto* b = window.findChild<QToolButton*>(QStringLiteral("BtnSelFile")))
    connect(b, &QToolButton::clicked, this, &TWatermarkTab::ChooseFile);
  if (auto* b = window.findChild<QToolButton*>(QStringLiteral("BtnSaveWM")))
    connect(b, &QToolButton::clicked, this, &TWatermarkTab::SaveAsPng);
  if (auto* b = window.findChild<QToolButton*>(QStringLiteral("BtnWriteText")))
    connect(b, &QToolButton::clicked, this, &TWatermarkTab::EditText);
  // The image the window took from the cache at start.
  ShowWatermark();
}

void TWatermarkTab::ChooseFile() {
  // The filter's own text is only its pattern list; the dialog names it.
  const QString filter =
      window_.Msg("MS_AllImages") + QLatin1Char(' ') + QString::fromLatin1(kOpenFilter);
  const QString path = window_.Dialogs().OpenImageFile(&window_, window_.WatermarkDialogTitle(),
                                                       window_.SYPath(), filter);
  // An empty path leaves the watermark and the remembered folder untouched. Otherwise the folder
  // is kept even when loading then fails.
  if (path.isEmpty()) return;
  window_.SetSYPath(QFileInfo(path).absolutePath());
  if (!LoadFile(path))
    window_.Prompt().Error(&window_, window_.Msg("MS_Error"), window_.Msg("MS_OpenError"));
  emit WatermarkChanged();
}

bool TWatermarkTab::LoadFile(const QString& path) {
  // Loads into a bitmap of its own, so the window's image changes only once the outcome is known.
  // An exception, a false result and an empty image all count as failure.
  TPxBitmap loaded;
  bool ok = false;
  try {
    TImageIO io(&loaded);
    ok = io.LoadFromFile(Local(path), true) && !loaded.IsEmpty();
  } catch (const std::exception&) {
    ok = false;
  }
  TPxBitmap& watermark = window_.Watermark();
  if (ok)
    watermark.Assign(loaded);
  else
    watermark.MakeEmpty();
  ShowWatermark();
  return ok;
}

void TWatermarkTab::SaveAsPng() {
  TPxBitmap& watermark = window_.Watermark();
  if (watermark.IsEmpty()) return;
  QString hint;
  if (auto* b = window_.findChild<QToolButton*>(QStringLiteral("BtnSaveWM"))) hint = b->toolTip();
  QString path = window_.Dialogs().SaveFile(
      &window_, hint, window_.SYPath(), QString::fromLatin1(kSaveFilter), QStringLiteral("png"));
  if (path.isEmpty()) return;
  // Only a name without a suffix is completed: "logo" becomes "logo.png", but "logo.jpg" keeps its
  // name and still receives PNG data.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
  bool ok = false;
  try {
    TImageIO io(&watermark);
    ok = io.SaveToFilePNG(Local(path));
  } catch (const std::exception&) {
    ok = false;
  }
  // A file that could not be written is said so, not passed over.
  if (!ok) window_.Prompt().Error(&window_, window_.Msg("MS_Error"), window_.Msg("MS_Error"));
}

void TWatermarkTab::EditText() {
  QString caption;
  if (auto* b = window_.findChild<QToolButton*>(QStringLiteral("BtnWriteText")))
    caption = b->toolTip();
  // A false result leaves the page as it is and sends no signal.
  if (!EditTextWatermark(&window_, window_.Language(), window_.Dialogs(), window_.CacheFolder(),
                         caption, kTextWidth, kTextHeight, window_.Watermark()))
    return;
  ShowWatermark();
  emit WatermarkChanged();
}

void TWatermarkTab::ShowWatermark() {
  const TPxBitmap& watermark = window_.WatermarkImage();
  // An empty bitmap has no size to show, so the view is cleared and the label ends in "N/A"; an
  // image of 200 by 50 makes it end in "200x50".
  if (watermark.IsEmpty()) {
    view_->Clear();
    labelSize_->setText(window_.Msg("MS_Size") + QStringLiteral(" N/A"));
    return;
  }
  view_->SetImage(BitmapToQImage(watermark));
  labelSize_->setText(window_.Msg("MS_Size") +
                      QStringLiteral(" %1x%2").arg(watermark.Width()).arg(watermark.Height()));
}

}  // namespace ardenvale::app
