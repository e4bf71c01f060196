// The delivery after a backup and the restore browser of the real window,
// against pyftpdlib, aiosmtpd and the SQL Server stand-in.
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/logic/delivery.h"
#include "datacenter_window_fixture.h"
#include "box_answers.h"
#include "external_hash.h"
#include "tests/support/matchers.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/ftp_peer.h"
#include "tests/net/scripted_ftp.h"
#include "tests/support/script_server.h"
#include "tests/support/test_certificates.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using namespace test::matchers;
using test::RandomBytes;
using test::ReadAll;
using test::WriteAll;

// Certificates made once for the window's TLS cases (removed at exit).
test::TestCertificates& Certificates() {
  static test::TestCertificates certificates;
  return certificates;
}

TEST_F(DatacenterWindowTest, BackupIsDeliveredStampedMailedAndLoggedForEachAction) {
  struct Case {
    int action;
    bool verwijder;
  } cases[] = {{0, false}, {0, true}, {1, false}, {1, true}, {2, false}, {2, true}};
  StartFtp();
  THoofdscherm& w = *window;
  const std::string vault = folder.Path() + "Kluis";
  std::size_t mails = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("action " + std::to_string(c.action) + (c.verwijder ? " verwijder" : ""));
    fs::remove(ExpectedPath());
    fs::remove(ftp->Root() + ExpectedFile());
    fs::remove(JoinPath(vault, ExpectedFile()));
    w.ActiesNa->SetItemIndex(c.action);
    w.VerwijderNaFtp->setChecked(c.verwijder);
    w.Overschrijven->setChecked(true);
    w.BackupKnop->click();
    ASSERT_TRUE(w.BestandControler->Enabled()) << w.LogboekLines().front();
    const std::string backup = ReadAll(ExpectedPath());
    ASSERT_FALSE(backup.empty());
    const std::string sha1 = test::ExternalHash(ExpectedPath(), THashAlgorithm::kSha1);
    const std::size_t stamps = standin->Journal("update ").size();
    w.Logboek->clear();

    // The timer itself runs the delivery, and switches itself off.
    w.BestandControler->SetInterval(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.BestandControler->Enabled(); }, 20000));
    w.BestandControler->SetInterval(300000);

    EXPECT_EQ(standin->Journal("update ").size(), stamps + 1);
    EXPECT_THAT(standin->Journal("update ").back(), "update constanten con_backup");
    const std::string local = ExpectedPath();
    const std::string ontvangen = " email verzonden aan beheer@klant.nl";
    std::vector<std::string> expected;
    std::string status;
    if (c.action == 0) {
      status = "Succesvol";
      expected = {ontvangen};
    } else if (c.action == 1) {
      status = "FTP succesvol - " + ExpectedFile();
      expected = {" start datacenter overdracht ",
                  " - Verbinding opgebouwd met Kovat Ridola datacenter",
                  " start datacenter overdracht",
                  " einde datacenter overdracht " + local,
                  " kopie gecontroleerd: SHA-1 " + sha1 + ", kopie teruggelezen en gehasht",
                  " - Verbinding verbroken met Kovat Ridola datacenter",
                  ontvangen};
      if (c.verwijder) expected.push_back(" bestand verwijderd " + ExpectedFile());
      EXPECT_EQ(ftp->ReadFile(ExpectedFile()), backup);
    } else {
      const std::string copy = JoinPath(vault, ExpectedFile());
      status = "Kluis export succesvol - " + copy;
      expected = {" start kluis overdracht ", " einde kluis overdracht " + local};
      if (c.verwijder) expected.push_back(" bestand verwijderd " + local);
      expected.push_back(ontvangen);
      EXPECT_EQ(ReadAll(copy), backup);
    }
    EXPECT_THAT(Chronological(), ElementsAreArray(expected));
    mails += 1;
    ASSERT_EQ(MailedStatuses(mails).size(), mails);
    EXPECT_EQ(MailedStatuses().back(), status);
    // Only a delivered file is removed, and only when asked to.
    EXPECT_EQ(fs::exists(local), !(c.verwijder && c.action != 0));
    EXPECT_FALSE(w.FTP.IsConnected());
  }
}

// The window stays editable while the server writes the backup: a folder
// chosen meanwhile is for the next run. The delivery sends, logs and removes
// the file the statement wrote, not a file of that name in the new folder.
TEST_F(DatacenterWindowTest, FolderChangedDuringTheRunDoesNotRedirectTheDelivery) {
  StartFtp();
  THoofdscherm& w = *window;
  const std::string written = ExpectedPath();
  const std::string chosenLater = folder.Path() + "Later";
  const std::string decoy = JoinPath(chosenLater, ExpectedFile());
  fs::create_directories(chosenLater);
  WriteAll(decoy, "een ander bestand van die naam");
  w.ActiesNa->SetItemIndex(1);
  w.VerwijderNaFtp->setChecked(true);
  // The folder changes as soon as the backup statement has named the file.
  const QMetaObject::Connection edit = QObject::connect(w.Logboek, &QPlainTextEdit::textChanged, [&] {
    if (w.LogboekLines().front().find(" start SQL opdracht BACKUP ") != std::string::npos)
      w.BackupMap->SetText(chosenLater);
  });
  w.BackupKnop->click();
  QObject::disconnect(edit);
  ASSERT_EQ(ExportFolder(), chosenLater);
  ASSERT_TRUE(w.BestandControler->Enabled()) << w.LogboekLines().front();
  const std::string backup = ReadAll(written);
  ASSERT_FALSE(backup.empty());

  w.BestandControlerTimer();
  EXPECT_FALSE(w.BestandControler->Enabled());
  EXPECT_EQ(ftp->ReadFile(ExpectedFile()), backup);
  EXPECT_THAT(Chronological(), Contains(" einde datacenter overdracht " + written));
  EXPECT_THAT(MailedStatuses(1), ElementsAre("FTP succesvol - " + ExpectedFile()));
  EXPECT_THAT(smtp.Mails().back().body, HasSubstr("Back-up locatie: " + folder.Path() + "Export<BR>"));
  EXPECT_FALSE(fs::exists(written));
  EXPECT_EQ(ReadAll(decoy), "een ander bestand van die naam");
}

