#include "app/widgets.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>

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
    group_->addButton(button, i);
    layout->addWidget(button);
    buttons_.push_back(button);
  }
  if (horizontal) layout->addStretch(1);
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
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
  QFrame::mouseReleaseEvent(event);
}

void TColorPanel::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.fillRect(contentsRect(), color_);
  }
  QFrame::paintEvent(event);
}

void TSelAllCheckBox::nextCheckState() {
  // Read first: without the grey state a grey box reads as checked.
  const Qt::CheckState current = checkState();
  setTristate(false);
  setCheckState(current == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

}  // namespace ardenvale::app
