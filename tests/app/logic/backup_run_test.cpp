#include "app/logic/backup_run.h"
#include "platform/ado_errors.h"
#include "tests/support/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ridola {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

TEST(BackupStatement, QuotesTheNameAndThePathAndAsksForChecksums) {
  struct Case {
    std::string database, path, backup, verify;
  } cases[] = {
      {"Suite", "/srv/backup/Export/RIDOLA_1234_maandag.BAK",
       "BACKUP DATABASE [Suite] TO DISK = N'/srv/backup/Export/RIDOLA_1234_maandag.BAK' WITH CHECKSUM",
       "RESTORE VERIFYONLY FROM DISK = N'/srv/backup/Export/RIDOLA_1234_maandag.BAK' WITH CHECKSUM"},
      {"Kovat Ridola-2024", "/b/x.BAK", "BACKUP DATABASE [Kovat Ridola-2024] TO DISK = N'/b/x.BAK' WITH CHECKSUM",
       "RESTORE VERIFYONLY FROM DISK = N'/b/x.BAK' WITH CHECKSUM"},
      {"a]; DROP DATABASE x; --", "/b/x.BAK",
       "BACKUP DATABASE [a]]; DROP DATABASE x; --] TO DISK = N'/b/x.BAK' WITH CHECKSUM",
       "RESTORE VERIFYONLY FROM DISK = N'/b/x.BAK' WITH CHECKSUM"},
      {"Suite", "/b/o'brien/'; SHUTDOWN; --.BAK",
       "BACKUP DATABASE [Suite] TO DISK = N'/b/o''brien/''; SHUTDOWN; --.BAK' WITH CHECKSUM",
       "RESTORE VERIFYONLY FROM DISK = N'/b/o''brien/''; SHUTDOWN; --.BAK' WITH CHECKSUM"},
      {"", "", "BACKUP DATABASE [] TO DISK = N'' WITH CHECKSUM", "RESTORE VERIFYONLY FROM DISK = N'' WITH CHECKSUM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BackupStatement(c.database, c.path), c.backup);
    EXPECT_EQ(VerifyStatement(c.path), c.verify);
  }
  EXPECT_EQ(BackupStatement("a]b", "/b/o'x.BAK", true),
            "BACKUP DATABASE [a]]b] TO DISK = N'/b/o''x.BAK' WITH CHECKSUM, COMPRESSION");
}

// Editions and versions as SERVERPROPERTY gives them.
TEST(CompressesBackups, FollowsTheEditionAndTheVersion) {
  struct Case {
    std::string edition, engineEdition, productVersion;
    bool compresses;
  } cases[] = {
      {"Express Edition (64-bit)", "4", "15.0.2000.5", false},
      {"Express Edition with Advanced Services (64-bit)", "4", "16.0.1000.6", false},
      {"Web Edition (64-bit)", "2", "15.0.2000.5", false},
      {"Standard Edition (64-bit)", "2", "15.0.2000.5", true},
      {"Standard Edition (64-bit)", "2", "10.50.1600.1", true},  // 2008 R2: the first Standard that can
      {"Standard Edition (64-bit)", "2", "10.0.1600.22", false},
      {"Business Intelligence Edition (64-bit)", "2", "12.0.2000.8", true},
      {"Enterprise Edition (64-bit)", "3", "10.0.1600.22", true},
      {"Developer Edition (64-bit)", "3", "16.0.1000.6", true},
      {"Enterprise Evaluation Edition (64-bit)", "3", "13.0.1601.5", true},
      {"Enterprise Edition", "3", "9.00.1399.06", false},  // 2005: no backup compression yet
      {"SQL Azure", "5", "12.0.2000.8", false},
      {"", "", "", false},  // NULL everywhere
      {"Enterprise Edition (64-bit)", "3", "vijftien", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompressesBackups({c.edition, c.engineEdition, c.productVersion}), c.compresses)
        << c.edition << " " << c.engineEdition << " " << c.productVersion;
  }
}

TEST(BackupFileName, JoinsKosIdAndWeekday) {
  EXPECT_EQ(BackupFileName("1234", "Monday"), "RIDOLA_1234_Monday.BAK");
  EXPECT_EQ(BackupFileName("", "maandag"), "RIDOLA__maandag.BAK");
}

TEST(LongDayName, FollowsTheUsersLocale) {
  const double monday = EncodeDate(2025, 12, 8) + 0.5;
  const char* english[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(LongDayName(monday + i, "C"), english[i]);

  // A Dutch locale compiled for this test alone. It is looked up in a child
  // process: setting LOCPATH is not safe beside other threads, and the C
  // library keeps the path it read for good.
  char dirTemplate[] = "/tmp/ridola_locale_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const fs::path dir = dirTemplate;
  const std::string command = "localedef -i nl_NL -f UTF-8 '" + (dir / "nl_NL.UTF-8").string() + "' >/dev/null 2>&1";
  const int rc = std::system(command.c_str());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    setenv("LOCPATH", dir.c_str(), 1);
    const std::string names = LongDayName(monday, "nl_NL.UTF-8") + " " + LongDayName(monday + 6, "nl_NL.UTF-8");
    (void)!write(fds[1], names.data(), names.size());
    _exit(0);
  }
  close(fds[1]);
  std::string names;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) names.append(buffer, n);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  fs::remove_all(dir);
  ASSERT_EQ(rc, 0) << command;
  EXPECT_EQ(names, "maandag zondag");
}

