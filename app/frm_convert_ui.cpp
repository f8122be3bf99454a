// The controls of the main window. Every control carries its name as
// objectName, which is how the language files and the tests reach it. The
// controls are built without language texts; the built-in language gives
// them their first captions, hints and items once they all exist.

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/frm_convert.h"
#include "app/image_view.h"
#include "app/source_list.h"
#include "app/web.h"
#include "app/widgets.h"
#include "engine/option_table.h"

namespace ardenvale::app {

namespace {

// Builds the widget tree of the main window: menus, tool bar, source list, preview, option pages,
// status bar and busy panel. BuildUi runs the other builders in a fixed order, since some of them
// use what earlier ones stored, and loads the language texts once the widgets exist. Small factory
// helpers create the named controls and hand back the pointer, so creation, naming and storing fit
// in one expression. Controls needed later are kept in members, and signals are mostly connected
// where the sender is made.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

// Fixed texts (units, axis names) are no language's; the rest come from the
// built-in language.
QLabel* MakeLabel(const char* name, QWidget* parent, const QString& fixedText = QString()) {
  return Named(new QLabel(fixedText, parent), name);
}

QCheckBox* MakeCheck(const char* name, QWidget* parent, const QString& fixedText = QString()) {
  return Named(new QCheckBox(fixedText, parent), name);
}

// A spin control of an option: range, step and start value from its row.
QSpinBox* MakeSpin(const char* name, QWidget* parent) {
  // The control's name doubles as the key to its limits. It must have a row in the option table,
  // because the row is read at once.
  const engine::TOptionSpec* spec = engine::OptionByControl(name);
  auto* s = Named(new QSpinBox(parent), name);
  // The range has to be set before the value. A new QSpinBox spans 0 to 99 and setValue clamps to
  // the range in force, so a start value of 150 set first would end up as 99.
  s->setRange(static_cast<int>(spec->Min), static_cast<int>(spec->Max));
  s->setSingleStep(spec->Step);
  s->setValue(static_cast<int>(spec->Default));
  return s;
}

// The width comes from a minimum of four characters and not from the longest item, so long entries
// cannot force the narrow option side wider. comboView_ and comboRote_ override this with
// AdjustToContents.
QComboBox* MakeCombo(const char* name, QWidget* parent) {
  auto* c = Named(new QComboBox(parent), name);
  c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  c->setMinimumContentsLength(4);
  return c;
}

QToolButton* MakeToolButton(const char* name, QStyle::StandardPixmap icon, QWidget* parent) {
  auto* b = Named(new QToolButton(parent), name);
  // The icon is taken from the parent's style, so the parent must not be null here, although Qt
  // itself would allow it.
  b->setIcon(parent->style()->standardIcon(icon));
  b->setAutoRaise(true);
  return b;
}

QAction* MakeAction(const char* name, QObject* parent) {
  return Named(new QAction(parent), name);
}

// Returns a layout that has no owner yet; it gets one when the caller adds it to another layout.
// With stretch on, the empty space at the end takes up the slack and the widgets stay packed at
// the start of the row.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets, bool stretch = true) {
  auto* row = new QHBoxLayout;
  row->setSpacing(4);
  for (QWidget* w : widgets) row->addWidget(w);
  if (stretch) row->addStretch(1);
  return row;
}

}  // namespace

void TFrmConvert::BuildUi() {
  setObjectName(QStringLiteral("FrmConvert"));
  setWindowTitle(QString::fromLatin1(kProductTitle) + QLatin1Char(' ') +
                 QString::fromLatin1(kProductVersion));
  resize(900, 590);
  // The minimum height equals the starting height, so the window can grow taller but never shorter
  // than it opens, while its width may shrink from 900 to 800.
  setMinimumSize(800, 590);
  setFont(LanguageFont(QString::fromLatin1(kChineseLanguage)));

  // Menus come first because BuildToolBar attaches popupLug_ to the language button.
  BuildMenus();
  auto* central = Named(new QWidget(this), "PanelClient");
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(BuildToolBar());
  auto* body = new QHBoxLayout;
  body->setContentsMargins(4, 4, 4, 2);
  body->setSpacing(4);
  // Only the list side has a stretch factor, so it takes all the extra width when the window
  // grows; the right side has a fixed width.
  body->addWidget(BuildListSide(), 1);
  body->addWidget(BuildRightSide(), 0);
  layout->addLayout(body, 1);
  setCentralWidget(central);
  BuildStatusBar();
  // Has to follow setCentralWidget, because the panel is created as a child of the central widget.
  BuildBusyPanel();
  // Both dialog objects are made before the texts are loaded below. OpenTemplate later asks
  // openDialogMB_ for the title of its dialog.
  openDialogWM_ = new TDialogComponent(QStringLiteral("OpenDialogWM"), this);
  openDialogMB_ = new TDialogComponent(QStringLiteral("OpenDialogMB"), this);

  LoadBuiltinTexts(this, QStringLiteral("FrmConvert"));
  // New items leave a list without a choice; these start at their first.
  comboView_->setCurrentIndex(0);
  comboRote_->setCurrentIndex(0);
  for (QLabel* size : {labelOutputSize_, labelWmSize_})
    size->setText(Msg("MS_Size") + QStringLiteral(" N/A"));

  // Both timers fire once per start, and starting one again while it waits begins the wait anew.
  // They are neither started nor connected here, only prepared with their delays of 10 and 500
  // milliseconds.
  timerAddFiles_ = Named(new QTimer(this), "TimerAddFiles");
  timerAddFiles_->setSingleShot(true);
  timerAddFiles_->setInterval(10);
  timerUpgrade_ = Named(new QTimer(this), "TimerUpgrade");
  timerUpgrade_->setSingleShot(true);
  timerUpgrade_->setInterval(500);
}

