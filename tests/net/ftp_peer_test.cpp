// The FTP client against a real server (pyftpdlib) and, for what a real
// server will not do, against scripted servers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "common/text_encoding.h"
#include "net/ftp_client.h"
#include "net/net_exceptions.h"
#include "tests/net/scripted_ftp.h"
#include "tests/support/expect_throw.h"
#include "tests/support/ftp_peer.h"
#include "tests/support/script_server.h"

namespace ridola {
namespace {

using test::FtpPeer;
using test::ScriptServer;
using Lines = std::vector<std::string>;

// A local scratch folder removed at the end of each test.
class LocalFolder {
 public:
  LocalFolder() {
    char pattern[] = "/tmp/ridola_local_XXXXXX";
    path_ = std::string(::mkdtemp(pattern)) + "/";
  }
  ~LocalFolder() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + name; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

 private:
  std::string path_;
};

struct Recorder {
  std::vector<std::string> events;
  void Attach(TNetFTP& ftp) {
    ftp.OnWorkBegin = [this](TNetComponent*, TWorkMode m, int64_t max) {
      events.push_back("begin " + std::string(m == wmRead ? "read " : "write ") + std::to_string(max));
    };
    ftp.OnWork = [this](TNetComponent*, TWorkMode, int64_t n) {
      last = n;
      ++works;
    };
    ftp.OnWorkEnd = [this](TNetComponent*, TWorkMode m) {
      events.push_back(std::string("end ") + (m == wmRead ? "read" : "write"));
    };
    ftp.OnStatus = [this](TNetComponent*, TNetStatus s, const std::string& text) {
      if (s >= ftpTransfer) events.push_back(text);
    };
  }
  int64_t last = 0;
  int works = 0;
};

void Configure(TNetFTP& ftp, uint16_t port, bool passive = true) {
  ftp.SetHost("127.0.0.1");
  ftp.SetPort(port);
  ftp.Username = FtpPeer::User();
  ftp.Password = FtpPeer::Password();
  ftp.Passive = passive;
  ftp.SetReadTimeout(5000);
}

TEST(FtpPeerSession, LoginChangeDirectoryAndRefusals) {
  FtpPeer peer;
  std::filesystem::create_directory(peer.Root() + "backups");
  TNetFTP ftp;
  Configure(ftp, peer.Port());
  int connected = 0, disconnected = 0;
  ftp.OnConnected = [&](TNetComponent*) { ++connected; };
  ftp.OnDisconnected = [&](TNetComponent*) { ++disconnected; };
  TNetIOHandlerTLS& io = test::AttachWatchedHandler(ftp);
  ftp.OpenConnection();
  EXPECT_TRUE(ftp.IsConnected());
  EXPECT_EQ(ftp.Greeting().Code(), "220");
  EXPECT_TRUE(ftp.FeatureListed("mlst"));
  EXPECT_TRUE(ftp.MachineListingOK());
  EXPECT_EQ(ftp.SystemType(), "UNIX Type: L8");
  EXPECT_EQ(io.DefaultTextEncoding(), encUTF8);  // UTF8 listed and OPTS accepted
  ftp.ChangeDirectory("/backups");
  EXPECT_THROW(ftp.OpenConnection(), ENetAlreadyConnected);
  EXPECT_TRUE(ftp.IsConnected());  // the live connection is left alone
  if (const auto e = test::Caught<ENetReplyRFCError>([&] { ftp.ChangeDirectory("/missing"); })) {
    EXPECT_EQ(e->ReplyCode(), 550);
    EXPECT_NE(std::string(e->what()).find("\r\n"), std::string::npos);
  }
  EXPECT_TRUE(ftp.IsConnected());  // a refused CWD leaves the connection open
  ftp.CloseConnection();
  // QUIT's answer is read only when it comes within 10 ms, which a loaded
  // machine does not promise; the scripted tests check that QUIT is sent.
  EXPECT_FALSE(ftp.IsConnected());
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(disconnected, 1);

  ftp.Password = "wrong";
  if (const auto e = test::Caught<ENetReplyRFCError>([&] { ftp.OpenConnection(); })) {
    EXPECT_EQ(e->ReplyCode(), 530);
  }
  EXPECT_FALSE(ftp.IsConnected());
  EXPECT_EQ(disconnected, 2);
}

class FtpPeerTransfers : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Configure(ftp, peer.Port(), GetParam());
    recorder.Attach(ftp);
    ftp.OpenConnection();
  }
  FtpPeer peer;
  TNetFTP ftp;
  Recorder recorder;
  LocalFolder local;
};