TEST_F(DatacenterWindowTest, UploadReplacesLastWeeksFileInsteadOfExtendingIt) {
  StartFtp();
  THoofdscherm& w = *window;
  w.ActiesNa->SetItemIndex(1);
  ftp->WriteFile(ExpectedFile(), std::string(100000, 'o'));  // last week's file
  const std::string fresh = RandomBytes(70000);
  PlaceBackup(fresh);
  w.BestandControlerTimer();
  EXPECT_EQ(ftp->ReadFile(ExpectedFile()), fresh);
  EXPECT_EQ(MailedStatuses(1).back(), "FTP succesvol - " + ExpectedFile());
}

TEST_F(DatacenterWindowTest, FailedDeliveriesMailTheErrorAndKeepTheLocalFile) {
  struct Case {
    const char* name;
    test::FtpPeerOptions ftpOptions;
    int action;
    std::function<void(THoofdscherm&)> change;
    std::string message;  // start of the error's text
  } cases[] = {
      {"login refused",
       {},
       1,
       [](THoofdscherm& w) { w.DataCenterPaswoord->setText("verkeerd"); },
       "Authentication failed."},
      {"folder missing", {}, 1, [](THoofdscherm& w) { w.FTPDir->setText("/bestaat-niet"); }, "No such file"},
      {"connection dropped mid-upload", {.dropUploadAfter = 200000}, 1, [](THoofdscherm&) {}, ""},
      {"vault folder missing",
       {},
       2,
       [](THoofdscherm& w) { w.BestemmingsMap->SetText(w.BackupMap->Text() + "/bestaat-niet"); },
       "No such file or directory"},
      {"vault folder unwritable",
       {},
       2,
       [](THoofdscherm& w) { w.BestemmingsMap->SetText("/sys"); },
       "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(TdsStandinOptions{});
    StartFtp(c.ftpOptions);
    THoofdscherm& w = *window;
    w.ActiesNa->SetItemIndex(c.action);
    w.VerwijderNaFtp->setChecked(true);
    c.change(w);
    const std::string local = PlaceBackup(RandomBytes(2 << 20));
    const std::size_t before = smtp.Mails().size();
    w.BestandControlerTimer();

    const std::vector<std::string> statuses = MailedStatuses(before + 1);
    ASSERT_EQ(statuses.size(), before + 1);
    const std::string status = statuses.back();
    EXPECT_THAT(status, StartsWith("Mislukt " + c.message));
    EXPECT_GT(status.size(), std::string("Mislukt ").size());
    const std::string message = status.substr(8);
    const std::vector<std::string> lines = Unstamped(w.LogboekLines());
    EXPECT_EQ(lines.front(), " fout: " + message.substr(0, message.find_first_of("\r\n")));
    EXPECT_THAT(lines, Not(testing::Contains(StartsWith(" email verzonden aan"))));
    EXPECT_EQ(ReadAll(local).size(), std::size_t{2} << 20) << "the local file stays";
    EXPECT_FALSE(w.BestandControler->Enabled());
    EXPECT_FALSE(fs::exists(JoinPath(w.BestemmingsMap->Text(), ExpectedFile())));
  }
}

TEST_F(DatacenterWindowTest, UploadToAServerThatStopsReadingEndsWithinTheTimeout) {
  StartFtp({.stallUploadAfter = 1 << 20});
  THoofdscherm& w = *window;
  w.FTP.SetReadTimeout(1000);
  w.UploadPogingen->setValue(1);
  w.ActiesNa->SetItemIndex(1);
  // More than every socket buffer between the two can hold.
  const std::string local = PlaceBackup(RandomBytes(48 << 20));
  // Should the wait never end, the server goes away and so ends the test.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) ftp->Stop();
  });
  const auto start = std::chrono::steady_clock::now();
  w.BestandControlerTimer();
  const auto took = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  EXPECT_LT(took, std::chrono::seconds(15));
  ASSERT_EQ(MailedStatuses(1).size(), 1u);
  EXPECT_THAT(MailedStatuses().front(), StartsWith("Mislukt "));
  EXPECT_THAT(MailedStatuses().front(), HasSubstr("timed out"));
  EXPECT_EQ(fs::file_size(local), std::uintmax_t{48} << 20);
}

