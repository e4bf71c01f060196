// The database connection against the SQL Server stand-in, through the
// FreeTDS driver, for what a restore from the window and the restore drill
// ask of the server: the property queries of each edition, compressed
// backups, the file list of a backup file, VERIFYONLY, RESTORE DATABASE
// with its progress messages, DBCC CHECKDB and DROP DATABASE, each failure
// with the server's number and text, and a cancel in the middle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ado.h"
#include "tests/support/expect_throw.h"
#include "tests/support/file_bytes.h"
#include "tests/support/matchers.h"
#include "tests/support/tds_standin_launcher.h"
#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test::matchers;
using Clock = std::chrono::steady_clock;

std::string Literal(const std::string& text) {
  std::string out = "N'";
  for (char c : text) out += c == '\'' ? "''" : std::string(1, c);
  return out + "'";
}

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(Data()); }

  std::string Data() const { return folder_.Path("data") + "/"; }
  // Path does not add a slash. Callers that need a folder prefix append "/" themselves, as the
  // edition and file-list tests do.
  std::string Path(const std::string& name) const { return folder_.Path(name); }

  // Databases with their files in the test's own data folder.
  TdsStandinOptions Options(std::vector<std::string> databases = {"Suite"}) const {
    // By default both the data and the log path point at the data folder. Tests that need them
    // apart overwrite defaultLogPath or defaultDataPath afterwards.
    TdsStandinOptions options;
    options.databases = std::move(databases);
    options.defaultDataPath = Data();
    options.defaultLogPath = Data();
    return options;
  }

  // Restores and drops run from master, as they must.
  void Wire(TADOConnection& connection, const SqlServerStandin& standin, const std::string& database = "master") {
    connection.SetDriver("FreeTDS");
    connection.BeforeConnect = [&connection, &standin, database] {
      connection.SetConnectionString(standin.ConnectionString(database));
    };
  }

  // Every statement has a bound of its own: one that never ends fails the
  // test instead of hanging it.
  static constexpr int kStatementSeconds = 20;

  // A fresh command per call, bound by kStatementSeconds. An exception from Execute reaches the
  // caller unchanged.
  static void Run(TADOConnection& connection, const std::string& sql) {
    TADOCommand command;
    command.Connection = &connection;
    command.CommandText = sql;
    command.CommandTimeout = kStatementSeconds;
    command.Execute();
  }

  // Same as Run but returns the rows. The record set is returned by value, so it outlives the
  // command.
  static TADORecordSet Query(TADOConnection& connection, const std::string& sql) {
    TADOCommand command;
    command.Connection = &connection;
    command.CommandText = sql;
    command.CommandTimeout = kStatementSeconds;
    return command.Query();
  }

  // The failure of `sql`: the server's text and its first error number.
  static std::pair<std::string, int> Failure(TADOConnection& connection, const std::string& sql) {
    // If the statement does not throw EADOError, the result is an empty message with number 0, so
    // an unexpected success shows up as a mismatch in the callers' expectations. Any other
    // exception type passes through.
    if (const auto e = test::Caught<EADOError>([&] { Run(connection, sql); })) return {e->what(), e->NativeError()};
    return {};
  }

  static std::string Backup(const std::string& database, const std::string& path, const std::string& with = {}) {
    // The database name is put in brackets without escaping; only the path goes through Literal.
    // "WITH" is added only when options are given. For example, Backup("Suite", "/t/a.BAK",
    // "INIT") yields BACKUP DATABASE [Suite] TO DISK = N'/t/a.BAK' WITH INIT.
    return "BACKUP DATABASE [" + database + "] TO DISK = " + Literal(path) + (with.empty() ? "" : " WITH " + with);
  }

  static std::string Restore(const std::string& database, const std::string& path, const std::string& with = {}) {
    // Built the same way as Backup. Options such as REPLACE, FILE = n, MOVE or STATS are joined by
    // the caller into `with`.
    return "RESTORE DATABASE [" + database + "] FROM DISK = " + Literal(path) + (with.empty() ? "" : " WITH " + with);
  }

  // MOVE of the suite's two files to names of their own in `folder`.
  static std::string MoveTo(const std::string& folder, const std::string& name) {
    // `folder` is concatenated as is, so it must end with a slash. For example, MoveTo("/d/",
    // "Kopie") yields MOVE N'Suite' TO N'/d/Kopie.mdf', MOVE N'Suite_log' TO N'/d/Kopie_log.ldf'.
    return "MOVE N'Suite' TO " + Literal(folder + name + ".mdf") + ", MOVE N'Suite_log' TO " +
           Literal(folder + name + "_log.ldf");
  }

  // Returns the first database with that exact name, or nullptr. The pointer points into
  // `catalog`, so the vector must stay alive while it is used.
  static const TdsStandin::Database* Find(const std::vector<TdsStandin::Database>& catalog, const std::string& name) {
    for (const TdsStandin::Database& d : catalog) {
      if (d.name == name) return &d;
    }
    return nullptr;
  }

  // A database caught in the middle of a restore is listed as "Name (restoring)". Comparisons of
  // these lists therefore catch a database left unfinished as well as one added or removed.
  static std::vector<std::string> Names(const std::vector<TdsStandin::Database>& catalog) {
    std::vector<std::string> names;
    for (const TdsStandin::Database& d : catalog) names.push_back(d.name + (d.restoring ? " (restoring)" : ""));
    return names;
  }

  test::TempFolder folder_;
};

// ---- the editions ---------------------------------------------------------

