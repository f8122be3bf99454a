// The source list: adding files and pages, dropping, sorting, ticking and
// removing entries, and the totals in the status bar.

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QTreeWidget>

#include "app/frm_convert.h"
#include "app/frm_cus_sel.h"
#include "app/source_list.h"
#include "app/widgets.h"
#include "imaging/io/registry.h"

namespace ardenvale::app {

namespace {

std::string Local(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// The format codes the add-files dialog lists, in code order.
bool ListedInOpenFilter(int32_t code) {
  static constexpr int32_t kSkipped[] = {15, 17, 18, 21, 22, 23, 25, 26, 27, 30, 31};
  static constexpr int32_t kSkippedPlugins[] = {8195, 8196, 8204, 8208, 8211, 8216};
  if (code >= 1 && code <= 34)
    return std::find(std::begin(kSkipped), std::end(kSkipped), code) == std::end(kSkipped);
  if (code >= 8193 && code <= 8216)
    return std::find(std::begin(kSkippedPlugins), std::end(kSkippedPlugins), code) ==
           std::end(kSkippedPlugins);
  return false;
}

}  // namespace

void TFrmConvert::BuildOpenFilter() {
  QStringList allPatterns;
  QString entries;
  std::vector<int32_t> codes;
  for (int32_t c = 1; c <= 34; ++c) codes.push_back(c);
  for (int32_t c = 8193; c <= 8216; ++c) codes.push_back(c);
  for (int32_t code : codes) {
    if (!ListedInOpenFilter(code)) continue;
    const TPxFileFormatInfo* info = FileFormatInfo(code);
    if (!info) continue;
    const QString patterns = QString::fromStdString(ExtensionFilter(code));
    if (patterns.isEmpty()) continue;
    allPatterns << patterns;
    const QString name = QString::fromStdString(info->FullName);
    if (code == ftRAW)
      entries += name + QStringLiteral(" (*.cr2;*.crw;*.dng;*.nef;*.raw;*.orf;*.nrw...)|");
    else
      entries += name + QStringLiteral(" (") + patterns + QStringLiteral(")|");
    entries += patterns + QLatin1Char('|');
  }
  QString filter = Msg("MS_AllImages") + QLatin1Char('|');
  for (const QString& p : allPatterns) filter += p + QLatin1Char(';');
  filter += QStringLiteral("*.avif|") + Msg("MS_AllFiles") + QStringLiteral(" (*.*)|*.*|");
  filter += entries + QStringLiteral("AV1 Image File (*.avif)|*.avif");
  openFilter_ = filter;
}

// --- adding

void TFrmConvert::AddFilesCommand() {
  const TDialogs::TOpenResult chosen =
      dialogs_->OpenImageFiles(this, Msg("MS_Open"), curPath_, openFilter_);
  if (chosen.Files.isEmpty()) return;
  curPath_ = QFileInfo(chosen.Files.front()).absolutePath();
  const int rejected = AddSourceFiles(chosen.Files, chosen.Files.size() == 1 ? chosen.Page : 0);
  if (rejected > 0) prompt_->Info(this, Msg("MS_Info"), Msg("MS_HasErrFile"));
}

int TFrmConvert::AddSourceFiles(const QStringList& names, int page) {
  if (names.isEmpty()) return 0;
  bool allPages = false;
  int pageCount = 1;
  if (names.size() == 1) {
    pageCount = std::max(1, static_cast<int>(ImageCountInFile(Local(names.front()))));
    if (pageCount > 1) {
      const std::optional<int> choice = dialogs_->AskPages(this, language_, pageCount, page);
      if (!choice) return 0;
      allPages = *choice < 0;
      if (!allPages) page = *choice;
    }
  }
  const bool hadEntries = EntryCount() > 0;
  list_->setUpdatesEnabled(false);
  ShowBusyNotice(Msg("MS_Opening"));
  int rejected = 0;
  for (const QString& name : names) {
    QApplication::processEvents();
    if (allPages) {
      for (int p = 0; p < pageCount; ++p)
        if (!AddSourceFile(name, p)) ++rejected;
    } else if (!AddSourceFile(name, page)) {
      ++rejected;
    }
  }
  list_->setUpdatesEnabled(true);
  HideBusyPanel();
  RefreshListInfo();
  if (selAll_->checkState() != Qt::Checked)
    selAll_->setCheckState(hadEntries ? Qt::PartiallyChecked : Qt::Checked);
  return rejected;
}

bool TFrmConvert::AddSourceFile(const QString& name, int page) {
  const QFileInfo file(name);
  const QString folder = file.absolutePath() + QLatin1Char('/');
  const QString fileName = file.fileName();
  for (int i = 0; i < EntryCount(); ++i) {
    const TSourceListItem* e = Entry(i);
    if (e->Folder() + e->FileName() == folder + fileName && e->Record().Page == page) return false;
  }
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 0;
  try {
    const std::string path = Local(folder + fileName);
    io_.Params().SetImageIndex(page);
    bool ok = io_.ReadParamsFromFile(path, false);
    if (!ok) {
      io_.Params().SetImageIndex(page);
      ok = io_.LoadFromFile(path, true);
      // Only the numbers are kept; the pixels would only take memory.
      io_.Bitmap()->MakeEmpty();
    }
    if (!ok) return false;
    const TIOParams& params = io_.Params();
    width = params.Width;
    height = params.Height;
    bits = params.BitsPerSample * params.SamplesPerPixel;
  } catch (const std::exception&) {
    return false;
  }

  auto* entry = new TSourceListItem;
  entry->setText(scFile, fileName);
  entry->setText(scSize, SizeText(width, height, bits));
  entry->setText(scFolder, folder);
  entry->setIcon(scFile, QFileIconProvider().icon(file));
  SourceItem& record = entry->Record();
  record.Loaded = true;
  record.Page = page;
  record.OriginalWidth = width;
  record.OriginalHeight = height;
  updatingList_ = true;
  list_->addTopLevelItem(entry);
  updatingList_ = false;
  return true;
}

// --- dropping

void TFrmConvert::DropFiles(const QStringList& names) {
  bool queued = false;
  for (const QString& name : names) {
    const QFileInfo info(name);
    if (info.isDir()) continue;
    if (CanReadFile(Local(name), false) || info.suffix().toLower() == QLatin1String("avif")) {
      dropQueue_ << name;
      queued = true;
    }
  }
  if (queued) timerAddFiles_->start();
}

bool TFrmConvert::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport()) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (drag->mimeData()->hasUrls()) {
          drag->acceptProposedAction();
          return true;
        }
        break;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        QStringList names;
        for (const QUrl& url : drop->mimeData()->urls())
          if (url.isLocalFile()) names << url.toLocalFile();
        drop->acceptProposedAction();
        DropFiles(names);
        return true;
      }
      default:
        break;
    }
  } else if (watched == list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Insert) {
      AddFilesCommand();
      return true;
    }
    if (key == Qt::Key_Delete) {
      DeleteSelected();
      return true;
    }
  } else if (watched == list_->header() &&
             (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    PlaceSelAllBox();
  }
  return QMainWindow::eventFilter(watched, event);
}

