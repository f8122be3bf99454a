// Templates: the option set, and with the watermark on its image, saved to
// and loaded from ".ecv" files.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QToolButton>

#include "app/frm_convert.h"
#include "app/panels.h"
#include "app/preview_pane.h"
#include "app/watermark_tab.h"
#include "app/widgets.h"
#include "engine/template_file.h"
#include "imaging/core/stream.h"

namespace ardenvale::app {

// Writes the current options to a template file and reads one back into the controls. Saving
// collects the options from the controls, adds the watermark as PNG bytes when its option is on
// and an image is present, and hands both to the engine. Loading runs the other way, options first
// and image second, with suspend_ raised while the controls are filled. Both directions leave the
// folder they used in bmPath_, where the next dialog starts.
const char* const TFrmConvert::kTemplateFilter = "(*.ecv)|*.ecv";

namespace {

constexpr char kTemplateSuffix[] = "ecv";
constexpr char kTemplatesFolder[] = "Templates";
constexpr char kWatermarkCache[] = "Temp/Wpng.w";

std::string Local(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// Bitmap as PNG bytes with its alpha channel; empty when it cannot be written.
std::string PngBytes(TPxBitmap& bitmap) {
  TPxMemoryStream stream;
  try {
    TImageIO io(&bitmap);
    if (!io.SaveToStream(stream, ftPNG)) return {};
  } catch (const std::exception&) {
    return {};
  }
  return std::string(stream.Data().begin(), stream.Data().end());
}

bool DecodePng(const std::string& bytes, TPxBitmap& bitmap) {
  TPxMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  try {
    TImageIO io(&bitmap);
    return io.LoadFromStream(stream, ftPNG) && !bitmap.IsEmpty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Falls back to the folder under the program path as long as bmPath_ is empty; a successful save
// or load fills it.
QString TFrmConvert::TemplateFolder() const {
  return bmPath_.isEmpty() ? ProgramPath(QLatin1String(kTemplatesFolder)) : bmPath_;
}

void TFrmConvert::SaveTemplate() {
  const QString title = findChild<QToolButton*>(QStringLiteral("BtnSaveMB"))->toolTip();
  QString path =
      dialogs_->SaveFile(this, title, TemplateFolder(), QString::fromLatin1(kTemplateFilter),
                         QLatin1String(kTemplateSuffix));
  if (path.isEmpty()) return;
  // A name typed without a suffix gets one: "logo" becomes "logo.ecv", while "logo.v2" counts as
  // having the suffix "v2" and stays as typed.
  if (QFileInfo(path).suffix().isEmpty()) path += QLatin1Char('.') + QLatin1String(kTemplateSuffix);

  const engine::TConvertOptions options = OptionsFromControls();
  engine::TTemplate content;
  content.OptionsIni = engine::TemplateOptionsText(options);
  bool ok = true;
  // The template takes the watermark image in use, as the window shows it.
  if (options.ShuiYin && !watermark_.IsEmpty()) {
    std::string png = PngBytes(watermark_);
    // An image that cannot be encoded stops the save, so no template is written without the
    // watermark its options call for.
    ok = !png.empty();
    content.Files.push_back({engine::kTemplateWatermarkName, std::move(png)});
  }
  if (ok && engine::SaveTemplateFile(Local(path), content)) {
    bmPath_ = QFileInfo(path).absolutePath();
    return;
  }
  prompt_->Error(this, Msg("MS_Error"), Msg("MS_Error"));
}

void TFrmConvert::OpenTemplate() {
  const QString path =
      dialogs_->OpenFile(this, openDialogMB_->Title(), TemplateFolder(),
                         QString::fromLatin1(kTemplateFilter), QLatin1String(kTemplateSuffix));
  if (path.isEmpty()) return;
  LoadTemplate(path);
}

bool TFrmConvert::LoadTemplate(const QString& path) {
  engine::TTemplate content;
  switch (engine::LoadTemplateFile(Local(path), content)) {
    case engine::TTemplateResult::Ok:
      break;
    // Returns without a message, unlike the two results below; in all three cases the controls are
    // still untouched.
    case engine::TTemplateResult::Foreign:
      return false;
    case engine::TTemplateResult::Truncated:
    case engine::TTemplateResult::Unreadable:
      prompt_->Error(this, Msg("MS_Error"), path + QLatin1Char('\n') + Msg("MS_OpenError"));
      return false;
  }

  // Starts from the options on screen, so those the template text leaves alone keep their present
  // values.
  engine::TConvertOptions options = OptionsFromControls();
  engine::ApplyTemplateOptions(content.OptionsIni, options);
  suspend_ = true;
  ApplySettingsToControls(options);
  suspend_ = false;

  const engine::TTemplateFile* image = engine::TemplateWatermark(content);
  if (image && options.ShuiYin) {
    // Decoded into a bitmap of its own, so that a failed decode cannot damage watermark_.
    TPxBitmap loaded;
    if (DecodePng(image->Data, loaded)) {
      watermark_.Assign(loaded);
      // The cache holds the watermark in use from now on.
      const QString cache = ProgramPath(QLatin1String(kWatermarkCache));
      QDir().mkpath(QFileInfo(cache).absolutePath());
      // QSaveFile replaces the old cache only at commit; until then the previous watermark stays
      // on disk.
      QSaveFile file(cache);
      if (file.open(QIODevice::WriteOnly)) {
        file.write(image->Data.data(), static_cast<qint64>(image->Data.size()));
        file.commit();
      }
      panels_->WatermarkTab().ShowWatermark();
    } else {
      // The options are in; the watermark in use stays.
      prompt_->Error(this, Msg("MS_Error"), path + QLatin1Char('\n') + Msg("MS_OpenError"));
    }
  }
  // Needed even when the image failed, because the options have changed by now.
  panels_->Preview().RefreshConverted();
  bmPath_ = QFileInfo(path).absolutePath();
  return true;
}

}  // namespace ardenvale::app
