// The HTTP client waiting on a peer that stalls at each step of a request:
// the window's events keep running in short slices, and the wait still ends
// at its time-out with what ran out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pump.h"
#include "tests/support/http_script_server.h"
#include "tests/support/loopback.h"
#include "update/http_client.h"

namespace ridola {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::HttpScriptServer;
using test::HttpStep;

// The read time-out given to the client in every case; each wait must last at least this long and
// end less than two seconds after it.
constexpr int kTimeOutMs = 600;

// A listener whose queue of unaccepted connections is full: a connect to it
// gets no answer at all.
class FullListener {
 public:
  // Listen with a backlog of 0, then two non-blocking connects fill the queue; being non-blocking,
  // the fillers' own connects return at once, and their results are not checked.
  FullListener() {
    fd_ = test::ListenOnLoopback(port_);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::listen(fd_, 0), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  // The fillers are closed before the listener they filled.
  ~FullListener() {
    for (int filler : fillers_) ::close(filler);
    ::close(fd_);
  }
  std::string Url(const std::string& scheme) const { return scheme + "://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  uint16_t port_ = 0;
  int fd_ = -1;
  // Both start at -1 so the destructor only ever closes values that socket returned.
  int fillers_[2] = {-1, -1};
};

class HttpClientWaitTest : public ::testing::Test {
 protected:
  // The pump lambda captures a vector local to the test body by reference, so it is removed before
  // that vector is gone.
  void TearDown() override { InstallPumpFunction(nullptr); }
};

TEST_F(HttpClientWaitTest, StalledPeersLeaveThePumpRunningUntilTheTimeOut) {
  // Far longer than the time-out, so the client always gives up first.
  const auto never = HttpStep::Pause(3600 * 1000);  // until the server stops
  struct Case {
    std::string name;
    std::vector<test::HttpScript> script;  // empty: a listener that accepts nothing
    std::string scheme;
    std::string reason;
  } cases[] = {
      {"connect", {}, "http", "Connect timed out."},
      {"TLS handshake", {{never}}, "https", "TLS handshake with 127.0.0.1 timed out."},
      {"request never read", {{never}}, "http", "Read timed out."},
      {"no answer", {{HttpStep::ReadRequest(), never}}, "http", "Read timed out."},
      {"body stops",
       {{HttpStep::ReadRequest(), HttpStep::Reply("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nsome"), never}},
       "http",
       "Read timed out."},
  };
  // server and listener are declared before client, so each case destroys its client before the
  // peer it talked to.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HttpScriptServer> server;
    std::unique_ptr<FullListener> listener;
    THttpClient client;
    if (c.script.empty()) {
      listener = std::make_unique<FullListener>();
      client.URL = listener->Url(c.scheme);
    } else {
      server = std::make_unique<HttpScriptServer>(c.script);
      client.URL = c.scheme + "://127.0.0.1:" + std::to_string(server->Port()) + "/";
    }
    client.ReadTimeoutMs = kTimeOutMs;
    TMemoryReceiveStream body;
    client.SetReceiveStream(&body);
    std::vector<Clock::time_point> pumps;
    // Each pump call records when it happened; the client is expected to call it over and over
    // while it waits.
    InstallPumpFunction([&] { pumps.push_back(Clock::now()); });

    const auto start = Clock::now();
    std::string reason;
    try {
      client.Get();
      ADD_FAILURE() << "no time-out";
    } catch (const EHttpException& e) {
      // Every time-out in these cases is expected to come with error code 404.
      EXPECT_EQ(e.ErrorCode, 404);
      reason = e.what();
    }
    const auto end = Clock::now();
    EXPECT_EQ(reason, c.reason);
    EXPECT_TRUE(client.FailedHere());
    EXPECT_GE(end - start, milliseconds(kTimeOutMs));
    EXPECT_LT(end - start, milliseconds(kTimeOutMs + 2000));
    ASSERT_FALSE(pumps.empty());
    // The largest pause is the longest of: start to the first pump, between two pumps, and the
    // last pump to the end; pumps at 40, 120 and 190 ms after start with the end at 640 ms give a
    // gap of 450 ms, which fails.
    auto gap = std::max(pumps.front() - start, end - pumps.back());
    for (std::size_t i = 1; i < pumps.size(); ++i) gap = std::max(gap, pumps[i] - pumps[i - 1]);
    EXPECT_LT(gap, milliseconds(100));
  }
}

}  // namespace
}  // namespace ridola
