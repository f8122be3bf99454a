#pragma once

#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

#include "app/frm_cus_sel.h"
#include "app/language.h"
#include "app/prompt.h"
#include "engine/messages.h"
#include "engine/options.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QTranslator;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace ardenvale::app {

class TColorPanel;
class TDialogComponent;
class TRadioGroup;
class TSelAllCheckBox;
class TSourceListItem;
struct TSourceProbe;
class TPanels;

// The output folder of a first start: the user's pictures folder (XDG) when
// it exists, else the home folder.
QString DefaultOutputFolder();

// The main window: tool bar, source list, preview and option pages, status
// bar. Creation reads the settings and applies the language; destruction
// writes the settings, the folder history and the watermark cache.
class TFrmConvert : public QMainWindow {
  Q_OBJECT

 public:
  explicit TFrmConvert(QWidget* parent = nullptr);
  ~TFrmConvert() override;

  // --- collaborators (tests replace them)
  TPrompt& Prompt() { return *prompt_; }
  void SetPrompt(std::unique_ptr<TPrompt> prompt) { prompt_ = std::move(prompt); }
  TDialogs& Dialogs() { return *dialogs_; }
  void SetDialogs(std::unique_ptr<TDialogs> dialogs) { dialogs_ = std::move(dialogs); }
  TShell& Shell() { return *shell_; }
  void SetShell(std::unique_ptr<TShell> shell) { shell_ = std::move(shell); }

  // --- program files
  // The folder of the settings file (the program folder unless installed).
  QString ProgramFolder() const { return programFolder_; }
  // The folder that holds "Temp" with the caches.
  QString CacheFolder() const { return cacheFolder_; }
  // A program file by its path below the program folder ("Convert.ini",
  // "Languages/Lug.idx", "Temp/Wpng.w"), wherever it lives.
  QString ProgramPath(const QString& relative) const;

  // --- settings and language
  void ReadSettings();
  void WriteSettings();
  const TLanguage& Language() const { return language_; }
  void ApplyLanguage(const QString& name, int flagIndex);
  void LoadMessages(const QString& languageFile);
  // A message text of the current language (built in where the file has none).
  QString Msg(const char* key) const;
  // Qt's own texts (dialog buttons, file dialogs) in the current language:
  // the locale of Qt's translations that goes with it, empty for English.
  QString QtTranslationLocale() const;
  bool Suspended() const { return suspend_; }
  QString CurPath() const { return curPath_; }
  QString BMPath() const { return bmPath_; }
  QString SYPath() const { return syPath_; }
  void SetSYPath(const QString& folder) { syPath_ = folder; }
  // Title of the open dialog of the watermark page.
  QString WatermarkDialogTitle() const;
  QString DefPath() const { return defPath_; }
  int UpgradePos() const { return upgradePos_; }
  // Files a run converts at a time (CONVERT/Jobs; 0: one per core).
  int RunJobs() const { return runJobs_; }
  void SetRunJobs(int jobs) { runJobs_ = jobs; }

  // --- output folder box and its history
  void LoadPathHistory();
  void SavePathHistory();
  // After a successful run: the box text moves to the top of the history.
  void PushOutputFolder();
  QStringList PathHistory() const;

  // --- commands
  void AddFilesCommand();
  void SelectOutputFolder();
  void OpenOutputFolder();
  void OpenHelp();
  void OpenHomePage();
  void HideShowOptions();

  // --- source list
  // Adds files (all pages after the pages dialog's choice for a single
  // multi-page file); returns the number of rejected (file, page) pairs.
  int AddSourceFiles(const QStringList& names, int page);
  // False for a duplicate or a file that cannot be read.
  bool AddSourceFile(const QString& name, int page);
  // Files and folders named on the command line (or handed over by a later
  // start): the files, and each folder's readable images in name order,
  // join the list once no run or other add is going on; rejections are
  // reported once.
  void OpenFiles(const QStringList& paths);
  // True while AddSourceFiles reads the files it was given.
  bool Adding() const { return adding_; }
  int EntryCount() const;
  int TickedCount() const;
  TSourceListItem* Entry(int index) const;
  QString ListInfo() const;
  void RefreshListInfo();
  // The list's click handling: the select-all box takes the list's state.
  void ListClicked();
  void SelectAll();
  void SelectNone();
  void SelectInvert();
  void SelectWider();
  void SelectHigher();
  void CustomSelect();
  void ApplyCustomSelection();
  void DeleteSelected();
  void DeleteAll();
  // Header click: sorts by Column, reversing on the column already used.
  void SortByColumn(int column);
  int SortColumn() const { return sortColumn_; }
  bool SortAscending() const { return sortAscending_; }
  // Queues dropped names the registry can read (or ".avif") and starts the
  // add timer; folders and other names are skipped silently.
  void DropFiles(const QStringList& names);
  QStringList DropQueue() const { return dropQueue_; }
  TFrmCusSel* CustomSelectionDialog() const { return cusSel_; }
  // Enables the menu items as the list stands.
  void UpdateMenuStates();
  // Windows-style filter of the add-files dialog (description|patterns|...).
  QString OpenFilter() const { return openFilter_; }

