#pragma once

#include <QDialog>
#include <optional>

#include "app/language.h"

class QLabel;
class QRadioButton;
class QSpinBox;
class QPushButton;

namespace ardenvale::app {

// The pages dialog: add one picture of a multi-page file, or all of them.
class TFrmMultiSel : public QDialog {
  Q_OBJECT

 public:
  // Texts and font follow Language; PageCount pages, Page preselected.
  TFrmMultiSel(QWidget* parent, const TLanguage& language, int pageCount, int page);

  // After exec: -1 for all pages, else the chosen page (0-based); empty when
  // the dialog was not closed with its OK button.
  std::optional<int> Result() const;

 private:
  QLabel* labelCaption_;
  QRadioButton* radioOne_;
  QRadioButton* radioAll_;
  QSpinBox* spinPage_;
  QPushButton* btnClose_;
  bool confirmed_ = false;
};

}  // namespace ardenvale::app
