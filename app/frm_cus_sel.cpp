/*
 * Turns three collapsible groups of widgets (file patterns, width, height) into a
 * TSelectionCriteria value and holds the rules by which that value accepts or rejects a file.
 * Check box and comparison changes run through UpdateGroups, which works out panel heights and
 * visibility afresh. The widgets hold the state: Criteria reads them when called, so a value taken
 * earlier does not follow later edits. The constructor depends on its order: groups are built,
 * laid out, given texts and then given their first comparison.
 */
#include "app/frm_cus_sel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ardenvale::app {

namespace {

constexpr int kClosedHeight = 20;
constexpr int kFormatHeight = 150;
constexpr int kSizeHeight = 50;

// Built on the first call and shared afterwards. Entries need the form "*." plus extension,
// because Matches builds such a string and looks for an equal one; no wildcard is expanded.
const QStringList& AvailablePatterns() {
  static const QStringList patterns = {
      QStringLiteral("*.bmp"), QStringLiteral("*.crw"),  QStringLiteral("*.cur"),
      QStringLiteral("*.dcx"), QStringLiteral("*.emf"),  QStringLiteral("*.gif"),
      QStringLiteral("*.ico"), QStringLiteral("*.j2k"),  QStringLiteral("*.jp2"),
      QStringLiteral("*.jpg"), QStringLiteral("*.pcx"),  QStringLiteral("*.png"),
      QStringLiteral("*.psd"), QStringLiteral("*.pxm"),  QStringLiteral("*.tga"),
      QStringLiteral("*.tif"), QStringLiteral("*.wbmp"), QStringLiteral("*.wmf")};
  return patterns;
}

QSpinBox* NumberEdit(const char* name, QWidget* parent) {
  auto* e = new QSpinBox(parent);
  e->setObjectName(QLatin1String(name));
  e->setRange(0, 1000000);
  e->setButtonSymbols(QAbstractSpinBox::NoButtons);
  e->setMinimumWidth(56);
  return e;
}

}  // namespace

// Limits are inclusive: a range of 100 to 200 holds for 100 and for 200. The ends are taken as
// entered, so 200 to 100 holds for no size.
bool TSizeCriterion::Holds(int size) const {
  switch (Comparison) {
    case scAtLeast:
      return size >= Value;
    case scAtMost:
      return size <= Value;
    case scRange:
      return Value <= size && size <= Value2;
    // scNone, the index -1 of a combo box without a choice, rejects the size.
    default:
      return false;
  }
}

// Criteria that are on must all hold; one that is off is skipped. With none on, a file of at least
// 1 x 1 matches, which AnyOn lets a caller detect beforehand.
bool TSelectionCriteria::Matches(const QString& fileName, int width, int height) const {
  if (width < 1 || height < 1) return false;
  if (FormatOn) {
    // suffix() is the part after the last dot: "scan.v2.GIF" gives "GIF", and "*.GIF" equals the
    // entry "*.gif" when case is ignored, while "a.jpeg" does not lead to "*.jpg".
    const QString suffix = QFileInfo(fileName).suffix();
    const QString pattern = QStringLiteral("*.") + suffix;
    // A name without an extension has none to match.
    if (suffix.isEmpty() || !Patterns.contains(pattern, Qt::CaseInsensitive)) return false;
  }
  if (Width.On && !Width.Holds(width)) return false;
  if (Height.On && !Height.Holds(height)) return false;
  return true;
}

TFrmCusSel::TFrmCusSel(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("FrmCusSel"));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  // Ties the dialog to its size hint, so it grows and shrinks when UpdateGroups changes a panel's
  // height.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // UpdateGroups reads the widgets of all three groups, so no check box or combo box may signal
  // before these calls are done.
  BuildFormatGroup();
  BuildSizeGroup(true);
  BuildSizeGroup(false);
  layout->addWidget(panelFormat_);
  layout->addWidget(panelWidth_);
  layout->addWidget(panelHeight_);

  auto* btnApply = new QPushButton(this);
  btnApply->setObjectName(QStringLiteral("BtnApply"));
  auto* btnClose = new QPushButton(this);
  btnClose->setObjectName(QStringLiteral("BtnClose"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnApply);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);
  connect(btnApply, &QPushButton::clicked, this, &TFrmCusSel::ApplyRequested);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
  // The builders add no entries to the combo boxes, and setting index 0 on an empty box leaves it
  // at -1, so the texts load before the choices are made.
  LoadBuiltinTexts(this, QStringLiteral("FrmCusSel"));
  // New items leave the lists without a choice.
  comboWidth_->setCurrentIndex(scAtLeast);
  comboHeight_->setCurrentIndex(scAtLeast);
  UpdateGroups();
}