TEST_F(DatacenterWindowTest, ClosingTheWindowDuringThePauseEndsTheRetriesAtOnce) {
  StartFtp({.dropUploadAfter = 200000});
  THoofdscherm& w = *window;
  w.ActiesNa->SetItemIndex(1);
  w.VerwijderNaFtp->setChecked(true);
  // The window's own two-minute pause, with the window closed as it begins.
  w.Pauze = [&](int seconds) {
    pauses.push_back(seconds);
    QTimer::singleShot(0, &w, [&w] { w.close(); });
    w.PauzeTotVolgendePoging(seconds);
  };
  const std::string local = PlaceBackup(RandomBytes(2 << 20));
  const auto start = std::chrono::steady_clock::now();
  w.BestandControlerTimer();
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_THAT(pauses, ElementsAre(120));
  std::vector<std::string> attempts;
  for (const std::string& line : Chronological()) {
    if (line.starts_with(" upload ")) attempts.push_back(line.substr(0, line.find(':')));
  }
  EXPECT_THAT(attempts, ElementsAre(" upload onderbroken (poging 1 van 5)"));
  ASSERT_EQ(MailedStatuses(1).size(), 1u);
  EXPECT_THAT(MailedStatuses().front(), StartsWith("Mislukt "));
  EXPECT_THAT(MailedStatuses().front(), HasSubstr("(poging 1 van 5; het programma sluit af)"));
  EXPECT_EQ(ReadAll(local).size(), std::size_t{2} << 20) << "the local file stays";
}

TEST_F(DatacenterWindowTest, UploadCutAtThirtyAndNinetyPercentResumesAndReportsWhatItProved) {
  // The proxy cuts the upload's data connection after 30 % of the file; the
  // next attempt continues there and is cut at 90 %; the third completes.
  // Only uploads send towards the server on data connections, so the plan
  // can stand for every data connection.
  StartFtp();
  const std::size_t size = 4 << 20;
  using test::Fault;
  test::FaultProxy proxy(ftp->Port(), {}, {.ftp = true});
  // A close (not a reset) leaves the server every byte forwarded, so the
  // attempts continue exactly at the cuts.
  proxy.SetDataPlan({.toServer = {Fault::Kind::Close, size * 3 / 10}});
  THoofdscherm& w = *window;
  w.DataCenterFTP->setText(QString::fromStdString("127.0.0.1:" + std::to_string(proxy.Port())));
  w.Pauze = [&](int seconds) {
    pauses.push_back(seconds);
    if (pauses.size() == 1) proxy.SetDataPlan({.toServer = {Fault::Kind::Close, size * 9 / 10 - size * 3 / 10}});
    if (pauses.size() == 2) proxy.SetDataPlan({});
  };
  w.ActiesNa->SetItemIndex(1);
  w.VerwijderNaFtp->setChecked(true);
  const std::string bytes = RandomBytes(size, 11);
  const std::string local = PlaceBackup(bytes);
  const std::string sha1 = test::ExternalHash(local, THashAlgorithm::kSha1);
  w.BestandControlerTimer();

  EXPECT_EQ(proxy.Faults(), 2);
  EXPECT_EQ(ftp->ReadFile(ExpectedFile()), bytes);
  EXPECT_THAT(pauses, ElementsAre(120, 240));
  std::vector<std::string> attempts;
  for (const std::string& line : Chronological()) {
    if (line.starts_with(" upload ")) attempts.push_back(line.substr(0, line.find(':')));
  }
  EXPECT_THAT(attempts,
              ElementsAre(" upload onderbroken (poging 1 van 5)",
                          " upload hervat vanaf " + std::to_string(size * 3 / 10) + " bytes (poging 2 van 5)",
                          " upload onderbroken (poging 2 van 5)",
                          " upload hervat vanaf " + std::to_string(size * 9 / 10) + " bytes (poging 3 van 5)"));
  EXPECT_THAT(Chronological(),
              testing::Contains(" kopie gecontroleerd: SHA-1 " + sha1 + ", kopie teruggelezen en gehasht"));
  ASSERT_EQ(MailedStatuses(1).size(), 1u);
  EXPECT_EQ(MailedStatuses().front(), "FTP succesvol - " + ExpectedFile());
  const std::string mail = smtp.Mails().front().body;
  const std::string lines[] = {"Grootte op de server: " + std::to_string(size) + " bytes<BR>",
                               "Hash: SHA-1 " + sha1 + "<BR>", "Vergeleken door: kopie teruggelezen en gehasht<BR>",
                               "Hervatte pogingen: 2<BR>"};
  for (const std::string& line : lines) EXPECT_THAT(mail, HasSubstr(line));
  EXPECT_FALSE(fs::exists(local)) << "removed once the copy was proven";
}

TEST_F(DatacenterWindowTest, ByteFlippedOnTheWayFailsTheDeliveryAndKeepsTheFile) {
  struct Case {
    const char* name;
    std::vector<std::string> hashCommands;
  } cases[] = {{"read back", {}}, {"server hash", {"XSHA1"}}};
  const std::size_t size = 1 << 20;
  const std::string bytes = RandomBytes(size, 13);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(TdsStandinOptions{});
    StartFtp({.hashCommands = c.hashCommands});
    test::FaultProxy proxy(ftp->Port(), {}, {.ftp = true});
    proxy.SetDataPlan({.toServer = {test::Fault::Kind::Flip, size / 2}});
    THoofdscherm& w = *window;
    w.DataCenterFTP->setText(QString::fromStdString("127.0.0.1:" + std::to_string(proxy.Port())));
    w.ActiesNa->SetItemIndex(1);
    w.VerwijderNaFtp->setChecked(true);
    const std::string local = PlaceBackup(bytes);
    const std::size_t before = smtp.Mails().size();
    w.BestandControlerTimer();

    EXPECT_EQ(proxy.Faults(), 1);
    EXPECT_EQ(ftp->ReadFile(ExpectedFile() + ".upload").size(), size);
    EXPECT_FALSE(fs::exists(ftp->Root() + ExpectedFile())) << "the copy that differs never takes the backup's name";
    ASSERT_EQ(MailedStatuses(before + 1).size(), before + 1);
    EXPECT_THAT(MailedStatuses().back(),
                StartsWith("Mislukt Controle mislukt: de kopie op de server verschilt van het bestand (SHA-1 server "));
    EXPECT_TRUE(pauses.empty()) << "a difference is not sent again";
    EXPECT_EQ(ReadAll(local), bytes) << "the local file stays";
  }
}