// --- list state

int TFrmConvert::EntryCount() const {
  return list_->topLevelItemCount();
}

TSourceListItem* TFrmConvert::Entry(int index) const {
  return static_cast<TSourceListItem*>(list_->topLevelItem(index));
}

int TFrmConvert::TickedCount() const {
  int ticked = 0;
  for (int i = 0; i < EntryCount(); ++i)
    if (Entry(i)->Ticked()) ++ticked;
  return ticked;
}

QString TFrmConvert::ListInfo() const {
  return FormatListInfo(Msg("MS_ListInfo"), EntryCount(), TickedCount());
}

void TFrmConvert::RefreshListInfo() {
  statusList_->setText(ListInfo());
}

void TFrmConvert::ListClicked() {
  const int total = EntryCount();
  const int ticked = TickedCount();
  Qt::CheckState state = Qt::PartiallyChecked;
  if (total == 0 || ticked == 0)
    state = Qt::Unchecked;
  else if (ticked == total)
    state = Qt::Checked;
  selAll_->setCheckState(state);
  RefreshListInfo();
}

void TFrmConvert::OnSelAllClicked() {
  // The box has already left the grey state (TSelAllCheckBox).
  SetTickedAll(selAll_->checkState() == Qt::Checked);
  RefreshListInfo();
}

void TFrmConvert::SetTickedAll(bool ticked) {
  updatingList_ = true;
  for (int i = 0; i < EntryCount(); ++i) Entry(i)->SetTicked(ticked);
  updatingList_ = false;
}

void TFrmConvert::SelectAll() {
  SetTickedAll(true);
  selAll_->setCheckState(Qt::Checked);
  RefreshListInfo();
}

void TFrmConvert::SelectNone() {
  SetTickedAll(false);
  selAll_->setCheckState(Qt::Unchecked);
  RefreshListInfo();
}

