// "Terugzetten in database" through the window's button, against the SQL
// Server stand-in: a fetched backup back into the server under a new name or
// over the live database, each refusal of the server with its text and
// nothing changed, the cancel during the restore, and the window's events
// running while the server restores.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/database_restore_dialog.h"
#include "backup_window_fixture.h"
#include "stall_meter.h"
#include "platform/file_path.h"
#include "tests/support/file_bytes.h"
#include "tests/support/matchers.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using namespace test::matchers;

// Plays the operator at the restore dialog: each step runs once, when its
// condition holds; a step's action may run the restore, during which later
// steps (the cancel) still get their turn.
class DialogPlayer {
 public:
  struct Step {
    std::function<bool(TDatabaseRestoreDialog&)> when;
    std::function<void(TDatabaseRestoreDialog&)> act;
  };
  explicit DialogPlayer(std::vector<Step> steps) : steps_(std::move(steps)) {
    started_.start();
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Play(); });
    timer_.start();
  }
  std::size_t Played() const { return next_; }

 private:
  void Play() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<TDatabaseRestoreDialog*>(widget);
      if (dialog == nullptr || !dialog->isVisible() || next_ >= steps_.size()) continue;
      // A step whose moment never comes ends the dialog instead of the test run.
      if (started_.elapsed() > 60000 && !dialog->Busy()) {
        ADD_FAILURE() << "step " << next_ << " of the restore dialog never came";
        next_ = steps_.size();
        dialog->done(QDialog::Rejected);
        continue;
      }
      Step& step = steps_[next_];
      if (!step.when(*dialog)) continue;
      ++next_;  // before the action: it may run for a long time
      // Outside this timer's own tick, which Qt never runs twice at once:
      // the later steps must get their turn while this action runs.
      QTimer::singleShot(0, dialog, [&step, dialog] { step.act(*dialog); });
    }
  }
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  QTimer timer_;
  QElapsedTimer started_;
};

bool Idle(TDatabaseRestoreDialog& d) { return !d.Busy(); }
// The file has been read: its files are listed, or the server's refusal shows.
bool Read(TDatabaseRestoreDialog& d) { return !d.Busy() && !d.Status->text().endsWith(" ..."); }

std::string Text(const QLabel* label) { return label->text().toStdString(); }

class DatabaseRestoreWindowTest : public BackupWindowTest {
 protected:
  void SetUp() override {
    fakeNow = Monday();
    WindowTest::SetUp();
    Open(Options());
  }
  // The server's default folders in the test's own folder.
  TdsStandinOptions Options() const {
    TdsStandinOptions options;
    options.defaultDataPath = DataFolder();
    options.defaultLogPath = LogFolder();
    fs::create_directories(DataFolder());
    fs::create_directories(LogFolder());
    return options;
  }
  std::string DataFolder() const { return folder.Path() + "data/"; }
  std::string LogFolder() const { return folder.Path() + "log/"; }
  std::string RestoreFolder() const { return folder.Path() + "Restore/"; }

  // A backup of the live database as the datacenter would give it back: made
  // by the server, then fetched into the Restore folder. The backup itself
  // stays in the backup folder under the same name.
  std::string Fetched() {
    THoofdscherm& w = *window;
    w.BackupKnop->click();
    EXPECT_TRUE(fs::exists(ExpectedPath())) << w.LogboekLines().front();
    const std::string fetched = RestoreFolder() + ExpectedFile();
    fs::copy_file(ExpectedPath(), fetched, fs::copy_options::overwrite_existing);
    w.FLaatstOpgehaald = fetched;
    w.Logboek->clear();
    return fetched;
  }
  // Where the fetched file goes in the backup folder beside the backup of that name.
  std::string Moved() const {
    return JoinPath(ExportFolder(), "RIDOLA_1234_" + LongDayName(Monday()) + "_opgehaald_20251208_140507.BAK");
  }