TEST_F(DatacenterWindowTest, MissingBackupFileIsReportedOnceAfterAnHour) {
  fakeNow = Monday();
  Open(TdsStandinOptions{});
  THoofdscherm& w = *window;
  w.FBackupBestand = "RIDOLA_1234_maandag.BAK";
  w.FBackupLocatie = "/server/ziet/dit/anders";
  w.FBackup = {.folder = w.FBackupLocatie, .name = w.FBackupBestand, .database = "Suite", .verified = true};
  w.BestandControler->SetEnabled(true);
  const TDateTime start = fakeNow;
  const double kMinute = 1.0 / (24 * 60);
  for (int minutes : {0, 5, 10, 59}) {
    fakeNow = start + minutes * kMinute;
    w.BestandControlerTimer();
  }
  EXPECT_TRUE(w.BestandControler->Enabled());
  EXPECT_TRUE(w.LogboekLines().empty());
  EXPECT_TRUE(MailedStatuses().empty());
  fakeNow = EncodeDate(2025, 12, 8) + EncodeTime(15, 6, 7, 0);
  w.BestandControlerTimer();
  EXPECT_FALSE(w.BestandControler->Enabled());
  const std::string message = "Back-up bestand niet gevonden: /server/ziet/dit/anders/RIDOLA_1234_maandag.BAK";
  EXPECT_THAT(MailedStatuses(1), ElementsAre("Mislukt " + message));
  EXPECT_THAT(w.LogboekLines(), ElementsAre("08-12 15:06:07 fout: " + message));
  // The stamp ran on every tick.
  EXPECT_EQ(standin->Journal("update ").size(), 5u);
}

TEST_F(DatacenterWindowTest, RestoreListShowsParsedNamesSortedWithoutCase) {
  StartFtp({.classicListing = true});
  THoofdscherm& w = *window;
  ftp->WriteFile("b_dinsdag.BAK", std::string(10, 'b'));
  ftp->WriteFile("A_maandag.BAK", std::string(20, 'a'));
  ftp->WriteFile("met spaties erin.BAK", std::string(30, 's'));
  ftp->WriteFile("Zaterdag.bak", std::string(40, 'z'));
  w.GeneralTimer();
  EXPECT_TRUE(w.BtnVerbinden->isEnabled());
  EXPECT_FALSE(w.BtnVerbreken->isEnabled());
  EXPECT_FALSE(w.BtnOphalen->isEnabled());

  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  EXPECT_THAT(RestoreList(), ElementsAre("A_maandag.BAK", "b_dinsdag.BAK", "met spaties erin.BAK", "Zaterdag.bak"));
  EXPECT_THAT(Unstamped(w.LogboekLines()), ElementsAre(" - Verbinding opgebouwd met Kovat Ridola datacenter"));
  w.GeneralTimer();
  EXPECT_FALSE(w.BtnVerbinden->isEnabled());
  EXPECT_TRUE(w.BtnVerbreken->isEnabled());
  EXPECT_TRUE(w.BtnOphalen->isEnabled());

  // The server lists in reverse order: each entry still asks with its own size.
  for (auto [name, size] : {std::pair{"A_maandag.BAK", 20}, {"Zaterdag.bak", 40}, {"met spaties erin.BAK", 30}}) {
    Select(name);
    BoxAnswers boxes({QMessageBox::Yes});
    QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0],
              "Ophalen gegevens|Wenst u " + std::string(name) + " op te halen (" + std::to_string(size) + "bytes )?");
    EXPECT_EQ(boxes.Defaults()[0], QMessageBox::No);
    EXPECT_EQ(ReadAll(RestoreFolder() + name), ftp->ReadFile(name));
  }
  EXPECT_EQ(w.FOverdrachtGrootte, 30);

  QTest::mouseClick(w.BtnVerbreken, Qt::LeftButton);
  EXPECT_TRUE(RestoreList().empty());
  EXPECT_FALSE(w.FTP.IsConnected());
  EXPECT_EQ(Unstamped(w.LogboekLines()).front(), " - Verbinding verbroken met Kovat Ridola datacenter");
}

