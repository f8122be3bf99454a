#pragma once

#include <QObject>

namespace ardenvale::app {

class TFrmConvert;
class TOptionPanels;
class TPreviewPane;
class TRunController;
class TWatermarkTab;

// What acts on the option pages of the main window: the preview, the option
// rules that redraw it, the watermark page and the Start command. Created
// once the window's controls exist and its settings are read.
class TPanels : public QObject {
  Q_OBJECT

 public:
  explicit TPanels(TFrmConvert& window);

  TPreviewPane& Preview() { return *preview_; }
  TOptionPanels& Options() { return *options_; }
  TWatermarkTab& WatermarkTab() { return *watermark_; }
  TRunController& Run() { return *run_; }

 private:
  TPreviewPane* preview_;
  TOptionPanels* options_;
  TWatermarkTab* watermark_;
  TRunController* run_;
};

}  // namespace ardenvale::app