  struct Outcome {
    bool succeeded = false;
    std::string status;
    std::vector<std::string> moves;  // where the files go, as shown once the name is typed
    int progress = -1;
  };
  // Opens the dialog by its button, sets the database's name (and, when
  // given, the confirmation), lets `change` edit the dialog, then restores
  // and closes it.
  Outcome Restore(const std::string& database, const std::string& typed = {},
                  const std::function<void(TDatabaseRestoreDialog&)>& change = {}) {
    Outcome outcome;
    DialogPlayer player({{Read,
                          [&](TDatabaseRestoreDialog& d) {
                            d.Database->setText(QString::fromStdString(database));
                            for (int row = 0; row < d.Bestanden->rowCount(); ++row)
                              outcome.moves.push_back(d.Bestanden->item(row, 2)->text().toStdString());
                            d.Bevestiging->setText(QString::fromStdString(typed));
                            if (change) change(d);
                            if (d.Terugzetten->isEnabled()) {
                              d.Terugzetten->click();
                            } else {
                              outcome.status = Text(d.Status);
                            }
                          }},
                         {Idle, [&](TDatabaseRestoreDialog& d) {
                            outcome.succeeded = d.Succeeded();
                            if (outcome.status.empty()) outcome.status = Text(d.Status);
                            outcome.progress = d.Voortgang->value();
                            d.Sluiten->click();
                          }}});
    window->BtnTerugzetten->click();
    EXPECT_EQ(player.Played(), 2u);
    return outcome;
  }
};