TEST_F(DatacenterWindowTest, ListingNoParserReadsStillShowsTheNames) {
  // A Unix listing with a line whose date no calendar has (month "Foo").
  // The login every scripted FTP case shares, then the listing.
  const std::string kScript = std::string(test::kLogin) + R"(
    < CWD /
    > 250 ok
    < PASV
    > 227 Entering Passive Mode ({pasv1})
    < LIST
    > 150 here
    @1 > total 2
    @1 > -rw-r--r-- 1 a b 4096 Jan 05 2025 RIDOLA_1234_maandag.BAK
    @1 > -rw-r--r-- 1 a b 4096 Foo 05 2025 RIDOLA_1234_dinsdag.BAK
    @1 close
    > 226 done
  )";
  test::ScriptServer server(kScript);
  THoofdscherm& w = *window;
  w.DataCenterFTP->setText(QString::fromStdString("127.0.0.1:" + std::to_string(server.Port())));
  w.DataCenterTLS->setCurrentIndex(0);  // the script knows no AUTH TLS
  w.DataCenterInlognaam->setText("u");
  w.DataCenterPaswoord->setText("p");
  w.FTPDir->setText("/");
  w.PASSIVE->setChecked(true);
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  EXPECT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
  EXPECT_THAT(RestoreList(), ElementsAre("RIDOLA_1234_dinsdag.BAK", "RIDOLA_1234_maandag.BAK"));
  EXPECT_THAT(Unstamped(w.LogboekLines()), Not(testing::Contains(StartsWith(" fout:"))));
}

TEST_F(DatacenterWindowTest, RestoreQuestionShowsSizesBeyondFourGibibytes) {
  StartFtp({.classicListing = true});
  THoofdscherm& w = *window;
  // Sparse: the server lists the whole size without the disk holding it.
  ftp->WriteFile("RIDOLA_1234_zondag.BAK", "");
  fs::resize_file(ftp->Root() + "RIDOLA_1234_zondag.BAK", (std::uintmax_t{5} << 30) + 7);
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  Select("RIDOLA_1234_zondag.BAK");
  BoxAnswers boxes({QMessageBox::No});
  QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
  EXPECT_THAT(boxes.Shown(),
              ElementsAre("Ophalen gegevens|Wenst u RIDOLA_1234_zondag.BAK op te halen (5368709127bytes )?"));
  EXPECT_EQ(w.FOverdrachtGrootte, 5368709127);
  EXPECT_FALSE(fs::exists(RestoreFolder() + "RIDOLA_1234_zondag.BAK"));
}

TEST_F(DatacenterWindowTest, RestoreOverAnExistingFileAsksFirst) {
  StartFtp();
  THoofdscherm& w = *window;
  const std::string remote = RandomBytes(300000);
  ftp->WriteFile("RIDOLA_1234_woensdag.BAK", remote);
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  const std::string local = RestoreFolder() + "RIDOLA_1234_woensdag.BAK";
  struct Case {
    QMessageBox::StandardButton answer;
    std::vector<std::string> shown;
    std::string after;
  } cases[] = {
      {QMessageBox::No,
       {"Ophalen gegevens|Wenst u RIDOLA_1234_woensdag.BAK op te halen (300000bytes )?",
        "Controle bestanden|Bestand bestaat reeds, toch downloaden?"},
       "oud"},
      {QMessageBox::Yes,
       {"Ophalen gegevens|Wenst u RIDOLA_1234_woensdag.BAK op te halen (300000bytes )?",
        "Controle bestanden|Bestand bestaat reeds, toch downloaden?", "Afgewerkt|Download klaar: " + local},
       remote},
  };
  for (const Case& c : cases) {
    WriteAll(local, "oud");
    Select("RIDOLA_1234_woensdag.BAK");
    BoxAnswers boxes({QMessageBox::Yes, c.answer, QMessageBox::Ok});
    QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
    EXPECT_EQ(boxes.Shown(), c.shown);
    EXPECT_EQ(boxes.Defaults()[1], QMessageBox::No);
    EXPECT_EQ(ReadAll(local), c.after);
  }
  // Declined at the first question: nothing happens.
  Select("RIDOLA_1234_woensdag.BAK");
  WriteAll(local, "oud");
  BoxAnswers boxes({QMessageBox::No});
  QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
  EXPECT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(ReadAll(local), "oud");
}

TEST_F(DatacenterWindowTest, NameWithEightBitBytesIsFetchedFromAServerWithoutUtf8) {
  StartFtp({.utf8Mode = false});
  THoofdscherm& w = *window;
  // On the server's disk: "Back-up " + the bytes 0x80 to 0x9F + ".BAK".
  std::string name = "Back-up ";
  for (int byte = 0x80; byte <= 0x9F; ++byte) name += static_cast<char>(byte);
  name += ".BAK";
  const std::string remote = RandomBytes(10000);
  ftp->WriteFile(name, remote);
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  ASSERT_EQ(w.SQLBestandenFTP->count(), 1) << (w.LogboekLines().empty() ? "" : w.LogboekLines().front());
  // Shown as the 8-bit code page reads it: the euro sign for 0x80.
  const QString shown = w.SQLBestandenFTP->item(0)->text();
  EXPECT_TRUE(shown.startsWith(QString::fromUtf8("Back-up \u20ac")));
  w.SQLBestandenFTP->setCurrentRow(0);
  BoxAnswers boxes({QMessageBox::Yes});
  QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
  EXPECT_EQ(ReadAll(RestoreFolder() + shown.toStdString()), remote);
  EXPECT_THAT(Unstamped(w.LogboekLines()), Not(testing::Contains(StartsWith(" fout:"))));
}

