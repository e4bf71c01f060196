// "Compressie door SQL Server" through the real window: the stand-in answers
// the property query as each edition does and writes compressed sets where
// the edition can, and the delivery to pyftpdlib skips zstd for those.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "datacenter_window_fixture.h"
#include "tests/support/tds_backup_file.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Whether each backup set in the file is compressed, first set first.
std::vector<bool> CompressedSets(const std::string& path) {
  std::vector<bool> sets;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sets;
  for (const tds::BackupSet& set : tds::ListBackupSets(fd)) sets.push_back(set.compressed);
  ::close(fd);
  return sets;
}

class ServerCompressionTest : public DatacenterWindowTest {
 protected:
  // The window against a stand-in of `edition`: "Snel" zstd, no
  // encryption, the backup to the datacenter and removed after it.
  void OpenEdition(const ServerEdition& edition, bool sqlCompressie) {
    TdsStandinOptions options;
    options.edition = edition;
    Open(options);
    StartFtp();
    THoofdscherm& w = *window;
    w.ActiesNa->SetItemIndex(1);
    w.VerwijderNaFtp->setChecked(true);
    w.Compressie->setCurrentIndex(1);
    w.BackupVersleuteling->setCurrentIndex(0);
    w.SQLCompressie->setChecked(sqlCompressie);
  }
  std::vector<std::string> Batches(const std::string& containing) const {
    std::vector<std::string> found;
    for (const std::string& line : standin->Journal("batch "))
      if (line.find(containing) != std::string::npos) found.push_back(line.substr(6));
    return found;
  }
  // The file check's delivery of the backup the run left.
  void Deliver() {
    window->Logboek->clear();
    window->BestandControlerTimer();
  }
};

TEST_F(ServerCompressionTest, EditionsThatCompressSkipZstdAndTheOthersKeepIt) {
  struct Case {
    ServerEdition edition;
    bool byServer;
  };
  const std::vector<Case> cases = {
      {{"Standard Edition (64-bit)", 2, "15.0.2000.5"}, true},
      {{"Enterprise Edition (64-bit)", 3, "16.0.1000.6"}, true},
      {{"Standard Edition (64-bit)", 2, "10.50.1600.1"}, true},
      {{"Express Edition (64-bit)", 4, "15.0.2000.5"}, false},
      {{"Web Edition (64-bit)", 2, "15.0.2000.5"}, false},
      {{"Standard Edition (64-bit)", 2, "10.0.1600.22"}, false},  // before 2008 R2
  };
  const std::string skipped =
      " ondersteunt geen compressie van back-ups: de back-up wordt zonder WITH COMPRESSION gemaakt, het programma "
      "comprimeert hem zelf (zstd)";
  std::size_t mails = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition.edition + " " + c.edition.productVersion);
    OpenEdition(c.edition, true);
    THoofdscherm& w = *window;
    w.BackupKnop->click();
    ASSERT_TRUE(w.BestandControler->Enabled()) << w.LogboekLines().front();

    // One property query before the backup, and the option where it belongs.
    EXPECT_EQ(Batches("SERVERPROPERTY").size(), 1u);
    const std::vector<std::string> backups = Batches("BACKUP DATABASE");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0], "BACKUP DATABASE [Suite] TO DISK = N'" + ExpectedPath() + "' WITH CHECKSUM" +
                              (c.byServer ? ", COMPRESSION" : ""));
    EXPECT_THAT(standin->Journal("error "), ::testing::IsEmpty());
    EXPECT_EQ(CompressedSets(ExpectedPath()), std::vector<bool>{c.byServer});
    const std::string line = " - SQL Server " + c.edition.edition + " " + c.edition.productVersion + skipped;
    if (c.byServer) {
      EXPECT_THAT(Unstamped(w.LogboekLines()), Not(Contains(HasSubstr("ondersteunt geen compressie"))));
    } else {
      EXPECT_THAT(Unstamped(w.LogboekLines()), Contains(line));
    }
    const std::string backup = test::ReadAll(ExpectedPath());

    Deliver();
    const std::string sent = ExpectedFile() + (c.byServer ? "" : ".zst");
    ASSERT_TRUE(fs::exists(ftp->Root() + sent)) << ::testing::PrintToString(Chronological());
    EXPECT_FALSE(fs::exists(ftp->Root() + (c.byServer ? ExpectedFile() + ".zst" : ExpectedFile())));
    if (c.byServer) {
      EXPECT_TRUE(test::ReadAll(ftp->Root() + sent) == backup);
    }
    ASSERT_EQ(MailedStatuses(++mails).size(), mails);
    EXPECT_EQ(MailedStatuses().back(), "FTP succesvol - " + sent);
    const std::string mail = smtp.Mails().back().body;
    if (c.byServer) {
      EXPECT_THAT(mail, AllOf(HasSubstr("Gecomprimeerd: door SQL Server (zstd overgeslagen)<BR>"),
                              Not(HasSubstr("Gecomprimeerd: zstd"))));
    } else {
      EXPECT_THAT(mail, AllOf(HasSubstr("Gecomprimeerd: zstd, "), Not(HasSubstr("door SQL Server"))));
    }
  }
}

