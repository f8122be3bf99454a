/*
 * Lays out, paints, saves and loads a watermark made of text objects on a coloured layer.
 * ObjectFont and ObjectBox fix the geometry that the outline and the painting share, so a frame
 * drawn from the outline fits the painted text. RenderComposition draws the objects on a
 * transparent image of their own and then blends that into a 24-bit bitmap with an alpha channel.
 * SaveComposition and LoadComposition keep the same data as JSON, with loading forcing the numbers
 * into range.
 */
#include "app/text_watermark.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "imaging/core/bitmap.h"
#include "imaging/proc/composite.h"

namespace ardenvale::app {

namespace {

// LoadComposition refuses a file with any other kind, so changing this text shuts out files
// already saved.
constexpr char kFileKind[] = "ardenvale-text-watermark";
constexpr int kFileVersion = 1;
// Far more than a composition of a few hundred pixels can show.
constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;
// On loading, objects past this number are dropped and longer texts are cut; the file is still
// accepted.
constexpr qsizetype kMaxObjects = 1000;
constexpr qsizetype kMaxTextLength = 10000;

QStringList Lines(const QString& text) {
  return text.split(QLatin1Char('\n'));
}

uint32_t Rgb24(const QColor& c) {
  return (static_cast<uint32_t>(c.red()) << 16) | (static_cast<uint32_t>(c.green()) << 8) |
         static_cast<uint32_t>(c.blue());
}

// Rounds before clamping, so a blend that lands slightly outside 0 to 255 cannot wrap around in
// the byte.
uint8_t Channel(double value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

QFont ObjectFont(const TTextObject& object) {
  QFont font(object.Face);
  // Points become pixels at a fixed 96 per inch, so 12 points are 16 pixels whatever the screen's
  // resolution. The minimum of 1 is there because Qt refuses a pixel size of zero.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(object.Size * 96.0 / 72.0))));
  font.setBold(object.Bold);
  font.setItalic(object.Italic);
  font.setUnderline(object.Underline);
  return font;
}

// The box before turning, with Pos as its top left corner. An object without text has nothing to
// measure and takes its EmptySize.
QRectF ObjectBox(const TTextObject& object) {
  if (object.Text.isEmpty()) return QRectF(object.Pos, object.EmptySize);
  const QFontMetricsF metrics(ObjectFont(object));
  const QStringList lines = Lines(object.Text);
  double width = 0;
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  // Three lines take one font height plus two line spacings, as the spacing counts only between
  // lines.
  const double height =
      metrics.height() + static_cast<double>(lines.size() - 1) * metrics.lineSpacing();
  return QRectF(object.Pos, QSizeF(std::max(width, 1.0), height));
}

// Qt applies the last transform first: the centre moves to the origin, the box turns, and the
// centre moves back. Qt turns clockwise for positive angles, so the minus sign makes a positive
// Angle turn counter-clockwise.
QPolygonF ObjectOutline(const TTextObject& object) {
  const QRectF box = ObjectBox(object);
  QTransform turn;
  turn.translate(box.center().x(), box.center().y());
  turn.rotate(-object.Angle);
  turn.translate(-box.center().x(), -box.center().y());
  return turn.map(QPolygonF(box));
}

int ShadowOffset(const TTextObject& object) {
  // A 36-point font is 48 pixels high and gets an offset of 4; small fonts would round down to 0
  // and hide the shadow, hence the minimum of 1.
  return std::max(1, ObjectFont(object).pixelSize() / 12);
}

void PaintObject(QPainter& painter, const TTextObject& object) {
  if (object.Text.isEmpty()) return;
  const QFont font = ObjectFont(object);
  const QFontMetricsF metrics(font);
  const QRectF box = ObjectBox(object);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // The same turn about the box centre as in ObjectOutline; the two must stay alike.
  painter.translate(box.center());
  painter.rotate(-object.Angle);
  painter.translate(-box.center());
  painter.setFont(font);
  const QStringList lines = Lines(object.Text);
  // drawText takes the baseline, not the top of the line, so the ascent is added to the box top.
  // The offsets act in the turned coordinates, so a shadow turns along with its text.
  auto drawLines = [&](double dx, double dy) {
    for (qsizetype i = 0; i < lines.size(); ++i)
      painter.drawText(QPointF(box.left() + dx, box.top() + dy + metrics.ascent() +
                                                    static_cast<double>(i) * metrics.lineSpacing()),
                       lines[i]);
  };
  // The shadow is drawn first, in half-transparent black, so that the text covers it.
  if (object.Shadow) {
    const int offset = ShadowOffset(object);
    painter.setPen(QColor(0, 0, 0, 128));
    drawLines(offset, offset);
  }
  painter.setPen(object.Color);
  drawLines(0, 0);
  painter.restore();
}

// A fully transparent layer still counts once it holds an object, even one with empty text.
bool HasContent(const TComposition& composition) {
  return !composition.Objects.empty() || composition.Opacity > 0;
}

// Everything is built in a local bitmap and assigned at the end, so a false return leaves the
// caller's image as it was.
bool RenderComposition(const TComposition& c, TPxBitmap& image) {
  const int w = std::clamp(c.Width, kLayerMinSize, kLayerMaxSize);
  const int h = std::clamp(c.Height, kLayerMinSize, kLayerMaxSize);
  TPxBitmap out;
  if (!out.Allocate(w, h, px24RGB)) return false;
  // The bitmap's pixels are stored blue first, here and in the blend below.
  const uint8_t bgr[3] = {static_cast<uint8_t>(c.Color.blue()),
                          static_cast<uint8_t>(c.Color.green()),
                          static_cast<uint8_t>(c.Color.red())};
  for (int y = 0; y < h; ++y) {
    uint8_t* row = out.Scanline(y);
    for (int x = 0; x < w; ++x) std::copy(bgr, bgr + 3, row + 3 * x);
  }
  // The background becomes as transparent as the layer before anything is
  // drawn on it.
  const uint32_t colour = Rgb24(c.Color);
  SetTransparentColor(out, static_cast<uint8_t>(std::clamp(c.Opacity, 0, 255)), colour, colour);
  TPxBitmap* alpha = out.AlphaChannel();
  if (!alpha) return false;

  QImage objects(w, h, QImage::Format_ARGB32_Premultiplied);
  if (objects.isNull()) return false;
  objects.fill(Qt::transparent);
  {
    QPainter painter(&objects);
    for (const TTextObject& object : c.Objects) PaintObject(painter, object);
  }
  // Source-over: the objects' premultiplied pixels over the background.
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(objects.constScanLine(y));
    uint8_t* row = out.Scanline(y);
    uint8_t* a = alpha->Scanline(y);
    for (int x = 0; x < w; ++x) {
      const QRgb s = src[x];
      const int sa = qAlpha(s);
      // Besides saving work, this keeps outA at 1 or more, so the division below cannot be by
      // zero.
      if (sa == 0) continue;
      uint8_t* p = row + 3 * x;
      const double below = a[x] * (255.0 - sa) / 255.0;
      const double outA = sa + below;
      const double sc[3] = {static_cast<double>(qBlue(s)), static_cast<double>(qGreen(s)),
                            static_cast<double>(qRed(s))};
      // The stored colour is not premultiplied, so the sum is divided by the new alpha. Over a
      // clear background, a source red of 128 at alpha 128 becomes 255 at alpha 128.
      // Half-transparent black over opaque white gives 127 at alpha 255.
      for (int k = 0; k < 3; ++k) p[k] = Channel((sc[k] + p[k] * below / 255.0) * 255.0 / outA);
      a[x] = Channel(outA);
    }
  }
  image.Assign(out);
  return true;
}

// --- the composition's file

bool SaveComposition(const QString& path, const TComposition& c) {
  // The keys and the kind "text" must match those LoadComposition looks up, as it replaces a
  // missing value by a default without an error.
  QJsonArray objects;
  for (const TTextObject& o : c.Objects) {
    objects.append(QJsonObject{
        {QStringLiteral("kind"), QStringLiteral("text")},
        {QStringLiteral("text"), o.Text},
        {QStringLiteral("face"), o.Face},
        {QStringLiteral("size"), o.Size},
        {QStringLiteral("color"), o.Color.name(QColor::HexRgb)},
        {QStringLiteral("bold"), o.Bold},
        {QStringLiteral("italic"), o.Italic},
        {QStringLiteral("underline"), o.Underline},
        {QStringLiteral("angle"), o.Angle},
        {QStringLiteral("shadow"), o.Shadow},
        {QStringLiteral("x"), o.Pos.x()},
        {QStringLiteral("y"), o.Pos.y()},
        {QStringLiteral("emptyWidth"), o.EmptySize.width()},
        {QStringLiteral("emptyHeight"), o.EmptySize.height()},
    });
  }
  const QJsonObject root{
      {QStringLiteral("kind"), QLatin1String(kFileKind)},
      {QStringLiteral("version"), kFileVersion},
      {QStringLiteral("layer"), QJsonObject{{QStringLiteral("width"), c.Width},
                                            {QStringLiteral("height"), c.Height},
                                            {QStringLiteral("color"), c.Color.name(QColor::HexRgb)},
                                            {QStringLiteral("opacity"), c.Opacity}}},
      {QStringLiteral("objects"), objects},
  };
  // QSaveFile writes to a temporary file and replaces the target in commit, so a failed save keeps
  // the earlier file. A write error also shows up there as false.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QJsonDocument(root).toJson());
  return file.commit();
}

bool LoadComposition(const QString& path, TComposition& composition) {
  QFile file(path);
  // Folders and pipes are refused and the size is checked before anything is read into memory.
  if (!QFileInfo(path).isFile() || file.size() > kMaxFileSize || !file.open(QIODevice::ReadOnly))
    return false;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
  const QJsonObject root = doc.object();
  // Broken JSON gives an empty object, which has no kind and so ends here too.
  if (root.value(QStringLiteral("kind")).toString() != QLatin1String(kFileKind)) return false;
  const QJsonObject layer = root.value(QStringLiteral("layer")).toObject();
  // A missing or non-numeric value gives the default, one out of range the nearer limit: an
  // opacity of 300 becomes 255, a missing width 200.
  auto number = [](const QJsonObject& o, const char* key, double def, double lo, double hi) {
    const double v = o.value(QLatin1String(key)).toDouble(def);
    return std::isfinite(v) ? std::clamp(v, lo, hi) : def;
  };
  auto colour = [](const QJsonObject& o, const char* key, const QColor& def) {
    const QColor c = QColor::fromString(o.value(QLatin1String(key)).toString());
    return c.isValid() ? c.toRgb() : def;
  };
  // Filled separately and moved out at the end; the caller's composition is unchanged when loading
  // fails.
  TComposition c;
  c.Width = static_cast<int>(number(layer, "width", 200, kLayerMinSize, kLayerMaxSize));
  c.Height = static_cast<int>(number(layer, "height", 50, kLayerMinSize, kLayerMaxSize));
  c.Color = colour(layer, "color", Qt::white);
  c.Opacity = static_cast<int>(number(layer, "opacity", 0, 0, 255));
  const QJsonArray objects = root.value(QStringLiteral("objects")).toArray();
  for (const QJsonValue& value : objects) {
    // Only accepted objects count towards the limit; entries of another kind are passed over.
    if (static_cast<qsizetype>(c.Objects.size()) >= kMaxObjects) break;
    const QJsonObject o = value.toObject();
    if (o.value(QStringLiteral("kind")).toString() != QLatin1String("text")) continue;
    TTextObject t;
    t.Text = o.value(QStringLiteral("text")).toString().left(kMaxTextLength);
    t.Face = o.value(QStringLiteral("face")).toString().left(200);
    t.Size = static_cast<int>(number(o, "size", 8, kMinFontSize, kMaxFontSize));
    t.Color = colour(o, "color", Qt::black);
    t.Bold = o.value(QStringLiteral("bold")).toBool();
    t.Italic = o.value(QStringLiteral("italic")).toBool();
    t.Underline = o.value(QStringLiteral("underline")).toBool();
    t.Angle = number(o, "angle", 0, -kMaxAngle, kMaxAngle);
    t.Shadow = o.value(QStringLiteral("shadow")).toBool();
    // Objects may stand partly outside the layer, not anywhere at all.
    t.Pos = QPointF(number(o, "x", 0, -10 * kLayerMaxSize, 10 * kLayerMaxSize),
                    number(o, "y", 0, -10 * kLayerMaxSize, 10 * kLayerMaxSize));
    t.EmptySize = QSizeF(number(o, "emptyWidth", 100, 1, kLayerMaxSize),
                         number(o, "emptyHeight", 50, 1, kLayerMaxSize));
    c.Objects.push_back(std::move(t));
  }
  composition = std::move(c);
  return true;
}

}  // namespace ardenvale::app