// Fills the menu bar and also makes the popups that other builders use: popupList_ for the context
// menu of the list, popupDel_ for the clear button and popupLug_ for the language button.
// popupLug_ gets no entries here.
void TFrmConvert::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));

  auto* file = Named(new QMenu(this), "M_File");
  QAction* add = MakeAction("M_AddSourceFiles", file);
  QAction* open = MakeAction("M_OpenDFolder", file);
  QAction* start = MakeAction("M_Start", file);
  QAction* close = MakeAction("M_Close", file);
  file->addAction(add);
  file->addAction(open);
  file->addSeparator();
  file->addAction(start);
  file->addSeparator();
  file->addAction(close);
  bar->addMenu(file);

  menuOperate_ = Named(new QMenu(this), "M_Operate");
  struct Item {
    const char* menuName;
    const char* popupName;
    void (TFrmConvert::*slot)();
  };
  // Each command row yields two actions, one for the menu bar and one for the popup, because an
  // action has a single object name and each menu's texts go by their own names. The first row
  // makes M_SelAll and PM_SelAll, both wired to SelectAll. A row of nulls becomes a separator in
  // both menus, so the two keep the same order.
  const Item items[] = {
      {"M_SelAll", "PM_SelAll", &TFrmConvert::SelectAll},
      {"M_SelNone", "PM_SelNone", &TFrmConvert::SelectNone},
      {"M_SelD", "PM_SelD", &TFrmConvert::SelectInvert},
      {nullptr, nullptr, nullptr},
      {"M_SelWidth", "PM_SelWidth", &TFrmConvert::SelectWider},
      {"M_SelHeight", "PM_SelHeight", &TFrmConvert::SelectHigher},
      {"M_SelCus", "PM_SelCus", &TFrmConvert::CustomSelect},
      {nullptr, nullptr, nullptr},
      {"M_DeleteSelected", "PM_Delete", &TFrmConvert::DeleteSelected},
      {"M_DeleteAll", "PM_DeleteAll", &TFrmConvert::DeleteAll},
  };
  popupList_ = Named(new QMenu(this), "PopupMenuList");
  QAction* pmAdd = MakeAction("PM_Add", popupList_);
  popupList_->addAction(pmAdd);
  popupList_->addSeparator();
  for (const Item& item : items) {
    if (!item.menuName) {
      menuOperate_->addSeparator();
      popupList_->addSeparator();
      continue;
    }
    QAction* m = MakeAction(item.menuName, menuOperate_);
    QAction* p = MakeAction(item.popupName, popupList_);
    menuOperate_->addAction(m);
    popupList_->addAction(p);
    connect(m, &QAction::triggered, this, item.slot);
    connect(p, &QAction::triggered, this, item.slot);
  }
  bar->addMenu(menuOperate_);

  auto* help = Named(new QMenu(this), "M_Help");
  QAction* helpContent = MakeAction("M_HelpContent", help);
  helpContent->setShortcut(QKeySequence(Qt::Key_F1));
  QAction* home = MakeAction("M_HomePage", help);
  help->addAction(helpContent);
  help->addAction(home);
  bar->addMenu(help);

  popupDel_ = Named(new QMenu(this), "PopupMenuDel");
  QAction* topAll = MakeAction("PM_TopDelAll", popupDel_);
  QAction* topSel = MakeAction("PM_TopDelSel", popupDel_);
  popupDel_->addAction(topAll);
  popupDel_->addAction(topSel);

  popupLug_ = Named(new QMenu(this), "PopupMenuLug");
  // Language actions that join this group later exclude one another, and the one connection on the
  // group below serves them all, so they need none of their own.
  languageGroup_ = new QActionGroup(this);
  languageGroup_->setExclusive(true);

  connect(add, &QAction::triggered, this, &TFrmConvert::AddFilesCommand);
  connect(pmAdd, &QAction::triggered, this, &TFrmConvert::AddFilesCommand);
  connect(open, &QAction::triggered, this, &TFrmConvert::OpenOutputFolder);
  // Goes through QWidget::close, so the command takes the same path as the window's own close
  // button, closeEvent included.
  connect(close, &QAction::triggered, this, &QWidget::close);
  connect(helpContent, &QAction::triggered, this, &TFrmConvert::OpenHelp);
  connect(home, &QAction::triggered, this, &TFrmConvert::OpenHomePage);
  connect(topAll, &QAction::triggered, this, &TFrmConvert::DeleteAll);
  connect(topSel, &QAction::triggered, this, &TFrmConvert::DeleteSelected);
  connect(languageGroup_, &QActionGroup::triggered, this, &TFrmConvert::OnLanguageChosen);
  // The states are worked out whenever one of these menus is about to open, so nothing has to keep
  // them current while the list changes.
  for (QMenu* m : {menuOperate_, popupList_, popupDel_})
    connect(m, &QMenu::aboutToShow, this, &TFrmConvert::UpdateMenuStates);
  // The start command belongs to the run; it is wired where the run lives.
  Q_UNUSED(start);
}

