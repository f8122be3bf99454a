// The option controls: what they hold as an option set, how stored settings
// reach them, and the rules that show, hide and enable them.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>

#include "app/frm_convert.h"
#include "app/widgets.h"

namespace ardenvale::app {

namespace {

// Packs red into the lowest byte, then green, then blue; alpha is dropped. An orange of 255, 128,
// 0 becomes 255 + 128 * 256 = 33023.
TColor ToTColor(const QColor& c) {
  return static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

// Reverses ToTColor: 33023 gives back 255, 128, 0. Bits above the low 24 are ignored.
QColor FromTColor(TColor c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

}  // namespace

void TFrmConvert::ConnectOptionRules() {
  connect(comboType_, &QComboBox::currentIndexChanged, this, &TFrmConvert::OutputFormatChanged);
  connect(comboCom_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // While OutputFormatChanged refills the list, index changes come from the code and not the
    // user; storing them would overwrite the remembered choice.
    if (fillingSecondList_) return;
    // Type must be set first, because SetSecondIndex takes no format and works on the one the
    // option set currently holds.
    options_.Type = comboType_->currentIndex();
    options_.SetSecondIndex(index);
  });
  connect(checkDpi_, &QCheckBox::toggled, spinDpi_, &QWidget::setEnabled);
  connect(checkRotate_, &QCheckBox::toggled, comboRote_, &QWidget::setVisible);
  connect(checkResize_, &QCheckBox::toggled, this, &TFrmConvert::ResizeModeChanged);
  connect(radioResize_, &TRadioGroup::ItemIndexChanged, this, &TFrmConvert::ResizeModeChanged);
  connect(radioSize_, &TRadioGroup::ItemIndexChanged, this, &TFrmConvert::ResizeModeChanged);
  connect(radioBright_, &TRadioGroup::ItemIndexChanged, this, &TFrmConvert::EffectModeChanged);
  connect(radioContrast_, &TRadioGroup::ItemIndexChanged, this, &TFrmConvert::EffectModeChanged);
  connect(checkShuiYin_, &QCheckBox::toggled, this, &TFrmConvert::WatermarkSwitched);
  for (QToolButton* b : posButtons_)
    connect(b, &QToolButton::toggled, this, [this](bool on) {
      // The button going off also emits toggled; acting only on the one going on runs the rule
      // once per change.
      if (on) PositionChanged();
    });

  // The state of a fresh window.
  spinDpi_->setEnabled(false);
  comboRote_->setVisible(false);
  // Checked after the connections above, so PositionChanged runs and marks the button. The rules
  // below are called directly, since signals fire only on a change and the initial state causes
  // none.
  posButtons_[4]->setChecked(true);
  ResizeModeChanged();
  EffectModeChanged();
  WatermarkSwitched();
  OutputFormatChanged();
}

engine::TConvertOptions TFrmConvert::OptionsFromControls() const {
  // Starts from options_ because the second-list choices of the formats not on display exist only
  // there; the controls then overwrite the rest of what they show.
  engine::TConvertOptions o = options_;
  o.Type = comboType_->currentIndex();
  o.Color = comboColor_->currentIndex();
  o.DPI = checkDpi_->isChecked();
  o.DPIvalue = spinDpi_->value();
  o.Exif = checkExif_->isChecked();
  o.PDFMargin = spinMargin_->value();
  o.Paper = comboPaper_->currentText().toStdString();
  o.InOne = checkInOne_->isChecked();
  o.IcoTran = checkIcoTran_->isChecked();
  o.Rotate90 = checkRotate_->isChecked();
  o.RotateIdx = comboRote_->currentIndex();
  o.Resize = checkResize_->isChecked();
  o.UseScale = radioResize_->ItemIndex() == 0;
  o.Scale = spinScale_->value();
  o.ResizeCut = radioSize_->ItemIndex();
  o.Width = spinWidth_->value();
  o.Height = spinHeight_->value();
  o.Fill = checkFill_->isChecked();
  o.FillColor = ToTColor(panelColor_->Color());
  o.BrightMode = radioBright_->ItemIndex();
  o.BrightValue = spinBright_->value();
  o.ContrastMode = radioContrast_->ItemIndex();
  o.ContrastValue = spinContrast_->value();
  o.ShuiYin = checkShuiYin_->isChecked();
  o.ShuiYinLR = spinLR_->value();
  o.ShuiYinTB = spinTB_->value();
  o.ShuiYinTrans = spinTrans_->value();
  o.ShuiYinScale = spinWMScale_->value();
  // Stays -1 when no position button is checked; otherwise it takes the button's Tag, not its
  // place in the array.
  o.ShuiYinPos = -1;
  for (const QToolButton* b : posButtons_)
    if (b->isChecked()) o.ShuiYinPos = b->property("Tag").toInt();
  return o;
}

// Brings stored settings into the controls. The order matters: the rule methods read what earlier
// lines set, and some of them overwrite controls that later lines fill.
void TFrmConvert::ApplySettingsToControls(const engine::TConvertOptions& o) {
  // The second-list choices come first, since OutputFormatChanged picks the list's current entry
  // from options_.
  options_.JPEG_Com = o.JPEG_Com;
  options_.PNG_Com = o.PNG_Com;
  options_.Tiff_Com = o.Tiff_Com;
  options_.JP2000_Com = o.JP2000_Com;
  options_.PDF_Com = o.PDF_Com;
  options_.PS_Com = o.PS_Com;
  options_.ICO_Com = o.ICO_Com;
  options_.WEBP_Com = o.WEBP_Com;
  options_.AVIF_Com = o.AVIF_Com;
  checkDpi_->setChecked(o.DPI);
  spinDpi_->setValue(o.DPIvalue);
  {
    // Setting the index signals only when it changes, so the signal is blocked and the rule called
    // directly below; it then runs exactly once, even if the format stays the same.
    const QSignalBlocker block(comboType_);
    comboType_->setCurrentIndex(o.HasOutputFormat() ? o.Type : -1);
  }
  OutputFormatChanged();
  // Must follow OutputFormatChanged, which rebuilds this list for the format. An index past the
  // end, such as 5 in a list of 4, leaves nothing chosen.
  comboColor_->setCurrentIndex(o.Color >= 0 && o.Color < comboColor_->count() ? o.Color : -1);
  checkExif_->setChecked(o.Exif);
  spinMargin_->setValue(o.PDFMargin);
  checkInOne_->setChecked(o.InOne);
  checkIcoTran_->setChecked(o.IcoTran);
  checkRotate_->setChecked(o.Rotate90);
  comboRote_->setCurrentIndex(o.RotateIdx);
  checkResize_->setChecked(o.Resize);
  radioResize_->SetItemIndex(o.UseScale ? 0 : 1);
  spinScale_->setValue(o.Scale);
  radioSize_->SetItemIndex(o.ResizeCut);
  spinWidth_->setValue(o.Width);
  spinHeight_->setValue(o.Height);
  checkFill_->setChecked(o.Fill);
  panelColor_->SetColor(FromTColor(o.FillColor));
  ResizeModeChanged();
  checkShuiYin_->setChecked(o.ShuiYin);
  spinLR_->setValue(o.ShuiYinLR);
  spinTB_->setValue(o.ShuiYinTB);
  spinTrans_->setValue(o.ShuiYinTrans);
  spinWMScale_->setValue(o.ShuiYinScale);
  // Positions 1 to 9 map to buttons 0 to 8; others leave the current button. This comes after the
  // margins, so a centred position can zero them.
  if (o.ShuiYinPos >= 1 && o.ShuiYinPos <= 9) {
    QToolButton* b = posButtons_[o.ShuiYinPos - 1];
    // Checking a button that is already checked emits nothing, so the rule has to be called by
    // hand.
    if (b->isChecked())
      PositionChanged();
    else
      b->setChecked(true);
  }
}

void TFrmConvert::OutputFormatChanged() {
  const int type = comboType_->currentIndex();
  static const engine::TOutputFormatSpec kNoFormat{"", ""};
  const engine::TOutputFormatSpec* found = engine::OutputFormat(type);
  const engine::TOutputFormatSpec& format = found ? *found : kNoFormat;
  RebuildColourList(colourNames_);
  // Shown again for every format, which undoes the hiding done for the icon format further down.
  checkResize_->setVisible(true);
  checkInOne_->setVisible(format.Mergeable);
  comboPaper_->setVisible(format.Paper);
  findChild<QLabel*>(QStringLiteral("LabelPaper"))->setVisible(format.Paper);
  for (const char* name : {"LabelMargin", "LabelCM"})
    findChild<QLabel*>(QLatin1String(name))->setVisible(format.Margin);
  spinMargin_->setVisible(format.Margin);
  using engine::TSecondList;
  const bool icon = format.Second == TSecondList::IconSize;
  findChild<QLabel*>(QStringLiteral("LabelMaxSize"))->setVisible(icon);
  checkIcoTran_->setVisible(icon);
  const bool quality = format.Second == TSecondList::Quality;
  const bool compression = format.Second == TSecondList::Compression;
  findChild<QLabel*>(QStringLiteral("LabelQuality"))->setVisible(quality);
  findChild<QLabel*>(QStringLiteral("LabelCompression"))->setVisible(compression);
  const bool second = format.Second != TSecondList::None;
  comboCom_->setVisible(second);
  checkExif_->setVisible(format.ExifBox);
  if (second) {
    // Covers the clear, the fill and the final selection, each of which can change the index and
    // would otherwise store it in options_.
    fillingSecondList_ = true;
    comboCom_->clear();
    for (const std::string& entry : engine::SecondList(type))
      comboCom_->addItem(QString::fromStdString(entry));
    // SecondIndex reads the choice for the type held in options_, so the type has to be set before
    // it.
    options_.Type = type;
    const int stored = options_.SecondIndex();
    // A stored index outside the new list leaves the box without a choice instead of picking
    // another entry.
    comboCom_->setCurrentIndex(stored >= 0 && stored < comboCom_->count() ? stored : -1);
    fillingSecondList_ = false;
    if (icon) {
      // Unchecking also triggers ResizeModeChanged, which hides the size panel.
      checkResize_->setChecked(false);
      checkResize_->setVisible(false);
    }
  }
  SetStatusInfo();
}

// Refills the colour list for the current format and names. oldNames holds the full names in use
// when the list was last filled, in the same order as colourNames_. Passing colourNames_ itself
// means the names have not changed.
void TFrmConvert::RebuildColourList(const QStringList& oldNames) {
  const engine::TOutputFormatSpec* format = engine::OutputFormat(comboType_->currentIndex());
  const QStringList& shown = format && format->ShortColourList ? shortColourNames_ : colourNames_;
  const int oldIndex = comboColor_->currentIndex();
  // The choice is followed by its depth, so it survives a change of names.
  const qsizetype position = oldNames.indexOf(comboColor_->currentText());
  // The position in the old names picks the new name: an entry third in oldNames becomes the third
  // in colourNames_ and is then looked up in the list shown.
  const QString wanted = oldIndex >= 0 && position >= 0 ? colourNames_.value(position) : QString();
  const bool renamed = oldNames != colourNames_;
  const QSignalBlocker block(comboColor_);
  comboColor_->clear();
  comboColor_->addItems(shown);
  qsizetype index = shown.indexOf(wanted);
  // When the chosen depth is missing, say from the short list, the last entry is taken. Only a
  // change of names with nothing chosen keeps the box empty.
  if (index < 0) index = renamed && oldIndex < 0 ? -1 : shown.size() - 1;
  comboColor_->setCurrentIndex(static_cast<int>(index));
}

void TFrmConvert::ResizeModeChanged() {
  const bool resize = checkResize_->isChecked();
  findChild<QWidget*>(QStringLiteral("PanelOptinSize"))->setVisible(resize);
  const int mode = radioResize_->ItemIndex();
  // With no item chosen the index is -1, and the page on display stays.
  if (mode >= 0) notebook_->setCurrentIndex(mode);
  // Filling and its colour are offered only for the third size mode, index 2.
  const bool fit = radioSize_->ItemIndex() == 2;
  checkFill_->setVisible(fit);
  panelColor_->setVisible(fit);
}

void TFrmConvert::EffectModeChanged() {
  const int bright = radioBright_->ItemIndex();
  // Only the first two modes use a value; any later item, or none chosen, hides the box and its
  // label. Contrast follows the same rule.
  const bool brightValue = bright >= 0 && bright < 2;
  spinBright_->setVisible(brightValue);
  findChild<QLabel*>(QStringLiteral("LabelBright"))->setVisible(brightValue);
  const int contrast = radioContrast_->ItemIndex();
  const bool contrastValue = contrast >= 0 && contrast < 2;
  spinContrast_->setVisible(contrastValue);
  findChild<QLabel*>(QStringLiteral("LabelContrast"))->setVisible(contrastValue);
}

void TFrmConvert::WatermarkSwitched() {
  const bool on = checkShuiYin_->isChecked();
  // Each name must belong to an existing child widget, because the result is used unchecked;
  // renaming one of them means changing it here too.
  for (const char* name : {"BtnSelFile", "BtnWriteText", "BtnSaveWM", "PanelWM", "RzGroupBoxPos",
                           "RzGroupBoxSpace", "RzSpinEditTrans", "LabelWMTrans",
                           "RzSpinEditWMScale", "LabelWMScale", "LabelWmSize", "LabelWMScale2"})
    findChild<QWidget*>(QLatin1String(name))->setVisible(on);
}

void TFrmConvert::PositionChanged() {
  int tag = -1;
  for (QToolButton* b : posButtons_) {
    b->setText(b->isChecked() ? QStringLiteral("●") : QString());
    if (b->isChecked()) tag = b->property("Tag").toInt();
  }
  if (tag < 1) return;
  // Margins count only toward an edge.
  const bool edgeRow = tag <= 3 || tag >= 7;
  const bool edgeColumn = tag % 3 != 2;
  spinTB_->setEnabled(edgeRow);
  // The old margin is not kept, so moving back to an edge starts from 0.
  if (!edgeRow) spinTB_->setValue(0);
  spinLR_->setEnabled(edgeColumn);
  if (!edgeColumn) spinLR_->setValue(0);
}

}  // namespace ardenvale::app