TEST_F(DatabaseRestoreWindowTest, FetchedFileGoesBackUnderANewNameWithFilesOfItsOwn) {
  struct Case {
    const char* name;
    std::string database;
    std::string fileStem;  // the database's name as part of a file name
  } cases[] = {
      {"plain name", "Suite_kopie", "Suite_kopie"},
      // A name that would end the statement early were it not quoted.
      {"name with quotes", "Kopie]'; DROP DATABASE [Suite]; --", "Kopie]'; DROP DATABASE [Suite]; --"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(ExportFolder());  // the case before moved its file there
    Open(Options());
    const std::string fetched = Fetched();
    const std::string backup = test::ReadAll(ExpectedPath());
    const Outcome outcome = Restore(c.database);

    EXPECT_TRUE(outcome.succeeded) << outcome.status;
    EXPECT_EQ(outcome.status, "Teruggezet in database " + c.database);
    EXPECT_EQ(outcome.progress, 100);
    // Shown as the name was typed: the server's folders, named after the new database.
    EXPECT_THAT(outcome.moves, ElementsAre(DataFolder() + c.fileStem + ".mdf", LogFolder() + c.fileStem + "_log.ldf"));
    // Moved where the server reads, beside the backup of that name, which stays.
    EXPECT_FALSE(fs::exists(fetched));
    EXPECT_EQ(test::ReadAll(Moved()), backup);
    EXPECT_EQ(test::ReadAll(ExpectedPath()), backup);
    EXPECT_THAT(standin->Journal("restore "), ElementsAre("restore " + c.database + " " + Moved()));
    bool found = false, live = false;
    for (const TdsStandin::Database& d : standin->Databases()) {
      if (d.name == c.database) {
        found = true;
        EXPECT_FALSE(d.restoring);
        ASSERT_EQ(d.files.size(), 2u);
        EXPECT_EQ(d.files[0].physicalName, DataFolder() + c.fileStem + ".mdf");
        EXPECT_EQ(d.files[1].physicalName, LogFolder() + c.fileStem + "_log.ldf");
      }
      live = live || (d.name == "Suite" && !d.restoring);
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(live) << "the live database is as it was";
    EXPECT_TRUE(standin->Journal("backup ").size() == 1) << "no safety backup for a new database";
    EXPECT_THAT(Unstamped(window->LogboekLines()),
                ElementsAre(" - Terugzetten in database " + c.database + " geslaagd",
                            " - Terugzetten van " + Moved() + " in database " + c.database,
                            " - Back-up bestand verplaatst naar " + Moved()));
  }
}

TEST_F(DatabaseRestoreWindowTest, OverTheLiveDatabaseOnlyOnceItsNameIsTypedAndAfterASafetyBackup) {
  Fetched();
  // Typed otherwise than the name stands: the button stays off.
  for (const char* typed : {"", "suite", "Suite "}) {
    const Outcome refused = Restore("Suite", typed);
    EXPECT_FALSE(refused.succeeded) << typed;
    EXPECT_TRUE(standin->Journal("restore ").empty()) << typed;
  }
  bool warned = false;
  const Outcome outcome = Restore("Suite", "Suite", [&](TDatabaseRestoreDialog& d) {
    warned = d.Waarschuwing->isVisible() && Text(d.Waarschuwing).find("Dit vervangt de database Suite.") == 0;
  });
  EXPECT_TRUE(warned);
  const std::string safety = JoinPath(ExportFolder(), "Suite_voor_terugzetten_20251208_140507.BAK");
  EXPECT_TRUE(outcome.succeeded) << outcome.status;
  EXPECT_EQ(outcome.status, "Teruggezet in database Suite. Veiligheidskopie: " + safety);
  EXPECT_EQ(SqlServerStandin::CountBackupSets(safety), 1);
  // The check first, then the safety backup and its check, then the restore over it.
  std::vector<std::string> work;
  for (const std::string& line : standin->Journal()) {
    if (line.starts_with("verify ") || line.starts_with("backup ") || line.starts_with("restore "))
      work.push_back(line);
  }
  EXPECT_THAT(work, ElementsAre("backup Suite " + ExpectedPath(), "verify " + ExpectedPath(), "verify " + Moved(),
                                "backup Suite " + safety, "verify " + safety, "restore Suite " + Moved()));
  EXPECT_THAT(standin->Journal("batch RESTORE DATABASE"), ElementsAre(HasSubstr(", REPLACE, CHECKSUM, STATS = 5")));
  EXPECT_THAT(Unstamped(window->LogboekLines()), Contains(" - Veiligheidskopie van Suite: " + safety));
}

TEST_F(DatabaseRestoreWindowTest, EachRefusalOfTheServerShowsItsTextAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(TdsStandinOptions&)> options;
    std::string database, typed;
    std::function<void(TDatabaseRestoreDialog&)> change;
    std::string text;  // in the dialog's status and the logbook
  } cases[] = {
      {"backup of another database",
       [](TdsStandinOptions& o) {
         o.databases = {"Suite", "Archief"};
       },
       "Archief",
       "",
       {},
       "The backup set holds a backup of a database other than the existing 'Archief' database."},
      {"database in use",
       [](TdsStandinOptions& o) { o.databasesInUse = {"Suite"}; },
       "Suite",
       "Suite",
       {},
       "Exclusive access could not be obtained because the database is in use."},
      {"folder the server cannot use", [](TdsStandinOptions&) {}, "Suite_kopie", "",
       [](TDatabaseRestoreDialog& d) { d.Bestanden->item(0, 2)->setText("/bestaat/niet/Suite_kopie.mdf"); },
       "Directory lookup for the file \"/bestaat/niet/Suite_kopie.mdf\" failed with the operating system error "},
      {"file the server cannot open", [](TdsStandinOptions&) {}, "Suite_kopie", "",
       [](TDatabaseRestoreDialog& d) { fs::remove(d.Bestand->currentData().toString().toStdString()); },
       "Cannot open backup device '"},
      {"damaged backup",
       [](TdsStandinOptions& o) { o.verifyFault = VerifyFault::Damaged; },
       "Suite_kopie",
       "",
       {},
       "Damage to the backup set was detected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdsStandinOptions options = Options();
    c.options(options);
    Open(options);
    Fetched();
    const auto before = standin->Databases();
    const Outcome outcome = Restore(c.database, c.typed, c.change);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_THAT(outcome.status, HasSubstr(c.text));
    EXPECT_THAT(Unstamped(window->LogboekLines()).front(), StartsWith(" fout: "));
    const auto after = standin->Databases();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].name, before[i].name);
      EXPECT_FALSE(after[i].restoring) << after[i].name;
    }
    // The server's refusal stands; nobody is put out of the database.
    for (const std::string& batch : standin->Journal("batch ")) {
      EXPECT_THAT(batch, Not(HasSubstr("SINGLE_USER")));
      EXPECT_THAT(batch, Not(HasSubstr("KILL")));
    }
  }
}