TEST_F(DatacenterWindowTest, ConnectionTheServerDroppedIsReleasedAndTheNextStepGoesOn) {
  // Long enough that a busy machine finishes the connect and listing first
  // (1.5 s was not, once, with two builds under the sanitizers beside it).
  StartFtp({.idleTimeout = 4});
  THoofdscherm& w = *window;
  ftp->WriteFile("RIDOLA_1234_donderdag.BAK", "x");
  TNetIOHandlerTLS& io = test::AttachWatchedHandler(w.FTP);
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  ASSERT_TRUE(w.FTP.IsConnected());
  // The server says goodbye and drops the idle connection. The window's own
  // timers run during the wait and may notice the drop first and close their
  // end: that counts as dropped too.
  const auto dropped = [&] { return !io.SocketOpen() || io.WaitReadable(0); };
  ASSERT_TRUE(QTest::qWaitFor(dropped, 10000));

  w.Logboek->clear();
  QTest::mouseClick(w.BtnVerbreken, Qt::LeftButton);
  EXPECT_FALSE(w.FTP.IsConnected());
  w.GeneralTimer();
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  EXPECT_THAT(RestoreList(), ElementsAre("RIDOLA_1234_donderdag.BAK"));
  EXPECT_THAT(Unstamped(w.LogboekLines()), Not(testing::Contains(StartsWith(" fout:"))));

  // The same for the night's delivery after an afternoon's browsing.
  ASSERT_TRUE(QTest::qWaitFor(dropped, 10000));
  w.ActiesNa->SetItemIndex(1);
  const std::string backup = RandomBytes(5000);
  PlaceBackup(backup);
  w.BestandControlerTimer();
  EXPECT_EQ(MailedStatuses(1).back(), "FTP succesvol - " + ExpectedFile());
  EXPECT_EQ(ftp->ReadFile(ExpectedFile()), backup);
}

TEST_F(DatacenterWindowTest, NothingElseRunsOnTheConnectionWhileATransferRuns) {
  StartFtp();
  THoofdscherm& w = *window;
  const std::string remote = RandomBytes(24 << 20);
  ftp->WriteFile("RIDOLA_1234_vrijdag.BAK", remote);
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  w.ActiesNa->SetItemIndex(1);
  PlaceBackup("backup");
  const std::size_t stamps = standin->Journal("update ").size();

  // Clicks and the delivery's tick arrive while the download pumps messages.
  bool tried = false;
  bool buttonsOff = false;
  QTimer during;
  during.setInterval(1);
  QObject::connect(&during, &QTimer::timeout, [&] {
    if (tried || !w.FtpBusy() || w.pbUpload->value() == 0) return;
    tried = true;
    buttonsOff = !w.BtnVerbinden->isEnabled() && !w.BtnVerbreken->isEnabled() && !w.BtnOphalen->isEnabled();
    QTest::mouseClick(w.BtnVerbreken, Qt::LeftButton);
    w.BtnVerbrekenClick();
    w.BtnVerbindenClick();
    w.BestandControlerTimer();
  });
  during.start();
  Select("RIDOLA_1234_vrijdag.BAK");
  BoxAnswers boxes({QMessageBox::Yes});
  QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
  during.stop();

  ASSERT_TRUE(tried);
  EXPECT_TRUE(buttonsOff);
  EXPECT_EQ(ReadAll(RestoreFolder() + "RIDOLA_1234_vrijdag.BAK"), remote);
  EXPECT_TRUE(w.FTP.IsConnected());
  EXPECT_THAT(RestoreList(), ElementsAre("RIDOLA_1234_vrijdag.BAK"));
  // The tick waited: no stamp, the check still armed, no mail.
  EXPECT_EQ(standin->Journal("update ").size(), stamps);
  EXPECT_TRUE(w.BestandControler->Enabled());
  EXPECT_TRUE(MailedStatuses().empty());
  EXPECT_THAT(Unstamped(w.LogboekLines()), Not(testing::Contains(StartsWith(" fout:"))));
}

// While the delivery uploads the backup file or copies it into the vault, a
// backup run would remove that very file and have the server write a new
// one under its name: the button is off, a click and the handler itself do
// nothing, and the scheduler's tick waits; its next tick after the delivery
// makes the backup.
TEST_F(DatacenterWindowTest, NoBackupStartsWhileTheDeliveryHoldsTheFile) {
  struct Case {
    const char* name;
    int action;
  } cases[] = {{"upload", 1}, {"vault copy", 2}};
  StartFtp();
  THoofdscherm& w = *window;
  w.AutoBackup->setChecked(true);
  w.Overschrijven->setChecked(true);  // a run would remove the file first
  const std::string vaultCopy = JoinPath(w.BestemmingsMap->Text(), ExpectedFile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.ActiesNa->SetItemIndex(c.action);
    const std::string bytes = RandomBytes(24 << 20, 17);
    PlaceBackup(bytes);
    w.FVolgendeBackup = w.Clock() - 1;  // due: an idle tick would start a run
    const TDateTime due = w.FVolgendeBackup;
    const std::size_t backups = standin->Journal("backup ").size();
    const std::size_t mails = smtp.Mails().size();

    // Runs at every pump of the delivery until the file is being sent or copied.
    bool tried = false, buttonOff = false;
    QTimer during;
    during.setInterval(0);
    QObject::connect(&during, &QTimer::timeout, [&] {
      const bool sending = c.action == 1 ? w.pbUpload->value() > 0 : fs::exists(vaultCopy + ".kopie");
      if (tried || !sending) return;
      tried = true;
      buttonOff = !w.BackupKnop->isEnabled();
      QTest::mouseClick(w.BackupKnop, Qt::LeftButton);
      w.BackupKnopClick();
      w.BackupRoutineTimer();
    });
    during.start();
    w.BestandControlerTimer();
    during.stop();

    ASSERT_TRUE(tried);
    EXPECT_TRUE(buttonOff);
    EXPECT_EQ(standin->Journal("backup ").size(), backups) << "a run started during the delivery";
    EXPECT_EQ(w.FVolgendeBackup, due);
    EXPECT_TRUE((c.action == 1 ? ftp->ReadFile(ExpectedFile()) : ReadAll(vaultCopy)) == bytes)
        << "the delivered copy is not the file";
    EXPECT_TRUE(ReadAll(ExpectedPath()) == bytes) << "the local file changed";
    ASSERT_EQ(MailedStatuses(mails + 1).size(), mails + 1);
    EXPECT_THAT(MailedStatuses().back(), Not(StartsWith("Mislukt")));
    EXPECT_TRUE(w.BackupKnop->isEnabled());

    // The scheduler's next tick makes the backup.
    w.BackupRoutineTimer();
    EXPECT_EQ(standin->Journal("backup ").size(), backups + 1);
    EXPECT_GT(w.FVolgendeBackup, due);
    EXPECT_EQ(SqlServerStandin::CountBackupSets(ExpectedPath()), 1) << w.LogboekLines().front();
  }
}

