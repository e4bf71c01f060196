// Login variants and the active-mode accept wait, against scripted servers.
#include <gtest/gtest.h>

#include <chrono>

#include "net/ftp_client.h"
#include "net/net_exceptions.h"
#include "tests/net/scripted_ftp.h"
#include "tests/support/expect_throw.h"
#include "tests/support/script_ran_clean.h"

namespace ridola {
namespace {

using test::kLogin;
using test::Scripted;

struct LoginCase {
  const char* name;
  std::string script;  // after the greeting
  std::string account;
  int failCode;  // 0: the login succeeds
};

// After a 230, the rest of the login is FEAT (refused here) followed by the shared post-features
// exchange.
TEST(FtpLogin, VariantsOfTheLoginExchange) {
  const std::string tail = "< FEAT\n> 500 no\n" + test::kAfterFeatures;
  // On an otp-md5 challenge the client sends a challenge response as PASS, not the configured
  // password. A 332 after PASS makes it send ACCT with Account. When Account is empty, it sends
  // QUIT and fails with 332. A TYPE A refused during connect fails the login with 504.
  const std::vector<LoginCase> cases = {
      {"one-time password",
       "< USER u\n> 331 Response to otp-md5 99 TeSt required.\n< PASS BAIL TUFT BITS GANG CHEF THY\n> 230 in\n" + tail,
       "", 0},
      {"account asked by code",
       "< USER u\n> 331 pw\n< PASS This is a test.\n> 332 need account\n< ACCT acc\n> 230 in\n" + tail, "acc", 0},
      {"account asked but none", "< USER u\n> 331 pw\n< PASS This is a test.\n> 332 need account\n< QUIT\n> 221 bye\n",
       "", 332},
      {"password refused", "< USER u\n> 331 pw\n< PASS This is a test.\n> 530 Login incorrect.\n< QUIT\n> 221 bye\n",
       "", 530},
      {"TYPE refused during connect",
       "< USER u\n> 230 in\n< FEAT\n> 500 no\n< TYPE A\n> 504 no ASCII\n< QUIT\n> 221 bye\n", "", 504},
  };
  for (const LoginCase& k : cases) {
    SCOPED_TRACE(k.name);
    Scripted s("> 220 hi\n" + k.script);
    s.ftp.Password = "This is a test.";
    s.ftp.Account = k.account;
    if (k.failCode == 0) {
      s.ftp.OpenConnection();
      EXPECT_TRUE(s.ftp.IsConnected());
    } else {
      // The reply code is checked only when an exception of the expected type was caught.
      if (const auto e = test::Caught<ENetReplyRFCError>([&] { s.ftp.OpenConnection(); })) {
        EXPECT_EQ(e->ReplyCode(), k.failCode);
      }
      // A failed login ends with exactly one disconnect event.
      EXPECT_EQ(s.disconnected, 1);
    }
    // The script must have run exactly as written. The ASSERT stops the loop at the first case
    // that did not.
    ASSERT_TRUE(test::ScriptRanClean(s.server));
  }
}

TEST(FtpLogin, UnanswerableOneTimePasswordChallengesEndTheLogin) {
  struct Case {
    std::string challenge, message;
  };
  // These challenges name an unknown method, a count too large to hash in reasonable time, a count
  // that is not a number, and a challenge with no count or seed.
  const std::vector<Case> cases = {
      {"otp-sha9 5 seed", "Unknown OTP method"},
      {"otp-md5 2147483647 seed", "Invalid OTP challenge"},  // would take minutes of hashing
      {"otp-md5 x seed", "Invalid OTP challenge"},
      {"otp-md5", "Invalid OTP challenge"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.challenge);
    Scripted s("> 220 hi\n< USER u\n> 331 Response to " + k.challenge + " required.\n< QUIT\n> 221 bye\n");
    const auto start = std::chrono::steady_clock::now();
    if (const auto e = test::Caught<ENetException>([&] { s.ftp.OpenConnection(); })) {
      EXPECT_EQ(e->what(), k.message);
    }
    // Finishing within 2 s shows that the huge count is refused before any hashing starts.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    ASSERT_TRUE(test::ScriptRanClean(s.server));  // no PASS was sent; QUIT was
  }
}

TEST(FtpLogin, ZoneQueryOnKnownServers) {
  // This greeting names a known server, so the login adds SITE ZONE after SYST.
  Scripted s(R"(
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
  s.ftp.OpenConnection();
  EXPECT_TRUE(s.ftp.ServerTimeOffsetAvailable());
  // The reply "UTC-120" yields +120 minutes: the offset's sign is the reverse of the reply's.
  EXPECT_EQ(s.ftp.ServerTimeOffsetMinutes(), 120);
  ASSERT_TRUE(test::ScriptRanClean(s.server));
}

TEST(FtpLogin, ActiveModeGivesUpWhenTheServerNeverConnects) {
  // The server accepts PORT and answers STOR with 150 but never opens the data connection.
  Scripted s(kLogin + R"(
    <~ PORT 127,0,0,1,
    > 200 PORT ok
    < STOR empty.BAK
    > 150 go ahead
    < NOOP
    > 200 ok
  )");
  s.ftp.Passive = false;
  // The client waits 200 ms for the server to connect back before giving up.
  s.ftp.ListenTimeout = 200;
  s.ftp.OpenConnection();
  TNetMemoryStream empty;
  EXPECT_EQ(test::ThrownMessage<ENetAcceptTimeout>([&] { s.ftp.UploadStream(empty, "empty.BAK"); }),
            "Accept timed out.");
  // After the time-out, the data channel is gone and the control connection still answers NOOP.
  EXPECT_EQ(s.ftp.DataChannel(), nullptr);
  EXPECT_EQ(s.ftp.SendCommand("NOOP", 200), 200);
  ASSERT_TRUE(test::ScriptRanClean(s.server));
}

TEST(FtpLogin, EmptyUploadOpensAndClosesTheDataConnection) {
  Scripted s(kLogin + test::PassiveUpload("STOR empty.BAK", 0));
  std::vector<std::string> events;
  s.ftp.OnWorkBegin = [&](TNetComponent*, TWorkMode, int64_t max) { events.push_back("begin " + std::to_string(max)); };
  s.ftp.OnWork = [&](TNetComponent*, TWorkMode, int64_t) { events.push_back("work"); };
  s.ftp.OnWorkEnd = [&](TNetComponent*, TWorkMode) { events.push_back("end"); };
  s.ftp.OpenConnection();
  TNetMemoryStream empty;
  s.ftp.UploadStream(empty, "empty.BAK");
  // Zero bytes give a begin event with a maximum of 0 and an end event, with no work event between
  // them.
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "end"}));
  EXPECT_EQ(s.ftp.LastReply().CodeValue(), 226);
  ASSERT_TRUE(test::ScriptRanClean(s.server));
}

