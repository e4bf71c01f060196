// The restore download of the real window against pyftpdlib, cut in the
// ways a link or a server fails: the logbook says how much arrived of how
// much and why, no file is left under the backup's name (a copy that was
// there stays as it was), and the next download in the same window works.
#include <QMessageBox>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/logic/restore_download.h"
#include "box_answers.h"
#include "datacenter_window_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/matchers.h"
#include "tests/support/fault_cells.h"
#include "tests/support/ftp_peer.h"
#include "window_fixture.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using namespace test::matchers;
using test::RandomBytes;
using test::ReadAll;
using namespace test::fault_cells;

constexpr const char* kName = "RIDOLA_1234_maandag.BAK";

enum class Cut { ProxyClose, ProxyReset, ProxyStall, ServerKilled };

struct RestoreCell {
  const char* name;
  Cut cut;
  bool existingCopy;   // an older copy lies in the restore folder and is to be replaced
  const char* reason;  // after the byte counts; empty: the server said the transfer was complete
};

void PrintTo(const RestoreCell& c, std::ostream* os) { *os << c.name; }

class RestoreFaults : public WindowTest, public ::testing::WithParamInterface<RestoreCell> {};

TEST_P(RestoreFaults, ReportWhatArrivedAndLeaveNoFileUnderTheBackupsName) {
  const RestoreCell& c = GetParam();
  // Larger than the socket buffers between server and window, so that a
  // server killed at 30 % has not handed over the rest already.
  const std::string remote = RandomBytes(c.cut == Cut::ServerKilled ? 24 << 20 : 2 << 20, 5);
  const std::int64_t cutAt = static_cast<std::int64_t>(remote.size() * 3 / 10);
  auto peer = std::make_unique<test::FtpPeer>();
  peer->WriteFile(kName, remote);
  FaultProxy proxy(peer->Port(), {}, {.ftp = true});

  THoofdscherm& w = Start();
  DatacenterAt(w, proxy.Port());
  w.FTP.SetReadTimeout(kTimeoutMs);
  const std::string local = folder.Path() + "Restore/" + kName;
  if (c.existingCopy) std::ofstream(local, std::ios::binary) << "last month's copy";

  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  ASSERT_EQ(1, w.SQLBestandenFTP->count()) << (w.LogboekLines().empty() ? "" : w.LogboekLines().front());
  w.SQLBestandenFTP->setCurrentRow(0);
  if (c.cut == Cut::ServerKilled) {
    w.FTP.OnWork = [&](TNetComponent*, TWorkMode, int64_t count) {
      if (count >= cutAt) peer->Stop();
      w.FTPWork(count);
    };
  } else {
    const Kind kind = c.cut == Cut::ProxyClose ? Kind::Close : c.cut == Cut::ProxyReset ? Kind::Reset : Kind::Stall;
    proxy.SetDataPlan({{}, {kind, static_cast<std::uint64_t>(cutAt)}});
  }
  w.Logboek->clear();
  const auto start = std::chrono::steady_clock::now();
  {
    BoxAnswers boxes({QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok});
    QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
    EXPECT_THAT(boxes.Shown(), ::testing::Not(::testing::Contains(StartsWith("Afgewerkt"))));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTimeoutMs) + kMargin);

  ASSERT_FALSE(w.LogboekLines().empty());
  const std::string line = w.LogboekLines().front();
  EXPECT_THAT(line, HasSubstr(" van " + std::to_string(remote.size()) + " bytes ontvangen")) << line;
  EXPECT_THAT(line, HasSubstr("Download onvolledig: ")) << line;
  if (c.cut == Cut::ProxyClose || c.cut == Cut::ProxyStall) {
    EXPECT_THAT(line, HasSubstr("Download onvolledig: " + std::to_string(cutAt) + " van ")) << line;
  }
  EXPECT_THAT(line, HasSubstr(c.reason)) << line;
  if (c.existingCopy) {
    EXPECT_EQ("last month's copy", ReadAll(local));
  } else {
    EXPECT_FALSE(fs::exists(local));
  }
  EXPECT_FALSE(fs::exists(PartialPath(local)));

  // The next try, the link (or a restarted server) passing everything.
  w.FTP.OnWork = [&](TNetComponent*, TWorkMode, int64_t count) { w.FTPWork(count); };
  proxy.PassAll();
  if (c.cut == Cut::ServerKilled) {
    peer = std::make_unique<test::FtpPeer>();
    peer->WriteFile(kName, remote);
    proxy.SetTarget(peer->Port());
  }
  w.Logboek->clear();
  w.GeneralButtonStates();  // as the window's second tick does
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  ASSERT_EQ(1, w.SQLBestandenFTP->count()) << (w.LogboekLines().empty() ? "" : w.LogboekLines().front());
  w.SQLBestandenFTP->setCurrentRow(0);
  {
    BoxAnswers boxes({QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok});
    QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
  }
  EXPECT_TRUE(ReadAll(local) == remote) << "the restored file is not whole";
  EXPECT_FALSE(fs::exists(PartialPath(local)));
  for (const std::string& l : w.LogboekLines()) EXPECT_THAT(l, ::testing::Not(HasSubstr(" fout:")));
}

INSTANTIATE_TEST_SUITE_P(Table, RestoreFaults,
                         ::testing::Values(
                             // The server has said "226" for bytes that never arrived: only the size tells.
                             RestoreCell{"LinkCut", Cut::ProxyClose, false, "bytes ontvangen"},
                             RestoreCell{"LinkCutOverAnOlderCopy", Cut::ProxyClose, true, "bytes ontvangen"},
                             RestoreCell{"LinkReset", Cut::ProxyReset, false, "(Socket Error # 10054"},
                             RestoreCell{"LinkStalls", Cut::ProxyStall, false, "(Read timed out.)"},
                             RestoreCell{"ServerKilled", Cut::ServerKilled, false, "(Connection Closed Gracefully.)"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ridola