QWidget* TFrmConvert::BuildToolBar() {
  panelBtns_ = Named(new QFrame(this), "PanelBtns");
  // The cast holds only because the object was created as a QFrame on the line above; change the
  // two together.
  auto* frame = static_cast<QFrame*>(panelBtns_);
  frame->setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(panelBtns_);
  row->setContentsMargins(4, 2, 4, 2);
  row->setSpacing(2);
  QToolButton* add = MakeToolButton("BtnAdd", QStyle::SP_FileDialogStart, panelBtns_);
  QToolButton* open = MakeToolButton("BtnOpenDFolder", QStyle::SP_DirOpenIcon, panelBtns_);
  btnClear_ = MakeToolButton("BtnClear", QStyle::SP_TrashIcon, panelBtns_);
  QToolButton* start = MakeToolButton("BtnStartConvert", QStyle::SP_MediaPlay, panelBtns_);
  QToolButton* help = MakeToolButton("BtnHelp", QStyle::SP_DialogHelpButton, panelBtns_);
  QToolButton* home = MakeToolButton("BtnHomepage", QStyle::SP_DirHomeIcon, panelBtns_);
  for (QToolButton* b : {add, open, btnClear_, start, help, home}) {
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setIconSize(QSize(24, 24));
  }
  imageLanguage_ = MakeToolButton("ImageLanguage", QStyle::SP_TitleBarMenuButton, panelBtns_);
  imageLanguage_->setIconSize(QSize(18, 13));
  // InstantPopup opens the menu on the press and does not trigger an action of the button itself,
  // so the button has no clicked connection below.
  imageLanguage_->setPopupMode(QToolButton::InstantPopup);
  imageLanguage_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  imageLanguage_->setMenu(popupLug_);
  // Shown, so the language can be switched from the window and not only in
  // the settings file.

  row->addWidget(add);
  row->addWidget(open);
  row->addWidget(btnClear_);
  row->addWidget(start);
  // Splits the row: the commands for the list and the run stay at the start, while language, help
  // and home page move to the far end.
  row->addStretch(1);
  row->addWidget(imageLanguage_);
  row->addWidget(help);
  row->addWidget(home);

  // BtnStartConvert gets no connection here either, like M_Start in the menus.
  connect(add, &QToolButton::clicked, this, &TFrmConvert::AddFilesCommand);
  connect(open, &QToolButton::clicked, this, &TFrmConvert::OpenOutputFolder);
  connect(help, &QToolButton::clicked, this, &TFrmConvert::OpenHelp);
  connect(home, &QToolButton::clicked, this, &TFrmConvert::OpenHomePage);
  connect(btnClear_, &QToolButton::clicked, this, [this] {
    UpdateMenuStates();
    // popup expects screen coordinates, so the button's lower left corner is mapped first. A
    // button 30 pixels high at (100, 50) on the screen opens its menu at (100, 80).
    popupDel_->popup(btnClear_->mapToGlobal(QPoint(0, btnClear_->height())));
  });
  return panelBtns_;
}

