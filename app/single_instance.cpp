#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace ridola {
namespace {

constexpr const char* kRequest = "show\n";
constexpr const char* kAnswer = "ok\n";
// A request is one short line; anything longer is not ours.
constexpr qint64 kMaxRequest = 64;

}  // namespace

std::string TSingleInstance::SocketPath(const std::string& folder) {
  QString canonical = QDir(QString::fromStdString(folder)).canonicalPath();
  if (canonical.isEmpty()) canonical = QString::fromStdString(folder);
  const QByteArray hash = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
  // Per user and private (XDG_RUNTIME_DIR, or a 0700 folder Qt makes).
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return (dir + "/ridola-backup-" + QString::fromLatin1(hash)).toStdString();
}

TSingleInstance::TSingleInstance(const std::string& folder) : FSocket(SocketPath(folder)) {
  // The folder itself is locked: nothing is written into it, a read-only
  // folder works too, and the lock goes with the process however it ends.
  FLockFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FLockFd < 0) return;
  FLocked = ::flock(FLockFd, LOCK_EX | LOCK_NB) == 0;
  if (!FLocked) return;
  FServer = std::make_unique<QLocalServer>();
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket left by a program that died belongs to nobody now: we hold the lock.
  QLocalServer::removeServer(QString::fromStdString(FSocket));
  if (!FServer->listen(QString::fromStdString(FSocket))) {
    // Runs all the same; a later start then finds no one to hand over to.
    qWarning("Cannot listen on %s: %s", FSocket.c_str(), qPrintable(FServer->errorString()));
    FServer.reset();
    return;
  }
  connect(FServer.get(), &QLocalServer::newConnection, this, [this] { Accept(); });
}

TSingleInstance::~TSingleInstance() {
  if (FServer) FServer->close();  // removes the socket file
  if (FLockFd >= 0) ::close(FLockFd);
}

void TSingleInstance::Accept() {
  while (QLocalSocket* client = FServer->nextPendingConnection()) {
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QLocalSocket::readyRead, this, [this, client] {
      if (!client->canReadLine()) {
        if (client->bytesAvailable() > kMaxRequest) client->abort();
        return;
      }
      const QByteArray line = client->readLine(kMaxRequest);
      if (line == kRequest) {
        if (OnShow) OnShow();
        client->write(kAnswer);
        client->flush();
      }
      client->disconnectFromServer();
    });
  }
}

bool TSingleInstance::HandOver(int timeoutMs) const {
  const QDeadlineTimer deadline(timeoutMs);
  // The first program may hold the lock a moment before it listens.
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(FSocket));
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      socket.write(kRequest);
      if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) return false;
      QByteArray answer;
      while (!answer.contains('\n') && answer.size() < kMaxRequest) {
        if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) return false;
        answer += socket.read(kMaxRequest - answer.size());
      }
      return answer == kAnswer;
    }
    QThread::msleep(20);
  }
  return false;
}

}  // namespace ridola