TEST_F(DatacenterWindowTest, PasswordAServerEchoesStaysOutOfLogbookAndMail) {
  // A server that repeats the password in its refusal.
  const char* kScript = R"(
    > 220 ready
    < USER beheer
    > 331 password please
    < PASS Ge!heim-42
    > 530 Login incorrect for beheer/Ge!heim-42, Ge!heim-42 is wrong
  )";
  THoofdscherm& w = *window;
  w.DataCenterInlognaam->setText("beheer");
  w.DataCenterPaswoord->setText("Ge!heim-42");
  w.ActiesNa->SetItemIndex(1);
  for (int round = 0; round < 2; ++round) {
    test::ScriptServer server(kScript);
    w.DataCenterFTP->setText(QString::fromStdString("127.0.0.1:" + std::to_string(server.Port())));
    w.DataCenterTLS->setCurrentIndex(0);  // the script knows no AUTH TLS
    if (round == 0) {
      QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
    } else {
      PlaceBackup("backup");
      w.BestandControlerTimer();
      ASSERT_EQ(MailedStatuses(1).size(), 1u);
      EXPECT_THAT(MailedStatuses().front(), StartsWith("Mislukt Login incorrect for beheer/*****, ***** is wrong"));
    }
    EXPECT_EQ(server.Errors(), "");
    EXPECT_EQ(Unstamped(w.LogboekLines()).front(), " fout: Login incorrect for beheer/*****, ***** is wrong");
    for (const std::string& line : w.LogboekLines()) EXPECT_THAT(line, Not(HasSubstr("heim-42")));
  }
}

TEST_F(DatacenterWindowTest, ProgressBarCoversFilesBeyondTwoGibibytes) {
  THoofdscherm& w = *window;
  struct Case {
    std::int64_t size, done;
  } cases[] = {{1000, 250}, {std::int64_t{5} << 30, std::int64_t{5} << 28}, {INT64_MAX, INT64_MAX / 4}};
  for (const Case& c : cases) {
    w.FOverdrachtGrootte = c.size;
    w.FTPWorkBegin();
    w.FTPWork(c.done);
    EXPECT_GT(w.pbUpload->maximum(), 0);
    EXPECT_NEAR(double(w.pbUpload->value()) / w.pbUpload->maximum(), 0.25, 0.001);
    w.FTPWork(c.size);
    EXPECT_EQ(w.pbUpload->value(), w.pbUpload->maximum());
    w.FTPWorkEnd();
    EXPECT_EQ(w.pbUpload->value(), 0);
  }
}

// The delivery and the restore over FTPS, against a server that refuses data
// connections which do not resume the control connection's TLS session.
TEST_F(DatacenterWindowTest, DeliveryAndRestoreOverFtpsWithTheSessionResumedOnEachDataConnection) {
  const test::CertificateFiles good = Certificates().Good();
  StartFtp({.certificate = good.certificate, .key = good.key, .requireSessionReuse = true});
  THoofdscherm& w = *window;
  w.FTP.TLSOptions.TrustFile = Certificates().Authority();
  EXPECT_EQ(w.DataCenterTLS->currentText(), "TLS vereist");
  w.ActiesNa->SetItemIndex(1);
  const std::string backup = RandomBytes(3 << 20);
  PlaceBackup(backup);
  w.BestandControlerTimer();
  EXPECT_EQ(ftp->ReadFile(ExpectedFile()), backup);
  ASSERT_EQ(MailedStatuses(1).back(), "FTP succesvol - " + ExpectedFile());
  EXPECT_THAT(smtp.Mails().back().data, HasSubstr("<BR><BR>Upload versleuteld: ja (TLS)<BR><BR>"));

  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  ASSERT_TRUE(w.FTP.IsConnected()) << w.LogboekLines().front();
  EXPECT_TRUE(w.FTP.DataProtected());
  EXPECT_THAT(RestoreList(), ElementsAre(ExpectedFile()));
  Select(ExpectedFile());
  BoxAnswers boxes({QMessageBox::Yes});
  QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
  EXPECT_EQ(ReadAll(RestoreFolder() + ExpectedFile()), backup);
  EXPECT_THAT(Unstamped(w.LogboekLines()), Not(testing::Contains(HasSubstr("fout"))));
}

