// The window stays live while its FTP or mail client waits on a server that
// has stopped: a 10 ms window timer keeps firing through the whole wait (no
// gap of 100 ms or more, where a frozen window shows no click or repaint),
// and the wait still ends at its own time-out with the time-out's message.
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "datacenter_window_fixture.h"
#include "stall_meter.h"
#include "tests/support/fault_cells.h"
#include "tests/support/matchers.h"
#include "tests/support/test_certificates.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test::matchers;
using namespace test::fault_cells;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Larger than every socket buffer between window and server, so an upload
// the server stops reading holds the window's writes.
constexpr std::size_t kBackupSize = 24 << 20;
// The window keeps its events within 100 ms while a wait pumps every 50 ms;
// the bound leaves room for a busy machine that schedules the test late,
// and a wait that does not pump shows the whole time-out.
constexpr milliseconds kLongestStall{250};

test::TestCertificates& Certificates() {
  static test::TestCertificates certificates;
  return certificates;
}

// What the stopped server no longer does.
enum class Halt {
  UploadReading,     // the FTP server takes 1 MiB of the upload, then reads no more
  RepliesMidUpload,  // the FTP server's replies stop once the upload begins
  MailGreeting,      // the mail server never greets
  Process,           // the FTP server's process is stopped once the upload begins
};

struct StallCell {
  const char* name;
  bool tls;  // the FTP connections
  Halt halt;
  const char* message;
};

void PrintTo(const StallCell& c, std::ostream* os) { *os << c.name; }

// The window's own pump runs in the clients' waits: nothing here installs one.
class WindowStalls : public DatacenterWindowTest, public ::testing::WithParamInterface<StallCell> {};

TEST_P(WindowStalls, TimerKeepsFiringWhileTheClientWaitsAndTheWaitEndsAtItsTimeout) {
  const StallCell& c = GetParam();
  test::FtpPeerOptions served;
  if (c.tls) {
    served.certificate = Certificates().Good().certificate;
    served.key = Certificates().Good().key;
  }
  if (c.halt == Halt::UploadReading) served.stallUploadAfter = 1 << 20;
  StartFtp(served);
  THoofdscherm& w = *window;
  w.FTP.TLSOptions.TrustFile = Certificates().Authority();
  // The control connection (or the mail's) goes through the proxy; data
  // connections go straight to the server.
  const bool mail = c.halt == Halt::MailGreeting;
  FaultPlan plan;
  if (mail) plan.toClient = {Kind::Stall, 0};
  FaultProxy proxy(mail ? smtp.Port() : ftp->Port(), plan);
  if (mail)
    w.MailSession.port = proxy.Port();
  else
    DatacenterAt(w, proxy.Port());
  w.FTP.SetReadTimeout(kTimeoutMs);
  w.MailSession.readTimeoutMs = kTimeoutMs;
  w.ActiesNa->SetItemIndex(mail ? 0 : 1);
  w.UploadPogingen->setValue(1);
  PlaceBackup(test::RandomBytes(kBackupSize, 23));
  w.Logboek->clear();

  // The server stops as the upload's bytes begin to flow (the command and
  // its first reply went through). From there on the window must stay live;
  // before it, making a TLS context (reading the system's certificate
  // store) is work of its own on the window's thread, not a wait.
  StallMeter meter;
  bool halted = false;
  const auto windowWorkBegin = w.FTP.OnWorkBegin;
  w.FTP.OnWorkBegin = [&, windowWorkBegin](TNetComponent* sender, TWorkMode mode, int64_t count) {
    if (mode == wmWrite && !halted) {
      halted = true;
      meter.Mark();
      if (c.halt == Halt::Process) ftp->Pause();
      if (c.halt == Halt::RepliesMidUpload) proxy.FaultOpen({.toClient = {Kind::Stall, 0}});
    }
    windowWorkBegin(sender, mode, count);
  };
  const auto start = Clock::now();
  meter.Start();
  w.BestandControler->OnTimer();
  meter.Stop();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  std::cout << "[ stall    ] " << c.name << ": longest gap " << meter.LongestSinceMark().count()
            << " ms while the upload waits, " << meter.Longest().count() << " ms in the whole run of " << took.count()
            << " ms\n";

  EXPECT_LT(meter.LongestSinceMark(), kLongestStall);
  if (!mail) {
    EXPECT_TRUE(halted) << "the upload never began";
  }
  std::string logbook;
  for (const std::string& line : w.LogboekLines()) logbook = line + "\n" + logbook;
  EXPECT_THAT(logbook, HasSubstr(c.message));
  // One time-out for the stalled step, and each further wait on the stopped
  // peer (the farewell, the TLS close) bounded by one more.
  EXPECT_GE(took, milliseconds(kTimeoutMs));
  EXPECT_LT(took, 3 * milliseconds(kTimeoutMs) + kMargin);
  w.FTP.OnWorkBegin = windowWorkBegin;
  ftp->Resume();
  proxy.PassAll();
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowStalls,
    ::testing::Values(StallCell{"FtpUploadNotRead", false, Halt::UploadReading, "Write timed out."},
                      StallCell{"FtpsUploadNotRead", true, Halt::UploadReading, "Write timed out."},
                      StallCell{"FtpStorUnanswered", false, Halt::RepliesMidUpload, "Read timed out."},
                      StallCell{"FtpsStorUnanswered", true, Halt::RepliesMidUpload, "Read timed out."},
                      // The server as a user met it: its process stopped mid-upload.
                      StallCell{"FtpServerProcessStopped", false, Halt::Process, "Write timed out."},
                      StallCell{"SmtpGreetingUnanswered", false, Halt::MailGreeting, "Read timed out."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ridola
