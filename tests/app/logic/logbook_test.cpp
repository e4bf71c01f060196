#include "app/logic/logbook.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/logic/timestamp_format.h"

namespace ridola {
namespace {

// A logbook writing into a vector, at 8 December 2025 14:05:07.
struct Fixture {
  std::vector<std::string> lines;
  TLogbook log{[this](const std::string& line) { lines.insert(lines.begin(), line); },
               [this](const std::string& text) { lines.assign(1, text); },
               [] { return EncodeDate(2025, 12, 8) + EncodeTime(14, 5, 7, 250); }};
};

TEST(Logbook, EachKindOfLineHasItsText) {
  struct Case {
    std::function<void(TLogbook&)> write;
    const char* expected;
  };
  const Case cases[] = {
      {[](TLogbook& l) { l.Fout("boom"); }, "08-12 14:05:07 fout: boom"},
      {[](TLogbook& l) { l.MailFout("refused"); }, "08-12 14:05:07 - fout: refused"},
      {[](TLogbook& l) { l.TestMailGeslaagd(); }, "08-12 14:05:07 - Verzenden van een testbericht geslaagd"},
      {[](TLogbook& l) { l.TestMailFout("refused"); }, "08-12 14:05:07 - refused"},
      {[](TLogbook& l) { l.StartBackup("RIDOLA_1_Monday.BAK"); }, "08-12 14:05:07 start backup RIDOLA_1_Monday.BAK"},
      {[](TLogbook& l) { l.VerwijderdVorigeBackup("/b/Export", "R.BAK"); },
       "08-12 14:05:07 verwijderd vorige backup /b/Export/R.BAK"},
      {[](TLogbook& l) { l.StartSqlOpdracht("BACKUP DATABASE x"); },
       "08-12 14:05:07 start SQL opdracht BACKUP DATABASE x"},
      {[](TLogbook& l) { l.EindeSqlOpdracht(); }, "08-12 14:05:07 einde SQL opdracht "},
      {[](TLogbook& l) { l.StartBestandscontrole("R.BAK"); }, "08-12 14:05:07 start bestandscontrole R.BAK"},
      {[](TLogbook& l) { l.StartDatacenterOverdracht(); }, "08-12 14:05:07 start datacenter overdracht "},
      {[](TLogbook& l) { l.DatacenterOverdrachtVerbonden(); }, "08-12 14:05:07 start datacenter overdracht"},
      {[](TLogbook& l) { l.EindeDatacenterOverdracht("/b/Export/", "R.BAK"); },
       "08-12 14:05:07 einde datacenter overdracht /b/Export/R.BAK"},
      {[](TLogbook& l) { l.EmailVerzonden("a@b.nl"); }, "08-12 14:05:07 email verzonden aan a@b.nl"},
      {[](TLogbook& l) { l.BestandVerwijderd("R.BAK"); }, "08-12 14:05:07 bestand verwijderd R.BAK"},
      {[](TLogbook& l) { l.StartKluisOverdracht(); }, "08-12 14:05:07 start kluis overdracht "},
      {[](TLogbook& l) { l.EindeKluisOverdracht("/b/Export", "R.BAK"); },
       "08-12 14:05:07 einde kluis overdracht /b/Export/R.BAK"},
      {[](TLogbook& l) { l.BestandVerwijderdNaKluis("/b/Export", "R.BAK"); },
       "08-12 14:05:07 bestand verwijderd /b/Export/R.BAK"},
      {[](TLogbook& l) { l.VerbindingOpgebouwd(); },
       "08-12 14:05:07 - Verbinding opgebouwd met Kovat Ridola datacenter"},
      {[](TLogbook& l) { l.VerbindingVerbroken(); },
       "08-12 14:05:07 - Verbinding verbroken met Kovat Ridola datacenter"},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.write(f.log);
    ASSERT_EQ(f.lines.size(), 1u) << c.expected;
    EXPECT_EQ(f.lines[0], c.expected);
  }
}

// The cause's own closing full stop does not stand before the "; " that
// joins the next clause; a message that ends otherwise stays whole.
TEST(Logbook, FailedUploadAttemptJoinsItsCause) {
  struct Case {
    const char* message;
    int pause;
    const char* expected;
  };
  const Case cases[] = {
      {"Write timed out.", 120,
       "08-12 14:05:07 upload onderbroken (poging 1 van 5): Write timed out; volgende poging over 2 minuten"},
      {"Socket Error # 10054\r\nConnection reset by peer.\r\n", 60,
       "08-12 14:05:07 upload onderbroken (poging 1 van 5): Socket Error # 10054\nConnection reset by peer; "
       "volgende poging over 1 minuut"},
      {"451 Append/Restart not permitted, try again", 90,
       "08-12 14:05:07 upload onderbroken (poging 1 van 5): 451 Append/Restart not permitted, try again; "
       "volgende poging over 90 seconden"},
      {"", 1800, "08-12 14:05:07 upload onderbroken (poging 1 van 5): ; volgende poging over 30 minuten"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.log.UploadPogingMislukt(1, 5, c.message, c.pause);
    ASSERT_EQ(f.lines.size(), 1u) << c.expected;
    EXPECT_EQ(f.lines[0], c.expected);
  }
}

TEST(Logbook, NewestLineFirstAndNothingWipesEarlierLines) {
  Fixture f;
  f.log.StartBackup("R.BAK");
  f.log.StartSqlOpdracht("BACKUP");
  f.log.EindeSqlOpdracht();
  f.log.StartBestandscontrole("R.BAK");
  ASSERT_EQ(f.lines.size(), 4u);
  EXPECT_NE(f.lines[0].find("start bestandscontrole"), std::string::npos);
  EXPECT_NE(f.lines[1].find("einde SQL opdracht"), std::string::npos);
  EXPECT_NE(f.lines[2].find("start SQL opdracht"), std::string::npos);
  EXPECT_NE(f.lines[3].find("start backup"), std::string::npos);

  f.log.DatabaseTestFout("Login failed");
  f.log.Fout("Login failed");
  ASSERT_EQ(f.lines.size(), 6u);
  EXPECT_EQ(f.lines[0], "08-12 14:05:07 fout: Login failed");
  EXPECT_EQ(f.lines[1], "Login failed");
  EXPECT_NE(f.lines[5].find("start backup"), std::string::npos);

  f.log.ReplaceContent("only this");
  EXPECT_EQ(f.lines, std::vector<std::string>{"only this"});
}

TEST(Logbook, NetworkLineBreaksBecomePlainLineBreaks) {
  Fixture f;
  f.log.Fout("Socket Error # 10061\r\nConnection refused.");
  f.log.AddLine("a\rb");
  EXPECT_EQ(f.lines[1], "08-12 14:05:07 fout: Socket Error # 10061\nConnection refused.");
  EXPECT_EQ(f.lines[0], "a\nb");
}

}  // namespace
}  // namespace ridola