TEST(ConnectionString, CarriesTheFourSettingsQuoted) {
  EXPECT_EQ(ConnectionString("pw", "backup", "Suite", "(local)\\SQLEXPRESS"),
            "Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=backup;"
            "Initial Catalog=Suite;Data Source=(local)\\SQLEXPRESS");
  // A ";" in the password stays inside the password.
  EXPECT_EQ(ConnectionString("pw;Initial Catalog=master", "backup", "Suite", "srv"),
            "Provider=SQLOLEDB.1;Password=\"pw;Initial Catalog=master\";Persist Security Info=True;"
            "User ID=backup;Initial Catalog=Suite;Data Source=srv");
}

// A host with plain values that records what the run did to it.
class FakeHost : public IBackupRunHost {
 public:
  std::string kosId = "1234", database = "Suite", backupMap, weekday = "Monday";
  bool overschrijven = false;
  std::string backupBestand;
  TDateTime now = EncodeDate(2025, 12, 8) + EncodeTime(3, 4, 5, 0);
  bool busy = false, armed = false;
  std::vector<std::string> statements, mails, errors;
  std::function<void(const std::string&)> onExecute;
  bool sqlCompressie = false;
  std::vector<std::optional<std::string>> editionRow;

  std::string KosId() override { return kosId; }
  std::string DatabaseName() override { return database; }
  std::string BackupMap() override { return backupMap; }
  bool Overschrijven() override { return overschrijven; }
  std::string Weekday() override { return weekday; }
  TDateTime Now() override { return now; }
  void SetBackupBestand(const std::string& name) override { backupBestand = name; }
  void SetBusyCursor(bool on) override { busy = on; }
  void PumpMessages() override {}
  void ExecuteStatement(const std::string& sql) override {
    EXPECT_TRUE(busy);
    statements.push_back(sql);
    if (onExecute) onExecute(sql);
  }
  bool SqlCompressie() override { return sqlCompressie; }
  std::vector<std::optional<std::string>> QueryRow(const std::string& sql) override {
    ExecuteStatement(sql);
    return editionRow;
  }
  void ArmFileCheck() override { armed = true; }
  void SendStatusMail(const std::string& status) override { mails.push_back(status); }
  void HandleError(const std::string& message) override { errors.push_back(message); }
};

class RunBackupTest : public ::testing::Test {
 protected:
  void SetUp() override { host.backupMap = dir.string(); }
  // The log's lines, oldest first, without their timestamps.
  std::vector<std::string> Steps() const {
    std::vector<std::string> steps;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) steps.push_back(it->substr(14));
    return steps;
  }

  test::TempFolder temp;
  const fs::path dir = temp.Path();
  FakeHost host;
  std::vector<std::string> lines;  // newest first, as the logbook shows them
  TLogbook log{[this](const std::string& l) { lines.insert(lines.begin(), l); },
               [this](const std::string& t) { lines.assign(1, t); }};
};

