#pragma once

#include <QString>
#include <memory>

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

 private:
  QString path_;
  std::unique_ptr<QLockFile> lock_;
};

}  // namespace ardenvale::app
