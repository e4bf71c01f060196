// The window's datacenter over SFTP, through its handlers, against OpenSSH's
// sshd: the delivery (also resumed through the fault proxy and against a
// server that stalls), its proof, the host key the operator takes over, the
// log-in by password and by the key "SSH-sleutel maken" makes, and the
// restore browser.
#include <QCoreApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "box_answers.h"
#include "datacenter_window_fixture.h"
#include "external_hash.h"
#include "tests/support/fault_cells.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/matchers.h"
#include "tests/support/sshd_peer.h"
#include "tests/support/watchdog.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test::matchers;
using test::RandomBytes;
using test::ReadAll;

class SftpWindowTest : public DatacenterWindowTest {
 protected:
  void StartSftp(test::SshdPeerOptions options = {}) {
    sshd = std::make_unique<test::SshdPeer>(options);
    THoofdscherm& w = *window;
    w.DataCenterProtocol->setCurrentIndex(THoofdscherm::kProtocolSftp);
    SftpAt(sshd->Port());
    w.DataCenterInlognaam->setText(QString::fromStdString(sshd->User()));
    w.DataCenterPaswoord->setText(test::SshdPeer::Password());
    w.FTPDir->setText(QString::fromStdString(sshd->Root()));
    w.DataCenterHostsleutel->setText(QString::fromStdString(sshd->HostKeyFingerprint()));
    w.FTP.SetReadTimeout(5000);
    // The backup goes as it is; the sealed copy's tests choose their own.
    w.Compressie->setCurrentIndex(0);
  }
  void SftpAt(std::uint16_t port) {
    window->DataCenterFTP->setText(QString::fromStdString("127.0.0.1:" + std::to_string(port)));
  }
  // To the datacenter, with the given attempts, the local file removed once
  // proven; the backup's bytes.
  std::string Deliverable(std::size_t size, int attempts, unsigned seed) {
    THoofdscherm& w = *window;
    w.ActiesNa->SetItemIndex(1);
    w.VerwijderNaFtp->setChecked(true);
    w.UploadPogingen->setValue(attempts);
    const std::string bytes = RandomBytes(size, seed);
    PlaceBackup(bytes);
    w.Logboek->clear();
    return bytes;
  }
  std::string Server(const std::string& name) const { return sshd->Root() + name; }
  std::string Logbook() const {
    std::string text;
    for (const std::string& line : Unstamped(window->LogboekLines())) text = line + "\n" + text;
    return text;
  }

  std::unique_ptr<test::SshdPeer> sshd;
};

// The delivery replaces last week's copy (which OpenSSH will not rename
// onto), proves it by reading it back, and says so in the logbook and the
// mail; the connection went encrypted by SSH.
TEST_F(SftpWindowTest, DeliveryReplacesTheCopyAndProvesIt) {
  StartSftp();
  const std::string bytes = Deliverable(3 << 20, 1, 41);
  test::WriteAll(Server(ExpectedFile()), "last week");
  window->BestandControler->OnTimer();
  ASSERT_EQ(MailedStatuses(1).size(), 1u) << Logbook();
  EXPECT_EQ(MailedStatuses().back(), "FTP succesvol - " + ExpectedFile());
  EXPECT_TRUE(ReadAll(Server(ExpectedFile())) == bytes);
  EXPECT_FALSE(fs::exists(Server(ExpectedFile() + ".upload")));
  EXPECT_FALSE(fs::exists(ExpectedPath())) << "a proven copy lets the local file go";
  EXPECT_THAT(Logbook(), HasSubstr("SHA-256 " + test::ExternalHash(Server(ExpectedFile()), THashAlgorithm::kSha256) +
                                   ", kopie teruggelezen en gehasht"));
  EXPECT_THAT(smtp.Mails().back().data, HasSubstr("Upload versleuteld: ja (SSH)"));
  EXPECT_THAT(Logbook(), Not(HasSubstr("fout")));
  EXPECT_FALSE(window->SFTP.Connected()) << "the delivery closes its connection";
}

