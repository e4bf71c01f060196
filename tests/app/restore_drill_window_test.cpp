// The restore drill of the real window on its schedule, with an injected
// clock, against pyftpdlib, aiosmtpd and the SQL Server stand-in: a copy the
// delivery put on the datacenter is fetched, proven, restored under a name
// of its own, checked and removed, and the result mailed; a drill failing at
// any step mails why and leaves the live database, the datacenter's copy and
// the backup folder as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/logic/offsite_copies.h"
#include "datacenter_window_fixture.h"
#include "seal/sealed_file.h"
#include "platform/file_path.h"
#include "tests/support/file_bytes.h"
#include "tests/support/matchers.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using namespace test::matchers;

TDateTime MondayAt(int hour, int minute, int second) {
  return EncodeDate(2025, 12, 8) + EncodeTime(hour, minute, second, 0);
}

class RestoreDrillWindowTest : public DatacenterWindowTest {
 protected:
  void SetUp() override {
    fakeNow = Monday();
    DatacenterWindowTest::SetUp();
  }
  // The server's default folders in the test's own folder; `change` adds to them.
  void OpenWith(const std::function<void(TdsStandinOptions&)>& change = {}) {
    TdsStandinOptions options;
    options.defaultDataPath = folder.Path() + "data/";
    options.defaultLogPath = folder.Path() + "log/";
    fs::create_directories(options.defaultDataPath);
    fs::create_directories(options.defaultLogPath);
    if (change) change(options);
    Open(options);
    StartFtp();
  }
  // A backup by the server, delivered to the datacenter as every night
  // (`remote`: its name there, which says how the delivery encoded it).
  void Deliver(const std::string& remote = {}) {
    THoofdscherm& w = *window;
    mailsBefore = smtp.Mails().size();
    const std::string name = remote.empty() ? ExpectedFile() : remote;
    w.ActiesNa->SetItemIndex(1);
    w.BackupKnop->click();
    ASSERT_TRUE(w.BestandControler->Enabled()) << w.LogboekLines().front();
    w.BestandControlerTimer();
    ASSERT_EQ(MailedStatuses(mailsBefore + 1).back(), "FTP succesvol - " + name);
    delivered = ftp->ReadFile(name);
    ASSERT_FALSE(delivered.empty());
    // Every monday at 22:00.
    w.Hersteltest->setChecked(true);
    w.HersteltestWeken->setValue(1);
    w.HersteltestDag->setCurrentIndex(0);
    w.HersteltestTijdstip->SetTime(EncodeTime(22, 0, 0, 0));
    w.Logboek->clear();
  }
  // The delivered backup sealed with a passphrase, put beside it on the
  // datacenter an hour later and recorded as the delivery records a copy:
  // the newest copy there.
  std::string SealedOffsite(const std::string& passphrase) {
    TSealOptions options;
    options.versleuteling = TVersleuteling::kWachtwoordzin;
    options.passphrase = passphrase;
    options.scryptWorkFactor = 10;
    const std::string sealed = folder.Path() + ExpectedFile() + ".zst.age";
    const TSealResult made = SealFile(ExpectedPath(), sealed, options);
    const std::string name = ExpectedFile() + ".zst.age";
    ftp->WriteFile(name, test::ReadAll(sealed));
    fs::remove(sealed);
    TOffsiteCopy copy{window->DatacenterLocatie(), name, made.encodedSize, THashAlgorithm::kSha256, made.encodedSha256,
                      window->Clock() + 1.0 / 24};
    RecordOffsiteCopy(folder.Path() + kOffsiteCopiesFile, copy);
    return name;
  }
  // Runs the schedule's tick at 22:00:05, when the drill is due.
  void DrillOnSchedule() {
    THoofdscherm& w = *window;
    w.HersteltestRoutineTimer();
    ASSERT_EQ(w.VolgendeHersteltest->text().toStdString(), "08-12-2025 22:00");
    ASSERT_TRUE(standin->Journal("filelist ").empty()) << "not yet due";
    fakeNow = MondayAt(22, 0, 5);
    w.HersteltestRoutineTimer();
    EXPECT_EQ(w.VolgendeHersteltest->text().toStdString(), "15-12-2025 22:00");
  }
  // The drill's mail: its status and the whole body.
  std::string DrillMail(std::string* body = nullptr) const {
    smtp.WaitForMails(mailsBefore + 2);
    const auto mails = smtp.Mails();
    if (mails.size() < mailsBefore + 2) return "(no mail)";
    const std::string& text = mails.back().body;
    if (body != nullptr) *body = text;
    const std::size_t at = text.find("Status hersteltest: ");
    const std::size_t end = text.find("<BR><BR>", at);
    return at == std::string::npos || end == std::string::npos ? "(no status)" : text.substr(at + 20, end - at - 20);
  }
  // What a drill must leave as it found it, whatever happened.
  void ExpectNothingLeftBehind() const {
    bool live = false;
    for (const TdsStandin::Database& d : standin->Databases()) {
      EXPECT_NE(d.name, "Suite_hersteltest");
      live = live || (d.name == "Suite" && !d.restoring);
    }
    EXPECT_TRUE(live) << "the live database";
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(ExportFolder())) files.push_back(entry.path().filename().string());
    EXPECT_THAT(files, ElementsAre(ExpectedFile())) << "the backup folder";
    EXPECT_TRUE(window->Hersteltest->isChecked());
    EXPECT_FALSE(window->Datacenter().Connected());
  }

  std::string delivered;
  std::size_t mailsBefore = 0;  // the mails of the cases before
};

