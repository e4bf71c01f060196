#include "update/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "common/date_time.h"
#include "platform/pump.h"
#include "tests/support/http_peer.h"
#include "tests/support/http_script_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_test_suite.h"

namespace ridola {
namespace {

using test::Answer;
using test::HttpScript;
using test::HttpScriptServer;
using test::HttpStep;

const std::string kAccept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
const std::string kAgent = "Mozilla/4.0 (compatible; RidolaBackup)";

void DialogSettings(THttpClient& client) {
  client.Agent = kAgent;
  client.Accept = kAccept;
  client.NoCache = true;
}

// One exchange: the scripted server, and a client asking it for `path`
// whose answer's body is kept in `body`.
struct Exchange {
  Exchange(const std::vector<HttpScript>& scripts, const std::string& path) : server(scripts) {
    client.SetReceiveStream(&body);
    client.URL = server.Url(path);
  }
  HttpScriptServer server;
  TMemoryReceiveStream body;
  THttpClient client;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void TearDown() override { InstallPumpFunction(nullptr); }
  // Runs Get; returns the exception's code and message, or 0 and "".
  std::pair<int, std::string> TryGet(THttpClient& client) {
    try {
      client.Get();
      return {0, ""};
    } catch (const EHttpException& e) {
      return {e.ErrorCode, e.what()};
    }
  }
  TMemoryReceiveStream body_;
};

TEST_F(HttpClientTest, RequestLinesInTheirOrderAndConditions) {
  HttpScriptServer server({Answer("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")});
  THttpClient client;
  DialogSettings(client);
  client.URL = server.Url("/liveupdate/RidolaBackup/Updates.txt");
  client.Get();
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "GET /liveupdate/RidolaBackup/Updates.txt HTTP/1.0\r\nAccept: " + kAccept + "\r\nUser-Agent: " + kAgent +
                "\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\nPragma: no-cache\r\n\r\n");

  client.Sender = "a@b";
  client.Reference = "http://ref/";
  client.Connection = "Keep-Alive";
  client.AcceptLanguage = "nl";
  client.ProxyConnection = "Keep-Alive";
  client.Cookie = "k=v";
  client.ContentRangeBegin = "100";
  client.ModifiedSince = EncodeDate(2026, 7, 1) + EncodeTime(12, 30, 5, 0);
  client.Agent.clear();
  client.NoCache = false;
  client.Accept = "*/*";
  // 1 July 2026 12:30:05 local time, in GMT.
  std::tm local{};
  local.tm_year = 126, local.tm_mon = 6, local.tm_mday = 1, local.tm_hour = 12, local.tm_min = 30, local.tm_sec = 5;
  local.tm_isdst = -1;
  std::time_t when = std::mktime(&local);
  std::tm utc{};
  gmtime_r(&when, &utc);
  char modified[40];
  std::strftime(modified, sizeof modified, "%a, %d %b %Y %H:%M:%S GMT", &utc);  // C locale in tests
  client.Head();
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1],
            "HEAD /liveupdate/RidolaBackup/Updates.txt HTTP/1.0\r\nFrom: a@b\r\nAccept: */*\r\n"
            "Referer: http://ref/\r\nConnection: Keep-Alive\r\nAccept-Language: nl\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.Port()) + "\r\nProxy-Connection: Keep-Alive\r\nIf-Modified-Since: " + modified +
                "\r\nCookie: k=v\r\nRange: bytes=100-\r\n\r\n");
}

TEST_F(HttpClientTest, ProxyRequestsCarryTheAbsoluteUrl) {
  HttpScriptServer proxy({Answer("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")});
  struct Case {
    std::string url, proxy, proxyPort, requestLine, hostLine;
  } cases[] = {
      {"http://update.example/liveupdate/x.txt", "127.0.0.1:" + std::to_string(proxy.Port()), "1",
       "GET http://update.example/liveupdate/x.txt HTTP/1.0", "Host: update.example"},
      {"http://update.example:8080", "127.0.0.1", std::to_string(proxy.Port()),
       "GET http://update.example:8080/ HTTP/1.0", "Host: update.example:8080"},
      {"update.example:80/a?b=c", "127.0.0.1", std::to_string(proxy.Port()),
       "GET http://update.example:80/a?b=c HTTP/1.0", "Host: update.example"},
  };
  size_t index = 0;
  for (const Case& c : cases) {
    THttpClient client;
    client.URL = c.url;
    client.Proxy = c.proxy;
    client.ProxyPort = c.proxyPort;
    client.Get();
    ASSERT_EQ(proxy.Requests().size(), ++index);
    EXPECT_EQ(proxy.Requests().back(), c.requestLine + "\r\n" + c.hostLine + "\r\n\r\n") << c.url;
  }
}