TEST_P(FtpPeerTransfers, UploadWithStorAndAppendThenDownload) {
  const std::string data(100000, 'b');
  LocalFolder::Write(local / "RIDOLA_1_maandag.BAK", data);
  ftp.SetTransferType(ftBinary);
  recorder.events.clear();
  ftp.UploadFile(local / "RIDOLA_1_maandag.BAK", "", false);
  EXPECT_EQ(peer.ReadFile("RIDOLA_1_maandag.BAK"), data);
  EXPECT_EQ(recorder.events, (Lines{"Starting FTP transfer", "begin write 100000", "end write", "Transfer complete"}));
  EXPECT_EQ(recorder.last, 100000);
  ftp.UploadFile(local / "RIDOLA_1_maandag.BAK", "RIDOLA_1_maandag.BAK", true);  // APPE: the remote file grows
  EXPECT_EQ(peer.ReadFile("RIDOLA_1_maandag.BAK"), data + data);

  recorder.events.clear();
  ftp.DownloadFile("RIDOLA_1_maandag.BAK", local / "restored.BAK", true, true);
  EXPECT_EQ(LocalFolder::Read(local / "restored.BAK"), data + data);
  EXPECT_EQ(recorder.events, (Lines{"Starting FTP transfer", "begin read 0", "end read", "Transfer complete"}));
  EXPECT_EQ(recorder.last, 200000);
  EXPECT_TRUE(ftp.RestartSupported());
}

TEST_P(FtpPeerTransfers, ListingsAreParsedIntoItemsWithSizes) {
  peer.WriteFile("a.BAK", std::string(1234, 'a'));
  peer.WriteFile("caf\xc3\xa9.BAK", "xy");
  std::filesystem::create_directory(peer.Root() + "sub");
  Lines lines;
  ftp.ListDirectory(&lines);  // MLSD: the server offers it
  EXPECT_EQ(ftp.ListingFormat(), "");
  ASSERT_EQ(ftp.ListingItems().Count(), 3u);
  EXPECT_EQ(ftp.ListingFormat(), "MLST");
  std::map<std::string, const TNetFTPListItem*> byName;
  for (std::size_t i = 0; i < 3; ++i) byName[ftp.ListingItems()[i].Name] = &ftp.ListingItems()[i];
  ASSERT_TRUE(byName.count("caf\xc3\xa9.BAK"));
  EXPECT_EQ(byName["a.BAK"]->FileSize, 1234);
  EXPECT_EQ(byName["sub"]->Kind, ikDirectory);

  // Without machine listings: LIST, parsed as a Unix listing.
  ftp.CloseConnection();
  ftp.UseMLIS = false;
  ftp.OpenConnection();
  ftp.SetTransferType(ftBinary);
  recorder.events.clear();
  ftp.ListDirectory(&lines);
  EXPECT_EQ(ftp.TransferType(), ftBinary);  // switched to ASCII for the listing and back
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_EQ(ftp.ListingItems().Count(), 3u);
  EXPECT_EQ(ftp.ListingFormat(), "Unix");
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& item = ftp.ListingItems()[i];
    EXPECT_NE(lines[i].find(item.Name), std::string::npos);  // item i belongs to line i
    if (item.Name == "a.BAK") {
      EXPECT_EQ(item.FileSize, 1234);
    }
    if (item.Name == "sub") {
      EXPECT_EQ(item.Kind, ikDirectory);
    }
  }
  EXPECT_EQ(recorder.events, (Lines{"Starting FTP transfer", "begin read 0", "end read", "Transfer complete"}));

  // A file name outside ASCII travels as UTF-8 both ways.
  LocalFolder::Write(local / "up", "data");
  ftp.UploadFile(local / "up", "\xc3\xa9t\xc3\xa9.BAK");
  EXPECT_EQ(peer.ReadFile("\xc3\xa9t\xc3\xa9.BAK"), "data");
}