TEST_F(RestoreTest, PropertiesAsEachEditionAnswersThem) {
  // One row per edition. `compresses` decides whether a compressed backup must succeed or fail
  // with the edition's own text. The last two rows keep the edition strings but give an older
  // product version, for which only Enterprise compresses.
  struct Case {
    ServerEdition edition;
    const char* name;
    const char* engine;
    bool compresses;
  } cases[] = {
      {ServerEdition::Express(), "Express Edition (64-bit)", "4", false},
      {ServerEdition::Web(), "Web Edition (64-bit)", "2", false},
      {ServerEdition::Standard(), "Standard Edition (64-bit)", "2", true},
      {ServerEdition::Enterprise(), "Enterprise Edition (64-bit)", "3", true},
      {ServerEdition::Developer(), "Developer Edition (64-bit)", "3", true},
      // Standard learnt compression with 10.50; the first release of 10 had it in Enterprise only.
      {{"Standard Edition (64-bit)", 2, "10.0.1600.22"}, "Standard Edition (64-bit)", "2", false},
      {{"Enterprise Edition (64-bit)", 3, "10.0.1600.22"}, "Enterprise Edition (64-bit)", "3", true},
  };
  // Numbers each case's backup file, so that no case appends to a file an earlier edition wrote.
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.edition.productVersion);
    ++run;
    TdsStandinOptions options = Options();
    options.edition = c.edition;
    // The log path is set apart from the data path, so that the two properties are shown to be
    // answered separately.
    options.defaultLogPath = Path("log") + "/";
    SqlServerStandin standin(options);
    TADOConnection ado;
    Wire(ado, standin);

    // As a client asks: the bare sql_variant, and cast to text.
    const TADORecordSet bare = Query(ado,
                                     "SELECT SERVERPROPERTY('Edition') AS Edition, SERVERPROPERTY('EngineEdition') AS "
                                     "EngineEdition, SERVERPROPERTY('ProductVersion'), "
                                     "SERVERPROPERTY(N'InstanceDefaultDataPath') AS DataPath, "
                                     "CAST(SERVERPROPERTY('InstanceDefaultLogPath') AS nvarchar(260)) LogPath, "
                                     "SERVERPROPERTY('NoSuchProperty') AS Unknown");
    // The ProductVersion column has no alias, so its field name is empty. It is therefore read by
    // position below. The lowercase "edition" on the next lines finds the field "Edition", so
    // Value does not match names by case.
    EXPECT_THAT(bare.Fields, ElementsAre("Edition", "EngineEdition", "", "DataPath", "LogPath", "Unknown"));
    ASSERT_EQ(bare.Rows.size(), 1u);
    EXPECT_EQ(bare.Value(0, "edition"), c.name);
    EXPECT_EQ(bare.Value(0, "EngineEdition"), c.engine);
    EXPECT_EQ(bare.Rows[0][2], c.edition.productVersion);
    EXPECT_EQ(bare.Value(0, "DataPath"), Data());
    EXPECT_EQ(bare.Value(0, "LogPath"), Path("log") + "/");
    // An unknown property comes back as NULL, which Value gives as nullopt rather than an empty
    // string.
    EXPECT_EQ(bare.Value(0, "Unknown"), std::nullopt);
    // The same properties converted to int and sysname must give the same text as the bare values.
    const TADORecordSet cast =
        Query(ado, "SELECT CONVERT(int, SERVERPROPERTY('EngineEdition')), CAST(SERVERPROPERTY('Edition') AS sysname)");
    EXPECT_EQ(cast.Rows.at(0)[0], c.engine);
    EXPECT_EQ(cast.Rows.at(0)[1], c.name);
    // The client-side rule must agree with the server. For example, Standard at 10.0.1600.22 gives
    // false, while Enterprise at the same version gives true.
    EXPECT_EQ(ServerEdition{c.edition}.CompressesBackups(), c.compresses);

    const std::string path = Path("Suite_" + std::to_string(run) + ".BAK");
    if (c.compresses) {
      Run(ado, Backup("Suite", path, "COMPRESSION, CHECKSUM"));
      EXPECT_EQ(SqlServerStandin::CountBackupSets(path), 1);
      // Journal keeps only the entries with the given prefix. Here there is exactly one successful
      // backup.
      EXPECT_THAT(standin.Journal("backup "), ElementsAre("backup Suite " + path));
    } else {
      // A refused compressed backup must not leave a file behind. The error number comes from the
      // first error the driver reports.
      const auto [message, number] = Failure(ado, Backup("Suite", path, "COMPRESSION, CHECKSUM"));
      EXPECT_EQ(message, std::string("BACKUP DATABASE WITH COMPRESSION is not supported on ") + c.name +
                             ".\nBACKUP DATABASE is terminating abnormally.");
      EXPECT_EQ(number, 1844);
      EXPECT_FALSE(fs::exists(path));
      // Without the option the same edition backs up.
      Run(ado, Backup("Suite", path, "CHECKSUM"));
      EXPECT_EQ(SqlServerStandin::CountBackupSets(path), 1);
    }
  }
}

TEST_F(RestoreTest, CompressedBackupIsSmallerAndRestores) {
  TdsStandinOptions options = Options();
  // 1u << 20 is 1048576 bytes per backup set, which leaves the compressed set room to be
  // measurably smaller.
  options.backupSetSize = 1u << 20;
  SqlServerStandin standin(options);
  TADOConnection ado;
  Wire(ado, standin);
  Run(ado, Backup("Suite", Path("plain.BAK")));
  Run(ado, Backup("Suite", Path("small.BAK"), "COMPRESSION"));
  // The compressed file must be less than half the plain one. For example, 400000 * 2 < 1048576
  // holds.
  EXPECT_LT(fs::file_size(Path("small.BAK")) * 2, fs::file_size(Path("plain.BAK")));
  // Suite's own files are in use by the live database, so the copy is moved to Kopie's names.
  Run(ado, Restore("Kopie", Path("small.BAK"), MoveTo(Data(), "Kopie")));
  EXPECT_THAT(standin.Journal("restore "), ElementsAre("restore Kopie " + Path("small.BAK")));
}

// Compressed and uncompressed sets do not mix in one file: asked for the
// other kind, appending (and INIT, which keeps the file's kind) fails until
// FORMAT starts a new file; asked for nothing, a backup takes the file's kind.
TEST_F(RestoreTest, CompressionFollowsTheFilesFirstSet) {
  SqlServerStandin standin(Options());
  TADOConnection ado;
  Wire(ado, standin);
  // One file that receives several backups, as a daily file would.
  const std::string day = Path("RIDOLA_1234_maandag.BAK");
  Run(ado, Backup("Suite", day, "CHECKSUM"));
  const std::string refused =
      "The backup cannot be performed because 'COMPRESSION' was requested after the media was formatted with an "
      "incompatible structure. To append to this media set, either omit 'COMPRESSION' or specify 'NO_COMPRESSION'. "
      "Alternatively, you can create a new media set by using WITH FORMAT in your BACKUP statement. If you use WITH "
      "FORMAT on an existing media set, all its backup sets will be overwritten.\n"
      "BACKUP DATABASE is terminating abnormally.";
  // Both an append and INIT that ask for compression are refused, and the file keeps its single
  // uncompressed set.
  for (const char* with : {"CHECKSUM, COMPRESSION", "INIT, COMPRESSION"}) {
    SCOPED_TRACE(with);
    const auto [message, number] = Failure(ado, Backup("Suite", day, with));
    EXPECT_EQ(message, refused);
    EXPECT_EQ(number, 3098);
    EXPECT_EQ(SqlServerStandin::CountBackupSets(day), 1);
  }
  // FORMAT discards the uncompressed set and starts the file as compressed. The next backup, with
  // no option, then takes the compressed kind.
  Run(ado, Backup("Suite", day, "FORMAT, COMPRESSION"));
  Run(ado, Backup("Suite", day));
  // Once the file is compressed, asking for NO_COMPRESSION is refused with the same number.
  EXPECT_EQ(Failure(ado, Backup("Suite", day, "NO_COMPRESSION")).second, 3098);
  const TADORecordSet sets = Query(ado, "RESTORE HEADERONLY FROM DISK = " + Literal(day));
  ASSERT_EQ(sets.Rows.size(), 2u);
  // Two rows, because FORMAT removed the original set. Both sets remaining are compressed.
  EXPECT_EQ(sets.Value(0, "Compressed"), "1");
  EXPECT_EQ(sets.Value(1, "Compressed"), "1");
}

// A value longer than the driver hands over at once comes whole.
TEST_F(RestoreTest, LongValuesComeWhole) {
  TdsStandinOptions options = Options();
  // A path of 3002 characters, longer than one piece the driver hands over. Both the bare value
  // and the nvarchar(max) cast must arrive complete.
  options.defaultLogPath = "/" + std::string(3000, 'l') + "/";
  SqlServerStandin standin(options);
  TADOConnection ado;
  Wire(ado, standin);
  const TADORecordSet paths = Query(ado,
                                    "SELECT SERVERPROPERTY('InstanceDefaultLogPath') AS v, "
                                    "CAST(SERVERPROPERTY('InstanceDefaultLogPath') AS nvarchar(max)) AS t");
  EXPECT_EQ(paths.Value(0, "v"), options.defaultLogPath);
  EXPECT_EQ(paths.Value(0, "t"), options.defaultLogPath);
}

