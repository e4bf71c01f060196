#include "app/program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTranslator>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <memory>

#include "app/artwork.h"
#include "app/single_instance.h"
#include "platform/executable_folder.h"
#include "platform/program_lock.h"
#include "update/http_client.h"

namespace ridola {
namespace {

// Self-pipe: the signal handler only writes a byte; the window thread reads it.
int gSignalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int) {
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

struct SignalWatch {
  std::unique_ptr<QSocketNotifier> notifier;
  QPointer<THoofdscherm> window;
};

void DrainSignalPipe() {
  char buffer[16];
  while (::read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
  }
}

// How long a second start waits for the first to answer.
constexpr int kHandOverMs = 10000;

// Set once the main window has closed: waiting requests give up.
bool gShuttingDown = false;

SignalWatch& Watch() {
  static SignalWatch watch;
  return watch;
}

}  // namespace

void CatchTerminationSignals() {
  if (gSignalPipe[0] >= 0) return;
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

void CloseOnTerminationSignals(THoofdscherm* window) {
  SignalWatch& watch = Watch();
  watch.notifier.reset();
  watch.window = window;
  if (window == nullptr || gSignalPipe[0] < 0) return;
  watch.notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(watch.notifier.get(), &QSocketNotifier::activated, [] {
    DrainSignalPipe();
    SignalWatch& w = Watch();
    if (w.window) w.window->Guarded([&w] { w.window->Sluirten1Click(); });
  });
}

int RunMainWindow(const THoofdscherm::Attach& attach, const StartupErrorDisplay& showError, bool hidden) {
  std::unique_ptr<THoofdscherm> window;
  try {
    window = std::make_unique<THoofdscherm>(attach);
  } catch (const std::exception& e) {
    if (showError) showError(e.what());
    return 1;
  }
  gShuttingDown = false;
  THttpClient::ApplicationTerminated = [] { return gShuttingDown; };
  QObject::connect(window.get(), &THoofdscherm::Closed, qApp, [] { gShuttingDown = true; });
  QObject::connect(window.get(), &THoofdscherm::Closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  CloseOnTerminationSignals(window.get());
  if (hidden) {
    window->HideToTray();
  } else {
    window->show();
  }
  int code = QApplication::exec();
  CloseOnTerminationSignals(nullptr);
  THttpClient::ApplicationTerminated = {};
  window.reset();  // saves what the close did not, and writes the settings file
  return code;
}

std::unique_ptr<QTranslator> DutchQtTexts() {
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load("qtbase_nl", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return nullptr;
  return translator;
}

int RunProgram(int argc, char** argv, const THoofdscherm::Attach& attach) {
  CatchTerminationSignals();
  // Held until the process ends: the updater waits for that.
  TProgramRunning running(ExecutablePath());
  QFont::insertSubstitution("Arial", "Liberation Sans");
  QApplication application(argc, argv);
  // Regional settings (time separator, weekday names, thousands separator)
  // come from the user's locale.
  std::setlocale(LC_ALL, "");
  QApplication::setApplicationName(kApplicationTitle);
  QApplication::setWindowIcon(ApplicationIcon());
  // Without them the message boxes keep English buttons; the program works on.
  const std::unique_ptr<QTranslator> qtTexts = DutchQtTexts();
  if (qtTexts) QCoreApplication::installTranslator(qtTexts.get());
  // Desktops match the window to its menu entry (and icon) by this name.
  QGuiApplication::setDesktopFileName("ridola-backup");
  // Hiding to the notification area must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);

  TSingleInstance instance(ExecutableFolder());
  if (!instance.First()) {
    if (instance.HandOver(kHandOverMs)) return 0;
    QMessageBox box(QMessageBox::Warning, kApplicationTitle,
                    "Het programma draait al vanuit deze map, maar reageert niet.", QMessageBox::Ok);
    box.exec();
    return 1;
  }
  const bool hidden =
      std::any_of(argv + 1, argv + argc, [](const char* a) { return std::strcmp(a, kTrayOption) == 0; });
  const THoofdscherm::Attach withHandOver = [&instance, &attach](THoofdscherm& window) {
    instance.OnShow = [w = QPointer<THoofdscherm>(&window)] {
      if (w) w->Guarded([&w] { w->ShowFromTray(); });
    };
    if (attach) attach(window);
  };
  return RunMainWindow(
      withHandOver,
      [](const std::string& message) {
        QMessageBox box(QMessageBox::Critical, kApplicationTitle, QString::fromStdString(message), QMessageBox::Ok);
        // Log-out or shutdown while the message is up ends the program as well.
        std::unique_ptr<QSocketNotifier> signal;
        if (gSignalPipe[0] >= 0) {
          signal = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
          QObject::connect(signal.get(), &QSocketNotifier::activated, &box, [&box] {
            DrainSignalPipe();
            box.reject();
          });
        }
        box.exec();
      },
      hidden);
}

}  // namespace ridola
