// The SFTP client against OpenSSH's sshd (tests/support/sshd_peer.*): files
// byte for byte both ways and resumed at an offset, listings, the host key
// pin, both log-ins and their refusals, and a server that stalls or is cut off
// mid-transfer, whose waits end at their time-out while the pump runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/sftp_client.h"
#include "net/socket_handle.h"
#include "platform/pump.h"
#include "tests/support/expect_throw.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/file_bytes.h"
#include "tests/support/loopback.h"
#include "tests/support/sshd_peer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/watchdog.h"

namespace ridola {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using ::testing::HasSubstr;
using test::Watchdog;

#if defined(__SANITIZE_ADDRESS__)
constexpr milliseconds kSliceSlack{90};
#else
constexpr milliseconds kSliceSlack{30};
#endif

// One server for the tests that need no server of their own.
class SftpPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new test::SshdPeer; }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void TearDown() override { InstallPumpFunction(nullptr); }

  static TNetSftpOptions KeyLogin(const test::SshdPeer& peer) {
    TNetSftpOptions o;
    o.Host = "127.0.0.1";
    o.Port = peer.Port();
    o.Username = peer.User();
    o.PrivateKeyFile = peer.ClientKey();
    o.ConnectTimeout = 5000;
    o.ReadTimeout = 10000;
    return o;
  }
  static TNetSftpOptions PasswordLogin(const test::SshdPeer& peer, const std::string& password) {
    TNetSftpOptions o = KeyLogin(peer);
    o.PrivateKeyFile.clear();
    o.Password = password;
    return o;
  }
  void Open(const TNetSftpOptions& options) { client_.Connect(options); }
  std::string Remote(const std::string& name) const { return peer_->Root() + name; }

  static test::SshdPeer* peer_;
  test::TempFolder local_;
  TNetSftpClient client_;
};

test::SshdPeer* SftpPeer::peer_ = nullptr;

// Calls of a progress callback, to check they climb to the whole.
struct ProgressLog {
  std::vector<std::pair<int64_t, int64_t>> calls;
  TNetSftpProgress Callback() {
    return [this](int64_t done, int64_t total) { calls.emplace_back(done, total); };
  }
  bool ClimbsTo(int64_t whole) const {
    for (std::size_t i = 1; i < calls.size(); ++i)
      if (calls[i].first <= calls[i - 1].first) return false;
    return calls.empty() ? whole == 0 : calls.back() == std::make_pair(whole, whole);
  }
};

TEST_F(SftpPeer, FilesGoBothWaysByteForByte) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t before;  // a longer file of that name on the server first
  };
  Open(KeyLogin(*peer_));
  for (const Case& c :
       {Case{"empty.bak", 0, 0}, Case{"one.bak", 1, 0}, Case{"over_a_block.bak", (std::size_t{1} << 20) + 123, 0},
        Case{"several_blocks.bak", 5u << 20, 0}, Case{"past_the_upload_buffer.bak", (13u << 20) + 5, 0},
        Case{"shrinks.bak", 1000, 70000}}) {
    SCOPED_TRACE(c.name);
    const std::string bytes = test::RandomBytes(c.size, static_cast<unsigned>(c.size));
    test::WriteAll(local_.Path(c.name), bytes);
    if (c.before) test::WriteAll(Remote(c.name), test::RandomBytes(c.before));

    ProgressLog up;
    client_.Upload(local_.Path(c.name), Remote(c.name), 0, up.Callback());
    EXPECT_TRUE(test::ReadAll(Remote(c.name)) == bytes) << "the server's copy differs";
    EXPECT_TRUE(up.ClimbsTo(static_cast<int64_t>(c.size)));
    EXPECT_EQ(client_.Size(Remote(c.name)), static_cast<int64_t>(c.size));

    ProgressLog down;
    const std::string back = local_.Path(std::string("back_") + c.name);
    client_.Download(Remote(c.name), back, 0, down.Callback());
    EXPECT_TRUE(test::ReadAll(back) == bytes) << "the downloaded copy differs";
    EXPECT_TRUE(down.ClimbsTo(static_cast<int64_t>(c.size)));
  }
}

