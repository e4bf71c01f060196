// The update as the user meets it, measured (run by bench/update_bench.sh):
//   update_window_bench download dialog|bare URL
//     downloads URL into a temporary program folder with the update download,
//     with the download dialog shown (its progress and timer running) or bare,
//     and prints the CPU seconds (user + system) and wall seconds of the download;
//   update_window_bench handover SITE_DIR BASE_URL PROGRAM UPDATER
//     publishes a release of PROGRAM and UPDATER (padded to 20 MB) in SITE_DIR,
//     runs the window in a program folder of its own, presses "UPDATE CONTROLE"
//     and "Download en installeer", and prints the milliseconds from that press
//     until the new version's window is on screen (needs an X display).
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "app/hoofdscherm.h"
#include "app/program.h"
#include "app/update_user_interface.h"
#include "bench/bench_support.h"
#include "common/hashes.h"
#include "platform/executable_folder.h"
#include "platform/program_lock.h"
#include "platform/pump.h"
#include "tests/support/tar_gz_writer.h"
#include "update/dialogs/app_update_notify_box.h"
#include "update/update_download.h"

namespace {

namespace fs = std::filesystem;
using namespace ridola;
using Clock = std::chrono::steady_clock;

using bench::CpuSeconds;

// A new temporary folder, as a prefix of its files' paths.
std::string TempFolder(const char* prefix) { return bench::TempFolder(prefix).string() + "/"; }

int Download(int argc, char** argv, bool dialog, const std::string& url) {
  QApplication application(argc, argv);
  const std::string folder = TempFolder("ridola-dl-bench-");
  fs::create_directories(folder + "TempDownloads");
  OverrideExecutablePath(folder + "RidolaBackup");
  TDownloadRequest request;
  request.DownloadFileURL = url;
  TUpdateUserInterface ui;
  if (dialog) {
    ui = WindowUpdateUserInterface([] {});
    InstallPumpFunction([] { QCoreApplication::processEvents(); });
  }
  ui.ShowMessage = [](const std::string&, TMessageIcon) {};
  ui.StartProgram = [](const std::string&, const std::string&) {};
  TUpdateDownload download(request, ui);
  const double cpu0 = CpuSeconds();
  const auto wall0 = Clock::now();
  const bool done = download.Run();
  const double cpu = CpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  InstallPumpFunction({});
  fs::remove_all(folder);
  if (!done) {
    std::fprintf(stderr, "download failed: %s\n", download.View().StatusLabel.c_str());
    return 1;
  }
  std::printf("%.3f %.3f\n", cpu, wall);
  return 0;
}

bool NewWindowOnScreen() {
  FILE* pipe = ::popen("xwininfo -root -tree 2>/dev/null", "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  ::pclose(pipe);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"Kovat Ridola Backup Online - v") == std::string::npos) continue;
    std::istringstream words(line);
    std::string id;
    words >> id;
    FILE* info = ::popen(("xwininfo -id " + id + " 2>/dev/null").c_str(), "r");
    if (info == nullptr) continue;
    bool viewable = false;
    while (std::fgets(buffer, sizeof buffer, info)) viewable |= std::strstr(buffer, "IsViewable") != nullptr;
    ::pclose(info);
    if (viewable) return true;
  }
  return false;
}

int Handover(int argc, char** argv, const std::string& site, const std::string& base, const std::string& programFile,
             const std::string& updaterFile) {
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const std::string folder = TempFolder("ridola-handover-bench-");
  fs::copy_file(programFile, folder + "RidolaBackup");
  fs::copy_file(updaterFile, folder + "RidolaUpdater");
  OverrideExecutablePath(folder + "RidolaBackup");
  ::setenv("RIDOLA_UPDATE_HOST", base.c_str(), 1);

  // A release of 20 MB: the program, the updater and incompressible padding.
  const std::string program = test::ReadFile(programFile), updater = test::ReadFile(updaterFile);
  test::WriteTarGz(site + "release.tar.gz",
                   {{"RidolaBackup", program, '0', "", 0755}, {"RidolaUpdater", updater, '0', "", 0755}});
  const auto packed = fs::file_size(site + "release.tar.gz");
  std::string padding(packed < 19'000'000 ? 20'000'000 - packed : 1'000'000, '\0');
  std::mt19937 random(7);
  for (char& c : padding) c = static_cast<char>(random());
  test::WriteTarGz(
      site + "release.tar.gz",
      {{"RidolaBackup", program, '0', "", 0755}, {"RidolaUpdater", updater, '0', "", 0755}, {"padding.bin", padding}});
  const auto archiveSize = fs::file_size(site + "release.tar.gz");
  fs::create_directories(site + "liveupdate/RidolaBackup");
  std::ofstream(site + "liveupdate/RidolaBackup/Updates.txt")
      << "[RidolaBackup]\nVersion=99.0.0.0\nDownloadFileURL=" << base
      << "/release.tar.gz\nSHA1Hash=" << ToHex(Sha1::Of(test::ReadFile(site + "release.tar.gz"))) << "\n";

  auto running = std::make_unique<TProgramRunning>(folder + "RidolaBackup");
  Clock::time_point pressed;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible() || widget->property("answered").toBool()) continue;
      if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        widget->setProperty("answered", true);
        QTimer::singleShot(0, box->button(QMessageBox::Ok), &QAbstractButton::click);
      } else if (auto* notify = dynamic_cast<TAppUpdateNotifyBox*>(widget)) {
        widget->setProperty("answered", true);
        QTimer::singleShot(0, notify->DownloadButton, [&pressed, notify] {
          pressed = Clock::now();
          notify->DownloadButton->click();
        });
      }
    }
  });
  user.start(5);
  RunMainWindow([](THoofdscherm& w) { QTimer::singleShot(0, w.SpeedButton4, &QPushButton::click); }, {});
  user.stop();
  running.reset();  // the program has ended

  int status = 1;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    if (NewWindowOnScreen()) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count();
      std::printf("%lld %llu\n", static_cast<long long>(ms), static_cast<unsigned long long>(archiveSize));
      status = 0;
      break;
    }
    ::usleep(5000);
  }
  if (status != 0) std::fprintf(stderr, "the new version's window did not appear\n");
  test::KillProcessesRunningFrom(folder);
  fs::remove_all(folder);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "download" && argc == 4) return Download(argc, argv, std::string(argv[2]) == "dialog", argv[3]);
  if (mode == "handover" && argc == 6) return Handover(argc, argv, argv[2], argv[3], argv[4], argv[5]);
  std::fprintf(stderr, "usage: %s download dialog|bare URL | handover SITE_DIR BASE_URL PROGRAM UPDATER\n", argv[0]);
  return 2;
}
