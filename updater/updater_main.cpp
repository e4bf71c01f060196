// RidolaUpdater: installs a downloaded release archive into the program's
// folder once the program has ended, and starts the program again.
// Usage: RidolaUpdater <archive>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <string>

#include "platform/executable_folder.h"
#include "platform/program_lock.h"
#include "updater/installer.h"
#include "updater/updater_log.h"

namespace {

using namespace ridola;

constexpr int kWaitForProgramMs = 120000;
const char* const kTitle = "Kovat Ridola\u00AE LiveUpdate";

// Starts the program on its own (new session, not waited for); its process
// id, or -1 when it could not be started.
pid_t StartProgram(const std::string& program) {
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(argv[0], argv);
    char failed = 1;
    [[maybe_unused]] ssize_t n = ::write(status[1], &failed, 1);
    ::_exit(127);
  }
  ::close(status[1]);
  char failed = 0;
  const ssize_t n = child > 0 ? ::read(status[0], &failed, 1) : 1;
  ::close(status[0]);
  return n == 0 ? child : -1;
}

void Start(const std::string& program, const TUpdaterLog& log) {
  const pid_t pid = StartProgram(program);
  log.Write(pid > 0 ? "Programma gestart (proces " + std::to_string(pid) + ")"
                    : "Het programma kon niet worden gestart");
}

// The user is told in a message box, when there is a screen to show it on.
void Tell(int argc, char** argv, const std::string& text) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) return;
  QApplication application(argc, argv);
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kTitle), QString::fromStdString(text), QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = ExecutableFolder();
  const std::string program = folder + kProgramFileName;
  TUpdaterLog log(folder + "RidolaUpdater.log");
  if (argc != 2) {
    log.Write("Gestart zonder het pad van het archief als enig argument");
    Tell(argc, argv, "RidolaUpdater verwacht het pad van het gedownloade archief als enig argument.");
    return 2;
  }
  const std::string archive = argv[1];
  log.Write("Update met \"" + archive + "\" (proces " + std::to_string(::getpid()) + ")");
  if (!WaitUntilProgramEnded(program, kWaitForProgramMs)) {
    log.Write("Het programma is na twee minuten nog niet afgesloten; er is niets veranderd");
    Tell(argc, argv, "De update is niet uitgevoerd: het programma is na twee minuten nog niet afgesloten.");
    return 1;
  }
  log.Write("Het programma is afgesloten");
  TUpdateInstaller installer(folder, [&log](const std::string& line) { log.Write(line); });
  try {
    installer.Install(archive);
  } catch (const std::exception& e) {
    log.Write(std::string("Update mislukt: ") + e.what());
    // The program ended for the update: the old version runs on.
    Start(program, log);
    Tell(argc, argv, std::string("De update is mislukt: ") + e.what() + ".\nDe vorige versie is teruggezet.");
    return 1;
  }
  ::unlink(archive.c_str());
  Start(program, log);
  return 0;
}
