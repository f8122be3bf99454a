/*
 * Takes a conversion from the Start command to its closing report. Start checks the entries and
 * the folder and asks the user; RunConversion then copies all input on the window's thread, runs
 * the engine on a worker thread and keeps the window alive with a nested event loop. The engine
 * calls back through TListener, which waits for the window's thread when naming an entry or asking
 * about a stop, and only queues progress and results. running_ guards against a second run, while
 * cancel_ and abandon_ carry stop requests to the worker.
 */
#include "app/run_controller.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QToolButton>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>

#include "app/frm_convert.h"
#include "app/frm_end_msg.h"
#include "app/source_list.h"
#include "engine/output_name.h"

namespace ardenvale::app {

namespace {

namespace fs = std::filesystem;

// Converts to the byte form Qt uses for file names on this system; FromLocal is the way back.
// Engine paths use this form throughout.
std::string Local(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

QString FromLocal(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// Commands of the menu bar that would change the list or start another run;
// the busy panel disables everything else.
constexpr const char* kRunLockedActions[] = {"M_AddSourceFiles", "M_Start"};
constexpr const char* kRunLockedMenus[] = {"M_Operate"};

}  // namespace

// The engine's view of the window: called on the worker thread, it hands
// every user-interface step to the window's thread.
class TRunController::TListener final : public engine::TRunListener {
 public:
  // Keeps only a reference; RunConversion holds the listener on its stack and waits for the worker
  // before leaving.
  explicit TListener(TRunController& controller) : c_(controller) {}

  // The worker stands still until the window's thread has run ShowEntry. That thread must
  // therefore keep handling events as long as the worker lives, or both would wait for each other.
  void OnEntry(const std::string& fileName) override {
    TRunController* c = &c_;
    const QString name = FromLocal(fileName);
    QMetaObject::invokeMethod(
        c, [c, name] { c->ShowEntry(name); }, Qt::BlockingQueuedConnection);
  }

  void OnProgress(int64_t position, int64_t /*total*/) override {
    TRunController* c = &c_;
    // Stored before the flag is tested, so an update already waiting in the queue picks up this
    // position.
    c->progressPosition_ = position;
    // One update waits in the queue at a time; it shows the latest position.
    if (c->progressPending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        c,
        [c] {
          // The flag is cleared before the position is read. A report arriving in between then
          // queues a new update; the other way round, the last position could be lost.
          c->progressPending_ = false;
          if (c->running_) c->progressDo_->setValue(static_cast<int>(c->progressPosition_.load()));
        },
        Qt::QueuedConnection);
  }

  bool CancelRequested() override { return c_.cancel_ || c_.abandon_; }

  void OnOutput(const std::string& sourcePath, const std::string& outputPath) override {
    TRunController* c = &c_;
    const QString source = FromLocal(sourcePath);
    const QString output = FromLocal(outputPath);
    // The strings are captured by value because the engine goes on at once. Queued calls keep
    // their order, which SetResult relies on.
    QMetaObject::invokeMethod(
        c, [c, source, output] { c->SetResult(source, true, output); }, Qt::QueuedConnection);
  }

  void OnFailure(const std::string& sourcePath, const std::string& reason) override {
    TRunController* c = &c_;
    const QString source = FromLocal(sourcePath);
    // The reason is read as UTF-8, unlike the paths, which use the file name encoding.
    const QString text = QString::fromStdString(reason);
    QMetaObject::invokeMethod(
        c, [c, source, text] { c->SetResult(source, false, text); }, Qt::QueuedConnection);
  }

  // Once the run is abandoned there is nobody to ask, so the answer is yes at once. Otherwise the
  // worker waits for the user's answer; the preset true stands if the call cannot be delivered.
  bool ConfirmStop() override {
    if (c_.abandon_) return true;
    TRunController* c = &c_;
    bool stop = true;
    QMetaObject::invokeMethod(
        c, [c] { return c->AskStop(); }, Qt::BlockingQueuedConnection, &stop);
    return stop;
  }

 private:
  TRunController& c_;
};

TRunController::TRunController(TFrmConvert& window)
    : QObject(&window),
      window_(window),
      labelState_(window.findChild<QLabel*>(QStringLiteral("LabelState"))),
      progressDo_(window.findChild<QProgressBar*>(QStringLiteral("ProgressBarDo"))) {
  setObjectName(QStringLiteral("RunController"));
  if (auto* start = window.findChild<QToolButton*>(QStringLiteral("BtnStartConvert")))
    connect(start, &QToolButton::clicked, this, [this] { Start(); });
  if (auto* start = window.findChild<QAction*>(QStringLiteral("M_Start")))
    connect(start, &QAction::triggered, this, [this] { Start(); });
  if (auto* cancel = window.findChild<QPushButton*>(QStringLiteral("BtnCancel")))
    connect(cancel, &QPushButton::clicked, this, &TRunController::RequestCancel);
  // As a filter on the window, this object sees the close event before the window handles it.
  window.installEventFilter(this);
}

TRunController::~TRunController() = default;

bool TRunController::eventFilter(QObject* watched, QEvent* event) {
  // Closing the window during a run would pull the window from under the
  // worker: it counts as the cancel button, and the window closes once the
  // run has stopped (a "go on" answer keeps both).
  if (watched == &window_ && event->type() == QEvent::Close && running_) {
    // The close becomes a stop request: CancelRequested now returns true, and the user can still
    // take it back in AskStop. Returning true keeps the event from the window.
    cancel_ = true;
    closeAfterRun_ = true;
    event->ignore();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// Copies the list into plain data that the worker can read without touching widgets. Unticked
// entries are included with their flag, in list order.
std::vector<engine::TSourceEntry> TRunController::Entries() const {
  std::vector<engine::TSourceEntry> entries;
  entries.reserve(static_cast<size_t>(window_.EntryCount()));
  for (int i = 0; i < window_.EntryCount(); ++i) {
    const TSourceListItem* item = window_.Entry(i);
    entries.push_back({Local(item->Path()), item->Record().Page, item->Ticked()});
  }
  return entries;
}

QString TRunController::OutputFolder() const {
  return window_.findChild<QComboBox*>(QStringLiteral("ComboBoxPath"))->currentText();
}

// The setting is capped at the number of cores, and zero or less means all of them. With 8 cores,
// a setting of 16 gives 8, 2 gives 2 and 0 gives 8.
int TRunController::Jobs() const {
  const int setting = window_.RunJobs();
  const int cores = std::max(1, QThread::idealThreadCount());
  return setting > 0 ? std::min(setting, cores) : cores;
}

engine::TRunResult TRunController::RunEngine(const engine::TConvertOptions& options,
                                             const std::vector<engine::TSourceEntry>& entries,
                                             const std::string& outputFolder,
                                             const TPxBitmap* watermark,
                                             engine::TRunListener& listener, int jobs) {
  // A merged run takes its pages one after the other inside the parallel
  // run, whatever Jobs says.
  return engine::RunConversionParallel(options, entries, outputFolder, watermark, listener, jobs);
}

// Counts the ticked sources whose output path, built from folder, base name and output extension,
// is the source file itself. Renamed output never counts.
int TRunController::CountReplacedSources(const engine::TConvertOptions& options,
                                         const QString& folder) const {
  if (options.Rename || !options.HasOutputFormat()) return 0;
  const std::string outFolder = engine::WithTrailingSeparator(Local(folder));
  // A set, because the same file can be listed several times, for instance with different pages,
  // and should count once.
  std::set<std::string> replaced;
  for (const engine::TSourceEntry& e : Entries()) {
    if (!e.Ticked) continue;
    const fs::path source(e.Path);
    const engine::TOutputType type = engine::ResolveOutputType(options.Type, e.Path);
    const std::string output =
        outFolder + engine::BaseNameOf(source.filename().string()) + type.Extension;
    std::error_code ec;
    // Compares the files rather than the path texts, so a link or another spelling of the folder
    // is recognised too. If the output does not exist yet, the call reports an error in ec and
    // returns false, which is the right answer here.
    if (fs::equivalent(source, output, ec)) replaced.insert(e.Path);
  }
  return static_cast<int>(replaced.size());
}

// True means the user agreed, not that the folder exists now; Start therefore repeats its check.
bool TRunController::OfferToCreate(const QString& folder) {
  if (!window_.Prompt().Question(&window_, window_.Msg("MS_Confirm"),
                                 folder + QLatin1Char('\n') + window_.Msg("MS_CreateFolder")))
    return false;
  // A folder that cannot be made is reported as missing by the checks.
  QDir().mkpath(folder);
  return true;
}

// Returns true only when a run took place and succeeded; a refusal, a cancelled dialog, a stop or
// a failure gives false.
bool TRunController::Start() {
  if (running_ || window_.Adding()) return false;
  const QString folder = OutputFolder();
  engine::TStartProblem problem = engine::CheckStart(Entries(), Local(folder));
  // Creation is offered only for a folder that was named; a blank path goes straight to the
  // message below.
  if (problem == engine::TStartProblem::FolderMissing && !folder.trimmed().isEmpty()) {
    if (!OfferToCreate(folder)) return false;
    problem = engine::CheckStart(Entries(), Local(folder));
  }
  if (problem != engine::TStartProblem::None) {
    QString text = window_.Msg(engine::StartProblemMessageKey(problem));
    if (problem == engine::TStartProblem::FolderMissing ||
        problem == engine::TStartProblem::FolderNotWritable)
      text = folder + QLatin1Char('\n') + text;
    window_.Prompt().Info(&window_, window_.Msg("MS_Info"), text);
    return false;
  }
  const std::optional<bool> rename =
      window_.Dialogs().AskStart(&window_, window_.Language(), window_.Msg("MS_Info"),
                                 window_.Msg("MS_SaveTo") + QLatin1Char('\n') + folder);
  // The answer has three states: empty cancels the start, true asks for numbered names, false for
  // overwriting.
  if (!rename) return false;
  if (!*rename) {
    // Overwriting in the source folder with the source's own format would
    // replace the sources themselves: that needs the user's word first.
    engine::TConvertOptions options = window_.OptionsFromControls();
    // The dialog's answer outranks what the controls say, here as well as in RunConversion. Left
    // set, the flag would make the count below zero.
    options.Rename = false;
    if (const int replaced = CountReplacedSources(options, folder); replaced > 0) {
      QString text = window_.Msg("MS_ReplaceSources");
      text.replace(QStringLiteral("%1"), QString::number(replaced));
      if (!window_.Prompt().Question(&window_, window_.Msg("MS_Confirm"), text)) return false;
    }
  }
  cancel_ = false;
  QApplication::processEvents();
  if (!RunConversion(*rename)) return false;
  // Reached only after success, so a folder whose run failed or was stopped is not passed on.
  window_.PushOutputFolder();
  return true;
}

// Blocks its caller until the run is over, though events are handled meanwhile. Everything the
// worker uses by reference lives in this function, so no return may come before the worker has
// ended.
bool TRunController::RunConversion(bool rename) {
  // Tested again because the event handling in Start just before this call could have let another
  // start through.
  if (running_) return false;
  running_ = true;
  cancel_ = false;
  abandon_ = false;
  const std::vector<engine::TSourceEntry> entries = Entries();
  const QString folder = OutputFolder();
  int64_t ticked = 0;
  for (const engine::TSourceEntry& e : entries) ticked += e.Ticked ? 1 : 0;
  engine::TConvertOptions options = window_.OptionsFromControls();
  options.Rename = rename;
  // The worker draws from its own copy of the watermark.
  TPxBitmap watermark;
  watermark.Assign(window_.WatermarkImage());

  // Each ticked entry counts for 200 steps, so 3 ticked entries give a range of 600. OnProgress
  // ignores the engine's total, so this range must fit the positions the engine reports.
  ShowRunPanel(200 * ticked);
  SetCommandsEnabled(false);
  // Runs before any event is handled, so the order of results is built from the same list state as
  // the entries copied above.
  ClearResults();
  QApplication::processEvents();
  const int jobs = Jobs();

  engine::TRunResult result;
  QString escapedError;
  TListener listener(*this);
  const std::string outputFolder = Local(folder);
  QThread* worker = QThread::create([&] {
    // An exception leaving the thread's function would end the program, so it is kept as text and
    // shown after the run.
    try {
      result = RunEngine(options, entries, outputFolder, watermark.IsEmpty() ? nullptr : &watermark,
                         listener, jobs);
    } catch (const std::exception& e) {
      escapedError = QString::fromLocal8Bit(e.what());
    }
  });
  QEventLoop loop;
  // Queued, so the quit is handled inside loop.exec even when the worker ends before the loop has
  // started; a direct call would then have no effect and the loop would never end.
  connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  worker->start();
  loop.exec();
  // The loop also ends when the application quits: the run then stops
  // before its next entry without asking.
  if (!worker->isFinished()) {
    // From here on the worker is told to stop without a question. The waiting below goes in steps
    // of 10 ms with event handling in between, because the worker may itself be waiting in OnEntry
    // or ConfirmStop for this thread.
    abandon_ = true;
    while (!worker->wait(10)) QApplication::processEvents();
  }
  // The finished signal comes a moment before the thread has ended, and deleting a running QThread
  // is fatal.
  worker->wait();
  delete worker;
  // The last progress updates and results still wait in the queue.
  QApplication::processEvents();
  // Has to follow the event handling above: entries whose results were still queued would
  // otherwise be marked as skipped.
  MarkSkipped();

  HideRunPanel();
  SetCommandsEnabled(true);
  // Cleared only after the panel is hidden and the commands are restored; from then on, a progress
  // update still in the queue leaves the bar alone.
  running_ = false;
  QApplication::processEvents();

  // When the program is being terminated, no message box may hold up the close.
  if (!terminate_) {
    Report(result, folder);
    if (!escapedError.isEmpty())
      window_.Prompt().Error(&window_, window_.Msg("MS_Error"), escapedError);
  }
  // A stop the user confirmed leaves cancel_ set; a run that also had
  // failures reports them, but it stopped all the same.
  CloseIfAsked(result.Outcome == engine::TRunOutcome::Cancelled || cancel_ || abandon_);
  return escapedError.isEmpty() && result.Outcome == engine::TRunOutcome::Succeeded;
}

// Without a run the window closes at once. During a run the worker is abandoned without a
// question, and CloseIfAsked closes the window after the clean-up.
void TRunController::RequestTermination() {
  terminate_ = true;
  if (!running_) {
    window_.close();
    return;
  }
  abandon_ = true;
  closeAfterRun_ = true;
}

// A wish to close is honoured only if the run stopped or the program is terminating. The flag is
// cleared in either case so that the next run does not inherit it.
void TRunController::CloseIfAsked(bool stopped) {
  const bool close = closeAfterRun_ && (stopped || terminate_);
  closeAfterRun_ = false;
  // Queued: the command that started the run returns first.
  if (close) QMetaObject::invokeMethod(&window_, &QWidget::close, Qt::QueuedConnection);
}

namespace {

// One "path: text" line per note.
QString NoteLines(const std::vector<engine::TRunNote>& notes) {
  // Each line begins with its line break, so the text can follow a heading directly, and no notes
  // give an empty string.
  QString lines;
  for (const engine::TRunNote& n : notes)
    lines += QLatin1Char('\n') + FromLocal(n.Path) + QStringLiteral(": ") +
             QString::fromStdString(n.Text);
  return lines;
}

}  // namespace

void TRunController::Report(const engine::TRunResult& result, const QString& folder) {
  switch (result.Outcome) {
    case engine::TRunOutcome::Failed: {
      // One failed path per line under the heading, each with its reason;
      // then the damage found in the files that were converted.
      QString text = window_.Msg("MS_Fail") + QLatin1Char(':') + NoteLines(result.Failures);
      if (!result.Warnings.empty())
        text += QStringLiteral("\n\n") + window_.Msg("MS_Warning") + QLatin1Char(':') +
                NoteLines(result.Warnings);
      window_.Prompt().Error(&window_, window_.Msg("MS_Error"), text);
      break;
    }
    // Only the fact of the stop is told; the entries' own states in the list show how far the run
    // got.
    case engine::TRunOutcome::Cancelled:
      window_.Prompt().Info(&window_, window_.Msg("MS_Info"), window_.Msg("MS_Canceled"));
      break;
    case engine::TRunOutcome::Succeeded: {
      // Converted, but some readers had to repair or leave out damaged data.
      if (!result.Warnings.empty())
        window_.Prompt().Warning(
            &window_, window_.Msg("MS_Warning"),
            window_.Msg("MS_Warning") + QLatin1Char(':') + NoteLines(result.Warnings));
      const QString lastOutput = FromLocal(result.LastOutputPath);
      // The button's action captures the folder and the last output by value, so it does not
      // depend on the result object.
      window_.Dialogs().ShowEnd(
          &window_, window_.Language(), window_.Msg("MS_Info"), window_.Msg("MS_Succeed"), folder,
          [this, folder, lastOutput] { OpenOutputLocation(window_.Shell(), folder, lastOutput); });
      break;
    }
  }
}

// Resets every entry's state and notes the list positions of the ticked ones. With entries 0, 1
// and 2 and only 1 unticked, resultOrder_ becomes 0, 2 and resultNext_ points at the first.
void TRunController::ClearResults() {
  resultOrder_.clear();
  resultNext_ = 0;
  for (int i = 0; i < window_.EntryCount(); ++i) {
    TSourceListItem* item = window_.Entry(i);
    item->SetStatus(TEntryStatus::None, QString());
    if (item->Ticked()) resultOrder_.push_back(i);
  }
}

// Walks on from the last handled position until the path matches. If 0, 2 and 3 are waiting and
// the result belongs to 3, then 0 and 2 become skipped and 3 gets the result. Because the position
// only moves forward, the same file listed twice gets its two results in turn. The text is the
// output path on success and the reason on failure.
void TRunController::SetResult(const QString& sourcePath, bool converted, const QString& text) {
  // The engine reports every entry it handles once, in list order; an entry
  // it passed over (the run stopped before it) is skipped.
  while (resultNext_ < resultOrder_.size()) {
    const int index = resultOrder_[resultNext_++];
    if (index >= window_.EntryCount()) return;
    TSourceListItem* item = window_.Entry(index);
    // Both sides are compared in encoded form, since sourcePath has been through that encoding and
    // back and may differ from the original text.
    if (Local(item->Path()) != Local(sourcePath)) {
      item->SetStatus(TEntryStatus::Skipped, window_.Msg("MS_StSkipped"));
      continue;
    }
    if (converted)
      item->SetStatus(
          TEntryStatus::Converted,
          window_.Msg("MS_StConverted") + QStringLiteral(": ") + QFileInfo(text).fileName(), text);
    else
      item->SetStatus(TEntryStatus::Failed,
                      window_.Msg("MS_StFailed") + QStringLiteral(": ") + text,
                      item->Path() + QStringLiteral(": ") + text);
    return;
  }
}

// Handles what is left after the last result, such as the entries behind the point where a run was
// stopped.
void TRunController::MarkSkipped() {
  while (resultNext_ < resultOrder_.size()) {
    const int index = resultOrder_[resultNext_++];
    if (index < window_.EntryCount())
      window_.Entry(index)->SetStatus(TEntryStatus::Skipped, window_.Msg("MS_StSkipped"));
  }
}

void TRunController::ShowRunPanel(int64_t total) {
  auto* panel = window_.findChild<QWidget*>(QStringLiteral("PanelState"));
  labelState_->setText(window_.Msg("MS_Ready"));
  // The upper end is at least 1, because a range of 0 to 0 turns a QProgressBar into a busy
  // indicator without a value.
  progressDo_->setRange(0, static_cast<int>(std::max<int64_t>(total, 1)));
  progressDo_->setValue(0);
  progressDo_->show();
  if (auto* cancel = window_.findChild<QPushButton*>(QStringLiteral("BtnCancel"))) cancel->show();
  const QWidget* client = window_.centralWidget();
  panel->move((client->width() - panel->width()) / 2, (client->height() - panel->height()) / 2);
  panel->show();
  panel->raise();
  for (const char* name : {"PanelLeft", "PanelRight", "PanelBtns"})
    window_.findChild<QWidget*>(QLatin1String(name))->setEnabled(false);
}

void TRunController::HideRunPanel() {
  window_.HideBusyPanel();
  labelState_->clear();
  progressDo_->reset();
}

// Locking saves each command's state and unlocking restores it, so a command that was already
// disabled stays so. The calls must come in pairs: a second lock would record the locked state as
// the one to restore.
void TRunController::SetCommandsEnabled(bool enabled) {
  if (!enabled) {
    disabledActions_.clear();
    for (const char* name : kRunLockedActions)
      if (auto* a = window_.findChild<QAction*>(QLatin1String(name))) {
        disabledActions_.emplace_back(a, a->isEnabled());
        a->setEnabled(false);
      }
    for (const char* name : kRunLockedMenus)
      if (auto* m = window_.findChild<QMenu*>(QLatin1String(name))) {
        // A menu is locked through the action that stands for it in the menu bar, which blocks all
        // its commands together.
        QAction* a = m->menuAction();
        disabledActions_.emplace_back(a, a->isEnabled());
        a->setEnabled(false);
      }
    return;
  }
  for (auto& [action, was] : disabledActions_) action->setEnabled(was);
  disabledActions_.clear();
}

void TRunController::ShowEntry(const QString& fileName) {
  labelState_->setText(window_.Msg("MS_Press") + QStringLiteral("... ") + fileName);
  emit EntryStarted(fileName);
}

// Runs on the window's thread while the worker waits for the answer. Yes leaves cancel_ set, which
// RunConversion reads after the run to decide about closing.
bool TRunController::AskStop() {
  const bool stop =
      window_.Prompt().Question(&window_, window_.Msg("MS_Confirm"), window_.Msg("MS_StopConvert"));
  if (!stop) {
    // Without this, the next CancelRequested would return true again and the stop would not be
    // withdrawn.
    cancel_ = false;
    // Going on also withdraws a close asked for during the run.
    closeAfterRun_ = false;
  }
  return stop;
}

}  // namespace ardenvale::app