// The link is cut once mid-upload: the next attempt goes on from what the
// server holds, and the copy is proven whole.
TEST_F(SftpWindowTest, CutDeliveryResumesThroughTheFaultProxy) {
  StartSftp();
  test::FaultProxy proxy(sshd->Port(), {.toServer = {test::Fault::Kind::Reset, 2 << 20}, .connection = 0});
  SftpAt(proxy.Port());
  const std::string bytes = Deliverable(6 << 20, 3, 42);
  window->BestandControler->OnTimer();
  ASSERT_EQ(MailedStatuses(1).size(), 1u) << Logbook();
  EXPECT_EQ(MailedStatuses().back(), "FTP succesvol - " + ExpectedFile());
  EXPECT_TRUE(ReadAll(Server(ExpectedFile())) == bytes);
  EXPECT_EQ(proxy.Faults(), 1);
  EXPECT_THAT(pauses, ElementsAre(120));
  EXPECT_THAT(Logbook(), HasSubstr("upload hervat vanaf "));
  EXPECT_THAT(Logbook(), HasSubstr("(poging 2 van 3)"));
}

// What the server held of the cut upload changed during the pause: the
// read-back finds it, the delivery fails at once with its message, and last
// week's copy keeps its name.
TEST_F(SftpWindowTest, CopyChangedOnTheServerFailsTheProof) {
  StartSftp();
  test::FaultProxy proxy(sshd->Port(), {.toServer = {test::Fault::Kind::Close, 2 << 20}, .connection = 0});
  SftpAt(proxy.Port());
  Deliverable(4 << 20, 3, 43);
  test::WriteAll(Server(ExpectedFile()), "last week");
  window->Pauze = [this](int seconds) {
    pauses.push_back(seconds);
    // The client learns of the cut as soon as the proxy closes; the server
    // may still be writing the requests it was sent, so the byte is flipped
    // in place once it is there.
    EXPECT_TRUE(test::FlipByteOnceWritten(Server(ExpectedFile() + ".upload"), 100));
  };
  window->BestandControler->OnTimer();
  ASSERT_EQ(MailedStatuses(1).size(), 1u) << Logbook();
  EXPECT_THAT(MailedStatuses().back(),
              StartsWith("Mislukt Controle mislukt: de kopie op de server verschilt van het bestand (SHA-256 server "));
  EXPECT_THAT(pauses, ElementsAre(120)) << "no attempt after a mismatch";
  EXPECT_EQ(ReadAll(Server(ExpectedFile())), "last week");
  EXPECT_TRUE(fs::exists(ExpectedPath())) << "an unproven delivery keeps the local file";
}

// The host key as the operator meets it on "Verbinden": without a pin the
// key is shown to be taken over, a changed key is refused with the key it
// is now; neither sends the user's name or password. Taken over, the
// connection lists the folder.
TEST_F(SftpWindowTest, HostKeyIsShownRefusedWhenChangedAndTakenOver) {
  StartSftp();
  THoofdscherm& w = *window;
  const std::string real = sshd->HostKeyFingerprint();
  struct Case {
    const char* name;
    std::string pin;
    std::string logged;
  } cases[] = {
      {"no pin yet", "",
       "De hostsleutel van 127.0.0.1 is nog niet vastgezet: neem haar vingerafdruk over als deze server vertrouwd "
       "is. SHA-256 vingerafdruk: " +
           real},
      {"changed key", "SHA256:" + std::string(43, 'A'),
       "De hostsleutel van 127.0.0.1 is geweigerd: het is niet de vastgezette sleutel. SHA-256 vingerafdruk: " + real},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.DataCenterHostsleutel->setText(QString::fromStdString(c.pin));
    w.Logboek->clear();
    QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
    EXPECT_FALSE(w.Datacenter().Connected());
    ASSERT_FALSE(w.LogboekLines().empty());
    EXPECT_EQ(Unstamped(w.LogboekLines()).front(), " fout: " + c.logged);
  }
  EXPECT_THAT(sshd->Log(), Not(HasSubstr("for " + sshd->User()))) << "the user went to an unaccepted key";

  // The operator takes the fingerprint over, as a user pastes it.
  w.DataCenterHostsleutel->setText(QString::fromStdString("  " + real + " "));
  test::WriteAll(Server("RIDOLA_1234_maandag.BAK"), "x");
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  EXPECT_TRUE(w.Datacenter().Connected()) << Logbook();
  EXPECT_THAT(RestoreList(), ElementsAre("RIDOLA_1234_maandag.BAK"));
  EXPECT_THAT(Unstamped(w.LogboekLines()), Contains(" - Verbinding opgebouwd met Kovat Ridola datacenter"));
}