void TFrmCusSel::BuildFormatGroup() {
  panelFormat_ = new QFrame(this);
  panelFormat_->setObjectName(QStringLiteral("PanelFormat"));
  checkFormat_ = new QCheckBox(panelFormat_);
  checkFormat_->setObjectName(QStringLiteral("CheckBoxFormat"));
  auto* labelSel = new QLabel(panelFormat_);
  labelSel->setObjectName(QStringLiteral("LabelSel"));
  auto* labelUnSel = new QLabel(panelFormat_);
  labelUnSel->setObjectName(QStringLiteral("LabelUnSel"));
  listSel_ = new QListWidget(panelFormat_);
  listSel_->setObjectName(QStringLiteral("ListBoxSel"));
  listUnSel_ = new QListWidget(panelFormat_);
  listUnSel_->setObjectName(QStringLiteral("ListBoxUnSel"));
  for (QListWidget* l : {listSel_, listUnSel_}) {
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    l->setSortingEnabled(true);
    l->setFixedSize(100, 100);
  }
  // All patterns start here, and later moves take an item out of one list and into the other, so a
  // pattern is in exactly one of them.
  listUnSel_->addItems(AvailablePatterns());
  auto* btnSel = new QPushButton(QStringLiteral("<<"), panelFormat_);
  btnSel->setObjectName(QStringLiteral("BtnSel"));
  auto* btnUnSel = new QPushButton(QStringLiteral(">>"), panelFormat_);
  btnUnSel->setObjectName(QStringLiteral("BtnUnSel"));
  for (QPushButton* b : {btnSel, btnUnSel}) b->setFixedWidth(40);

  auto* grid = new QGridLayout(panelFormat_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(2);
  grid->addWidget(checkFormat_, 0, 0, 1, 3);
  grid->addWidget(labelSel, 1, 0);
  grid->addWidget(labelUnSel, 1, 2);
  grid->addWidget(listSel_, 2, 0);
  auto* moves = new QVBoxLayout;
  moves->addStretch(1);
  moves->addWidget(btnSel);
  moves->addWidget(btnUnSel);
  moves->addStretch(1);
  grid->addLayout(moves, 2, 1);
  grid->addWidget(listUnSel_, 2, 2);
  grid->setRowStretch(3, 1);

  connect(checkFormat_, &QCheckBox::toggled, this, &TFrmCusSel::UpdateGroups);
  connect(btnSel, &QPushButton::clicked, this,
          [this] { MovePatterns(listUnSel_, listSel_, true); });
  connect(btnUnSel, &QPushButton::clicked, this,
          [this] { MovePatterns(listSel_, listUnSel_, true); });
  connect(listUnSel_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    // takeItem gives up ownership and addItem passes it to the other list, so the same item moves
    // without a copy or a delete.
    listSel_->addItem(listUnSel_->takeItem(listUnSel_->row(item)));
  });
  connect(listSel_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    listUnSel_->addItem(listSel_->takeItem(listSel_->row(item)));
  });
}

