// The status mail sent to aiosmtpd through the fault proxy: faults at the
// greeting, the login and the message. Every cell ends within the time-out
// plus a margin and says what broke; a message cut short is never taken as
// delivered; the next mail in the same process arrives.
#include <gtest/gtest.h>

#include <chrono>

#include "mail/mail_date.h"
#include "tests/support/program_messages.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/smtp_peer.h"

namespace ridola {
namespace {

using namespace std::chrono_literals;
using test::Fault;
using test::FaultPlan;
using Kind = Fault::Kind;

constexpr int32_t kTimeoutMs = 1000;

struct SmtpCell {
  const char* name;
  FaultPlan plan;
  const char* message;
  bool delivered = false;  // the server had the whole message before the fault
};

void PrintTo(const SmtpCell& c, std::ostream* os) { *os << c.name; }

class SmtpFaults : public ::testing::TestWithParam<SmtpCell> {};

TEST_P(SmtpFaults, EndInTimeWithTheirCauseAndNothingHalfDelivered) {
  const SmtpCell& c = GetParam();
  test::SmtpPeer peer("backup", "geheim");
  test::FaultProxy proxy(peer.Port(), c.plan);
  TMailSession session;
  session.port = proxy.Port();
  session.readTimeoutMs = kTimeoutMs;
  TMailSettings settings = test::MailSettings("beheer@klant.nl", "");
  settings.server = "127.0.0.1";
  settings.inloggen = true;
  settings.inlognaam = "backup";
  settings.paswoord = "geheim";
  const TDateTime date = EncodeDate(2013, 3, 5) + EncodeTime(14, 7, 9, 0);
  const std::string html = StatusReportHtml(test::UploadReport());

  std::string failure;
  const auto start = std::chrono::steady_clock::now();
  try {
    SendStatusMail(settings, session, html, date);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTimeoutMs) + 2s);
  EXPECT_EQ(1, proxy.Faults());
  EXPECT_NE(std::string::npos, failure.find(c.message)) << failure;
  const std::size_t before = c.delivered ? 1 : 0;
  EXPECT_EQ(c.delivered, peer.WaitForMails(1, 300ms)) << "a cut message was taken as delivered";

  proxy.PassAll();
  EXPECT_NO_THROW(SendStatusMail(settings, session, html, date));
  ASSERT_TRUE(peer.WaitForMails(before + 1));
  EXPECT_NE(std::string::npos, peer.Mails().back().data.find("Subject: Back-up Kovat Ridola Business Suite"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SmtpFaults,
    ::testing::Values(
        SmtpCell{"GreetingStalls", {{}, {Kind::Stall, 0}}, "Read timed out."},
        SmtpCell{"GreetingCut", {{}, {Kind::Close, 0}}, "Connection Closed Gracefully."},
        SmtpCell{"GreetingReset", {{}, {Kind::Reset, 0}}, "Connection reset by peer."},
        // Noise never forms a reply's last line: the wait for one runs out.
        SmtpCell{"GreetingGarbage", {{}, {Kind::Garbage, 0}}, "Read timed out."},
        SmtpCell{"LoginNeverArrives", {{Kind::Close, 0, "AUTH LOGIN"}, {}}, "Connection Closed Gracefully."},
        SmtpCell{"LoginChallengeStalls", {{}, {Kind::Stall, 0, "334 "}}, "Read timed out."},
        SmtpCell{"MessageCut", {{Kind::Close, 0, "Subject:"}, {}}, "Connection Closed Gracefully."},
        SmtpCell{"MessageReset", {{Kind::Reset, 0, "Subject:"}, {}}, "Connection reset by peer."},
        // The server has the message; only its "250" is held back. Sending it
        // again later is the safe side: a mail twice rather than none.
        SmtpCell{"FinalReplyStalls", {{}, {Kind::Stall, 0, "<CR><LF>.<CR><LF>\r\n"}}, "Read timed out.", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ridola