TEST_F(RunBackupTest, SuccessfulRunLogsEachStepAndArmsTheFileCheck) {
  const std::string path = (dir / "RIDOLA_1234_Monday.BAK").string();
  const std::optional<TBackupFile> written = RunBackup(host, log);
  const std::string backup = "BACKUP DATABASE [Suite] TO DISK = N'" + path + "' WITH CHECKSUM";
  const std::string verify = "RESTORE VERIFYONLY FROM DISK = N'" + path + "' WITH CHECKSUM";
  EXPECT_THAT(host.statements, ElementsAre(backup, verify));
  EXPECT_THAT(Steps(), ElementsAre(" start backup RIDOLA_1234_Monday.BAK", " start SQL opdracht " + backup,
                                   " einde SQL opdracht ", " start SQL opdracht " + verify, " einde SQL opdracht ",
                                   " start bestandscontrole RIDOLA_1234_Monday.BAK"));
  EXPECT_EQ(host.backupBestand, "RIDOLA_1234_Monday.BAK");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->folder, dir.string());
  EXPECT_EQ(written->name, "RIDOLA_1234_Monday.BAK");
  EXPECT_EQ(written->Path(), path);
  EXPECT_EQ(written->database, "Suite");
  EXPECT_EQ(written->writtenAt, host.now);
  EXPECT_TRUE(written->verified);
  EXPECT_TRUE(host.armed);
  EXPECT_FALSE(host.busy);
  EXPECT_TRUE(host.mails.empty());
  EXPECT_TRUE(host.errors.empty());
}

TEST_F(RunBackupTest, OverschrijvenRemovesOnlyAnExistingFileOfTheDay) {
  const fs::path file = dir / "RIDOLA_1234_Monday.BAK";
  struct Case {
    bool overschrijven, earlierFile, removed;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    lines.clear();
    host.overschrijven = c.overschrijven;
    if (c.earlierFile) std::ofstream(file) << "last week";
    bool existedAtExecute = false;
    host.onExecute = [&](const std::string&) { existedAtExecute = fs::exists(file); };
    RunBackup(host, log);
    EXPECT_EQ(existedAtExecute, c.earlierFile && !c.removed);
    const std::vector<std::string> steps = Steps();
    ASSERT_GE(steps.size(), 2u);
    if (c.removed) {
      EXPECT_EQ(steps[1], " verwijderd vorige backup " + file.string());
    } else {
      EXPECT_EQ(steps[1].rfind(" start SQL opdracht ", 0), 0u);
    }
    fs::remove(file);
  }
}

TEST_F(RunBackupTest, FailedStatementMailsAndReportsAndStopsThere) {
  host.kosId = "";
  host.onExecute = [](const std::string&) { throw std::runtime_error("Database 'Suite' does not exist."); };
  EXPECT_FALSE(RunBackup(host, log).has_value());
  EXPECT_EQ(host.backupBestand, "RIDOLA__Monday.BAK");
  EXPECT_FALSE(host.armed);
  EXPECT_FALSE(host.busy);
  EXPECT_THAT(host.mails, ElementsAre("Mislukt Database 'Suite' does not exist."));
  EXPECT_THAT(host.errors, ElementsAre("Database 'Suite' does not exist."));
  EXPECT_EQ(Steps().size(), 2u);
}

