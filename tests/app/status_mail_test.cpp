#include "app/logic/status_mail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/program_messages.h"

namespace ridola {
namespace {

TEST(MaskPassword, ShowsAtMostTwoCharactersThenFiveStars) {
  struct Case {
    std::string password, shown;
  } cases[] = {
      {"", "*****"},
      {"x", "x*****"},
      {"ab", "ab*****"},
      {"geheim123", "ge*****"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t*****"},  // characters, not bytes
  };
  for (const Case& c : cases) EXPECT_EQ(MaskPassword(c.password), c.shown) << c.password;
}

// The upload's report with the delivery `actiesNa`, a vault folder besides
// the datacenter.
TStatusReport Report(int actiesNa) {
  TStatusReport r = test::UploadReport();
  r.actiesNa = actiesNa;
  r.bestemmingsMap = "/srv/backup/Kluis";
  r.status = "Succesvol";
  return r;
}

TEST(StatusReportHtml, DeliveryLinesFollowTheChosenAction) {
  const std::string datacenter =
      "Back-up locatie: /srv/backups/<BR>Datacenter: ftp.ridola.nl<BR>Locatie: /klanten/17<BR>"
      "Inlognaam: klant17<BR>Wachtwoord: ge*****<BR>Tijdstip: 05-03-2013 14:07:09<BR><BR><BR>";
  const std::string kluis = "Back-up locatie: /srv/backups/<BR>Kluis: /srv/backup/Kluis<BR>Tijdstip: ";
  const std::string none = "Back-up locatie: /srv/backups/<BR>Tijdstip: ";
  const std::string html0 = StatusReportHtml(Report(0));
  const std::string html1 = StatusReportHtml(Report(1));
  const std::string html2 = StatusReportHtml(Report(2));
  EXPECT_NE(html0.find(none), std::string::npos);
  EXPECT_NE(html1.find(datacenter), std::string::npos);
  EXPECT_NE(html2.find(kluis), std::string::npos);
  for (const std::string* html : {&html0, &html1, &html2}) {
    EXPECT_EQ(html->find('\n'), std::string::npos);
    EXPECT_EQ(html->find("geheim"), std::string::npos);
    EXPECT_EQ(html->rfind("Beste Kovat Ridola gebruiker,<BR><BR>Er werd een back-up", 0), 0u);
    EXPECT_NE(html->find("Database back-up: RIDOLA_17_dinsdag.BAK<BR>Back-up locatie: "), std::string::npos);
    EXPECT_NE(html->find("<BR><BR><BR>Status back-up: Succesvol<BR><BR><BR><SMALL>** DISCLAIMER **<BR>"),
              std::string::npos);
    EXPECT_TRUE(html->ends_with("Licentieovereenkomst.<BR><BR></SMALL><BR><BR>"));
  }
  EXPECT_EQ(html0.find("Kluis: "), std::string::npos);
  EXPECT_EQ(html0.find("Datacenter: "), std::string::npos);
}

TEST(StatusReportHtml, ValuesAreInsertedAsTheyAre) {
  TStatusReport r = Report(0);
  r.backupLocatie = "";  // a failure before any successful run
  r.status = "Mislukt Cannot open backup device '<x>'.\r\nBACKUP DATABASE is terminating abnormally.";
  const std::string html = StatusReportHtml(r);
  EXPECT_NE(html.find("Back-up locatie: <BR>Tijdstip: "), std::string::npos);
  EXPECT_NE(html.find("Status back-up: " + r.status + "<BR><BR>"), std::string::npos);
}

TEST(StatusReportHtml, WhatTheDeliveryProvedFollowsTheFixedPieces) {
  TProofReport uploaded;
  uploaded.backupVerified = true;
  uploaded.uploaded = true;
  uploaded.remoteSize = 5368709120;
  uploaded.hashAlgorithm = "SHA-1";
  uploaded.hash = "a9993e364706816aba3e25717850c26c9cd0d89d";
  uploaded.comparedBy = "hash van de server (XSHA1)";
  uploaded.resumed = 2;
  TProofReport vault;
  vault.backupVerified = true;
  struct Case {
    TProofReport proof;
    std::string lines;
  } cases[] = {
      {uploaded,
       "-- Controle van de back-up ---<BR><BR>"
       "Back-up gecontroleerd door de SQL server: ja (RESTORE VERIFYONLY WITH CHECKSUM)<BR>"
       "Grootte op de server: 5368709120 bytes<BR>"
       "Hash: SHA-1 a9993e364706816aba3e25717850c26c9cd0d89d<BR>"
       "Vergeleken door: hash van de server (XSHA1)<BR>"
       "Hervatte pogingen: 2<BR><BR>"},
      {vault,
       "-- Controle van de back-up ---<BR><BR>"
       "Back-up gecontroleerd door de SQL server: ja (RESTORE VERIFYONLY WITH CHECKSUM)<BR><BR>"},
  };
  for (const Case& c : cases) {
    TStatusReport r = Report(1);
    const std::string fixed = StatusReportHtml(r);
    r.proof = c.proof;
    EXPECT_EQ(StatusReportHtml(r), fixed + c.lines);
  }
}

// What became of the file comes right after the server's check, and says
// only what was done.
TEST(StatusReportHtml, TheSealedCopyIsReportedWithItsSizesKeysAndHashes) {
  TSealReport both;
  both.file = "RIDOLA_1234_maandag.BAK.zst.age";
  both.compressed = true;
  both.plainSize = 1'900'000'000;
  both.encodedSize = 412'345'678;
  both.encrypted = true;
  both.recipients = {"age1een"};
  both.encodedSha256 = "e3b0";
  both.plainSha256 = "9f86";
  TSealReport twoKeys = both;
  twoKeys.recipients = {"age1een", "age1twee"};
  TSealReport passphrase = both;
  passphrase.compressed = false;
  passphrase.file = "RIDOLA_1234_maandag.BAK.age";
  passphrase.recipients = {};
  TSealReport byServer = passphrase;
  byServer.compressedByServer = true;
  // Compressed by the server and not encrypted: no copy was made.
  TSealReport byServerOnly;
  byServerOnly.compressedByServer = true;
  const std::string check = "Geopend ter controle: gelijk aan de back-up (SHA-256 9f86)<BR>";
  struct Case {
    TSealReport seal;
    std::string lines;
  } cases[] = {
      {both,
       "Gecomprimeerd: zstd, 1,9 GB &rarr; 0,4 GB<BR>Versleuteld: age, sleutel age1een<BR>"
       "Bestand: RIDOLA_1234_maandag.BAK.zst.age, SHA-256 e3b0<BR>" +
           check},
      {twoKeys,
       "Gecomprimeerd: zstd, 1,9 GB &rarr; 0,4 GB<BR>Versleuteld: age, sleutels age1een, age1twee<BR>"
       "Bestand: RIDOLA_1234_maandag.BAK.zst.age, SHA-256 e3b0<BR>" +
           check},
      {passphrase, "Versleuteld: age, wachtwoordzin<BR>Bestand: RIDOLA_1234_maandag.BAK.age, SHA-256 e3b0<BR>" + check},
      {byServer,
       "Gecomprimeerd: door SQL Server (zstd overgeslagen)<BR>Versleuteld: age, wachtwoordzin<BR>"
       "Bestand: RIDOLA_1234_maandag.BAK.age, SHA-256 e3b0<BR>" +
           check},
      {byServerOnly, "Gecomprimeerd: door SQL Server (zstd overgeslagen)<BR>"},
  };
  const std::string serverLine = "Back-up gecontroleerd door de SQL server: ja (RESTORE VERIFYONLY WITH CHECKSUM)<BR>";
  for (const Case& c : cases) {
    TStatusReport r = Report(2);
    r.proof = TProofReport{};
    r.proof->backupVerified = true;
    const std::string without = StatusReportHtml(r);
    r.proof->seal = c.seal;
    std::string expected = without;
    expected.insert(expected.find(serverLine) + serverLine.size(), c.lines);
    EXPECT_EQ(StatusReportHtml(r), expected) << c.seal.file;
  }
}

TEST(StatusReportHtml, SizesShareTheLargerOnesUnitWithOneDecimal) {
  struct Case {
    std::int64_t before, after;
    const char* text;
  } cases[] = {
      {1'949'999'999, 400'000'000, "1,9 GB &rarr; 0,4 GB"},
      {1'950'000'000, 1'000'000, "2,0 GB &rarr; 0,0 GB"},
      {5'368'709'120'000, 99'000'000'000, "5368,7 GB &rarr; 99,0 GB"},
      {268'435'456, 61'234'567, "268,4 MB &rarr; 61,2 MB"},
      {900'000, 1'000'200, "0,9 MB &rarr; 1,0 MB"},  // grew: random pages
      {4'096, 512, "4,1 kB &rarr; 0,5 kB"},
      {0, 97, "0 bytes &rarr; 97 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(SizesBeforeAfter(c.before, c.after), c.text) << c.before;
}

// After a delivery to the datacenter the report tells whether the upload was
// encrypted, last, so everything before it stays in place.
TEST(StatusReportHtml, EncryptionOfTheUploadComesLast) {
  TProofReport proof;
  proof.backupVerified = true;
  struct Case {
    std::optional<bool> encrypted;
    std::string line;
  } cases[] = {
      {std::nullopt, ""},
      {true, "Upload versleuteld: ja (TLS)<BR><BR>"},
      {false, "Upload versleuteld: nee<BR><BR>"},
  };
  for (const Case& c : cases) {
    TStatusReport r = Report(1);
    r.proof = proof;
    const std::string before = StatusReportHtml(r);
    r.uploadVersleuteld = c.encrypted;
    EXPECT_EQ(StatusReportHtml(r), before + c.line);
  }
}

TEST(TestMailLines, SixLinesOfTheKnownLengths) {
  const auto lines = TestMailLines();
  ASSERT_EQ(lines.size(), 6u);
  const std::size_t lengths[] = {46, 31, 212, 188, 197, 16};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[i].size(), lengths[i]) << lines[i];
  EXPECT_TRUE(lines[2].ends_with("bevatten. "));
  EXPECT_TRUE(lines[4].ends_with("derde.<BR>"));
  // The status report carries the same disclaimer with one more break.
  EXPECT_NE(StatusReportHtml(Report(0)).find(lines[2] + lines[3] + lines[4] + "<BR>"), std::string::npos);
}

}  // namespace
}  // namespace ridola

// ---- the window's two mails, received by a real SMTP server ----

#include <gmock/gmock.h>

#include "app/hoofdscherm.h"
#include "mail/mail_date.h"
#include "tests/support/http_peer.h"
#include "tests/support/script_server.h"
#include "tests/support/smtp_peer.h"
#include "tests/support/test_certificates.h"
#include "window_fixture.h"

namespace ridola {
namespace {

using ::testing::ElementsAre;
using test::Joined;

class MailWindowTest : public WindowTest {
 protected:
  THoofdscherm& Open(std::uint16_t port) {
    THoofdscherm& w = Start([this](THoofdscherm& w) { w.Clock = [this] { return now; }; });
    MailThrough(w, port);
    w.Ontvangers->setText("beheer@klant.nl; it@klant.nl");
    w.OntvangerBCC->setText("archief@ridola.nl, beheer@klant.nl");
    w.Logboek->clear();
    return w;
  }

  TDateTime now = EncodeDate(2013, 3, 5) + EncodeTime(14, 7, 9, 0);
};

TEST_F(MailWindowTest, StatusMailArrivesWithTheReport) {
  test::SmtpPeer peer;
  THoofdscherm& w = Open(peer.Port());
  w.FBackupBestand = "RIDOLA_17_dinsdag.BAK";
  w.FBackupLocatie = "/srv/backups/";
  w.ActiesNa->SetItemIndex(1);
  w.DataCenterFTP->setText("ftp.ridola.nl");
  w.FTPDir->setText("/klanten/17");
  w.DataCenterInlognaam->setText("klant17");
  w.DataCenterPaswoord->setText("geheim");
  w.StuurEmailToHelpdeBackupEmail("FTP succesvol - RIDOLA_17_dinsdag.BAK");

  ASSERT_TRUE(peer.WaitForMails(1));
  const auto mails = peer.Mails();
  EXPECT_EQ(mails[0].from, "backup@klant.nl");
  EXPECT_THAT(mails[0].recipients,
              ElementsAre("beheer@klant.nl", "it@klant.nl", "archief@ridola.nl", "beheer@klant.nl"));
  const std::string headers =
      Joined(test::StatusMailHeaderLines("To: beheer@klant.nl, it@klant.nl", "Date: " + FormatMailDate(now)));
  EXPECT_EQ(mails[0].data.substr(0, headers.size()), headers);
  EXPECT_LE(test::LongestLine(mails[0].data), 76u);
  EXPECT_EQ(mails[0].body, test::StatusMailBodyAsRead());
  EXPECT_TRUE(w.LogboekLines().empty());
}

TEST_F(MailWindowTest, TestMailAfterLogin) {
  test::SmtpPeer peer("backup", "geheim");
  THoofdscherm& w = Open(peer.Port());
  w.SMTPInloggen->setChecked(true);
  w.SMTPInlognaam->setText("backup");
  w.SMTPPaswoord->setText("geheim");
  w.Button1->click();

  ASSERT_TRUE(peer.WaitForMails(1));
  EXPECT_THAT(Unstamped(w.LogboekLines()), ElementsAre(" - Verzenden van een testbericht geslaagd"));
  const auto mails = peer.Mails();
  const std::string& data = mails[0].data;
  const std::size_t dateStart = data.find("Date: ");
  ASSERT_NE(dateStart, std::string::npos);
  const std::string dateLine = data.substr(dateStart, data.find("\r\n", dateStart) - dateStart);
  EXPECT_EQ(data, test::TestMailOnTheWire("To: beheer@klant.nl, it@klant.nl", dateLine));
}

TEST_F(MailWindowTest, MailServerFieldMayNameThePort) {
  test::SmtpPeer peer;
  // The default port leads nowhere: only the field's port reaches the peer.
  THoofdscherm& w = Open(test::FreeLoopbackPort());
  w.SMTPServer->setText(QString("127.0.0.1:%1").arg(peer.Port()));
  w.Button1->click();

  ASSERT_TRUE(peer.WaitForMails(1));
  EXPECT_THAT(Unstamped(w.LogboekLines()), ElementsAre(" - Verzenden van een testbericht geslaagd"));
}

// Every failure ends as one logbook line: line 2 for the status mail, line 4
// for the test mail; nothing leaves the handler. The cause's own message
// follows the prefix (a reply's text ends in a line break, so the message
// may span lines).
TEST_F(MailWindowTest, FailuresBecomeLogLines) {
  test::SmtpPeer peer("backup", "geheim");
  struct Case {
    const char* name;
    bool login;
    std::string password, ontvangers, bcc;
    std::uint16_t port;                // 0: the peer's
    std::vector<std::string> message;  // the logbook lines of the cause
  } cases[] = {
      {"refused login", true, "fout", "beheer@klant.nl", "", 0, {"Authentication credentials invalid", ""}},
      {"no login where one is needed", false, "", "beheer@klant.nl", "", 0, {"Authentication required", ""}},
      {"empty recipient fields", true, "geheim", "", "", 0, {"Error: need RCPT command", ""}},
      {"nobody listening", false, "", "beheer@klant.nl", "", 1, {"Socket Error # 10061", "Connection refused."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THoofdscherm& w = Open(peer.Port());
    if (c.port != 0) w.MailSession.port = c.port;
    w.SMTPInloggen->setChecked(c.login);
    w.SMTPInlognaam->setText("backup");
    w.SMTPPaswoord->setText(QString::fromStdString(c.password));
    w.Ontvangers->setText(QString::fromStdString(c.ontvangers));
    w.OntvangerBCC->setText(QString::fromStdString(c.bcc));

    // The stamp leads the first line only.
    const auto logged = [&w] {
      std::vector<std::string> lines = w.LogboekLines();
      if (!lines.empty()) lines[0] = Unstamped({lines[0]})[0];
      return lines;
    };
    w.StuurEmailToHelpdeBackupEmail("Succesvol");
    std::vector<std::string> expected = c.message;
    expected[0] = " - fout: " + expected[0];
    EXPECT_EQ(logged(), expected);

    if (!c.ontvangers.empty()) {
      w.Logboek->clear();
      w.Button1->click();
      expected = c.message;
      expected[0] = " - " + expected[0];
      EXPECT_EQ(logged(), expected);
    }
  }
  EXPECT_TRUE(peer.Mails().empty());
}

// A mail server that stops answering or hangs up mid-dialogue costs at most
// the reply time-out, and the status mail still ends as a log line.
TEST_F(MailWindowTest, ServerThatStallsOrHangsUp) {
  struct Case {
    const char* name;
    const char* script;
  } cases[] = {
      {"silent after greeting", "> 220 ready\n<*\nstall 4000\n"},
      {"silent during data",
       "> 220 ready\n<*\n> 250 ok\n<*\n> 250 ok\n<*\n> 250 ok\n<*\n> 250 ok\n"
       "<*\n> 354 go\n<until .\nstall 4000\n"},
      {"hangs up mid-transaction", "> 220 ready\n<*\n> 250 ok\n<*\n> 250 ok\n<*\nclose\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptServer server(c.script);
    THoofdscherm& w = Open(server.Port());
    w.MailSession.readTimeoutMs = 500;
    const auto started = std::chrono::steady_clock::now();
    w.StuurEmailToHelpdeBackupEmail("Mislukt test");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    const auto lines = Unstamped(w.LogboekLines());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(" - fout: ", 0), 0u) << lines[0];
  }
}

TEST_F(MailWindowTest, TestMailWithoutRecipientDoesNothing) {
  test::SmtpPeer peer;
  THoofdscherm& w = Open(peer.Port());
  w.Ontvangers->setText("");
  w.Button1->click();
  EXPECT_FALSE(peer.WaitForMails(1, std::chrono::milliseconds(300)));
  EXPECT_TRUE(w.LogboekLines().empty());
}

// The window's mails over TLS: the status mail over STARTTLS with the login
// inside TLS, to a server whose certificate the system trusts or whose
// fingerprint is pinned on the tab; "TLS indien aangeboden" to a server
// without STARTTLS sends plain and says so; "TLS vereist" sends nothing.
TEST_F(MailWindowTest, MailsOverStartTLSAndWhatTheChoiceDoesWithoutIt) {
  test::TestCertificates certificates;
  const test::CertificateFiles good = certificates.Good();
  const test::CertificateFiles self = certificates.SelfSigned();
  struct Case {
    const char* name;
    const test::CertificateFiles* served;  // none: a server without STARTTLS
    int choice;
    bool pin;
    bool arrives;
    std::string logged;  // the newest logbook line after the status mail, unstamped
  } cases[] = {
      {"trusted certificate", &good, 2, false, true, ""},
      {"self-signed, pinned", &self, 2, true, true, ""},
      {"self-signed", &self, 1, false, false,
       " - fout: The certificate of 127.0.0.1 was refused: it is self-signed and not trusted. SHA-256 fingerprint: " +
           self.fingerprint},
      {"no STARTTLS, when offered", nullptr, 1, false, true,
       " - Mailserver biedt geen TLS aan: verbinding zonder versleuteling"},
      {"no STARTTLS, required", nullptr, 2, false, false,
       " - fout: The server does not offer TLS: STARTTLS is not among its EHLO capabilities."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SmtpPeer peer("backup", "geheim", c.served ? c.served->certificate : "", c.served ? c.served->key : "");
    THoofdscherm& w = Open(peer.Port());
    w.MailSession.trustFile = certificates.Authority();
    w.SMTPTLS->setCurrentIndex(c.choice);
    w.SMTPVingerafdruk->setText(c.pin ? QString::fromStdString(c.served->fingerprint) : QString());
    w.SMTPInloggen->setChecked(true);
    w.SMTPInlognaam->setText("backup");
    w.SMTPPaswoord->setText("geheim");
    w.StuurEmailToHelpdeBackupEmail("Succesvol");
    EXPECT_EQ(peer.WaitForMails(1, std::chrono::milliseconds(c.arrives ? 5000 : 300)), c.arrives);
    const std::vector<std::string> lines = Unstamped(w.LogboekLines());
    if (c.logged.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front().substr(0, c.logged.size()), c.logged);
    }
    if (c.arrives) {
      EXPECT_THAT(peer.Mails()[0].body, ::testing::HasSubstr("Status back-up: Succesvol<BR><BR>"));
    }
  }
}

}  // namespace
}  // namespace ridola