TEST_F(RestoreDrillWindowTest, OnItsScheduleTheOffsiteCopyIsFetchedProvenRestoredCheckedAndRemoved) {
  OpenWith();
  Deliver();
  DrillOnSchedule();

  std::string body;
  EXPECT_EQ(DrillMail(&body), "Hersteltest geslaagd");
  for (const char* step : {"Ophalen: ", "Hash: ", "Terugzetten: ", "Controle: ", "Opruimen: ", "Totaal: "})
    EXPECT_THAT(body, HasSubstr(step));
  EXPECT_THAT(body, HasSubstr("Kopie: " + ExpectedFile() + "<BR>"));
  EXPECT_THAT(body, HasSubstr("Testdatabase: Suite_hersteltest<BR>"));
  const std::string fetched = JoinPath(ExportFolder(), "hersteltest_" + ExpectedFile());
  EXPECT_THAT(standin->Journal("restore "), ElementsAre("restore Suite_hersteltest " + fetched));
  // Files of its own, never the live database's.
  EXPECT_THAT(standin->Journal("batch RESTORE DATABASE"),
              ElementsAre(HasSubstr("MOVE N'Suite' TO N'" + folder.Path() +
                                    "data/Suite_hersteltest.mdf', MOVE "
                                    "N'Suite_log' TO N'" +
                                    folder.Path() + "log/Suite_hersteltest_log.ldf'")));
  EXPECT_THAT(standin->Journal("checkdb "), ElementsAre("checkdb Suite_hersteltest"));
  EXPECT_THAT(standin->Journal("drop "), ElementsAre("drop Suite_hersteltest"));
  EXPECT_EQ(ftp->ReadFile(ExpectedFile()), delivered) << "the datacenter's copy";
  ExpectNothingLeftBehind();
  EXPECT_THAT(Unstamped(window->LogboekLines()), Contains(StartsWith(" - Hersteltest geslaagd (")));
}

TEST_F(RestoreDrillWindowTest, ACopyTheDeliveryCompressedIsProvenAsSentAndDecodedBeforeTheRestore) {
  OpenWith();
  window->Compressie->setCurrentIndex(1);  // "Snel", as a new installation sends
  Deliver(ExpectedFile() + ".zst");
  DrillOnSchedule();

  std::string body;
  EXPECT_EQ(DrillMail(&body), "Hersteltest geslaagd");
  EXPECT_THAT(body, HasSubstr("Kopie: " + ExpectedFile() + ".zst<BR>"));
  EXPECT_THAT(body, HasSubstr("Decoderen: "));
  EXPECT_THAT(standin->Journal("restore "),
              ElementsAre("restore Suite_hersteltest " + JoinPath(ExportFolder(), "hersteltest_" + ExpectedFile())));
  EXPECT_EQ(ftp->ReadFile(ExpectedFile() + ".zst"), delivered) << "the datacenter's copy";
  ExpectNothingLeftBehind();
}