// "Compressie door SQL Server": the edition is asked first, and the server
// compresses where it can; where it cannot or will not, the backup is made
// as before and the program's own compression takes over.
TEST_F(RunBackupTest, SqlCompressieAsksTheEditionAndFallsBackToAPlainBackup) {
  const std::string path = (dir / "RIDOLA_1234_Monday.BAK").string();
  const std::string plain = "BACKUP DATABASE [Suite] TO DISK = N'" + path + "' WITH CHECKSUM";
  const std::string compressed = plain + ", COMPRESSION";
  const std::string verify = "RESTORE VERIFYONLY FROM DISK = N'" + path + "' WITH CHECKSUM";
  const std::string overgeslagen =
      ": de back-up wordt zonder WITH COMPRESSION gemaakt, het programma comprimeert hem zelf (zstd)";
  using Row = std::vector<std::optional<std::string>>;
  const Row standard{"Standard Edition (64-bit)", "2", "15.0.2000.5"};
  struct Case {
    std::string what;
    bool sqlCompressie;
    Row edition;
    int refusal;  // the server's error number for the compressed statement; 0: none
    std::vector<std::string> statements;
    std::vector<std::string> extraLines;  // between "start backup" and the first "start SQL opdracht"
    bool compressedByServer;
  };
  const std::vector<Case> cases = {
      {"off", false, standard, 0, {plain, verify}, {}, false},
      {"standard", true, standard, 0, {EditionQuery(), compressed, verify}, {}, true},
      {"express",
       true,
       {"Express Edition (64-bit)", "4", "15.0.2000.5"},
       0,
       {EditionQuery(), plain, verify},
       {" - SQL Server Express Edition (64-bit) 15.0.2000.5 ondersteunt geen compressie van back-ups" + overgeslagen},
       false},
      {"no answer",
       true,
       {},
       0,
       {EditionQuery(), plain, verify},
       {" - SQL Server (editie onbekend) ondersteunt geen compressie van back-ups" + overgeslagen},
       false},
      {"refused after all", true, standard, 1844, {EditionQuery(), compressed, plain, verify}, {}, false},
      {"uncompressed sets in the file", true, standard, 3098, {EditionQuery(), compressed, plain, verify}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    host.statements.clear();
    host.sqlCompressie = c.sqlCompressie;
    host.editionRow = c.edition;
    host.onExecute = [&](const std::string& sql) {
      if (c.refusal != 0 && sql == compressed) throw EADOError("refused", "42000", c.refusal);
    };
    const std::optional<TBackupFile> written = RunBackup(host, log);
    EXPECT_EQ(host.statements, c.statements);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->compressedByServer, c.compressedByServer);
    EXPECT_TRUE(host.errors.empty());
    std::vector<std::string> expected = {" start backup RIDOLA_1234_Monday.BAK"};
    expected.insert(expected.end(), c.extraLines.begin(), c.extraLines.end());
    const std::vector<std::string> steps = Steps();
    if (c.refusal == 0) {
      expected.push_back(" start SQL opdracht " + c.statements[c.statements.size() - 2]);
    } else {
      const std::string reden = c.refusal == 1844 ? "SQL Server weigert compressie van de back-up (fout 1844)"
                                                  : "het bestand RIDOLA_1234_Monday.BAK bevat back-ups zonder "
                                                    "compressie, SQL Server voegt er geen gecomprimeerde aan toe "
                                                    "(fout 3098)";
      expected.insert(expected.end(), {" start SQL opdracht " + compressed, " - " + reden + overgeslagen,
                                       " start SQL opdracht " + plain});
    }
    expected.push_back(" einde SQL opdracht ");
    ASSERT_GE(steps.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + expected.size()), expected);
    fs::remove(path);
  }
}

// Any other failure of the compressed statement fails the run as before:
// only the two refusals of compression are worth a second statement.
TEST_F(RunBackupTest, OtherFailuresOfTheCompressedBackupAreNotRetried) {
  host.sqlCompressie = true;
  host.editionRow = {"Enterprise Edition (64-bit)", "3", "16.0.1000.6"};
  host.onExecute = [](const std::string& sql) {
    if (sql.starts_with("BACKUP")) throw EADOError("Cannot open backup device.", "42000", 3201);
  };
  EXPECT_FALSE(RunBackup(host, log).has_value());
  ASSERT_EQ(host.statements.size(), 2u);
  EXPECT_THAT(host.statements[1], ::testing::EndsWith("WITH CHECKSUM, COMPRESSION"));
  EXPECT_THAT(host.errors, ElementsAre("Cannot open backup device."));
}

}  // namespace
}  // namespace ridola