// The stand-in as a program of its own takes the same choices.
TEST_F(RestoreTest, ProgramTakesTheEditionPathsAndFaults) {
  // The same options as in-process tests, but passed to a separate process. The faults chosen here
  // each trigger one failure below.
  TdsStandinOptions options = Options({"Suite", "Ander"});
  options.edition = ServerEdition::Express();
  options.deniedFolders = {Path("thuis")};
  options.damagedDatabases = {"Suite"};
  options.databasesInUse = {"Ander"};
  SqlServerStandin standin(options, SqlServerStandin::Mode::Child);
  TADOConnection ado;
  Wire(ado, standin);
  const TADORecordSet properties =
      Query(ado, "SELECT SERVERPROPERTY('Edition') AS e, SERVERPROPERTY('InstanceDefaultDataPath') AS d");
  EXPECT_EQ(properties.Value(0, "e"), "Express Edition (64-bit)");
  EXPECT_EQ(properties.Value(0, "d"), Data());
  EXPECT_EQ(Failure(ado, Backup("Suite", Path("x.BAK"), "COMPRESSION")).second, 1844);
  // "thuis" is never created in this test. The denial still reports OS error 5, not a missing
  // path.
  EXPECT_THAT(Failure(ado, Backup("Suite", Path("thuis/x.BAK"))).first, HasSubstr("5(Access is denied.)"));
  // Suite is marked damaged, so its check fails. Ander is marked in use, so it cannot be dropped.
  EXPECT_EQ(Failure(ado, "DBCC CHECKDB ([Suite]) WITH NO_INFOMSGS").second, 8928);
  EXPECT_EQ(Failure(ado, "DROP DATABASE [Ander]").second, 3702);
}

// ---- the file list ---------------------------------------------------------

TEST_F(RestoreTest, FileListComesFromTheBackupFileItself) {
  const std::string path = Path("Suite.BAK");
  {
    // The writer server is destroyed at the end of this block, before the reader starts. Only the
    // file connects the two servers.
    SqlServerStandin writer(Options());
    TADOConnection ado;
    Wire(ado, writer);
    Run(ado, Backup("Suite", path, "INIT, CHECKSUM"));
  }
  // Another server, without that database, reads the file.
  TdsStandinOptions options = Options({"Ander"});
  // The reader's default data path is different and it has no Suite database. The physical names
  // checked below can therefore only come from the file itself.
  options.defaultDataPath = Path("elders") + "/";
  SqlServerStandin standin(options);
  TADOConnection ado;
  Wire(ado, standin);
  const TADORecordSet files = Query(ado, "RESTORE FILELISTONLY FROM DISK = " + Literal(path));
  // The full column list, in order, as clients index it.
  EXPECT_THAT(files.Fields,
              ElementsAre("LogicalName", "PhysicalName", "Type", "FileGroupName", "Size", "MaxSize", "FileID",
                          "CreateLSN", "DropLSN", "UniqueID", "ReadOnlyLSN", "ReadWriteLSN", "BackupSizeInBytes",
                          "SourceBlockSize", "FileGroupID", "LogGroupGUID", "DifferentialBaseLSN",
                          "DifferentialBaseGUID", "IsReadOnly", "IsPresent", "TDEThumbprint", "SnapshotURL"));
  ASSERT_EQ(files.Rows.size(), 2u);
  EXPECT_EQ(files.Value(0, "LogicalName"), "Suite");
  EXPECT_EQ(files.Value(0, "PhysicalName"), Data() + "Suite.mdf");
  EXPECT_EQ(files.Value(0, "Type"), "D");
  EXPECT_EQ(files.Value(0, "FileGroupName"), "PRIMARY");
  // 8388608 bytes is 8 * 1024 * 1024.
  EXPECT_EQ(files.Value(0, "Size"), "8388608");
  EXPECT_EQ(files.Value(0, "FileID"), "1");
  EXPECT_EQ(files.Value(0, "IsPresent"), "1");
  EXPECT_EQ(files.Value(1, "LogicalName"), "Suite_log");
  EXPECT_EQ(files.Value(1, "PhysicalName"), Data() + "Suite_log.ldf");
  EXPECT_EQ(files.Value(1, "Type"), "L");
  // The log file belongs to no filegroup, so the value is NULL.
  EXPECT_EQ(files.Value(1, "FileGroupName"), std::nullopt);
  EXPECT_EQ(files.Value(1, "FileID"), "2");
  EXPECT_THAT(standin.Journal("filelist "), ElementsAre("filelist " + path));
  // A value of a field the rows do not have is an error, not an empty value.
  EXPECT_THROW(files.Value(0, "NoSuchField"), EADOError);
  EXPECT_THROW(files.Value(2, "Type"), EADOError);
}

// A file the server appends to holds several sets; a restore takes the
// first unless FILE = n names another, so a client needs the list.
TEST_F(RestoreTest, HeaderListNamesEverySetInTheFile) {
  SqlServerStandin standin(Options({"Suite", "Ander"}));
  TADOConnection ado;
  Wire(ado, standin);
  const std::string path = Path("RIDOLA_1234_maandag.BAK");
  // The time around the three backups. Every set's start date must fall within it.
  const std::time_t before = std::time(nullptr);
  Run(ado, Backup("Suite", path, "CHECKSUM"));
  // The middle set is of another database, so FILE = 2 below can be refused for Suite.
  Run(ado, Backup("Ander", path));
  Run(ado, Backup("Suite", path, "CHECKSUM"));
  const std::time_t after = std::time(nullptr);

  const TADORecordSet sets = Query(ado, "RESTORE HEADERONLY FROM DISK = " + Literal(path));
  // HEADERONLY has 56 columns. Only a few positions are checked by name.
  ASSERT_EQ(sets.Fields.size(), 56u);
  EXPECT_THAT(std::vector<std::string>(sets.Fields.begin(), sets.Fields.begin() + 13),
              ElementsAre("BackupName", "BackupDescription", "BackupType", "ExpirationDate", "Compressed", "Position",
                          "DeviceType", "UserName", "ServerName", "DatabaseName", "DatabaseVersion",
                          "DatabaseCreationDate", "BackupSize"));
  EXPECT_EQ(sets.Fields[17], "BackupStartDate");
  EXPECT_EQ(sets.Fields[38], "HasBackupChecksums");
  EXPECT_EQ(sets.Fields.back(), "EncryptorType");
  ASSERT_EQ(sets.Rows.size(), 3u);
  const char* databases[] = {"Suite", "Ander", "Suite"};
  const char* checksums[] = {"1", "0", "1"};
  for (std::size_t row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(sets.Value(row, "Position"), std::to_string(row + 1));
    EXPECT_EQ(sets.Value(row, "DatabaseName"), databases[row]);
    EXPECT_EQ(sets.Value(row, "BackupType"), "1");
    EXPECT_EQ(sets.Value(row, "Compressed"), "0");
    EXPECT_EQ(sets.Value(row, "HasBackupChecksums"), checksums[row]);
    EXPECT_EQ(sets.Value(row, "UserName"), "sa");
    std::tm started{};
    const std::string text = sets.Value(row, "BackupStartDate").value_or("");
    // The start date is text in local time. If it cannot be parsed, the test stops and shows the
    // text.
    ASSERT_NE(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &started), nullptr) << text;
    // -1 lets mktime decide daylight saving, so the comparison with time() is not off by an hour.
    started.tm_isdst = -1;
    // time() has a resolution of one second, so a start in the same second as `before` or `after`
    // still passes.
    EXPECT_GE(std::mktime(&started), before);
    EXPECT_LE(std::mktime(&started), after);
  }
  // FILE = n narrows HEADERONLY to that single set.
  EXPECT_EQ(Query(ado, "RESTORE HEADERONLY FROM DISK = " + Literal(path) + " WITH FILE = 2").Rows.size(), 1u);

  // The set FILE = n names is the one restored: the second is of another database.
  EXPECT_EQ(Failure(ado, Restore("Suite", path, "FILE = 2")).second, 3154);
  // Set 3 holds Suite, so it restores over the live Suite without REPLACE.
  Run(ado, Restore("Suite", path, "FILE = 3"));
  // The refused restore of set 2 left no entry; only the successful one is in the journal.
  EXPECT_THAT(standin.Journal("restore "), ElementsAre("restore Suite " + path));
  // The file holds 3 sets, so FILE = 4 is refused with 4038.
  EXPECT_EQ(Failure(ado, "RESTORE HEADERONLY FROM DISK = " + Literal(path) + " WITH FILE = 4").second, 4038);
  EXPECT_EQ(Failure(ado, "RESTORE HEADERONLY FROM DISK = " + Literal(Path("gone.BAK"))).first,
            "Cannot open backup device '" + Path("gone.BAK") +
                "'. Operating system error 2(The system cannot find the file specified.).\n"
                "RESTORE HEADERONLY is terminating abnormally.");
}

