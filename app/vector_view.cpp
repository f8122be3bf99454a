/*
 * Shows a composition on a zoomable, scrolling surface and lets the mouse and an in-place text box
 * change it. selected_ and editing_ hold indexes into the object list of composition_, so code
 * that erases objects has to renumber or clear them. Mouse positions pass through ToComposition
 * before they are compared with objects, and painting goes the other way with Origin and zoom_.
 * Replacing, removing or placing objects starts with EndTextEditing, which may itself erase the
 * object being edited.
 */
#include "app/vector_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace ardenvale::app {

namespace {

constexpr int kSquare = 8;
constexpr double kMinZoom = 0.05;
constexpr double kMaxZoom = 32.0;

// The tile holds two dark and two white squares, 16 by 16 pixels in all; as a texture brush it
// repeats without a seam.
QBrush Chessboard() {
  QImage tile(2 * kSquare, 2 * kSquare, QImage::Format_RGB32);
  tile.fill(Qt::white);
  QPainter painter(&tile);
  const QColor dark(0xD8, 0xD8, 0xD8);
  painter.fillRect(0, 0, kSquare, kSquare, dark);
  painter.fillRect(kSquare, kSquare, kSquare, kSquare, dark);
  return QBrush(tile);
}

}  // namespace

TVectorView::TVectorView(QWidget* parent) : QAbstractScrollArea(parent), chessboard_(Chessboard()) {
  viewport()->setAutoFillBackground(false);
  viewport()->setMouseTracking(false);
  viewport()->setCursor(Qt::ArrowCursor);
  setFocusPolicy(Qt::StrongFocus);
  editor_ = new QPlainTextEdit(viewport());
  editor_->setObjectName(QStringLiteral("InPlaceEditor"));
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
  editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  editor_->document()->setDocumentMargin(0);
  editor_->hide();
  editor_->installEventFilter(this);
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    // Changes made while no object is edited, or while editing is being ended, must not reach
    // Object(), whose index would be -1 or about to go.
    if (editing_ < 0 || ending_) return;
    Object(editing_).Text = editor_->toPlainText();
    PlaceEditor();
    viewport()->update();
  });
  UpdateScrollBars();
}

void TVectorView::SetComposition(const TComposition& composition) {
  // Comes before the assignment because editing_ refers to the old object list.
  EndTextEditing();
  composition_ = composition;
  SetSelectedQuietly({});
  UpdateScrollBars();
  viewport()->update();
  emit SelectionChanged();
}

void TVectorView::SetLayer(int width, int height, const QColor& color, int opacity) {
  // Sizes outside the limits are pulled to the nearest one: a width of 600 becomes 500, a height
  // of 5 becomes 10. Objects keep their positions, even if they now lie outside the layer.
  composition_.Width = std::clamp(width, kLayerMinSize, kLayerMaxSize);
  composition_.Height = std::clamp(height, kLayerMinSize, kLayerMaxSize);
  composition_.Color = color;
  composition_.Opacity = std::clamp(opacity, 0, 255);
  UpdateScrollBars();
  PlaceEditor();
  viewport()->update();
}

// --- objects

int TVectorView::AddObject(const TTextObject& object) {
  // Growing the vector may move its elements, so a reference taken from Object() earlier is no
  // longer valid after this.
  composition_.Objects.push_back(object);
  viewport()->update();
  return ObjectCount() - 1;
}

void TVectorView::RemoveSelected() {
  EndTextEditing();
  QList<int> doomed = selected_;
  // Erases from the highest index down so that the remaining indexes stay right. With four objects
  // and 1 and 3 selected, erasing 1 first would leave index 3 past the end.
  std::sort(doomed.begin(), doomed.end(), std::greater<int>());
  for (int index : doomed) composition_.Objects.erase(composition_.Objects.begin() + index);
  SetSelected({});
}

void TVectorView::MoveSelected(double dx, double dy) {
  for (int index : selected_) Object(index).Pos += QPointF(dx, dy);
  PlaceEditor();
  viewport()->update();
}

int TVectorView::ObjectAt(const QPointF& point) const {
  // Later objects are painted over earlier ones, so the search runs backwards. It tests the turned
  // outline, not the upright box.
  for (int i = ObjectCount() - 1; i >= 0; --i)
    if (ObjectOutline(composition_.Objects[static_cast<size_t>(i)])
            .containsPoint(point, Qt::OddEvenFill))
      return i;
  return -1;
}

void TVectorView::SetSelectedQuietly(const QList<int>& indexes) {
  selected_.clear();
  // Drops indexes out of range and repeated ones but keeps the order: with three objects, {2, 5,
  // 2, 0} becomes {2, 0}.
  for (int index : indexes)
    if (index >= 0 && index < ObjectCount() && !selected_.contains(index)) selected_ << index;
  viewport()->update();
}