QWidget* TFrmConvert::BuildListSide() {
  panelLeft_ = Named(new QWidget(this), "PanelLeft");
  auto* layout = new QVBoxLayout(panelLeft_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* top = Named(new QWidget(panelLeft_), "PanelLeftTop");
  auto* topRow = new QHBoxLayout(top);
  topRow->setContentsMargins(2, 2, 2, 2);
  labelSource_ = MakeLabel("LabelSource", top);
  topRow->addWidget(labelSource_);
  topRow->addStretch(1);
  layout->addWidget(top);

  list_ = Named(new QTreeWidget(panelLeft_), "ListViewFiles");
  list_->setColumnCount(kSourceColumnCount);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Makes the list emit customContextMenuRequested, which is connected below, instead of handling
  // the request itself.
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setAcceptDrops(true);
  list_->viewport()->setAcceptDrops(true);
  // Rows accept drops but cannot be dragged out or reordered by dragging.
  list_->setDragDropMode(QAbstractItemView::DropOnly);
  list_->setIconSize(QSize(16, 16));
  {
    // An empty icon in the first caption keeps its text clear of the box.
    QPixmap blank(14, 14);
    blank.fill(Qt::transparent);
    list_->headerItem()->setIcon(0, QIcon(blank));
  }
  QHeaderView* header = list_->header();
  header->setStretchLastSection(true);
  header->setSectionsClickable(true);
  // Keeps the user from dragging columns; the moveSection call below is not affected by it.
  header->setSectionsMovable(false);
  header->resizeSection(scFile, 120);
  header->resizeSection(scSize, 110);
  header->resizeSection(scStatus, 110);
  // The result is shown before the folder, which takes the rest of the row.
  header->moveSection(header->visualIndex(scStatus), header->visualIndex(scFolder));
  // Both objects need the filter, because an item view receives key events itself while mouse and
  // drop events arrive at its viewport.
  list_->installEventFilter(this);
  list_->viewport()->installEventFilter(this);
  layout->addWidget(list_, 1);

  // Drawn over the header's first column; the column caption's leading
  // blanks leave it room.
  selAll_ = Named(new TSelAllCheckBox(header), "RzCheckBoxSelAll");
  selAll_->setFocusPolicy(Qt::NoFocus);
  // The header has no layout that would keep the box in place; its geometry comes from
  // PlaceSelAllBox. The filter lets this window see the header's events, resizes included.
  header->installEventFilter(this);
  // clicked, unlike toggled, is not emitted by setChecked, so code can bring the box up to date
  // without setting off the slot.
  connect(selAll_, &QCheckBox::clicked, this, &TFrmConvert::OnSelAllClicked);
  connect(header, &QHeaderView::sectionClicked, this, &TFrmConvert::SortByColumn);
  // A click that also changes column 0 reaches ListClicked twice, through this signal and the
  // next, so ListClicked must tolerate being repeated.
  connect(list_, &QTreeWidget::itemClicked, this, [this] { ListClicked(); });
  // itemChanged is emitted for changes made by code as well. updatingList_ silences those made
  // while it is raised, and changes to columns other than the first, such as a new status text,
  // are ignored.
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
    if (!updatingList_ && column == 0) ListClicked();
  });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    UpdateMenuStates();
    // The signal reports the position in viewport coordinates. Mapping it from the list itself
    // would put the menu too high by the height of the header.
    popupList_->popup(list_->viewport()->mapToGlobal(pos));
  });
  return panelLeft_;
}