// ---- restore, check, drop ------------------------------------------------

TEST_F(RestoreTest, RestoreAsNewNameCheckAndDrop) {
  // The drill in order: back up, verify, restore under a new name, check the copy, drop the copy.
  SqlServerStandin standin(Options());
  TADOConnection ado;
  Wire(ado, standin);
  const std::string path = Path("Suite.BAK");
  Run(ado, Backup("Suite", path, "CHECKSUM"));
  Run(ado, "RESTORE VERIFYONLY FROM DISK = " + Literal(path) + " WITH CHECKSUM");

  // STATS = 5 makes the server send progress messages. Nobody listens for them here, and the
  // restore still succeeds.
  Run(ado, Restore("Suite_hersteltest", path, MoveTo(Data(), "Suite_hersteltest") + ", CHECKSUM, STATS = 5"));
  const auto catalog = standin.Databases();
  const TdsStandin::Database* copy = Find(catalog, "Suite_hersteltest");
  ASSERT_NE(copy, nullptr);
  // A finished restore leaves the database open, not restoring.
  EXPECT_FALSE(copy->restoring);
  ASSERT_EQ(copy->files.size(), 2u);
  EXPECT_EQ(copy->files[0].physicalName, Data() + "Suite_hersteltest.mdf");
  EXPECT_EQ(copy->files[1].physicalName, Data() + "Suite_hersteltest_log.ldf");
  EXPECT_TRUE(fs::exists(Data() + "Suite_hersteltest.mdf"));
  EXPECT_TRUE(fs::exists(Data() + "Suite_hersteltest_log.ldf"));
  EXPECT_THAT(standin.Journal("restore "), ElementsAre("restore Suite_hersteltest " + path));

  Run(ado, "DBCC CHECKDB ([Suite_hersteltest]) WITH NO_INFOMSGS, ALL_ERRORMSGS");
  EXPECT_THAT(standin.Journal("checkdb "), ElementsAre("checkdb Suite_hersteltest"));

  // DROP removes the copy's files but not the backup it came from.
  Run(ado, "DROP DATABASE [Suite_hersteltest]");
  EXPECT_THAT(Names(standin.Databases()), ElementsAre("Suite"));
  EXPECT_FALSE(fs::exists(Data() + "Suite_hersteltest.mdf"));
  EXPECT_FALSE(fs::exists(Data() + "Suite_hersteltest_log.ldf"));
  EXPECT_TRUE(fs::exists(path));
}

// Over the live database: a backup of the same database restores without
// REPLACE; one of another database only with it.
TEST_F(RestoreTest, OverAnExistingDatabase) {
  SqlServerStandin standin(Options({"Suite", "Ander"}));
  TADOConnection ado;
  Wire(ado, standin);
  Run(ado, Backup("Suite", Path("Suite.BAK")));
  Run(ado, Backup("Ander", Path("Ander.BAK")));
  // Suite.BAK holds Suite itself, so no REPLACE is needed.
  Run(ado, Restore("Suite", Path("Suite.BAK")));

  // The catalog is saved before the refused restore, to show that the failure changed nothing.
  const auto before = standin.Databases();
  const auto [message, number] = Failure(ado, Restore("Suite", Path("Ander.BAK")));
  EXPECT_EQ(message,
            "The backup set holds a backup of a database other than the existing 'Suite' database.\n"
            "RESTORE DATABASE is terminating abnormally.");
  EXPECT_EQ(number, 3154);
  EXPECT_EQ(Names(standin.Databases()), Names(before));

  // REPLACE allows the other database's backup. The MOVE options name Ander's logical files and
  // put them on Suite's physical paths.
  Run(ado, Restore("Suite", Path("Ander.BAK"),
                   "REPLACE, MOVE N'Ander' TO " + Literal(Data() + "Suite.mdf") + ", MOVE N'Ander_log' TO " +
                       Literal(Data() + "Suite_log.ldf")));
  EXPECT_THAT(standin.Journal("restore "),
              ElementsAre("restore Suite " + Path("Suite.BAK"), "restore Suite " + Path("Ander.BAK")));
  // After the replace, Suite's first file carries the logical name from the Ander backup.
  EXPECT_EQ(Find(standin.Databases(), "Suite")->files[0].logicalName, "Ander");
}

