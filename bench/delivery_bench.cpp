// One delivery of a backup file to an FTP server through the real window's
// file check handler, as the program does it five minutes after a backup.
// Reports the delivery's wall and CPU time, the program's memory at rest and
// its peak during the delivery, and the longest stall of the window's event
// loop (a 10 ms timer that measures its own lateness). One attempt only: a
// failed upload ends the run with an error instead of pausing for the next
// attempt, and the copy in the server's folder must equal the backup.
// Usage: delivery_bench HOST:PORT USER PASSWORD BACKUP_FILE SERVER_FOLDER
// Environment: RIDOLA_BENCH_COMPRESSIE=0|1|2 ("Geen", "Snel", "Sterk"; the
// server's copy is then decoded before the comparison) and
// RIDOLA_BENCH_LINK_MBIT=N (the upload goes through a proxy that passes N
// Mbit/s each way, like an office uplink).
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/hoofdscherm.h"
#include "bench/bench_support.h"
#include "seal/sealed_file.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/tds_standin_launcher.h"

namespace {

namespace fs = std::filesystem;

using ridola::bench::CpuSeconds;
using ridola::bench::StatusKiB;

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (!fs::exists(b, error) || fs::file_size(a) != fs::file_size(b, error)) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::string p(1 << 20, '\0'), q(1 << 20, '\0');
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || p.compare(0, x.gcount(), q, 0, y.gcount()) != 0) return false;
  }
  return x.eof() && y.eof();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s HOST:PORT USER PASSWORD BACKUP_FILE SERVER_FOLDER\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const fs::path backup = fs::absolute(argv[4]);
  const char* compressie = std::getenv("RIDOLA_BENCH_COMPRESSIE");
  const int level = compressie ? std::atoi(compressie) : 0;
  const fs::path delivered = fs::path(argv[5]) / (backup.filename().string() + (level ? ".zst" : ""));
  const char* mbit = std::getenv("RIDOLA_BENCH_LINK_MBIT");
  std::string server = argv[1];
  std::unique_ptr<ridola::test::FaultProxy> link;
  if (mbit) {
    const auto colon = server.rfind(':');
    link = std::make_unique<ridola::test::FaultProxy>(
        static_cast<std::uint16_t>(std::stoi(server.substr(colon + 1))), ridola::test::FaultPlan{},
        ridola::test::FaultProxyOptions{.ftp = true, .bytesPerSecond = std::stoull(mbit) * 1000000 / 8});
    server = "127.0.0.1:" + std::to_string(link->Port());
  }
  // The program's folder: fresh, beside nothing of the user's.
  const ridola::bench::ProgramFolder folder("ridola-delivery-");

  int status = 0;
  {
    ridola::SqlServerStandin standin;
    ridola::THoofdscherm w;
    w.xLoginServer->setText(QString::fromStdString(standin.DataSource()));
    w.xLoginSQL->setText("sa");
    w.xPaswoordSQL->setText("Geheim1!");
    w.P_DATABASE->setText("Suite");
    w.DataCenterFTP->setText(QString::fromStdString(server));
    w.DataCenterInlognaam->setText(argv[2]);
    w.DataCenterPaswoord->setText(argv[3]);
    w.PASSIVE->setChecked(true);
    w.UploadPogingen->setValue(1);
    w.ActiesNa->SetItemIndex(1);
    w.Compressie->setCurrentIndex(level);  // 0: the raw upload, the backup as it is
    w.SMTPServer->setText("127.0.0.1");    // nothing listens on port 25: the report fails at once
    w.FBackupBestand = backup.filename().string();
    w.FBackupLocatie = backup.parent_path().string();
    w.FBackup = {.folder = w.FBackupLocatie, .name = w.FBackupBestand, .database = "Suite", .verified = true};
    w.show();
    application.processEvents();

    // The stamp's connection is made before the measurement.
    w.ADOCommand.CommandText = "update constanten set con_backup=getdate()";
    w.ADOCommand.Execute();

    QElapsedTimer clock;
    qint64 last = -1;
    qint64 worstLateMs = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      if (last >= 0) worstLateMs = std::max(worstLateMs, now - last - 10);
      last = now;
    });
    clock.start();
    probe.start();
    for (int i = 0; i < 20; ++i) application.processEvents(QEventLoop::AllEvents, 10);

    const long restKiB = StatusKiB("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // peak := now
    const double cpuBefore = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    w.BestandControlerTimer();
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double cpu = CpuSeconds() - cpuBefore;
    const long peakKiB = StatusKiB("VmHWM");
    probe.stop();

    const double mib = fs::file_size(backup) / 1048576.0;
    const std::string top = w.LogboekLines().empty() ? "" : w.LogboekLines().front();
    if (level) std::printf("sent: %.0f MiB\n", fs::file_size(delivered) / 1048576.0);
    std::printf("delivery %.0f MiB: wall %.2f s (%.0f MiB/s), cpu %.2f s\n", mib, seconds, mib / seconds, cpu);
    std::printf("memory: at rest %ld KiB, peak during delivery %ld KiB (+%ld KiB)\n", restKiB, peakKiB,
                peakKiB - restKiB);
    std::printf("event loop: longest stall %lld ms\n", static_cast<long long>(worstLateMs));
    std::printf("logbook: %s\n", top.c_str());
    // Lines 13 and 20, then the failed report: the upload itself went through.
    if (top.find("fout") != std::string::npos && top.find("Socket Error") == std::string::npos) status = 1;
    fs::path copy = delivered;
    if (level) {  // the copy opens to the backup
      copy = fs::path(argv[5]) / "decoded.BAK";
      ridola::UnsealFile(delivered.string(), copy.string(), {});
    }
    if (!SameBytes(backup, copy)) {
      std::fprintf(stderr, "the server's copy %s differs from the backup\n", delivered.c_str());
      status = 1;
    }
  }
  return status;
}