TEST(FtpPeerRestart, DownloadWithoutRestartSupportAndMissingFiles) {
  FtpPeer peer({.restartSupport = false});
  peer.WriteFile("a.BAK", "backup bytes");
  LocalFolder local;
  TNetFTP ftp;
  Configure(ftp, peer.Port());
  ftp.OpenConnection();
  ftp.SetTransferType(ftBinary);
  // The window's call for an absent local file: no REST is possible, so none is sent.
  ftp.DownloadFile("a.BAK", local / "a.BAK", true, true);
  EXPECT_FALSE(ftp.RestartSupported());
  EXPECT_EQ(LocalFolder::Read(local / "a.BAK"), "backup bytes");
  EXPECT_EQ(
      test::ThrownMessage<ENetFTPFileAlreadyExists>([&] { ftp.DownloadFile("a.BAK", local / "a.BAK", false, true); }),
      "Destination file already exists.");
  if (const auto e = test::Caught<ENetReplyRFCError>(
          [&] { ftp.DownloadFile("missing.BAK", local / "missing.BAK", true, false); })) {
    EXPECT_EQ(e->ReplyCode(), 550);
  }
  EXPECT_TRUE(ftp.IsConnected());
  ftp.CloseConnection();
}

TEST(FtpPeerExtended, EpsvAndEprtCarryTransfers) {
  FtpPeer peer;
  LocalFolder local;
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "EPSV" : "EPRT");
    TNetFTP ftp;
    Configure(ftp, peer.Port(), passive);
    ftp.UseExtensionDataPort = true;
    ftp.OpenConnection();
    TNetMemoryStream up("extended");
    ftp.UploadStream(up, "e.bin");
    ftp.DownloadFile("e.bin", local / "e.bin", true, false);
    EXPECT_EQ(LocalFolder::Read(local / "e.bin"), "extended");
    EXPECT_TRUE(ftp.UsingExtendedPorts());  // the server took the extended commands
    ftp.CloseConnection();
  }
}

// A server that stops reading in mid-upload (here: its process is stopped)
// no longer holds the upload for good: the write gives up after the data
// connection's time-out and the local file stays as it was.
TEST(FtpPeerStall, ServerThatStopsReadingEndsTheUploadWithinTheTimeOut) {
  FtpPeer peer;
  LocalFolder local;
  const std::string path = local / "RIDOLA_1_maandag.BAK";
  constexpr int64_t kSize = int64_t{256} << 20;  // far more than the socket buffers take in
  { std::ofstream(path, std::ios::binary); }
  std::filesystem::resize_file(path, kSize);
  TNetFTP ftp;
  Configure(ftp, peer.Port());
  ftp.TransferTimeout = 500;
  ftp.OpenConnection();
  ftp.SetTransferType(ftBinary);
  int64_t written = 0;
  bool stopped = false;
  ftp.OnWork = [&](TNetComponent*, TWorkMode, int64_t count) {
    written = count;
    if (count >= (1 << 20) && !stopped) {
      stopped = true;
      peer.Pause();
    }
  };
  // The test's own bound: should the upload hang, the server goes on after
  // 20 s, the upload then ends as a success and the test fails.
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!ended.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) peer.Resume();
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    ftp.UploadFile(path, "", false);
    ADD_FAILURE() << "the upload ended as a success";
  } catch (const ENetWriteTimeout& e) {
    EXPECT_STREQ(e.what(), "Write timed out.");
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  ended.notify_one();
  watchdog.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_GE(written, 1 << 20);
  EXPECT_LT(written, kSize);
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(kSize));
  EXPECT_EQ(ftp.DataChannel(), nullptr);
  peer.Resume();
}

// A server that drops the connections in mid-upload: the upload fails with a
// socket error, and the program goes on (no SIGPIPE from the file send).
TEST(FtpPeerStall, ServerThatDropsTheUploadFailsItWithoutEndingTheProgram) {
  FtpPeer peer({.dropUploadAfter = 1 << 20});
  LocalFolder local;
  const std::string path = local / "RIDOLA_1_dinsdag.BAK";
  { std::ofstream(path, std::ios::binary); }
  std::filesystem::resize_file(path, int64_t{64} << 20);
  TNetFTP ftp;
  Configure(ftp, peer.Port());
  ftp.OpenConnection();
  ftp.SetTransferType(ftBinary);
  EXPECT_THROW(ftp.UploadFile(path, "", false), ENetException);
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(int64_t{64} << 20));
  ftp.ReleaseConnection();
  EXPECT_FALSE(ftp.IsConnected());
}