QWidget* TFrmConvert::BuildRightSide() {
  panelRight_ = Named(new QWidget(this), "PanelRight");
  panelRight_->setFixedWidth(kRightSideWidth);
  auto* layout = new QVBoxLayout(panelRight_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);

  auto* preview = Named(new QFrame(panelRight_), "PanelPreview");
  preview->setFrameShape(QFrame::StyledPanel);
  auto* previewLayout = new QVBoxLayout(preview);
  previewLayout->setContentsMargins(2, 2, 2, 2);
  previewLayout->setSpacing(2);
  auto* previewTop = Named(new QWidget(preview), "PanelPreviewTop");
  auto* topRow = new QHBoxLayout(previewTop);
  topRow->setContentsMargins(0, 0, 0, 0);
  comboView_ = MakeCombo("ComboBoxView", previewTop);
  // comboRote_ carries the same property. Neither box is given items by its builder; they arrive
  // with the language texts, after which BuildUi selects the first one.
  comboView_->setProperty("Translated", true);
  comboView_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  labelOutputSize_ = MakeLabel("LabelOutputSize", previewTop);
  labelOutputSize_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  topRow->addWidget(comboView_);
  topRow->addStretch(1);
  topRow->addWidget(labelOutputSize_);
  previewLayout->addWidget(previewTop);
  auto* view = Named(new TImageView(preview), "ImageViewPreview");
  view->setMinimumHeight(60);
  // With the size hint ignored, a large picture cannot push the panel wider or squeeze the
  // options; only the minimum height of 60 still counts.
  view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  previewLayout->addWidget(view, 1);
  // A child of the view that sits in no layout, so it lies on top of the picture. The bar inside
  // has the same 250 by 7 pixels as the panel, and the two sizes have to change together.
  auto* progressPanel = Named(new QFrame(view), "PanelProgress");
  auto* progress = Named(new QProgressBar(progressPanel), "ProgressBarPreview");
  progress->setRange(0, 100);
  progress->setTextVisible(false);
  progress->setGeometry(0, 0, 250, 7);
  progressPanel->resize(250, 7);
  progressPanel->hide();
  layout->addWidget(preview, 1);

  panelOptions_ = Named(new QFrame(panelRight_), "PanelOptions");
  // Of these 225 pixels the strip with the buttons takes 27, which leaves 198 for the tab pages.
  panelOptions_->setFixedHeight(225);
  auto* optionsLayout = new QVBoxLayout(panelOptions_);
  optionsLayout->setContentsMargins(0, 0, 0, 0);
  optionsLayout->setSpacing(0);
  auto* optionsTop = Named(new QWidget(panelOptions_), "PanelOptionsTop");
  optionsTop->setFixedHeight(27);
  auto* optionsRow = new QHBoxLayout(optionsTop);
  optionsRow->setContentsMargins(2, 1, 2, 1);
  btnHideShow_ = MakeToolButton("BtnHideShow", QStyle::SP_ArrowDown, optionsTop);
  btnHideShow_->setProperty("ImageIndex", 6);
  auto* labelOptions = MakeLabel("LabelOptions", optionsTop);
  // SaveTemplate looks this button up by its object name and uses its tool tip as the dialog
  // title, so renaming it means changing that lookup too.
  QToolButton* saveMB = MakeToolButton("BtnSaveMB", QStyle::SP_DialogSaveButton, optionsTop);
  QToolButton* openMB = MakeToolButton("BtnOpenMB", QStyle::SP_DialogOpenButton, optionsTop);
  optionsRow->addWidget(btnHideShow_);
  optionsRow->addWidget(labelOptions);
  optionsRow->addStretch(1);
  optionsRow->addWidget(saveMB);
  optionsRow->addWidget(openMB);
  optionsLayout->addWidget(optionsTop);
  // panelOptions_ must be set before this call, because the tab control is created as its child.
  optionsLayout->addWidget(BuildOptionPages(), 1);
  layout->addWidget(panelOptions_, 0);
  connect(btnHideShow_, &QToolButton::clicked, this, &TFrmConvert::HideShowOptions);
  connect(saveMB, &QToolButton::clicked, this, &TFrmConvert::SaveTemplate);
  connect(openMB, &QToolButton::clicked, this, &TFrmConvert::OpenTemplate);
  return panelRight_;
}

QWidget* TFrmConvert::BuildOptionPages() {
  pageControl_ = Named(new QTabWidget(panelOptions_), "RzPageControl1");
  pageControl_->setDocumentMode(false);
  // The elements of a braced list are evaluated from left to right, so the pages are built in the
  // order of their tabs. They are created without a parent and pass to the tab control in addTab;
  // the empty captions are filled with the language texts.
  for (QWidget* page :
       {BuildGeneralPage(), BuildSizePage(), BuildEffectPage(), BuildWatermarkPage()})
    pageControl_->addTab(page, QString());
  return pageControl_;
}

