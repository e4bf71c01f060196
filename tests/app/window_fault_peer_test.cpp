// The window's three network paths through the fault proxy, each against
// the real peer: the delivery's upload (pyftpdlib), the status mail after a
// delivery (aiosmtpd) and the update check (Python's http.server). Each cell
// starts as the timer or the user starts it, ends within its time-out plus a
// margin with a message that names the failure, keeps the backup file and
// the settings file as they were, and leaves the window ready: once the
// proxy passes traffic again, the next scheduled backup and its delivery, or
// the next check, go through in the same window.
#include <QCoreApplication>
#include <QMessageBox>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "box_answers.h"
#include "datacenter_window_fixture.h"
#include "tests/support/matchers.h"
#include "tests/support/fault_cells.h"
#include "tests/support/http_peer.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test::matchers;
using test::RandomBytes;
using test::ReadAll;
using namespace test::fault_cells;

// Larger than every socket buffer between window and server, so a stalled
// upload holds the window's writes.
constexpr std::size_t kBackupSize = 24 << 20;

// The proxy stands in front of one of the window's peers.
enum class Path { Delivery, StatusMail, UpdateCheck };

struct WindowFaultCell {
  const char* name;
  Path path;
  FaultPlan plan;  // on the connections to the peer (FTP: the control connection)
  FaultPlan data;  // FTP only: on the data connections
  // What the window tells (the logbook, the failure's mail, a message box)
  // holds this.
  ::testing::Matcher<std::string> message;
};

void PrintTo(const WindowFaultCell& c, std::ostream* os) { *os << c.name; }

class WindowFaults : public DatacenterWindowTest, public ::testing::WithParamInterface<WindowFaultCell> {
 protected:
  // Sets the window's server of the cell's path to the proxy, and the
  // time-outs short.
  void Route(FaultProxy& proxy) {
    THoofdscherm& w = *window;
    const std::string proxied = "127.0.0.1:" + std::to_string(proxy.Port());
    switch (GetParam().path) {
      case Path::Delivery: w.DataCenterFTP->setText(QString::fromStdString(proxied)); break;
      case Path::StatusMail: w.MailSession.port = proxy.Port(); break;
      case Path::UpdateCheck: w.AppUpdate1.UpdateFileURL = "http://" + proxied + "/" + kDescriptor; break;
    }
    w.FTP.SetReadTimeout(kTimeoutMs);
    w.MailSession.readTimeoutMs = kTimeoutMs;
    w.AppUpdate1.ReadTimeoutMs = kTimeoutMs;
  }

  // One run as the program starts it: the file check's tick, or a click on
  // "UPDATE CONTROLE". What the message boxes said goes to `boxes`.
  void RunOnce(std::vector<std::string>& boxes) {
    THoofdscherm& w = *window;
    if (GetParam().path == Path::UpdateCheck) {
      // An error box has Ok only; the question after a check is answered No.
      BoxAnswers answers({QMessageBox::No, QMessageBox::No});
      QTest::mouseClick(w.SpeedButton4, Qt::LeftButton);
      boxes = answers.Shown();
    } else {
      w.BestandControler->OnTimer();
    }
  }

  // The whole settings file as the window writes it now.
  std::string SavedSettings() {
    window->SaveSettings();
    return folder.ReadSettings();
  }

  static constexpr const char* kDescriptor = "liveupdate/RidolaBackup/Updates.txt";
};