// A wrong password is the server's refusal, said once; with the key from
// "SSH-sleutel maken" in the server's authorized_keys, the log-in needs no
// password at all.
TEST_F(SftpWindowTest, WrongPasswordIsRefusedAndTheMadeKeyLogsIn) {
  StartSftp({.config = {"PasswordAuthentication yes"}});
  THoofdscherm& w = *window;
  w.DataCenterPaswoord->setText("verkeerd wachtwoord");
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  EXPECT_FALSE(w.Datacenter().Connected());
  EXPECT_EQ(Unstamped(w.LogboekLines()).front(),
            " fout: The SFTP server 127.0.0.1 refused the password of user \"" + sshd->User() + "\".");

  BoxAnswers boxes({QMessageBox::Ok});
  QTest::mouseClick(w.SshSleutelMaken, Qt::LeftButton);
  const std::string key = w.DataCenterSshSleutel->text().toStdString();
  EXPECT_THAT(key, StartsWith("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5"));
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_THAT(boxes.Shown().front(), HasSubstr("SSH-sleutel maken|"));
  EXPECT_THAT(boxes.Shown().front(), HasSubstr(key));
  struct stat info {};
  ASSERT_EQ(::stat((folder.Path() + "RidolaBackup_ed25519").c_str(), &info), 0) << "beside the settings file";
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The operator puts the public key in the account's authorized_keys.
  std::ofstream(fs::path(sshd->ClientKey()).parent_path() / "authorized_keys") << key << "\n";
  w.DataCenterPaswoord->clear();
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  EXPECT_TRUE(w.Datacenter().Connected()) << Logbook();
  EXPECT_THAT(sshd->Log(), HasSubstr("Accepted publickey for " + sshd->User()));
}