TEST(FtpLogin, ExtendedDataPortsWithFallBack) {
  // The first EPSV gives a working port. The second offers 70000, which is beyond 16 bits and
  // fails that download. The third is refused, and the client falls back to PASV for that download
  // and for every later one.
  Scripted s(test::LoginWithFeatures(" EPRT\\r\\n EPSV\\r\\n") + R"(
    < EPSV
    > 229 Entering Extended Passive Mode (|||{port1}|)
    < RETR a
    > 150 sending
    @1 >raw abc
    @1 close
    > 226 done
    < EPSV
    > 229 Entering Extended Passive Mode (|||70000|)
    < EPSV
    > 500 EPSV not understood
    < PASV
    > 227 Entering Passive Mode ({pasv2})
    < RETR b
    > 150 sending
    @2 accept
    @2 close
    > 226 done
    < PASV
    > 227 Entering Passive Mode ({pasv3})
    < RETR c
    > 150 sending
    @3 accept
    @3 close
    > 226 done
  )");
  s.ftp.UseExtensionDataPort = true;
  s.ftp.OpenConnection();
  EXPECT_TRUE(s.ftp.UsingExtendedPorts());
  TNetMemoryStream a, b, c;
  s.ftp.DownloadStream("a", a);
  EXPECT_EQ(a.Bytes(), "abc");
  EXPECT_EQ(test::ThrownMessage<ENetFTPServerSentInvalidPort>([&] { s.ftp.DownloadStream("x", b); }),
            "Server sent invalid port number (70000)");
  s.ftp.DownloadStream("b", b);  // EPSV refused: PASV, and PASV from then on
  EXPECT_FALSE(s.ftp.UsingExtendedPorts());
  s.ftp.DownloadStream("c", c);
  ASSERT_TRUE(test::ScriptRanClean(s.server));
}

TEST(FtpLogin, TransferTypeSetWhileDisconnectedIsUsedByTheNextLogin) {
  Scripted s(R"(
    > 220 hi
    < USER u
    > 230 in
    < FEAT
    > 500 no
    < TYPE I
    > 200 binary
    < SYST
    > 215 UNIX
    < TYPE I
    > 200 binary
    < TYPE A
    > 200 ascii
  )");
  s.ftp.SetTransferType(ftBinary);  // not connected: nothing is sent
  s.ftp.OpenConnection();
  s.ftp.SetTransferType(ftBinary);  // unchanged: nothing is sent
  s.ftp.SetTransferType(ftASCII);
  ASSERT_TRUE(test::ScriptRanClean(s.server));
  EXPECT_EQ(s.server.ReceivedLines().size(), 6u);
}

}  // namespace
}  // namespace ridola