TEST_F(DatabaseRestoreWindowTest, AFileTheServerCannotReadIsReportedBeforeAnythingIsChosen) {
  const std::string fetched = RestoreFolder() + "kapot.BAK";
  test::WriteAll(fetched, test::RandomBytes(100000));
  window->FLaatstOpgehaald = fetched;
  std::string status;
  bool offered = true;
  DialogPlayer player({{Read, [&](TDatabaseRestoreDialog& d) {
                          status = Text(d.Status);
                          offered = d.Terugzetten->isEnabled() || d.Bestanden->rowCount() > 0;
                          d.Sluiten->click();
                        }}});
  window->BtnTerugzetten->click();
  EXPECT_THAT(status,
              HasSubstr("The media family on device '" + ExportFolder() + "/kapot.BAK' is incorrectly formed."));
  EXPECT_FALSE(offered);
  EXPECT_TRUE(standin->Journal("restore ").empty());
}

TEST_F(DatabaseRestoreWindowTest, CancelDuringTheRestoreStopsTheStatementAndSaysWhatIsLeft) {
  TdsStandinOptions options = Options();
  options.batchFault = TdsFault::Hang;
  options.faultMatch = "RESTORE DATABASE";
  options.hangAtPercent = 50;
  Open(options);
  // Should the cancel never come, the test still ends.
  window->HerstelOpdrachtTimeout = 20;
  Fetched();
  int progressSeen = -1;
  std::string status;
  std::chrono::steady_clock::time_point cancelledAt, endedAt;
  StallMeter meter;
  DialogPlayer player({{Read,
                        [&](TDatabaseRestoreDialog& d) {
                          d.Database->setText("Suite_kopie");
                          meter.Start();
                          d.Terugzetten->click();
                          meter.Stop();
                        }},
                       // The server's messages reach the bar while it works.
                       {[](TDatabaseRestoreDialog& d) { return d.Busy() && d.Voortgang->value() >= 5; },
                        [&](TDatabaseRestoreDialog& d) {
                          progressSeen = d.Voortgang->value();
                          cancelledAt = std::chrono::steady_clock::now();
                          d.Afbreken->click();
                        }},
                       {Idle, [&](TDatabaseRestoreDialog& d) {
                          status = Text(d.Status);
                          endedAt = std::chrono::steady_clock::now();
                          d.Sluiten->click();
                        }}});
  window->BtnTerugzetten->click();
  // Ended by the cancel, not by the statement's time-out.
  EXPECT_LT(endedAt - cancelledAt, std::chrono::seconds(8));
  EXPECT_GE(progressSeen, 5);
  EXPECT_EQ(status, "Terugzetten afgebroken: de database Suite_kopie is niet volledig teruggezet");
  EXPECT_THAT(standin->Journal(), Contains("cancel"));
  EXPECT_EQ(Unstamped(window->LogboekLines()).front(), " fout: " + status);
  std::cout << "[ stall    ] longest gap of the window's events during the restore: " << meter.Longest().count()
            << " ms\n";
  EXPECT_LT(meter.Longest(), std::chrono::milliseconds(250));
  // The connection of the window itself was never touched.
  EXPECT_FALSE(window->ADO.Aborted());
}

}  // namespace
}  // namespace ridola
