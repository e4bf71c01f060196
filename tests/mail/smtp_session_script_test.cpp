#include "mail/smtp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/script_server.h"

namespace ridola {
namespace {

using test::ScriptServer;

std::unique_ptr<TNetSMTP> ClientFor(const ScriptServer& server) {
  auto smtp = std::make_unique<TNetSMTP>();
  smtp->SetHost("127.0.0.1");
  smtp->SetPort(server.Port());
  smtp->HeloName = "testhost";
  smtp->SetReadTimeout(3000);
  return smtp;
}

void SimpleMessage(TNetMessage& m, const std::string& to = "b@y.nl") {
  m.From().SetText("a@x.nl");
  m.Recipients.SetAddressText(to);
  m.Subject = "s";
  m.Body = {"tekst"};
}

// What the server got between DATA and ".".
std::vector<std::string> DataLines(const ScriptServer& server) {
  const auto lines = server.ReceivedLines();
  auto begin = std::find(lines.begin(), lines.end(), "DATA");
  auto end = std::find(begin, lines.end(), ".");
  if (begin == lines.end()) return {};
  return std::vector<std::string>(begin + 1, end);
}

template <typename E, typename F>
E Raised(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "expected exception not raised";
  throw std::logic_error("no exception");
}

constexpr const char* kEhloHeloLogin = R"(
> 220 hello
< EHLO testhost
> 502 5.5.1 not implemented
< HELO testhost
> 250 ok
< RSET
> 250 ok
< MAIL FROM: <a@x.nl>
> 250 ok
< RCPT TO:<b@y.nl>
> 250 ok
< DATA
> 354 go ahead
<until .
> 250 queued
< QUIT
> 221 bye
)";

TEST(SMTPSession, RefusedEhloFallsBackToHeloAndSkipsLogin) {
  ScriptServer server(kEhloHeloLogin);
  auto smtp = ClientFor(server);
  smtp->Username = "user";
  smtp->Password = "secret";
  EXPECT_FALSE(smtp->Authenticate());  // before the connection: nothing happens
  smtp->OpenConnection();
  EXPECT_TRUE(smtp->Capabilities.empty());
  TNetMessage m;
  SimpleMessage(m);
  smtp->MailAgent = "";
  m.ExtraHeaders.SetValue("X-Mailer", "old");
  smtp->Send(m);
  EXPECT_FALSE(smtp->Authenticated());
  smtp->CloseConnection();
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
  for (const std::string& line : DataLines(server)) EXPECT_EQ(line.rfind("X-Mailer", 0), std::string::npos);
}

TEST(SMTPSession, MultiLineGreetingCapabilitiesAndLoginBeforeReset) {
  ScriptServer server(R"(
> 220-mail.test ESMTP
> 220-second line
> 220 third line
< EHLO testhost
> 250-mail.test greets testhost
> 250-PIPELINING
> 250-AUTHX CRAM
> 250 AUTH=LOGIN
< AUTH LOGIN
> 334 VXNlcm5hbWU6
< dXNlcg==
> 334 UGFzc3dvcmQ6
< c2VjcmV0
> 235 2.7.0 Authentication successful
< RSET
> 250 ok
< MAIL FROM: <a@x.nl>
> 250 ok
< RCPT TO:<b@y.nl>
> 250 ok
< DATA
> 354 go ahead
<until .
> 250 queued
< QUIT
> 221 bye
)");
  auto smtp = ClientFor(server);
  smtp->Username = "user";
  smtp->Password = "secret";
  smtp->MailAgent = "Ridola";
  smtp->OpenConnection();
  EXPECT_EQ(smtp->Capabilities, (std::vector<std::string>{"PIPELINING", "AUTHX CRAM", "AUTH=LOGIN"}));
  TNetMessage m;
  SimpleMessage(m);
  smtp->Send(m);
  EXPECT_TRUE(smtp->Authenticated());
  smtp->CloseConnection();
  EXPECT_FALSE(smtp->Authenticated());
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
  const auto data = DataLines(server);
  EXPECT_EQ(std::count(data.begin(), data.end(), "X-Mailer: Ridola"), 1);
}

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
    std::string script = std::string("> 220 hi\n< EHLO testhost\n> 250-mail.test\n> 250 ") + c.capability + "\n";
    if (c.login) script += "< AUTH LOGIN\n> 334 VXNlcm5hbWU6\n< dXNlcg==\n> 334 UGFzc3dvcmQ6\n< c2VjcmV0\n> 235 ok\n";
    script += "< QUIT\n> 221 bye\n";
    ScriptServer server(script);
    auto smtp = ClientFor(server);
    smtp->Username = c.user;
    smtp->Password = "secret";
    smtp->OpenConnection();
    EXPECT_EQ(smtp->Authenticate(), c.login);
    smtp->CloseConnection();
    ASSERT_TRUE(server.Wait());
    EXPECT_EQ(server.Errors(), "");
  }
}

