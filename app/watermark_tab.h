#pragma once

#include <QObject>
#include <QString>

class QLabel;

namespace ardenvale::app {

class TFrmConvert;
class TImageView;

// The watermark page's image: choosing it from a file, saving it as PNG,
// its view and its size label. The image itself is the window's; it is
// cached across starts by the window.
class TWatermarkTab : public QObject {
  Q_OBJECT

 public:
  explicit TWatermarkTab(TFrmConvert& window);

  // BtnSelFile: the open dialog in SYPath, then the file loaded with a
  // content check. A file that cannot be loaded empties the watermark and
  // shows MS_OpenError. The converted preview is drawn again either way.
  void ChooseFile();
  // Loads Path as the watermark; false (watermark emptied) on failure.
  bool LoadFile(const QString& path);
  // BtnSaveWM: the watermark written as PNG with its alpha channel; nothing
  // when the watermark is empty.
  void SaveAsPng();
  // BtnWriteText: the text watermark editor, captioned with the button's
  // hint; what it renders on OK becomes the watermark image.
  void EditText();
  // The view and LabelWmSize as the watermark image stands.
  void ShowWatermark();

  // Size of the background of a new text composition.
  static constexpr int kTextWidth = 200;
  static constexpr int kTextHeight = 50;

  static const char* const kOpenFilter;
  static const char* const kSaveFilter;

 signals:
  // The watermark image was replaced or emptied.
  void WatermarkChanged();

 private:
  TFrmConvert& window_;
  TImageView* view_;
  QLabel* labelSize_;
};

}  // namespace ardenvale::app
