#include "app/logic/database_restore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The first columns of the server's file list, with a row per file.
TResultTable FileList(const std::vector<std::vector<std::optional<std::string>>>& rows) {
  return {{"LogicalName", "PhysicalName", "Type", "FileGroupName", "Size", "MaxSize", "FileId"}, rows};
}

TEST(RestoreStatements, QuoteEveryNameAndPathSoNoneEndsTheStatement) {
  const std::vector<TFileMove> hostile{{"Suite']; DROP DATABASE x; --", 'D', "/data/o'brien.mdf"},
                                       {"log", 'L', "/log/x]y.ldf"}};
  EXPECT_EQ(RestoreStatement("a]; SHUTDOWN; --", "/b/'; SHUTDOWN; --.BAK", hostile, false),
            "RESTORE DATABASE [a]]; SHUTDOWN; --] FROM DISK = N'/b/''; SHUTDOWN; --.BAK' WITH "
            "MOVE N'Suite'']; DROP DATABASE x; --' TO N'/data/o''brien.mdf', MOVE N'log' TO N'/log/x]y.ldf', "
            "CHECKSUM, STATS = 5");
  EXPECT_EQ(RestoreStatement("Suite", "C:\\Backup\\s.BAK", {{"Suite", 'D', "D:\\Data\\Suite.mdf"}}, true),
            "RESTORE DATABASE [Suite] FROM DISK = N'C:\\Backup\\s.BAK' WITH MOVE N'Suite' TO N'D:\\Data\\Suite.mdf', "
            "REPLACE, CHECKSUM, STATS = 5");
  EXPECT_EQ(FileListStatement("/b/it's.BAK"), "RESTORE FILELISTONLY FROM DISK = N'/b/it''s.BAK'");
  EXPECT_EQ(SafetyBackupStatement("x]", "/b/x]_voor.BAK"),
            "BACKUP DATABASE [x]]] TO DISK = N'/b/x]_voor.BAK' WITH COPY_ONLY, CHECKSUM");
  EXPECT_EQ(CheckDatabaseStatement("Suite_hersteltest"),
            "DBCC CHECKDB ([Suite_hersteltest]) WITH NO_INFOMSGS, ALL_ERRORMSGS");
  EXPECT_EQ(CheckDatabaseStatement("a]) WITH x; --"),
            "DBCC CHECKDB ([a]]) WITH x; --]) WITH NO_INFOMSGS, ALL_ERRORMSGS");
  EXPECT_EQ(DropDatabaseStatement("we]ird"), "DROP DATABASE [we]]ird]");
}

TEST(BackupFilesOf, ReadsTheServersFileListByColumnName) {
  // Columns in another order and letter case than usual: found by name.
  TResultTable table{{"FileId", "type", "PHYSICALNAME", "logicalname", "Size"},
                     {{"1", "D", "C:\\Data\\Suite.mdf", "Suite", "5242880"},
                      {"2", "l", "C:\\Data\\Suite_log.ldf", "Suite_log", "1048576"},
                      {"65537", "S", "C:\\Data\\Stream", "Stream", std::nullopt}}};
  const auto files = BackupFilesOf(table);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].logicalName, "Suite");
  EXPECT_EQ(files[0].physicalName, "C:\\Data\\Suite.mdf");
  EXPECT_EQ(files[0].type, 'D');
  EXPECT_EQ(files[0].size, 5242880);
  EXPECT_EQ(files[1].type, 'L');
  EXPECT_EQ(files[2].type, 'S');
  EXPECT_EQ(files[2].size, 0);
}

TEST(BackupFilesOf, RefusesAnAnswerThatIsNoFileList) {
  struct Case {
    const char* name;
    TResultTable table;
    const char* message;
  } cases[] = {
      {"no logical name column", {{"PhysicalName", "Type"}, {{"/d/x.mdf", "D"}}}, "kolom LogicalName ontbreekt"},
      {"no rows", FileList({}), "geen bestanden"},
      {"a file without a name", FileList({{std::nullopt, "/d/x.mdf", "D"}}), "een bestand zonder naam"},
  };
  for (const Case& c : cases) {
    try {
      BackupFilesOf(c.table);
      ADD_FAILURE() << c.name;
    } catch (const ERestoreAnswer& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name;
      EXPECT_THAT(e.what(), HasSubstr("RESTORE FILELISTONLY")) << c.name;
    }
  }
}

