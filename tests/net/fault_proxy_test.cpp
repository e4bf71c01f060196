// The test kit's fault-injecting proxy: each fault in each direction, the
// per-connection plan, releasing a stall, a bounded Stop, and the FTP data
// connections it stands between.
#include "tests/support/fault_proxy.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/ftp_client.h"
#include "tests/support/ftp_peer.h"
#include "tests/support/script_server.h"

namespace ridola::test {
namespace {

using namespace std::chrono_literals;
using Kind = Fault::Kind;

int ListenLoopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  EXPECT_EQ(0, ::listen(fd, 4));
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int ConnectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  return fd;
}

int AcceptWithin(int listener, std::chrono::milliseconds limit) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Sends what the peer takes; a reset may come first, which the reading side checks.
void SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

enum class End { Eof, Reset, Silence };

// Reads until the peer closes, resets, or stays silent for `quiet`.
std::pair<std::string, End> ReadToEnd(int fd, std::chrono::milliseconds quiet = 300ms) {
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) != 1) return {got, End::Silence};
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return {got, End::Eof};
    if (n < 0) return {got, errno == ECONNRESET ? End::Reset : End::Silence};
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// A connection through the proxy to a listener of the test's own.
struct Through {
  explicit Through(const FaultPlan& plan) : proxy(Listener(), plan) {
    client = ConnectLoopback(proxy.Port());
    server = AcceptWithin(listener, 2000ms);
    EXPECT_GE(server, 0);
  }
  ~Through() {
    proxy.Stop();
    for (int fd : {client, server, listener})
      if (fd >= 0) ::close(fd);
  }
  uint16_t Listener() {
    listener = ListenLoopback(targetPort);
    return targetPort;
  }
  uint16_t targetPort = 0;
  int listener = -1;
  FaultProxy proxy;
  int client = -1, server = -1;
};