TEST_F(RestoreDrillWindowTest, ASealedCopyIsOpenedWithThePassphraseOfTheSettings) {
  OpenWith();
  Deliver();
  const std::string sealed = SealedOffsite("zeven zeeën");
  window->Wachtwoordzin->setText("zeven zeeën");
  DrillOnSchedule();

  std::string body;
  EXPECT_EQ(DrillMail(&body), "Hersteltest geslaagd");
  EXPECT_THAT(body, HasSubstr("Kopie: " + sealed + "<BR>"));
  EXPECT_THAT(body, HasSubstr("Decoderen: "));
  EXPECT_THAT(standin->Journal("restore "),
              ElementsAre("restore Suite_hersteltest " + JoinPath(ExportFolder(), "hersteltest_" + ExpectedFile())));
  ExpectNothingLeftBehind();
}

TEST_F(RestoreDrillWindowTest, ADrillFailingAtAnyStepMailsWhyAndLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    std::function<void(TdsStandinOptions&)> options;  // before the backup
    std::function<void()> fault;                      // after the delivery
    std::string status;                               // the mail's status starts so
    std::string text;                                 // and holds this
  } cases[] = {
      {"fetch: datacenter gone", {}, [this] { ftp->Stop(); }, "Mislukt Hersteltest Ophalen: ", "Socket Error # 10061"},
      {"hash: the copy changed on the server",
       {},
       [this] {
         std::string changed = delivered;
         changed[changed.size() / 2] ^= 1;
         ftp->WriteFile(ExpectedFile(), changed);
         delivered = changed;
       },
       "Mislukt Hersteltest Hash: ",
       " wijkt af van de vastgelegde "},
      {"decode: another passphrase",
       {},
       [this] {
         SealedOffsite("zeven zeeën");
         window->Wachtwoordzin->setText("acht zeeën");
       },
       "Mislukt Hersteltest Decoderen: ",
       "Wachtwoordzin past niet bij de versleutelde back-up"},
      {"restore: damaged backup",
       {},
       [this] {
         TdsStandinOptions o = standin->Options();
         o.verifyFault = VerifyFault::Damaged;
         standin->SetOptions(o);
       },
       "Mislukt Hersteltest Terugzetten: ",
       "RESTORE detected an error on page"},
      {"restore: the server stalls",
       {},
       [this] {
         TdsStandinOptions o = standin->Options();
         o.batchFault = TdsFault::Stall;
         o.faultMatch = "RESTORE DATABASE";
         standin->SetOptions(o);
         window->HerstelOpdrachtTimeout = 2;
       },
       "Mislukt Hersteltest Terugzetten: ",
       "timeout expired"},
      {"check: consistency errors",
       {},
       [this] {
         // The copy restores with damaged pages.
         TdsStandinOptions o = standin->Options();
         o.damagedDatabases = {"Suite_hersteltest"};
         standin->SetOptions(o);
       },
       "Mislukt Hersteltest Controle: ",
       "Page (1:157) could not be processed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeNow = Monday();
    OpenWith(c.options);
    Deliver();
    if (c.fault) c.fault();
    DrillOnSchedule();

    const std::string status = DrillMail();
    EXPECT_THAT(status, StartsWith(c.status));
    EXPECT_THAT(status, HasSubstr(c.text));
    EXPECT_THAT(Unstamped(window->LogboekLines()), Contains(StartsWith(" fout: " + c.status)));
    if (std::string(c.name) != "fetch: datacenter gone") {
      EXPECT_EQ(ftp->ReadFile(ExpectedFile()), delivered) << "the datacenter's copy";
    }
    ExpectNothingLeftBehind();
  }
}

}  // namespace
}  // namespace ridola