TEST(ServerFolders, TakeTheServersDefaultsAndLeaveAMissingOneEmpty) {
  EXPECT_EQ(ServerFoldersOf({{"DataPath", "LogPath"}, {{"D:\\Data\\", "E:\\Log\\"}}}).log, "E:\\Log\\");
  const TServerFolders old = ServerFoldersOf({{"DataPath", "LogPath"}, {{std::nullopt, std::nullopt}}});
  EXPECT_EQ(old.data, "");
  EXPECT_EQ(old.log, "");
  EXPECT_EQ(ServerFoldersOf({{"DataPath", "LogPath"}, {}}).data, "");
}

TEST(DefaultMoves, GiveEveryFileANameOfItsOwnInTheServersFolders) {
  const std::vector<TBackupFileEntry> files{{"Suite", "C:\\Old\\Suite.mdf", 'D', 0},
                                            {"Suite_log", "C:\\Old\\Suite_log.ldf", 'L', 0},
                                            {"Extra", "C:\\Old\\Extra.ndf", 'D', 0},
                                            {"Log2", "C:\\Old\\Log2.ldf", 'L', 0},
                                            {"Docs", "C:\\Old\\Docs", 'S', 0}};
  struct Case {
    const char* name;
    std::string database;
    TServerFolders folders;
    std::vector<std::string> to;
  } cases[] = {
      {"Windows folders with their separator",
       "Suite_hersteltest",
       {"D:\\Data\\", "E:\\Log"},
       {"D:\\Data\\Suite_hersteltest.mdf", "E:\\Log\\Suite_hersteltest_log.ldf",
        "D:\\Data\\Suite_hersteltest_Extra.ndf", "E:\\Log\\Suite_hersteltest_Log2.ldf",
        "D:\\Data\\Suite_hersteltest_Docs"}},
      {"Linux folders",
       "Kopie",
       {"/var/opt/mssql/data", "/var/opt/mssql/log/"},
       {"/var/opt/mssql/data/Kopie.mdf", "/var/opt/mssql/log/Kopie_log.ldf", "/var/opt/mssql/data/Kopie_Extra.ndf",
        "/var/opt/mssql/log/Kopie_Log2.ldf", "/var/opt/mssql/data/Kopie_Docs"}},
      {"no default folders: where each file lay",
       "Kopie",
       {"", ""},
       {"C:\\Old\\Kopie.mdf", "C:\\Old\\Kopie_log.ldf", "C:\\Old\\Kopie_Extra.ndf", "C:\\Old\\Kopie_Log2.ldf",
        "C:\\Old\\Kopie_Docs"}},
      {"a name no file may carry",
       "a/b\\c:d*e?. ",
       {"/d/", "/l/"},
       {"/d/a_b_c_d_e_.mdf", "/l/a_b_c_d_e__log.ldf", "/d/a_b_c_d_e__Extra.ndf", "/l/a_b_c_d_e__Log2.ldf",
        "/d/a_b_c_d_e__Docs"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> to;
    for (const TFileMove& move : DefaultMoves(files, c.database, c.folders)) to.push_back(move.to);
    EXPECT_EQ(to, c.to) << c.name;
  }
  const auto moves = DefaultMoves(files, "x", {"/d/", "/l/"});
  EXPECT_EQ(moves[3].logicalName, "Log2");
  EXPECT_EQ(moves[3].type, 'L');
}

TEST(DefaultMoves, NamesThatWouldMeetAreNumbered) {
  // "a/b" and "a_b" come out alike, and "log" beside the first log in
  // another letter case: the server's file system may not tell them apart.
  const std::vector<TBackupFileEntry> files{
      {"main", "", 'D', 0}, {"a/b", "", 'D', 0}, {"a_b", "", 'D', 0}, {"first", "", 'L', 0}, {"LOG", "", 'L', 0}};
  std::vector<std::string> to;
  for (const TFileMove& move : DefaultMoves(files, "x", {"/d/", "/d/"})) to.push_back(move.to);
  EXPECT_THAT(to, ElementsAre("/d/x.mdf", "/d/x_a_b.ndf", "/d/x_a_b_2.ndf", "/d/x_log.ldf", "/d/x_LOG_2.ldf"));
}

TEST(SafetyBackupName, NamesTheDatabaseAndTheMoment) {
  const TDateTime monday = EncodeDate(2025, 12, 8) + EncodeTime(14, 5, 7, 0);
  EXPECT_EQ(SafetyBackupName("Suite", monday), "Suite_voor_terugzetten_20251208_140507.BAK");
  EXPECT_EQ(SafetyBackupName("a/b", monday), "a_b_voor_terugzetten_20251208_140507.BAK");
}

TEST(PercentProcessed, ReadsOnlyTheServersProgressMessages) {
  struct Case {
    const char* message;
    std::optional<int> percent;
  } cases[] = {
      {"5 percent processed.", 5},
      {"100 percent processed.", 100},
      {"  45 percent processed.\r\n", 45},
      {"Processed 328 pages for database 'Suite', file 'Suite' on file 1.", std::nullopt},
      {"RESTORE DATABASE successfully processed 330 pages in 0.120 seconds (21.478 MB/sec).", std::nullopt},
      {"Changed database context to 'master'.", std::nullopt},
      {"percent processed.", std::nullopt},
      {"101 percent processed.", std::nullopt},
      {"-5 percent processed.", std::nullopt},
      {"5 percent processed. and more", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentProcessed(c.message), c.percent) << c.message;
}

TEST(ServerPaths, JoinWithTheFoldersOwnSeparator) {
  EXPECT_EQ(JoinServerPath("D:\\Data", "x.mdf"), "D:\\Data\\x.mdf");
  EXPECT_EQ(JoinServerPath("D:\\Data\\", "x.mdf"), "D:\\Data\\x.mdf");
  EXPECT_EQ(JoinServerPath("/data", "x.mdf"), "/data/x.mdf");
  EXPECT_EQ(JoinServerPath("", "x.mdf"), "x.mdf");
  EXPECT_EQ(ServerFolderOf("C:\\Old\\Suite.mdf"), "C:\\Old\\");
  EXPECT_EQ(ServerFolderOf("Suite.mdf"), "");
}

TEST(MoveIntoBackupFolder, BringsTheFileWhereTheServerReadsWithoutReplacingABackup) {
  namespace fs = std::filesystem;
  test::TempFolder root;
  const std::string restore = root.Path("Restore"), backups = root.Path("Export");
  fs::create_directories(restore);
  fs::create_directories(backups);
  const TDateTime monday = EncodeDate(2025, 12, 8) + EncodeTime(14, 5, 7, 0);
  const auto pump = [] {};
  // Already there: stays where it is.
  test::WriteAll(backups + "/local.BAK", "local");
  EXPECT_EQ(MoveIntoBackupFolder(backups + "/local.BAK", backups, monday, pump), backups + "/local.BAK");
  EXPECT_EQ(test::ReadAll(backups + "/local.BAK"), "local");
  // A free name: moved under it.
  test::WriteAll(restore + "/RIDOLA_1234_dinsdag.BAK", "fetched 1");
  EXPECT_EQ(MoveIntoBackupFolder(restore + "/RIDOLA_1234_dinsdag.BAK", backups, monday, pump),
            backups + "/RIDOLA_1234_dinsdag.BAK");
  EXPECT_FALSE(fs::exists(restore + "/RIDOLA_1234_dinsdag.BAK"));
  EXPECT_EQ(test::ReadAll(backups + "/RIDOLA_1234_dinsdag.BAK"), "fetched 1");
  // The name of a backup there: the backup stays, the copy gets a name of its own.
  test::WriteAll(restore + "/RIDOLA_1234_dinsdag.BAK", "fetched 2");
  EXPECT_EQ(MoveIntoBackupFolder(restore + "/RIDOLA_1234_dinsdag.BAK", backups, monday, pump),
            backups + "/RIDOLA_1234_dinsdag_opgehaald_20251208_140507.BAK");
  test::WriteAll(restore + "/RIDOLA_1234_dinsdag.BAK", "fetched 3");
  EXPECT_EQ(MoveIntoBackupFolder(restore + "/RIDOLA_1234_dinsdag.BAK", backups, monday, pump),
            backups + "/RIDOLA_1234_dinsdag_opgehaald_20251208_140507_2.BAK");
  EXPECT_EQ(test::ReadAll(backups + "/RIDOLA_1234_dinsdag.BAK"), "fetched 1");
  EXPECT_EQ(test::ReadAll(backups + "/RIDOLA_1234_dinsdag_opgehaald_20251208_140507.BAK"), "fetched 2");
  EXPECT_EQ(test::ReadAll(backups + "/RIDOLA_1234_dinsdag_opgehaald_20251208_140507_2.BAK"), "fetched 3");
  try {
    MoveIntoBackupFolder(restore + "/weg.BAK", backups, monday, pump);
    ADD_FAILURE() << "a missing file was moved";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("Back-up bestand niet gevonden: " + restore + "/weg.BAK"));
  }
}

// A server that answers every statement and remembers them.
class RecordingServer : public IRestoreServer {
 public:
  TResultTable Query(const std::string& sql) override {
    statements.push_back(sql);
    return {};
  }
  void Execute(const std::string& sql, const std::function<void(const std::string&)>& message) override {
    statements.push_back(sql);
    if (sql == failOn) throw std::runtime_error("refused");
    if (sql.rfind("RESTORE DATABASE", 0) == 0) {
      for (const char* m : {"Changed database context to 'master'.", "50 percent processed."}) message(m);
    }
  }
  std::vector<std::string> statements;
  std::string failOn;
};

TEST(RunDatabaseRestore, ChecksBeforeItMakesTheSafetyBackupAndStopsAtTheFirstFailure) {
  TRestoreRequest request;
  request.backupPath = "/b/x.BAK";
  request.database = "Suite";
  request.moves = {{"Suite", 'D', "/d/Suite.mdf"}};
  request.overLive = true;
  request.safetyBackupPath = "/b/Suite_voor.BAK";
  const std::vector<std::string> all{
      "RESTORE VERIFYONLY FROM DISK = N'/b/x.BAK' WITH CHECKSUM",
      "BACKUP DATABASE [Suite] TO DISK = N'/b/Suite_voor.BAK' WITH COPY_ONLY, CHECKSUM",
      "RESTORE VERIFYONLY FROM DISK = N'/b/Suite_voor.BAK' WITH CHECKSUM",
      "RESTORE DATABASE [Suite] FROM DISK = N'/b/x.BAK' WITH MOVE N'Suite' TO N'/d/Suite.mdf', REPLACE, CHECKSUM, "
      "STATS = 5"};
  std::vector<std::string> steps;
  std::vector<int> percents;
  TRestoreEvents events{[&](const std::string& s) { steps.push_back(s); }, [&](int p) { percents.push_back(p); }};
  {
    RecordingServer server;
    RunDatabaseRestore(server, request, events);
    EXPECT_EQ(server.statements, all);
    EXPECT_THAT(steps, ElementsAre("Controleren", "Veiligheidskopie", "Terugzetten"));
    EXPECT_THAT(percents, ElementsAre(0, 0, 0, 50, 100));
  }
  // A damaged backup: no safety backup, no restore.
  RecordingServer server;
  server.failOn = all[0];
  EXPECT_THROW(RunDatabaseRestore(server, request, events), std::runtime_error);
  EXPECT_EQ(server.statements, std::vector<std::string>{all[0]});
  // A new name: no safety backup and no REPLACE.
  request.overLive = false;
  request.database = "Kopie";
  RecordingServer fresh;
  RunDatabaseRestore(fresh, request, {});
  EXPECT_THAT(fresh.statements, ElementsAre(all[0],
                                            "RESTORE DATABASE [Kopie] FROM DISK = N'/b/x.BAK' WITH MOVE N'Suite' TO "
                                            "N'/d/Suite.mdf', CHECKSUM, STATS = 5"));
}

}  // namespace
}  // namespace ridola
