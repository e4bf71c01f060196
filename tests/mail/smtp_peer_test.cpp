// The program's two messages sent to a real SMTP server (aiosmtpd), as the
// main window sends them: Authenticate, OpenConnection, Send, CloseConnection.
#include <gtest/gtest.h>

#include <regex>

#include "mail/mail_date.h"
#include "mail/smtp.h"
#include "program_messages.h"
#include "tests/support/smtp_peer.h"

namespace ridola {
namespace {

using test::SmtpPeer;
using testing::Joined;

void SendAsTheProgramDoes(TNetSMTP& smtp, TNetMessage& message, uint16_t port, const std::string& user = {},
                          const std::string& password = {}) {
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(port);
  smtp.SetReadTimeout(5000);
  smtp.MailAgent = "Ridola";
  message.OnInitializeISO = [](std::string& encoding, std::string& charset) {
    encoding = "Q";
    charset = "ISO-8859-1";
  };
  if (!user.empty()) {
    smtp.Username = user;
    smtp.Password = password;
    EXPECT_FALSE(smtp.Authenticate());  // no connection yet: the login happens in Send
  }
  smtp.OpenConnection();
  smtp.Send(message);
  smtp.CloseConnection();
}

TEST(SMTPWithRealServer, StatusMailArrivesAsWritten) {
  SmtpPeer peer;
  const TDateTime date = EncodeDate(2013, 3, 5) + EncodeTime(14, 7, 9, 0);
  TNetSMTP smtp;
  TNetMessage m;
  testing::FillStatusMail(m, "backup@klant.nl", "beheer@klant.nl; it@klant.nl", "archief@ridola.nl, beheer@klant.nl",
                          date);
  SendAsTheProgramDoes(smtp, m, peer.Port());
  ASSERT_TRUE(peer.WaitForMails(1));
  const auto mails = peer.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].from, "backup@klant.nl");
  EXPECT_EQ(mails[0].recipients,
            (std::vector<std::string>{"beheer@klant.nl", "it@klant.nl", "archief@ridola.nl", "beheer@klant.nl"}));
  EXPECT_EQ(mails[0].data, Joined({
                               "From: \"Kovat Ridola Backup Manager\" <backup@klant.nl>",
                               "Subject: Back-up Kovat Ridola Business Suite",
                               "To: beheer@klant.nl, it@klant.nl",
                               "Content-Type: text/html",
                               "Date: " + FormatMailDate(date),
                               "X-Mailer: Ridola",
                               "",
                               testing::StatusMailHtml(),
                               "",
                           }));
}

TEST(SMTPWithRealServer, TestMailArrivesAfterLogin) {
  SmtpPeer peer("backup", "geheim");
  TNetSMTP smtp;
  TNetMessage m;
  testing::FillTestMail(m, "backup@klant.nl", "beheer@klant.nl", "archief@ridola.nl");
  SendAsTheProgramDoes(smtp, m, peer.Port(), "backup", "geheim");
  ASSERT_TRUE(peer.WaitForMails(1));
  const auto mails = peer.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"beheer@klant.nl", "archief@ridola.nl"}));
  const std::string& data = mails[0].data;
  const std::size_t dateStart = data.find("Date: ");
  ASSERT_NE(dateStart, std::string::npos);
  const std::size_t dateEnd = data.find("\r\n", dateStart);
  const std::string dateLine = data.substr(dateStart, dateEnd - dateStart);
  EXPECT_TRUE(std::regex_match(dateLine, std::regex(R"(Date: [A-Z][a-z]{2}, \d{1,2} [A-Z][a-z]{2} \d{4} )"
                                                    R"(\d\d:\d\d:\d\d [+-]\d{4})")))
      << dateLine;
  EXPECT_EQ(data, testing::TestMailOnTheWire("To: beheer@klant.nl", dateLine));
}

TEST(SMTPWithRealServer, WrongPasswordOrNoLoginIsRefused) {
  SmtpPeer peer("backup", "geheim");
  {
    TNetSMTP smtp;
    TNetMessage m;
    testing::FillTestMail(m, "backup@klant.nl", "beheer@klant.nl", "");
    try {
      SendAsTheProgramDoes(smtp, m, peer.Port(), "backup", "fout");
      ADD_FAILURE() << "sent with a wrong password";
    } catch (const ENetSMTPReplyError& e) {
      EXPECT_EQ(e.ReplyCode(), 535);
      EXPECT_STREQ(e.what(), "Authentication credentials invalid\r\n");
    }
    EXPECT_FALSE(smtp.Authenticated());
  }
  {
    TNetSMTP smtp;
    TNetMessage m;
    testing::FillTestMail(m, "backup@klant.nl", "beheer@klant.nl", "");
    try {
      SendAsTheProgramDoes(smtp, m, peer.Port());
      ADD_FAILURE() << "sent without login";
    } catch (const ENetSMTPReplyError& e) {
      EXPECT_EQ(e.ReplyCode(), 530);
    }
  }
  EXPECT_TRUE(peer.Mails().empty());
}

}  // namespace
}  // namespace ridola