// A resumed transfer writes from the offset on and leaves what lies before it
// alone: the part already there is marked, so a transfer that started over
// would show.
TEST_F(SftpPeer, ResumesAtAnOffset) {
  Open(KeyLogin(*peer_));
  const std::string bytes = test::RandomBytes(3 << 20);
  const std::size_t offset = (1 << 20) + 17;
  const std::string marked = std::string(offset, 'M') + bytes.substr(offset);
  test::WriteAll(local_.Path("whole.bak"), bytes);

  test::WriteAll(Remote("resumed.bak"), std::string(offset, 'M'));
  ProgressLog up;
  client_.Upload(local_.Path("whole.bak"), Remote("resumed.bak"), static_cast<int64_t>(offset), up.Callback());
  EXPECT_TRUE(test::ReadAll(Remote("resumed.bak")) == marked);
  EXPECT_TRUE(up.ClimbsTo(static_cast<int64_t>(bytes.size())));

  // The local part file is longer than the offset: what lies past it is stale.
  test::WriteAll(Remote("source.bak"), bytes);
  test::WriteAll(local_.Path("part"), std::string(offset, 'M') + std::string(5 << 20, 'S'));
  client_.Download(Remote("source.bak"), local_.Path("part"), static_cast<int64_t>(offset));
  EXPECT_TRUE(test::ReadAll(local_.Path("part")) == marked);

  EXPECT_EQ(test::ThrownMessage<ENetSftpError>(
                [&] { client_.Upload(local_.Path("whole.bak"), Remote("x.bak"), int64_t{4} << 20); }),
            "Cannot resume the upload of \"" + local_.Path("whole.bak") + "\" at 4194304: the file has 3145728 bytes.");
}

TEST_F(SftpPeer, ListsAFolderAsSlimEntries) {
  const std::string folder = Remote("list");
  std::filesystem::create_directory(folder);
  test::WriteAll(folder + "/a.bak", "0123456789");
  test::WriteAll(folder + "/naam met spatie \xE2\x82\xAC.bak", "");
  std::filesystem::create_directory(folder + "/sub");
  std::filesystem::create_symlink("a.bak", folder + "/link");
  const timespec times[2] = {{1614834367, 0}, {1614834367, 0}};  // 2021-03-04 05:06:07 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/a.bak").c_str(), times, 0), 0);
  std::filesystem::create_directory(Remote("empty"));
  // Key log-in: after a password log-in, the test server run by root sends
  // the first listing of the session twice, to OpenSSH's own client too
  // (not when run by another user).
  Open(KeyLogin(*peer_));

  std::vector<TNetSftpEntry> entries = client_.List(folder);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  using K = TNetSftpEntry::Kind;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Name, "a.bak");
  EXPECT_EQ(entries[0].Size, 10);
  EXPECT_EQ(entries[0].Modified, 1614834367);
  EXPECT_EQ(entries[0].Type, K::File);
  EXPECT_EQ(entries[1].Name, "link");
  EXPECT_EQ(entries[1].Type, K::Link);
  EXPECT_EQ(entries[2].Name, "naam met spatie \xE2\x82\xAC.bak");
  EXPECT_EQ(entries[2].Size, 0);
  EXPECT_EQ(entries[2].Type, K::File);
  EXPECT_EQ(entries[3].Name, "sub");
  EXPECT_EQ(entries[3].Type, K::Folder);

  EXPECT_TRUE(client_.List(Remote("empty")).empty());
  const auto missing = test::Caught<ENetSftpError>([&] { client_.List(Remote("missing")); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Status(), sftp_status::kNoSuchFile);
  EXPECT_STREQ(missing->what(), ("SFTP listing of \"" + Remote("missing") + "\" failed: No such file.").c_str());

  // A folder past the bound fails whole, and the session goes on.
  client_.MaxListEntries = 3;
  EXPECT_EQ(test::ThrownMessage<ENetSftpListingTooLarge>([&] { client_.List(folder); }),
            "SFTP listing of \"" + folder + "\" holds more than 3 entries.");
  client_.MaxListEntries = 4;
  EXPECT_EQ(client_.List(folder).size(), 4u);
}