TEST_F(RestoreTest, FailuresCarryTheServersNumberAndTextAndChangeNothing) {
  const std::string good = Path("Suite.BAK");
  const std::string missing = Path("gone.BAK");
  const std::string noFolder = Path("no/such/folder/x.BAK");
  const std::string notABackup = Path("Suite.BAK.zst");
  // A file of a short prefix and 5000 random bytes. It is not a backup, and the server must call
  // its media family incorrectly formed.
  test::WriteAll(notABackup, "(\xB5/\xFD" + test::RandomBytes(5000));
  // Each case is one statement with the exact text and number the server must give. Every case
  // runs against the same server and the same catalog.
  struct Case {
    const char* name;
    std::string sql;
    std::string message;
    int number;
  } cases[] = {
      {"database in use by others", Restore("Suite", good, "REPLACE"),
       "Exclusive access could not be obtained because the database is in use.\n"
       "RESTORE DATABASE is terminating abnormally.",
       3101},
      {"a folder the server cannot find",
       Restore("Nieuw", good,
               "MOVE N'Suite' TO " + Literal(Path("nergens/Nieuw.mdf")) + ", MOVE N'Suite_log' TO " +
                   Literal(Data() + "Nieuw_log.ldf")),
       "Directory lookup for the file \"" + Path("nergens/Nieuw.mdf") +
           "\" failed with the operating system error 3(The system cannot find the path specified.).\n"
           "File 'Suite' cannot be restored to '" +
           Path("nergens/Nieuw.mdf") +
           "'. Use WITH MOVE to identify a valid location for the file.\n"
           "Problems were identified while planning for the RESTORE statement. Previous messages provide details.\n"
           "RESTORE DATABASE is terminating abnormally.",
       5133},
      {"as a new name over the live database's files", Restore("Nieuw", good),
       "The file '" + Data() +
           "Suite.mdf' cannot be overwritten. It is being used by database 'Suite'.\n"
           "File 'Suite' cannot be restored to '" +
           Data() +
           "Suite.mdf'. Use WITH MOVE to identify a valid location "
           "for the file.\n"
           "The file '" +
           Data() +
           "Suite_log.ldf' cannot be overwritten. It is being used by database 'Suite'.\n"
           "File 'Suite_log' cannot be restored to '" +
           Data() +
           "Suite_log.ldf'. Use WITH MOVE to identify a valid "
           "location for the file.\n"
           "Problems were identified while planning for the RESTORE statement. Previous messages provide details.\n"
           "RESTORE DATABASE is terminating abnormally.",
       1834},
      {"a logical name the backup does not hold",
       Restore("Nieuw", good, "MOVE N'Data' TO " + Literal(Data() + "Nieuw.mdf")),
       "Logical file 'Data' is not part of database 'Nieuw'. Use RESTORE FILELISTONLY to list the logical file "
       "names.\nRESTORE DATABASE is terminating abnormally.",
       3234},
      {"a file that is not there", Restore("Nieuw", missing, MoveTo(Data(), "Nieuw")),
       "Cannot open backup device '" + missing +
           "'. Operating system error 2(The system cannot find the file specified.).\n"
           "RESTORE DATABASE is terminating abnormally.",
       3201},
      {"a folder that is not there", "RESTORE FILELISTONLY FROM DISK = " + Literal(noFolder),
       "Cannot open backup device '" + noFolder +
           "'. Operating system error 3(The system cannot find the path specified.).\n"
           "RESTORE FILELIST is terminating abnormally.",
       3201},
      {"a file that is no backup (restore)", Restore("Nieuw", notABackup, MoveTo(Data(), "Nieuw")),
       "The media family on device '" + notABackup +
           "' is incorrectly formed. SQL Server cannot process this media family.\n"
           "RESTORE DATABASE is terminating abnormally.",
       3241},
      {"a file that is no backup (file list)", "RESTORE FILELISTONLY FROM DISK = " + Literal(notABackup),
       "The media family on device '" + notABackup +
           "' is incorrectly formed. SQL Server cannot process this media family.\n"
           "RESTORE FILELIST is terminating abnormally.",
       3241},
      {"a file that is no backup (verify)", "RESTORE VERIFYONLY FROM DISK = " + Literal(notABackup),
       "The media family on device '" + notABackup +
           "' is incorrectly formed. SQL Server cannot process this media family.\n"
           "VERIFY DATABASE is terminating abnormally.",
       3241},
      {"a file in a folder the server may not read", Restore("Nieuw", Path("thuis/Suite.BAK"), MoveTo(Data(), "Nieuw")),
       "Cannot open backup device '" + Path("thuis/Suite.BAK") +
           "'. Operating system error 5(Access is denied.).\n"
           "RESTORE DATABASE is terminating abnormally.",
       3201},
      {"files moved into a folder the server may not use", Restore("Nieuw", good, MoveTo(Path("thuis") + "/", "Nieuw")),
       "Directory lookup for the file \"" + Path("thuis/Nieuw.mdf") +
           "\" failed with the operating system error 5(Access is denied.).\n"
           "File 'Suite' cannot be restored to '" +
           Path("thuis/Nieuw.mdf") +
           "'. Use WITH MOVE to identify a valid location for the file.\n"
           "Directory lookup for the file \"" +
           Path("thuis/Nieuw_log.ldf") +
           "\" failed with the operating system error 5(Access is denied.).\n"
           "File 'Suite_log' cannot be restored to '" +
           Path("thuis/Nieuw_log.ldf") +
           "'. Use WITH MOVE to identify a valid location for the file.\n"
           "Problems were identified while planning for the RESTORE statement. Previous messages provide details.\n"
           "RESTORE DATABASE is terminating abnormally.",
       5133},
      {"a backup into a folder the server may not use", Backup("Suite", Path("thuis/x.BAK")),
       "Cannot open backup device '" + Path("thuis/x.BAK") +
           "'. Operating system error 5(Access is denied.).\n"
           "BACKUP DATABASE is terminating abnormally.",
       3201},
      {"a backup set the file does not hold", Restore("Nieuw", good, "FILE = 2, " + MoveTo(Data(), "Nieuw")),
       "Cannot find file ID 2 on device '" + good + "'.\nRESTORE DATABASE is terminating abnormally.", 4038},
      {"a database that is not there (check)", "DBCC CHECKDB ([Elders]) WITH NO_INFOMSGS, ALL_ERRORMSGS",
       "Could not find database 'Elders'. The database either does not exist, or was dropped before a statement "
       "tried to use it. Verify if the database exists by querying the sys.databases catalog view.",
       2520},
      {"a database that is not there (drop)", "DROP DATABASE [Elders]",
       "Cannot drop the database 'Elders', because it does not exist or you do not have permission.", 3701},
      {"a database in use (drop)", "DROP DATABASE [Suite]",
       "Cannot drop database \"Suite\" because it is currently in use.", 3702},
  };
  // Suite is marked in use by others. That makes REPLACE fail with 3101 and DROP fail with 3702.
  TdsStandinOptions options = Options();
  options.databasesInUse = {"Suite"};
  // A folder of the user's own, which the server's account may not enter.
  options.deniedFolders = {Path("thuis")};
  // The denied folder exists on disk. The denials below are therefore about permission (error 5),
  // not a missing path (error 3).
  fs::create_directory(Path("thuis"));
  SqlServerStandin standin(options);
  TADOConnection ado;
  Wire(ado, standin);
  Run(ado, Backup("Suite", good));
  // The test process copies the backup into "thuis" itself. Only the server is refused there.
  fs::copy_file(good, Path("thuis/Suite.BAK"));
  const auto before = Names(standin.Databases());
  // A failure must change nothing. The catalog stays the same, no target file appears, and the
  // connection stays open for the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [message, number] = Failure(ado, c.sql);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(Names(standin.Databases()), before);
    EXPECT_FALSE(fs::exists(Data() + "Nieuw.mdf"));
    EXPECT_FALSE(fs::exists(Path("thuis/Nieuw.mdf")));
    EXPECT_FALSE(fs::exists(Path("thuis/x.BAK")));
    EXPECT_TRUE(ado.Connected());
  }
  // No restore in the journal: none of the cases got as far as a restore being recorded.
  EXPECT_THAT(standin.Journal("restore "), IsEmpty());
  // DROP ... IF EXISTS of a database that is not there is no error.
  Run(ado, "DROP DATABASE IF EXISTS [Elders]");
}

