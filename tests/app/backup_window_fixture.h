#pragma once
// The real window pointed at a SQL Server stand-in of its own, with the
// database settings filled in.
#include <gmock/gmock.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/logic/backup_run.h"
#include "app/logic/status_mail.h"
#include "platform/file_path.h"
#include "tests/support/smtp_peer.h"
#include "tests/support/tds_standin_launcher.h"
#include "window_fixture.h"

namespace ridola {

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
    MailThrough(w, smtp.Port());
    w.Ontvangers->setText("beheer@klant.nl");
    w.Logboek->clear();
    // Upload retries do not wait; the pauses asked for are kept.
    pauses.clear();
    w.Pauze = [this](int seconds) { pauses.push_back(seconds); };
  }
  std::string ExportFolder() const { return window->BackupMap->Text(); }
  std::string ExpectedFile() const { return "RIDOLA_1234_" + LongDayName(window->Clock()) + ".BAK"; }
  std::string ExpectedPath() const { return JoinPath(ExportFolder(), ExpectedFile()); }

  // The status mails' statuses received so far.
  std::vector<std::string> MailedStatuses(std::size_t atLeast = 0) const {
    smtp.WaitForMails(atLeast);
    std::vector<std::string> statuses;
    for (const test::ReceivedMail& mail : smtp.Mails()) {
      const std::size_t at = mail.body.find("Status back-up: ");
      const std::size_t end = mail.body.find("<BR><BR>", at);
      if (at != std::string::npos && end != std::string::npos)
        statuses.push_back(mail.body.substr(at + 16, end - at - 16));
    }
    return statuses;
  }

  // The run just made failed: its first logbook line is an error, nothing
  // is armed for delivery, and one more status mail went out, a "Mislukt "
  // one. `mailed` counts the mails so far.
  void ExpectFailedRun(std::size_t& mailed) const {
    const auto lines = window->LogboekLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], ::testing::HasSubstr(" fout: "));
    EXPECT_FALSE(window->BestandControler->Enabled());  // nothing goes to the datacenter
    const auto statuses = MailedStatuses(mailed + 1);
    ASSERT_EQ(statuses.size(), ++mailed);  // one attempt, and it went out
    EXPECT_THAT(statuses.back(), ::testing::StartsWith("Mislukt "));
  }

  std::unique_ptr<SqlServerStandin> standin;
  test::SmtpPeer smtp;
  std::vector<int> pauses;
  // When set before Open, the window's clock.
  TDateTime fakeNow = 0;
};

}  // namespace ridola