void TFrmConvert::SelectInvert() {
  updatingList_ = true;
  for (int i = 0; i < EntryCount(); ++i) Entry(i)->SetTicked(!Entry(i)->Ticked());
  updatingList_ = false;
  if (selAll_->checkState() == Qt::Checked)
    selAll_->setCheckState(Qt::Unchecked);
  else if (selAll_->checkState() == Qt::Unchecked)
    selAll_->setCheckState(Qt::Checked);
  RefreshListInfo();
}

void TFrmConvert::TickWhere(const std::function<bool(int, int)>& predicate) {
  updatingList_ = true;
  for (int i = 0; i < EntryCount(); ++i) {
    const TParsedSize size = ParseSizeText(Entry(i)->text(scSize));
    Entry(i)->SetTicked(predicate(size.Width, size.Height));
  }
  updatingList_ = false;
  ListClicked();
}

void TFrmConvert::SelectWider() {
  TickWhere([](int w, int h) { return w >= h && w > 0 && h > 0; });
}

void TFrmConvert::SelectHigher() {
  TickWhere([](int w, int h) { return h >= w && w > 0 && h > 0; });
}

void TFrmConvert::CustomSelect() {
  if (!cusSel_) {
    cusSel_ = new TFrmCusSel(this);
    cusSel_->ApplyLanguage(language_);
    connect(cusSel_, &TFrmCusSel::ApplyRequested, this, &TFrmConvert::ApplyCustomSelection);
  }
  cusSel_->setWindowTitle(findChild<QAction*>(QStringLiteral("M_SelCus"))->text());
  cusSel_->show();
  cusSel_->raise();
}

void TFrmConvert::ApplyCustomSelection() {
  const TSelectionCriteria criteria = cusSel_->Criteria();
  if (!criteria.AnyOn()) {
    prompt_->Info(cusSel_, Msg("MS_Info"), Msg("MS_SelItem"));
    return;
  }
  updatingList_ = true;
  for (int i = 0; i < EntryCount(); ++i) {
    const TParsedSize size = ParseSizeText(Entry(i)->text(scSize));
    Entry(i)->SetTicked(criteria.Matches(Entry(i)->FileName(), size.Width, size.Height));
  }
  updatingList_ = false;
  ListClicked();
}

// --- removing

void TFrmConvert::DeleteSelected() {
  if (!prompt_->Question(this, Msg("MS_Confirm"), Msg("MS_Del1"))) return;
  updatingList_ = true;
  for (int i = EntryCount() - 1; i >= 0; --i)
    if (Entry(i)->Ticked()) delete list_->takeTopLevelItem(i);
  updatingList_ = false;
  selAll_->setCheckState(Qt::Unchecked);
  RefreshListInfo();
}

void TFrmConvert::DeleteAll() {
  if (!prompt_->Question(this, Msg("MS_Confirm"), Msg("MS_Del2"))) return;
  updatingList_ = true;
  list_->clear();
  updatingList_ = false;
  selAll_->setCheckState(Qt::Unchecked);
  RefreshListInfo();
}

// --- sorting and menus

void TFrmConvert::SortByColumn(int column) {
  if (column == sortColumn_)
    sortAscending_ = !sortAscending_;
  else
    sortAscending_ = true;
  sortColumn_ = column;
  list_->sortItems(column, sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TFrmConvert::UpdateMenuStates() {
  const bool hasEntries = EntryCount() > 0;
  const bool hasTicked = TickedCount() > 0;
  auto set = [this](const char* name, bool enabled) {
    if (auto* a = findChild<QAction*>(QLatin1String(name))) a->setEnabled(enabled);
  };
  for (const char* name :
       {"M_SelAll", "M_SelNone", "M_SelD", "M_SelWidth", "M_SelHeight", "M_SelCus", "M_DeleteAll",
        "PM_SelAll", "PM_SelNone", "PM_SelD", "PM_SelWidth", "PM_SelHeight", "PM_SelCus"})
    set(name, hasEntries);
  set("M_DeleteSelected", hasTicked);
  // The pop-up menus also wait for the preview loader.
  set("PM_DeleteAll", hasEntries && !selectionBusy_);
  set("PM_Delete", hasTicked && !selectionBusy_);
  set("PM_TopDelAll", hasEntries && !selectionBusy_);
  set("PM_TopDelSel", hasTicked && !selectionBusy_);
}

}  // namespace ardenvale::app