void TFrmCusSel::BuildSizeGroup(bool width) {
  auto* panel = new QFrame(this);
  panel->setObjectName(width ? QStringLiteral("PanelWidth") : QStringLiteral("PanelHeight"));
  auto* check = new QCheckBox(panel);
  check->setObjectName(width ? QStringLiteral("CheckBoxWidth") : QStringLiteral("CheckBoxHeight"));
  auto* combo = new QComboBox(panel);
  combo->setObjectName(width ? QStringLiteral("ComboBoxWidth") : QStringLiteral("ComboBoxHeight"));
  combo->setProperty("Translated", true);
  QSpinBox* first = NumberEdit(width ? "RzNumericEdit1" : "RzNumericEdit3", panel);
  QSpinBox* second = NumberEdit(width ? "RzNumericEdit2" : "RzNumericEdit4", panel);
  auto* labelTo = new QLabel(panel);
  labelTo->setObjectName(width ? QStringLiteral("LabelTo1") : QStringLiteral("LabelTo2"));

  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(2);
  grid->addWidget(check, 0, 0, 1, 5);
  grid->addWidget(combo, 1, 0);
  grid->addWidget(first, 1, 1);
  grid->addWidget(labelTo, 1, 2);
  grid->addWidget(second, 1, 3);
  grid->setColumnStretch(4, 1);

  if (width) {
    panelWidth_ = panel;
    checkWidth_ = check;
    comboWidth_ = combo;
    edit1_ = first;
    edit2_ = second;
    labelTo1_ = labelTo;
  } else {
    panelHeight_ = panel;
    checkHeight_ = check;
    comboHeight_ = combo;
    edit3_ = first;
    edit4_ = second;
    labelTo2_ = labelTo;
  }
  connect(check, &QCheckBox::toggled, this, &TFrmCusSel::UpdateGroups);
  connect(combo, &QComboBox::currentIndexChanged, this, &TFrmCusSel::UpdateGroups);
}

void TFrmCusSel::UpdateGroups() {
  auto open = [](QFrame* panel, QCheckBox* check, int height) {
    panel->setFixedHeight(check->isChecked() ? height : kClosedHeight);
    // Direct children only: a deeper search would reach the inner parts of the lists, spin boxes
    // and combo boxes, which manage their own visibility.
    for (QWidget* w : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w != check) w->setVisible(check->isChecked());
  };
  // Opening a size panel shows all its children, the second value included, so the range test has
  // to follow these calls.
  open(panelFormat_, checkFormat_, kFormatHeight);
  open(panelWidth_, checkWidth_, kSizeHeight);
  open(panelHeight_, checkHeight_, kSizeHeight);
  // The second value belongs to the range only.
  const bool widthRange = checkWidth_->isChecked() && comboWidth_->currentIndex() == scRange;
  edit2_->setVisible(widthRange);
  labelTo1_->setVisible(widthRange);
  const bool heightRange = checkHeight_->isChecked() && comboHeight_->currentIndex() == scRange;
  edit4_->setVisible(heightRange);
  labelTo2_->setVisible(heightRange);
}

void TFrmCusSel::MovePatterns(QListWidget* from, QListWidget* to, bool selectedOnly) {
  // The items are collected before the first move because rows shift: with rows 0 and 2 selected,
  // taking row 0 puts the other item at row 1. Hence the row is looked up anew for each item.
  const QList<QListWidgetItem*> items =
      selectedOnly ? from->selectedItems()
                   : from->findItems(QStringLiteral("*"), Qt::MatchWildcard);
  for (QListWidgetItem* item : items) to->addItem(from->takeItem(from->row(item)));
}

// Patterns and numbers are copied even from a closed group; FormatOn and the On flags tell Matches
// whether to use them.
TSelectionCriteria TFrmCusSel::Criteria() const {
  TSelectionCriteria c;
  c.FormatOn = checkFormat_->isChecked();
  for (int i = 0; i < listSel_->count(); ++i) c.Patterns << listSel_->item(i)->text();
  // The braces fill On, Comparison, Value and Value2 in that order. The combo index is used as a
  // TSizeComparison, so the entries must stay in the order at least, at most, range.
  c.Width = {checkWidth_->isChecked(), comboWidth_->currentIndex(), edit1_->value(),
             edit2_->value()};
  c.Height = {checkHeight_->isChecked(), comboHeight_->currentIndex(), edit3_->value(),
              edit4_->value()};
  return c;
}

void TFrmCusSel::ApplyLanguage(const TLanguage& language) {
  setFont(LanguageFont(language.Name));
  if (!language.FilePath.isEmpty())
    LoadFormTexts(this, language.FilePath, QStringLiteral("FrmCusSel"));
}

}  // namespace ardenvale::app