QWidget* TFrmConvert::BuildGeneralPage() {
  auto* page = Named(new QWidget, "TabSheetNormal");
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(6, 6, 6, 4);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);

  QLabel* saveTo = MakeLabel("LabelNormalSaveTo", page);
  comboPath_ = MakeCombo("ComboBoxPath", page);
  comboPath_->setEditable(true);
  comboPath_->setMaxVisibleItems(10);
  // Pressing Enter on a typed path does not add it to the list; entries get there only through
  // code.
  comboPath_->setInsertPolicy(QComboBox::NoInsert);
  QToolButton* selPath = MakeToolButton("BtnSelPath", QStyle::SP_DirIcon, page);
  selPath->setAutoRaise(false);
  auto* pathRow = new QHBoxLayout;
  pathRow->setSpacing(2);
  pathRow->addWidget(comboPath_, 1);
  pathRow->addWidget(selPath);
  grid->addWidget(saveTo, 0, 0);
  grid->addLayout(pathRow, 0, 1, 1, 3);
  connect(selPath, &QToolButton::clicked, this, &TFrmConvert::SelectOutputFolder);

  grid->addWidget(MakeLabel("LabelFormat", page), 1, 0);
  comboType_ = MakeCombo("ComboBoxType", page);
  // The entries are added in the order of the engine's table, so the index of an entry is also its
  // row there.
  for (const engine::TOutputFormatSpec& format : engine::OutputFormats())
    comboType_->addItem(QString::fromUtf8(format.Entry));
  grid->addWidget(comboType_, 1, 1);
  grid->addWidget(MakeLabel("LabelColor", page), 1, 2);
  // No items are added here, nor to comboCom_ and comboPaper_ further down, so this builder leaves
  // the three without a current choice.
  comboColor_ = MakeCombo("ComboBoxColor", page);
  grid->addWidget(comboColor_, 1, 3);

  // One of the three labels names the second list.
  grid->addWidget(MakeLabel("LabelQuality", page), 2, 0);
  grid->addWidget(MakeLabel("LabelCompression", page), 2, 0);
  grid->addWidget(MakeLabel("LabelMaxSize", page), 2, 0);
  comboCom_ = MakeCombo("ComboBoxCom", page);
  grid->addWidget(comboCom_, 2, 1);
  checkDpi_ = MakeCheck("CheckBoxDPI", page, QStringLiteral("DPI"));
  spinDpi_ = MakeSpin("SpinEditDPI", page);
  grid->addWidget(checkDpi_, 2, 2);
  grid->addWidget(spinDpi_, 2, 3);

  grid->addWidget(MakeLabel("LabelPaper", page), 3, 0);
  comboPaper_ = MakeCombo("ComboBoxPaper", page);
  grid->addWidget(comboPaper_, 3, 1);
  grid->addWidget(MakeLabel("LabelMargin", page), 3, 2);
  spinMargin_ = MakeSpin("SpinEditMargin", page);
  grid->addLayout(Row({spinMargin_, MakeLabel("LabelCM", page, QStringLiteral("cm"))}), 3, 3);

  // Keeping EXIF and icon transparency never show together.
  checkExif_ = MakeCheck("CheckBoxExif", page);
  checkIcoTran_ = MakeCheck("CheckBoxIcoTran", page);
  grid->addWidget(checkExif_, 4, 0, 1, 2);
  grid->addWidget(checkIcoTran_, 4, 0, 1, 2);
  checkInOne_ = MakeCheck("CheckBoxInOne", page);
  grid->addWidget(checkInOne_, 4, 2, 1, 2);
  // The two columns with controls share the spare width 3 to 2, while the label columns keep the
  // width they need. Row 5 is empty and takes the spare height, which holds the rows above
  // together at the top.
  grid->setColumnStretch(1, 3);
  grid->setColumnStretch(3, 2);
  grid->setRowStretch(5, 1);
  return page;
}

QWidget* TFrmConvert::BuildSizePage() {
  auto* page = Named(new QWidget, "TabSheetSize");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(6, 6, 6, 4);
  layout->setSpacing(4);
  checkRotate_ = MakeCheck("CheckBoxRotate", page);
  comboRote_ = MakeCombo("ComboBoxRote", page);
  comboRote_->setProperty("Translated", true);
  comboRote_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  layout->addLayout(Row({checkRotate_, comboRote_}));
  checkResize_ = MakeCheck("CheckBoxResize", page);
  layout->addWidget(checkResize_);

  auto* panelSize = Named(new QWidget(page), "PanelOptinSize");
  auto* sizeRow = new QVBoxLayout(panelSize);
  // The left margin of 16 indents the panel, so that it reads as belonging to the resize check box
  // above it.
  sizeRow->setContentsMargins(16, 0, 0, 0);
  sizeRow->setSpacing(3);
  radioResize_ = new TRadioGroup(QStringLiteral("RadioGroupResize"), 2, Qt::Horizontal,
                                 TRadioGroup::Untitled, panelSize);
  radioResize_->SetItemIndex(0);
  sizeRow->addWidget(radioResize_);
  notebook_ = Named(new QStackedWidget(panelSize), "Notebook1");
  auto* scalePage = Named(new QWidget, "PageScale");
  spinScale_ = MakeSpin("RzSpinEditScale", scalePage);
  auto* scaleLayout = new QVBoxLayout(scalePage);
  scaleLayout->setContentsMargins(0, 0, 0, 0);
  scaleLayout->addLayout(Row({MakeLabel("LabelScale", scalePage), spinScale_,
                              MakeLabel("LabelScalePercent", scalePage, QStringLiteral("%"))}));
  scaleLayout->addStretch(1);
  auto* givenPage = Named(new QWidget, "PageSize");
  spinWidth_ = MakeSpin("SpinEditWidth", givenPage);
  spinHeight_ = MakeSpin("SpinEditHeight", givenPage);
  radioSize_ = new TRadioGroup(QStringLiteral("RadioGroupSize"), 3, Qt::Horizontal,
                               TRadioGroup::Untitled, givenPage);
  radioSize_->SetItemIndex(0);
  checkFill_ = MakeCheck("CheckBoxFill", givenPage);
  panelColor_ = Named(new TColorPanel(givenPage), "PanelColor");
  panelColor_->setFixedSize(36, 18);
  auto* givenLayout = new QVBoxLayout(givenPage);
  givenLayout->setContentsMargins(0, 0, 0, 0);
  givenLayout->setSpacing(3);
  givenLayout->addLayout(Row({MakeLabel("LabelWidth", givenPage), spinWidth_,
                              MakeLabel("LabelHeight", givenPage), spinHeight_}));
  givenLayout->addWidget(radioSize_);
  givenLayout->addLayout(Row({checkFill_, panelColor_}));
  givenLayout->addStretch(1);
  // The order of adding fixes the page numbers: scale is 0 and given size is 1. A QStackedWidget
  // shows its first page until told otherwise, which goes with radioResize_ starting at item 0.
  // Adding also gives the pages, created without a parent, their owner.
  notebook_->addWidget(scalePage);
  notebook_->addWidget(givenPage);
  sizeRow->addWidget(notebook_, 1);
  layout->addWidget(panelSize, 1);
  layout->addStretch(0);
  return page;
}