void TVectorView::SetSelected(const QList<int>& indexes) {
  SetSelectedQuietly(indexes);
  emit SelectionChanged();
}

void TVectorView::SetMouseMode(TMouseMode mode) {
  mode_ = mode;
  viewport()->setCursor(mode == miPutText ? Qt::CrossCursor : Qt::ArrowCursor);
}

int TVectorView::PutText(const QPointF& point) {
  // Has to precede AddObject: removing an emptied object afterwards would shift the new index.
  EndTextEditing();
  TTextObject object = newObject_;
  object.Text.clear();
  object.Pos = QPointF(std::round(point.x()), std::round(point.y()));
  const int index = AddObject(object);
  SetSelected({index});
  // Sent while the object is selected but not yet edited, so receivers run before the in-place
  // editor takes the object's colour and font.
  emit NewObject(index);
  BeginTextEditing(index);
  return index;
}

// --- in-place editing

void TVectorView::BeginTextEditing(int index) {
  if (index < 0 || index >= ObjectCount() || index == editing_) return;
  // Ending the current editing removes its object when it has no text, which
  // moves the objects above it down by one.
  const int removed = editing_ >= 0 && editor_->toPlainText().isEmpty() ? editing_ : -1;
  EndTextEditing();
  // For example, if object 1 was edited and left empty, the object asked for as 3 is now 2.
  if (removed >= 0 && index > removed) --index;
  editing_ = index;
  const TTextObject& object = Object(index);
  {
    // editing_ is already set, so without the block filling the editor would run the textChanged
    // handler as if the user had typed.
    const QSignalBlocker block(editor_);
    editor_->setPlainText(object.Text);
  }
  QPalette palette = editor_->palette();
  palette.setColor(QPalette::Text, object.Color);
  palette.setColor(QPalette::Base, QColor(255, 255, 255, 160));
  editor_->setPalette(palette);
  PlaceEditor();
  editor_->show();
  editor_->setFocus();
  editor_->moveCursor(QTextCursor::End);
  viewport()->update();
}

void TVectorView::EndTextEditing() {
  if (editing_ < 0 || ending_) return;
  // Hiding the editor can take its focus away, which brings eventFilter back into this method.
  // ending_ and the cleared editing_ make that inner call return at once.
  ending_ = true;
  const int index = editing_;
  Object(index).Text = editor_->toPlainText();
  editing_ = -1;
  editor_->hide();
  ending_ = false;
  if (Object(index).Text.isEmpty()) {
    composition_.Objects.erase(composition_.Objects.begin() + index);
    QList<int> kept;
    // The erased index leaves the selection and higher ones drop by one: after erasing 1, {0, 1,
    // 3} becomes {0, 2}.
    for (int i : selected_)
      if (i != index) kept << (i > index ? i - 1 : i);
    SetSelected(kept);
  }
  setFocus();
  viewport()->update();
}

void TVectorView::PlaceEditor() {
  if (editing_ < 0) return;
  // The editor uses the upright box, so text is edited level even when the object has an angle.
  const TTextObject& object = Object(editing_);
  QFont font = ObjectFont(object);
  // A pixel size must be above zero: 5 pixels at zoom 0.05 would round to 0, so 1 is used.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * zoom_))));
  editor_->setFont(font);
  QRectF box = ObjectBox(object);
  // Each side is at least that of EmptySize: a text of 30 by 70 with the default 100 by 50 gets an
  // editor of 100 by 70 before zoom.
  box.setSize(box.size().expandedTo(object.EmptySize));
  const QPointF topLeft = ToView(box.topLeft());
  // Room for the caret beyond the last character.
  editor_->setGeometry(static_cast<int>(std::floor(topLeft.x())),
                       static_cast<int>(std::floor(topLeft.y())),
                       static_cast<int>(std::ceil(box.width() * zoom_)) + 8,
                       static_cast<int>(std::ceil(box.height() * zoom_)) + 4);
}

