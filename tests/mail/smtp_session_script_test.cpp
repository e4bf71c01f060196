/*
 * Drives TNetSMTP through whole sessions against ScriptServer. The server follows a script of
 * lines: after ">" it sends a reply, after "<" it expects a command from the client, and a few
 * other steps read up to the final dot, wait, stall or close. Each test opens the connection,
 * sends and closes with the program's calls, then asserts ScriptRanClean, so any command missing,
 * extra or out of order fails the test. The cases cover EHLO and HELO, login choice, SASL, refused
 * steps with their RSET, dropped and stalled connections, pipelining, option couplings, and rounds
 * of randomly altered replies.
 */
#include "mail/smtp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "tests/support/expect_throw.h"
#include "tests/support/script_ran_clean.h"
#include "tests/support/script_server.h"

namespace ridola {
namespace {

using test::ScriptRanClean;
using test::ScriptServer;

// A client as the program sets one up, and the server it talks to.
struct Scripted {
  // The members are built in declaration order, server before smtp, so the server's port exists
  // when the body sets it. The read time-out defaults to 3000 ms, and the script's own wait for
  // each expected line to 5000 ms.
  explicit Scripted(const std::string& script, int32_t readTimeout = 3000,
                    std::chrono::milliseconds expectTimeout = std::chrono::milliseconds(5000))
      : server(script, expectTimeout) {
    smtp.SetHost("127.0.0.1");
    smtp.SetPort(server.Port());
    smtp.HeloName = "testhost";
    smtp.SetReadTimeout(readTimeout);
  }
  ScriptServer server;
  TNetSMTP smtp;
};

// `to` may hold several comma-separated addresses; an empty string leaves the message without
// recipients.
void SimpleMessage(TNetMessage& m, const std::string& to = "b@y.nl") {
  m.From().SetText("a@x.nl");
  m.Recipients.SetAddressText(to);
  m.Subject = "s";
  m.Body = {"tekst"};
}

// What the server got between DATA and ".".
std::vector<std::string> DataLines(const ScriptServer& server) {
  // Without a DATA line the result is empty; without the "." line it runs to the end of what was
  // received.
  const auto lines = server.ReceivedLines();
  auto begin = std::find(lines.begin(), lines.end(), "DATA");
  auto end = std::find(begin, lines.end(), ".");
  if (begin == lines.end()) return {};
  return std::vector<std::string>(begin + 1, end);
}

// Pieces of the ordinary dialogue with that client sending SimpleMessage.
const std::string kGreeting = "> 220 hi\n< EHLO testhost\n> 250 mail.test\n";
// The login of "user" with password "secret".
const std::string kLogin =
    "< AUTH LOGIN\n> 334 VXNlcm5hbWU6\n< dXNlcg==\n> 334 UGFzc3dvcmQ6\n< c2VjcmV0\n> 235 2.7.0 Authentication "
    "successful\n";
// The start of every transaction; the reply to MAIL FROM follows.
const std::string kMailFrom = "< RSET\n> 250 ok\n< MAIL FROM: <a@x.nl>\n";
const std::string kRecipient = "< RCPT TO:<b@y.nl>\n> 250 ok\n";
// DATA accepted and the message read; the reply to it follows.
const std::string kData = "< DATA\n> 354 go ahead\n<until .\n";
// One complete accepted transaction: MAIL FROM, one RCPT, DATA and its content, and the final 250.
const std::string kTransaction = kMailFrom + "> 250 ok\n" + kRecipient + kData + "> 250 queued\n";
const std::string kQuit = "< QUIT\n> 221 bye\n";

// The 502 to EHLO makes the client send HELO. A HELO session has no capabilities, so no AUTH is
// tried although a user and password are set.
TEST(SMTPSession, RefusedEhloFallsBackToHeloAndSkipsLogin) {
  Scripted s("> 220 hello\n< EHLO testhost\n> 502 5.5.1 not implemented\n< HELO testhost\n> 250 ok\n" + kTransaction +
             kQuit);
  s.smtp.Username = "user";
  s.smtp.Password = "secret";
  EXPECT_FALSE(s.smtp.Authenticate());  // before the connection: nothing happens
  s.smtp.OpenConnection();
  EXPECT_TRUE(s.smtp.Capabilities.empty());
  TNetMessage m;
  SimpleMessage(m);
  s.smtp.MailAgent = "";
  m.ExtraHeaders.SetValue("X-Mailer", "old");
  s.smtp.Send(m);
  EXPECT_FALSE(s.smtp.Authenticated());
  s.smtp.CloseConnection();
  ASSERT_TRUE(ScriptRanClean(s.server));
  // rfind with position 0 tests whether the line starts with "X-Mailer". With MailAgent empty the
  // extra header set on the message must not be written either.
  for (const std::string& line : DataLines(s.server)) EXPECT_EQ(line.rfind("X-Mailer", 0), std::string::npos);
}

// The greeting lines are read as one reply. The first EHLO line is the server's greeting and is
// left out of Capabilities. The login runs inside Send, before the transaction's RSET, and
// CloseConnection clears Authenticated again.
TEST(SMTPSession, MultiLineGreetingCapabilitiesAndLoginBeforeReset) {
  Scripted s(R"(
> 220-mail.test ESMTP
> 220-second line
> 220 third line
< EHLO testhost
> 250-mail.test greets testhost
> 250-PIPELINING
> 250-AUTHX CRAM
> 250 AUTH=LOGIN
)" + kLogin + kTransaction +
             kQuit);
  s.smtp.Username = "user";
  s.smtp.Password = "secret";
  s.smtp.MailAgent = "Ridola";
  s.smtp.OpenConnection();
  EXPECT_EQ(s.smtp.Capabilities, (std::vector<std::string>{"PIPELINING", "AUTHX CRAM", "AUTH=LOGIN"}));
  TNetMessage m;
  SimpleMessage(m);
  s.smtp.Send(m);
  EXPECT_TRUE(s.smtp.Authenticated());
  s.smtp.CloseConnection();
  EXPECT_FALSE(s.smtp.Authenticated());
  ASSERT_TRUE(ScriptRanClean(s.server));
  const auto data = DataLines(s.server);
  // With MailAgent set, exactly one X-Mailer line is written.
  EXPECT_EQ(std::count(data.begin(), data.end(), "X-Mailer: Ridola"), 1);
}

// The login runs only when a capability line starts with the word AUTH, in any case, followed by a
// space or "=", with LOGIN among its words ("LOGIN=" counts). "AUTHX", a bare "AUTH" and a missing
// user name mean no login. kLogin is in the script only for the login cases, so an unexpected AUTH
// fails ScriptRanClean.
TEST(SMTPSession, LoginOnlyWithAUserNameAndALoginCapability) {
  const struct {
    const char* capability;
    const char* user;
    bool login;
  } cases[] = {
      {"AUTH LOGIN PLAIN", "user", true},
      {"AUTH=LOGIN", "user", true},
      {"auth plain login", "user", true},
      {"AUTH=PLAIN LOGIN=", "user", true},
      {"AUTHX LOGIN", "user", false},
      {"AUTH PLAIN", "user", false},
      {"AUTH", "user", false},
      {"LOGIN", "user", false},
      {"AUTH LOGIN", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capability + std::string(" / ") + c.user);
    Scripted s(std::string("> 220 hi\n< EHLO testhost\n> 250-mail.test\n> 250 ") + c.capability + "\n" +
               (c.login ? kLogin : "") + kQuit);
    s.smtp.Username = c.user;
    s.smtp.Password = "secret";
    s.smtp.OpenConnection();
    EXPECT_EQ(s.smtp.Authenticate(), c.login);
    s.smtp.CloseConnection();
    ASSERT_TRUE(ScriptRanClean(s.server));
  }
}

TEST(SMTPSession, RefusedFirstRecipientStopsWithResetAndTheReplyText) {
  Scripted s(kGreeting + kMailFrom + R"(
> 250 ok
< RCPT TO:<nobody@y.nl>
> 550 5.1.1 <nobody@y.nl>: Recipient address rejected
< RSET
> 250 ok
)");
  s.smtp.OpenConnection();
  TNetMessage m;
  SimpleMessage(m, "nobody@y.nl, b@y.nl");
  if (const auto e = test::Caught<ENetSMTPReplyError>([&] { s.smtp.Send(m); })) {
    EXPECT_STREQ(e->what(), "<nobody@y.nl>: Recipient address rejected\r\n");
    EXPECT_EQ(e->ReplyCode(), 550);
    EXPECT_EQ(e->EnhancedCode().ReplyAsStr(), "5.1.1");
  }
  ASSERT_TRUE(ScriptRanClean(s.server));
  s.smtp.CloseConnection(false);
}

TEST(SMTPSession, FailedRecipientHandlerMayContinue) {
  Scripted s(kGreeting + kMailFrom + R"(
> 250 ok
< RCPT TO:<nobody@y.nl>
> 550 no such user
< RCPT TO:<b@y.nl>
> 251 will forward
)" + kData + "> 250 queued\n");
  std::vector<std::string> asked;
  // goOn arrives true and stays true, so the transaction goes on. The Bcc recipient's 251 counts
  // as accepted, DATA follows and no RSET is sent.
  s.smtp.OnFailedRecipient = [&](TNetComponent*, const std::string& address, int16_t code, const std::string& text,
                                 bool& goOn) {
    EXPECT_TRUE(goOn);
    asked.push_back(address + " " + std::to_string(code) + " " + text);
  };
  s.smtp.OpenConnection();
  TNetMessage m;
  SimpleMessage(m, "nobody@y.nl");
  m.BccList.SetAddressText("b@y.nl");
  s.smtp.Send(m);
  EXPECT_EQ(asked, std::vector<std::string>{"nobody@y.nl 550 no such user"});
  ASSERT_TRUE(ScriptRanClean(s.server));
  s.smtp.CloseConnection(false);
}

TEST(SMTPSession, RecipientsInOrderWithDuplicatesAndNoLineBreaksInCommands) {
  Scripted s(kGreeting + R"(
< RSET
> 250 ok
< MAIL FROM: <a@x.nl>RCPT TO:<evil@y.nl>
> 250 ok
< RCPT TO:<a@x.nl>
> 250 ok
< RCPT TO:<b@x.nl>
> 250 ok
< RCPT TO:<c@x.nl>
> 250 ok
< RCPT TO:<a@x.nl>
> 250 ok
)" + kData + "> 250 queued\n");
  s.smtp.OpenConnection();
  TNetMessage m;
  m.From().Address = "a@x.nl>\r\nRCPT TO:<evil@y.nl";
  m.Recipients.SetAddressText("a@x.nl, b@x.nl");
  m.CCList.SetAddressText("c@x.nl");
  m.BccList.SetAddressText("a@x.nl");
  m.Subject = "Hallo\r\nBcc: evil@y.nl";
  m.Body = {"een", ".", "twee\r\n.\r\nQUIT"};
  s.smtp.Send(m);
  ASSERT_TRUE(ScriptRanClean(s.server));
  const auto data = DataLines(s.server);
  for (const std::string& line : data) EXPECT_NE(line.rfind("Bcc:", 0), 0u) << line;
  const auto body = std::find(data.begin(), data.end(), "een");
  ASSERT_NE(body, data.end());
  EXPECT_EQ(std::vector<std::string>(body, data.end()),
            (std::vector<std::string>{"een", "..", "twee", "..", "QUIT", ""}));
  s.smtp.CloseConnection(false);
}

// Each refusal ends the transaction with RSET; the message goes to `to`.
TEST(SMTPSession, RefusalsOfTheTransactionResetAndRaiseTheReply) {
  // In the "no recipients" case no RCPT is sent at all; DATA still goes out and the server's 503
  // is what is raised.
  const struct {
    const char* name;
    const char* to;
    std::string dialogue;  // after MAIL FROM, through the refusal
    int code;
    const char* message;
  } cases[] = {
      {"mail from", "b@y.nl", "> 553 sender refused\n", 553, "sender refused\r\n"},
      {"data", "b@y.nl", "> 250 ok\n" + kRecipient + "< DATA\n> 451 4.3.0 try later\n", 451, "try later\r\n"},
      {"final dot", "b@y.nl", "> 250 ok\n" + kRecipient + kData + "> 554 5.6.0 content rejected\n", 554,
       "content rejected\r\n"},
      {"no recipients", "", "> 250 ok\n< DATA\n> 503 5.5.1 need RCPT\n", 503, "need RCPT\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s(kGreeting + kMailFrom + c.dialogue + "< RSET\n> 250 ok\n");
    s.smtp.OpenConnection();
    TNetMessage m;
    SimpleMessage(m, c.to);
    if (const auto e = test::Caught<ENetSMTPReplyError>([&] { s.smtp.Send(m); })) {
      EXPECT_EQ(e->ReplyCode(), c.code);
      EXPECT_STREQ(e->what(), c.message);
    }
    ASSERT_TRUE(ScriptRanClean(s.server));
  }
}

// The 535 to the password step is raised from Send before any RSET or MAIL FROM. The later
// CloseConnection still sends QUIT, as kQuit in the script shows.
TEST(SMTPSession, RefusedLoginStepRaisesBeforeTheTransaction) {
  Scripted s(R"(
> 220 hello
< EHLO testhost
> 250-mail.test
> 250 AUTH LOGIN PLAIN
< AUTH LOGIN
> 334 VXNlcm5hbWU6
< dXNlcg==
> 334 UGFzc3dvcmQ6
< d3Jvbmc=
> 535 5.7.8 Authentication credentials invalid
)" + kQuit);
  s.smtp.Username = "user";
  s.smtp.Password = "wrong";
  s.smtp.OpenConnection();
  TNetMessage m;
  SimpleMessage(m);
  if (const auto e = test::Caught<ENetSMTPReplyError>([&] { s.smtp.Send(m); })) {
    EXPECT_EQ(e->ReplyCode(), 535);
    EXPECT_STREQ(e->what(), "Authentication credentials invalid\r\n");
  }
  EXPECT_FALSE(s.smtp.Authenticated());
  s.smtp.CloseConnection();
  ASSERT_TRUE(ScriptRanClean(s.server));
}

// Both a 554 greeting and a refused HELO, after EHLO got 500, raise the reply and disconnect. The
// "<eof" step makes the server expect the connection to end with no QUIT sent.
TEST(SMTPSession, GreetingOrHeloRefusedClosesWithoutQuit) {
  for (const char* script :
       {"> 554 5.3.2 go away\n<eof\n", "> 220 hi\n< EHLO testhost\n> 500 no\n< HELO testhost\n> 554 go away\n<eof\n"}) {
    SCOPED_TRACE(script);
    Scripted s(script);
    if (const auto e = test::Caught<ENetSMTPReplyError>([&] { s.smtp.OpenConnection(); })) {
      EXPECT_EQ(e->ReplyCode(), 554);
      EXPECT_STREQ(e->what(), "go away\r\n");
    }
    EXPECT_FALSE(s.smtp.IsConnected());
    ASSERT_TRUE(ScriptRanClean(s.server));
    EXPECT_EQ(s.server.Received().find("QUIT"), std::string::npos);
  }
}

// A non-221 answer to QUIT is raised, but the connection is closed all the same.
TEST(SMTPSession, QuitNotAnswered221StillCloses) {
  Scripted s(kGreeting + "< QUIT\n> 500 what\n");
  s.smtp.OpenConnection();
  if (const auto e = test::Caught<ENetSMTPReplyError>([&] { s.smtp.CloseConnection(); })) {
    EXPECT_EQ(e->ReplyCode(), 500);
  }
  EXPECT_FALSE(s.smtp.IsConnected());
  ASSERT_TRUE(ScriptRanClean(s.server));
}

// The server closes right after MAIL FROM. The loss must come out as the connection error, not as
// a reply error, and no RSET is attempted because the script holds no more steps.
TEST(SMTPSession, DroppedConnectionPassesThroughWithoutReset) {
  Scripted s(kGreeting + kMailFrom + "close\n");
  s.smtp.OpenConnection();
  TNetMessage m;
  SimpleMessage(m);
  try {
    s.smtp.Send(m);
    ADD_FAILURE() << "no error raised";
  } catch (const ENetSMTPReplyError& e) {
    ADD_FAILURE() << "reply error for a dropped connection: " << e.what();
  } catch (const ENetException& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
  ASSERT_TRUE(ScriptRanClean(s.server));
  EXPECT_NO_THROW(s.smtp.CloseConnection());
}

// A 200 ms read time-out against a 3000 ms stall must raise well under 2 s and leave the session
// disconnected.
TEST(SMTPSession, ServerThatStopsAnsweringTimesOut) {
  EXPECT_EQ(TNetSMTP().ReadTimeout(), 60000);  // never an unbounded wait
  Scripted s("> 220 hi\n< EHLO testhost\nstall 3000\n", 200);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(test::ThrownMessage<ENetReadTimeout>([&] { s.smtp.OpenConnection(); }), "Read timed out.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_FALSE(s.smtp.IsConnected());
}

// With pipelining, RSET, MAIL FROM, both RCPTs and DATA go out before any reply is read, and the
// replies are then read in order. Despite the 550, the client still sends the content after 354
// and reads "250 queued". It then sends RSET, and Send raises the 550.
TEST(SMTPSession, PipelinedTransaction) {
  Scripted s(R"(
> 220 hi
< EHLO testhost
> 250-mail.test
> 250 PIPELINING
< RSET
< MAIL FROM: <a@x.nl>
< RCPT TO:<nobody@y.nl>
< RCPT TO:<b@y.nl>
< DATA
> 250 ok
> 250 ok
> 550 5.1.1 no such user
> 250 ok
> 354 go ahead
<until .
> 250 queued
< RSET
> 250 ok
)");
  s.smtp.SetPipeLine(true);
  s.smtp.OpenConnection();
  TNetMessage m;
  SimpleMessage(m, "nobody@y.nl, b@y.nl");
  if (const auto e = test::Caught<ENetSMTPReplyError>([&] { s.smtp.Send(m); })) {
    EXPECT_EQ(e->ReplyCode(), 550);
    EXPECT_STREQ(e->what(), "no such user\r\n");
  }
  ASSERT_TRUE(ScriptRanClean(s.server));
  s.smtp.CloseConnection(false);
}

class PlainMechanism : public TNetSASLMechanism {
 public:
  std::string ServiceName() const override { return "PLAIN"; }
  // The explicit length 12 is needed because the literal holds NUL bytes, and building from the
  // pointer alone would stop at the first one.
  std::string InitialResponse() override { return std::string("\0user\0secret", 12); }
  std::string ContinueAuthenticate(const std::string&) override { return {}; }
};

// The mechanism is used because the server offers PLAIN. Its initial response travels encoded on
// the AUTH PLAIN line, with no separate challenge.
TEST(SMTPSession, SASLUsesAConfiguredMechanismTheServerOffers) {
  Scripted s(R"(
> 220 hi
< EHLO testhost
> 250-mail.test
> 250 AUTH PLAIN
< AUTH PLAIN AHVzZXIAc2VjcmV0
> 235 2.7.0 ok
)");
  s.smtp.AuthType = satSASL;
  s.smtp.SASLMechanisms.push_back({std::make_shared<PlainMechanism>()});
  s.smtp.OpenConnection();
  EXPECT_TRUE(s.smtp.Authenticate());
  EXPECT_TRUE(s.smtp.Authenticate());  // once logged in, nothing more is sent
  ASSERT_TRUE(ScriptRanClean(s.server));
  s.smtp.CloseConnection(false);
}

// A first token that is not a reply code raises ENetException naming that token, and the session
// closes.
TEST(SMTPSession, GreetingWithoutReplyCodeFailsAndCloses) {
  Scripted s("> abc def\n<eof\n");
  EXPECT_EQ(test::ThrownMessage<ENetException>([&] { s.smtp.OpenConnection(); }), "Reply Code is not valid: abc");
  EXPECT_FALSE(s.smtp.IsConnected());
  ASSERT_TRUE(ScriptRanClean(s.server));
}

// An unconnected session keeps the default port 25, and Authenticate returns false. Send raises
// Not Connected, and CloseConnection does nothing.
TEST(SMTPSession, UnconnectedAndMisconfiguredSessions) {
  TNetSMTP smtp;
  EXPECT_EQ(smtp.Port(), 25);
  EXPECT_FALSE(smtp.Authenticate());
  TNetMessage m;
  SimpleMessage(m);
  EXPECT_EQ(test::ThrownMessage<ENetNotConnected>([&] { smtp.Send(m); }), "Not Connected");
  EXPECT_NO_THROW(smtp.CloseConnection());

  // A refused connection comes out of OpenConnection as the socket error;
  // the session stays closed and usable.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address has port 0, so bind lets the system choose a free port, which getsockname
  // then reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // bound but never listening: nothing answers on this port
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(ntohs(address.sin_port));
  EXPECT_EQ(test::ThrownMessage<ENetSocketError>([&] { smtp.OpenConnection(); }),
            "Socket Error # 10061\r\nConnection refused.");
  EXPECT_FALSE(smtp.IsConnected());
  EXPECT_EQ(test::ThrownMessage<ENetNotConnected>([&] { smtp.Send(m); }), "Not Connected");

  // satSASL with no mechanisms raises even without a connection, while satNone reports success
  // without talking to a server.
  smtp.AuthType = satSASL;
  EXPECT_EQ(test::ThrownMessage<ENetSASLMechNeeded>([&] { smtp.Authenticate(); }),
            "Need SASL mechanisms to login with it!!");
  smtp.AuthType = satNone;
  EXPECT_TRUE(smtp.Authenticate());
}

// Turning EHLO off moves satNone to satDefault, and turning pipelining on turns EHLO back on.
// Implicit TLS is refused while the handler set cannot carry TLS, and the port stays 25.
TEST(SMTPSession, OptionCouplings) {
  TNetSMTP smtp;
  EXPECT_TRUE(smtp.UseEhlo());
  EXPECT_FALSE(smtp.PipeLine());
  EXPECT_EQ(smtp.UseTLS(), utNoTLSSupport);
  smtp.AuthType = satNone;
  smtp.SetUseEhlo(false);
  EXPECT_EQ(smtp.AuthType, satDefault);
  smtp.SetPipeLine(true);
  EXPECT_TRUE(smtp.UseEhlo());
  TNetIOHandlerStack plain;  // a caller's handler that cannot carry TLS
  smtp.SetIOHandler(&plain);
  EXPECT_EQ(test::ThrownMessage<ENetTLSIOHandlerRequired>([&] { smtp.SetUseTLS(utUseImplicitTLS); }),
            "SSL IOHandler is required for this setting");
  EXPECT_EQ(smtp.Port(), 25);
  smtp.SetIOHandler(static_cast<TNetIOHandlerSocket*>(nullptr));
  smtp.SetPort(465);
  smtp.SetUseTLS(utNoTLSSupport);  // the implicit-TLS port goes back to the regular one
  EXPECT_EQ(smtp.Port(), 25);
}

}  // namespace
}  // namespace ridola

namespace ridola {
namespace {

// Whatever a server answers, in whatever order, the program's calls end in
// a sent message or one of the session's errors, and never wait unbounded.
// Each round is the ordinary dialogue with some replies swapped for odd ones.
TEST(SMTPSession, ArbitraryReplySequencesEndInSuccessOrASessionError) {
  // The odd codes include empty, non-numeric, four-digit and two-digit ones, and the texts include
  // malformed enhanced codes. A "-" separator, one pick in five, turns a reply into a continuation
  // line that the next reply has to finish.
  const char* const codes[] = {"220", "250", "251", "354", "334", "235",  "221", "421",
                               "502", "530", "550", "",    "abc", "2500", "25"};
  const char* const texts[] = {"",           "ok",   "2.1.5 Ok",        "5.7.8 no", "AUTH LOGIN", "PIPELINING",
                               "AUTH=LOGIN", "2..5", "2.99999999999.1", "1.2.3 x",  "."};
  const char* const separators[] = {" ", " ", " ", "-", ""};
  // Each pair is a step put into the script before the reply, or nothing for nullptr, followed by
  // the reply the ordinary dialogue would send there.
  const std::pair<const char*, const char*> dialogue[] = {
      {nullptr, "220 hi"},
      {"<*", "250-mail.test"},  // EHLO
      {nullptr, "250 AUTH LOGIN"},
      {"<*", "334 VXNlcm5hbWU6"},  // AUTH LOGIN
      {"<*", "334 UGFzc3dvcmQ6"},
      {"<*", "235 ok"},
      {"<*", "250 ok"},  // RSET
      {"<*", "250 ok"},  // MAIL FROM
      {"<*", "250 ok"},  // RCPT
      {"<*", "251 ok"},
      {"<*", "354 go ahead"},  // DATA
      {"<until .", "250 queued"},
      {"<*", "221 bye"},  // QUIT
  };
  // A fixed seed makes all 40 rounds the same on every run. next(n) keeps the bits above the
  // lowest 16 of the updated seed, reduced modulo n.
  uint32_t seed = 20261212;
  auto next = [&seed](std::size_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::size_t>((seed >> 16) % n);
  };
  int sent = 0, replyErrors = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::string script;
    for (const auto& [expect, reply] : dialogue) {
      if (expect) script += std::string(expect) + "\n";
      // About one reply in five is swapped for a random code, separator and text.
      if (next(5) == 0) {
        script += std::string("> ") + codes[next(std::size(codes))] + separators[next(std::size(separators))] +
                  texts[next(std::size(texts))] + "\n";
      } else {
        script += std::string("> ") + reply + "\n";
      }
    }
    // After the last reply the server closes, so a client still waiting ends on a closed
    // connection instead of its time-out.
    script += "close\n";
    // A 300 ms read time-out and a 1000 ms script wait keep each round far inside the 5 s bound
    // checked below.
    Scripted s(script, 300, std::chrono::milliseconds(1000));
    TNetSMTP& smtp = s.smtp;
    smtp.Username = "user";
    smtp.Password = "secret";
    // Rounds 0, 3, 6 and so on use pipelining.
    smtp.SetPipeLine(round % 3 == 0);
    TNetMessage m;
    SimpleMessage(m, "b@y.nl, c@y.nl");
    const auto started = std::chrono::steady_clock::now();
    try {
      smtp.OpenConnection();
      smtp.Send(m);
      smtp.CloseConnection();
      ++sent;
    } catch (const ENetSMTPReplyError&) {
      ++replyErrors;
    } catch (const ENetException&) {
      // a time-out, a closed connection or a reply without a valid code
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Whatever the outcome, a close without QUIT must not throw and must leave the session
    // disconnected.
    EXPECT_NO_THROW(smtp.CloseConnection(false));
    EXPECT_FALSE(smtp.IsConnected());
  }
  // The rounds reached both ends: messages went out and replies were refused.
  EXPECT_GT(sent, 0);
  // With the fixed seed these two counts show that the rounds reached both outcomes.
  EXPECT_GT(replyErrors, 0);
}

}  // namespace
}  // namespace ridola
