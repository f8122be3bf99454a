/*
 * Builds the four objects that serve one window's option pages and connects watermark changes to a
 * redraw of the converted preview.
 */
#include "app/panels.h"

#include "app/frm_convert.h"
#include "app/option_panels.h"
#include "app/preview_pane.h"
#include "app/run_controller.h"
#include "app/watermark_tab.h"

namespace ardenvale::app {

// Members initialise in declaration order, so preview_ must stay declared before options_, which
// dereferences it here.
TPanels::TPanels(TFrmConvert& window)
    : QObject(&window),
      preview_(new TPreviewPane(window)),
      options_(new TOptionPanels(window, *preview_)),
      watermark_(new TWatermarkTab(window)),
      run_(new TRunController(window)) {
  setObjectName(QStringLiteral("Panels"));
  connect(watermark_, &TWatermarkTab::WatermarkChanged, preview_, &TPreviewPane::RefreshConverted);
}

}  // namespace ardenvale::app