TEST_F(HttpClientTest, ResponsesEndWithTheirStatusAndBody) {
  const std::string data26 = "abcdefghijklmnopqrstuvwxyz";
  struct Case {
    std::string name, reply;
    int status;
    std::string body;
    int64_t contentLength;
    bool complete;
    int errorCode;  // 0: Get returns normally
  } cases[] = {
      {"length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello and more", 200, "hello", 5, true, 0},
      {"100 then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok", 2,
       true, 0},
      {"chunked with extensions",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n1a;x=y\r\n" + data26 + "\r\n3\r\nABC\r\n0\r\n\r\n", 200,
       data26 + "ABC", -1, true, 0},
      {"until close", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end", 200, "until the end", -1,
       true, 0},
      {"length zero", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\nignored", 200, "", 0, true, 0},
      {"closes early", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort", 200, "short", 100, false, 0},
      {"closes in header", "HTTP/1.0 200 OK\r\nContent-Le", 200, "", -1, false, 0},
      {"not http", "SSH-2.0-OpenSSH\r\nX: y\r\n\r\nbody", 0, "", -1, true, 0},
      {"no body for 304", "HTTP/1.0 304 Not Modified\r\n\r\n", 304, "", -1, true, 0},
      {"404 page", "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nno such!!", 404, "no such!!", 9, true, 404},
      {"401 returns", "HTTP/1.0 401 Unauthorized\r\nContent-Length: 4\r\n\r\ndeny", 401, "deny", 4, true, 0},
      {"500", "HTTP/1.1 500 Internal Server Error\r\n\r\n", 500, "", -1, true, 500},
      {"broken chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nonly", 200, "only", -1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange exchange({Answer(c.reply)}, "/x");
    auto& [server, body, client] = exchange;
    int docData = 0;
    client.OnDocData = [&](THttpClient& sender, const char*, std::size_t count) {
      ++docData;
      EXPECT_GT(count, 0u);
      EXPECT_EQ(sender.ReceivedCount(), body.Size());
    };
    auto [code, message] = TryGet(client);
    EXPECT_EQ(code, c.errorCode);
    if (code != 0) {
      EXPECT_EQ(message, client.ReasonPhrase());
    }
    EXPECT_EQ(client.StatusCode(), c.status);
    EXPECT_EQ(body.Data(), c.body);
    EXPECT_EQ(client.ReceivedCount(), static_cast<int64_t>(c.body.size()));
    EXPECT_EQ(client.ContentLength(), c.contentLength);
    EXPECT_EQ(client.BodyComplete(), c.complete);
    EXPECT_EQ(docData > 0, !c.body.empty());
    EXPECT_EQ(client.State(), httpReady);
  }
}

TEST_F(HttpClientTest, HeaderLinesAreKeptStatusLineFirst) {
  HttpScriptServer server(
      {Answer("HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\n"
              "HTTP/1.1 203 Fine by me\r\nX-B:   two  \r\nNo colon\n\r\n")});
  THttpClient client;
  client.URL = server.Url("/");
  client.Get();
  EXPECT_EQ(client.StatusCode(), 203);
  EXPECT_EQ(client.ReasonPhrase(), "Fine by me");
  EXPECT_EQ(client.ReceivedHeader(), (std::vector<std::string>{"HTTP/1.1 203 Fine by me", "X-B:   two  ", "No colon"}));
}

TEST_F(HttpClientTest, EndlessInputEndsWithBoundedMemory) {
  struct Case {
    std::string name, start, endless, reason;
  } cases[] = {
      {"header line", "HTTP/1.0 200 OK\r\nX-Long: ", std::string(8192, 'a'), "Header line too long"},
      {"header lines", "HTTP/1.0 200 OK\r\n", "X-Many: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n", "Header too long"},
      {"status line", "", std::string(8192, 'H'), "Header line too long"},
      {"chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", std::string(8192, 'f'),
       "Chunk size too large"},
      {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;", std::string(8192, 'e'),
       "Chunk line too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange exchange({{HttpStep::ReadRequest(), HttpStep::Reply(c.start), HttpStep::Endless(c.endless)}}, "/");
    auto& [server, body, client] = exchange;
    auto [code, message] = TryGet(client);
    EXPECT_EQ(code, 404);
    EXPECT_EQ(message, c.reason);
    EXPECT_FALSE(client.BodyComplete());
    EXPECT_EQ(body.Size(), 0);
    EXPECT_LT(server.EndlessBytes(), 8u * 1024 * 1024);  // the client gave up early
    EXPECT_EQ(client.State(), httpReady);
  }
}

// Answers whose end cannot be known, or that are larger than the caller
// allows, fail with what was wrong; no byte beyond the limit is stored.
TEST_F(HttpClientTest, UntrustworthyOrOversizedAnswersFailWithTheirReason) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  struct Case {
    std::string name, reply;
    int64_t maxBody;
    int code;
    std::string phrase, body;
    bool complete;
  } cases[] = {
      {"length no number", ok + "Content-Length: abc\r\n\r\nread to close", -1, 404, "Invalid Content-Length", "",
       false},
      {"length negative", ok + "Content-Length: -3\r\n\r\nabc", -1, 404, "Invalid Content-Length", "", false},
      {"length beyond 63 bits", ok + "Content-Length: 99999999999999999999\r\n\r\nx", -1, 404, "Invalid Content-Length",
       "", false},
      {"two lengths", ok + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", -1, 404, "Invalid Content-Length", "",
       false},
      {"list of one length", ok + "Content-Length: 3, 3\r\n\r\nabcdef", -1, 0, "OK", "abc", true},
      {"list of two lengths", ok + "Content-Length: 3, 4\r\n\r\nabcd", -1, 404, "Invalid Content-Length", "", false},
      {"bad length beside chunked", ok + "Transfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       -1, 0, "OK", "ab", true},
      // 2^63 and 2^64: sizes no signed 64-bit count holds
      {"chunk of 2^63", ok + "Transfer-Encoding: chunked\r\n\r\n8000000000000000\r\nabc", -1, 404,
       "Chunk size too large", "", false},
      {"chunk of 2^64", ok + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\nabc", -1, 404,
       "Chunk size too large", "", false},
      {"lone CR in the reason", "HTTP/1.0 404 Not\rFound\r\nContent-Length: 2\r\n\r\nno", -1, 404, "Not Found", "no",
       true},
      {"announced beyond the limit", ok + "Content-Length: 11\r\n\r\nhello world", 10, 404,
       "Response larger than 10 bytes", "", false},
      {"announced at the limit", ok + "Content-Length: 10\r\n\r\nhello worl", 10, 0, "OK", "hello worl", true},
      {"until close beyond the limit", "HTTP/1.0 200 OK\r\n\r\nhello world", 10, 404, "Response larger than 10 bytes",
       "", false},
      {"chunks beyond the limit", ok + "Transfer-Encoding: chunked\r\n\r\n6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n", 10,
       404, "Response larger than 10 bytes", "hello ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange exchange({Answer(c.reply)}, "/x");
    auto& [server, body, client] = exchange;
    client.MaxBodySize = c.maxBody;
    auto [code, message] = TryGet(client);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(client.ReasonPhrase(), c.phrase);
    EXPECT_EQ(body.Data(), c.body);
    EXPECT_EQ(client.BodyComplete(), c.complete);
    EXPECT_EQ(client.State(), httpReady);
  }
}

TEST_F(HttpClientTest, ArbitraryAnswersEndInAStatusOrAnError) {
  // Answers pieced together from fragments of real ones and random bytes.
  const std::vector<std::string> fragments = {"HTTP/1.0 200 OK\r\n",
                                              "HTTP/1.1 100 Continue\r\n\r\n",
                                              "HTTP/1.1 302 Found\r\n",
                                              "HTTP/1.1 404 Nope\r\n",
                                              "HTTP/1.0 2",
                                              "Location: /x\r\n",
                                              "Location: http://127.0.0.1:1/\r\n",
                                              "Location: https://elsewhere/\r\n",
                                              "Location: rel\r\n",
                                              "Content-Length: 5\r\n",
                                              "Content-Length: -3\r\n",
                                              "Content-Length: 99999999999999999999\r\n",
                                              "Transfer-Encoding: chunked\r\n",
                                              "Connection: keep-alive\r\n",
                                              "Connection: close\r\n",
                                              "\r\n",
                                              "\n",
                                              "\r",
                                              ":",
                                              "5\r\nhello\r\n",
                                              "0\r\n\r\n",
                                              "ffffffffffffffffff\r\n",
                                              "3;ext\r\nabc\r\n",
                                              "hello body"};
  std::mt19937 random(20261212);
  for (int run = 0; run < 150; ++run) {
    std::string answer;
    const int pieces = static_cast<int>(random() % 12);
    for (int i = 0; i < pieces; ++i) {
      if (random() % 5 == 0) {
        for (unsigned n = random() % 20; n > 0; --n) answer += static_cast<char>(random() % 256);
      } else {
        answer += fragments[random() % fragments.size()];
      }
    }
    SCOPED_TRACE(testing::PrintToString(answer));
    HttpScriptServer server({Answer(answer)});
    THttpClient client;
    client.SetResolver([](const std::string& host, uint32_t& out) {
      if (host != "127.0.0.1") return 11001;
      out = htonl(INADDR_LOOPBACK);
      return 0;
    });
    TMemoryReceiveStream body;
    client.SetReceiveStream(&body);
    client.URL = server.Url("/start");
    const auto start = std::chrono::steady_clock::now();
    auto [code, message] = TryGet(client);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(client.State(), httpReady);
    if (code != 0) {
      EXPECT_EQ(code, client.StatusCode());
    }
    EXPECT_LE(static_cast<size_t>(body.Size()), answer.size());
  }
}

TEST_F(HttpClientTest, KeepAliveConnectionIsReusedWithoutLookup) {
  HttpScriptServer server(
      {{HttpStep::ReadRequest(),
        HttpStep::Reply("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\none"),
        HttpStep::ReadRequest(), HttpStep::Reply("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\ntwo"),
        HttpStep::Hangup()}});
  THttpClient client;
  int lookups = 0;
  client.OnStateChange = [&](THttpClient& sender) { lookups += sender.State() == httpDnsLookup; };
  client.SetReceiveStream(&body_);
  client.URL = server.Url("/1");
  client.Get();
  client.URL = server.Url("/2");
  client.Get();
  EXPECT_EQ(body_.Data(), "onetwo");
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(server.Connections(), 1);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].substr(0, 21), "GET /2 HTTP/1.0\r\nHost");

  // The second answer closed the connection: the next request makes a new one.
  HttpScriptServer other({Answer("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n3")});
  client.URL = other.Url("/3");
  client.Get();
  EXPECT_EQ(lookups, 2);
  EXPECT_EQ(body_.Data(), "onetwo3");
}

TEST_F(HttpClientTest, KeptConnectionWithUnaskedBytesIsNotReused) {
  // A body sent late to a HEAD: reusing that connection would read it as the
  // next answer's status line.
  HttpScriptServer server({{HttpStep::ReadRequest(),
                            HttpStep::Reply("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 4\r\n\r\n"),
                            HttpStep::Pause(50), HttpStep::Reply("late"), HttpStep::Hold()},
                           Answer("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ngood")});
  THttpClient client;
  client.SetReceiveStream(&body_);
  client.URL = server.Url("/file");
  client.Head();
  EXPECT_EQ(client.ContentLength(), 4);
  ASSERT_TRUE(server.WaitForReplies(2));  // the late bytes are on their way
  const auto start = std::chrono::steady_clock::now();
  InstallPumpFunction([&] {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) client.Abort();
  });
  client.Get();
  EXPECT_EQ(client.StatusCode(), 200);
  EXPECT_EQ(body_.Data(), "good");
  EXPECT_EQ(server.Connections(), 2);
}

TEST_F(HttpClientTest, RelocationFollowsAndDropsTheRelocatingBody) {
  HttpScriptServer target({Answer("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nfinal")});
  const std::string keep = "Connection: keep-alive\r\n";
  HttpScriptServer server({{
      HttpStep::ReadRequest(),
      HttpStep::Reply("HTTP/1.0 302 Found\r\n" + keep +
                      "Location: /moved/here?x=/y\r\nContent-Length: 7\r\n\r\nmoving!"),
      HttpStep::ReadRequest(),
      HttpStep::Reply("HTTP/1.0 301 Moved\r\n" + keep + "Location: next\r\nContent-Length: 0\r\n\r\n"),
      HttpStep::ReadRequest(),
      HttpStep::Reply("HTTP/1.0 302 Found\r\nLocation: HTTP://127.0.0.1:" + std::to_string(target.Port()) + "\r\n\r\n"),
      HttpStep::Hangup(),
  }});
  THttpClient client;
  int relocations = 0;
  client.OnLocationChange = [&](THttpClient&) { ++relocations; };
  TMemoryReceiveStream body;
  body.Write("kept:", 5);
  client.SetReceiveStream(&body);
  client.URL = server.Url("/start");
  client.Get();
  EXPECT_EQ(client.StatusCode(), 200);
  EXPECT_EQ(body.Data(), "kept:final");
  EXPECT_EQ(relocations, 3);
  EXPECT_EQ(client.ReceivedHeader().front(), "HTTP/1.0 200 OK");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), "GET /moved/here?x=/y HTTP/1.0");
  EXPECT_EQ(requests[2].substr(0, requests[2].find("\r\n")), "GET /moved/next HTTP/1.0");
  EXPECT_EQ(server.Connections(), 1);
  ASSERT_EQ(target.Requests().size(), 1u);
  EXPECT_EQ(target.Requests()[0], "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(target.Port()) + "\r\n\r\n");
}

TEST_F(HttpClientTest, BodyCompleteDescribesTheFinalAnswerAfterARelocation) {
  // The relocating answer ended whole; what counts is the answer after it.
  const HttpScript moved = Answer("HTTP/1.0 302 Found\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n");
  struct Case {
    std::string name, finalAnswer;
    bool complete;
  } cases[] = {
      {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nonly", false},
      {"closes before a header", "", false},
      {"whole", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndone", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpScriptServer server({moved, Answer(c.finalAnswer)});
    THttpClient client;
    client.URL = server.Url("/start");
    auto [code, message] = TryGet(client);
    EXPECT_EQ(code, 0) << message;
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(client.BodyComplete(), c.complete);
  }
}

TEST_F(HttpClientTest, RelocationCounting) {
  const std::string again = "HTTP/1.0 302 Found\r\nLocation: /again\r\nContent-Length: 4\r\n\r\nbody";
  {
    // Each new connection counts twice: the third relocation of this kind ends it.
    HttpScriptServer server({Answer(again)});
    THttpClient client;
    client.SetReceiveStream(&body_);
    client.URL = server.Url("/");
    client.Get();
    EXPECT_EQ(client.StatusCode(), 302);
    EXPECT_EQ(server.Connections(), 3);
    EXPECT_EQ(body_.Data(), "body");  // only the last answer's body remains
  }
  {
    // On a kept connection each counts once: five more requests, then it ends.
    const std::string kept = "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n";
    HttpScript script;
    for (int i = 0; i < 6; ++i) {
      script.push_back(HttpStep::ReadRequest());
      script.push_back(HttpStep::Reply(kept));
    }
    script.push_back(HttpStep::Hold());
    HttpScriptServer server({script});
    THttpClient client;
    client.SetRequestVer("1.1");
    client.URL = server.Url("/");
    client.Get();
    EXPECT_EQ(client.StatusCode(), 302);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(server.Requests().size(), 6u);
    client.Close();
  }
  {
    HttpScriptServer server({Answer(again)});
    THttpClient client;
    client.FollowRelocation = false;
    client.URL = server.Url("/");
    client.Get();
    EXPECT_EQ(client.StatusCode(), 302);
    EXPECT_EQ(client.Location(), "/again");
    EXPECT_EQ(server.Connections(), 1);
  }
}

TEST_F(HttpClientTest, FailuresEndWithTheirStatusAndPhrase) {
  const std::string closedPort = std::to_string(test::FreeLoopbackPort());  // nobody listens there
  HttpScriptServer server({Answer("HTTP/1.0 200 OK\r\n\r\n")});

  const std::string serverUrl = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  struct Case {
    std::string url;
    int code;
    std::string phrase;
    std::string localAddr = "0.0.0.0";
  } cases[] = {
      {"http://127.0.0.1:" + closedPort + "/", 404, "Connection refused (Error #10061)"},
      {"ftp://127.0.0.1:" + std::to_string(server.Port()) + "/", 501, "Protocol \"ftp\" not implemented"},
      {"http://no-such-host.invalid/", 404, "can't resolve hostname to IP address"},
      {"http://127.0.0.1:99999/", 404, "can't connect: Cannot assign requested address (Error #10049)"},
      // A local address this machine does not have, and one that is none.
      {serverUrl, 404, "can't connect: Cannot assign requested address (Error #10049)", "192.0.2.1"},
      {serverUrl, 404, "can't connect: Cannot assign requested address (Error #10049)", "local"},
  };
  for (const Case& c : cases) {
    THttpClient client;
    client.LocalAddr = c.localAddr;
    // Names other than the loopback address never reach a real resolver here.
    client.SetResolver([](const std::string& host, uint32_t& out) {
      if (host != "127.0.0.1") return 11001;
      out = htonl(INADDR_LOOPBACK);
      return 0;
    });
    client.URL = c.url;
    auto [code, message] = TryGet(client);
    EXPECT_EQ(code, c.code) << c.url;
    EXPECT_EQ(message, c.phrase) << c.url;
    EXPECT_EQ(client.StatusCode(), c.code);
    EXPECT_EQ(client.State(), httpReady);
  }
  EXPECT_EQ(server.Connections(), 0);

  THttpClient client;
  EXPECT_THROW(client.SetRequestVer("2.0"), EHttpException);
  EXPECT_EQ(client.RequestVer(), "1.0");
}

TEST(HttpSocketErrorTextTest, TextsOfTheSocketErrorTableWithoutTheFullStop) {
  const std::pair<int, std::string> cases[] = {
      {10061, "Connection refused"},
      {10060, "Connection timed out"},
      {10054, "Connection reset by peer"},
      {11001, "Host not found"},
      {10049, "Cannot assign requested address"},
      {0, "Not a WinSock error"},
      {12345, "Not a WinSock error"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(HttpSocketErrorText(code), text) << code;
}

TEST_F(HttpClientTest, BusyClientRefusesASecondRequest) {
  HttpScriptServer server({Answer("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc")});
  THttpClient client;
  client.URL = server.Url("/");
  int busyCode = 0;
  std::string busyText;
  client.OnDocData = [&](THttpClient& sender, const char*, std::size_t) {
    try {
      sender.Get();
    } catch (const EHttpException& e) {
      busyCode = e.ErrorCode;
      busyText = e.what();
    }
  };
  client.Get();
  EXPECT_EQ(busyCode, 1);
  EXPECT_EQ(busyText, "HTTP component HttpClient1 is busy");
  EXPECT_EQ(client.StatusCode(), 200);
}

// A resolver that holds every lookup until released. The lookup runs on a
// worker thread that an aborted client leaves behind, so the held state is
// owned by every copy of the function too, not only by this object.
class HeldResolver {
 public:
  THttpSocket::Resolver Function() {
    return [held = held_](const std::string&, uint32_t& out) {
      std::unique_lock<std::mutex> lock(held->mutex);
      held->released.wait_for(lock, std::chrono::seconds(10), [&] { return held->free; });
      out = htonl(INADDR_LOOPBACK);
      return 0;
    };
  }
  ~HeldResolver() {
    std::lock_guard<std::mutex> lock(held_->mutex);
    held_->free = true;
    held_->released.notify_all();
  }

 private:
  struct Held {
    std::mutex mutex;
    std::condition_variable released;
    bool free = false;
  };
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

TEST_F(HttpClientTest, AbortDuringTheLookupWhilePumping) {
  HeldResolver resolver;
  THttpClient client;
  client.SetResolver(resolver.Function());
  client.URL = "http://update.example/";
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> pumps;
  const auto start = Clock::now();
  InstallPumpFunction([&] {
    pumps.push_back(Clock::now());
    if (Clock::now() - start > std::chrono::milliseconds(400) && client.State() == httpDnsLookup) client.Abort();
  });
  auto [code, message] = TryGet(client);
  EXPECT_EQ(code, 404);
  EXPECT_EQ(message, "Connection aborted on request");
  ASSERT_GE(pumps.size(), 4u);
  auto gap = pumps.front() - start;
  for (size_t i = 1; i < pumps.size(); ++i) gap = std::max(gap, pumps[i] - pumps[i - 1]);
  EXPECT_LT(gap, std::chrono::milliseconds(100));
}

TEST_F(HttpClientTest, AbortDuringTheBody) {
  struct Case {
    bool closeAfterAbort;
    int code;
    std::string phrase;
  } cases[] = {{false, 404, "Connection aborted on request"}, {true, 0, ""}};
  for (const Case& c : cases) {
    Exchange exchange(
        {{HttpStep::ReadRequest(), HttpStep::Reply("HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\nfirst bytes"),
          HttpStep::Hold()}},
        "/");
    auto& [server, body, client] = exchange;
    // As the cancel button does: from inside the wait.
    InstallPumpFunction([&] {
      if (client.ReceivedCount() > 0 && client.State() == httpWaitingBody) {
        client.Abort();
        if (c.closeAfterAbort) client.Close();
      }
    });
    auto [code, message] = TryGet(client);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(message, c.phrase);
    EXPECT_EQ(client.StatusCode(), c.closeAfterAbort ? 200 : 404);
    EXPECT_EQ(body.Data(), "first bytes");
    EXPECT_FALSE(client.BodyComplete());
    EXPECT_EQ(client.State(), httpReady);
    InstallPumpFunction(nullptr);
  }
}

TEST_F(HttpClientTest, ShutdownAbortsTheWait) {
  HttpScriptServer server({{HttpStep::ReadRequest(),
                            HttpStep::Reply("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nfirst"), HttpStep::Hold()}});
  THttpClient client;
  client.URL = server.Url("/");
  bool terminating = false;
  InstallPumpFunction([&] { terminating = client.ReceivedCount() > 0; });
  THttpClient::ApplicationTerminated = [&] { return terminating; };
  auto [code, message] = TryGet(client);
  THttpClient::ApplicationTerminated = nullptr;
  EXPECT_EQ(code, 404);
  EXPECT_EQ(message, "Connection aborted on request");
  EXPECT_EQ(client.State(), httpReady);
}

TEST_F(HttpClientTest, FailingStreamReachesTheCallerAndLeavesTheClientReady) {
  struct Failing : TReceiveStream {
    void Write(const char*, std::size_t) override { throw EStreamError("disk full"); }
    int64_t Size() const override { return 0; }
    void SetSize(int64_t) override {}
  } failing;
  HttpScriptServer server({Answer("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc")});
  THttpClient client;
  client.SetReceiveStream(&failing);
  client.URL = server.Url("/");
  EXPECT_THROW(client.Get(), EStreamError);
  EXPECT_EQ(client.State(), httpReady);
  client.SetReceiveStream(&body_);
  client.Get();
  EXPECT_EQ(body_.Data(), "abc");

  // A handler that throws while the request is being prepared.
  client.OnStateChange = [](THttpClient& sender) {
    if (sender.State() == httpDnsLookup) throw EStreamError("handler failed");
  };
  EXPECT_THROW(client.Get(), EStreamError);
  EXPECT_EQ(client.State(), httpReady);
  client.OnStateChange = nullptr;
  client.Get();
  EXPECT_EQ(body_.Data(), "abcabc");
}

// Against a real server: Python's http.server and nginx.
class HttpClientPeerTest : public ::testing::TestWithParam<test::HttpPeer::Kind> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ridola-http-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directory(root_ + "/docs");
    std::ofstream(root_ + "/docs/index.html") << "<p>index</p>";
    std::ofstream(root_ + "/small.txt") << "small file\n";
    std::string big(8 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    std::ofstream(root_ + "/big.bin", std::ios::binary) << big;
    peer_ = std::make_unique<test::HttpPeer>(GetParam(), root_);
  }
  void TearDown() override {
    peer_.reset();
    std::filesystem::remove_all(root_);
  }
  std::string root_;
  std::unique_ptr<test::HttpPeer> peer_;
};

TEST_P(HttpClientPeerTest, GetHeadNotFoundAndMoved) {
  THttpClient client;
  DialogSettings(client);
  TMemoryReceiveStream body;
  client.SetReceiveStream(&body);

  client.URL = peer_->Url("/small.txt");
  client.Head();
  EXPECT_EQ(client.StatusCode(), 200);
  EXPECT_EQ(client.ContentLength(), 11);
  EXPECT_EQ(client.ReceivedCount(), 0);
  EXPECT_EQ(body.Size(), 0);

  client.Get();
  EXPECT_EQ(body.Data(), "small file\n");
  EXPECT_EQ(client.ContentLength(), 11);
  EXPECT_TRUE(client.BodyComplete());

  TMemoryReceiveStream page;
  client.SetReceiveStream(&page);
  client.URL = peer_->Url("/missing.txt");
  try {
    client.Get();
    ADD_FAILURE() << "no exception";
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.ErrorCode, 404);
    EXPECT_EQ(std::string(e.what()), GetParam() == test::HttpPeer::Nginx ? "Not Found" : "File not found");
  }
  EXPECT_NE(page.Data().find("404"), std::string::npos);

  TMemoryReceiveStream index;
  client.SetReceiveStream(&index);
  client.URL = peer_->Url("/docs");  // answered by a 301 to /docs/ (nginx: as an absolute URL)
  client.Get();
  EXPECT_EQ(client.StatusCode(), 200);
  EXPECT_EQ(index.Data(), "<p>index</p>");
}

TEST_P(HttpClientPeerTest, LargeDownloadToFileWithProgress) {
  const std::string target = root_ + "/downloaded.bin";
  auto stream = std::make_unique<TFileReceiveStream>(target);
  THttpClient client;
  client.SetReceiveStream(stream.get());
  client.URL = peer_->Url("/big.bin");
  int64_t last = 0;
  int events = 0;
  client.OnDocData = [&](THttpClient& sender, const char*, std::size_t count) {
    EXPECT_EQ(sender.ReceivedCount(), last + static_cast<int64_t>(count));
    last = sender.ReceivedCount();
    ++events;
  };
  client.Get();
  stream.reset();
  const auto size = std::filesystem::file_size(root_ + "/big.bin");
  EXPECT_EQ(last, static_cast<int64_t>(size));
  EXPECT_GT(events, 10);
  std::ifstream a(root_ + "/big.bin", std::ios::binary), b(target, std::ios::binary);
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {}));
}

INSTANTIATE_TEST_SUITE_P(Peers, HttpClientPeerTest,
                         ::testing::Values(test::HttpPeer::PythonHttpServer, test::HttpPeer::Nginx),
                         [](const auto& info) { return info.param == test::HttpPeer::Nginx ? "Nginx" : "Python"; });

// https against nginx with certificates made for the test.
class HttpsTest : public HttpClientTest {
 protected:
  static void SetUpTestSuite() { certificates = new test::TestCertificates(); }
  static void TearDownTestSuite() {
    delete certificates;
    certificates = nullptr;
  }
  void SetUp() override {
    char pattern[] = "/tmp/ridola-https-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    big_.assign(5 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>((i * 7919) >> 5);
    std::ofstream(root_ + "/big.bin", std::ios::binary) << big_;
    std::ofstream(root_ + "/small.txt") << "small file\n";
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    HttpClientTest::TearDown();
  }
  std::unique_ptr<test::HttpPeer> Serve(const test::CertificateFiles& files, const std::string& locations = {}) {
    return std::make_unique<test::HttpPeer>(test::HttpPeer::Nginx, root_,
                                            test::HttpsServe{files.certificate, files.key, locations});
  }
  static test::TestCertificates* certificates;
  std::string root_;
  std::string big_;
};

test::TestCertificates* HttpsTest::certificates = nullptr;

TEST_F(HttpsTest, CertificateChecksAcceptTheGoodOneAndNameWhatIsWrongWithTheOthers) {
  std::vector<test::CertificateCheck> cases = {{"good", certificates->Good(), false, ""}};
  for (const test::CertificateCheck& c : test::CertificateChecks(*certificates)) cases.push_back(c);
  for (const test::CertificateCheck& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = Serve(c.served);
    THttpClient client;
    client.TLSOptions.TrustFile = certificates->Authority();
    if (c.pin) client.TLSOptions.PinnedFingerprint = c.served.fingerprint;
    TMemoryReceiveStream body;
    client.SetReceiveStream(&body);
    client.URL = peer->HttpsUrl("/small.txt");
    auto [code, message] = TryGet(client);
    if (*c.refusal == '\0') {
      EXPECT_EQ(code, 0) << message;
      EXPECT_EQ(body.Data(), "small file\n");
      EXPECT_TRUE(client.BodyComplete());
    } else {
      EXPECT_EQ(code, 404);
      EXPECT_EQ(message, "The certificate of 127.0.0.1 was refused: " + std::string(c.refusal) +
                             ". SHA-256 fingerprint: " + c.served.fingerprint);
      EXPECT_EQ(body.Size(), 0);
    }
    EXPECT_EQ(client.State(), httpReady);
  }
}

// A large body over https, and relocations from http to https and back,
// each onto a connection of the other kind.
TEST_F(HttpsTest, LargeBodiesAndRelocationsBetweenHttpAndHttps) {
  auto peer = Serve(certificates->Good(),
                    "    location = /to-https { return 302 https://127.0.0.1:{https}/big.bin; }\n"
                    "    location = /to-http { return 301 http://127.0.0.1:{http}/big.bin; }\n");
  struct Case {
    const char* name;
    std::string url;
    std::string finalLocation;
  } cases[] = {
      {"https", peer->HttpsUrl("/big.bin"), peer->HttpsUrl("/big.bin")},
      {"http to https", peer->Url("/to-https"), peer->HttpsUrl("/big.bin")},
      {"https to http", peer->HttpsUrl("/to-http"), peer->Url("/big.bin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THttpClient client;
    client.TLSOptions.TrustFile = certificates->Authority();
    TMemoryReceiveStream body;
    client.SetReceiveStream(&body);
    client.URL = c.url;
    auto [code, message] = TryGet(client);
    ASSERT_EQ(code, 0) << message;
    EXPECT_EQ(client.Location(), c.finalLocation);
    EXPECT_EQ(body.Size(), static_cast<int64_t>(big_.size()));
    EXPECT_TRUE(body.Data() == big_);
    EXPECT_TRUE(client.BodyComplete());
  }
}

TEST_F(HttpsTest, HttpsThroughAProxyIsNotMade) {
  HttpScriptServer proxy({Answer("HTTP/1.0 200 OK\r\n\r\n")});
  THttpClient client;
  client.Proxy = "127.0.0.1:" + std::to_string(proxy.Port());
  client.URL = "https://127.0.0.1/small.txt";
  auto [code, message] = TryGet(client);
  EXPECT_EQ(code, 501);
  EXPECT_EQ(message, "Protocol \"https\" not implemented through a proxy");
  EXPECT_EQ(proxy.Connections(), 0);
}

}  // namespace
}  // namespace ridola
