#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLockFile;

namespace ardenvale::app {

inline constexpr char kInstanceMutexName[] = "QUELTAR_ZuzadIdovevuvo";
inline constexpr char kAlreadyRunningText[] = "The software is already running!";
inline constexpr char kAlreadyRunningCaption[] = "Information";

// The program's one-instance lock: a lock file named after the mutex in the
// temporary folder, held while the object lives. A lock left by a process
// that died is taken over.
class TSingleInstance {
 public:
  explicit TSingleInstance(const QString& folder = QString(),
                           const QString& name = QString::fromLatin1(kInstanceMutexName));
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // False when another holder has the lock.
  bool Acquire();
  QString LockPath() const { return path_; }
  // The name of the local socket beside the lock, through which a second
  // start hands its files to the first (one per user).
  QString ChannelName() const { return channel_; }

 private:
  QString path_;
  QString channel_;
  std::unique_ptr<QLockFile> lock_;
};

// The holder's end of the channel: takes lists of files from later starts.
class TInstanceChannel : public QObject {
  Q_OBJECT

 public:
  explicit TInstanceChannel(QObject* parent = nullptr);
  ~TInstanceChannel() override;
  // Listens on Name, taking over a socket a dead holder left behind.
  bool Listen(const QString& name);

  // A later start's side: hands Files (absolute paths) to the holder and
  // waits for its answer. False when no holder answered in time.
  static bool Send(const QString& name, const QStringList& files, int timeoutMs = 5000);

 signals:
  void FilesReceived(const QStringList& files);

 private:
  void Accept();
  QLocalServer* server_;
};

// The files named on the command line: every argument but the program's
// name, made absolute against Folder; "--" ends the options, and options
// before it (arguments starting with "-") are skipped.
QStringList CommandLineFiles(const QStringList& arguments, const QString& folder);

}  // namespace ardenvale::app