// A session's own database, and a database another connection is in, are
// in use as the server sees them, without any option.
TEST_F(RestoreTest, DatabaseInUseBySessions) {
  SqlServerStandin standin(Options());
  TADOConnection own, other;
  // `own` logs into Suite itself, while `other` stays in master. The server sees both as users of
  // Suite.
  Wire(own, standin, "Suite");
  Wire(other, standin);
  Run(own, Backup("Suite", Path("Suite.BAK")));
  // A restore from the session's own database is refused with 3102. One from another session while
  // someone else is in it is refused with 3101.
  auto [message, number] = Failure(own, Restore("Suite", Path("Suite.BAK"), "REPLACE"));
  EXPECT_EQ(message,
            "RESTORE cannot process database 'Suite' because it is in use by this session. It is recommended that "
            "the master database be used when performing this operation.\n"
            "RESTORE DATABASE is terminating abnormally.");
  EXPECT_EQ(number, 3102);
  std::tie(message, number) = Failure(other, Restore("Suite", Path("Suite.BAK"), "REPLACE"));
  EXPECT_EQ(number, 3101);
  EXPECT_EQ(Failure(other, "DROP DATABASE [Suite]").second, 3702);
  // Once the other connection has gone, the restore may go ahead. The
  // server notices a closed connection shortly after.
  own.Close();
  // Closing `own` is noticed by the server only after a delay. The restore is retried every 20 ms
  // for up to 5 seconds. Any failure other than 3101 ends the test at once.
  const auto deadline = Clock::now() + 5s;
  for (;;) {
    try {
      Run(other, Restore("Suite", Path("Suite.BAK"), "REPLACE"));
      break;
    } catch (const EADOError& e) {
      ASSERT_EQ(e.NativeError(), 3101) << e.what();
      ASSERT_LT(Clock::now(), deadline) << "the closed connection still holds the database";
      std::this_thread::sleep_for(20ms);
    }
  }
  // The refused attempts leave no entry, so exactly one restore is journaled.
  EXPECT_THAT(standin.Journal("restore "), ElementsAre("restore Suite " + Path("Suite.BAK")));
}

// A backup that is damaged, by a byte changed in transit, cut short, or as
// the server is told, fails the check and the restore; the restore leaves
// the database in the middle of a restore, which no one can open until it
// is restored again or dropped.
TEST_F(RestoreTest, DamagedBackups) {
  struct Case {
    const char* name;
    void (*damage)(const std::string& path);
    VerifyFault fault;
    int verifyNumber;
    int restoreNumber;
  } cases[] = {
      {"a changed byte",
       [](const std::string& path) {
         std::string bytes = test::ReadAll(path);
         // Flips one bit of the middle byte. The file keeps its size, and the checksums find the
         // change.
         bytes[bytes.size() / 2] ^= 0x20;
         test::WriteAll(path, bytes);
       },
       VerifyFault::None, 3189, 3183},
      {"cut short", [](const std::string& path) { fs::resize_file(path, fs::file_size(path) - 5000); },
       VerifyFault::None, 3203, 3203},
      {"damaged on demand", [](const std::string&) {}, VerifyFault::Damaged, 3189, 3183},
      {"incorrectly formed on demand", [](const std::string&) {}, VerifyFault::BadMedia, 3241, 3241},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdsStandinOptions options = Options();
    // 64u << 10 is 65536 bytes per set, which keeps the byte changes quick.
    options.backupSetSize = 64u << 10;
    SqlServerStandin standin(options);
    TADOConnection ado;
    Wire(ado, standin);
    const std::string path = Path("Suite.BAK");
    Run(ado, Backup("Suite", path, "INIT"));
    c.damage(path);
    // The fault is applied only after the backup, so the backup itself is written sound.
    options.verifyFault = c.fault;
    standin.SetOptions(options);

    auto [message, number] = Failure(ado, "RESTORE VERIFYONLY FROM DISK = " + Literal(path) + " WITH CHECKSUM");
    EXPECT_EQ(number, c.verifyNumber) << message;
    std::tie(message, number) = Failure(ado, Restore("Kopie", path, MoveTo(Data(), "Kopie") + ", STATS = 10"));
    EXPECT_EQ(number, c.restoreNumber) << message;
    EXPECT_THAT(message, testing::EndsWith("\nRESTORE DATABASE is terminating abnormally."));
    // Pages are damaged (3183): the text names a page in file 1 of the new database, followed by
    // further lines.
    if (c.restoreNumber == 3183) {
      EXPECT_THAT(message, testing::MatchesRegex("RESTORE detected an error on page \\(1:[0-9]+\\) in database "
                                                 "\"Kopie\" as read from the backup set\\.\n.*"));
    } else if (c.restoreNumber == 3203) {
      // The file is cut short (3203): the first line names the file and the end-of-file error.
      EXPECT_THAT(message, StartsWith("Read on \"" + path + "\" failed: 38(Reached the end of the file.)\n"));
    }
    EXPECT_TRUE(standin.Journal("restore ").empty());
    // An incorrectly formed media family is refused before any database is created. Nothing is
    // left to check or drop.
    if (c.restoreNumber == 3241) {
      EXPECT_THAT(Names(standin.Databases()), ElementsAre("Suite"));
      continue;
    }
    // Other failures leave the new database in the middle of a restore. It cannot be opened (927),
    // but it can be dropped.
    EXPECT_THAT(Names(standin.Databases()), ElementsAre("Suite", "Kopie (restoring)"));
    std::tie(message, number) = Failure(ado, "DBCC CHECKDB ([Kopie]) WITH NO_INFOMSGS, ALL_ERRORMSGS");
    EXPECT_EQ(message, "Database 'Kopie' cannot be opened. It is in the middle of a restore.");
    EXPECT_EQ(number, 927);
    Run(ado, "DROP DATABASE [Kopie]");
    EXPECT_THAT(Names(standin.Databases()), ElementsAre("Suite"));
  }
}

// Damaged pages in a database travel with its backup into the database
// restored from it, where DBCC CHECKDB finds them.
TEST_F(RestoreTest, CheckDbFindsTheDamageABackupCarried) {
  TdsStandinOptions options = Options({"Suite", "Gaaf"});
  // Suite carries damaged pages into its backup. Gaaf is sound, as a comparison.
  options.damagedDatabases = {"Suite"};
  SqlServerStandin standin(options);
  TADOConnection ado;
  Wire(ado, standin);
  Run(ado, Backup("Suite", Path("Suite.BAK")));
  Run(ado, Restore("Suite_hersteltest", Path("Suite.BAK"), MoveTo(Data(), "Suite_hersteltest")));
  std::vector<TADOInfoMessage> info;
  // The handler is set only after the restore, so the restore's messages are not collected.
  ado.OnInfoMessage = [&info](const TADOInfoMessage& m) { info.push_back(m); };
  // The errors of one CHECKDB arrive joined into one message. The number is that of the first
  // error.
  const auto [message, number] = Failure(ado, "DBCC CHECKDB ([Suite_hersteltest]) WITH NO_INFOMSGS, ALL_ERRORMSGS");
  EXPECT_EQ(message,
            "Object ID 2105058535, index ID 0, partition ID 72057594038910976, alloc unit ID 72057594039828480 (type "
            "In-row data): Page (1:157) could not be processed. See other errors for details.\n"
            "Table error: Object ID 2105058535, index ID 0, partition ID 72057594038910976, alloc unit ID "
            "72057594039828480 (type In-row data), page (1:157). Test (IS_OFF (BUF_IOERR, pBUF->bstat)) failed. "
            "Values are 133129 and -4.");
  EXPECT_EQ(number, 8928);
  // The summary comes as messages, not as errors.
  std::vector<int> numbers;
  // The summary lines come through OnInfoMessage in this order. The second one holds the counts.
  for (const TADOInfoMessage& m : info) numbers.push_back(m.Number);
  EXPECT_THAT(numbers, ElementsAre(8990, 8989, 8958));
  EXPECT_EQ(info.at(1).Text,
            "CHECKDB found 0 allocation errors and 2 consistency errors in database 'Suite_hersteltest'.");
  // A sound database has nothing to say with NO_INFOMSGS, and its summary without.
  info.clear();
  // NO_INFOMSGS on a sound database produces no messages at all.
  Run(ado, "DBCC CHECKDB ([Gaaf]) WITH NO_INFOMSGS, ALL_ERRORMSGS");
  EXPECT_THAT(info, IsEmpty());
  // Without the option, the three summary messages come back. The database is named here by an
  // N'…' literal instead of brackets.
  Run(ado, "DBCC CHECKDB (N'Gaaf')");
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[1].Text, "CHECKDB found 0 allocation errors and 0 consistency errors in database 'Gaaf'.");
  // Only the two checks of Gaaf are journaled. The failed check of the damaged copy is not.
  EXPECT_THAT(standin.Journal("checkdb "), ElementsAre("checkdb Gaaf", "checkdb Gaaf"));
}

