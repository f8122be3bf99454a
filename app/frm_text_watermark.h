#pragma once

#include <QDialog>

#include "app/language.h"
#include "app/text_watermark.h"

class QCheckBox;
class QFontComboBox;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace ardenvale {
class TPxBitmap;
}

namespace ardenvale::app {

class TColorComboBox;
class TColorPanel;
class TDialogs;
class TVectorView;

// The text watermark editor: text objects on a coloured rectangle, composed
// in a vector view. Creating it applies the language and opens the last
// composition confirmed with OK ("Temp/Wobj.w" in the program folder), or a
// new one of the default size. The tool bar's values serve new objects and
// change the selected ones; each tool control's Tag names the property it
// changes.
class TFrmTextWatermark : public QDialog {
  Q_OBJECT

 public:
  // Tags of the tool controls.
  enum TToolTag { ttFace = 0, ttSize, ttColor, ttStyle, ttAngle, ttShadow };

  TFrmTextWatermark(QWidget* parent, const TLanguage& language, TDialogs& dialogs,
                    const QString& programFolder, const QString& caption, int defaultWidth,
                    int defaultHeight);

  TVectorView& View() { return *view_; }
  // The composition's file below ProgramFolder.
  static QString CompositionPath(const QString& programFolder);

  // After OK: when the composition has an object or a visible background,
  // it is saved for the next opening and rendered into Watermark (true);
  // otherwise nothing changes (false).
  bool Apply(TPxBitmap& watermark);

 private:
  void BuildUi();
  void OpenComposition(int defaultWidth, int defaultHeight);
  // The tool bar's values as a text object.
  TTextObject ToolObject() const;
  void ToolChanged(int tag);
  void ShowSelectedObject();
  void LayerChanged();
  void ChooseBackground();
  void AddToggled(bool down);
  void ObjectPlaced();
  void ViewKey(int key);
  void FitView();

  TDialogs& dialogs_;
  QString programFolder_;
  bool suspend_ = false;

  TVectorView* view_ = nullptr;
  QFontComboBox* fontName_ = nullptr;
  QSpinBox* fontSize_ = nullptr;
  TColorComboBox* fontColor_ = nullptr;
  QToolButton* bold_ = nullptr;
  QToolButton* italic_ = nullptr;
  QToolButton* underline_ = nullptr;
  QSpinBox* angle_ = nullptr;
  QCheckBox* shadow_ = nullptr;
  QToolButton* add_ = nullptr;
  QSpinBox* width_ = nullptr;
  QSpinBox* height_ = nullptr;
  TColorPanel* panelColor_ = nullptr;
  QSpinBox* tran_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// BtnWriteText: the editor with Caption, shown through Dialogs; on OK with
// something to render, Watermark becomes the rendering (true).
bool EditTextWatermark(QWidget* parent, const TLanguage& language, TDialogs& dialogs,
                       const QString& programFolder, const QString& caption, int defaultWidth,
                       int defaultHeight, TPxBitmap& watermark);

}  // namespace ardenvale::app