// What the window's encryption choice and pinned fingerprint do on
// "Verbinden": a refusal is one logbook line that says why, before any login.
TEST_F(DatacenterWindowTest, EncryptionChoiceAndPinnedFingerprintDecideTheConnection) {
  const test::CertificateFiles self = Certificates().SelfSigned();
  const test::CertificateFiles good = Certificates().Good();
  // The pin as a user may paste it: lower case, blanks around.
  std::string pasted = "  " + self.fingerprint + " ";
  for (char& c : pasted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    test::FtpPeerOptions served;
    int choice;
    std::string pin;
    bool trust;
    bool connected;
    std::string logged;  // the newest logbook line, without its stamp
  } cases[] = {
      {"self-signed",
       {.certificate = self.certificate, .key = self.key},
       1,
       "",
       false,
       false,
       " fout: The certificate of 127.0.0.1 was refused: it is self-signed and not trusted. SHA-256 fingerprint: " +
           self.fingerprint},
      {"self-signed, pinned",
       {.certificate = self.certificate, .key = self.key},
       2,
       pasted,
       false,
       true,
       " - Verbinding opgebouwd met Kovat Ridola datacenter"},
      {"implicit on its own port",
       {.certificate = good.certificate, .key = good.key, .implicitTLS = true},
       3,
       "",
       true,
       true,
       " - Verbinding opgebouwd met Kovat Ridola datacenter"},
      {"no TLS at the server, when offered",
       {},
       1,
       "",
       false,
       true,
       " - Kovat Ridola datacenter biedt geen TLS aan: verbinding zonder versleuteling"},
      {"no TLS at the server, required",
       {},
       2,
       "",
       false,
       false,
       " fout: The server does not offer TLS: AUTH TLS was answered \"500 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->BtnVerbrekenClick();
    StartFtp(c.served);
    THoofdscherm& w = *window;
    w.DataCenterTLS->setCurrentIndex(c.choice);
    w.DataCenterVingerafdruk->setText(QString::fromStdString(c.pin));
    w.FTP.TLSOptions.TrustFile = c.trust ? Certificates().Authority() : "";
    ftp->WriteFile("RIDOLA_1234_maandag.BAK", "x");
    w.Logboek->clear();
    QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
    EXPECT_EQ(w.FTP.IsConnected(), c.connected);
    EXPECT_EQ(w.FTP.TLSActive(), c.connected && c.served.certificate.size() > 0);
    ASSERT_FALSE(w.LogboekLines().empty());
    const std::vector<std::string> lines = Unstamped(w.LogboekLines());
    if (c.connected) {
      EXPECT_THAT(lines, testing::Contains(c.logged));
      EXPECT_THAT(RestoreList(), ElementsAre("RIDOLA_1234_maandag.BAK"));
    } else {
      EXPECT_THAT(lines.front(), StartsWith(c.logged));
    }
  }
}

// "TLS vereist" against a server that refuses AUTH TLS: neither the user name
// nor the password goes out, and the delivery's mail says why.
TEST_F(DatacenterWindowTest, RequiredTLSNeverSendsTheLoginToAServerWithoutIt) {
  test::ScriptServer server(R"(
    > 220 Ready
    < AUTH TLS
    > 502 Command not implemented
    <eof
  )");
  THoofdscherm& w = *window;
  w.DataCenterFTP->setText(QString::fromStdString("127.0.0.1:" + std::to_string(server.Port())));
  w.DataCenterInlognaam->setText("user");
  w.DataCenterPaswoord->setText("geheim");
  w.DataCenterTLS->setCurrentIndex(2);
  w.FTP.SetReadTimeout(5000);
  w.ActiesNa->SetItemIndex(1);
  PlaceBackup("backup");
  w.BestandControlerTimer();
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Received().find("USER"), std::string::npos) << server.Received();
  EXPECT_EQ(server.Received().find("PASS"), std::string::npos) << server.Received();
  EXPECT_THAT(MailedStatuses(1).back(),
              StartsWith("Mislukt The server does not offer TLS: AUTH TLS was answered \"502 Command not implemented"));
  EXPECT_THAT(smtp.Mails().back().data, HasSubstr("<BR><BR>Upload versleuteld: nee<BR><BR>"));
}

// "TLS indien aangeboden" against a server without TLS delivers in plain text
// and says so: in the logbook and in the report.
TEST_F(DatacenterWindowTest, TLSWhenOfferedDeliversPlainToAServerWithoutItAndSaysSo) {
  StartFtp();
  THoofdscherm& w = *window;
  w.DataCenterTLS->setCurrentIndex(1);
  w.ActiesNa->SetItemIndex(1);
  const std::string backup = RandomBytes(100000);
  PlaceBackup(backup);
  w.BestandControlerTimer();
  EXPECT_EQ(ftp->ReadFile(ExpectedFile()), backup);
  EXPECT_THAT(Unstamped(w.LogboekLines()),
              testing::Contains(" - Kovat Ridola datacenter biedt geen TLS aan: verbinding zonder versleuteling"));
  ASSERT_EQ(MailedStatuses(1).back(), "FTP succesvol - " + ExpectedFile());
  EXPECT_THAT(smtp.Mails().back().data, HasSubstr("<BR><BR>Upload versleuteld: nee<BR><BR>"));
}

}  // namespace
}  // namespace ridola
