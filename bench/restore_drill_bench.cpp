// The restore drill of the real window for a backup of a given size (default
// 1 GiB): the SQL Server stand-in writes the backup, the delivery puts it on
// pyftpdlib and records it, then the drill runs on its schedule. Prints the
// time of each of the drill's steps as its mail reports them, the drill's
// wall time, and the longest stall of the window's event loop during the
// drill (a 10 ms timer that measures its own gaps).
// Usage: restore_drill_bench [MiB]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/hoofdscherm.h"
#include "bench/bench_support.h"
#include "platform/executable_folder.h"
#include "tests/support/ftp_peer.h"
#include "tests/support/smtp_peer.h"
#include "tests/support/tds_standin_launcher.h"

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  if (mib <= 0) {
    std::fprintf(stderr, "usage: %s [MiB]\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const ridola::bench::ProgramFolder folder("ridola-drill-");
  const std::string data = ridola::ExecutableFolder() + "data/";
  std::filesystem::create_directories(data);

  int status = 0;
  {
    ridola::TdsStandinOptions options;
    options.backupSetSize = static_cast<std::size_t>(mib) << 20;
    options.defaultDataPath = options.defaultLogPath = data;
    ridola::SqlServerStandin standin(options);
    ridola::test::FtpPeer ftp({.pollSeconds = 0.02});
    ridola::test::SmtpPeer smtp;
    const ridola::TDateTime monday = ridola::EncodeDate(2025, 12, 8) + ridola::EncodeTime(14, 0, 0, 0);
    ridola::TDateTime now = monday;
    ridola::THoofdscherm w([&now](ridola::THoofdscherm& w) { w.Clock = [&now] { return now; }; });
    w.xLoginServer->setText(QString::fromStdString(standin.DataSource()));
    w.xLoginSQL->setText("sa");
    w.xPaswoordSQL->setText("Geheim1!");
    w.P_DATABASE->setText("Suite");
    w.P_KOSID->setText("1234");
    w.DataCenterFTP->setText(QString::fromStdString("127.0.0.1:" + std::to_string(ftp.Port())));
    w.DataCenterInlognaam->setText(ridola::test::FtpPeer::User());
    w.DataCenterPaswoord->setText(ridola::test::FtpPeer::Password());
    w.DataCenterTLS->setCurrentIndex(0);
    w.PASSIVE->setChecked(true);
    w.UploadPogingen->setValue(1);
    w.Compressie->setCurrentIndex(0);  // the backup as the server wrote it
    w.ActiesNa->SetItemIndex(1);
    w.MailSession.port = smtp.Port();
    w.SMTPServer->setText("127.0.0.1");
    w.SMTPTLS->setCurrentIndex(0);
    w.SMTPPostmaster->setText("backup@klant.nl");
    w.Ontvangers->setText("beheer@klant.nl");
    w.Hersteltest->setChecked(true);
    w.HersteltestDag->setCurrentIndex(0);
    w.HersteltestTijdstip->SetTime(ridola::EncodeTime(22, 0, 0, 0));
    w.show();
    application.processEvents();

    w.BackupKnop->click();
    w.BestandControlerTimer();
    if (!smtp.WaitForMails(1, std::chrono::seconds(60))) {
      std::fprintf(stderr, "no delivery: %s\n", w.LogboekLines().empty() ? "" : w.LogboekLines().front().c_str());
      return 1;
    }
    w.HersteltestRoutineTimer();  // reads the schedule: monday 22:00

    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    std::string during;                     // the logbook's top line when the longest stall ended
    std::map<std::string, qint64> perStep;  // the longest stall ending in each step
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 at = clock.elapsed();
      std::string step;
      for (const std::string& line : w.LogboekLines()) {
        if (const std::size_t mark = line.find(" - Hersteltest: "); mark != std::string::npos) {
          step = line.substr(mark + 16);
          break;
        }
      }
      perStep[step] = std::max(perStep[step], at - last);
      if (at - last > longest) {
        longest = at - last;
        during = w.LogboekLines().empty() ? "" : w.LogboekLines().front();
      }
      last = at;
    });
    now = monday + ridola::EncodeTime(8, 0, 5, 0);
    clock.start();
    probe.start();
    w.HersteltestRoutineTimer();
    const double seconds = clock.nsecsElapsed() / 1e9;
    // From the last tick to the end: the drill's mail.
    perStep["de mail"] = std::max(perStep["de mail"], clock.elapsed() - last);
    if (clock.elapsed() - last > longest) {
      longest = clock.elapsed() - last;
      during = "de mail";
    }
    probe.stop();

    if (!smtp.WaitForMails(2, std::chrono::seconds(30))) {
      std::fprintf(stderr, "no drill mail\n");
      return 1;
    }
    std::string body = smtp.Mails().back().body;
    std::printf("restore drill of a %ld MiB backup: wall %.2f s\n", mib, seconds);
    // The mail's lines from the copy's name to the status.
    const std::size_t from = body.find("Kopie: ");
    const std::size_t to = body.find("<BR><BR>", body.find("Status hersteltest: "));
    std::string report = body.substr(from, to - from);
    for (std::size_t at; (at = report.find("<BR>")) != std::string::npos;) report.replace(at, 4, "\n  ");
    std::printf("  %s\n", report.c_str());
    std::printf("event loop: longest stall %lld ms (%s)\n", static_cast<long long>(longest), during.c_str());
    for (const auto& [step, ms] : perStep)
      if (!step.empty()) std::printf("  longest stall in %s: %lld ms\n", step.c_str(), static_cast<long long>(ms));
    if (report.find("Hersteltest geslaagd") == std::string::npos) status = 1;
  }
  return status;
}