QWidget* TFrmConvert::BuildEffectPage() {
  auto* page = Named(new QWidget, "TabSheetEffect");
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(6, 6, 6, 4);
  // Increase, decrease, no change.
  constexpr int kModes = 3;
  radioBright_ = new TRadioGroup(QStringLiteral("RadioGroupBright"), kModes, Qt::Vertical,
                                 TRadioGroup::Titled, page);
  // The items count from 0, so 2 is the last of the three, no change; the contrast group starts
  // the same way.
  radioBright_->SetItemIndex(2);
  spinBright_ = MakeSpin("SpinEditBrightValue", radioBright_);
  // The spin control goes into the group's own layout, after its radio buttons. The cast relies on
  // TRadioGroup using a box layout; if that class moves to a grid, this line and its twin for
  // contrast have to follow.
  static_cast<QBoxLayout*>(radioBright_->layout())
      ->addLayout(Row({MakeLabel("LabelBright", radioBright_), spinBright_}));
  radioContrast_ = new TRadioGroup(QStringLiteral("RadioGroupContrast"), kModes, Qt::Vertical,
                                   TRadioGroup::Titled, page);
  radioContrast_->SetItemIndex(2);
  spinContrast_ = MakeSpin("SpinEditContrastValue", radioContrast_);
  static_cast<QBoxLayout*>(radioContrast_->layout())
      ->addLayout(Row({MakeLabel("LabelContrast", radioContrast_), spinContrast_}));
  // Top alignment lets each group keep its natural height instead of being stretched to the full
  // page.
  row->addWidget(radioBright_, 1, Qt::AlignTop);
  row->addWidget(radioContrast_, 1, Qt::AlignTop);
  return page;
}

