#pragma once

#include <QDialog>
#include <QStringList>

#include "app/language.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace ardenvale::app {

// Comparison of a size criterion (the entry index of its combo box).
enum TSizeComparison : int { scNone = -1, scAtLeast = 0, scAtMost = 1, scRange = 2 };

struct TSizeCriterion {
  bool On = false;
  int Comparison = scNone;
  int Value = 0;
  int Value2 = 0;
  bool Holds(int size) const;
};

// What the custom selection dialog asks for.
struct TSelectionCriteria {
  bool FormatOn = false;
  // Chosen patterns such as "*.bmp".
  QStringList Patterns;
  TSizeCriterion Width;
  TSizeCriterion Height;
  bool AnyOn() const { return FormatOn || Width.On || Height.On; }
  // Whether an entry with this file name and size is to be ticked.
  bool Matches(const QString& fileName, int width, int height) const;
};

// The custom selection dialog: not modal, on top, reused after its first
// use. BtnApply emits ApplyRequested; the main window does the ticking.
class TFrmCusSel : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmCusSel(QWidget* parent);

  TSelectionCriteria Criteria() const;
  // Font and texts of a language; the two comparison choices stay.
  void ApplyLanguage(const TLanguage& language);

 signals:
  void ApplyRequested();

 private:
  void BuildFormatGroup();
  void BuildSizeGroup(bool width);
  void UpdateGroups();
  void MovePatterns(QListWidget* from, QListWidget* to, bool selectedOnly);

  QFrame* panelFormat_ = nullptr;
  QFrame* panelWidth_ = nullptr;
  QFrame* panelHeight_ = nullptr;
  QCheckBox* checkFormat_ = nullptr;
  QCheckBox* checkWidth_ = nullptr;
  QCheckBox* checkHeight_ = nullptr;
  QListWidget* listSel_ = nullptr;
  QListWidget* listUnSel_ = nullptr;
  QComboBox* comboWidth_ = nullptr;
  QComboBox* comboHeight_ = nullptr;
  QSpinBox* edit1_ = nullptr;
  QSpinBox* edit2_ = nullptr;
  QSpinBox* edit3_ = nullptr;
  QSpinBox* edit4_ = nullptr;
  QLabel* labelTo1_ = nullptr;
  QLabel* labelTo2_ = nullptr;
};

}  // namespace ardenvale::app
