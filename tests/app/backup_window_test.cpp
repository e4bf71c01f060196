// The database handlers of the real window against the SQL Server stand-in,
// reached through the FreeTDS ODBC driver.
#include <QMessageBox>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backup_window_fixture.h"
#include "box_answers.h"
#include "tests/support/matchers.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using namespace test::matchers;

TEST_F(BackupWindowTest, SuccessfulBackupWritesTheFileAndArmsTheFileCheck) {
  THoofdscherm& w = *window;
  ASSERT_EQ(ExportFolder(), folder.Path() + "Export");
  Qt::CursorShape during = Qt::ArrowCursor;
  QTimer::singleShot(0, [&during] {
    if (const QCursor* cursor = QApplication::overrideCursor()) during = cursor->shape();
  });
  w.BackupKnop->click();
  EXPECT_EQ(during, Qt::WaitCursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  const std::string statement = "BACKUP DATABASE [Suite] TO DISK = N'" + ExpectedPath() + "' WITH CHECKSUM";
  const std::string verify = "RESTORE VERIFYONLY FROM DISK = N'" + ExpectedPath() + "' WITH CHECKSUM";
  EXPECT_THAT(
      Unstamped(w.LogboekLines()),
      ElementsAre(" start bestandscontrole " + ExpectedFile(), " einde SQL opdracht ", " start SQL opdracht " + verify,
                  " einde SQL opdracht ", " start SQL opdracht " + statement, " start backup " + ExpectedFile()));
  EXPECT_EQ(SqlServerStandin::CountBackupSets(ExpectedPath()), 1);
  EXPECT_THAT(standin->Journal("backup "), ElementsAre("backup Suite " + ExpectedPath()));
  EXPECT_THAT(standin->Journal("verify "), ElementsAre("verify " + ExpectedPath()));
  EXPECT_EQ(w.FBackupBestand, ExpectedFile());
  EXPECT_EQ(w.FBackupLocatie, ExportFolder());
  EXPECT_TRUE(w.BestandControler->Enabled());
  EXPECT_TRUE(w.ADO.Connected());  // a backup leaves the connection open
  EXPECT_TRUE(MailedStatuses().empty());

  // "SLUITEN" closes it.
  w.Button5->click();
  EXPECT_FALSE(w.ADO.Connected());
}

TEST_F(BackupWindowTest, SameDayBackupsShareOneFileUnlessOverschrijven) {
  struct Case {
    bool overschrijven;
    int setsAfterSecond;
  } cases[] = {{false, 2}, {true, 1}};
  for (const Case& c : cases) {
    THoofdscherm& w = *window;
    fs::remove(ExpectedPath());
    w.Overschrijven->setChecked(c.overschrijven);
    w.BackupKnop->click();
    w.BackupKnop->click();
    EXPECT_EQ(SqlServerStandin::CountBackupSets(ExpectedPath()), c.setsAfterSecond);
    const auto lines = Unstamped(w.LogboekLines());
    const std::string removed = " verwijderd vorige backup " + ExpectedPath();
    // Only the second run found a file to remove.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), removed), c.overschrijven ? 1 : 0);
    if (c.overschrijven) {
      EXPECT_EQ(lines[5], removed);
    }
    w.Logboek->clear();
  }
}

TEST_F(BackupWindowTest, FailedBackupsReportAndKeepTheLastLocation) {
  struct Case {
    const char* name;
    std::string password, database, folder, message;
  } cases[] = {
      {"wrong password", "wrong", "Suite", "", "Login failed for user 'sa'."},
      // The login names the database, so the server refuses the login.
      {"missing database", "Geheim1!", "Elders", "", "Login failed for user 'sa'."},
      {"unwritable folder", "Geheim1!", "Suite", "/nonexistent/ridola", "Cannot open backup device"},
  };
  std::size_t mailed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THoofdscherm& w = *window;
    w.ADO.Close();
    w.FBackupLocatie = "/vorige";
    w.BestandControler->SetEnabled(false);
    w.xPaswoordSQL->setText(QString::fromStdString(c.password));
    w.P_DATABASE->setText(QString::fromStdString(c.database));
    if (!c.folder.empty()) w.BackupMap->SetText(c.folder);
    w.BackupKnop->click();

    ASSERT_NO_FATAL_FAILURE(ExpectFailedRun(mailed));
    const auto lines = w.LogboekLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_THAT(lines[0], HasSubstr(c.message));
    EXPECT_THAT(Unstamped(lines).back(), StartsWith(" start backup RIDOLA_1234_"));
    EXPECT_EQ(w.FBackupLocatie, "/vorige");
    EXPECT_FALSE(fs::exists(ExpectedPath()));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_THAT(MailedStatuses().back(), HasSubstr(c.message));
    EXPECT_THAT(smtp.Mails().back().body, HasSubstr("Back-up locatie: /vorige<BR>"));
    w.Logboek->clear();
    w.BackupMap->SetText(folder.Path() + "Export");
  }
}

