#pragma once

#include <QObject>

class QSocketNotifier;

namespace ardenvale::app {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the user-interface
// thread, so the window can stop a run and close as a normal close would
// (writing its settings). A second such signal before the window is gone ends
// the program at once, after removing the temporary outputs in flight.
class TTerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TTerminationSignals(QObject* parent = nullptr);
  ~TTerminationSignals() override;

  // The exit status the program should end with: 128 + the first signal, or
  // 0 when none came.
  static int ExitStatus();

 signals:
  void TerminationRequested();

 private:
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace ardenvale::app
