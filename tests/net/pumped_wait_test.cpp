// A wait on a peer that keeps silent still runs the pump (the window's
// events) in short slices, and still ends at its own limit: connect, TLS
// handshake, reply and send, each against a loopback peer that never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/net_exceptions.h"
#include "net/tcp_connection.h"
#include "net/tls_io_handler.h"
#include "platform/pump.h"
#include "tests/support/expect_throw.h"
#include "tests/support/loopback.h"

namespace ridola {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int32_t kLimitMs = 300;
// What a slice may overrun on a busy machine before the window would notice.
// The work between two waits (a TLS handshake's set-up) runs several times
// slower under the sanitizers; a wait that does not pump shows its whole
// 300 ms limit either way.
#if defined(__SANITIZE_ADDRESS__)
constexpr milliseconds kSliceSlack{90};
#else
constexpr milliseconds kSliceSlack{30};
#endif

// A peer on loopback that completes connects (the system does) and then
// neither reads nor writes. A full one holds one connection in an accept
// queue of one, so that the system drops the next connect's SYN: that
// connect neither completes nor fails.
class SilentPeer {
 public:
  explicit SilentPeer(bool full) {
    fd_ = test::ListenOnLoopback(port_);
    if (fd_ < 0 || !full) return;
    ::listen(fd_, 0);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) port_ = 0;
  }
  ~SilentPeer() {
    if (filler_ >= 0) ::close(filler_);
    if (fd_ >= 0) ::close(fd_);
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

struct Client {
  TNetTCPClient tcp;
  TNetIOHandlerTLS* io = new TNetIOHandlerTLS;
  explicit Client(uint16_t port) {
    tcp.SetIOHandler(std::unique_ptr<TNetIOHandlerSocket>(io));
    tcp.SetHost("127.0.0.1");
    tcp.SetPort(port);
    tcp.SetConnectTimeout(kLimitMs);
    tcp.SetReadTimeout(kLimitMs);
  }
};

struct StalledWait {
  const char* name;
  bool fullPeer;
  // Arranges the stall (outside the measured time) and returns the wait.
  std::function<std::function<void()>(Client&)> arrange;
  const char* message;
};

void PrintTo(const StalledWait& c, std::ostream* os) { *os << c.name; }

class PumpedWaits : public ::testing::TestWithParam<StalledWait> {
 protected:
  void TearDown() override { InstallPumpFunction(nullptr); }
};

TEST_P(PumpedWaits, PumpBetweenSlicesAndEndAtTheLimit) {
  const StalledWait& c = GetParam();
  SilentPeer peer(c.fullPeer);
  ASSERT_NE(peer.Port(), 0);
  Client client(peer.Port());
  const std::function<void()> wait = c.arrange(client);

  std::vector<Clock::time_point> pumps;
  InstallPumpFunction([&pumps] { pumps.push_back(Clock::now()); });
  const auto start = Clock::now();
  const std::string message = test::ThrownMessage<ENetException>(wait);
  const auto end = Clock::now();
  InstallPumpFunction(nullptr);

  EXPECT_EQ(message, c.message);
  EXPECT_GE(end - start, milliseconds(kLimitMs)) << "ended before its limit";
  EXPECT_LT(end - start, milliseconds(kLimitMs + 1000)) << "overran its limit";
  // From the first pump on: what comes before it (a socket, a TLS context)
  // is work, not a wait on the peer.
  ASSERT_GE(pumps.size(), static_cast<std::size_t>(kLimitMs / kPumpSliceMs - 1)) << "the wait hardly pumped";
  Clock::duration longest = end - pumps.back();
  for (std::size_t i = 1; i < pumps.size(); ++i) longest = std::max(longest, pumps[i] - pumps[i - 1]);
  EXPECT_LE(longest, milliseconds(kPumpSliceMs) + kSliceSlack)
      << pumps.size() << " pumps, longest gap " << std::chrono::duration_cast<milliseconds>(longest).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Table, PumpedWaits,
                         ::testing::Values(StalledWait{"ConnectGetsNoAnswer", true,
                                                       [](Client& client) {
                                                         return [&client] { client.tcp.OpenConnection(); };
                                                       },
                                                       "Connect timed out."},
                                           StalledWait{"TlsHandshakeGetsNoAnswer", false,
                                                       [](Client& client) {
                                                         client.io->ImplicitTLS = true;
                                                         return [&client] { client.tcp.OpenConnection(); };
                                                       },
                                                       "TLS handshake with 127.0.0.1 timed out."},
                                           StalledWait{"ReplyNeverComes", false,
                                                       [](Client& client) {
                                                         client.tcp.OpenConnection();
                                                         return [&client] { client.io->ReadNonEmptyLine(); };
                                                       },
                                                       "Read timed out."},
                                           // More than every buffer between the two ends holds.
                                           StalledWait{"PeerStopsReading", false,
                                                       [](Client& client) {
                                                         client.tcp.OpenConnection();
                                                         return [&client, bytes = std::string(64 << 20, 'x')] {
                                                           client.io->WriteBytes(bytes);
                                                         };
                                                       },
                                                       "Write timed out."}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ridola
