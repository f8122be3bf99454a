#pragma once

#include <QDialog>
#include <functional>

#include "app/language.h"

class QLabel;
class QPushButton;

namespace ardenvale::app {

class TShell;

// The end dialog of a successful run: the output folder, a button that shows
// it in the file manager (the dialog stays open) and one that closes.
class TFrmEndMsg : public QDialog {
  Q_OBJECT

 public:
  TFrmEndMsg(QWidget* parent, const TLanguage& language, const QString& caption,
             const QString& message, const QString& folder, std::function<void()> openFolder);

 private:
  std::function<void()> openFolder_;
};

// The open-folder button: the last output selected in the file manager when
// it is an existing file whose path has neither "=" nor ","; otherwise the
// output folder opened when it exists. False when nothing could be opened.
bool OpenOutputLocation(TShell& shell, const QString& folder, const QString& lastOutput);

}  // namespace ardenvale::app