QWidget* TFrmConvert::BuildWatermarkPage() {
  auto* page = Named(new QWidget, "TabSheetWM");
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(2);

  checkShuiYin_ = MakeCheck("CheckBoxShuiYin", page);
  QToolButton* selFile = MakeToolButton("BtnSelFile", QStyle::SP_DialogOpenButton, page);
  QToolButton* writeText = MakeToolButton("BtnWriteText", QStyle::SP_FileDialogDetailedView, page);
  QToolButton* saveWM = MakeToolButton("BtnSaveWM", QStyle::SP_DialogSaveButton, page);
  labelWmSize_ = MakeLabel("LabelWmSize", page);
  auto* top = Row({checkShuiYin_, selFile, writeText, saveWM}, false);
  // The stretch stands between the buttons and the size label, which pushes the label to the far
  // end of the row.
  top->addStretch(1);
  top->addWidget(labelWmSize_);
  grid->addLayout(top, 0, 0, 1, 3);

  auto* panelWM = Named(new QFrame(page), "PanelWM");
  panelWM->setFrameShape(QFrame::StyledPanel);
  panelWM->setFixedSize(96, 96);
  auto* wmLayout = new QVBoxLayout(panelWM);
  wmLayout->setContentsMargins(1, 1, 1, 1);
  auto* imageWM = Named(new TImageView(panelWM), "ImageWM");
  wmLayout->addWidget(imageWM);
  grid->addWidget(panelWM, 1, 0, Qt::AlignTop);

  auto* groupPos = Named(new QGroupBox(page), "RzGroupBoxPos");
  auto* posGrid = new QGridLayout(groupPos);
  posGrid->setContentsMargins(4, 2, 4, 4);
  posGrid->setSpacing(2);
  // Button i sits in row i / 3 and column i % 3 and carries i + 1 in its name and its Tag. For i =
  // 5 that is BtnPos6 with Tag 6, in row 1, column 2, the right end of the middle row. The buttons
  // join posButtons_ in the same order.
  for (int i = 0; i < 9; ++i) {
    auto* b = new QToolButton(groupPos);
    b->setObjectName(QStringLiteral("BtnPos%1").arg(i + 1));
    b->setCheckable(true);
    // Exclusive among the buttons of the same parent, so the nine need no button group. None of
    // them is checked here; the choice has to come from the options.
    b->setAutoExclusive(true);
    b->setFixedSize(20, 20);
    b->setProperty("Tag", i + 1);
    posGrid->addWidget(b, i / 3, i % 3);
    posButtons_ << b;
  }
  grid->addWidget(groupPos, 1, 1, Qt::AlignTop);

  auto* right = new QVBoxLayout;
  right->setSpacing(2);
  auto* groupSpace = Named(new QGroupBox(page), "RzGroupBoxSpace");
  spinLR_ = MakeSpin("RzSpinEditLR", groupSpace);
  spinTB_ = MakeSpin("RzSpinEditTB", groupSpace);
  auto* spaceGrid = new QGridLayout(groupSpace);
  spaceGrid->setContentsMargins(4, 2, 4, 2);
  spaceGrid->setVerticalSpacing(2);
  spaceGrid->addWidget(MakeLabel("LabelX", groupSpace, QStringLiteral("X")), 0, 0);
  spaceGrid->addWidget(spinLR_, 0, 1);
  spaceGrid->addWidget(MakeLabel("LabelY", groupSpace, QStringLiteral("Y")), 1, 0);
  spaceGrid->addWidget(spinTB_, 1, 1);
  right->addWidget(groupSpace);
  spinTrans_ = MakeSpin("RzSpinEditTrans", page);
  spinWMScale_ = MakeSpin("RzSpinEditWMScale", page);
  auto* values = new QGridLayout;
  values->setHorizontalSpacing(4);
  values->setVerticalSpacing(2);
  values->addWidget(MakeLabel("LabelWMTrans", page), 0, 0);
  values->addWidget(spinTrans_, 0, 1);
  values->addWidget(MakeLabel("LabelWMScale", page), 1, 0);
  values->addWidget(spinWMScale_, 1, 1);
  values->addWidget(MakeLabel("LabelWMScale2", page, QStringLiteral("%")), 1, 2);
  right->addLayout(values);
  right->addStretch(1);
  grid->addLayout(right, 1, 2);
  // The picture frame and the position buttons keep their size, so the spacing and value controls
  // in column 2 take the extra width.
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(1, 1);
  return page;
}

void TFrmConvert::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar1"));
  bar->setSizeGripEnabled(true);
  statusList_ = MakeLabel("StatusPaneList", bar);
  statusList_->setFixedWidth(313);
  statusInfo_ = MakeLabel("StatusPaneInfo", bar);
  // Widgets added this way stand at the left, where a temporary text from showMessage would hide
  // them while it lasts. The first label keeps its 313 pixels and the second takes the rest.
  bar->addWidget(statusList_);
  bar->addWidget(statusInfo_, 1);
}

// The panel floats over the window's body in no layout, so its parts are placed by hand within 280
// by 80 pixels. Label and bar are 260 wide with 10 left on each side; the button is centred by
// (280 - 80) / 2 = 100 and ends at 52 + 24 = 76, just inside the panel. A new size means working
// these numbers out again.
void TFrmConvert::BuildBusyPanel() {
  panelState_ = Named(new QFrame(centralWidget()), "PanelState");
  panelState_->setFrameShape(QFrame::Panel);
  panelState_->setFrameShadow(QFrame::Raised);
  // Without a filled background the widgets beneath the panel would show through it.
  panelState_->setAutoFillBackground(true);
  panelState_->setFixedSize(280, 80);
  labelState_ = MakeLabel("LabelState", panelState_);
  labelState_->setGeometry(10, 14, 260, 18);
  progressDo_ = Named(new QProgressBar(panelState_), "ProgressBarDo");
  progressDo_->setGeometry(10, 34, 260, 14);
  progressDo_->setTextVisible(false);
  btnCancel_ = Named(new QPushButton(panelState_), "BtnCancel");
  btnCancel_->setGeometry(100, 52, 80, 24);
  // A child made before its window is shown would appear together with it, so the panel is hidden
  // until there is work to report.
  panelState_->hide();
}

// Centres the box vertically in the header, 3 pixels from its left edge: a header 25 high and a
// box 17 high give an offset of (25 - 17) / 2 = 4. Nothing updates the result by itself, so call
// this again whenever the header's height or the size hint of the box changes. selAll_ and list_
// must exist, so it cannot run before BuildListSide.
void TFrmConvert::PlaceSelAllBox() {
  const QSize hint = selAll_->sizeHint();
  QHeaderView* header = list_->header();
  selAll_->setGeometry(3, (header->height() - hint.height()) / 2, hint.width(), hint.height());
}

}  // namespace ardenvale::app