// A backup the server finds damaged, while writing it or reading it back,
// is a failure with the server's own text and is never delivered.
TEST_F(BackupWindowTest, DamagedBackupIsReportedAndNotDelivered) {
  struct Case {
    const char* name;
    TdsStandinOptions server;
    int error;  // the server's first error number; 3013 follows
    std::vector<std::string> messages;
  } cases[] = {
      {"page checksum while writing",
       {.pageChecksumFault = true},
       3043,
       {"BACKUP 'Suite' detected an error on page (1:153)", "BACKUP DATABASE is terminating abnormally."}},
      {"damaged backup set",
       {.verifyFault = VerifyFault::Damaged},
       3189,
       {"Damage to the backup set was detected.", "VERIFY DATABASE is terminating abnormally."}},
      {"incorrectly formed media",
       {.verifyFault = VerifyFault::BadMedia},
       3241,
       {"' is incorrectly formed. SQL Server cannot process this media family.",
        "VERIFY DATABASE is terminating abnormally."}},
  };
  std::size_t mailed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.server);
    THoofdscherm& w = *window;
    w.FBackupLocatie = "/vorige";
    w.BackupKnop->click();

    ASSERT_NO_FATAL_FAILURE(ExpectFailedRun(mailed));
    EXPECT_EQ(w.FBackupLocatie, "/vorige");
    EXPECT_TRUE(standin->Journal("verify ").empty());
    const auto errors = standin->Journal("error ");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_THAT(errors[0], StartsWith("error " + std::to_string(c.error) + " "));
    EXPECT_THAT(errors[1], StartsWith("error 3013 "));
    for (const std::string& m : c.messages) EXPECT_THAT(smtp.Mails().back().body, HasSubstr(m));
  }
}

TEST_F(BackupWindowTest, AwkwardSettingsStillWork) {
  TdsStandinOptions options;
  options.password = "pa;ss'Initial Catalog=master";
  options.databases = {"Kovat ]Suite"};
  Open(options);
  THoofdscherm& w = *window;
  const fs::path quoted = fs::path(folder.Path()) / "o'brien; x";
  fs::create_directory(quoted);
  w.BackupMap->SetText(quoted.string());
  w.BackupKnop->click();
  EXPECT_EQ(SqlServerStandin::CountBackupSets(ExpectedPath()), 1) << w.LogboekLines().front();
  EXPECT_THAT(standin->Journal("login "), ElementsAre("login sa Kovat ]Suite"));
  EXPECT_THAT(w.LogboekLines()[4],
              HasSubstr("BACKUP DATABASE [Kovat ]]Suite] TO DISK = N'" + folder.Path() + "o''brien; x/"));
}

TEST_F(BackupWindowTest, DatabaseTestOpensShowsAndCloses) {
  THoofdscherm& w = *window;
  const std::string opened = "Database koppeling|Kovat Ridola SQL werd database met succes geopend";
  // The login pumps the window's events before the box shows: the answers
  // look for it until it comes.
  auto answers = std::make_unique<BoxAnswers>(std::vector{QMessageBox::Ok});
  w.Button3->click();
  EXPECT_THAT(answers->Shown(), ElementsAre(opened));
  EXPECT_FALSE(w.ADO.Connected());
  EXPECT_THAT(standin->Journal("login "), ElementsAre("login sa Suite"));
  EXPECT_TRUE(w.LogboekLines().empty());

  // After a backup the connection is open: the test uses it as it is, even
  // with settings changed meanwhile, and closes it.
  w.BackupKnop->click();
  w.xPaswoordSQL->setText("changed");
  answers = std::make_unique<BoxAnswers>(std::vector{QMessageBox::Ok});
  w.Button3->click();
  EXPECT_THAT(answers->Shown(), ElementsAre(opened));
  EXPECT_EQ(standin->Journal("login ").size(), 2u);
  EXPECT_FALSE(w.ADO.Connected());
}

TEST_F(BackupWindowTest, FailedDatabaseTestAddsItsMessageAndKeepsTheLogbook) {
  THoofdscherm& w = *window;
  w.Log.AddLine("earlier line");
  w.xPaswoordSQL->setText("wrong");
  w.Button3->click();
  const auto lines = w.LogboekLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Unstamped(lines)[0], " fout: Login failed for user 'sa'.");
  EXPECT_EQ(lines[1], "Login failed for user 'sa'.");
  EXPECT_EQ(lines[2], "earlier line");
  EXPECT_FALSE(w.ADO.Connected());
}

}  // namespace
}  // namespace ridola

namespace ridola {
namespace {

// A server that stalls or drops the connection ends the run within the
// time-outs, with the error in the logbook and the connection usable again.
TEST_F(BackupWindowTest, ServerThatStallsOrDropsEndsTheRunWithALogLine) {
  struct Case {
    const char* name;
    TdsStandinOptions server;
  } cases[] = {
      {"login stalls", {.loginFault = TdsFault::Stall}},
      {"login dropped", {.loginFault = TdsFault::Drop}},
      {"backup stalls", {.batchFault = TdsFault::Stall, .faultMatch = "BACKUP"}},
      {"dropped during backup", {.batchFault = TdsFault::Drop, .faultMatch = "BACKUP"}},
      {"dropped mid-answer", {.batchFault = TdsFault::DropMidReply, .faultMatch = "BACKUP"}},
  };
  std::size_t mailed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.server);
    THoofdscherm& w = *window;
    w.ADO.ConnectionTimeout = 1;
    w.ADOCommand.CommandTimeout = 1;
    const auto started = std::chrono::steady_clock::now();
    w.BackupKnop->click();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_NO_FATAL_FAILURE(ExpectFailedRun(mailed));

    // The next run connects afresh.
    standin->SetOptions(TdsStandinOptions{});
    w.Logboek->clear();
    w.BackupKnop->click();
    EXPECT_TRUE(w.BestandControler->Enabled()) << w.LogboekLines().front();
  }
}

}  // namespace
}  // namespace ridola
