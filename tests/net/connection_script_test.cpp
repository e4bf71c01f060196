// The TCP connection and its I/O handler against scripted peers on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/text_encoding.h"
#include "net/net_exceptions.h"
#include "net/tcp_connection.h"
#include "tests/support/expect_throw.h"
#include "tests/support/script_ran_clean.h"
#include "tests/support/script_server.h"

namespace ridola {
namespace {

using test::ScriptServer;

struct Client {
  TNetTCPClient tcp;
  std::vector<std::string> statuses;
  int disconnected = 0;
  explicit Client(uint16_t port, int32_t readTimeout = 2000) {
    tcp.SetHost("127.0.0.1");
    tcp.SetPort(port);
    tcp.SetReadTimeout(readTimeout);
    tcp.OnStatus = [this](TNetComponent*, TNetStatus, const std::string& text) { statuses.push_back(text); };
    tcp.OnDisconnected = [this](TNetComponent*) { ++disconnected; };
  }
  TNetIOHandlerSocket& io() { return *tcp.IOHandler(); }
};

// A port nobody listens on: bound, then released.
uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(Connection, LinesComeBackWithoutTerminatorAndCloseIsDetectedAfterTheLastLine) {
  ScriptServer server(R"(
    >raw one\r\ntwo\nthr\ree\r\n
    >raw   \r\n\r\n   padded reply  \r\n
    > last
    >raw fragment
    close
  )");
  Client c(server.Port());
  c.tcp.OpenConnection();
  EXPECT_EQ(c.io().ReadLine(), "one");
  EXPECT_EQ(c.io().ReadLine(), "two");
  EXPECT_EQ(c.io().ReadLine(), "thr\ree");  // a lone CR inside a line stays
  EXPECT_EQ(c.io().ReadNonEmptyLine(), "padded reply");
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(c.io().ReadLine(), "last");
  // Unread bytes keep the connection "connected" although the peer is gone.
  EXPECT_TRUE(c.tcp.IsConnected());
  // A final fragment without LF is never returned.
  EXPECT_THROW(
      {
        try {
          c.io().ReadLine();
        } catch (const ENetConnClosedGracefully& e) {
          EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
          throw;
        }
      },
      ENetConnClosedGracefully);
  // The close was detected and handled while reading: no OnDisconnected.
  c.tcp.CloseConnection();
  EXPECT_EQ(c.disconnected, 0);
  EXPECT_EQ(server.Errors(), "");
}

TEST(Connection, IsConnectedStaysTrueUntilPendingBytesAreConsumed) {
  ScriptServer server("> 221 bye\nclose\n");
  Client c(server.Port());
  c.tcp.OpenConnection();
  ASSERT_TRUE(server.Wait());
  ASSERT_TRUE(test::WaitForPeerClose(c.io().Binding().Handle()));
  EXPECT_TRUE(c.tcp.IsConnected());
  EXPECT_EQ(c.io().ReadLine(), "221 bye");
  EXPECT_FALSE(c.tcp.IsConnected());
}

TEST(Connection, OverLongLinesRaiseOrSplit) {
  ScriptServer server(">fill 16385 x\n>raw \\r\\n\n>fill 10 y\n> \n");
  Client c(server.Port());
  c.tcp.OpenConnection();
  EXPECT_EQ(test::ThrownMessage<ENetReadLnMaxLineLengthExceeded>([&] { c.io().ReadLine(); }),
            "Max line length exceeded.");
  c.io().SetMaxLineAction(maSplit);
  EXPECT_EQ(c.io().ReadLine("\n", -1, 16384), std::string(16384, 'x'));
  EXPECT_TRUE(c.io().LineSplit());
  EXPECT_EQ(c.io().ReadLine("\n", -1, 16384), "x");
  EXPECT_FALSE(c.io().LineSplit());
  EXPECT_EQ(c.io().ReadLine("\n", -1, 4), "yyyy");
}

TEST(Connection, EndlessLineIsRefusedWithBoundedMemory) {
  ScriptServer server(">fill 5000000 z\n");
  Client c(server.Port());
  c.tcp.OpenConnection();
  EXPECT_THROW(c.io().ReadLine(), ENetReadLnMaxLineLengthExceeded);
  EXPECT_LT(c.io().InputBuffer().Size(), 16384u + 2 * 32768u);
}

TEST(Connection, StallRunsIntoTheReadTimeout) {
  ScriptServer server("> partial\nstall 2000\n");
  Client c(server.Port(), 150);
  c.tcp.OpenConnection();
  EXPECT_EQ(c.io().ReadLine(), "partial");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(test::ThrownMessage<ENetReadTimeout>([&] { c.io().ReadNonEmptyLine(); }), "Read timed out.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  // ReadLine itself reports a time-out through LineTimedOut and empty text.
  EXPECT_EQ(c.io().ReadLine("\n", 50), "");
  EXPECT_TRUE(c.io().LineTimedOut());
  EXPECT_THROW(c.io().TakeBytes(10), ENetReadTimeout);
}

// A peer that stops reading: once the socket buffers are full no send makes
// progress, and the write gives up after the read time-out instead of
// blocking for good.
TEST(Connection, PeerThatStopsReadingRunsIntoTheWriteTimeout) {
  ScriptServer server("<bytes 1000\nstall 20000\nclose\n");  // the close bounds a hang
  Client c(server.Port(), 300);
  int64_t written = 0;
  c.tcp.OnWork = [&](TNetComponent*, TWorkMode mode, int64_t count) {
    if (mode == wmWrite) written = count;
  };
  c.tcp.OpenConnection();
  const std::string bytes(64 << 20, 'w');  // far more than loopback buffers hold
  const auto start = std::chrono::steady_clock::now();
  c.tcp.StartWork(wmWrite, static_cast<int64_t>(bytes.size()));
  if (const auto e = test::Caught<ENetWriteTimeout>([&] { c.io().SendAll(bytes); })) {
    EXPECT_STREQ(e->what(), "Write timed out.");
  }
  c.tcp.FinishWork(wmWrite);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_GT(written, 1000);
  EXPECT_LT(written, static_cast<int64_t>(bytes.size()));
}

TEST(Connection, OnlyEmptyLinesExhaustTheAttempts) {
  ScriptServer server(">raw \\r\\n  \\r\\n\\r\\n\n");
  Client c(server.Port());
  c.tcp.OpenConnection();
  EXPECT_EQ(test::ThrownMessage<ENetReadLnWaitMaxAttemptsExceeded>([&] { c.io().ReadNonEmptyLine(3); }),
            "Max line read attempts exceeded.");
}

TEST(Connection, RefusedConnectCarriesTheTranslatedSocketError) {
  for (int32_t connectTimeout : {0, 500}) {  // plain blocking connect, and the limited one
    SCOPED_TRACE(connectTimeout);
    Client c(ClosedPort());
    c.tcp.SetConnectTimeout(connectTimeout);
    if (const auto e = test::Caught<ENetSocketError>([&] { c.tcp.OpenConnection(); })) {
      EXPECT_EQ(e->LastError(), 10061);
      EXPECT_STREQ(e->what(), "Socket Error # 10061\r\nConnection refused.");
    }
    // The managed handler was released; the connection counts as closed.
    EXPECT_EQ(c.tcp.IOHandler(), nullptr);
    EXPECT_FALSE(c.tcp.IsConnected());
    EXPECT_EQ(c.disconnected, 0);

    ScriptServer server("> hello\n");
    c.tcp.SetPort(server.Port());
    c.tcp.OpenConnection();
    EXPECT_EQ(c.io().ReadLine(), "hello");
  }
}

TEST(Connection, SettingsAreCheckedBeforeConnecting) {
  TNetTCPClient tcp;
  EXPECT_THROW(tcp.OpenConnection(), ENetHostRequired);
  tcp.SetHost("127.0.0.1");
  EXPECT_THROW(tcp.OpenConnection(), ENetPortRequired);
  // Closing a connection that never opened does nothing: no events, still closed.
  int events = 0;
  tcp.OnStatus = [&](TNetComponent*, TNetStatus, const std::string&) { ++events; };
  tcp.OnDisconnected = [&](TNetComponent*) { ++events; };
  tcp.CloseConnection();
  EXPECT_EQ(events, 0);
  EXPECT_FALSE(tcp.IsConnected());
  EXPECT_THROW(tcp.SendCommand("NOOP"), ENetNotConnected);

  ScriptServer server("<eof\n");
  Client c(server.Port());
  c.tcp.OpenConnection();
  EXPECT_EQ(test::ThrownMessage<ENetAlreadyConnected>([&] { c.tcp.OpenConnection(); }), "Already connected.");
  EXPECT_THROW(c.io().SetDefaultTextEncoding(encDefault), ENetNoEncodingSpecified);
}

TEST(Connection, LocalBindingFailuresAreReported) {
  ScriptServer server("<eof\n");
  struct Case {
    uint16_t port, min, max;
    std::string message;
  };
  const std::vector<Case> cases = {
      {server.Port(), 0, 0, "Could not bind socket. Address and port are already in use."},
      {0, 10, 5, "Invalid Port Range (10 - 5)"},
      {0, server.Port(), server.Port(),
       "Can not bind in port range (" + std::to_string(server.Port()) + " - " + std::to_string(server.Port()) + ")"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    Client c(server.Port());
    c.tcp.BoundIP = "127.0.0.1";
    c.tcp.BoundPort = k.port;
    c.tcp.BoundPortMin = k.min;
    c.tcp.BoundPortMax = k.max;
    if (const auto e = test::Caught<ENetException>([&] { c.tcp.OpenConnection(); })) {
      EXPECT_EQ(e->what(), k.message);
    }
    EXPECT_FALSE(c.tcp.IsConnected());
  }
}

TEST(Connection, StatusReportsAndDisconnectEvent) {
  struct Case {
    std::string host;
    bool resolves;
  };
  for (const Case& k : {Case{"127.0.0.1", false}, Case{"LocalHost", true}}) {
    SCOPED_TRACE(k.host);
    ScriptServer server("<eof\n");
    Client c(server.Port());
    c.tcp.SetHost(k.host);
    int connected = 0;
    c.tcp.OnConnected = [&](TNetComponent*) { ++connected; };
    c.tcp.OpenConnection();
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(c.io().Binding().PeerIP(), "127.0.0.1");
    c.tcp.CloseConnection();
    std::vector<std::string> expected;
    if (k.resolves) expected.push_back("Resolving hostname LocalHost.");
    for (const char* s : {"Connecting to 127.0.0.1.", "Connected.", "Disconnecting.", "Disconnected."}) {
      expected.push_back(s);
    }
    EXPECT_EQ(c.statuses, expected);
    EXPECT_EQ(c.disconnected, 1);
    EXPECT_FALSE(c.tcp.IsConnected());
    ASSERT_TRUE(server.Wait());
  }
}

TEST(Connection, WritesReportWorkAndReachThePeer) {
  ScriptServer server("< hello \xc3\xa9\n<bytes 100000\n<eof\n");
  Client c(server.Port());
  std::vector<std::string> events;
  int64_t last = 0;
  c.tcp.OnWorkBegin = [&](TNetComponent* s, TWorkMode m, int64_t max) {
    EXPECT_EQ(s, &c.tcp);
    events.push_back("begin " + std::to_string(m) + " " + std::to_string(max));
  };
  c.tcp.OnWork = [&](TNetComponent*, TWorkMode, int64_t n) {
    EXPECT_GT(n, last);
    last = n;
  };
  c.tcp.OnWorkEnd = [&](TNetComponent*, TWorkMode m) { events.push_back("end " + std::to_string(m)); };
  c.tcp.OpenConnection();
  c.io().WriteLine("hello \xc3\xa9", encUTF8);  // outside a work period: no events
  TNetMemoryStream stream(std::string(100000, 'q'));
  stream.SetPosition(500);
  c.io().WriteFromStream(stream, TNetIOHandler::kWholeStream);
  c.tcp.CloseConnection();
  ASSERT_TRUE(test::ScriptRanClean(server));
  EXPECT_EQ(events, (std::vector<std::string>{"begin 1 100000", "end 1"}));
  EXPECT_EQ(last, 100000);
  EXPECT_EQ(server.Received().size(), 8u + 2 + 100000);  // "hello " + two UTF-8 bytes + CR LF
}

// Memory goes through the send buffer, a file straight from the disk cache:
// both fail alike when the stream holds fewer bytes than announced.
TEST(Connection, StreamEndingEarlyWhileSendingFails) {
  const std::string path = std::filesystem::temp_directory_path() / ("ridola_short_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << "abc";
  for (bool file : {false, true}) {
    SCOPED_TRACE(file ? "file" : "memory");
    ScriptServer server("<bytes 3\n<eof\n");
    Client c(server.Port());
    c.tcp.OpenConnection();
    TNetMemoryStream memory("abc");
    TNetFileStream disk(path, TFileOpenMode::ReadOnly);
    TNetStream& stream = file ? static_cast<TNetStream&>(disk) : memory;
    EXPECT_EQ(test::ThrownMessage<ENetNoDataToRead>([&] { c.io().WriteFromStream(stream, 10); }), "No data to read.");
    EXPECT_EQ(c.tcp.WorkLevel(wmWrite), 0);  // the work period was closed
    EXPECT_EQ(stream.Position(), 3);
    c.tcp.CloseConnection();
    ASSERT_TRUE(server.Wait());
    EXPECT_EQ(server.Received(), "abc");
  }
  std::filesystem::remove(path);
}

TEST(Connection, ReadStreamDataUntilCloseTakesEverything) {
  ScriptServer server(">raw head\\n\n>fill 70000 d\nclose\n");
  Client c(server.Port());
  c.tcp.OpenConnection();
  EXPECT_EQ(c.io().ReadLine(), "head");
  TNetMemoryStream stream("old content that is longer than what arrives....................................");
  stream.SetPosition(3);
  int64_t total = -1;
  c.tcp.OnWork = [&](TNetComponent*, TWorkMode m, int64_t n) {
    EXPECT_EQ(m, wmRead);
    total = n;
  };
  c.io().ReadStreamData(stream, TNetIOHandler::kUnknownLength, TNetReadEnd::PeerClose);
  EXPECT_EQ(total, 70000);
  EXPECT_EQ(stream.Size(), 3 + 70000);  // cut at the position
  EXPECT_EQ(stream.Bytes().substr(0, 3), "old");
}

TEST(Connection, TakeBytesWaitsForTheCountAndFailsWhenThePeerCloses) {
  ScriptServer server(">raw 12345\nstall 30\n>raw 678\nclose\n");
  Client c(server.Port());
  c.tcp.OpenConnection();
  EXPECT_EQ(c.io().TakeBytes(7), "1234567");
  EXPECT_THROW(c.io().TakeBytes(5), ENetConnClosedGracefully);
}

TEST(Connection, ScriptServerStopsWhileItsClientNoLongerReads) {
  auto server = std::make_unique<ScriptServer>(">fill 50000000 z\n");
  Client c(server->Port());
  c.tcp.OpenConnection();
  EXPECT_EQ(c.io().TakeBytes(10), std::string(10, 'z'));
  // The client stays connected but reads nothing more: the socket buffers fill up.
  ASSERT_TRUE(server->WaitForFullBuffers());
  const auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(WorkEvents, NestingFiresOnlyTheOutermostPeriodAndForwardsToTheReceiver) {
  TNetComponent owner, inner;
  std::vector<std::string> log;
  owner.OnWorkBegin = [&](TNetComponent* s, TWorkMode, int64_t max) {
    log.push_back("begin " + std::to_string(max) + (s == &owner ? " owner" : " other"));
  };
  owner.OnWork = [&](TNetComponent*, TWorkMode, int64_t n) { log.push_back("work " + std::to_string(n)); };
  owner.OnWorkEnd = [&](TNetComponent*, TWorkMode) { log.push_back("end"); };
  inner.OnWork = [&](TNetComponent*, TWorkMode, int64_t) { log.push_back("inner fired"); };

  owner.AddWork(wmRead, 5);  // before any start: nothing
  inner.SetWorkReceiver(&owner);
  inner.StartWork(wmRead, 10);
  inner.StartWork(wmRead, 99);
  inner.AddWork(wmRead, 4);
  inner.AddWork(wmRead, 6000000000LL);
  inner.FinishWork(wmRead);
  inner.FinishWork(wmRead);
  owner.AddWork(wmRead, 1);  // after the period: nothing
  EXPECT_EQ(log, (std::vector<std::string>{"begin 10 owner", "work 4", "work 6000000004", "end"}));
}

TEST(NetBuffer, CompactsOnlyAfterTheGrowthFactorAndReportsRemovals) {
  TNetBuffer buffer;
  int64_t removed = 0;
  buffer.OnBytesRemoved = [&](int64_t n) { removed += n; };
  const std::string data(5000, 'a');
  buffer.Append(data.data(), data.size());
  buffer.Remove(2048);
  EXPECT_EQ(buffer.HeadIndex(), 2048u);
  buffer.Remove(1);
  EXPECT_EQ(buffer.HeadIndex(), 0u);
  EXPECT_EQ(buffer.Size(), 5000u - 2049u);
  EXPECT_EQ(removed, 2049);
  EXPECT_EQ(buffer.Extract(3), "aaa");
  EXPECT_EQ(removed, 2052);
}

TEST(NetEncoding, SelectorsConvertBothWays) {
  struct Case {
    TNetTextEncoding enc;
    std::string text, wire, back;
  };
  const std::vector<Case> cases = {
      {enc7Bit, "caf\xc3\xa9", "caf?", "caf?"},
      {encUTF8, "caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
      {enc8Bit, "caf\xc3\xa9", "caf\xe9", "caf\xc3\xa9"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(EncodeNetText(k.text, k.enc), k.wire);
    EXPECT_EQ(DecodeNetText(k.wire, k.enc), k.back);
  }
  // A name read from an 8-bit listing (Windows-1252) goes back as the bytes it
  // came from: every byte from 0x80 to 0xFF, the five undefined ones included.
  std::string all;
  for (int b = 0x80; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(EncodeNetText(Windows1252ToUtf8(all), enc8Bit), all);
  EXPECT_EQ(EncodeNetText(DecodeNetText(all, enc8Bit), enc8Bit), all);
  EXPECT_EQ(EncodeNetText("\xe2\x82\xac \xc5\x81", enc8Bit), "\x80 ?");  // euro sign; a letter outside the code page
}

TEST(SocketErrors, CodesMapToTheTableTexts) {
  EXPECT_EQ(SocketErrorMessage(10054), "Socket Error # 10054\r\nConnection reset by peer.");
  EXPECT_EQ(SocketErrorMessage(11001), "Socket Error # 11001\r\nHost not found.");
  EXPECT_EQ(SocketErrorMessage(12345), "Socket Error # 12345\r\n");
  EXPECT_EQ(TranslateErrno(ECONNREFUSED), 10061);
  EXPECT_EQ(TranslateErrno(EPIPE), 10054);
  EXPECT_EQ(TranslateErrno(ESHUTDOWN), 10058);
  EXPECT_THROW(RaiseSocketError(10038), ENetNotASocket);
}

}  // namespace
}  // namespace ridola
