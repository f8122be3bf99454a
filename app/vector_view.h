#pragma once

#include <QAbstractScrollArea>
#include <QBrush>
#include <QList>

#include "app/text_watermark.h"

class QPlainTextEdit;

namespace ardenvale::app {

// The drawing surface of the text watermark editor: layer 0 shown with its
// opacity over a chessboard, the text objects over it, selection frames,
// zoom and scrolling. In object selection mode a click selects an object
// (Ctrl adds or removes it), a drag moves the selection and a double click
// edits the text in place; in text placing mode a click puts a new text
// object there and starts editing it. A text object left without text when
// its editing ends is removed. Keys other than those of the in-place editor
// are reported, not acted on.
class TVectorView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  enum TMouseMode { miObjectSelect, miPutText };

  explicit TVectorView(QWidget* parent = nullptr);

  const TComposition& Composition() const { return composition_; }
  void SetComposition(const TComposition& composition);

  // Layer 0: a new size, refilled with Color at Opacity.
  void SetLayer(int width, int height, const QColor& color, int opacity);

  // --- objects
  int ObjectCount() const { return static_cast<int>(composition_.Objects.size()); }
  TTextObject& Object(int index) { return composition_.Objects[static_cast<size_t>(index)]; }
  // Adds Object on top of the others; returns its index.
  int AddObject(const TTextObject& object);
  void RemoveSelected();
  void MoveSelected(double dx, double dy);
  // The object under a point of the composition, the topmost first; -1 if none.
  int ObjectAt(const QPointF& point) const;

  // --- selection, in the order the objects were selected
  const QList<int>& Selected() const { return selected_; }
  void SetSelected(const QList<int>& indexes);

  // --- mouse mode and the object the next click in text placing mode puts
  TMouseMode MouseMode() const { return mode_; }
  void SetMouseMode(TMouseMode mode);
  void SetNewObject(const TTextObject& object) { newObject_ = object; }
  // What a click in text placing mode does, at Point of the composition.
  int PutText(const QPointF& point);

  // --- in-place text editing
  void BeginTextEditing(int index);
  // Takes the typed text into the object; no-op when not editing.
  void EndTextEditing();
  bool Editing() const { return editing_ >= 0; }
  QPlainTextEdit* TextEditor() const { return editor_; }

  // --- zoom (1 = 100 percent)
  double Zoom() const { return zoom_; }
  void SetZoom(double zoom);
  // Whether the whole composition fits into the view at 100 percent.
  bool FitsAtActualSize() const;
  // The zoom that shows the whole composition in the view.
  double FitZoom() const;

  // Where a point of the view lies in the composition, and back.
  QPointF ToComposition(const QPointF& viewPoint) const;
  QPointF ToView(const QPointF& point) const;

 signals:
  // A click in text placing mode put object Index.
  void NewObject(int index);
  void SelectionChanged();
  void KeyDown(int key, Qt::KeyboardModifiers modifiers);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Top-left corner of the composition in the viewport.
  QPointF Origin() const;
  void UpdateScrollBars();
  void PlaceEditor();
  void SetSelectedQuietly(const QList<int>& indexes);

  TComposition composition_;
  QList<int> selected_;
  TMouseMode mode_ = miObjectSelect;
  TTextObject newObject_;
  double zoom_ = 1.0;
  QBrush chessboard_;
  // Dragging the selection.
  bool dragging_ = false;
  QPointF dragFrom_;
  // In-place editing.
  QPlainTextEdit* editor_ = nullptr;
  int editing_ = -1;
  bool ending_ = false;
};

}  // namespace ardenvale::app
