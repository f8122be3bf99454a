#pragma once

#include <QDialog>
#include <optional>

#include "app/language.h"

class QLabel;
class QPushButton;
class QRadioButton;

namespace ardenvale::app {

// The start dialog: where the converted files go, and whether an output that
// meets an existing file gets a numbered name or replaces that file.
class TFrmSaveMsg : public QDialog {
  Q_OBJECT

 public:
  // Caption and Message (the save-to text with the folder) come from the
  // window's messages; the other texts from Language's section.
  TFrmSaveMsg(QWidget* parent, const TLanguage& language, const QString& caption,
              const QString& message);

  // After exec: empty unless closed with OK; else true for numbered names.
  std::optional<bool> Result() const;

 private:
  QLabel* labelMsg_;
  QRadioButton* radioRename_;
  QRadioButton* radioCover_;
  QPushButton* btnOk_;
  QPushButton* btnCancel_;
  bool confirmed_ = false;
};

}  // namespace ardenvale::app
