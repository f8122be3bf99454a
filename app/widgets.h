#pragma once

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QButtonGroup;
class QRadioButton;
class QBoxLayout;

namespace ardenvale::app {

// A titled group of radio buttons with one chosen item, addressed by index;
// the language files set its item captions through Items.
class TRadioGroup : public QGroupBox {
  Q_OBJECT
  Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
  Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex NOTIFY ItemIndexChanged)

 public:
  // An untitled group is a plain row or column of choices without a frame.
  enum TFrameKind { Untitled, Titled };
  // ItemCount items, named Name + "Item" + index, in a row (Qt::Horizontal)
  // or a column; their captions and the title come from the language texts.
  TRadioGroup(const QString& name, int itemCount, Qt::Orientation orientation, TFrameKind frame,
              QWidget* parent = nullptr);

  QStringList Items() const;
  // Sets the captions of the existing items (extra texts are dropped, missing
  // ones leave the items as they are).
  void SetItems(const QStringList& items);
  int ItemIndex() const;
  // -1 unchecks every item. Emits ItemIndexChanged when the index changes.
  void SetItemIndex(int index);
  int Count() const { return static_cast<int>(buttons_.size()); }
  QRadioButton* Button(int index) const;

 signals:
  void ItemIndexChanged(int index);

 private:
  QButtonGroup* group_;
  std::vector<QRadioButton*> buttons_;
};

// A common dialog the window opens, kept as a named component so a language
// line can set its title (OpenDialogWM.Title=...) like a control's text.
class TDialogComponent : public QObject {
  Q_OBJECT

 public:
  TDialogComponent(const QString& name, QObject* parent);
  QString Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }

 private:
  QString title_;
};

// A clickable colour swatch (the fill colour of the size page).
class TColorPanel : public QFrame {
  Q_OBJECT

 public:
  explicit TColorPanel(QWidget* parent = nullptr);
  QColor Color() const { return color_; }
  void SetColor(const QColor& color);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_ = Qt::black;
};

// A drop-down list of colours: the sixteen basic colours as swatches named
// by their #RRGGBB codes, the colours chosen since, and a last entry that
// asks the colour chooser for another one.
class TColorComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TColorComboBox(QWidget* parent = nullptr);
  QColor Color() const { return color_; }
  // Selects Color, adding it when the list lacks it; no ColorChanged.
  void SetColor(const QColor& color);
  // What the last entry asks; without one that entry does nothing.
  void SetChooser(std::function<std::optional<QColor>(const QColor&)> chooser) {
    chooser_ = std::move(chooser);
  }

 signals:
  // The user chose Color.
  void ColorChanged(const QColor& color);

 private:
  int IndexOf(const QColor& color) const;
  int Add(const QColor& color);
  void Activated(int index);

  QColor color_ = Qt::black;
  std::function<std::optional<QColor>(const QColor&)> chooser_;
};

// The select-all box over the list header. Programs may set it grey; a user
// click never leads to grey: grey and unchecked become checked, checked
// becomes unchecked.
class TSelAllCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override;
};

}  // namespace ardenvale::app
