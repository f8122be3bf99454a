#pragma once

// The composition of the text watermark editor: a coloured rectangle (layer
// 0) with text objects on it, how a text object is laid out and painted, the
// composition's file, and the rendering that turns it into the watermark
// image.

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <vector>

class QPainter;

namespace ardenvale {
class TPxBitmap;
}

namespace ardenvale::app {

struct TTextObject {
  QString Text;
  QString Face;
  int Size = 8;  // points at 96 dots per inch
  QColor Color = Qt::black;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  double Angle = 0;  // degrees anticlockwise about the box's centre, -90..90
  bool Shadow = false;
  // Top-left corner of the box in pixels of the composition.
  QPointF Pos;
  // The box of an object without text (the text's own extent otherwise).
  QSizeF EmptySize{100, 50};
};

struct TComposition {
  int Width = 200;
  int Height = 50;
  QColor Color = Qt::white;  // fill of layer 0
  int Opacity = 0;           // of layer 0, 0..255
  std::vector<TTextObject> Objects;
};

inline constexpr int kLayerMinSize = 10;
inline constexpr int kLayerMaxSize = 500;
inline constexpr int kMinFontSize = 1;
inline constexpr int kMaxFontSize = 500;
inline constexpr int kMaxAngle = 90;

// The object's font; its pixel size is the point size at 96 dots per inch,
// so the layout does not depend on the screen.
QFont ObjectFont(const TTextObject& object);
// The unrotated box: at Pos, the extent of the text's lines (EmptySize when
// there is no text).
QRectF ObjectBox(const TTextObject& object);
// The box as drawn, turned by the object's angle.
QPolygonF ObjectOutline(const TTextObject& object);
// The offset of an object's shadow, in pixels.
int ShadowOffset(const TTextObject& object);
// Paints the object (shadow, then text) with anti-aliasing; lines start at
// the box's left edge, one line spacing apart.
void PaintObject(QPainter& painter, const TTextObject& object);

// Whether OK turns the composition into a watermark: it has an object, or
// its background is not fully transparent.
bool HasContent(const TComposition& composition);

// The watermark image: the layer's size filled with its colour, the pixels of
// that colour given the layer's opacity, then every object drawn over it
// with anti-aliasing (so text in the background colour stays opaque).
// px24RGB with an alpha channel.
bool RenderComposition(const TComposition& composition, TPxBitmap& image);

// The composition's file ("Temp/Wobj.w"). Loading rejects what this editor
// did not write and limits every value to its range.
bool SaveComposition(const QString& path, const TComposition& composition);
bool LoadComposition(const QString& path, TComposition& composition);

}  // namespace ardenvale::app