TEST(SMTPSession, RefusedFirstRecipientStopsWithResetAndTheReplyText) {
  ScriptServer server(R"(
> 220 hello
< EHLO testhost
> 250 mail.test
< RSET
> 250 ok
< MAIL FROM: <a@x.nl>
> 250 ok
< RCPT TO:<nobody@y.nl>
> 550 5.1.1 <nobody@y.nl>: Recipient address rejected
< RSET
> 250 ok
)");
  auto smtp = ClientFor(server);
  smtp->OpenConnection();
  TNetMessage m;
  SimpleMessage(m, "nobody@y.nl, b@y.nl");
  const auto e = Raised<ENetSMTPReplyError>([&] { smtp->Send(m); });
  EXPECT_STREQ(e.what(), "<nobody@y.nl>: Recipient address rejected\r\n");
  EXPECT_EQ(e.ReplyCode(), 550);
  EXPECT_EQ(e.EnhancedCode().ReplyAsStr(), "5.1.1");
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
  smtp->CloseConnection(false);
}

TEST(SMTPSession, FailedRecipientHandlerMayContinue) {
  ScriptServer server(R"(
> 220 hello
< EHLO testhost
> 250 mail.test
< RSET
> 250 ok
< MAIL FROM: <a@x.nl>
> 250 ok
< RCPT TO:<nobody@y.nl>
> 550 no such user
< RCPT TO:<b@y.nl>
> 251 will forward
< DATA
> 354 go ahead
<until .
> 250 queued
)");
  auto smtp = ClientFor(server);
  std::vector<std::string> asked;
  smtp->OnFailedRecipient = [&](TNetComponent*, const std::string& address, int16_t code, const std::string& text,
                                bool& goOn) {
    EXPECT_TRUE(goOn);
    asked.push_back(address + " " + std::to_string(code) + " " + text);
  };
  smtp->OpenConnection();
  TNetMessage m;
  SimpleMessage(m, "nobody@y.nl");
  m.BccList.SetAddressText("b@y.nl");
  smtp->Send(m);
  EXPECT_EQ(asked, std::vector<std::string>{"nobody@y.nl 550 no such user"});
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
  smtp->CloseConnection(false);
}

TEST(SMTPSession, RecipientsInOrderWithDuplicatesAndNoLineBreaksInCommands) {
  ScriptServer server(R"(
> 220 hello
< EHLO testhost
> 250 mail.test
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
< DATA
> 354 go ahead
<until .
> 250 queued
)");
  auto smtp = ClientFor(server);
  smtp->OpenConnection();
  TNetMessage m;
  m.From().Address = "a@x.nl>\r\nRCPT TO:<evil@y.nl";
  m.Recipients.SetAddressText("a@x.nl, b@x.nl");
  m.CCList.SetAddressText("c@x.nl");
  m.BccList.SetAddressText("a@x.nl");
  m.Subject = "Hallo\r\nBcc: evil@y.nl";
  m.Body = {"een", ".", "twee\r\n.\r\nQUIT"};
  smtp->Send(m);
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
  const auto data = DataLines(server);
  for (const std::string& line : data) EXPECT_NE(line.rfind("Bcc:", 0), 0u) << line;
  const auto body = std::find(data.begin(), data.end(), "een");
  ASSERT_NE(body, data.end());
  EXPECT_EQ(std::vector<std::string>(body, data.end()),
            (std::vector<std::string>{"een", "..", "twee", "..", "QUIT", ""}));
  smtp->CloseConnection(false);
}

struct FailureCase {
  const char* name;
  const char* script;
  int code;
  const char* message;
};

TEST(SMTPSession, RefusalsOfTheTransactionResetAndRaiseTheReply) {
  const FailureCase cases[] = {
      {"mail from", R"(
< RSET
> 250 ok
< MAIL FROM: <a@x.nl>
> 553 sender refused
< RSET
> 250 ok
)",
       553, "sender refused\r\n"},
      {"data", R"(
< RSET
> 250 ok
< MAIL FROM: <a@x.nl>
> 250 ok
< RCPT TO:<b@y.nl>
> 250 ok
< DATA
> 451 4.3.0 try later
< RSET
> 250 ok
)",
       451, "try later\r\n"},
      {"final dot", R"(
< RSET
> 250 ok
< MAIL FROM: <a@x.nl>
> 250 ok
< RCPT TO:<b@y.nl>
> 250 ok
< DATA
> 354 go ahead
<until .
> 554 5.6.0 content rejected
< RSET
> 250 ok
)",
       554, "content rejected\r\n"},
      {"no recipients", R"(
< RSET
> 250 ok
< MAIL FROM: <a@x.nl>
> 250 ok
< DATA
> 503 5.5.1 need RCPT
< RSET
> 250 ok
)",
       503, "need RCPT\r\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(std::string("> 220 hi\n< EHLO testhost\n> 250 mail.test\n") + c.script);
    auto smtp = ClientFor(server);
    smtp->OpenConnection();
    TNetMessage m;
    SimpleMessage(m, std::string(c.name) == "no recipients" ? "" : "b@y.nl");
    const auto e = Raised<ENetSMTPReplyError>([&] { smtp->Send(m); });
    EXPECT_EQ(e.ReplyCode(), c.code);
    EXPECT_STREQ(e.what(), c.message);
    ASSERT_TRUE(server.Wait());
    EXPECT_EQ(server.Errors(), "");
  }
}

