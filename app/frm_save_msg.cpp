/*
 * Asks before a run whether name clashes are solved by numbering or by replacing, and keeps the
 * answer in its radio buttons and confirmed_. Result is meant to be read after exec; before that,
 * or after a cancel, it is empty.
 */
#include "app/frm_save_msg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace ardenvale::app {

TFrmSaveMsg::TFrmSaveMsg(QWidget* parent, const TLanguage& language, const QString& caption,
                         const QString& message)
    : QDialog(parent) {
  setObjectName(QStringLiteral("FrmSaveMsg"));
  setModal(true);

  labelMsg_ = new QLabel(this);
  labelMsg_->setObjectName(QStringLiteral("LabelMsg"));
  labelMsg_->setWordWrap(true);
  // The message carries a folder, whose characters must not be read as markup.
  labelMsg_->setTextFormat(Qt::PlainText);
  labelMsg_->setMinimumWidth(340);
  auto* labelSame = new QLabel(this);
  labelSame->setObjectName(QStringLiteral("Label1"));
  radioRename_ = new QRadioButton(this);
  radioRename_->setObjectName(QStringLiteral("RadioButtonRename"));
  // Numbering is the preset, so pressing Enter at once does not choose replacing.
  radioRename_->setChecked(true);
  radioCover_ = new QRadioButton(this);
  radioCover_->setObjectName(QStringLiteral("RadioButtonCover"));
  btnOk_ = new QPushButton(this);
  btnOk_->setObjectName(QStringLiteral("BtnOk"));
  btnOk_->setDefault(true);
  btnCancel_ = new QPushButton(this);
  btnCancel_->setObjectName(QStringLiteral("BtnCancel"));
  LoadBuiltinTexts(this, QStringLiteral("FrmSaveMsg"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 10);
  layout->setSpacing(6);
  layout->addWidget(labelMsg_);
  layout->addSpacing(6);
  layout->addWidget(labelSame);
  auto* choices = new QVBoxLayout;
  choices->setContentsMargins(16, 0, 0, 0);
  choices->addWidget(radioRename_);
  choices->addWidget(radioCover_);
  layout->addLayout(choices);
  layout->addSpacing(6);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk_);
  buttons->addWidget(btnCancel_);
  layout->addLayout(buttons);

  connect(btnOk_, &QPushButton::clicked, this, [this] {
    // Set before accept(), so the answer is ready when exec returns; Cancel and Esc leave it
    // false.
    confirmed_ = true;
    accept();
  });
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);

  setFont(LanguageFont(language.Name));
  if (!language.FilePath.isEmpty())
    LoadFormTexts(this, language.FilePath, QStringLiteral("FrmSaveMsg"));
  // The arguments come after the text loads so that loaded texts cannot overwrite them.
  setWindowTitle(caption);
  labelMsg_->setText(message);
}

std::optional<bool> TFrmSaveMsg::Result() const {
  if (!confirmed_) return std::nullopt;
  // The two radio buttons share a parent and exclude each other, so not numbered means replace.
  return radioRename_->isChecked();
}

}  // namespace ardenvale::app
