/*
 * Edits a text watermark in a modal window: a tool bar and a layer row above a vector view that
 * holds the composition. Tool changes are copied into the selected objects and into the template
 * for the next new object; a new selection flows back into the tool bar. suspend_ breaks that loop
 * while code, not the user, sets the controls. EditTextWatermark runs the whole sequence: the
 * constructor loads the stored composition or a blank one, the dialog runs, and Apply saves and
 * renders the result.
 */
#include "app/frm_text_watermark.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/prompt.h"
#include "app/vector_view.h"
#include "app/widgets.h"
#include "imaging/core/bitmap.h"

namespace ardenvale::app {

namespace {

constexpr char kSection[] = "FrmTextWatermark";
constexpr char kCompositionFile[] = "Temp/Wobj.w";

// Sets the name and an optional tag and returns the widget with its own type, so it can wrap a new
// expression. A tag below 0 leaves the property unset.
template <typename T>
T* Named(T* widget, const char* name, int tag = -1) {
  widget->setObjectName(QLatin1String(name));
  if (tag >= 0) widget->setProperty("Tag", tag);
  return widget;
}

QSpinBox* MakeSpin(const char* name, QWidget* parent, int lo, int hi, int step, int tag = -1) {
  auto* s = Named(new QSpinBox(parent), name, tag);
  s->setRange(lo, hi);
  s->setSingleStep(step);
  return s;
}

// A style button showing its style on a fixed letter.
QToolButton* StyleButton(const char* name, const QString& letter, QWidget* parent,
                         void (QFont::*style)(bool)) {
  auto* b = Named(new QToolButton(parent), name, TFrmTextWatermark::ttStyle);
  b->setText(letter);
  b->setCheckable(true);
  b->setAutoRaise(true);
  b->setFixedSize(24, 24);
  // style is a QFont setter such as &QFont::setBold; it works on a copy of the font, which then
  // has to be set back on the button.
  QFont f = b->font();
  (f.*style)(true);
  b->setFont(f);
  return b;
}

QToolButton* TextButton(const char* name, QWidget* parent) {
  auto* b = Named(new QToolButton(parent), name);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  return b;
}

}  // namespace

TFrmTextWatermark::TFrmTextWatermark(QWidget* parent, const TLanguage& language, TDialogs& dialogs,
                                     const QString& programFolder, const QString& caption,
                                     int defaultWidth, int defaultHeight)
    : QDialog(parent), dialogs_(dialogs), programFolder_(programFolder) {
  setObjectName(QLatin1String(kSection));
  setModal(true);
  // The loads and start values below could otherwise fire ToolChanged and LayerChanged before a
  // composition is in the view.
  suspend_ = true;
  BuildUi();
  LoadBuiltinTexts(this, QLatin1String(kSection));
  // 1. Caption, language and font; the tool bar starts with the design font.
  setWindowTitle(caption);
  setFont(LanguageFont(language.Name));
  if (!language.FilePath.isEmpty()) LoadFormTexts(this, language.FilePath, QLatin1String(kSection));
  const QFont design = LanguageFont(QLatin1String(kChineseLanguage));
  fontName_->setCurrentFont(design);
  fontSize_->setValue(design.pointSize());
  fontColor_->SetColor(Qt::black);
  shadow_->setChecked(false);
  view_->SetMouseMode(TVectorView::miObjectSelect);
  suspend_ = false;
  // 2. - 3.
  OpenComposition(defaultWidth, defaultHeight);
}

QString TFrmTextWatermark::CompositionPath(const QString& programFolder) {
  return QDir(programFolder).filePath(QLatin1String(kCompositionFile));
}

// Creates the widgets first and connects them last, when the members the handlers use all exist.
void TFrmTextWatermark::BuildUi() {
  resize(700, 450);
  setMinimumSize(560, 360);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);

