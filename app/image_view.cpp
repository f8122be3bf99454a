/*
 * Turns the library's bitmaps into QImage copies and paints one image centred over a chessboard.
 * The two halves meet only through QImage: the widget takes a finished image in SetImage, and
 * paintEvent draws it where ImageRect says.
 */
#include "app/image_view.h"

#include <QPainter>

#include "imaging/core/bitmap.h"

namespace ardenvale::app {

namespace {

constexpr int kSquare = 8;

QImage ChessboardTile() {
  QImage tile(2 * kSquare, 2 * kSquare, QImage::Format_RGB32);
  tile.fill(Qt::white);
  QPainter painter(&tile);
  const QColor dark(0xD8, 0xD8, 0xD8);
  // Two dark squares on the diagonal let the 16 by 16 tile repeat without a seam.
  painter.fillRect(0, 0, kSquare, kSquare, dark);
  painter.fillRect(kSquare, kSquare, kSquare, kSquare, dark);
  return tile;
}

}  // namespace

QImage BitmapToQImage(const TPxBitmap& bitmap) {
  if (bitmap.IsEmpty()) return {};
  const TPxBitmap* source = &bitmap;
  TPxBitmap converted;
  if (bitmap.PixelFormat() != px24RGB) {
    // The caller's bitmap is const, so a copy is converted; the format is checked again because
    // the loop below relies on three bytes per pixel.
    converted.Assign(bitmap);
    converted.SetPixelFormat(px24RGB);
    if (converted.PixelFormat() != px24RGB || converted.IsEmpty()) return {};
    source = &converted;
  }
  const TPxBitmap* alpha = source->AlphaChannelIfAny();
  // The loop reads alpha at the source's x and y, so a plane of another size is dropped and the
  // image becomes opaque.
  if (alpha && (alpha->Width() != source->Width() || alpha->Height() != source->Height()))
    alpha = nullptr;
  QImage image(source->Width(), source->Height(),
               alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) return {};
  for (int32_t y = 0; y < source->Height(); ++y) {
    const uint8_t* bgr = source->Scanline(y);
    const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int32_t x = 0; x < source->Width(); ++x, bgr += 3)
      out[x] = qRgba(bgr[2], bgr[1], bgr[0], a ? a[x] : 255);
  }
  return image;
}

TImageView::TImageView(QWidget* parent) : QWidget(parent), chessboard_(ChessboardTile()) {
  // Qt no longer erases the background, so paintEvent must cover the whole widget; its chessboard
  // fill does.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImageView::SetImage(const QImage& image) {
  image_ = image;
  update();
}

void TImageView::Clear() {
  if (image_.isNull()) return;
  image_ = QImage();
  update();
}

QRect TImageView::ImageRect() const {
  if (image_.isNull()) return {};
  QSize size = image_.size();
  // A 400 by 200 image in a 200 by 200 view shrinks to 200 by 100 and lands at (0, 50).
  if (size.width() > width() || size.height() > height())
    size = size.scaled(this->size(), Qt::KeepAspectRatio);
  return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void TImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), chessboard_);
  if (image_.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(ImageRect(), image_);
}

}  // namespace ardenvale::app
