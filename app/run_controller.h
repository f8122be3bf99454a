#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <vector>

#include "engine/run.h"

namespace ardenvale {
class TPxBitmap;
}

class QAction;
class QLabel;
class QProgressBar;

namespace ardenvale::app {

class TFrmConvert;

// The Start command: the start checks, the start dialog, the run on a worker
// thread with the busy panel, its bar and cancel button, and the one report
// at its end. The window stays responsive while the engine works; the stop
// question is asked on the user-interface thread while the worker waits.
class TRunController : public QObject {
  Q_OBJECT

 public:
  explicit TRunController(TFrmConvert& window);
  ~TRunController() override;

  // Start command. True when the run ended with the end dialog (the output
  // folder then moved to the top of the history).
  bool Start();
  // The run itself with the rename choice; true for the end dialog.
  bool RunConversion(bool rename);
  bool Running() const { return running_; }
  // The cancel button: the run asks whether to stop before its next entry.
  void RequestCancel() { cancel_ = true; }
  // The program was asked to end (a termination signal): a run stops before
  // its next entry without asking and without its report, then the window
  // closes as a normal close would. Without a run the window closes at once.
  void RequestTermination();
  bool TerminationRequested() const { return terminate_; }
  bool CancelRequested() const { return cancel_; }
  // The entries of the list as the engine takes them, in list order.
  std::vector<engine::TSourceEntry> Entries() const;
  // The number of source files an overwriting run with Options into Folder
  // would replace with their own output.
  int CountReplacedSources(const engine::TConvertOptions& options, const QString& folder) const;
  // Files converted at a time: the window's setting, else every core.
  int Jobs() const;

 signals:
  // An entry is about to be converted; emitted on the user-interface thread
  // while the worker waits for it to return.
  void EntryStarted(const QString& fileName);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TListener;
  // The one place a window run enters the engine.
  static engine::TRunResult RunEngine(const engine::TConvertOptions& options,
                                      const std::vector<engine::TSourceEntry>& entries,
                                      const std::string& outputFolder, const TPxBitmap* watermark,
                                      engine::TRunListener& listener, int jobs);
  // A missing output folder may be created on the user's word; false when
  // the user declines.
  bool OfferToCreate(const QString& folder);
  // The result column: every entry's result of the run just started is
  // cleared; results arrive in list order as the engine reports them.
  void ClearResults();
  void SetResult(const QString& sourcePath, bool converted, const QString& text);
  void MarkSkipped();
  QString OutputFolder() const;
  void ShowRunPanel(int64_t total);
  void HideRunPanel();
  void SetCommandsEnabled(bool enabled);
  void ShowEntry(const QString& fileName);
  bool AskStop();
  // After a run: closes the window when a close was asked for during it and
  // the run did stop.
  void CloseIfAsked(bool stopped);
  void Report(const engine::TRunResult& result, const QString& folder);

  TFrmConvert& window_;
  QLabel* labelState_;
  QProgressBar* progressDo_;
  bool running_ = false;
  std::atomic<bool> cancel_{false};
  // Set when the run must end without questions (the application quits).
  std::atomic<bool> abandon_{false};
  // A close of the window waits for the run to stop; Terminate_: the program
  // was asked to end.
  bool closeAfterRun_ = false;
  bool terminate_ = false;
  std::atomic<int64_t> progressPosition_{0};
  std::atomic<bool> progressPending_{false};
  // Ticked entries of the running list in list order, and how many of them
  // have a result; an entry the engine passes over counts as skipped.
  std::vector<int> resultOrder_;
  size_t resultNext_ = 0;
  // Commands disabled during the run and their earlier state.
  std::vector<std::pair<QAction*, bool>> disabledActions_;
};

}  // namespace ardenvale::app