  auto* tools = Named(new QWidget(this), "PanelTools");
  auto* toolRow = new QHBoxLayout(tools);
  toolRow->setContentsMargins(0, 0, 0, 0);
  toolRow->setSpacing(4);
  fontName_ = Named(new QFontComboBox(tools), "FontComboBoxName", ttFace);
  fontName_->setMinimumWidth(150);
  fontName_->setMaximumWidth(220);
  fontSize_ = MakeSpin("SpinEditFontSize", tools, kMinFontSize, kMaxFontSize, 1, ttSize);
  fontColor_ = Named(new TColorComboBox(tools), "ColorComboBoxFont", ttColor);
  fontColor_->SetChooser([this](const QColor& c) { return dialogs_.ChooseColor(this, c); });
  bold_ = StyleButton("BtnBold", QStringLiteral("B"), tools, &QFont::setBold);
  italic_ = StyleButton("BtnItalic", QStringLiteral("I"), tools, &QFont::setItalic);
  underline_ = StyleButton("BtnfsUnderline", QStringLiteral("U"), tools, &QFont::setUnderline);
  auto* labelAngle = Named(new QLabel(tools), "LabelAngle");
  angle_ = MakeSpin("SpinEditAngle", tools, -kMaxAngle, kMaxAngle, 5, ttAngle);
  shadow_ = Named(new QCheckBox(tools), "CheckBoxShadow", ttShadow);
  add_ = Named(new QToolButton(tools), "BtnAdd");
  add_->setCheckable(true);
  add_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  add_->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
  for (QWidget* w : std::initializer_list<QWidget*>{fontName_, fontSize_, fontColor_, bold_,
                                                    italic_, underline_})
    toolRow->addWidget(w);
  toolRow->addSpacing(8);
  toolRow->addWidget(labelAngle);
  toolRow->addWidget(angle_);
  toolRow->addSpacing(8);
  toolRow->addWidget(shadow_);
  toolRow->addStretch(1);
  toolRow->addWidget(add_);
  layout->addWidget(tools);

  auto* layer = Named(new QWidget(this), "PanelLayer");
  auto* layerRow = new QHBoxLayout(layer);
  layerRow->setContentsMargins(0, 0, 0, 0);
  layerRow->setSpacing(4);
  width_ = MakeSpin("SpinEditWidth", layer, kLayerMinSize, kLayerMaxSize, 1);
  height_ = MakeSpin("SpinEditHeight", layer, kLayerMinSize, kLayerMaxSize, 1);
  panelColor_ = Named(new TColorPanel(layer), "PanelColor");
  panelColor_->setFixedSize(36, 20);
  panelColor_->SetColor(Qt::white);
  tran_ = MakeSpin("SpinEditTran", layer, 0, 255, 5);
  layerRow->addWidget(Named(new QLabel(layer), "LabelWidth"));
  layerRow->addWidget(width_);
  layerRow->addWidget(Named(new QLabel(layer), "LabelHeight"));
  layerRow->addWidget(height_);
  layerRow->addSpacing(8);
  layerRow->addWidget(Named(new QLabel(layer), "LabelBack"));
  layerRow->addWidget(panelColor_);
  layerRow->addSpacing(8);
  layerRow->addWidget(Named(new QLabel(layer), "LabelTran"));
  layerRow->addWidget(tran_);
  layerRow->addStretch(1);
  // findChild looks these four up by name further down; a renamed button would yield null there.
  for (const char* name : {"BtnFit", "BtnReal", "BtnZoomIn", "BtnZoomOut"})
    layerRow->addWidget(TextButton(name, layer));
  layout->addWidget(layer);

  view_ = Named(new TVectorView(this), "VectorView");
  layout->addWidget(view_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok_ = Named(new QPushButton(this), "BtnOk");
  ok_->setDefault(true);
  cancel_ = Named(new QPushButton(this), "BtnCancel");
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);

