/*
 * Shows the output folder of a finished run in a modal dialog and, as a separate function, opens
 * that output in the file manager. The open button just runs the callback handed to the
 * constructor and leaves the dialog up, so the dialog itself needs no TShell.
 */
#include "app/frm_end_msg.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/prompt.h"

namespace ardenvale::app {

TFrmEndMsg::TFrmEndMsg(QWidget* parent, const TLanguage& language, const QString& caption,
                       const QString& message, const QString& folder,
                       std::function<void()> openFolder)
    : QDialog(parent), openFolder_(std::move(openFolder)) {
  setObjectName(QStringLiteral("FrmEndMsg"));
  setModal(true);

  auto* label1 = new QLabel(this);
  label1->setObjectName(QStringLiteral("Label1"));
  // Plain text keeps "<" or "&" in a message or path from being read as markup.
  label1->setTextFormat(Qt::PlainText);
  label1->setWordWrap(true);
  auto* label2 = new QLabel(this);
  label2->setObjectName(QStringLiteral("Label2"));
  label2->setTextFormat(Qt::PlainText);
  label2->setWordWrap(true);
  label2->setMinimumWidth(340);
  label2->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* btnOpen = new QPushButton(this);
  btnOpen->setObjectName(QStringLiteral("BtnOpen"));
  auto* btnClose = new QPushButton(this);
  btnClose->setObjectName(QStringLiteral("BtnClose"));
  btnClose->setDefault(true);
  LoadBuiltinTexts(this, QStringLiteral("FrmEndMsg"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 10);
  layout->setSpacing(6);
  layout->addWidget(label1);
  layout->addWidget(label2);
  layout->addSpacing(8);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOpen);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);

  connect(btnOpen, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function throws, so a dialog without a callback ignores the button.
    if (openFolder_) openFolder_();
  });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

  setFont(LanguageFont(language.Name));
  if (!language.FilePath.isEmpty())
    LoadFormTexts(this, language.FilePath, QStringLiteral("FrmEndMsg"));
  // Set after both text loads, so the arguments replace whatever those put in the title and
  // labels.
  setWindowTitle(caption);
  label1->setText(message);
  label2->setText(folder);
}

// Tries the file first and falls back to the folder, also when selecting fails. "out/a,b.jpg" is
// not selectable because of its comma, so folder is opened if it exists.
bool OpenOutputLocation(TShell& shell, const QString& folder, const QString& lastOutput) {
  // The characters a file-manager command line would split on keep the
  // plain folder view, as the original command line did.
  const bool selectable = !lastOutput.isEmpty() && QFileInfo(lastOutput).isFile() &&
                          !lastOutput.contains(QLatin1Char('=')) &&
                          !lastOutput.contains(QLatin1Char(','));
  if (selectable && shell.SelectInFileManager(lastOutput)) return true;
  if (!folder.isEmpty() && QFileInfo(folder).isDir())
    return shell.OpenUrl(QUrl::fromLocalFile(folder));
  return false;
}

}  // namespace ardenvale::app
