/*
 * Redraws the converted preview whenever one of the listed option controls changes, and lets the
 * user choose the fill colour. The constructor looks the controls up by object name, so the window
 * must have created them before this object is made. It is a child of the window, which deletes
 * it, and it holds only references to the window and the preview.
 */
#include "app/option_panels.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QSpinBox>

#include "app/frm_convert.h"
#include "app/preview_pane.h"
#include "app/widgets.h"

namespace ardenvale::app {

namespace {

// Change handlers that redraw the converted preview. The output format
// belongs here too: it rebuilds the colour list without that list's signal.
constexpr const char* kRefreshCombos[] = {"ComboBoxColor", "ComboBoxRote", "ComboBoxType"};
// A name added to one of these lists must belong to a control of the class its loop in
// ConnectRefresh asks for; otherwise findChild yields null and changes redraw nothing.
constexpr const char* kRefreshSpins[] = {
    "RzSpinEditScale",     "SpinEditWidth",         "SpinEditHeight",
    "SpinEditBrightValue", "SpinEditContrastValue", "RzSpinEditTrans",
    "RzSpinEditLR",        "RzSpinEditTB",          "RzSpinEditWMScale"};
constexpr const char* kRefreshChecks[] = {"CheckBoxFill", "CheckBoxRotate", "CheckBoxResize",
                                          "CheckBoxShuiYin"};
constexpr const char* kRefreshGroups[] = {"RadioGroupResize", "RadioGroupSize", "RadioGroupBright",
                                          "RadioGroupContrast"};

}  // namespace

TOptionPanels::TOptionPanels(TFrmConvert& window, TPreviewPane& preview)
    : QObject(&window), window_(window), preview_(preview) {
  setObjectName(QStringLiteral("OptionPanels"));
  ConnectRefresh();
  if (auto* panel = window.findChild<TColorPanel*>(QStringLiteral("PanelColor")))
    connect(panel, &TColorPanel::clicked, this, &TOptionPanels::ChooseFillColor);
}

// With this object as the context, Qt drops the connections when it is destroyed.
void TOptionPanels::ConnectRefresh() {
  // Connected after the window's own rules, so a redraw sees the controls
  // those rules have just shown, hidden or reset.
  auto refresh = [this] { preview_.RefreshConverted(); };
  for (const char* name : kRefreshCombos)
    connect(window_.findChild<QComboBox*>(QLatin1String(name)), &QComboBox::currentIndexChanged,
            this, refresh);
  for (const char* name : kRefreshSpins)
    connect(window_.findChild<QSpinBox*>(QLatin1String(name)), &QSpinBox::valueChanged, this,
            refresh);
  for (const char* name : kRefreshChecks)
    connect(window_.findChild<QAbstractButton*>(QLatin1String(name)), &QAbstractButton::toggled,
            this, refresh);
  for (const char* name : kRefreshGroups)
    connect(window_.findChild<TRadioGroup*>(QLatin1String(name)), &TRadioGroup::ItemIndexChanged,
            this, refresh);
  for (int tag = 1; tag <= 9; ++tag)
    connect(window_.findChild<QAbstractButton*>(QStringLiteral("BtnPos%1").arg(tag)),
            &QAbstractButton::toggled, this, [this](bool on) {
              // Moving the choice releases one button and presses another; reacting only to the
              // pressed one gives a single redraw.
              if (on) preview_.RefreshConverted();
            });
}

void TOptionPanels::ChooseFillColor() {
  // Needs no null test, since the click is connected only when the constructor found this panel.
  auto* panel = window_.findChild<TColorPanel*>(QStringLiteral("PanelColor"));
  const std::optional<QColor> colour = window_.Dialogs().ChooseColor(&window_, panel->Color());
  // Without a returned colour the panel keeps its own, and the redraw below runs either way.
  if (colour) panel->SetColor(*colour);
  preview_.RefreshConverted();
}

}  // namespace ardenvale::app
