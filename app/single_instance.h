#pragma once
// One running program per program folder, since two would run two schedulers
// on one settings file. The first start holds an exclusive lock on the folder
// and listens on a local socket named after it; a later start asks the first
// to bring its window forward and ends.
#include <QLocalServer>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace ridola {

class TSingleInstance : public QObject {
 public:
  // `folder` is the program folder. Takes the lock and, when it got it,
  // listens. A folder that cannot be opened leaves the program unguarded
  // (First() is true): it still runs.
  explicit TSingleInstance(const std::string& folder);
  ~TSingleInstance() override;
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // True when no other program runs from this folder.
  bool First() const { return FLockFd < 0 || FLocked; }
  // A later start: asks the first to show its window, retrying until it
  // listens; true once it answered, false when it did not within `timeoutMs`.
  bool HandOver(int timeoutMs) const;
  // The first start: called when a later start asks for the window.
  std::function<void()> OnShow;

  // The local socket's full path for `folder`: in the user's runtime folder,
  // named after the folder's canonical path.
  static std::string SocketPath(const std::string& folder);

 private:
  void Accept();

  int FLockFd = -1;
  bool FLocked = false;
  std::string FSocket;
  std::unique_ptr<QLocalServer> FServer;
};

}  // namespace ridola