// The restore browser over SFTP: the folder's backups without uploads in
// progress; a fetch arrives whole with the progress bar run to its end, and
// one cut midway leaves nothing, not even its ".part".
TEST_F(SftpWindowTest, RestoreBrowserListsAndFetches) {
  StartSftp();
  THoofdscherm& w = *window;
  const std::string bytes = RandomBytes(3 << 20, 44);
  test::WriteAll(Server("RIDOLA_1234_maandag.BAK"), bytes);
  test::WriteAll(Server("RIDOLA_1234_dinsdag.BAK"), "dinsdag");
  test::WriteAll(Server("RIDOLA_1234_woensdag.BAK.upload"), "half");
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  ASSERT_TRUE(w.Datacenter().Connected()) << Logbook();
  EXPECT_THAT(RestoreList(), ElementsAre("RIDOLA_1234_dinsdag.BAK", "RIDOLA_1234_maandag.BAK"));

  // The bar's values on the way: some between empty and full, the highest full.
  int highest = 0, midway = 0;
  QObject::connect(w.pbUpload, &QProgressBar::valueChanged, [&](int value) {
    highest = std::max(highest, value);
    if (value > 0 && value < static_cast<int>(bytes.size())) ++midway;
  });
  Select("RIDOLA_1234_maandag.BAK");
  {
    BoxAnswers boxes({QMessageBox::Yes});
    QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown().front(), "Ophalen gegevens|Wenst u RIDOLA_1234_maandag.BAK op te halen (" +
                                         std::to_string(bytes.size()) + "bytes )?");
  }
  EXPECT_TRUE(ReadAll(RestoreFolder() + "RIDOLA_1234_maandag.BAK") == bytes);
  EXPECT_EQ(highest, static_cast<int>(bytes.size()));
  EXPECT_GT(midway, 0) << "the bar moved only at the end";

  // Through a proxy that closes the link 1 MiB into the file.
  QTest::mouseClick(w.BtnVerbreken, Qt::LeftButton);
  test::FaultProxy proxy(sshd->Port(), {.toClient = {test::Fault::Kind::Close, 1 << 20}});
  SftpAt(proxy.Port());
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  ASSERT_TRUE(w.Datacenter().Connected()) << Logbook();
  Select("RIDOLA_1234_maandag.BAK");
  fs::remove(RestoreFolder() + "RIDOLA_1234_maandag.BAK");
  {
    BoxAnswers boxes({QMessageBox::Yes});
    QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
  }
  EXPECT_THAT(Unstamped(w.LogboekLines()).front(), StartsWith(" fout: Download onvolledig: "));
  EXPECT_FALSE(fs::exists(RestoreFolder() + "RIDOLA_1234_maandag.BAK"));
  EXPECT_FALSE(fs::exists(RestoreFolder() + "RIDOLA_1234_maandag.BAK.part"));
  EXPECT_FALSE(w.Datacenter().Connected());
}

// The server stops taking the upload (its processes stopped) midway: the
// delivery ends at the read time-out with what ran out, the window's events
// run all the while, and the backup stays for the next attempt.
TEST_F(SftpWindowTest, ServerThatStallsMidUploadEndsTheDeliveryInTime) {
  StartSftp();
  THoofdscherm& w = *window;
  w.FTP.SetReadTimeout(test::fault_cells::kTimeoutMs);
  const std::string bytes = Deliverable(24 << 20, 1, 45);
  using Clock = std::chrono::steady_clock;
  Clock::time_point stopped{};
  QObject::connect(w.pbUpload, &QProgressBar::valueChanged, [&](int value) {
    if (stopped == Clock::time_point{} && value >= (4 << 20)) {
      stopped = Clock::now();
      sshd->Pause();
    }
  });
  // The window's events as the user meets them: a 10 ms timer notes the
  // longest time between two of its ticks once the server has stopped.
  Clock::time_point last{};
  Clock::duration longest{};
  QTimer ticks;
  ticks.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    if (stopped != Clock::time_point{} && last >= stopped) longest = std::max(longest, now - last);
    last = now;
  });
  ticks.start(10);
  // Its own bound: past it the server's connections are ended, so a wait
  // that never ends fails here instead of hanging the suite.
  test::Watchdog bound(test::fault_cells::kTimeoutMs * 1ms + 15s, [this] { sshd->Drop(); });
  w.BestandControler->OnTimer();
  const auto end = Clock::now();
  ticks.stop();
  EXPECT_FALSE(bound.Disarm()) << "the wait did not end by itself";
  sshd->Resume();
  ASSERT_NE(stopped, Clock::time_point{}) << "the upload never reached 4 MiB";
  EXPECT_GE(end - stopped, test::fault_cells::kTimeoutMs * 1ms);
  EXPECT_LT(end - stopped, test::fault_cells::kTimeoutMs * 1ms + test::fault_cells::kMargin);
  EXPECT_LT(longest, 250ms) << "the window's events stood still";
  ASSERT_EQ(MailedStatuses(1).size(), 1u);
  EXPECT_THAT(MailedStatuses().back(), AnyOf(HasSubstr("Write timed out."), HasSubstr("Read timed out.")));
  EXPECT_TRUE(ReadAll(ExpectedPath()) == bytes);
  EXPECT_FALSE(w.FtpBusy());
}

}  // namespace
}  // namespace ridola