// ---- progress and cancel -------------------------------------------------

// "n percent processed." reaches the caller while the restore runs, on the
// waiting thread, and the waiting thread keeps pumping meanwhile.
TEST_F(RestoreTest, ProgressArrivesDuringTheStatement) {
  TdsStandinOptions options = Options();
  // 60 ms per step with STATS = 5 gives 20 steps, about 1200 ms of progress.
  options.progressStepMs = 60;
  options.backupSetSize = 1u << 20;
  SqlServerStandin standin(options);
  TADOConnection ado;
  Wire(ado, standin);
  Run(ado, Backup("Suite", Path("Suite.BAK")));

  struct Arrival {
    Clock::duration at;
    int number;
    std::string text;
  };
  std::vector<Arrival> arrivals;
  // Thread of the caller. Any message delivered on another thread sets `elsewhere`.
  const auto caller = std::this_thread::get_id();
  bool elsewhere = false;
  const auto start = Clock::now();
  ado.OnInfoMessage = [&](const TADOInfoMessage& m) {
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
    arrivals.push_back({Clock::now() - start, m.Number, m.Text});
  };
  auto last = start;
  Clock::duration longestGap{};
  // Measures the longest time between two OnWaiting calls, counted from `start`. This shows that
  // the waiting thread kept being called back during the restore.
  ado.OnWaiting = [&] {
    longestGap = std::max(longestGap, Clock::now() - last);
    last = Clock::now();
  };
  Run(ado, Restore("Kopie", Path("Suite.BAK"), MoveTo(Data(), "Kopie") + ", CHECKSUM, STATS = 5"));
  const auto end = Clock::now() - start;
  // Cleared so the backup below neither records into `arrivals` nor updates `longestGap`.
  ado.OnInfoMessage = nullptr;
  ado.OnWaiting = nullptr;

  EXPECT_FALSE(elsewhere);
  // 23 messages: 20 progress steps of 5 percent, two "Processed" lines (128 pages of data, 2 of
  // log), and the final 3014 line.
  ASSERT_EQ(arrivals.size(), 23u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(arrivals[i].number, 3211);
    EXPECT_EQ(arrivals[i].text, std::to_string(5 * (i + 1)) + " percent processed.");
  }
  EXPECT_EQ(arrivals[20].text, "Processed 128 pages for database 'Kopie', file 'Suite' on file 1.");
  EXPECT_EQ(arrivals[21].text, "Processed 2 pages for database 'Kopie', file 'Suite_log' on file 1.");
  EXPECT_THAT(arrivals[22].text, StartsWith("RESTORE DATABASE successfully processed 130 pages in "));
  EXPECT_EQ(arrivals[22].number, 3014);
  // Twenty steps of 60 ms: the first message long before the end, each as it comes.
  EXPECT_LT(arrivals[0].at, end - 800ms);
  EXPECT_GT(arrivals[19].at - arrivals[0].at, 900ms);
  EXPECT_LT(longestGap, 100ms);

  // A backup reports the same way.
  std::vector<std::string> backup;
  ado.OnInfoMessage = [&](const TADOInfoMessage& m) { backup.push_back(m.Text); };
  // STATS = 25 gives 4 progress messages plus 2 more. This is the second set in Suite.BAK, so the
  // text says "on file 2".
  Run(ado, Backup("Suite", Path("Suite.BAK"), "CHECKSUM, STATS = 25"));
  ASSERT_EQ(backup.size(), 6u);
  EXPECT_THAT(
      std::vector<std::string>(backup.begin(), backup.begin() + 4),
      ElementsAre("25 percent processed.", "50 percent processed.", "75 percent processed.", "100 percent processed."));
  EXPECT_EQ(backup[4], "Processed 128 pages for database 'Suite', file 'Suite' on file 2.");
  EXPECT_THAT(backup[5], StartsWith("BACKUP DATABASE successfully processed 128 pages in "));
}