  // --- busy panel
  void ShowBusyNotice(const QString& text);
  void HideBusyPanel();

  // --- options
  // The option set as the controls hold it.
  engine::TConvertOptions OptionsFromControls() const;
  // Output format changed: the colour list shown and the second list.
  void OutputFormatChanged();
  // Rebuilds the colour list shown for the output format; OldNames are the
  // colour names the current selection was made in.
  void RebuildColourList(const QStringList& oldNames);
  QStringList ColourNames() const { return colourNames_; }
  const TPxBitmap& WatermarkImage() const { return watermark_; }
  TPxBitmap& Watermark() { return watermark_; }
  // Preview, option refresh, watermark page and Start command.
  TPanels& Panels() { return *panels_; }
  // Set while a preview image loads.
  void SetSelectionBusy(bool busy) { selectionBusy_ = busy; }
  bool SelectionBusy() const { return selectionBusy_; }

  // --- templates
  // BtnSaveMB: the options (and, with the watermark on, the watermark image)
  // saved as a template chosen in the save dialog.
  void SaveTemplate();
  // BtnOpenMB: a template chosen in the open dialog is loaded.
  void OpenTemplate();
  // Loads the template at Path: its options with the preview held, and its
  // watermark image when it turns the watermark on. False when nothing was
  // loaded: a file that is no template is passed over silently, one that
  // cannot be read whole is reported and changes nothing.
  bool LoadTemplate(const QString& path);
  // Where the template dialogs start: BMPath, else "Templates" beside the
  // program.
  QString TemplateFolder() const;
  static const char* const kTemplateFilter;

  // --- update program
  // Starts "upgrade" in the program folder when it exists.
  void StartUpgrade();
  QString UpgradeProgram() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Creation steps.
  void BuildUi();
  void BuildMenus();
  QWidget* BuildToolBar();
  QWidget* BuildListSide();
  QWidget* BuildRightSide();
  QWidget* BuildOptionPages();
  QWidget* BuildGeneralPage();
  QWidget* BuildSizePage();
  QWidget* BuildEffectPage();
  QWidget* BuildWatermarkPage();
  void BuildStatusBar();
  void BuildBusyPanel();
  void BuildLanguageMenu();
  void BuildOpenFilter();
  void LoadWatermarkCache();
  void InstallQtTranslation();
  void FitOptionBoxes();
  void SaveWatermarkCache();
  void ApplySettingsToControls(const engine::TConvertOptions& o);
  // Option panel rules that reading settings relies on.
  void ConnectOptionRules();
  void ResizeModeChanged();
  void EffectModeChanged();
  void WatermarkSwitched();
  void PositionChanged();
  void SetStatusInfo();
  void PlaceSelAllBox();
  void CenterBusyPanel();
  void SetPanelsEnabled(bool enabled);
  void OnSelAllClicked();
  void AppendEntry(const QString& folder, const QString& fileName, int page,
                   const TSourceProbe& probe);
  // Disables (and restores) the menu commands that change the list or start
  // a run while the busy panel is up.
  void LockListCommands(bool locked);
  void AddOpenedFiles();
  void OnLanguageChosen(QAction* action);
  void SetTickedAll(bool ticked);
  void TickWhere(const std::function<bool(int width, int height)>& predicate);

  // Collaborators.
  std::unique_ptr<TPrompt> prompt_;
  std::unique_ptr<TDialogs> dialogs_;
  std::unique_ptr<TShell> shell_;

  // The right side's width unless its boxes need more.
  static constexpr int kRightSideWidth = 360;

