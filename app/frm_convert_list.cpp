// The source list: adding files and pages, dropping, sorting, ticking and
// removing entries, and the totals in the status bar.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "app/frm_convert.h"
#include "app/frm_cus_sel.h"
#include "app/panels.h"
#include "app/run_controller.h"
#include "app/source_list.h"
#include "app/source_probe.h"
#include "app/widgets.h"
#include "imaging/io/registry.h"

namespace ardenvale::app {

namespace {

// Encodes a Qt path into the 8-bit form Qt uses for file names on this platform, because the
// probing and reading functions take a std::string.
std::string Local(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// The format codes the add-files dialog lists, in code order.
bool ListedInOpenFilter(int32_t code) {
  // Both tests below use closed ranges, the same ones BuildOpenFilter walks. Code 16 is in the
  // first range and not skipped, so it is listed; 15 is skipped; 35 lies in neither range and
  // falls through to false.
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

// Builds the dialog filter as label and pattern fields, each closed by a bar. The joined "all
// images" entry comes first, then "all files", then one entry per listed format. A format without
// info or without patterns is passed over, so no entry has an empty pattern field.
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
    // The pattern field gets the full pattern list even for ftRAW, whose label above shows only a
    // shortened one.
    entries += patterns + QLatin1Char('|');
  }
  QString filter = Msg("MS_AllImages") + QLatin1Char('|');
  // Each pattern set ends in a semicolon; the "*.avif|" added next completes the list and closes
  // the field, so no separator is left dangling.
  for (const QString& p : allPatterns) filter += p + QLatin1Char(';');
  filter += QStringLiteral("*.avif|") + Msg("MS_AllFiles") + QStringLiteral(" (*.*)|*.*|");
  filter += entries + QStringLiteral("AV1 Image File (*.avif)|*.avif");
  openFilter_ = filter;
}

// --- adding

void TFrmConvert::AddFilesCommand() {
  // The dialog starts in curPath_, which follows the folder of the first chosen file and stays as
  // it was on a cancel.
  const TDialogs::TOpenResult chosen =
      dialogs_->OpenImageFiles(this, Msg("MS_Open"), curPath_, openFilter_);
  if (chosen.Files.isEmpty()) return;
  curPath_ = QFileInfo(chosen.Files.front()).absolutePath();
  // The page picked in the dialog applies only to a single file; several files each start at page
  // 0. The result counts duplicates as well as unreadable files, so either brings up the message.
  const int rejected = AddSourceFiles(chosen.Files, chosen.Files.size() == 1 ? chosen.Page : 0);
  if (rejected > 0) prompt_->Info(this, Msg("MS_Info"), Msg("MS_HasErrFile"));
}

// Adds the named files and returns how many (file, page) pairs were not added. It returns only
// when all are handled, but runs a nested event loop meanwhile, so timers and menu actions can
// fire before it ends; adding_ and LockListCommands guard against that.
int TFrmConvert::AddSourceFiles(const QStringList& names, int page) {
  if (names.isEmpty()) return 0;
  bool allPages = false;
  int pageCount = 1;
  if (names.size() == 1) {
    // A count below 1 is raised to 1, so a file that can't be counted still goes through the probe
    // and is rejected there.
    pageCount = std::max(1, static_cast<int>(ImageCountInFile(Local(names.front()))));
    if (pageCount > 1) {
      // No value means the user cancelled: nothing is added and nothing counts as rejected. A
      // negative choice means all pages; any other is the page to add. For a 3-page file, -1
      // yields pairs for pages 0, 1 and 2.
      const std::optional<int> choice = dialogs_->AskPages(this, language_, pageCount, page);
      if (!choice) return 0;
      allPages = *choice < 0;
      if (!allPages) page = *choice;
    }
  }

  // The (file, page) pairs in the order given; duplicates of entries or of
  // earlier pairs are rejected without being read.
  struct TPair {
    QString Folder;
    QString FileName;
    int32_t Page = 0;
    int Job = -1;  // index in the probe batch, -1 for a duplicate
  };
  // The keys must be formed alike for entries and new names, or duplicates slip through. The line
  // break keeps path and page apart: without it, "a1" with page 2 and "a" with page 12 would share
  // the key "a12".
  QSet<QString> known;
  for (int i = 0; i < EntryCount(); ++i)
    known.insert(Entry(i)->Path() + QLatin1Char('\n') + QString::number(Entry(i)->Record().Page));
  std::vector<TPair> pairs;
  std::vector<TProbeBatch::TJob> jobs;
  auto addPair = [&](const QString& name, int32_t p) {
    const QFileInfo file(name);
    TPair pair{file.absolutePath() + QLatin1Char('/'), file.fileName(), p, -1};
    const QString key = pair.Folder + pair.FileName + QLatin1Char('\n') + QString::number(p);
    if (!known.contains(key)) {
      known.insert(key);
      // The size before the push is the index the job is about to get. For the names a, b, a this
      // gives jobs 0 and 1 and a third pair that keeps -1, so pairs and jobs can differ in length.
      pair.Job = static_cast<int>(jobs.size());
      jobs.push_back({Local(pair.Folder + pair.FileName), p});
    }
    pairs.push_back(std::move(pair));
  };
  for (const QString& name : names) {
    if (allPages) {
      for (int p = 0; p < pageCount; ++p) addPair(name, p);
    } else {
      addPair(name, page);
    }
  }

  // Taken before anything is appended, since the select-all box below depends on whether the list
  // started out empty.
  const bool hadEntries = EntryCount() > 0;
  adding_ = true;
  LockListCommands(true);
  ShowBusyNotice(Msg("MS_Opening"));
  int rejected = 0;
  {
    // The probes run on worker threads; this loop appends their results in
    // the order given as they arrive and keeps the window painted meanwhile.
    // Queued calls to Receiver die with it, after the batch has ended.
    QObject receiver;
    QEventLoop loop;
    // Merges notifications: while one drain call is queued, further results queue no more. It is
    // atomic because the batch may call post from its worker threads.
    std::atomic<bool> posted{false};
    size_t appended = 0;
    // Declared ahead of the batch because post captures it, and filled in after it because its
    // body needs appendReady. It is called only from the event loop, by which time it is set.
    std::function<void()> drain;
    auto post = [&receiver, &posted, &drain] {
      if (!posted.exchange(true))
        QMetaObject::invokeMethod(
            &receiver, [&drain] { drain(); }, Qt::QueuedConnection);
    };
    // Declared after everything post refers to, so it is destroyed first and no worker can call
    // into a dead receiver, flag or drain.
    TProbeBatch batch(std::move(jobs), QThread::idealThreadCount(), post);
    // Appends the pairs whose turn has come; a slice at a time, so a burst
    // of results never holds the event loop for long.
    auto appendReady = [&](qint64 budgetMs) {
      QElapsedTimer slice;
      slice.start();
      while (appended < pairs.size()) {
        const TPair& pair = pairs[appended];
        if (pair.Job >= 0) {
          // Stopping at the first unfinished job is what keeps the order: if job 1 is done but job
          // 0 is not, nothing is appended until 0 arrives.
          if (!batch.Done(static_cast<size_t>(pair.Job))) return;
          const TSourceProbe& probe = batch.Result(static_cast<size_t>(pair.Job));
          if (probe.Ok)
            AppendEntry(pair.Folder, pair.FileName, pair.Page, probe);
          else
            ++rejected;
        } else {
          ++rejected;
        }
        ++appended;
        // Out of time, so it posts to itself to carry on after pending events. Without this the
        // rest could wait forever, as finished jobs may send no further notice. A negative budget
        // means no limit.
        if (budgetMs >= 0 && slice.elapsed() >= budgetMs) {
          post();
          return;
        }
      }
    };
    drain = [&] {
      // Cleared before reading results, so one that arrives during the append queues a new drain.
      // Cleared afterwards, that notice would be swallowed and the loop might never quit.
      posted = false;
      appendReady(20);
      RefreshListInfo();
      if (appended == pairs.size()) loop.quit();
    };
    // Handles leading duplicates and results that are already there; if that covers all pairs, the
    // event loop is not entered at all.
    appendReady(20);
    if (appended < pairs.size()) loop.exec();
    // The loop also ends when the application quits: what was read so far
    // still joins the list.
    batch.Stop();
    appendReady(-1);
    // After a full run this adds 0. When the loop ended early, with 10 pairs and 7 handled, the
    // remaining 3 count as rejected.
    rejected += static_cast<int>(pairs.size() - appended);
  }
  HideBusyPanel();
  LockListCommands(false);
  adding_ = false;
  RefreshListInfo();
  if (selAll_->checkState() != Qt::Checked)
    selAll_->setCheckState(hadEntries ? Qt::PartiallyChecked : Qt::Checked);
  return rejected;
}

// Adds one page of one file without a nested event loop, probing on the calling thread. It returns
// false for a duplicate or a failed probe, and leaves the totals and the select-all box alone.
bool TFrmConvert::AddSourceFile(const QString& name, int page) {
  const QFileInfo file(name);
  const QString folder = file.absolutePath() + QLatin1Char('/');
  const QString fileName = file.fileName();
  for (int i = 0; i < EntryCount(); ++i) {
    const TSourceListItem* e = Entry(i);
    if (e->Folder() + e->FileName() == folder + fileName && e->Record().Page == page) return false;
  }
  const TSourceProbe probe = ProbeSource(Local(folder + fileName), page);
  if (!probe.Ok) return false;
  AppendEntry(folder, fileName, page, probe);
  return true;
}

// Turns a successful probe into a list entry; callers have already checked probe.Ok and ruled out
// duplicates. The tree widget owns the entry once it is added.
void TFrmConvert::AppendEntry(const QString& folder, const QString& fileName, int page,
                              const TSourceProbe& probe) {
  auto* entry = new TSourceListItem;
  entry->SetSource(fileName, folder, page, probe.PageCount);
  // This text is more than display: TickWhere and ApplyCustomSelection parse width and height back
  // out of it.
  entry->setText(scSize, SizeText(probe.Width, probe.Height, probe.BitsPerPixel));
  // The icon depends on the kind of file only; asking the desktop once per
  // kind keeps long lists quick to fill.
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  auto icon = fileIcons_.find(suffix);
  if (icon == fileIcons_.end())
    icon = fileIcons_.insert(suffix, QFileIconProvider().icon(QFileInfo(folder + fileName)));
  entry->setIcon(scFile, *icon);
  SourceItem& record = entry->Record();
  record.Loaded = true;
  record.OriginalWidth = probe.Width;
  record.OriginalHeight = probe.Height;
  // Every change the code itself makes to entries in the list is bracketed by this flag; a new
  // place that changes them should do the same.
  updatingList_ = true;
  list_->addTopLevelItem(entry);
  updatingList_ = false;
}

// Locking stores each command's enabled state and unlocking puts it back, so a command that was
// disabled before stays disabled. Calls must alternate: a second lock in a row would store the
// disabled states as the ones to restore.
void TFrmConvert::LockListCommands(bool locked) {
  // The busy panel disables the window's panels; the menu bar stays usable,
  // so the commands that change the list or start a run wait here.
  if (locked) {
    lockedActions_.clear();
    for (const char* name : {"M_AddSourceFiles", "M_Start"})
      if (auto* a = findChild<QAction*>(QLatin1String(name))) {
        lockedActions_.emplace_back(a, a->isEnabled());
        a->setEnabled(false);
      }
    QAction* operate = menuOperate_->menuAction();
    lockedActions_.emplace_back(operate, operate->isEnabled());
    operate->setEnabled(false);
    return;
  }
  for (auto& [action, was] : lockedActions_) action->setEnabled(was);
  lockedActions_.clear();
}

// --- files named on the command line

namespace {

// The files of Paths with each folder replaced by the images in it.
QStringList ExpandFolders(const QStringList& paths) {
  // Folders are read one level deep, their files in name order regardless of case and filtered by
  // CanReadFile. A path that is not a folder passes unchecked and is left to the probe in
  // AddSourceFiles.
  QStringList files;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    if (!info.isDir()) {
      files << path;
      continue;
    }
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& f : entries)
      if (CanReadFile(Local(f.absoluteFilePath()), false)) files << f.absoluteFilePath();
  }
  return files;
}

}  // namespace