TEST(SMTPSession, RefusedLoginStepRaisesBeforeTheTransaction) {
  ScriptServer server(R"(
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
< QUIT
> 221 bye
)");
  auto smtp = ClientFor(server);
  smtp->Username = "user";
  smtp->Password = "wrong";
  smtp->OpenConnection();
  TNetMessage m;
  SimpleMessage(m);
  const auto e = Raised<ENetSMTPReplyError>([&] { smtp->Send(m); });
  EXPECT_EQ(e.ReplyCode(), 535);
  EXPECT_STREQ(e.what(), "Authentication credentials invalid\r\n");
  EXPECT_FALSE(smtp->Authenticated());
  smtp->CloseConnection();
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
}

TEST(SMTPSession, GreetingOrHeloRefusedClosesWithoutQuit) {
  for (const char* script :
       {"> 554 5.3.2 go away\n<eof\n", "> 220 hi\n< EHLO testhost\n> 500 no\n< HELO testhost\n> 554 go away\n<eof\n"}) {
    SCOPED_TRACE(script);
    ScriptServer server(script);
    auto smtp = ClientFor(server);
    const auto e = Raised<ENetSMTPReplyError>([&] { smtp->OpenConnection(); });
    EXPECT_EQ(e.ReplyCode(), 554);
    EXPECT_STREQ(e.what(), "go away\r\n");
    EXPECT_FALSE(smtp->IsConnected());
    ASSERT_TRUE(server.Wait());
    EXPECT_EQ(server.Errors(), "");
    EXPECT_EQ(server.Received().find("QUIT"), std::string::npos);
  }
}

TEST(SMTPSession, QuitNotAnswered221StillCloses) {
  ScriptServer server("> 220 hi\n< EHLO testhost\n> 250 mail.test\n< QUIT\n> 500 what\n");
  auto smtp = ClientFor(server);
  smtp->OpenConnection();
  const auto e = Raised<ENetSMTPReplyError>([&] { smtp->CloseConnection(); });
  EXPECT_EQ(e.ReplyCode(), 500);
  EXPECT_FALSE(smtp->IsConnected());
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
}

