// Login variants and the active-mode accept wait, against scripted servers.
#include <gtest/gtest.h>

#include "net/ftp_client.h"
#include "net/net_exceptions.h"
#include "tests/support/script_server.h"

namespace ridola {
namespace {

using test::ScriptServer;

struct LoginCase {
  const char* name;
  std::string script;  // after the greeting
  std::string account;
  int failCode;        // 0: the login succeeds
};

// This is the rest of a successful login after a 230: FEAT refused, then TYPE A, SYST and TYPE A
// again.
TEST(FtpLogin, VariantsOfTheLoginExchange) {
  const std::string tail = R"(
    < FEAT
    > 500 no
    < TYPE A
    > 200 ok
    < SYST
    > 215 UNIX
    < TYPE A
    > 200 ok
  )";
  const std::vector<LoginCase> cases = {
      {"one-time password",
       "< USER u\n> 331 Response to otp-md5 99 TeSt required.\n< PASS BAIL TUFT BITS GANG CHEF THY\n> 230 in\n" + tail,
       "", 0},
      {"account asked by code", "< USER u\n> 331 pw\n< PASS This is a test.\n> 332 need account\n< ACCT acc\n> 230 in\n" + tail,
       "acc", 0},
      {"account asked but none", "< USER u\n> 331 pw\n< PASS This is a test.\n> 332 need account\n< QUIT\n> 221 bye\n",
       "", 332},
      {"password refused", "< USER u\n> 331 pw\n< PASS This is a test.\n> 530 Login incorrect.\n< QUIT\n> 221 bye\n", "",
       530},
      {"TYPE refused during connect",
       "< USER u\n> 230 in\n< FEAT\n> 500 no\n< TYPE A\n> 504 no ASCII\n< QUIT\n> 221 bye\n", "", 504},
  };
  for (const LoginCase& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case gets its own script server, with the greeting placed ahead of the case's exchange.
    ScriptServer server("> 220 hi\n" + k.script);
    TNetFTP ftp;
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(server.Port());
    ftp.SetReadTimeout(2000);
    ftp.Username = "u";
    ftp.Password = "This is a test.";
    ftp.Account = k.account;
    int disconnected = 0;
    // The counter shows that a failed login disconnects once.
    ftp.OnDisconnected = [&](TNetComponent*) { ++disconnected; };
    if (k.failCode == 0) {
      ftp.OpenConnection();
      EXPECT_TRUE(ftp.IsConnected());
    } else {
      try {
        ftp.OpenConnection();
        // This is reached only when OpenConnection does not throw. An exception of another type
        // escapes the catch and fails the test.
        FAIL() << "no exception";
      } catch (const ENetReplyRFCError& e) {
        EXPECT_EQ(e.ReplyCode(), k.failCode);
      }
      EXPECT_EQ(disconnected, 1);
    }
    // The script server must finish its script and report no error text.
    ASSERT_TRUE(server.Wait());
    EXPECT_EQ(server.Errors(), "");
  }
}

TEST(FtpLogin, ZoneQueryOnKnownServers) {
  // The greeting names a known server, so SITE ZONE follows SYST, and "UTC-120" gives +120
  // minutes.
  ScriptServer server(R"(
    > 220 Serv-U FTP Server v6.0 ready
    < USER u
    > 230 in
    < FEAT
    > 500 no
    < TYPE A
    > 200 ok
    < SYST
    > 215 UNIX
    < SITE ZONE
    > 210 UTC-120
    < TYPE A
    > 200 ok
  )");
  TNetFTP ftp;
  ftp.SetHost("127.0.0.1");
  ftp.SetPort(server.Port());
  ftp.Username = "u";
  ftp.OpenConnection();
  EXPECT_TRUE(ftp.ServerTimeOffsetAvailable());
  EXPECT_EQ(ftp.ServerTimeOffsetMinutes(), 120);
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
}

TEST(FtpLogin, ActiveModeGivesUpWhenTheServerNeverConnects) {
  // Passive is never set and the script expects PORT, so the client starts in active mode. The
  // server answers STOR with 150 but never connects.
  ScriptServer server(R"(
    > 220 hi
    < USER u
    > 230 in
    < FEAT
    > 500 no
    < TYPE A
    > 200 ok
    < SYST
    > 215 UNIX
    < TYPE A
    > 200 ok
    <~ PORT 127,0,0,1,
    > 200 PORT ok
    < STOR empty.BAK
    > 150 go ahead
    < NOOP
    > 200 ok
  )");
  TNetFTP ftp;
  ftp.SetHost("127.0.0.1");
  ftp.SetPort(server.Port());
  ftp.Username = "u";
  // The accept wait is cut to 200 ms, so the failure comes quickly.
  ftp.ListenTimeout = 200;
  ftp.OpenConnection();
  TNetMemoryStream empty;
  try {
    ftp.UploadStream(empty, "empty.BAK");
    FAIL() << "no exception";
  } catch (const ENetAcceptTimeout& e) {
    EXPECT_STREQ(e.what(), "Accept timed out.");
  }
  // After the time-out, no data channel is left and the control connection still answers NOOP with
  // 200.
  EXPECT_EQ(ftp.DataChannel(), nullptr);
  EXPECT_EQ(ftp.SendCommand("NOOP", 200), 200);
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
}

TEST(FtpLogin, EmptyUploadOpensAndClosesTheDataConnection) {
  // The server's first data connection reads end of file with no bytes before the 226.
  ScriptServer server(R"(
    > 220 hi
    < USER u
    > 230 in
    < FEAT
    > 500 no
    < TYPE A
    > 200 ok
    < SYST
    > 215 UNIX
    < TYPE A
    > 200 ok
    < PASV
    > 227 Entering Passive Mode ({pasv1})
    < STOR empty.BAK
    > 150 go ahead
    @1 <eof
    > 226 stored
  )");
  TNetFTP ftp;
  ftp.SetHost("127.0.0.1");
  ftp.SetPort(server.Port());
  ftp.Username = "u";
  ftp.Passive = true;
  std::vector<std::string> events;
  ftp.OnWorkBegin = [&](TNetComponent*, TWorkMode, int64_t max) { events.push_back("begin " + std::to_string(max)); };
  ftp.OnWork = [&](TNetComponent*, TWorkMode, int64_t) { events.push_back("work"); };
  ftp.OnWorkEnd = [&](TNetComponent*, TWorkMode) { events.push_back("end"); };
  ftp.OpenConnection();
  TNetMemoryStream empty;
  ftp.UploadStream(empty, "empty.BAK");
  // An empty upload reports a begin with a maximum of 0 and an end, with no work events between
  // them.
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "end"}));
  EXPECT_EQ(ftp.LastReply().CodeValue(), 226);
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
}

}  // namespace
}  // namespace ridola
