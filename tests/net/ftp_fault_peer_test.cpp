// The FTP client against pyftpdlib through the fault proxy: a table of faults
// on the control connection and one on the data connection (downloads and
// uploads, passive and active). Every cell must end within the time-out plus
// a margin, say what went wrong, keep the local file, and leave the client
// able to do the same work again once the proxy passes traffic.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "net/ftp_client.h"
#include "tests/support/fault_cells.h"
#include "tests/support/file_bytes.h"
#include "tests/support/ftp_peer.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FtpPeer;
using test::ReadAll;
using namespace test::fault_cells;

enum class Op { Login, Download, Upload };

// One pyftpdlib for the whole table, a scratch folder, and the files.
class FtpFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer = new FtpPeer();
    char pattern[] = "/tmp/ridola_ftp_faults_XXXXXX";
    local = std::string(::mkdtemp(pattern)) + "/";
    // The upload outgrows every socket buffer between client and proxy, so a
    // proxy that stops reading stops the client's writes.
    upload = test::RandomBytes(24 << 20, 11);
    download = test::RandomBytes(2 << 20, 11);
    test::WriteAll(local + "backup.bak", upload);
    peer->WriteFile("remote.bak", download);
  }
  static void TearDownTestSuite() {
    delete peer;
    fs::remove_all(local);
  }

  static void Configure(TNetFTP& ftp, uint16_t port, bool passive) {
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(port);
    ftp.Username = FtpPeer::User();
    ftp.Password = FtpPeer::Password();
    ftp.Passive = passive;
    ftp.SetReadTimeout(kTimeoutMs);
    ftp.SetConnectTimeout(kTimeoutMs);
    ftp.ListenTimeout = kTimeoutMs;
  }

  // Runs `op` once (connecting first when needed); the failure's text, or
  // empty when it worked.
  static std::string Run(TNetFTP& ftp, Op op, std::chrono::milliseconds& took,
                         const std::function<void()>& beforeOp = {}) {
    const auto start = std::chrono::steady_clock::now();
    std::string failure;
    try {
      if (!ftp.IsConnected()) ftp.OpenConnection();
      if (op != Op::Login) {
        ftp.SetTransferType(ftBinary);
        if (beforeOp) beforeOp();
        if (op == Op::Download) ftp.DownloadFile("remote.bak", local + "restored.bak", true, false);
        if (op == Op::Upload) ftp.UploadFile(local + "backup.bak", "uploaded.bak");
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return failure;
  }

  // After the fault: the proxy passes again, and the same client object does
  // the same work whole.
  static void ExpectRecovery(TNetFTP& ftp, FaultProxy& proxy, Op op, bool freshServer = false) {
    proxy.PassAll();
    if (freshServer) {
      // pyftpdlib can lose track of the next connection after one of its
      // active data connections was reset under it (it then never answers
      // that connection's commands): the next run meets a server started
      // afresh, as after its administrator restarted it.
      delete peer;
      peer = new FtpPeer();
      peer->WriteFile("remote.bak", download);
      proxy.SetTarget(peer->Port());
    }
    // As the program does before its next connect: a connection the fault
    // left in any state is released.
    ftp.ReleaseConnection();
    // What a stalled flow held back reaches the server now; the next run
    // starts once those flows have ended, or an old upload's last bytes
    // would land in the new one's file.
    EXPECT_TRUE(proxy.WaitForAllClosed(10s)) << "a flow of the failed run is still open";
    std::chrono::milliseconds took{};
    EXPECT_EQ("", Run(ftp, op, took)) << "the next run";
    if (op == Op::Download) {
      EXPECT_TRUE(download == ReadAll(local + "restored.bak")) << "the download is not whole";
    } else if (op == Op::Upload) {
      EXPECT_TRUE(upload == peer->ReadFile("uploaded.bak")) << "the upload is not whole";
    }
    ftp.ReleaseConnection();
  }

  static void ExpectLocalFileKept() { EXPECT_EQ(upload.size(), fs::file_size(local + "backup.bak")); }

  static FtpPeer* peer;
  static std::string local, upload, download;
};

FtpPeer* FtpFaults::peer = nullptr;
std::string FtpFaults::local, FtpFaults::upload, FtpFaults::download;

// Faults on the control connection: at the greeting, before the login
// reaches the server, and once a transfer's data has begun.
struct ControlCell {
  const char* name;
  Op op;
  FaultPlan plan;
  bool duringTransfer;  // the plan strikes the open control connection once the data flows
  const char* message;  // what the failure must say
};

class FtpControlFaults : public FtpFaults, public ::testing::WithParamInterface<ControlCell> {};

void PrintTo(const ControlCell& c, std::ostream* os) { *os << c.name; }

TEST_P(FtpControlFaults, EndInTimeWithTheirCause) {
  const ControlCell& c = GetParam();
  FaultProxy proxy(peer->Port(), c.duringTransfer ? FaultPlan{} : c.plan, {.ftp = true});
  TNetFTP ftp;
  Configure(ftp, proxy.Port(), true);
  if (c.duringTransfer) {
    ftp.OnWork = [&](TNetComponent*, TWorkMode, int64_t) {
      if (proxy.Faults() == 0) proxy.FaultOpen(c.plan);
    };
  }
  std::chrono::milliseconds took{};
  const std::string failure = Run(ftp, c.op, took);
  ftp.OnWork = nullptr;
  EXPECT_GE(proxy.Faults(), 1);
  EXPECT_NE(std::string::npos, failure.find(c.message)) << failure;
  EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs) + kMargin);
  ExpectLocalFileKept();
  ExpectRecovery(ftp, proxy, c.op);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FtpControlFaults,
    ::testing::Values(
        ControlCell{"GreetingStalls", Op::Login, {{}, {Kind::Stall, 0}}, false, "Read timed out."},
        ControlCell{"GreetingCut", Op::Login, {{}, {Kind::Close, 10}}, false, "Connection Closed Gracefully."},
        ControlCell{"GreetingReset", Op::Login, {{}, {Kind::Reset, 0}}, false, "Connection reset by peer."},
        // Noise never forms a reply's last line: the wait for one runs out.
        ControlCell{"GreetingGarbage", Op::Login, {{}, {Kind::Garbage, 0}}, false, "Read timed out."},
        ControlCell{"GreetingCodeFlipped", Op::Login, {{}, {Kind::Flip, 1}}, false, "Read timed out."},
        ControlCell{"LoginNeverArrives", Op::Login, {{Kind::Stall, 0}, {}}, false, "Read timed out."},
        ControlCell{"FinalReplyOfAnUploadStalls", Op::Upload, {{}, {Kind::Stall, 0}}, true, "Read timed out."},
        ControlCell{
            "ControlResetDuringAnUpload", Op::Upload, {{}, {Kind::Reset, 0}}, true, "Connection reset by peer."}),
    [](const auto& info) { return std::string(info.param.name); });

