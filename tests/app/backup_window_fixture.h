#pragma once
// The real window pointed at a SQL Server stand-in of its own, with the
// database settings filled in.
#include <memory>
#include <string>
#include <vector>

#include "app/backup_run.h"
#include "tests/support/tds_standin_launcher.h"
#include "window_fixture.h"

namespace ridola {

// Log lines without their "dd-mm hh:nn:ss" stamp.
inline std::vector<std::string> Unstamped(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(l.size() >= 14 ? l.substr(14) : l);
  return out;
}

class BackupWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Open(TdsStandinOptions{});
  }

  void Open(TdsStandinOptions options) {
    window.reset();
    standin = std::make_unique<SqlServerStandin>(options);
    THoofdscherm& w = Start([this](THoofdscherm& w) {
      if (fakeNow != 0) w.Clock = [this] { return fakeNow; };
    });
    w.xLoginServer->setText(QString::fromStdString(standin->DataSource()));
    w.xLoginSQL->setText(QString::fromStdString(options.user));
    w.xPaswoordSQL->setText(QString::fromStdString(options.password));
    w.P_DATABASE->setText(QString::fromStdString(options.databases.front()));
    w.P_KOSID->setText("1234");
    w.Logboek->clear();
  }
  std::string ExportFolder() const { return window->BackupMap->Text(); }
  std::string ExpectedFile() const { return "RIDOLA_1234_" + LongDayName(window->Clock()) + ".BAK"; }
  std::string ExpectedPath() const { return TLogbook::JoinPath(ExportFolder(), ExpectedFile()); }

  std::unique_ptr<SqlServerStandin> standin;
  // When set before Open, the window's clock.
  TDateTime fakeNow = 0;
};

}  // namespace ridola