// A server without UTF-8 mode: the listing is read as Windows-1252, and a
// listed name must go back as the very bytes the server sent, including
// 0x80 to 0x9F and the five bytes Windows-1252 leaves undefined.
TEST(FtpPeerEightBit, ListedNamesWithBytes80To9FAreFetchedBack) {
  FtpPeer peer({.utf8Mode = false});
  const std::map<std::string, std::string> files = {
      {"Backup \x80\x81\x8a\x8d\x8f\x90\x9d\x9f.BAK", "high bytes"},  // euro sign, the undefined five, S caron...
      {"caf\xe9 \xc3\x84.BAK", "latin"},                              // a Latin-1 byte; UTF-8 bytes of "A umlaut"
  };
  for (const auto& [name, content] : files) peer.WriteFile(name, content);
  LocalFolder local;
  for (bool machineListing : {true, false}) {
    SCOPED_TRACE(machineListing ? "MLSD" : "LIST");
    TNetFTP ftp;
    Configure(ftp, peer.Port());
    ftp.UseMLIS = machineListing;
    TNetIOHandlerTLS& io = test::AttachWatchedHandler(ftp);
    ftp.OpenConnection();
    ASSERT_EQ(io.DefaultTextEncoding(), enc8Bit);  // the server refused UTF-8
    ftp.ListDirectory(nullptr);
    ftp.SetTransferType(ftBinary);
    ASSERT_EQ(ftp.ListingItems().Count(), files.size());
    for (std::size_t i = 0; i < ftp.ListingItems().Count(); ++i) {
      const TNetFTPListItem& item = ftp.ListingItems()[i];
      const std::string bytes = Utf8ToWindows1252(item.Name);
      SCOPED_TRACE(item.Name);
      ASSERT_TRUE(files.count(bytes));  // the listing read the server's bytes as Windows-1252
      const std::string target = local / ("item" + std::to_string(i));
      ftp.DownloadFile(item.Name, target, true, false);
      const std::string& expected = files.at(bytes);
      EXPECT_EQ(LocalFolder::Read(target), expected);
      EXPECT_EQ(ftp.Size(item.Name), static_cast<int64_t>(expected.size()));
    }
    ftp.CloseConnection();
  }
}

// The server drops an idle connection (as servers do within minutes); the
// window's close of that stale connection must not fail, and must leave
// nothing behind that keeps the next connect from working.
TEST(FtpPeerIdle, ConnectionTheServerDroppedIsReleasedForTheNextConnect) {
  FtpPeer peer({.idleTimeout = 1});
  peer.WriteFile("a.BAK", "abc");
  TNetFTP ftp;
  Configure(ftp, peer.Port());
  int disconnected = 0;
  ftp.OnDisconnected = [&](TNetComponent*) { ++disconnected; };
  TNetIOHandlerTLS& io = test::AttachWatchedHandler(ftp);
  auto waitForTheDrop = [&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!io.ClosedByPeer() && std::chrono::steady_clock::now() < limit) {
      io.WaitReadable(200);
      ftp.IsConnected();  // the window's poll: takes in the farewell and sees the close
    }
    ASSERT_TRUE(io.ClosedByPeer());
    EXPECT_TRUE(ftp.IsConnected());  // the server's time-out notice is still unread
  };
  for (bool tolerant : {false, true}) {
    SCOPED_TRACE(tolerant ? "ReleaseConnection" : "CloseConnection");
    ftp.OpenConnection();
    waitForTheDrop();
    if (tolerant) {
      EXPECT_FALSE(ftp.ReleaseConnection());  // the QUIT failed, and that is all
    } else {
      EXPECT_EQ(test::ThrownMessage<ENetConnClosedGracefully>([&] { ftp.CloseConnection(); }),
                "Connection Closed Gracefully.");
    }
    EXPECT_FALSE(ftp.IsConnected());
    EXPECT_TRUE(io.InputBufferEmpty());
    EXPECT_NO_THROW(ftp.CloseConnection());
    // A fresh connection works at once.
    ftp.OpenConnection();
    Lines lines;
    ftp.ListDirectory(&lines);
    EXPECT_EQ(ftp.ListingItems().Count(), 1u);
    EXPECT_TRUE(ftp.ReleaseConnection());  // a live connection: QUIT answered
    EXPECT_FALSE(ftp.IsConnected());
  }
  EXPECT_EQ(disconnected, 2);  // the two live closes; the dropped ones were closed on detection
}

INSTANTIATE_TEST_SUITE_P(PassiveAndActive, FtpPeerTransfers, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

}  // namespace
}  // namespace ridola
