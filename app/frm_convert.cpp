// The main window's life: creation and destruction in their fixed order, the
// settings file, the language, the output folder box and the commands that
// belong to no list or option rule.

#include "app/frm_convert.h"

#include <unistd.h>

#include <algorithm>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBitmap>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QTreeWidget>
#include <QUrl>

#include "app/frm_cus_sel.h"
#include "app/history.h"
#include "app/panels.h"
#include "app/source_list.h"
#include "app/web.h"
#include "app/widgets.h"
#include "engine/ini_file.h"
#include "engine/messages.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/registry.h"

namespace ardenvale::app {

namespace {

constexpr char kSettingsFile[] = "Convert.ini";
constexpr char kHistoryFile[] = "DPath.his";
constexpr char kWatermarkCache[] = "Temp/Wpng.w";
constexpr char kSectionLanguage[] = "LANGUAGE";
constexpr char kSectionUpgrade[] = "UPGRADE";
constexpr char kSectionConvert[] = "CONVERT";
constexpr int kOptionsShownHeight = 225;
constexpr int kOptionsHiddenHeight = 27;

std::string Local(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

QString FromLocal(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

QStringList ToStringList(const auto& names) {
  QStringList list;
  for (const char* n : names) list << QString::fromUtf8(n);
  return list;
}

// An existing folder the current user may create files in.
bool IsWritableFolder(const QString& folder) {
  return ::access(Local(folder).c_str(), W_OK | X_OK) == 0;
}

// 18 x 13 flag picture with its magenta pixels transparent, or a blank one.
QIcon FlagImage(const QString& path) {
  QPixmap pixmap(18, 13);
  pixmap.fill(Qt::transparent);
  QImage image;
  if (QFileInfo::exists(path) && image.load(path)) {
    QPixmap flag = QPixmap::fromImage(image);
    flag.setMask(flag.createMaskFromColor(QColor(255, 0, 255)));
    QPainter painter(&pixmap);
    painter.drawPixmap(0, 0, flag);
  }
  return QIcon(pixmap);
}

}  // namespace

QString DefaultOutputFolder() {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
  return QDir::homePath();
}

TFrmConvert::TFrmConvert(QWidget* parent)
    : QMainWindow(parent),
      prompt_(std::make_unique<TMessageBoxPrompt>()),
      dialogs_(std::make_unique<TWidgetDialogs>()),
      shell_(std::make_unique<TDesktopShell>()) {
  BuildUi();
  ConnectOptionRules();

  // 1. Program folder, sorting, and no preview work while starting.
  const engine::TProgramFolders folders = engine::ProgramFolders();
  programFolder_ = FromLocal(folders.Config);
  dataFolder_ = FromLocal(folders.Data);
  cacheFolder_ = FromLocal(folders.Cache);
  installed_ = folders.Installed;
  if (installed_) {
    // The user's folders of an installed program are the program's to make.
    QDir().mkpath(programFolder_);
    QDir().mkpath(ProgramPath(QStringLiteral("Temp")));
    PxGlobalSettings().TempFolder = Local(ProgramPath(QStringLiteral("Temp")));
  }
  sortColumn_ = -1;
  sortAscending_ = true;
  suspend_ = true;
  // 2. The colour names start as the built-in ones.
  colourNames_ = ToStringList(engine::kColourDepthBuiltin);
  shortColourNames_ = {colourNames_[engine::kShortColourPositions[0]],
                       colourNames_[engine::kShortColourPositions[1]]};
  // 3. - 5. Language menu, settings, language.
  BuildLanguageMenu();
  ReadSettings();
  for (QAction* item : languageGroup_->actions()) {
    if (item->objectName() == QStringLiteral("PM_") + language_.Name) {
      item->setChecked(true);
      ApplyLanguage(language_.Name, item->property("Tag").toInt());
      break;
    }
  }
  // 6.
  suspend_ = false;
  // 7. Watermark working copy (empty until drawn), empty views.
  watermarkWork_.MakeEmpty();
  watermark_.MakeEmpty();
  // 8. Dropped files are queued for the add timer.
  connect(timerAddFiles_, &QTimer::timeout, this, [this] {
    timerAddFiles_->stop();
    // Files dropped while others are being read join once those are in.
    if (adding_) {
      timerAddFiles_->start();
      return;
    }
    const QStringList queue = dropQueue_;
    dropQueue_.clear();
    AddSourceFiles(queue, 0);
  });
  // 9. - 11.
  LoadPathHistory();
  for (const char* paper : engine::kPaperList) comboPaper_->addItem(QString::fromUtf8(paper));
  comboPaper_->setCurrentIndex(4);
  LoadWatermarkCache();
  // The preview, the option refresh, the watermark page and the Start
  // command take the controls as the settings left them.
  panels_ = new TPanels(*this);
  // 13. - 14.
  BuildOpenFilter();
  RefreshListInfo();
  statusInfo_->setText(Msg("MS_Ready"));
  // 15.
  connect(timerUpgrade_, &QTimer::timeout, this, [this] {
    timerUpgrade_->stop();
    StartUpgrade();
  });
  if (upgradePos_ == 0) timerUpgrade_->start();
}

TFrmConvert::~TFrmConvert() {
  if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
  // Entries own their records and preview images.
  updatingList_ = true;
  list_->clear();
  watermarkWork_.MakeEmpty();
  WriteSettings();
  SavePathHistory();
  SaveWatermarkCache();
  if (upgradePos_ != 0) StartUpgrade();
}

QString TFrmConvert::ProgramPath(const QString& relative) const {
  // Shipped files come from the data folder, caches from the cache folder,
  // the rest (settings, history) from the configuration folder; all three
  // are one folder unless the program is installed.
  const QString first = relative.section(QLatin1Char('/'), 0, 0);
  if (first == QLatin1String("Languages") || first == QLatin1String("Templates"))
    return QDir(dataFolder_).filePath(relative);
  if (first == QLatin1String("Temp")) return QDir(cacheFolder_).filePath(relative);
  return QDir(programFolder_).filePath(relative);
}

// --- settings

void TFrmConvert::ReadSettings() {
  const engine::TIniFile ini =
      engine::TIniFile::Load(Local(ProgramPath(QString::fromLatin1(kSettingsFile))));
  auto text = [&](const char* section, const char* key, const char* def) {
    return QString::fromStdString(ini.ReadString(section, key, def));
  };
  language_.Name = text(kSectionLanguage, "Default", kDefaultLanguage);
  upgradePos_ = static_cast<int>(ini.ReadInteger(kSectionUpgrade, "Pos", 0));
  // Read only: a user may lower the files converted at a time by hand.
  runJobs_ =
      static_cast<int>(std::clamp<int64_t>(ini.ReadInteger(kSectionConvert, "Jobs", 0), 0, 1024));
  curPath_ = text(kSectionConvert, "CurPath", "");
  bmPath_ = text(kSectionConvert, "BMPath", "");
  syPath_ = text(kSectionConvert, "SYPath", "");
  if (syPath_.isEmpty()) syPath_ = installed_ ? QDir::homePath() : programFolder_;
  // The output folder of a first start: the user's pictures folder.
  defPath_ = text(kSectionConvert, "DefPath", "");
  if (defPath_.isEmpty()) defPath_ = DefaultOutputFolder();

  engine::TConvertOptions o;
  engine::ReadOptions(ini, kSectionConvert, o);
  // The stored default colour index was made for the two-entry list, where 1
  // is true colour; in the eight-entry list it would be grey. A settings file
  // without the key therefore starts with true colour in whichever list the
  // output format shows.
  if (!ini.HasKey(kSectionConvert, "Color"))
    o.Color = o.ShortColourList() ? 1 : engine::kShortColourPositions[1];
  const int64_t prev = ini.ReadInteger(kSectionConvert, "Prev", 0);
  {
    const QSignalBlocker block(comboView_);
    comboView_->setCurrentIndex(prev >= 0 && prev < comboView_->count() ? static_cast<int>(prev)
                                                                        : -1);
  }
  ApplySettingsToControls(o);
}

void TFrmConvert::WriteSettings() {
  const QString path = ProgramPath(QString::fromLatin1(kSettingsFile));
  // Keys this window never writes (UPGRADE/Pos, DefPath) stay as they are.
  engine::TIniFile ini = engine::TIniFile::Load(Local(path));
  ini.WriteString(kSectionLanguage, "Default", language_.Name.toStdString());
  ini.WriteString(kSectionConvert, "BMPath", bmPath_.toStdString());
  ini.WriteString(kSectionConvert, "CurPath", curPath_.toStdString());
  ini.WriteString(kSectionConvert, "SYPath", syPath_.toStdString());
  const engine::TConvertOptions o = OptionsFromControls();
  // The compression keys come before Prev; WriteOptions then updates them in
  // place and appends the rest in the settings file's order.
  ini.WriteInteger(kSectionConvert, "JPEG_Com", o.JPEG_Com);
  ini.WriteInteger(kSectionConvert, "PNG_Com", o.PNG_Com);
  ini.WriteInteger(kSectionConvert, "Tiff_Com", o.Tiff_Com);
  ini.WriteInteger(kSectionConvert, "JP2000_Com", o.JP2000_Com);
  ini.WriteInteger(kSectionConvert, "PDF_Com", o.PDF_Com);
  ini.WriteInteger(kSectionConvert, "PS_Com", o.PS_Com);
  ini.WriteInteger(kSectionConvert, "ICO_Com", o.ICO_Com);
  ini.WriteInteger(kSectionConvert, "WEBP_Com", o.WEBP_Com);
  ini.WriteInteger(kSectionConvert, "AVIF_Com", o.AVIF_Com);
  ini.WriteInteger(kSectionConvert, "Prev", comboView_->currentIndex());
  engine::WriteOptions(ini, kSectionConvert, o);
  ini.Save(Local(path));
}

// --- language

void TFrmConvert::BuildLanguageMenu() {
  const QString folder = ProgramPath(QStringLiteral("Languages"));
  const QStringList names = ReadLanguageIndex(folder);
  for (int i = 0; i < names.size(); ++i) {
    auto* item = new QAction(names[i], popupLug_);
    item->setObjectName(QStringLiteral("PM_") + names[i]);
    item->setCheckable(true);
    item->setProperty("Tag", i);
    item->setProperty("ImageIndex", i);
    const QIcon flag = FlagImage(QDir(folder).filePath(names[i] + QStringLiteral(".bmp")));
    flagImages_ << flag;
    item->setIcon(flag);
    languageGroup_->addAction(item);
    popupLug_->addAction(item);
  }
}

void TFrmConvert::OnLanguageChosen(QAction* action) {
  const QString name = action->objectName().mid(3);
  if (name == language_.Name) return;
  suspend_ = true;
  ApplyLanguage(name, action->property("Tag").toInt());
  suspend_ = false;
}

void TFrmConvert::LoadMessages(const QString& languageFile) {
  messages_ = engine::TMessages();
  messages_.LoadFromLanguageFile(Local(languageFile));
}

QString TFrmConvert::Msg(const char* key) const {
  return QString::fromStdString(messages_.Text(key));
}

QString TFrmConvert::QtTranslationLocale() const {
  if (language_.IsChinese()) return QStringLiteral("zh_CN");
  return QString();
}

void TFrmConvert::InstallQtTranslation() {
  if (qtTranslator_) {
    QCoreApplication::removeTranslator(qtTranslator_.get());
    qtTranslator_.reset();
  }
  const QString locale = QtTranslationLocale();
  if (locale.isEmpty()) return;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_") + locale,
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return;
  QCoreApplication::installTranslator(translator.get());
  qtTranslator_ = std::move(translator);
}

QString TFrmConvert::WatermarkDialogTitle() const {
  return openDialogWM_->Title();
}

void TFrmConvert::ApplyLanguage(const QString& name, int flagIndex) {
  const QStringList oldNames = colourNames_;
  // 1. - 2.
  language_.Name = name;
  language_.FilePath = ProgramPath(QStringLiteral("Languages/") + name + QStringLiteral(".isl"));
  LoadMessages(language_.FilePath);
  InstallQtTranslation();
  // 3. Title, fonts, colour names.
  setWindowTitle(QString::fromLatin1(kProductTitle) + QLatin1Char(' ') +
                 QString::fromLatin1(kProductVersion));
  const QFont font = LanguageFont(name);
  setFont(font);
  menuBar()->setFont(font);
  for (QMenu* menu : findChildren<QMenu*>()) menu->setFont(font);
  if (language_.IsChinese()) {
    colourNames_ = ToStringList(engine::kColourDepthBuiltin);
  } else {
    colourNames_ = ToStringList(engine::kColourDepthEnglish);
  }
  shortColourNames_ = {colourNames_[engine::kShortColourPositions[0]],
                       colourNames_[engine::kShortColourPositions[1]]};
  // 4. Entry 0 of the output formats is the only translated one.
  comboType_->setItemText(0, Msg("MS_Original"));
  // 5. The add-files dialog asks for MS_Open each time it opens; a line of
  // the language file may still name the watermark dialog's own title.
  openDialogWM_->SetTitle(Msg("MS_Open"));
  // 6. Window texts; the preview and rotation choices stay.
  const int view = comboView_->currentIndex();
  const int rote = comboRote_->currentIndex();
  LoadFormTexts(this, language_.FilePath, QStringLiteral("FrmConvert"));
  {
    const QSignalBlocker b1(comboView_);
    const QSignalBlocker b2(comboRote_);
    comboView_->setCurrentIndex(view < comboView_->count() ? view : -1);
    comboRote_->setCurrentIndex(rote < comboRote_->count() ? rote : -1);
  }
  // 7. Size labels keep their values.
  for (QLabel* label : {labelWmSize_, labelOutputSize_}) {
    QString t = label->text();
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    if (colon >= 0) label->setText(Msg("MS_Size") + t.mid(colon + 1));
  }
  // 8.
  if (flagIndex >= 0 && flagIndex < flagImages_.size())
    imageLanguage_->setIcon(flagImages_[flagIndex]);
  // The language button names the current language, so it is usable
  // without flag pictures.
  imageLanguage_->setText(name);
  // 9.
  if (cusSel_) {
    cusSel_->setWindowTitle(findChild<QAction*>(QStringLiteral("M_SelCus"))->text());
    cusSel_->ApplyLanguage(language_);
  }
  // The colour choice keeps its depth under the new names.
  RebuildColourList(oldNames);
  FitOptionBoxes();
  RefreshListInfo();
  SetStatusInfo();
}

void TFrmConvert::FitOptionBoxes() {
  // The colour list and the second list change with the output format; each
  // box is made as wide as its widest entry of any format in this font, and
  // the right side grows where the boxes need it, so no entry is cut off.
  auto fit = [](QComboBox* box, const QStringList& texts) {
    int text = 0;
    for (const QString& t : texts) text = std::max(text, box->fontMetrics().horizontalAdvance(t));
    QStyleOptionComboBox option;
    option.initFrom(box);
    const QSize size = box->style()->sizeFromContents(
        QStyle::CT_ComboBox, &option, QSize(text, box->fontMetrics().height()), box);
    box->setMinimumWidth(std::max(size.width(), box->minimumSizeHint().width()));
  };
  QStringList secondEntries;
  for (int type = 0; type < comboType_->count(); ++type)
    for (const std::string& entry : engine::SecondList(type))
      secondEntries << QString::fromStdString(entry);
  fit(comboCom_, secondEntries);
  fit(comboColor_, colourNames_);
  for (QComboBox* box : {comboType_, comboPaper_}) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    fit(box, items);
  }
  // Every control an output format may show counts, also those the current
  // one hides; they are shown only while the layout is measured.
  std::vector<QWidget*> hidden;
  for (int page = 0; page < pageControl_->count(); ++page)
    for (QWidget* w : pageControl_->widget(page)->findChildren<QWidget*>())
      if (!w->isWindow() && w->isHidden() &&
          (w->parentWidget() == pageControl_->widget(page) ||
           w->parentWidget()->parentWidget() == pageControl_->widget(page))) {
        hidden.push_back(w);
        w->setVisible(true);
      }
  panelRight_->setFixedWidth(kRightSideWidth);
  const int needed = panelRight_->minimumSizeHint().width();
  for (QWidget* w : hidden) w->setVisible(false);
  panelRight_->setFixedWidth(std::max(kRightSideWidth, needed));
}

// --- output folder box

void TFrmConvert::LoadPathHistory() {
  QStringList lines;
  // Without a history (a first start) the box starts at DefPath, so Convert
  // has somewhere to write.
  LoadHistory(ProgramPath(QString::fromLatin1(kHistoryFile)), lines);
  const QStringList entries = HistoryEntries(lines, defPath_);
  comboPath_->clear();
  comboPath_->addItems(entries);
  comboPath_->setEditText(entries.front());
}

void TFrmConvert::SavePathHistory() {
  SaveHistory(ProgramPath(QString::fromLatin1(kHistoryFile)), PathHistory());
}

QStringList TFrmConvert::PathHistory() const {
  QStringList entries;
  for (int i = 0; i < comboPath_->count(); ++i) entries << comboPath_->itemText(i);
  return entries;
}

void TFrmConvert::PushOutputFolder() {
  const QString folder = comboPath_->currentText();
  const QStringList before = PathHistory();
  const QStringList after = PushFolder(before, folder);
  if (after == before) return;
  comboPath_->clear();
  comboPath_->addItems(after);
  comboPath_->setEditText(after.front());
}

void TFrmConvert::SelectOutputFolder() {
  const QString current = comboPath_->currentText();
  const QString start = !current.isEmpty() && QFileInfo(current).isDir() ? current : QString();
  const QString folder = dialogs_->BrowseFolder(this, start);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  if (IsWritableFolder(folder))
    comboPath_->setEditText(QDir::toNativeSeparators(folder));
  else
    prompt_->Info(this, Msg("MS_Info"), folder + QLatin1Char('\n') + Msg("MS_NotWrite"));
}

void TFrmConvert::OpenOutputFolder() {
  const QString folder = comboPath_->currentText();
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
    shell_->OpenUrl(QUrl::fromLocalFile(folder));
    return;
  }
  prompt_->Warning(this, Msg("MS_Warning"),
                   QLatin1Char('"') + folder + QStringLiteral("\" ") + Msg("MS_NotExists"));
}

void TFrmConvert::OpenHelp() {
  shell_->OpenUrl(QUrl(HelpAddress(language_.Name)));
}

void TFrmConvert::OpenHomePage() {
  shell_->OpenUrl(QUrl(HomePageAddress(language_.Name)));
}

void TFrmConvert::HideShowOptions() {
  const bool show = !pageControl_->isVisible();
  pageControl_->setVisible(show);
  panelOptions_->setFixedHeight(show ? kOptionsShownHeight : kOptionsHiddenHeight);
  btnHideShow_->setProperty("ImageIndex", show ? 6 : 7);
  btnHideShow_->setIcon(style()->standardIcon(show ? QStyle::SP_ArrowDown : QStyle::SP_ArrowUp));
}

// --- watermark cache

void TFrmConvert::LoadWatermarkCache() {
  const QString path = ProgramPath(QString::fromLatin1(kWatermarkCache));
  if (!QFileInfo::exists(path)) return;
  try {
    TImageIO io(&watermark_);
    if (!io.LoadFromFilePNG(Local(path))) watermark_.MakeEmpty();
  } catch (const std::exception&) {
    watermark_.MakeEmpty();
  }
  if (!watermark_.IsEmpty())
    labelWmSize_->setText(
        Msg("MS_Size") + QStringLiteral(" %1x%2").arg(watermark_.Width()).arg(watermark_.Height()));
}

void TFrmConvert::SaveWatermarkCache() {
  if (watermark_.IsEmpty()) return;
  try {
    TImageIO io(&watermark_);
    io.SaveToFilePNG(Local(ProgramPath(QString::fromLatin1(kWatermarkCache))));
  } catch (const std::exception&) {
    // A cache that cannot be written is only a lost convenience.
  }
}

// --- update program

QString TFrmConvert::UpgradeProgram() const {
  return ProgramPath(QStringLiteral("upgrade"));
}

void TFrmConvert::StartUpgrade() {
  const QString program = UpgradeProgram();
  if (!QFileInfo(program).isFile()) return;
  shell_->StartDetached(program,
                        UpgradeArguments(static_cast<uint64_t>(effectiveWinId()),
                                         QString::fromLatin1(kProductTitle), language_.Name));
}

// --- busy panel

void TFrmConvert::ShowBusyNotice(const QString& text) {
  progressDo_->hide();
  btnCancel_->hide();
  labelState_->setGeometry(10, 0, panelState_->width() - 20, panelState_->height());
  labelState_->setAlignment(Qt::AlignCenter);
  labelState_->setText(text);
  CenterBusyPanel();
  panelState_->show();
  panelState_->raise();
  SetPanelsEnabled(false);
}

void TFrmConvert::HideBusyPanel() {
  panelState_->hide();
  SetPanelsEnabled(true);
  labelState_->setGeometry(10, 14, panelState_->width() - 20, 18);
  labelState_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  progressDo_->show();
  btnCancel_->show();
  RefreshListInfo();
}

void TFrmConvert::CenterBusyPanel() {
  const QWidget* client = centralWidget();
  panelState_->move((client->width() - panelState_->width()) / 2,
                    (client->height() - panelState_->height()) / 2);
}

void TFrmConvert::SetPanelsEnabled(bool enabled) {
  panelLeft_->setEnabled(enabled);
  panelRight_->setEnabled(enabled);
  panelBtns_->setEnabled(enabled);
}

void TFrmConvert::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (panelState_->isVisible()) CenterBusyPanel();
}

// --- status bar

void TFrmConvert::SetStatusInfo() {
  const char* key = nullptr;
  switch (comboType_->currentIndex()) {
    case engine::ofGIF:
      key = "MS_ForGif";
      break;
    case engine::ofPDF:
      key = "MS_ForPDF";
      break;
    case engine::ofOriginal:
      key = "MS_ForOriginal";
      break;
    default:
      break;
  }
  const QString hint = key ? Msg(key) : QString();
  statusInfo_->setText(hint.isEmpty() ? Msg("MS_Ready") : hint);
}

}  // namespace ardenvale::app