TEST_F(SftpPeer, SizeRemoveAndRename) {
  Open(KeyLogin(*peer_));
  test::WriteAll(Remote("old.bak"), "abc");
  test::WriteAll(Remote("other.bak"), "other");
  EXPECT_EQ(client_.Size(Remote("old.bak")), 3);
  EXPECT_EQ(client_.Size(Remote("nothing.bak")), -1);

  client_.Rename(Remote("old.bak"), Remote("new.bak"));
  EXPECT_FALSE(std::filesystem::exists(Remote("old.bak")));
  EXPECT_EQ(test::ReadAll(Remote("new.bak")), "abc");
  // OpenSSH's server keeps the name that is there.
  const auto onto = test::Caught<ENetSftpError>([&] { client_.Rename(Remote("new.bak"), Remote("other.bak")); });
  ASSERT_TRUE(onto);
  EXPECT_EQ(onto->Status(), sftp_status::kFailure);
  EXPECT_EQ(test::ReadAll(Remote("other.bak")), "other");

  client_.Remove(Remote("new.bak"));
  EXPECT_FALSE(std::filesystem::exists(Remote("new.bak")));
  const auto gone = test::Caught<ENetSftpError>([&] { client_.Remove(Remote("new.bak")); });
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->Status(), sftp_status::kNoSuchFile);
  EXPECT_STREQ(gone->what(), ("SFTP removal of \"" + Remote("new.bak") + "\" failed: No such file.").c_str());
}

// ssh-keygen's fingerprint, as an operator reads it on the server, in the
// forms the pin takes; a refused pin stops the connection before any
// credentials go out.
TEST_F(SftpPeer, HostKeyAgainstThePin) {
  const std::string shown = peer_->HostKeyFingerprint();
  const std::string digest = ParseSshFingerprint(shown);
  ASSERT_EQ(digest.size(), 32u);
  std::string hex;
  for (unsigned char byte : digest) {
    char pair[4];
    std::snprintf(pair, sizeof pair, hex.empty() ? "%02x" : ":%02x", byte);
    hex += pair;
  }
  for (const std::string& pin : {std::string(), shown, hex, " " + hex + " "}) {
    SCOPED_TRACE("pin " + pin);
    TNetSftpClient client;
    TNetSftpOptions o = KeyLogin(*peer_);
    o.PinnedFingerprint = pin;
    client.Connect(o);
    EXPECT_EQ(client.HostKeyFingerprint(), shown);
    EXPECT_EQ(client.Size(Remote("nothing")), -1);
  }

  struct Refused {
    std::string pin;
    std::string message;
  };
  const std::string otherKey = "SHA256:" + std::string(42, 'A') + "E";
  for (const Refused& r : {Refused{otherKey,
                                   "De hostsleutel van 127.0.0.1 is geweigerd: het is niet de vastgezette "
                                   "sleutel. SHA-256 vingerafdruk: " +
                                       shown},
                           Refused{"SHA256:kort",
                                   "De vastgezette vingerafdruk \"SHA256:kort\" is geen SHA-256 "
                                   "vingerafdruk."},
                           Refused{hex.substr(3), "De vastgezette vingerafdruk \"" + hex.substr(3) +
                                                      "\" is geen SHA-256 vingerafdruk."}}) {
    SCOPED_TRACE("pin " + r.pin);
    const std::size_t logged = peer_->Log().size();
    TNetSftpClient client;
    TNetSftpOptions o = PasswordLogin(*peer_, test::SshdPeer::Password());
    o.PinnedFingerprint = r.pin;
    EXPECT_EQ(test::ThrownMessage<ENetSftpHostKeyError>([&] { client.Connect(o); }), r.message);
    EXPECT_EQ(client.HostKeyFingerprint(), shown) << "for the operator to compare";
    EXPECT_FALSE(client.Connected());
    const std::string log = peer_->Log().substr(logged);
    EXPECT_THAT(log, ::testing::Not(HasSubstr("password for"))) << log;
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Accepted"))) << log;
  }
}

// The key the operator accepted before is refused once the server has
// another one.
TEST_F(SftpPeer, ChangedHostKeyIsRefused) {
  test::SshdPeer renewed;
  TNetSftpOptions o = KeyLogin(renewed);
  o.PinnedFingerprint = peer_->HostKeyFingerprint();
  EXPECT_EQ(test::ThrownMessage<ENetSftpHostKeyError>([&] { client_.Connect(o); }),
            "De hostsleutel van 127.0.0.1 is geweigerd: het is niet de vastgezette sleutel. SHA-256 vingerafdruk: " +
                renewed.HostKeyFingerprint());
}

