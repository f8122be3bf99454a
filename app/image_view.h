#pragma once

#include <QBrush>
#include <QImage>
#include <QWidget>

namespace ardenvale {
class TPxBitmap;
}

namespace ardenvale::app {

// A copy of Bitmap for the screen: 32-bit, with its alpha channel when it
// has one. A null image for an empty bitmap.
QImage BitmapToQImage(const TPxBitmap& bitmap);

// Shows one image over a chessboard (so transparency is visible), shrunk to
// fit with a linear filter and centred; smaller images keep their size. No
// border.
class TImageView : public QWidget {
  Q_OBJECT

 public:
  explicit TImageView(QWidget* parent = nullptr);

  void SetImage(const QImage& image);
  void Clear();
  const QImage& Image() const { return image_; }
  bool HasImage() const { return !image_.isNull(); }
  // Where the image is drawn; empty without one.
  QRect ImageRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  QBrush chessboard_;
};

}  // namespace ardenvale::app