// Queues the paths and returns at once. Calls that arrive before the timer fires end up in one
// add, so they give one message at most.
void TFrmConvert::OpenFiles(const QStringList& paths) {
  if (paths.isEmpty()) return;
  openQueue_ << paths;
  if (!timerOpenFiles_) {
    timerOpenFiles_ = new QTimer(this);
    timerOpenFiles_->setObjectName(QStringLiteral("TimerOpenFiles"));
    timerOpenFiles_->setSingleShot(true);
    connect(timerOpenFiles_, &QTimer::timeout, this, &TFrmConvert::AddOpenedFiles);
  }
  timerOpenFiles_->start(0);
}

void TFrmConvert::AddOpenedFiles() {
  // A run or another add is going on: the files wait for it.
  if (adding_ || panels_->Run().Running()) {
    timerOpenFiles_->start(100);
    return;
  }
  const QStringList files = ExpandFolders(openQueue_);
  // Emptied before the add, because OpenFiles may queue more paths while its event loop runs;
  // clearing afterwards would drop them.
  openQueue_.clear();
  if (files.isEmpty()) return;
  if (AddSourceFiles(files, 0) > 0) prompt_->Info(this, Msg("MS_Info"), Msg("MS_HasErrFile"));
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
        // Enter and move events both derive from QDropEvent, so one cast serves both.
        auto* drag = static_cast<QDropEvent*>(event);
        if (drag->mimeData()->hasUrls()) {
          drag->acceptProposedAction();
          // Returning true keeps the event from the tree view's own drag handling; drags without
          // URLs still go there.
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
    // There is no return here, so the header still handles its own resize or show event.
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

// Counted afresh on each call, so there is no stored total to keep in step with the ticks.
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

// Derives the select-all box from the ticks: 2 of 5 gives grey, 5 of 5 checked. Zero ticks is
// tested first, or an empty list, where 0 equals 0, would come out as checked.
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

// Changes the entries only; callers set the box and refresh the totals themselves.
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
  // A grey box needs no change: with some entries ticked and some not, the inverse is mixed too,
  // as when 2 of 5 become 3 of 5.
  if (selAll_->checkState() == Qt::Checked)
    selAll_->setCheckState(Qt::Unchecked);
  else if (selAll_->checkState() == Qt::Unchecked)
    selAll_->setCheckState(Qt::Checked);
  RefreshListInfo();
}

// Sets every tick from the predicate, so earlier ticks are replaced rather than added to. The
// predicate gets width and height in that order.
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
  // A square image counts as both wider and higher, so 800 by 800 is ticked by either command. A
  // side of 0 matches neither.
  TickWhere([](int w, int h) { return w >= h && w > 0 && h > 0; });
}