TEST_F(SftpPeer, LogInWithAPasswordOrAKeyAndTheirRefusals) {
  {
    TNetSftpClient client;
    client.Connect(PasswordLogin(*peer_, test::SshdPeer::Password()));
    EXPECT_TRUE(client.Connected());
  }
  {
    // A key the server does not know yet, and the password: the password
    // lets it in.
    TNetSftpOptions both = PasswordLogin(*peer_, test::SshdPeer::Password());
    both.PrivateKeyFile = peer_->StrangerKey();
    TNetSftpClient client;
    client.Connect(both);
    EXPECT_TRUE(client.Connected());
  }
  const std::string user = "\"" + peer_->User() + "\"";
  struct Refused {
    const char* name;
    TNetSftpOptions options;
    std::string message;
  };
  TNetSftpOptions stranger = KeyLogin(*peer_);
  stranger.PrivateKeyFile = peer_->StrangerKey();
  TNetSftpOptions noKey = KeyLogin(*peer_);
  noKey.PrivateKeyFile = local_.Path("no_such_key");
  for (const Refused& r :
       {Refused{"wrong password", PasswordLogin(*peer_, "zeer-geheim 2"),
                "The SFTP server 127.0.0.1 refused the password of user " + user + "."},
        Refused{"empty password", PasswordLogin(*peer_, ""),
                "The SFTP server 127.0.0.1 refused the password of user " + user + "."},
        Refused{"unknown key", stranger, "The SFTP server 127.0.0.1 refused the key of user " + user + "."}}) {
    SCOPED_TRACE(r.name);
    TNetSftpClient client;
    EXPECT_EQ(test::ThrownMessage<ENetSftpAuthError>([&] { client.Connect(r.options); }), r.message);
    EXPECT_FALSE(client.Connected());
  }
  TNetSftpClient client;
  EXPECT_THAT(test::ThrownMessage<ENetSftpAuthError>([&] { client.Connect(noKey); }),
              HasSubstr("The private key file \"" + noKey.PrivateKeyFile + "\" cannot be used: "));

  test::SshdPeer keysOnly({.config = {"PasswordAuthentication no"}});
  EXPECT_EQ(test::ThrownMessage<ENetSftpAuthError>(
                [&] { client.Connect(PasswordLogin(keysOnly, test::SshdPeer::Password())); }),
            "The SFTP server 127.0.0.1 takes no password (it takes: publickey).");
}

// Pump calls' times, and the longest gap between them from a moment on.
struct PumpLog {
  std::vector<Clock::time_point> pumps;
  PumpLog() {
    InstallPumpFunction([this] { pumps.push_back(Clock::now()); });
  }
  ~PumpLog() { InstallPumpFunction(nullptr); }
  Clock::duration LongestGapAfter(Clock::time_point from, Clock::time_point end) const {
    Clock::duration longest{};
    Clock::time_point last = from;
    for (Clock::time_point t : pumps) {
      if (t < from) continue;
      longest = std::max(longest, t - last);
      last = t;
    }
    return std::max(longest, end - last);
  }
};

// The server stops answering mid-transfer (its processes stopped): the
// transfer fails at the read time-out with the wait's text, the pump runs
// all the while, and the session takes no more requests.
TEST_F(SftpPeer, StalledTransferEndsAtItsTimeOutWhileThePumpRuns) {
  constexpr int32_t kLimitMs = 1000;
  const std::string bytes = test::RandomBytes(24 << 20);
  test::WriteAll(local_.Path("big.bak"), bytes);
  struct Case {
    const char* name;
    bool up;
  };
  for (const Case& c : {Case{"upload", true}, Case{"download", false}}) {
    SCOPED_TRACE(c.name);
    test::SshdPeer stalling;
    test::WriteAll(stalling.Root() + "source.bak", bytes);
    TNetSftpClient client;
    TNetSftpOptions o = KeyLogin(stalling);
    o.ReadTimeout = kLimitMs;
    client.Connect(o);

    PumpLog pumps;
    Clock::time_point stalled{};
    const auto progress = [&](int64_t done, int64_t) {
      if (done >= (2 << 20) && stalled == Clock::time_point{}) {
        stalling.Pause();
        stalled = Clock::now();
      }
    };
    Watchdog bound(milliseconds(kLimitMs + 10000), [&] { stalling.Drop(); });
    const std::string message = test::ThrownMessage<ENetException>([&] {
      if (c.up)
        client.Upload(local_.Path("big.bak"), stalling.Root() + "big.bak", 0, progress);
      else
        client.Download(stalling.Root() + "source.bak", local_.Path("down.bak"), 0, progress);
    });
    const auto end = Clock::now();
    EXPECT_FALSE(bound.Disarm()) << "the wait did not end by itself";
    stalling.Resume();
    ASSERT_NE(stalled, Clock::time_point{}) << "the transfer never reached 2 MiB";
    EXPECT_EQ(message, "Read timed out.");
    EXPECT_GE(end - stalled, milliseconds(kLimitMs)) << "ended before its limit";
    EXPECT_LT(end - stalled, milliseconds(kLimitMs + 2000)) << "overran its limit";
    EXPECT_LE(pumps.LongestGapAfter(stalled, end), milliseconds(kPumpSliceMs) + kSliceSlack);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(test::ThrownMessage<ENetNotConnected>([&] { client.Size("x"); }), "Not Connected");
  }
}