// Without the check box the server is not even asked.
TEST_F(ServerCompressionTest, WithoutTheCheckBoxNoPropertyQueryAndNoOption) {
  OpenEdition(ServerEdition::Enterprise(), false);
  THoofdscherm& w = *window;
  w.BackupKnop->click();
  ASSERT_TRUE(w.BestandControler->Enabled()) << w.LogboekLines().front();
  EXPECT_THAT(Batches("SERVERPROPERTY"), ::testing::IsEmpty());
  EXPECT_THAT(Batches("BACKUP DATABASE"), ::testing::ElementsAre(::testing::EndsWith("' WITH CHECKSUM")));
  EXPECT_EQ(CompressedSets(ExpectedPath()), std::vector<bool>{false});
  Deliver();
  EXPECT_TRUE(fs::exists(ftp->Root() + ExpectedFile() + ".zst")) << ::testing::PrintToString(Chronological());
}

// Last week's file of the day holds an uncompressed set and Overschrijven is
// off: the server refuses to append a compressed one (3098). The backup is
// appended uncompressed instead, the earlier set kept, and zstd compresses
// the file.
TEST_F(ServerCompressionTest, AFileWithUncompressedSetsGetsAnUncompressedBackupAndKeepsItsSets) {
  OpenEdition(ServerEdition::Standard(), false);
  THoofdscherm& w = *window;
  w.Overschrijven->setChecked(false);
  w.BackupKnop->click();
  ASSERT_EQ(CompressedSets(ExpectedPath()), std::vector<bool>{false});

  w.SQLCompressie->setChecked(true);
  w.Logboek->clear();
  w.BackupKnop->click();
  ASSERT_TRUE(w.BestandControler->Enabled()) << w.LogboekLines().front();
  EXPECT_THAT(standin->Journal("error "),
              ::testing::ElementsAre(::testing::StartsWith("error 3098 "),
                                     "error 3013 BACKUP DATABASE is terminating abnormally."));
  EXPECT_EQ(CompressedSets(ExpectedPath()), (std::vector<bool>{false, false}));
  const std::string statement = "BACKUP DATABASE [Suite] TO DISK = N'" + ExpectedPath() + "' WITH CHECKSUM";
  const std::vector<std::string> lines = Unstamped(w.LogboekLines());
  const std::vector<std::string> chronological(lines.rbegin(), lines.rend());
  EXPECT_THAT(chronological,
              ::testing::IsSupersetOf(
                  {" start SQL opdracht " + statement + ", COMPRESSION",
                   " - het bestand " + ExpectedFile() +
                       " bevat back-ups zonder compressie, SQL Server voegt er geen gecomprimeerde aan toe (fout "
                       "3098): de back-up wordt zonder WITH COMPRESSION gemaakt, het programma comprimeert hem zelf "
                       "(zstd)",
                   " start SQL opdracht " + statement}));
  Deliver();
  EXPECT_TRUE(fs::exists(ftp->Root() + ExpectedFile() + ".zst")) << ::testing::PrintToString(Chronological());
  ASSERT_EQ(MailedStatuses(1).size(), 1u);
  EXPECT_THAT(smtp.Mails().back().body, HasSubstr("Gecomprimeerd: zstd, "));
}

}  // namespace
}  // namespace ridola
