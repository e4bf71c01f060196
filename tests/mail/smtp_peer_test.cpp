// The program's two messages sent to a real SMTP server (aiosmtpd) by the
// program's own mail functions: Authenticate, OpenConnection, Send,
// CloseConnection.
#include <gtest/gtest.h>

#include <regex>

#include "mail/mail_date.h"
#include "mail/smtp.h"
#include "tests/support/program_messages.h"
#include "tests/support/smtp_peer.h"

namespace ridola {
namespace {

using test::SmtpPeer;
using test::Joined;

// The program's mail session pointed at the test's server.
class SMTPWithRealServer : public ::testing::Test {
 protected:
  // Points the fixture's one session at the peer's port with a 5000 ms read time-out, so every
  // call repoints the same session and it must run before that session is used. Login is turned on
  // only when a user name is given, so the two-argument form sends without AUTH.
  TMailSettings To(const SmtpPeer& peer, const std::string& recipients, const std::string& bcc,
                   const std::string& user = {}, const std::string& password = {}) {
    session.port = peer.Port();
    session.readTimeoutMs = 5000;
    TMailSettings m = test::MailSettings(recipients, bcc);
    m.server = "127.0.0.1";
    m.inloggen = !user.empty();
    m.inlognaam = user;
    m.paswoord = password;
    return m;
  }

  // Shared by To and the Send* calls of a test; To fills in its port and time-out.
  TMailSession session;
};

TEST_F(SMTPWithRealServer, StatusMailArrivesAsWritten) {
  SmtpPeer peer;
  const TDateTime date = EncodeDate(2013, 3, 5) + EncodeTime(14, 7, 9, 0);
  SendStatusMail(To(peer, "beheer@klant.nl; it@klant.nl", "archief@ridola.nl, beheer@klant.nl"), session,
                 StatusReportHtml(test::UploadReport()), date);
  ASSERT_TRUE(peer.WaitForMails(1));
  const auto mails = peer.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].from, "backup@klant.nl");
  EXPECT_EQ(mails[0].recipients,
            (std::vector<std::string>{"beheer@klant.nl", "it@klant.nl", "archief@ridola.nl", "beheer@klant.nl"}));
  // The peer refuses lines over 998 octets; the report is 2,000 characters
  // long and must come out of the reader's decoding as it went in.
  const std::string& data = mails[0].data;
  // Only the To list appears in the To header, joined by ", ", and never the Bcc addresses. The
  // Date header must be FormatMailDate of the same date that was passed to SendStatusMail.
  const std::string headers =
      Joined(test::StatusMailHeaderLines("To: beheer@klant.nl, it@klant.nl", "Date: " + FormatMailDate(date)));
  EXPECT_EQ(data.substr(0, headers.size()), headers);
  // 76 octets is far below the peer's 998 limit, so the long report has to be wrapped by the
  // encoding.
  EXPECT_LE(test::LongestLine(data), 76u);
  EXPECT_EQ(mails[0].body, test::StatusMailBodyAsRead());
}

TEST_F(SMTPWithRealServer, TestMailArrivesAfterLogin) {
  SmtpPeer peer("backup", "geheim");
  SendTestMail(To(peer, "beheer@klant.nl", "archief@ridola.nl", "backup", "geheim"), session);
  ASSERT_TRUE(peer.WaitForMails(1));
  const auto mails = peer.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"beheer@klant.nl", "archief@ridola.nl"}));
  const std::string& data = mails[0].data;
  // The send stamps its own Date, so only its shape is checked, and the line found here is then
  // reused to build the expected wire text.
  const std::size_t dateStart = data.find("Date: ");
  ASSERT_NE(dateStart, std::string::npos);
  const std::size_t dateEnd = data.find("\r\n", dateStart);
  const std::string dateLine = data.substr(dateStart, dateEnd - dateStart);
  EXPECT_TRUE(std::regex_match(dateLine, std::regex(R"(Date: [A-Z][a-z]{2}, \d{1,2} [A-Z][a-z]{2} \d{4} )"
                                                    R"(\d\d:\d\d:\d\d [+-]\d{4})")))
      << dateLine;
  EXPECT_EQ(data, test::TestMailOnTheWire("To: beheer@klant.nl", dateLine));
}

// The peer requires a login, so one session is refused twice: 535 with the server's text for the
// wrong password, then 530 when no AUTH is sent. Neither attempt may leave a mail behind.
TEST_F(SMTPWithRealServer, WrongPasswordOrNoLoginIsRefused) {
  SmtpPeer peer("backup", "geheim");
  try {
    SendTestMail(To(peer, "beheer@klant.nl", "", "backup", "fout"), session);
    ADD_FAILURE() << "sent with a wrong password";
  } catch (const ENetSMTPReplyError& e) {
    EXPECT_EQ(e.ReplyCode(), 535);
    EXPECT_STREQ(e.what(), "Authentication credentials invalid\r\n");
  }
  try {
    SendTestMail(To(peer, "beheer@klant.nl", ""), session);
    ADD_FAILURE() << "sent without login";
  } catch (const ENetSMTPReplyError& e) {
    EXPECT_EQ(e.ReplyCode(), 530);
  }
  EXPECT_TRUE(peer.Mails().empty());
}

}  // namespace
}  // namespace ridola
