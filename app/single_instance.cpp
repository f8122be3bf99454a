#include "app/single_instance.h"

#include <QDir>
#include <QLockFile>

namespace ardenvale::app {

TSingleInstance::TSingleInstance(const QString& folder, const QString& name)
    : path_(QDir(folder.isEmpty() ? QDir::tempPath() : folder)
                .filePath(name + QStringLiteral(".lock"))),
      lock_(std::make_unique<QLockFile>(path_)) {
  // The lock is held for the program's whole life, so it never goes stale
  // by age; only a dead holder frees it.
  lock_->setStaleLockTime(0);
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::Acquire() {
  return lock_->isLocked() || lock_->tryLock(0);
}

}  // namespace ardenvale::app
