#include "app/single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace ardenvale::app {

namespace {

// One path a line (its file-system bytes percent-encoded, so any name
// fits on a line), an empty line at the end; the holder answers "OK" once
// it has taken them.
constexpr char kAnswer[] = "OK\n";

}  // namespace

TSingleInstance::TSingleInstance(const QString& folder, const QString& name)
    : path_(QDir(folder.isEmpty() ? QDir::tempPath() : folder)
                .filePath(name + QStringLiteral(".lock"))),
      channel_(name + QStringLiteral("-%1").arg(::getuid())),
      lock_(std::make_unique<QLockFile>(path_)) {
  // The lock is held for the program's whole life, so it never goes stale
  // by age; only a dead holder frees it.
  lock_->setStaleLockTime(0);
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::Acquire() {
  return lock_->isLocked() || lock_->tryLock(0);
}

TInstanceChannel::TInstanceChannel(QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &TInstanceChannel::Accept);
}

TInstanceChannel::~TInstanceChannel() = default;

bool TInstanceChannel::Listen(const QString& name) {
  // Only the lock's holder listens, so a socket that is there already was
  // left by a holder that died.
  QLocalServer::removeServer(name);
  return server_->listen(name);
}

void TInstanceChannel::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // The whole list is there once its closing empty line has come.
      const QByteArray data = socket->peek(socket->bytesAvailable());
      if (!data.startsWith('\n') && !data.contains("\n\n")) return;
      const QByteArray text = socket->readAll();
      QStringList files;
      for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty()) files << QFile::decodeName(QByteArray::fromPercentEncoding(line));
      socket->write(kAnswer);
      socket->flush();
      emit FilesReceived(files);
    });
  }
}

bool TInstanceChannel::Send(const QString& name, const QStringList& files, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(timeoutMs)) return false;
  QByteArray data;
  for (const QString& f : files) data += QFile::encodeName(f).toPercentEncoding() + '\n';
  data += '\n';
  socket.write(data);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  QByteArray answer;
  while (!answer.contains('\n')) {
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    answer += socket.readAll();
  }
  return answer == kAnswer;
}

QStringList CommandLineFiles(const QStringList& arguments, const QString& folder) {
  QStringList files;
  bool options = true;
  const QDir base(folder);
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (options && a == QLatin1String("--")) {
      options = false;
      continue;
    }
    if (a.isEmpty() || (options && a.startsWith(QLatin1Char('-')))) continue;
    files << QDir::cleanPath(base.absoluteFilePath(a));
  }
  return files;
}

}  // namespace ardenvale::app