struct FaultCase {
  const char* name;
  Fault fault;
  std::string expected;  // what the receiver gets of "0123456789abcdefghij"
  End end;               // how the receiver's stream ends once the sender closes
  int faults;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultProxyFaults : public ::testing::TestWithParam<std::tuple<FaultCase, bool>> {};

TEST_P(FaultProxyFaults, StrikeInEitherDirectionAtTheirOffset) {
  const auto& [c, toServer] = GetParam();
  FaultPlan plan;
  (toServer ? plan.toServer : plan.toClient) = c.fault;
  Through t(plan);
  const int sender = toServer ? t.client : t.server;
  const int receiver = toServer ? t.server : t.client;
  const std::string payload = "0123456789abcdefghij";
  if (c.fault.kind == Kind::Reset && c.fault.after == 0) {
    // A reset at once may reach the sender before its bytes leave: the send
    // may fail, what counts is what the receiver sees.
    [[maybe_unused]] const ssize_t n = ::send(sender, payload.data(), payload.size(), MSG_NOSIGNAL);
  } else {
    SendAll(sender, payload);
  }
  ::shutdown(sender, SHUT_WR);
  const auto [got, end] = ReadToEnd(receiver);
  EXPECT_EQ(c.expected, got);
  EXPECT_EQ(c.end, end);
  EXPECT_EQ(c.faults, t.proxy.Faults());
  if (c.faults > 0 && (c.fault.kind == Kind::Close || c.fault.kind == Kind::Reset)) {
    // The other direction ends too; the sender learns it.
    const auto [back, senderEnd] = ReadToEnd(sender);
    EXPECT_EQ("", back);
    EXPECT_NE(End::Silence, senderEnd);
  }
}

std::string Flipped() {
  std::string s = "0123456789abcdefghij";
  s[5] = static_cast<char>(s[5] ^ 0xFF);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultProxyFaults,
    ::testing::Combine(
        ::testing::Values(FaultCase{"pass", {Kind::Pass, 0}, "0123456789abcdefghij", End::Eof, 0},
                          FaultCase{"stall", {Kind::Stall, 7}, "0123456", End::Silence, 1},
                          FaultCase{"stallAtOnce", {Kind::Stall, 0}, "", End::Silence, 1},
                          FaultCase{"close", {Kind::Close, 7}, "0123456", End::Eof, 1},
                          FaultCase{"closeAfterText", {Kind::Close, 2, "789"}, "0123456789ab", End::Eof, 1},
                          FaultCase{"textNeverSeen", {Kind::Close, 0, "xyz"}, "0123456789abcdefghij", End::Eof, 0},
                          FaultCase{"reset", {Kind::Reset, 7}, "0123456", End::Reset, 1},
                          FaultCase{"resetAtOnce", {Kind::Reset, 0}, "", End::Reset, 1},
                          FaultCase{"flip", {Kind::Flip, 5}, Flipped(), End::Eof, 1},
                          FaultCase{"flipBeyond", {Kind::Flip, 20}, "0123456789abcdefghij", End::Eof, 0}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "ToServer" : "ToClient");
    });

// A link of 2 MiB/s shared by two connections: 1 MiB through them together
// takes about half a second, and arrives whole and in order. Only the lower
// bound is checked; a loaded machine is slower, never faster.
TEST(FaultProxy, ARateLimitedLinkIsSharedByItsConnections) {
  uint16_t targetPort = 0;
  const int listener = ListenLoopback(targetPort);
  FaultProxy proxy(targetPort, {}, {.bytesPerSecond = 2 << 20});
  std::string payload(512 << 10, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 4096);
  int clients[2], servers[2];
  for (int k = 0; k < 2; ++k) {
    clients[k] = ConnectLoopback(proxy.Port());
    servers[k] = AcceptWithin(listener, 2000ms);
    ASSERT_GE(servers[k], 0);
  }
  const auto start = std::chrono::steady_clock::now();
  std::thread senders([&] {
    std::thread other([&] { SendAll(clients[1], payload), ::shutdown(clients[1], SHUT_WR); });
    SendAll(clients[0], payload);
    ::shutdown(clients[0], SHUT_WR);
    other.join();
  });
  std::pair<std::string, End> got[2];
  std::thread reader([&] { got[1] = ReadToEnd(servers[1], 5000ms); });
  got[0] = ReadToEnd(servers[0], 5000ms);
  reader.join();
  senders.join();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  for (const auto& [bytes, end] : got) {
    EXPECT_EQ(End::Eof, end);
    EXPECT_TRUE(bytes == payload) << bytes.size() << " bytes";
  }
  EXPECT_GE(elapsed, 450ms);
  proxy.Stop();
  for (int fd : {clients[0], clients[1], servers[0], servers[1], listener}) ::close(fd);
}

TEST(FaultProxy, GarbageReplacesEverythingFromItsOffset) {
  Through t({{Kind::Garbage, 4}, {}});
  const std::string payload(1000, 'A');
  SendAll(t.client, payload);
  ::shutdown(t.client, SHUT_WR);
  const auto [got, end] = ReadToEnd(t.server);
  ASSERT_EQ(payload.size(), got.size());
  EXPECT_EQ("AAAA", got.substr(0, 4));
  EXPECT_LT(std::count(got.begin() + 4, got.end(), 'A'), 50);  // noise, not the original
  EXPECT_EQ(End::Eof, end);
}

TEST(FaultProxy, APlanForOneConnectionLeavesTheOthersAlone) {
  uint16_t port = 0;
  const int listener = ListenLoopback(port);
  FaultProxy proxy(port, {{}, {Kind::Close, 2}, 1});
  std::string got[3];
  for (int i = 0; i < 3; ++i) {
    const int client = ConnectLoopback(proxy.Port());
    const int server = AcceptWithin(listener, 2000ms);
    ASSERT_GE(server, 0);
    SendAll(server, "hello");
    ::shutdown(server, SHUT_WR);
    got[i] = ReadToEnd(client).first;
    ::close(client);
    ::close(server);
  }
  EXPECT_EQ("hello", got[0]);
  EXPECT_EQ("he", got[1]);
  EXPECT_EQ("hello", got[2]);
  EXPECT_EQ(3, proxy.Connections());
  ::close(listener);
}

TEST(FaultProxy, PassAllReleasesAStallAndStopEndsWhateverIsOpen) {
  Through t({{}, {Kind::Stall, 3}});
  SendAll(t.server, "abcdef");
  EXPECT_EQ("abc", ReadToEnd(t.client, 200ms).first);
  t.proxy.PassAll();
  EXPECT_EQ("def", ReadToEnd(t.client, 300ms).first);
  // A second connection stalled in both directions: Stop still ends at once.
  t.proxy.SetPlan({{Kind::Stall, 0}, {Kind::Stall, 0}});
  const int client = ConnectLoopback(t.proxy.Port());
  const int server = AcceptWithin(t.listener, 2000ms);
  ASSERT_GE(server, 0);
  SendAll(client, std::string(1 << 20, 'x').substr(0, 100000));
  const auto start = std::chrono::steady_clock::now();
  t.proxy.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_EQ(0, t.proxy.OpenConnections());
  EXPECT_EQ(End::Eof, ReadToEnd(server).second);
  ::close(client);
  ::close(server);
}

TEST(FaultProxy, RewritesPassivePortsToDataConnectionsUnderTheDataPlan) {
  ScriptServer server(R"(
    > 227 Entering Passive Mode ({pasv1}).
    @1 accept
    @1 > 0123456789
    @1 close
    > 229 Entering Extended Passive Mode (|||{port2}|)
    @2 accept
    @2 <eof
  )");
  FaultProxy proxy(server.Port(), {}, {.ftp = true});
  proxy.SetDataPlan({{Kind::Close, 3}, {Kind::Close, 4}});
  const int control = ConnectLoopback(proxy.Port());
  const auto reply = [control] {
    std::string line;
    char c = 0;
    while (c != '\n') {
      pollfd p{control, POLLIN, 0};
      if (::poll(&p, 1, 2000) != 1 || ::recv(control, &c, 1, 0) != 1) break;
      line += c;
    }
    return line;
  };
  const std::string pasv = reply();
  int h1, h2, h3, h4, p1, p2, extended;
  ASSERT_EQ(6,
            std::sscanf(pasv.c_str(), "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d).", &h1, &h2, &h3, &h4, &p1, &p2))
      << pasv;
  EXPECT_EQ(").\r\n", pasv.substr(pasv.size() - 4));
  EXPECT_EQ("127.0.0.1",
            std::to_string(h1) + "." + std::to_string(h2) + "." + std::to_string(h3) + "." + std::to_string(h4));
  const int download = ConnectLoopback(static_cast<uint16_t>(p1 * 256 + p2));
  EXPECT_EQ("0123", ReadToEnd(download).first);

  const std::string epsv = reply();
  ASSERT_EQ(1, std::sscanf(epsv.c_str(), "229 Entering Extended Passive Mode (|||%d|)", &extended)) << epsv;
  EXPECT_EQ("|)\r\n", epsv.substr(epsv.size() - 4));
  const int upload = ConnectLoopback(static_cast<uint16_t>(extended));
  SendAll(upload, "abcdefgh");
  ASSERT_TRUE(server.Wait(3000ms)) << server.Errors();
  EXPECT_EQ("", server.Errors());
  EXPECT_EQ("abc", server.Received(2));
  EXPECT_EQ(2, proxy.DataConnections());
  EXPECT_EQ(2, proxy.Faults());
  for (int fd : {control, download, upload}) ::close(fd);
}

// An upload through the proxy to a real server, passive and active (PORT and
// EPRT): the data connection is proxied and cut where the data plan says.
TEST(FaultProxy, CutsAnUploadAtThirtyPercentInEveryDataConnectionMode) {
  const std::string file(300000, 'u');
  char pattern[] = "/tmp/ridola_proxy_XXXXXX";
  const std::string local = std::string(::mkdtemp(pattern)) + "/upload.bin";
  std::ofstream(local, std::ios::binary) << file;
  FtpPeer peer;
  for (const auto& [passive, extended] : {std::pair{true, false}, {true, true}, {false, false}, {false, true}}) {
    SCOPED_TRACE(std::string(passive ? "passive" : "active") + (extended ? " extended" : ""));
    FaultProxy proxy(peer.Port(), {}, {.ftp = true});
    proxy.SetDataPlan({{Kind::Close, file.size() * 3 / 10}, {}});
    TNetFTP ftp;
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(proxy.Port());
    ftp.Username = FtpPeer::User();
    ftp.Password = FtpPeer::Password();
    ftp.Passive = passive;
    ftp.UseExtensionDataPort = extended;
    ftp.SetReadTimeout(3000);
    ftp.OpenConnection();
    ftp.SetTransferType(ftBinary);
    // Whether the client can tell is the client's business; the server got 30 %.
    try {
      ftp.UploadFile(local, "cut.bin");
    } catch (const std::exception&) {
    }
    EXPECT_EQ(1, proxy.DataConnections());
    EXPECT_EQ(1, proxy.Faults());
    // The server may write what it got after the client gave up: wait for
    // that, with a bound.
    const auto cutSize = [&] {
      std::error_code ignored;
      return std::filesystem::file_size(peer.Root() + "cut.bin", ignored);
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cutSize() != file.size() * 3 / 10 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(file.size() * 3 / 10, cutSize());
    // With the data plan lifted the whole file goes up. The cut transfer's
    // final reply may arrive after the client gave up on it and would answer
    // the next command, so a new session starts, as the program does.
    proxy.SetDataPlan({});
    ftp.ReleaseConnection();
    ftp.OpenConnection();
    ftp.SetTransferType(ftBinary);
    try {
      ftp.UploadFile(local, "whole.bin");
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(file, peer.ReadFile("whole.bin"));
    EXPECT_EQ(2, proxy.DataConnections());
    try {
      ftp.CloseConnection();
    } catch (...) {
    }
  }
  std::filesystem::remove_all(std::filesystem::path(local).parent_path());
}

}  // namespace
}  // namespace ridola::test