// A server that takes the connection and says nothing: the handshake's wait
// ends at its limit and pumps meanwhile.
TEST_F(SftpPeer, SilentServerEndsTheHandshakeAtItsTimeOut) {
  uint16_t port = 0;
  const int listener = test::ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  TNetSftpOptions o = KeyLogin(*peer_);
  o.Port = port;
  o.ReadTimeout = 500;
  PumpLog pumps;
  // The connection waits in the listener's queue: taking and closing it ends
  // a hung handshake.
  Watchdog bound(milliseconds(10000), [&] { ::close(::accept(listener, nullptr, nullptr)); });
  const auto start = Clock::now();
  EXPECT_EQ(test::ThrownMessage<ENetReadTimeout>([&] { client_.Connect(o); }),
            "SSH handshake with 127.0.0.1 timed out.");
  const auto end = Clock::now();
  EXPECT_FALSE(bound.Disarm()) << "the wait did not end by itself";
  ::close(listener);
  EXPECT_GE(end - start, milliseconds(500));
  EXPECT_LT(end - start, milliseconds(500 + 2000));
  EXPECT_LE(pumps.LongestGapAfter(start, end), milliseconds(kPumpSliceMs) + kSliceSlack);
}

// An FTP server where an SSH server was expected: it greets and, unanswered,
// hangs up.
TEST_F(SftpPeer, ServerThatIsNoSshServerIsNamedSo) {
  uint16_t port = 0;
  const int listener = test::ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  std::thread server([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    const char greeting[] = "220 FTP server ready.\r\n";
    (void)!::write(fd, greeting, sizeof greeting - 1);
    ::close(fd);
  });
  TNetSftpOptions o = KeyLogin(*peer_);
  o.Port = port;
  o.ReadTimeout = 5000;
  EXPECT_EQ(test::ThrownMessage<ENetSftpError>([&] { client_.Connect(o); }),
            "SSH handshake with 127.0.0.1 failed: the server closed the connection.");
  server.join();
  ::close(listener);
}

// The connection is cut mid-upload: the upload fails, never reports success
// with part of the file, and a new connection resumes it from the server's
// size.
TEST_F(SftpPeer, CutUploadFailsAndResumesFromTheServersSize) {
  const std::string bytes = test::RandomBytes(8 << 20);
  test::WriteAll(local_.Path("cut.bak"), bytes);
  test::FaultProxy proxy(peer_->Port(), {.toServer = {test::Fault::Kind::Close, 3 << 20}, .connection = 0});
  TNetSftpOptions o = KeyLogin(*peer_);
  o.Port = proxy.Port();
  Open(o);
  EXPECT_EQ(test::ThrownMessage<ENetConnClosedGracefully>(
                [&] { client_.Upload(local_.Path("cut.bak"), Remote("cut.bak"), 0); }),
            "Connection Closed Gracefully.");

  // The server may still be writing what reached it before the cut: the
  // size a new connection sees is where the upload goes on.
  TNetSftpClient again;
  again.Connect(o);
  const int64_t size = again.Size(Remote("cut.bak"));
  EXPECT_LT(size, static_cast<int64_t>(bytes.size()));
  again.Upload(local_.Path("cut.bak"), Remote("cut.bak"), size);
  EXPECT_TRUE(test::ReadAll(Remote("cut.bak")) == bytes);
}

}  // namespace
}  // namespace ridola
