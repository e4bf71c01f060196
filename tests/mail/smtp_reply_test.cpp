/*
 * Checks how TNetReplySMTP turns reply lines into a code, a list of text lines and an optional
 * enhanced status code, and how it raises itself as ENetSMTPReplyError. It also checks
 * TNetSMTPEnhancedCode on its own, including which classes and reply strings it refuses.
 */
#include "mail/smtp_reply.h"

#include <gtest/gtest.h>

#include "tests/support/expect_throw.h"

namespace ridola {
namespace {

// An enhanced code is taken only from a leading token of the form class.number.number with class
// 2, 4 or 5 and numeric parts; otherwise that token stays in the text. A multi-line reply keeps
// each line's text in order. A bare "220" gives one empty text line. In "2.0.1234" only the first
// three digits of the last part are kept and the token is dropped from the text.
TEST(SMTPReply, ParsesCodeTextAndEnhancedCode) {
  const struct {
    std::vector<std::string> lines;
    std::string code;
    std::vector<std::string> text;
    std::string enhanced;
  } cases[] = {
      {{"250-2.1.5 Ok"}, "250", {"Ok"}, "2.1.5"},
      {{"550 5.1.1 <x@y.nl>: Recipient address rejected"}, "550", {"<x@y.nl>: Recipient address rejected"}, "5.1.1"},
      {{"250 Ok"}, "250", {"Ok"}, ""},
      {{"250-host greets you", "250-PIPELINING", "250 AUTH LOGIN PLAIN"},
       "250",
       {"host greets you", "PIPELINING", "AUTH LOGIN PLAIN"},
       ""},
      {{"220"}, "220", {""}, ""},
      {{"451 4.3.0"}, "451", {""}, "4.3.0"},
      {{"250 1.2.3 not an enhanced class"}, "250", {"1.2.3 not an enhanced class"}, ""},
      {{"250 2.x.1 not numeric"}, "250", {"2.x.1 not numeric"}, ""},
      {{"250 2.0.1234 Ok"}, "250", {"Ok"}, "2.0.123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    TNetReplySMTP reply;
    reply.AssignFromLines(c.lines);
    EXPECT_EQ(reply.Code(), c.code);
    EXPECT_EQ(reply.Text, c.text);
    EXPECT_EQ(reply.EnhancedCode.Available(), !c.enhanced.empty());
    EXPECT_EQ(reply.EnhancedCode.ReplyAsStr(), c.enhanced);
  }
}

TEST(SMTPReply, RaisesItsTextWithCodeAndEnhancedCode) {
  TNetReplySMTP reply;
  reply.AssignFromLines({"550-5.1.1 No such user", "550 5.1.1 Try another"});
  // The checks run only when Caught hands back the exception, so a missing throw is reported by
  // Caught and not by these lines.
  if (const auto e = test::Caught<ENetSMTPReplyError>([&] { reply.RaiseAsError(); })) {
    // Every text line is ended by CRLF, and the enhanced code is removed from both lines.
    EXPECT_STREQ(e->what(), "No such user\r\nTry another\r\n");
    EXPECT_EQ(e->ReplyCode(), 550);
    EXPECT_EQ(e->EnhancedCode().ReplyAsStr(), "5.1.1");
  }
}

// A fresh code has class 2 and is unavailable. Classes 0, 1, 3 and 6 are refused; 4 is accepted.
TEST(SMTPEnhancedCode, RefusesInvalidClassAndReplyString) {
  TNetSMTPEnhancedCode code;
  EXPECT_EQ(code.StatusClass(), 2u);
  EXPECT_FALSE(code.Available());
  for (uint32_t bad : {0u, 1u, 3u, 6u}) {
    try {
      code.SetStatusClass(bad);
      ADD_FAILURE() << bad;
    } catch (const ENetSMTPReplyInvalidClass& e) {
      EXPECT_STREQ(e.what(), "Invalid Reply Class.");
    }
  }
  code.SetStatusClass(4);
  EXPECT_EQ(code.StatusClass(), 4u);
  code.SetAvailable(true);
  EXPECT_EQ(code.ReplyAsStr(), "2.0.0");
  // Each bad string here lacks exactly three non-empty dot-separated parts or has class 3; an
  // empty string is accepted instead and clears availability.
  for (const char* bad : {"x", "2.1", "3.1.1", "2..1", "2.1.", "2.1.1.1"}) {
    try {
      code.SetReplyAsStr(bad);
      ADD_FAILURE() << bad;
    } catch (const ENetSMTPReplyInvalidReplyString& e) {
      EXPECT_STREQ(e.what(), "Invalid Reply String.");
    }
  }
  code.SetReplyAsStr("");
  EXPECT_FALSE(code.Available());
  EXPECT_EQ(code.ReplyAsStr(), "");
}

}  // namespace
}  // namespace ridola
