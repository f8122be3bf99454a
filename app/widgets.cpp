/*
 * Adds behaviour to standard Qt widgets: radio buttons addressed by index, a clickable colour
 * area, a colour list and a two-way select-all box. The radio group lets QButtonGroup hold the
 * state and turns its toggles into one index signal. In the colour list, color_ is the chosen
 * colour and the entries follow it: SetColor finds or adds an entry silently, while a user's
 * choice passes through Activated, which ends in ColorChanged. That code relies on the chooser
 * entry staying last.
 */
#include "app/widgets.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QVBoxLayout>
#include <iterator>

namespace ardenvale::app {

TRadioGroup::TRadioGroup(const QString& name, int itemCount, Qt::Orientation orientation,
                         TFrameKind frame, QWidget* parent)
    : QGroupBox(parent), group_(new QButtonGroup(this)) {
  setObjectName(name);
  const bool horizontal = orientation == Qt::Horizontal;
  QBoxLayout* layout = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(this))
                                  : static_cast<QBoxLayout*>(new QVBoxLayout(this));
  if (frame == Untitled) {
    setFlat(true);
    setStyleSheet(QStringLiteral("QGroupBox { border: 0; margin: 0; padding: 0; }"));
    layout->setContentsMargins(0, 0, 0, 0);
  } else {
    layout->setContentsMargins(6, 2, 6, 2);
  }
  layout->setSpacing(horizontal ? 8 : 0);
  for (int i = 0; i < itemCount; ++i) {
    auto* button = new QRadioButton(this);
    button->setObjectName(QStringLiteral("%1Item%2").arg(objectName()).arg(i));
    // The button's id equals its position in buttons_, so checkedId() can serve directly as the
    // item index, and -1 means nothing is checked.
    group_->addButton(button, i);
    layout->addWidget(button);
    buttons_.push_back(button);
  }
  if (horizontal) layout->addStretch(1);
  // Moving from item 1 to item 2 toggles both buttons; passing on only the checked one gives a
  // single signal, with 2.
  connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) emit ItemIndexChanged(id);
  });
}

QStringList TRadioGroup::Items() const {
  QStringList items;
  for (const QRadioButton* b : buttons_) items << b->text();
  return items;
}

void TRadioGroup::SetItems(const QStringList& items) {
  for (size_t i = 0; i < buttons_.size() && i < static_cast<size_t>(items.size()); ++i)
    buttons_[i]->setText(items[static_cast<int>(i)]);
}

int TRadioGroup::ItemIndex() const {
  return group_->checkedId();
}

void TRadioGroup::SetItemIndex(int index) {
  if (index == ItemIndex()) return;
  if (index < 0 || index >= Count()) {
    // An exclusive group keeps one button checked; lift that for a moment.
    group_->setExclusive(false);
    for (QRadioButton* b : buttons_) b->setChecked(false);
    group_->setExclusive(true);
    // Unchecking reaches the toggle handler with checked false, which it ignores, so the change to
    // -1 has to be announced here.
    emit ItemIndexChanged(-1);
    return;
  }
  buttons_[static_cast<size_t>(index)]->setChecked(true);
}

QRadioButton* TRadioGroup::Button(int index) const {
  return index >= 0 && index < Count() ? buttons_[static_cast<size_t>(index)] : nullptr;
}

TDialogComponent::TDialogComponent(const QString& name, QObject* parent) : QObject(parent) {
  setObjectName(name);
}

TColorPanel::TColorPanel(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::Box);
  setCursor(Qt::PointingHandCursor);
}

void TColorPanel::SetColor(const QColor& color) {
  color_ = color;
  update();
}

void TColorPanel::mouseReleaseEvent(QMouseEvent* event) {
  // A press that is dragged off the panel before release does not count as a click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
  QFrame::mouseReleaseEvent(event);
}

void TColorPanel::paintEvent(QPaintEvent* event) {
  {
    // The inner block ends this painter before the base class opens its own to draw the frame; a
    // widget takes only one active painter at a time.
    QPainter painter(this);
    painter.fillRect(contentsRect(), color_);
  }
  QFrame::paintEvent(event);
}

namespace {

constexpr QRgb kBasicColours[] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                  0x008080, 0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00,
                                  0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

QIcon Swatch(const QColor& color) {
  QPixmap pixmap(16, 12);
  pixmap.fill(color);
  QPainter painter(&pixmap);
  painter.setPen(QColor(0x80, 0x80, 0x80));
  // A one-pixel pen draws one pixel beyond the given size, so 15 by 11 outlines the full 16 by 12
  // pixmap.
  painter.drawRect(0, 0, 15, 11);
  return QIcon(pixmap);
}

}  // namespace

TColorComboBox::TColorComboBox(QWidget* parent) : QComboBox(parent) {
  // QColor(QRgb) ignores the alpha byte, so these values come out opaque. The colours go in before
  // the "..." entry, because Add appends only while the list holds no more than the basic ones.
  for (QRgb rgb : kBasicColours) Add(QColor(rgb));
  addItem(QStringLiteral("..."));
  setCurrentIndex(0);
  connect(this, &QComboBox::activated, this, &TColorComboBox::Activated);
}

int TColorComboBox::IndexOf(const QColor& color) const {
  for (int i = 0; i + 1 < count(); ++i)
    if (itemData(i).value<QColor>().rgb() == color.rgb()) return i;
  // The entry that asks the chooser is last; before it, nothing matched.
  return -1;
}

int TColorComboBox::Add(const QColor& color) {
  const QColor rgb = color.toRgb();
  // During construction count() runs from 0 to 15 and the colour is appended. Once "..." is in,
  // count() is 17, so the first extra colour goes to 16 and "..." moves to 17.
  const int at = count() > static_cast<int>(std::size(kBasicColours)) ? count() - 1 : count();
  insertItem(at, Swatch(rgb), rgb.name(QColor::HexRgb).toUpper(), rgb);
  return at;
}

void TColorComboBox::SetColor(const QColor& color) {
  color_ = color.toRgb();
  int index = IndexOf(color_);
  if (index < 0) index = Add(color_);
  // Keeps listeners from taking a selection set by the program for a change by the user.
  const QSignalBlocker block(this);
  setCurrentIndex(index);
}

void TColorComboBox::Activated(int index) {
  if (index == count() - 1) {
    const std::optional<QColor> chosen = chooser_ ? chooser_(color_) : std::nullopt;
    if (!chosen) {
      // The box already shows "..." as selected; color_ is still the previous colour, so this
      // moves the selection back to it.
      SetColor(color_);
      return;
    }
    SetColor(*chosen);
  } else {
    color_ = itemData(index).value<QColor>();
  }
  emit ColorChanged(color_);
}

void TSelAllCheckBox::nextCheckState() {
  // Read first: without the grey state a grey box reads as checked.
  const Qt::CheckState current = checkState();
  // Setting a box to Qt::PartiallyChecked turns its third state on again, so it is switched off at
  // each click.
  setTristate(false);
  setCheckState(current == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

}  // namespace ardenvale::app