  // State.
  QString programFolder_;
  QString dataFolder_;
  QString cacheFolder_;
  bool installed_ = false;
  TLanguage language_;
  engine::TMessages messages_;
  bool suspend_ = false;
  bool selectionBusy_ = false;
  bool updatingList_ = false;
  bool adding_ = false;
  std::vector<std::pair<QAction*, bool>> lockedActions_;
  QHash<QString, QIcon> fileIcons_;
  int sortColumn_ = -1;
  bool sortAscending_ = true;
  QString curPath_;
  QString bmPath_;
  QString syPath_;
  QString defPath_;
  int upgradePos_ = 0;
  int runJobs_ = 0;
  // The per-format second-list keys; the other options live in the controls.
  engine::TConvertOptions options_;
  bool fillingSecondList_ = false;
  // Colour depth names of the language (eight), and the two-entry variant.
  QStringList colourNames_;
  QStringList shortColourNames_;
  QString openFilter_;
  QStringList dropQueue_;
  QStringList openQueue_;
  QTimer* timerOpenFiles_ = nullptr;
  TPxBitmap watermark_;
  TPxBitmap watermarkWork_;

  // Controls reached by the logic (all carry their objectNames).
  QWidget* panelBtns_ = nullptr;
  QWidget* panelLeft_ = nullptr;
  QWidget* panelRight_ = nullptr;
  QWidget* panelOptions_ = nullptr;
  QTabWidget* pageControl_ = nullptr;
  QTreeWidget* list_ = nullptr;
  TSelAllCheckBox* selAll_ = nullptr;
  QLabel* labelSource_ = nullptr;
  QComboBox* comboPath_ = nullptr;
  QComboBox* comboType_ = nullptr;
  QComboBox* comboColor_ = nullptr;
  QComboBox* comboCom_ = nullptr;
  QComboBox* comboView_ = nullptr;
  QComboBox* comboRote_ = nullptr;
  QComboBox* comboPaper_ = nullptr;
  QCheckBox* checkDpi_ = nullptr;
  QSpinBox* spinDpi_ = nullptr;
  QCheckBox* checkExif_ = nullptr;
  QCheckBox* checkInOne_ = nullptr;
  QCheckBox* checkIcoTran_ = nullptr;
  QSpinBox* spinMargin_ = nullptr;
  QCheckBox* checkRotate_ = nullptr;
  QCheckBox* checkResize_ = nullptr;
  TRadioGroup* radioResize_ = nullptr;
  QStackedWidget* notebook_ = nullptr;
  QSpinBox* spinScale_ = nullptr;
  QSpinBox* spinWidth_ = nullptr;
  QSpinBox* spinHeight_ = nullptr;
  TRadioGroup* radioSize_ = nullptr;
  QCheckBox* checkFill_ = nullptr;
  TColorPanel* panelColor_ = nullptr;
  TRadioGroup* radioBright_ = nullptr;
  QSpinBox* spinBright_ = nullptr;
  TRadioGroup* radioContrast_ = nullptr;
  QSpinBox* spinContrast_ = nullptr;
  QCheckBox* checkShuiYin_ = nullptr;
  QSpinBox* spinLR_ = nullptr;
  QSpinBox* spinTB_ = nullptr;
  QSpinBox* spinTrans_ = nullptr;
  QSpinBox* spinWMScale_ = nullptr;
  QList<QToolButton*> posButtons_;
  QLabel* labelWmSize_ = nullptr;
  QLabel* labelOutputSize_ = nullptr;
  QToolButton* btnHideShow_ = nullptr;
  QToolButton* btnClear_ = nullptr;
  QToolButton* imageLanguage_ = nullptr;
  TDialogComponent* openDialogWM_ = nullptr;
  TDialogComponent* openDialogMB_ = nullptr;
  QLabel* statusList_ = nullptr;
  QLabel* statusInfo_ = nullptr;
  QFrame* panelState_ = nullptr;
  QLabel* labelState_ = nullptr;
  QProgressBar* progressDo_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
  QMenu* popupList_ = nullptr;
  QMenu* popupDel_ = nullptr;
  QMenu* popupLug_ = nullptr;
  QMenu* menuOperate_ = nullptr;
  QActionGroup* languageGroup_ = nullptr;
  QList<QIcon> flagImages_;
  std::unique_ptr<QTranslator> qtTranslator_;
  QTimer* timerAddFiles_ = nullptr;
  QTimer* timerUpgrade_ = nullptr;
  QPointer<TFrmCusSel> cusSel_;
  TPanels* panels_ = nullptr;
};

}  // namespace ardenvale::app
