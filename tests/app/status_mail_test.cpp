#include "app/status_mail.h"

#include <gtest/gtest.h>

#include <string>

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

TStatusReport Report(int actiesNa) {
  TStatusReport r;
  r.backupBestand = "RIDOLA_1234_Monday.BAK";
  r.backupLocatie = "/srv/backup/Export";
  r.actiesNa = actiesNa;
  r.dataCenterFTP = "ftp.example.test";
  r.ftpDir = "/klant";
  r.dataCenterInlognaam = "klant1234";
  r.dataCenterPaswoord = "secret";
  r.bestemmingsMap = "/srv/backup/Kluis";
  r.tijdstip = "08-12-2025 14:05:07";
  r.status = "Succesvol";
  return r;
}

TEST(StatusReportHtml, DeliveryLinesFollowTheChosenAction) {
  const std::string datacenter =
      "Back-up locatie: /srv/backup/Export<BR>Datacenter: ftp.example.test<BR>Locatie: /klant<BR>"
      "Inlognaam: klant1234<BR>Wachtwoord: se*****<BR>Tijdstip: 08-12-2025 14:05:07<BR><BR><BR>";
  const std::string kluis =
      "Back-up locatie: /srv/backup/Export<BR>Kluis: /srv/backup/Kluis<BR>Tijdstip: ";
  const std::string none = "Back-up locatie: /srv/backup/Export<BR>Tijdstip: ";
  const std::string html0 = StatusReportHtml(Report(0));
  const std::string html1 = StatusReportHtml(Report(1));
  const std::string html2 = StatusReportHtml(Report(2));
  EXPECT_NE(html0.find(none), std::string::npos);
  EXPECT_NE(html1.find(datacenter), std::string::npos);
  EXPECT_NE(html2.find(kluis), std::string::npos);
  for (const std::string* html : {&html0, &html1, &html2}) {
    EXPECT_EQ(html->find('\n'), std::string::npos);
    EXPECT_EQ(html->find("secret"), std::string::npos);
    EXPECT_EQ(html->rfind("Beste Kovat Ridola gebruiker,<BR><BR>Er werd een back-up", 0), 0u);
    EXPECT_NE(html->find("Database back-up: RIDOLA_1234_Monday.BAK<BR>Back-up locatie: "),
              std::string::npos);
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

TEST(TestMailLines, SixLinesOfTheKnownLengths) {
  const auto lines = TestMailLines();
  ASSERT_EQ(lines.size(), 6u);
  const std::size_t lengths[] = {46, 31, 212, 188, 197, 16};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[i].size(), lengths[i]) << lines[i];
  EXPECT_TRUE(lines[2].ends_with("bevatten. "));
  EXPECT_TRUE(lines[4].ends_with("derde.<BR>"));
  // The status report carries the same disclaimer with one more break.
  EXPECT_NE(StatusReportHtml(Report(0)).find(lines[2] + lines[3] + lines[4] + "<BR>"),
            std::string::npos);
}

}  // namespace
}  // namespace ridola
