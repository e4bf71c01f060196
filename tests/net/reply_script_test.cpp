// Reply parsing and the command/reply exchange.
#include <gtest/gtest.h>

#include "net/net_exceptions.h"
#include "net/tcp_connection.h"
#include "tests/support/script_ran_clean.h"
#include "tests/support/script_server.h"
#include "tests/support/expect_throw.h"

namespace ridola {
namespace {

using Lines = std::vector<std::string>;

// The code comes from the first line, and each line loses a leading "ddd-" or "ddd " of that code.
// Lines without that prefix lose their leading spaces, so " indented" becomes "indented". A last
// line of another code, such as "230 other" under 220, is kept whole as text.
TEST(Reply, FtpRulesParseReceivedLines) {
  struct Case {
    const char* name;
    Lines lines;
    std::string code;
    Lines text;
  };
  const std::vector<Case> cases = {
      {"single line", {"230 Logged in."}, "230", {"Logged in."}},
      {"code alone", {"200"}, "200", {""}},
      {"three lines of one code", {"220-a", "220-b", "220 c"}, "220", {"a", "b", "c"}},
      {"feature lines arrive trimmed",
       {"211-Features:", "MDTM", "UTF8", "211 End"},
       "211",
       {"Features:", "MDTM", "UTF8", "End"}},
      {"final line of another code is kept whole", {"220-first", "230 other"}, "220", {"first", "230 other"}},
      {"indented mid line", {"214-Help", " indented", "214 ok"}, "214", {"Help", "indented", "ok"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TNetReplyFTP reply;
    reply.AssignFromLines(k.lines);
    EXPECT_EQ(reply.Code(), k.code);
    EXPECT_EQ(reply.Text, k.text);
  }
}

// The table shows the generic rule calling a line final when it is three characters or shorter, or
// when its fourth character is a space, whatever its first three are. The FTP rule also needs them
// to be a numeric code, so "ab" and "abc ok" are final only for the generic one.
TEST(Reply, FinalLineRulesDifferBetweenGenericAndFtp) {
  struct Case {
    std::string line;
    bool rfc, ftp;
  };
  const std::vector<Case> cases = {
      {"230 ok", true, true},    {"230-more", false, false}, {"230", true, true},     {"ab", true, false},
      {"feature", false, false}, {"230-", false, false},     {"abc ok", true, false},
  };
  TNetReplyRFC rfc;
  TNetReplyFTP ftp;
  for (const Case& k : cases) {
    EXPECT_EQ(rfc.IsFinalLine(k.line), k.rfc) << k.line;
    EXPECT_EQ(ftp.IsFinalLine(k.line), k.ftp) << k.line;
  }
}

// "099" is below the range, "1000" has four digits and "abc" is not a number, so all three are
// refused with the code quoted in the message.
TEST(Reply, CodesOutsideTheRangeAreRefused) {
  for (const char* code : {"099", "abc", "1000"}) {
    SCOPED_TRACE(code);
    TNetReplyRFC reply;
    if (const auto e = test::Caught<ENetException>([&] { reply.SetCode(code); })) {
      EXPECT_EQ(std::string(e->what()), std::string("Reply Code is not valid: ") + code);
    }
  }
  TNetReplyFTP ftp;
  ftp.SetCode("250");
  ftp.Text = {"x"};
  ftp.SetCode("250");  // same code: text kept
  EXPECT_EQ(ftp.Text, Lines{"x"});
  // An empty code empties the reply: its value reads as 0 and HasReply turns false.
  ftp.SetCode("");
  EXPECT_EQ(ftp.CodeValue(), 0);
  EXPECT_FALSE(ftp.HasReply());
}

// A reply read with unprefixed middle lines is marked rfIndentMidLines, so FormattedReply writes "
// MDTM" back without its code. Assign carries that format as well as the text.
TEST(Reply, FormatLinesRebuildsTheWireForm) {
  TNetReplyFTP reply;
  reply.AssignFromLines({"211-Features:", " MDTM", "211 End"});
  EXPECT_EQ(reply.ReplyFormat, rfIndentMidLines);
  EXPECT_EQ(reply.FormattedReply(), "211-Features:\r\n MDTM\r\n211 End\r\n");
  TNetReplyRFC rfc;
  rfc.AssignFromLines({"250-a", "250 b"});
  EXPECT_EQ(rfc.FormattedReply(), "250-a\r\n250 b\r\n");
  rfc.AssignFromLines({"354"});
  EXPECT_EQ(rfc.FormattedReply(), "354\r\n");
  TNetReplyFTP copy;
  copy.Assign(reply);
  EXPECT_EQ(copy.ReplyFormat, rfIndentMidLines);
  EXPECT_EQ(copy.Text, reply.Text);
}

class Exchange : public ::testing::Test {
 protected:
  void Connect(test::ScriptServer& server) {
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.SetReadTimeout(2000);
    client.OpenConnection();
  }
  // The factory makes FTP replies, so the exchanges below parse with the FTP rules (trimmed
  // feature lines, numeric codes).
  TNetTCPClient client{[] { return std::make_unique<TNetReplyFTP>(); }};
};

// In the scripts, "<" is a line the server expects and ">" a line it sends; ">raw" sends its text
// with the escapes as bytes, here with an empty line inside the FEAT reply.
TEST_F(Exchange, SendCommandChecksTheAllowedCodes) {
  test::ScriptServer server(R"(
    < CWD /missing
    > 550 No such folder.
    < NOOP
    > 550 Still no.
    < FEAT
    >raw 211-Features:\r\n MDTM\r\n\r\n UTF8\r\n211 End\r\n
  )");
  Connect(server);
  // 550 is not in {200, 250}, so the call throws a reply error that carries the code and the reply
  // text with its line end.
  if (const auto e = test::Caught<ENetReplyRFCError>([&] {
        client.SendCommand("CWD /missing", TNetReplyCodes{200, 250});
      })) {
    EXPECT_EQ(e->ReplyCode(), 550);
    EXPECT_STREQ(e->what(), "No such folder.\r\n");
  }
  // A refused reply still becomes the last reply.
  EXPECT_EQ(client.LastReply().CodeValue(), 550);
  EXPECT_EQ(client.SendCommand("NOOP"), 550);  // empty list: everything accepted
  EXPECT_EQ(client.SendCommand("FEAT", 211), 211);
  // The empty line in the raw reply leaves no entry in the text.
  EXPECT_EQ(client.LastReply().Text, (Lines{"Features:", "MDTM", "UTF8", "End"}));
  ASSERT_TRUE(test::ScriptRanClean(server));
}

// A line whose code is not valid ("Hell" from "Hello world", or "042" below the range) throws a
// plain ENetException, not a reply error, and the last reply stays the "200 fine" of A. A
// connection that closes halfway through a multi-line reply fails as closed gracefully, also
// leaving it alone.
TEST_F(Exchange, BadRepliesFailWithoutTouchingTheLastReply) {
  test::ScriptServer server(R"(
    < A
    > 200 fine
    < B
    > Hello world
    > 200 end
    < C
    > 042 low
    < D
    >raw 226-partial\r\n
    close
  )");
  Connect(server);
  client.SendCommand("A", 200);
  for (const auto& [command, message] : std::vector<std::pair<std::string, std::string>>{
           {"B", "Reply Code is not valid: Hell"}, {"C", "Reply Code is not valid: 042"}}) {
    try {
      client.SendCommand(command);
      FAIL() << command;
    } catch (const ENetReplyRFCError&) {
      FAIL() << "a bad code is not a reply error";
    } catch (const ENetException& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_EQ(client.LastReply().Text, Lines{"fine"});
  }
  EXPECT_THROW(client.SendCommand("D"), ENetConnClosedGracefully);
  EXPECT_EQ(client.LastReply().Text, Lines{"fine"});
}

// A body after a command: its lines go out as they are (not as command
// lines), and a body whose producer fails puts none of its lines on the wire.
TEST(DialogBody, LinesGoOutUnadjustedAndAFailedBodySendsNothing) {
  // The X prefix marks command lines on the wire: the script expects XDATA and XNOOP, but the body
  // lines without it, and ".second line" with no dot doubled.
  struct MarkingClient : TNetTCPClient {
    using TNetTCPClient::TNetTCPClient;
    using TNetTCPConnection::Dialog;
    void AdjustCommand(std::string& command) override { command = "X" + command; }
  };
  test::ScriptServer server(R"(
    < XDATA
    > 354 go ahead
    < first line
    < .second line
    < XNOOP
    > 250 done
  )");
  MarkingClient client([] { return std::make_unique<TNetReplyFTP>(); });
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.SetReadTimeout(2000);
  client.OpenConnection();
  client.SendCommand("DATA", 354);
  client.Dialog().SendBody(
      [](const TNetCommandDialog::TLineWriter& writeLine) {
        writeLine("first line");
        writeLine(".second line");
      },
      encDefault);
  // The script's next expected line is XNOOP, so "half a body" passing the script shows that body
  // lines are held back until the producer returns.
  EXPECT_THROW(client.Dialog().SendBody(
                   [](const TNetCommandDialog::TLineWriter& writeLine) {
                     writeLine("half a body");
                     throw std::runtime_error("the producer failed");
                   },
                   encDefault),
               std::runtime_error);
  EXPECT_EQ(client.SendCommand("NOOP"), 250);
  ASSERT_TRUE(test::ScriptRanClean(server));
}

// About 1.2 MB arrive in all. The first case fails on the first line's code. The second keeps
// reading continuation lines until the read gives up after its limit on line attempts, and neither
// case stores a reply.
TEST(ReplyStream, EndlessRepliesAreCutOffWithBoundedMemory) {
  struct Case {
    const char* name;
    std::string first, message;
  };
  const std::vector<Case> cases = {
      {"text without a code", "garbage", "Reply Code is not valid: garb"},
      {"a reply that never ends", "211-Features:", "Max line read attempts exceeded."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The backslash escapes stay literal here, and ">raw" turns them into CR LF on the wire.
    std::string payload = k.first + "\\r\\n";
    for (int i = 0; i < 1200; ++i) payload += " " + std::string(1000, 'g') + "\\r\\n";
    test::ScriptServer server(">raw " + payload + "\n");
    TNetTCPClient client([] { return std::make_unique<TNetReplyFTP>(); });
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.SetReadTimeout(2000);
    client.OpenConnection();
    if (const auto e = test::Caught<ENetException>([&] { client.ReadReply(); })) {
      EXPECT_EQ(e->what(), k.message);
    }
    EXPECT_FALSE(client.LastReply().HasReply());
    client.CloseConnection();  // the server stops sending when the socket goes
  }
}

}  // namespace
}  // namespace ridola
