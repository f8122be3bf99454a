/*
 * Asks which page of a multi-page file to take and keeps the answer for Result after exec. Pages
 * count from 0 outside and from 1 in the spin box, so the constructor adds 1 and Result takes it
 * off.
 */
#include "app/frm_multi_sel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ardenvale::app {

TFrmMultiSel::TFrmMultiSel(QWidget* parent, const TLanguage& language, int pageCount, int page)
    : QDialog(parent) {
  setObjectName(QStringLiteral("FrmMultiSel"));
  setModal(true);

  labelCaption_ = new QLabel(this);
  labelCaption_->setObjectName(QStringLiteral("LabelCaption"));
  radioOne_ = new QRadioButton(this);
  radioOne_->setObjectName(QStringLiteral("RzRadioButton1"));
  radioOne_->setChecked(true);
  spinPage_ = new QSpinBox(this);
  spinPage_->setObjectName(QStringLiteral("RzSpinEdit1"));
  // max keeps the range valid for a count of 0. The range comes before the value because setValue
  // clamps to it: page 2 of 5 pages shows as 3.
  spinPage_->setRange(1, std::max(1, pageCount));
  spinPage_->setValue(page + 1);
  auto* labelPage = new QLabel(this);
  labelPage->setObjectName(QStringLiteral("Label1"));
  radioAll_ = new QRadioButton(this);
  radioAll_->setObjectName(QStringLiteral("RzRadioButton2"));
  btnClose_ = new QPushButton(this);
  btnClose_->setObjectName(QStringLiteral("BtnClose"));
  btnClose_->setDefault(true);
  LoadBuiltinTexts(this, QStringLiteral("FrmMultiSel"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(labelCaption_);
  auto* one = new QHBoxLayout;
  one->addWidget(radioOne_);
  one->addWidget(spinPage_);
  one->addWidget(labelPage);
  one->addStretch(1);
  layout->addLayout(one);
  layout->addWidget(radioAll_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnClose_);
  layout->addLayout(buttons);

  connect(btnClose_, &QPushButton::clicked, this, [this] {
    // Result stays empty without this flag, so closing by Esc or the title bar differs from a
    // choice.
    confirmed_ = true;
    accept();
  });

  setFont(LanguageFont(language.Name));
  if (!language.FilePath.isEmpty())
    LoadFormTexts(this, language.FilePath, QStringLiteral("FrmMultiSel"));
  // Runs last because the caption text with its "%n" comes from the loads above.
  labelCaption_->setText(
      labelCaption_->text().replace(QStringLiteral("%n"), QString::number(pageCount)));
}

std::optional<int> TFrmMultiSel::Result() const {
  if (!confirmed_) return std::nullopt;
  if (radioAll_->isChecked()) return -1;
  return spinPage_->value() - 1;
}

}  // namespace ardenvale::app
