// How alive the window stays while the database works: a backup run through
// the real window's button whose BACKUP statement the SQL Server stand-in
// answers only after SECONDS (default 300), against the same window idle
// for IDLE_SECONDS (default 30) in the same run. A 10 ms timer measures its
// own lateness: the longest stall of the event loop, and how often it passed
// 16, 50 and 100 ms. Also the CPU time the wait costs.
// Usage: database_wait_bench [SECONDS] [IDLE_SECONDS]
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/hoofdscherm.h"
#include "bench/bench_support.h"
#include "tests/support/tds_standin_launcher.h"

namespace {

namespace fs = std::filesystem;

using ridola::bench::CpuSeconds;

// A 10 ms timer that records how late each of its shots came.
class LatenessProbe {
 public:
  LatenessProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      if (last_ >= 0) late_.push_back(std::max<qint64>(now - last_ - 10, 0));
      last_ = now;
    });
  }
  void Start() {
    late_.clear();
    last_ = -1;
    clock_.start();
    timer_.start();
  }
  void Stop() { timer_.stop(); }

  void Print(const char* what, double seconds, double cpu) const {
    std::vector<qint64> sorted = late_;
    std::sort(sorted.begin(), sorted.end());
    auto over = [&sorted](qint64 ms) {
      return static_cast<long>(sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), ms));
    };
    const qint64 worst = sorted.empty() ? 0 : sorted.back();
    const qint64 p999 = sorted.empty() ? 0 : sorted[sorted.size() * 999 / 1000];
    std::printf(
        "%-22s %7.1f s  shots %7zu  longest stall %4lld ms  99.9%% %3lld ms  >16 ms %5ld  >50 ms %3ld  "
        ">100 ms %3ld  cpu %.2f s (%.2f%%)\n",
        what, seconds, sorted.size(), static_cast<long long>(worst), static_cast<long long>(p999), over(16), over(50),
        over(100), cpu, 100 * cpu / seconds);
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  std::vector<qint64> late_;
};

}  // namespace

int main(int argc, char** argv) {
  const int statementSeconds = argc > 1 ? std::atoi(argv[1]) : 300;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 30;
  if (statementSeconds <= 0 || idleSeconds <= 0) {
    std::fprintf(stderr, "usage: %s [SECONDS] [IDLE_SECONDS]\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const ridola::bench::ProgramFolder folder("ridola-dbwait-");

  int status = 0;
  {
    ridola::TdsStandinOptions options;
    ridola::SqlServerStandin standin(options);
    ridola::THoofdscherm w;
    w.xLoginServer->setText(QString::fromStdString(standin.DataSource()));
    w.xLoginSQL->setText("sa");
    w.xPaswoordSQL->setText("Geheim1!");
    w.P_DATABASE->setText("Suite");
    w.P_KOSID->setText("1234");
    w.SMTPServer->setText("127.0.0.1");  // nothing listens on port 25: no mail goes out
    w.show();
    // The connection is made before the measurement.
    w.ADOCommand.CommandText = "update constanten set con_backup=getdate()";
    w.ADOCommand.Execute();

    LatenessProbe probe;
    // The idle window, for comparison.
    {
      QElapsedTimer wall;
      QEventLoop loop;  // the application's quit would close the window
      QTimer::singleShot(idleSeconds * 1000, &loop, &QEventLoop::quit);
      const double cpu = CpuSeconds();
      probe.Start();
      wall.start();
      loop.exec();
      probe.Stop();
      probe.Print("idle window", wall.nsecsElapsed() / 1e9, CpuSeconds() - cpu);
    }

    // The backup: only the BACKUP statement is slow, its check answers at once.
    options.replyDelayMs = statementSeconds * 1000;
    standin.SetOptions(options);
    QTimer quick;
    QObject::connect(&quick, &QTimer::timeout, [&] {
      if (standin.Journal("batch BACKUP").empty()) return;
      quick.stop();
      ridola::TdsStandinOptions fast = options;
      fast.replyDelayMs = 0;
      standin.SetOptions(fast);
    });
    quick.start(100);
    QElapsedTimer wall;
    const double cpu = CpuSeconds();
    probe.Start();
    wall.start();
    w.BackupKnop->click();
    probe.Stop();
    probe.Print("backup statement", wall.nsecsElapsed() / 1e9, CpuSeconds() - cpu);
    const std::string top = w.LogboekLines().empty() ? "" : w.LogboekLines().front();
    std::printf("logbook: %s\n", top.c_str());
    if (top.find("start bestandscontrole") == std::string::npos) status = 1;
  }
  return status;
}