bool TVectorView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_) {
    if (event->type() == QEvent::FocusOut) {
      EndTextEditing();
    } else if (event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      EndTextEditing();
      // Escape is consumed here, whereas a focus loss goes on to the editor for its own handling.
      return true;
    }
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

// --- zoom and scrolling

void TVectorView::SetZoom(double zoom) {
  zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
  // The scroll bars come first because PlaceEditor depends on their values through Origin.
  UpdateScrollBars();
  PlaceEditor();
  viewport()->update();
}

bool TVectorView::FitsAtActualSize() const {
  return composition_.Width <= viewport()->width() && composition_.Height <= viewport()->height();
}

double TVectorView::FitZoom() const {
  // The tighter side decides: a view of 600 by 400 on 200 by 50 gives ratios 3 and 8, so 3. The
  // limits on zoom are applied by SetZoom, not here.
  return std::min(static_cast<double>(viewport()->width()) / composition_.Width,
                  static_cast<double>(viewport()->height()) / composition_.Height);
}

QPointF TVectorView::Origin() const {
  const double w = composition_.Width * zoom_;
  const double h = composition_.Height * zoom_;
  // A side smaller than the view is centred on a whole pixel, 200 in 501 starting at 150;
  // otherwise the scroll value shifts it left or up.
  const double x = w < viewport()->width() ? std::floor((viewport()->width() - w) / 2)
                                           : -horizontalScrollBar()->value();
  const double y = h < viewport()->height() ? std::floor((viewport()->height() - h) / 2)
                                            : -verticalScrollBar()->value();
  return QPointF(x, y);
}

QPointF TVectorView::ToComposition(const QPointF& viewPoint) const {
  return (viewPoint - Origin()) / zoom_;
}

QPointF TVectorView::ToView(const QPointF& point) const {
  return point * zoom_ + Origin();
}

void TVectorView::UpdateScrollBars() {
  // Rounded up so that the last partial pixel can be reached: 205 at zoom 1.5 is 307.5, taken as
  // 308, which in a view 200 wide gives a range of 0 to 108.
  const int w = static_cast<int>(std::ceil(composition_.Width * zoom_));
  const int h = static_cast<int>(std::ceil(composition_.Height * zoom_));
  horizontalScrollBar()->setRange(0, std::max(0, w - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  verticalScrollBar()->setRange(0, std::max(0, h - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
}

void TVectorView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
  PlaceEditor();
}

void TVectorView::scrollContentsBy(int, int) {
  // The distances are not needed, since Origin reads the scroll bars and the whole viewport is
  // painted again.
  PlaceEditor();
  viewport()->update();
}

// --- drawing

void TVectorView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), Qt::white);
  const QPointF origin = Origin();
  const QRectF area(origin, QSizeF(composition_.Width * zoom_, composition_.Height * zoom_));
  painter.fillRect(area, chessboard_);
  QColor layer = composition_.Color;
  layer.setAlpha(composition_.Opacity);
  painter.fillRect(area, layer);

  painter.save();
  painter.translate(origin);
  painter.scale(zoom_, zoom_);
  for (int i = 0; i < ObjectCount(); ++i)
    if (i != editing_) PaintObject(painter, composition_.Objects[static_cast<size_t>(i)]);
  painter.restore();

  // Drawn after the restore, in view coordinates, so the corners are mapped by ToView and the line
  // stays one pixel wide at any zoom.
  QPen frame(QColor(0, 90, 200), 1, Qt::DashLine);
  frame.setCosmetic(true);
  painter.setPen(frame);
  painter.setBrush(Qt::NoBrush);
  for (int index : selected_) {
    if (index == editing_) continue;
    QPolygonF outline = ObjectOutline(Object(index));
    for (QPointF& p : outline) p = ToView(p);
    painter.drawPolygon(outline);
  }
}

// --- mouse and keys

void TVectorView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  // Done before ObjectAt, since it may erase an object and change the indexes.
  EndTextEditing();
  const QPointF point = ToComposition(event->position());
  if (mode_ == miPutText) {
    PutText(point);
    return;
  }
  const int index = ObjectAt(point);
  if (event->modifiers() & Qt::ControlModifier) {
    QList<int> selection = selected_;
    // removeOne returns false when the object was not selected, and only then is it added. A Ctrl
    // click on empty ground keeps the selection.
    if (index >= 0 && !selection.removeOne(index)) selection << index;
    SetSelected(selection);
    return;
  }
  if (index < 0) {
    if (!selected_.isEmpty()) SetSelected({});
    return;
  }
  // Pressing an object that is already selected keeps the whole selection, so that a drag moves
  // all of it.
  if (!selected_.contains(index)) SetSelected({index});
  dragging_ = true;
  dragFrom_ = point;
}

void TVectorView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  const QPointF delta = ToComposition(event->position()) - dragFrom_;
  // Objects move by whole pixels and the rest is carried over. At zoom 4, six view pixels make
  // 1.5: the objects move by 1, dragFrom_ advances by 1, and 0.5 counts towards the next move.
  const double dx = std::trunc(delta.x());
  const double dy = std::trunc(delta.y());
  if (dx == 0 && dy == 0) return;
  MoveSelected(dx, dy);
  dragFrom_ += QPointF(dx, dy);
}

void TVectorView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

void TVectorView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || mode_ != miObjectSelect) return;
  const int index = ObjectAt(ToComposition(event->position()));
  if (index < 0) return;
  SetSelected({index});
  BeginTextEditing(index);
}

void TVectorView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
      // Accepted here so that the arrow keys do not scroll the view as they would in the base
      // class.
      emit KeyDown(event->key(), event->modifiers());
      event->accept();
      return;
    default:
      QAbstractScrollArea::keyPressEvent(event);
  }
}

}  // namespace ardenvale::app