// Faults on the data connection at 30 % of the file. A download cut short
// with a FIN while the server has already said "226" cannot be told from a
// whole one here; the restore download checks the size (tests/app).
struct DataCell {
  const char* name;
  Op op;
  Kind kind;
  const char* message;
};

class FtpDataFaults : public FtpFaults, public ::testing::WithParamInterface<std::tuple<DataCell, bool>> {};

void PrintTo(const DataCell& c, std::ostream* os) { *os << c.name; }

TEST_P(FtpDataFaults, EndInTimeWithTheirCause) {
  const auto& [c, passive] = GetParam();
  FaultProxy proxy(peer->Port(), {}, {.ftp = true});
  const std::size_t size = c.op == Op::Upload ? upload.size() : download.size();
  const Fault fault{c.kind, size * 3 / 10};
  proxy.SetDataPlan(c.op == Op::Upload ? FaultPlan{fault, {}} : FaultPlan{{}, fault});
  TNetFTP ftp;
  Configure(ftp, proxy.Port(), passive);
  std::chrono::milliseconds took{};
  const std::string failure = Run(ftp, c.op, took);
  EXPECT_EQ(1, proxy.Faults());
  EXPECT_NE(std::string::npos, failure.find(c.message)) << failure;
  EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs) + kMargin);
  ExpectLocalFileKept();
  ExpectRecovery(ftp, proxy, c.op, !passive);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FtpDataFaults,
    ::testing::Combine(::testing::Values(DataCell{"DownloadStalls", Op::Download, Kind::Stall, "Read timed out."},
                                         DataCell{"DownloadReset", Op::Download, Kind::Reset,
                                                  "Connection reset by peer."},
                                         DataCell{"UploadStalls", Op::Upload, Kind::Stall, "Write timed out."},
                                         DataCell{"UploadCut", Op::Upload, Kind::Close, "Connection reset by peer."},
                                         DataCell{"UploadReset", Op::Upload, Kind::Reset, "Connection reset by peer."}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Passive" : "Active");
    });

}  // namespace
}  // namespace ridola