TEST_P(WindowFaults, EndInTimeSayWhatBrokeKeepEverythingAndRunAgain) {
  const WindowFaultCell& c = GetParam();
  StartFtp();
  THoofdscherm& w = *window;
  // The update server offers the version that runs: nothing new.
  const std::string site = folder.Path() + "site/";
  fs::create_directories(site + "liveupdate/RidolaBackup");
  test::WriteAll(site + kDescriptor, "[RidolaBackup]\r\nVersion=" + w.AppUpdate1.Version + "\r\n");
  test::HttpPeer http(test::HttpPeer::PythonHttpServer, site);
  const std::uint16_t target = c.path == Path::Delivery     ? ftp->Port()
                               : c.path == Path::StatusMail ? smtp.Port()
                                                            : http.Port();
  FaultProxy proxy(target, c.plan, {.ftp = c.path == Path::Delivery});
  proxy.SetDataPlan(c.data);
  Route(proxy);
  // To the datacenter, removing the local copy once it is proven there; the
  // mail cells deliver nothing but the mail.
  w.ActiesNa->SetItemIndex(c.path == Path::Delivery ? 1 : 0);
  w.VerwijderNaFtp->setChecked(true);
  w.UploadPogingen->setValue(1);
  w.Overschrijven->setChecked(true);
  const std::string bytes = RandomBytes(kBackupSize, 19);
  const std::string local = PlaceBackup(bytes);
  const std::string settings = SavedSettings();
  w.Logboek->clear();

  std::vector<std::string> boxes;
  const auto start = std::chrono::steady_clock::now();
  RunOnce(boxes);
  const auto took = std::chrono::steady_clock::now() - start;
  std::cout << "[ cell     ] " << c.name << " took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs) + kMargin);
  EXPECT_GE(proxy.Faults(), 1);

  // A message of several lines takes as many logbook lines.
  std::string logbook;
  for (const std::string& line : w.LogboekLines()) logbook = line + "\n" + logbook;
  switch (c.path) {
    case Path::Delivery:
      EXPECT_THAT(Unstamped(w.LogboekLines()).front(), StartsWith(" fout: ")) << logbook;
      EXPECT_THAT(logbook, c.message);
      ASSERT_EQ(MailedStatuses(1).size(), 1u);
      EXPECT_THAT(MailedStatuses().front(), StartsWith("Mislukt "));
      EXPECT_THAT(MailedStatuses().front(), c.message);
      break;
    case Path::StatusMail:
      EXPECT_THAT(logbook, HasSubstr(" - fout: "));
      EXPECT_THAT(logbook, c.message);
      // A mail that did not go is never said to have gone.
      EXPECT_THAT(logbook, Not(HasSubstr(" email verzonden")));
      break;
    case Path::UpdateCheck:
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_THAT(boxes.front(), HasSubstr("|Controle op een nieuwe versie mislukt: "));
      EXPECT_THAT(boxes.front(), c.message);
      break;
  }
  EXPECT_TRUE(ReadAll(local) == bytes) << "the backup file changed";
  EXPECT_EQ(SavedSettings(), settings);
  EXPECT_TRUE(w.BackupKnop->isEnabled());
  EXPECT_FALSE(w.FtpBusy());

  // The link passes again: the next run in the same window goes through.
  // What a stalled flow held back reaches the server now; the next run
  // starts once those flows have ended, or the old upload's last bytes would
  // land in the new one's file.
  proxy.PassAll();
  EXPECT_TRUE(proxy.WaitForAllClosed(10s, [] { QCoreApplication::processEvents(); }))
      << "a flow of the failed run is still open";
  w.Logboek->clear();
  boxes.clear();
  if (c.path == Path::UpdateCheck) {
    RunOnce(boxes);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes.front(), HasSubstr("|Er is geen nieuwe versie beschikbaar."));
    return;
  }
  // The scheduler's tick makes the next backup, the file check's delivers it.
  const std::size_t mails = smtp.Mails().size();
  w.AutoBackup->setChecked(true);
  w.FVolgendeBackup = w.Clock() - 1;
  w.BackupRoutine->OnTimer();
  ASSERT_TRUE(w.BestandControler->Enabled()) << w.LogboekLines().front();
  const std::string next = ReadAll(local);
  RunOnce(boxes);
  ASSERT_EQ(MailedStatuses(mails + 1).size(), mails + 1) << w.LogboekLines().front();
  if (c.path == Path::Delivery) {
    EXPECT_EQ(MailedStatuses().back(), "FTP succesvol - " + ExpectedFile());
    EXPECT_TRUE(ftp->ReadFile(ExpectedFile()) == next) << "the upload is not the backup";
    EXPECT_FALSE(fs::exists(local)) << "a proven copy lets the local file go";
  } else {
    EXPECT_EQ(MailedStatuses().back(), "Succesvol");
  }
  EXPECT_THAT(Unstamped(w.LogboekLines()), Contains(StartsWith(" email verzonden aan ")));
  EXPECT_THAT(Unstamped(w.LogboekLines()), Not(Contains(HasSubstr("fout: "))));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowFaults,
    ::testing::Values(
        // The datacenter's FTP server.
        WindowFaultCell{"FtpGreetingStalls", Path::Delivery, {{}, {Kind::Stall, 0}}, {}, HasSubstr("Read timed out.")},
        WindowFaultCell{"FtpUploadStalls",
                        Path::Delivery,
                        {},
                        {{Kind::Stall, kBackupSize * 3 / 10}, {}},
                        HasSubstr("Write timed out.")},
        WindowFaultCell{"FtpUploadReset",
                        Path::Delivery,
                        {},
                        {{Kind::Reset, kBackupSize * 3 / 10}, {}},
                        HasSubstr("Socket Error # 10054")},
        // Noise never forms a reply's last line: the wait for one runs out.
        WindowFaultCell{"FtpLoginReplyTurnsToGarbage",
                        Path::Delivery,
                        {{}, {Kind::Garbage, 0, "230 "}},
                        {},
                        HasSubstr("Read timed out.")},
        // The mail server, for the mail after the delivery.
        WindowFaultCell{
            "SmtpGreetingStalls", Path::StatusMail, {{}, {Kind::Stall, 0}}, {}, HasSubstr("Read timed out.")},
        WindowFaultCell{"SmtpMessageCut",
                        Path::StatusMail,
                        {{Kind::Close, 0, "Subject:"}, {}},
                        {},
                        HasSubstr("Connection Closed Gracefully.")},
        WindowFaultCell{"SmtpMessageReset",
                        Path::StatusMail,
                        {{Kind::Reset, 0, "Subject:"}, {}},
                        {},
                        HasSubstr("Socket Error # 10054")},
        WindowFaultCell{
            "SmtpGreetingGarbage", Path::StatusMail, {{}, {Kind::Garbage, 0}}, {}, HasSubstr("Read timed out.")},
        // The update server.
        WindowFaultCell{
            "HttpDescriptorStalls", Path::UpdateCheck, {{}, {Kind::Stall, 0}}, {}, HasSubstr("Read timed out.")},
        WindowFaultCell{"HttpDescriptorCut",
                        Path::UpdateCheck,
                        {{}, {Kind::Close, 10, "\r\n\r\n"}},
                        {},
                        HasSubstr("onvolledig (10 van ")},
        // Depending on when the reset meets the client, it reads as a reset or
        // as an answer that ended before it began.
        WindowFaultCell{"HttpDescriptorReset",
                        Path::UpdateCheck,
                        {{}, {Kind::Reset, 0}},
                        {},
                        AnyOf(HasSubstr("Connection reset by peer"), HasSubstr("onvolledig (0 bytes ontvangen)"))},
        // Noise never forms a status line: the answer never begins.
        WindowFaultCell{"HttpAnswerIsGarbage",
                        Path::UpdateCheck,
                        {{}, {Kind::Garbage, 0}},
                        {},
                        HasSubstr("onvolledig (0 bytes ontvangen)")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ridola
