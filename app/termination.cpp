/*
 * Carries termination signals from the handler into the Qt event loop. The handler writes a byte
 * to one end of a socket pair; the notifier on the other end wakes the loop and emits the signal
 * there, where ordinary code may run.
 */
#include "app/termination.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <csignal>

#include "imaging/io/temp_files.h"

namespace ardenvale::app {

namespace {

// The handler writes to end 0, the notifier reads end 1. The pair is made once and reused by a
// later object.
int gWakeFds[2] = {-1, -1};
std::atomic<int> gFirstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written by a signal handler");

extern "C" void OnTerminationSignal(int signal) {
  int expected = 0;
  // Only the first signal finds zero and is stored. On a later one the exchange fails and loads
  // the first into expected, so SIGTERM followed by SIGINT exits with 143 (128 + 15), matching
  // ExitStatus.
  if (gFirstSignal.compare_exchange_strong(expected, signal)) {
    const char byte = 1;
    (void)!::write(gWakeFds[0], &byte, 1);
    return;
  }
  RemoveTempFilesInFlight();
  ::_exit(128 + expected);
}

}  // namespace

TTerminationSignals::TTerminationSignals(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("TerminationSignals"));
  if (gWakeFds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gWakeFds) != 0)
    return;
  notifier_ = new QSocketNotifier(gWakeFds[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char byte = 0;
    (void)!::read(gWakeFds[1], &byte, 1);
    emit TerminationRequested();
  });
  // Handlers go in only once the pair and the notifier exist; if the pair cannot be made, the
  // signals keep their earlier action.
  struct sigaction sa {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
}

TTerminationSignals::~TTerminationSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
}

int TTerminationSignals::ExitStatus() {
  const int s = gFirstSignal.load();
  return s ? 128 + s : 0;
}

}  // namespace ardenvale::app