TEST(SMTPSession, DroppedConnectionPassesThroughWithoutReset) {
  ScriptServer server("> 220 hi\n< EHLO testhost\n> 250 mail.test\n< RSET\n> 250 ok\n< MAIL FROM: <a@x.nl>\nclose\n");
  auto smtp = ClientFor(server);
  smtp->OpenConnection();
  TNetMessage m;
  SimpleMessage(m);
  try {
    smtp->Send(m);
    ADD_FAILURE() << "no error raised";
  } catch (const ENetSMTPReplyError& e) {
    ADD_FAILURE() << "reply error for a dropped connection: " << e.what();
  } catch (const ENetException& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
  EXPECT_NO_THROW(smtp->CloseConnection());
}

TEST(SMTPSession, ServerThatStopsAnsweringTimesOut) {
  ScriptServer server("> 220 hi\n< EHLO testhost\nstall 3000\n");
  auto smtp = std::make_unique<TNetSMTP>();
  EXPECT_EQ(smtp->ReadTimeout(), 60000);  // never an unbounded wait
  smtp->SetHost("127.0.0.1");
  smtp->SetPort(server.Port());
  smtp->HeloName = "testhost";
  smtp->SetReadTimeout(200);
  const auto started = std::chrono::steady_clock::now();
  const auto e = Raised<ENetReadTimeout>([&] { smtp->OpenConnection(); });
  EXPECT_STREQ(e.what(), "Read timed out.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_FALSE(smtp->IsConnected());
}

TEST(SMTPSession, PipelinedTransaction) {
  ScriptServer server(R"(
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
  auto smtp = ClientFor(server);
  smtp->SetPipeLine(true);
  smtp->OpenConnection();
  TNetMessage m;
  SimpleMessage(m, "nobody@y.nl, b@y.nl");
  const auto e = Raised<ENetSMTPReplyError>([&] { smtp->Send(m); });
  EXPECT_EQ(e.ReplyCode(), 550);
  EXPECT_STREQ(e.what(), "no such user\r\n");
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
  smtp->CloseConnection(false);
}

class PlainMechanism : public TNetSASLMechanism {
 public:
  std::string ServiceName() const override { return "PLAIN"; }
  std::string InitialResponse() override { return std::string("\0user\0secret", 12); }
  std::string ContinueAuthenticate(const std::string&) override { return {}; }
};

TEST(SMTPSession, SASLUsesAConfiguredMechanismTheServerOffers) {
  ScriptServer server(R"(
> 220 hi
< EHLO testhost
> 250-mail.test
> 250 AUTH PLAIN
< AUTH PLAIN AHVzZXIAc2VjcmV0
> 235 2.7.0 ok
)");
  auto smtp = ClientFor(server);
  smtp->AuthType = satSASL;
  smtp->SASLMechanisms.push_back({std::make_shared<PlainMechanism>()});
  smtp->OpenConnection();
  EXPECT_TRUE(smtp->Authenticate());
  EXPECT_TRUE(smtp->Authenticate());  // once logged in, nothing more is sent
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
  smtp->CloseConnection(false);
}

TEST(SMTPSession, GreetingWithoutReplyCodeFailsAndCloses) {
  ScriptServer server("> abc def\n<eof\n");
  auto smtp = ClientFor(server);
  const auto e = Raised<ENetException>([&] { smtp->OpenConnection(); });
  EXPECT_STREQ(e.what(), "Reply Code is not valid: abc");
  EXPECT_FALSE(smtp->IsConnected());
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Errors(), "");
}

TEST(SMTPSession, UnconnectedAndMisconfiguredSessions) {
  TNetSMTP smtp;
  EXPECT_EQ(smtp.Port(), 25);
  EXPECT_FALSE(smtp.Authenticate());
  TNetMessage m;
  SimpleMessage(m);
  const auto e = Raised<ENetNotConnected>([&] { smtp.Send(m); });
  EXPECT_STREQ(e.what(), "Not Connected");
  EXPECT_NO_THROW(smtp.CloseConnection());

  // A refused connection comes out of OpenConnection as the socket error;
  // the session stays closed and usable.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // bound but never listening: nothing answers on this port
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(ntohs(address.sin_port));
  const auto refused = Raised<ENetSocketError>([&] { smtp.OpenConnection(); });
  EXPECT_STREQ(refused.what(), "Socket Error # 10061\r\nConnection refused.");
  EXPECT_FALSE(smtp.IsConnected());
  EXPECT_STREQ(Raised<ENetNotConnected>([&] { smtp.Send(m); }).what(), "Not Connected");

  smtp.AuthType = satSASL;
  const auto sasl = Raised<ENetSASLMechNeeded>([&] { smtp.Authenticate(); });
  EXPECT_STREQ(sasl.what(), "Need SASL mechanisms to login with it!!");
  smtp.AuthType = satNone;
  EXPECT_TRUE(smtp.Authenticate());
}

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
  const auto e = Raised<ENetTLSIOHandlerRequired>([&] { smtp.SetUseTLS(utUseImplicitTLS); });
  EXPECT_STREQ(e.what(), "SSL IOHandler is required for this setting");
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
  const char* const codes[] = {"220", "250", "251", "354", "334", "235",  "221", "421",
                               "502", "530", "550", "",    "abc", "2500", "25"};
  const char* const texts[] = {"",           "ok",   "2.1.5 Ok",        "5.7.8 no", "AUTH LOGIN", "PIPELINING",
                               "AUTH=LOGIN", "2..5", "2.99999999999.1", "1.2.3 x",  "."};
  const char* const separators[] = {" ", " ", " ", "-", ""};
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
      if (next(5) == 0) {
        script += std::string("> ") + codes[next(std::size(codes))] + separators[next(std::size(separators))] +
                  texts[next(std::size(texts))] + "\n";
      } else {
        script += std::string("> ") + reply + "\n";
      }
    }
    script += "close\n";
    ScriptServer server(script, std::chrono::milliseconds(1000));
    TNetSMTP smtp;
    smtp.SetHost("127.0.0.1");
    smtp.SetPort(server.Port());
    smtp.HeloName = "testhost";
    smtp.SetReadTimeout(300);
    smtp.Username = "user";
    smtp.Password = "secret";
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
    EXPECT_NO_THROW(smtp.CloseConnection(false));
    EXPECT_FALSE(smtp.IsConnected());
  }
  // The rounds reached both ends: messages went out and replies were refused.
  EXPECT_GT(sent, 0);
  EXPECT_GT(replyErrors, 0);
}

}  // namespace
}  // namespace ridola