// A statement that stalls ends with the caller's cancel, within its bound,
// and the same connection goes on. A restore broken off leaves the database
// in the middle of a restore until it is restored again; a backup broken off
// leaves its file as it was.
TEST_F(RestoreTest, CancelEndsAStalledStatement) {
  const std::string path = Path("Suite.BAK");
  struct Case {
    const char* name;
    std::string sql;
    // For 3, the cancel comes with "30 percent processed.", the message where the hang begins.
    int messagesBeforeCancel;  // cancel on this message; 0: from OnWaiting after 300 ms
    std::string again;         // what goes through afterwards
    std::vector<std::string> databases;
    // The number of sets the file must still hold after the cancel.
    int sets;
  } cases[] = {
      {"restore stalled at 30 percent",
       Restore("Kopie", path, MoveTo(Data(), "Kopie") + ", CHECKSUM, STATS = 10"),
       3,
       Restore("Kopie", path, MoveTo(Data(), "Kopie") + ", REPLACE"),
       {"Suite", "Kopie (restoring)"},
       1},
      {"backup stalled at 30 percent",
       Backup("Suite", path, "CHECKSUM, STATS = 10"),
       3,
       Backup("Suite", path, "CHECKSUM"),
       {"Suite"},
       1},
      {"check without progress",
       "DBCC CHECKDB ([Suite]) WITH NO_INFOMSGS, ALL_ERRORMSGS",
       0,
       "DBCC CHECKDB ([Suite]) WITH NO_INFOMSGS, ALL_ERRORMSGS",
       {"Suite"},
       1},
      {"verify stalled half-way",
       "RESTORE VERIFYONLY FROM DISK = " + Literal(path),
       0,
       "RESTORE VERIFYONLY FROM DISK = " + Literal(path),
       {"Suite"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdsStandinOptions options = Options();
    SqlServerStandin standin(options);
    TADOConnection ado;
    Wire(ado, standin);
    // The grace is well above the 2 s the test allows. A cancel that ends within 2 s was confirmed
    // by the server, not ended by the grace.
    ado.CancelGrace = 3s;
    // A sound backup written before the hang is switched on. Its size is compared after the cancel
    // to show that the file was not touched.
    Run(ado, Backup("Suite", path, "INIT"));
    const auto size = fs::file_size(path);
    options.batchFault = TdsFault::Hang;
    options.hangAtPercent = 30;
    standin.SetOptions(options);

    std::vector<std::string> messages;
    Clock::time_point cancelled{};
    const auto start = Clock::now();
    ado.OnInfoMessage = [&](const TADOInfoMessage& m) {
      messages.push_back(m.Text);
      // Cancels from inside the message handler, on the Nth message.
      if (static_cast<int>(messages.size()) == c.messagesBeforeCancel) {
        cancelled = Clock::now();
        ado.Cancel();
      }
    };
    ado.OnWaiting = [&] {
      // Cases without progress messages cancel once from OnWaiting, 300 ms after the start.
      if (c.messagesBeforeCancel == 0 && cancelled == Clock::time_point{} && Clock::now() - start > 300ms) {
        cancelled = Clock::now();
        ado.Cancel();
      }
    };
    EXPECT_EQ(test::ThrownMessage<EADOError>([&] { Run(ado, c.sql); }), kOperationCancelled);
    ASSERT_NE(cancelled, Clock::time_point{});
    EXPECT_LT(Clock::now() - cancelled, 2s) << "the server confirms the cancel at once";
    // Exactly one cancel reached the server.
    EXPECT_THAT(standin.Journal("cancel"), ElementsAre("cancel"));
    if (c.messagesBeforeCancel > 0) {
      // No message after the cancel: the list stops at 30 percent.
      EXPECT_THAT(messages, ElementsAre("10 percent processed.", "20 percent processed.", "30 percent processed."));
    }
    EXPECT_THAT(Names(standin.Databases()), ElementsAreArray(c.databases));
    EXPECT_EQ(SqlServerStandin::CountBackupSets(path), c.sets);
    EXPECT_EQ(fs::file_size(path), size);
    ado.OnInfoMessage = nullptr;
    ado.OnWaiting = nullptr;

    // The connection stays and serves the next statement without a new login.
    EXPECT_FALSE(ado.Aborted());
    EXPECT_TRUE(ado.Connected());
    options.batchFault = TdsFault::None;
    standin.SetOptions(options);
    // The restore case uses REPLACE to finish the database that was left restoring.
    Run(ado, c.again);
    EXPECT_THAT(Names(standin.Databases()), Not(Contains(testing::HasSubstr("restoring"))));
    EXPECT_EQ(standin.Journal("login ").size(), 1u);
  }
}

// Wherever the cancel lands, inside a call to the driver or between two, it
// is reported as a cancel: between two calls the driver drops the rest of
// the answer, and the statement must not then pass for finished. Rounds
// that meet the server at different moments.
TEST_F(RestoreTest, CancelIsReportedWhereverItLands) {
  TdsStandinOptions options = Options();
  SqlServerStandin standin(options);
  TADOConnection ado;
  Wire(ado, standin);
  const std::string path = Path("Suite.BAK");
  Run(ado, Backup("Suite", path, "INIT"));
  // Every backup from here on hangs at 30 percent.
  options.batchFault = TdsFault::Hang;
  options.hangAtPercent = 30;
  standin.SetOptions(options);
  // Busy threads take the processor from the driver's thread now and then,
  // so that some cancels find it between two calls, as on a loaded machine.
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  // At least 2 spinning threads, more on larger machines. hardware_concurrency can return 0, and
  // max keeps the count at 2 then.
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
    busy.emplace_back([&stop] {
      while (!stop) {
      }
    });
  }
  // Stops and joins the busy threads when the test body is left, including early, so no thread
  // outlives `stop`.
  struct Join {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Join() {
      stop = true;
      for (std::thread& t : threads) t.join();
    }
  } join{stop, busy};
  // Twelve rounds on one connection. Each cancels on the third message, where the hang begins, and
  // must report the cancel. None may pass for a finished backup or add a set.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    int seen = 0;
    ado.OnInfoMessage = [&](const TADOInfoMessage&) {
      if (++seen == 3) ado.Cancel();
    };
    EXPECT_EQ(test::ThrownMessage<EADOError>([&] { Run(ado, Backup("Suite", path, "STATS = 10")); }),
              kOperationCancelled);
    EXPECT_EQ(SqlServerStandin::CountBackupSets(path), 1);
  }
  // One server-side cancel per round.
  EXPECT_EQ(standin.Journal("cancel").size(), 12u);
}

// A server that stops answering altogether (frozen) cannot confirm the
// cancel: the wait ends after CancelGrace, and the connection with it.
TEST_F(RestoreTest, CancelOfAFrozenServerEndsAfterTheGrace) {
  TdsStandinOptions options = Options();
  // 200 ms per step gives time to freeze the server between the first message and the next.
  options.progressStepMs = 200;
  SqlServerStandin standin(options, SqlServerStandin::Mode::Child);
  TADOConnection ado;
  Wire(ado, standin);
  ado.CancelGrace = 1s;
  Run(ado, Backup("Suite", Path("Suite.BAK")));
  Clock::time_point cancelled{};
  ado.OnInfoMessage = [&](const TADOInfoMessage&) {
    if (cancelled != Clock::time_point{}) return;
    standin.Freeze();
    cancelled = Clock::now();
    ado.Cancel();
  };
  EXPECT_EQ(test::ThrownMessage<EADOError>(
                [&] { Run(ado, Restore("Kopie", Path("Suite.BAK"), MoveTo(Data(), "Kopie") + ", STATS = 10")); }),
            kOperationCancelled);
  const auto took = Clock::now() - cancelled;
  // Took about CancelGrace (1 s). The wide upper bound allows for a slow machine.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2500ms);
  // The grace ran out, so the connection is closed rather than kept.
  EXPECT_FALSE(ado.Connected());
  standin.Thaw();
  // A new statement connects afresh.
  ado.OnInfoMessage = nullptr;
  // Thawed, the same object logs in again through BeforeConnect and answers as a fresh session.
  EXPECT_EQ(Query(ado, "SELECT SERVERPROPERTY('EngineEdition') AS e").Value(0, "e"), "3");
}

// A cancel that finds the statement between two calls of the driver, as it
// reads a big answer here, makes the driver wait for the server to confirm
// it; a frozen server never does, and the caller must not wait for that
// longer than the grace. Where the cancel lands is the machine's choice:
// several rounds, each on a connection of its own.
TEST_F(RestoreTest, CancelOfABigAnswerFromAFrozenServerEndsAfterTheGrace) {
  TdsStandinOptions options = Options();
  // A 1500-character edition on each of 9000 rows makes an answer the driver reads over many
  // calls. A cancel can therefore land between two of them.
  options.edition.edition = std::string(1500, 'x');
  options.selectRows = 9000;
  SqlServerStandin standin(options, SqlServerStandin::Mode::Child);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    TADOConnection ado;
    Wire(ado, standin);
    // A short grace. Each round must end well under 1500 ms even though the frozen server never
    // confirms the cancel.
    ado.CancelGrace = 300ms;
    // Connected first: the handler is for the query's wait, not the login's.
    Run(ado, "USE master");
    Clock::time_point cancelled{};
    // Freezes and cancels on the query's first wait only.
    ado.OnWaiting = [&] {
      if (cancelled != Clock::time_point{}) return;
      standin.Freeze();
      cancelled = Clock::now();
      ado.Cancel();
    };
    EXPECT_EQ(test::ThrownMessage<EADOError>(
                  [&] { Query(ado, "SELECT CAST(SERVERPROPERTY('Edition') AS nvarchar(4000)) AS e"); }),
              kOperationCancelled);
    ASSERT_NE(cancelled, Clock::time_point{});
    const auto took = Clock::now() - cancelled;
    EXPECT_LT(took, 1500ms);
    standin.Thaw();
  }
}

}  // namespace
}  // namespace ridola
