#pragma once

#include <QObject>

namespace ardenvale::app {

class TFrmConvert;
class TPreviewPane;

// The option-page rules that act on the preview: every control whose change
// changes the converted result runs the preview's one refresh routine, and
// the fill colour panel opens the colour dialog.
class TOptionPanels : public QObject {
  Q_OBJECT

 public:
  TOptionPanels(TFrmConvert& window, TPreviewPane& preview);

  // PanelColor click: the colour dialog starts at the fill colour; OK takes
  // the colour. The converted preview is drawn again either way.
  void ChooseFillColor();

 private:
  void ConnectRefresh();

  TFrmConvert& window_;
  TPreviewPane& preview_;
};

}  // namespace ardenvale::app