  // Tool bar: every change goes to the selected objects.
  connect(fontName_, &QFontComboBox::currentFontChanged, this, [this] { ToolChanged(ttFace); });
  // Each control passes its own tag, which limits ToolChanged to the properties behind that tag.
  connect(fontSize_, &QSpinBox::valueChanged, this, [this] { ToolChanged(ttSize); });
  connect(fontColor_, &TColorComboBox::ColorChanged, this, [this] { ToolChanged(ttColor); });
  for (QToolButton* b : {bold_, italic_, underline_})
    connect(b, &QToolButton::toggled, this, [this] { ToolChanged(ttStyle); });
  connect(angle_, &QSpinBox::valueChanged, this, [this] { ToolChanged(ttAngle); });
  connect(shadow_, &QCheckBox::toggled, this, [this] { ToolChanged(ttShadow); });
  connect(add_, &QToolButton::toggled, this, &TFrmTextWatermark::AddToggled);
  // Layer 0.
  for (QSpinBox* s : {width_, height_, tran_})
    connect(s, &QSpinBox::valueChanged, this, &TFrmTextWatermark::LayerChanged);
  connect(panelColor_, &TColorPanel::clicked, this, &TFrmTextWatermark::ChooseBackground);
  // The view.
  connect(view_, &TVectorView::NewObject, this, &TFrmTextWatermark::ObjectPlaced);
  connect(view_, &TVectorView::SelectionChanged, this, &TFrmTextWatermark::ShowSelectedObject);
  connect(view_, &TVectorView::KeyDown, this, [this](int key) { ViewKey(key); });
  // Zoom.
  connect(findChild<QToolButton*>(QStringLiteral("BtnFit")), &QToolButton::clicked, this,
          &TFrmTextWatermark::FitView);
  connect(findChild<QToolButton*>(QStringLiteral("BtnReal")), &QToolButton::clicked, this,
          [this] { view_->SetZoom(1.0); });
  connect(findChild<QToolButton*>(QStringLiteral("BtnZoomIn")), &QToolButton::clicked, this,
          [this] { view_->SetZoom(view_->Zoom() * 1.2); });
  // Steps multiply the current zoom, so one step in and one out gives 1.0 * 1.2 * 0.8 = 0.96.
  connect(findChild<QToolButton*>(QStringLiteral("BtnZoomOut")), &QToolButton::clicked, this,
          [this] { view_->SetZoom(view_->Zoom() * 0.8); });
  // Typed text counts: in-place editing ends before the dialog closes.
  connect(ok_, &QPushButton::clicked, this, [this] {
    view_->EndTextEditing();
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmTextWatermark::OpenComposition(int defaultWidth, int defaultHeight) {
  TComposition composition;
  const bool stored = LoadComposition(CompositionPath(programFolder_), composition);
  if (!stored) {
    // Starts over with a fresh value, so nothing a failed load may have written survives.
    composition = TComposition();
    composition.Width = std::clamp(defaultWidth, kLayerMinSize, kLayerMaxSize);
    composition.Height = std::clamp(defaultHeight, kLayerMinSize, kLayerMaxSize);
    composition.Color = Qt::white;
    composition.Opacity = 0;
  }
  // Without the flag the first setValue could send the view a layer mixed from new and old control
  // values.
  suspend_ = true;
  width_->setValue(composition.Width);
  height_->setValue(composition.Height);
  tran_->setValue(composition.Opacity);
  panelColor_->SetColor(composition.Color);
  if (!stored) fontColor_->SetColor(Qt::black);
  suspend_ = false;
  view_->SetComposition(composition);
  if (stored && view_->ObjectCount() > 0) view_->SetSelected({view_->ObjectCount() - 1});
  view_->SetNewObject(ToolObject());
}

// Fills the style fields; the others keep the defaults of TTextObject. ToolChanged therefore
// copies single fields instead of assigning the whole object, which would reset everything not set
// here.
TTextObject TFrmTextWatermark::ToolObject() const {
  TTextObject o;
  o.Face = fontName_->currentFont().family();
  o.Size = fontSize_->value();
  o.Color = fontColor_->Color();
  o.Bold = bold_->isChecked();
  o.Italic = italic_->isChecked();
  o.Underline = underline_->isChecked();
  o.Angle = angle_->value();
  o.Shadow = shadow_->isChecked();
  return o;
}

// Changes the properties of one tag per call, so a mixed selection keeps its other differences:
// with sizes 20 and 40 selected, a new colour leaves both sizes alone.
void TFrmTextWatermark::ToolChanged(int tag) {
  if (suspend_) return;
  const TTextObject tool = ToolObject();
  // Done outside the loop so that the next new object follows the tool bar even when nothing is
  // selected.
  view_->SetNewObject(tool);
  for (int index : view_->Selected()) {
    TTextObject& o = view_->Object(index);
    switch (tag) {
      case ttFace:
        o.Face = tool.Face;
        break;
      case ttSize:
        o.Size = tool.Size;
        break;
      case ttColor:
        o.Color = tool.Color;
        break;
      // The three style buttons share a tag: pressing bold on a mixed selection also gives each
      // object the italic and underline state of the tool bar.
      case ttStyle:
        o.Bold = tool.Bold;
        o.Italic = tool.Italic;
        o.Underline = tool.Underline;
        break;
      case ttAngle:
        o.Angle = tool.Angle;
        break;
      case ttShadow:
        o.Shadow = tool.Shadow;
        break;
      default:
        break;
    }
  }
  // Object returns a reference that was edited in place, so the repaint is requested here.
  view_->viewport()->update();
}

// Shows the first selected object when there are several. An empty selection leaves the tool bar
// as it is, ready for the next new object.
void TFrmTextWatermark::ShowSelectedObject() {
  if (view_->Selected().isEmpty()) return;
  const TTextObject& o = view_->Object(view_->Selected().front());
  // Without the flag these setters would run ToolChanged and write the first object's properties
  // into the other selected ones.
  suspend_ = true;
  fontName_->setCurrentFont(QFont(o.Face));
  fontSize_->setValue(o.Size);
  fontColor_->SetColor(o.Color);
  bold_->setChecked(o.Bold);
  italic_->setChecked(o.Italic);
  underline_->setChecked(o.Underline);
  // The spin box takes whole numbers: 12.6 shows as 13, while the object keeps 12.6 until the user
  // changes the angle.
  angle_->setValue(static_cast<int>(std::lround(o.Angle)));
  shadow_->setChecked(o.Shadow);
  suspend_ = false;
  view_->SetNewObject(ToolObject());
}

void TFrmTextWatermark::LayerChanged() {
  if (suspend_) return;
  view_->SetLayer(width_->value(), height_->value(), panelColor_->Color(), tran_->value());
}

void TFrmTextWatermark::ChooseBackground() {
  const std::optional<QColor> colour = dialogs_.ChooseColor(this, panelColor_->Color());
  if (!colour) return;
  panelColor_->SetColor(*colour);
  // LayerChanged is connected to the spin boxes but not to the panel's colour, so it is called by
  // hand here.
  LayerChanged();
}

void TFrmTextWatermark::AddToggled(bool down) {
  if (down) {
    view_->SetNewObject(ToolObject());
    view_->SetMouseMode(TVectorView::miPutText);
  } else {
    view_->SetMouseMode(TVectorView::miObjectSelect);
  }
}

// Clearing the check fires toggled, and AddToggled then returns the view to selecting.
void TFrmTextWatermark::ObjectPlaced() {
  // One object per press of the button.
  add_->setChecked(false);
}

void TFrmTextWatermark::ViewKey(int key) {
  switch (key) {
    case Qt::Key_Delete:
      view_->RemoveSelected();
      break;
    case Qt::Key_Up:
      // y grows downwards, so Up is -1.
      view_->MoveSelected(0, -1);
      break;
    case Qt::Key_Down:
      view_->MoveSelected(0, 1);
      break;
    case Qt::Key_Left:
      view_->MoveSelected(-1, 0);
      break;
    case Qt::Key_Right:
      view_->MoveSelected(1, 0);
      break;
    default:
      break;
  }
}

// A composition that fits is shown at 1.0 rather than enlarged to fill the view.
void TFrmTextWatermark::FitView() {
  view_->SetZoom(view_->FitsAtActualSize() ? 1.0 : view_->FitZoom());
}

// Returns false for an empty composition or a failed rendering; in both cases watermark is not
// assigned.
bool TFrmTextWatermark::Apply(TPxBitmap& watermark) {
  // Ends editing first, so that text still being typed counts in the check and the save below.
  view_->EndTextEditing();
  const TComposition& composition = view_->Composition();
  // Leaves before saving, so an empty composition does not replace the stored one.
  if (!HasContent(composition)) return false;
  // The next opening starts from this composition; a file that cannot be
  // written costs only that.
  const QString path = CompositionPath(programFolder_);
  QDir().mkpath(QFileInfo(path).absolutePath());
  SaveComposition(path, composition);
  // Rendered into a local bitmap, so a failure cannot leave watermark half drawn.
  TPxBitmap image;
  if (!RenderComposition(composition, image)) return false;
  watermark.Assign(image);
  return true;
}

// Rejecting the dialog returns before Apply, so neither the stored file nor watermark is touched.
// False thus covers cancel, empty content and failed rendering alike.
bool EditTextWatermark(QWidget* parent, const TLanguage& language, TDialogs& dialogs,
                       const QString& programFolder, const QString& caption, int defaultWidth,
                       int defaultHeight, TPxBitmap& watermark) {
  TFrmTextWatermark editor(parent, language, dialogs, programFolder, caption, defaultWidth,
                           defaultHeight);
  if (!dialogs.RunTextWatermark(editor)) return false;
  return editor.Apply(watermark);
}

}  // namespace ardenvale::app