void TFrmConvert::SelectHigher() {
  TickWhere([](int w, int h) { return h >= w && w > 0 && h > 0; });
}

void TFrmConvert::CustomSelect() {
  // The window is created on first use and then reused, so its criteria survive closing. It is
  // owned by this form.
  if (!cusSel_) {
    cusSel_ = new TFrmCusSel(this);
    cusSel_->ApplyLanguage(language_);
    connect(cusSel_, &TFrmCusSel::ApplyRequested, this, &TFrmConvert::ApplyCustomSelection);
  }
  // Set on each call from the menu action, so the title follows the action's current text. The
  // action must exist, as the result is used unchecked.
  cusSel_->setWindowTitle(findChild<QAction*>(QStringLiteral("M_SelCus"))->text());
  cusSel_->show();
  cusSel_->raise();
}

void TFrmConvert::ApplyCustomSelection() {
  const TSelectionCriteria criteria = cusSel_->Criteria();
  // With no criterion on there is nothing to match against, so the ticks are left as they are.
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
  // Runs from the end because taking an entry shifts those after it. With entries 0 and 1 ticked,
  // going forward would take 0, move the old 1 into its place and skip it. takeTopLevelItem gives
  // up ownership, hence the delete.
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
  // A repeated column flips the direction; a different one starts ascending.
  if (column == sortColumn_)
    sortAscending_ = !sortAscending_;
  else
    sortAscending_ = true;
  sortColumn_ = column;
  list_->sortItems(column, sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TFrmConvert::UpdateMenuStates() {
  const bool hasEntries = EntryCount() > 0;
  // Deleting works on ticks, not on the highlighted row, so those commands need at least one
  // ticked entry.
  const bool hasTicked = TickedCount() > 0;
  auto set = [this](const char* name, bool enabled) {
    if (auto* a = findChild<QAction*>(QLatin1String(name))) a->setEnabled(enabled);
  };
  // The preview loads on a worker thread and drops the image of an entry
  // removed meanwhile, so the remove commands need not wait for it: a
  // right-click that selects an entry (and starts its load) shows them as
  // they stand.
  for (const char* name :
       {"M_SelAll", "M_SelNone", "M_SelD", "M_SelWidth", "M_SelHeight", "M_SelCus", "M_DeleteAll",
        "PM_SelAll", "PM_SelNone", "PM_SelD", "PM_SelWidth", "PM_SelHeight", "PM_SelCus",
        "PM_DeleteAll", "PM_TopDelAll"})
    set(name, hasEntries);
  for (const char* name : {"M_DeleteSelected", "PM_Delete", "PM_TopDelSel"}) set(name, hasTicked);
}

}  // namespace ardenvale::app
