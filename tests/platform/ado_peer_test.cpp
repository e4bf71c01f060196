#include "platform/ado.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/odbc_connection_string.h"
#include "tests/support/matchers.h"
#include "tests/support/tds_standin_launcher.h"
#include "tests/support/expect_throw.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using namespace test::matchers;

// ---- message texts -------------------------------------------------------

TEST(ServerMessageText, OnlyTheDriversPrefixesGo) {
  // Each pair is a raw diagnostic and the text expected back. Leading driver tags go, but server
  // text that begins with a bracket stays. "[SQL Server][SQL Server] is de naam" loses only its
  // first tag. An unclosed bracket after a tag is kept as text.
  const std::pair<std::string, std::string> cases[] = {
      {"[FreeTDS][SQL Server]Login failed for user 'sa'.", "Login failed for user 'sa'."},
      {"[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Invalid object name 'x'.", "Invalid object name 'x'."},
      {"[unixODBC][Driver Manager]Data source name not found", "Data source name not found"},
      {"[Microsoft][ODBC Driver 17 for SQL Server]TCP Provider: Timeout error", "TCP Provider: Timeout error"},
      // The server's own text may start with a bracketed name: it stays.
      {"[FreeTDS][SQL Server][dbo].[Klant] ontbreekt", "[dbo].[Klant] ontbreekt"},
      {"[SQL Server][SQL Server] is de naam", "[SQL Server] is de naam"},
      {"[dbo].[Klant] ontbreekt", "[dbo].[Klant] ontbreekt"},
      {"[FreeTDS][unclosed", "[unclosed"},
      {"[FreeTDS]", ""},
      {"", ""},
  };
  // The diagnostic is streamed into the failure message, so a broken case names itself.
  for (const auto& [diagnostic, text] : cases) EXPECT_EQ(ServerMessageText(diagnostic), text) << diagnostic;
}

// ---- connection string ---------------------------------------------------

TEST(ConnectionString, QuotedValuesComeBackUnchanged) {
  // The values cover separators, both quote kinds, braces, padding and the empty string; each must
  // survive quoting and parsing without leaking into another key.
  for (std::string value :
       {"plain", "a;b", "Pass;Data Source=evil", "say \"hi\"", "it's", "'both\"", " padded ", "", "{brace}}", "=;=;"}) {
    SCOPED_TRACE(value);
    // Keys come back in lower case, which is why the lookups below use "password" and "user id".
    auto values = ParseConnectionString("Provider=SQLOLEDB.1;Password=" + QuoteConnectionValue(value) +
                                        ";User ID=sa;Data Source=host");
    EXPECT_EQ(values["password"], value);
    EXPECT_EQ(values["user id"], "sa");
    EXPECT_EQ(values["data source"], "host");
  }
}

// When a key repeats, the later value wins: "host" replaces "evil".
TEST(ConnectionString, UnquotedSemicolonSplitsTheValue) {
  // What the unquoted string did: the rest of the password became a key of its own.
  auto values = ParseConnectionString("Password=abc;Data Source=evil;Data Source=host");
  EXPECT_EQ(values["password"], "abc");
  EXPECT_EQ(values["data source"], "host");
  // A double quote that is never closed is an error, not a value that runs to the end.
  EXPECT_THROW(ParseConnectionString("Password=\"abc;User ID=sa"), EConnectionStringError);
}

TEST(ConnectionString, DataSourceFormsForFreeTds) {
  struct Case {
    const char* dataSource;
    const char* server;
  } cases[] = {
      {"dbhost", "SERVER={dbhost};PORT=1433;"},
      {"dbhost,1444", "SERVER={dbhost};PORT={1444};"},
      {" dbhost , 1444 ", "SERVER={dbhost};PORT={1444};"},
      {"tcp:dbhost,1444", "SERVER={dbhost};PORT={1444};"},
      {"dbhost\\SQLEXPRESS", "SERVER={dbhost\\SQLEXPRESS};"},
      {"(local)", "SERVER={127.0.0.1};PORT=1433;"},
      {".\\SQLEXPRESS", "SERVER={127.0.0.1\\SQLEXPRESS};"},
      {".,1500", "SERVER={127.0.0.1};PORT={1500};"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataSource);
    std::string odbc = OdbcConnectionString(
        std::string("Password=pw;User ID=sa;Initial Catalog=Suite;Data Source=") + c.dataSource, "FreeTDS");
    // For FreeTDS, TDS_Version and ClientCharset follow the server part, then UID, PWD and
    // DATABASE in that order.
    EXPECT_EQ(odbc, std::string("DRIVER={FreeTDS};") + c.server +
                        "TDS_Version=7.4;ClientCharset=UTF-8;UID={sa};PWD={pw};DATABASE={Suite};");
  }
}

TEST(ConnectionString, ValuesAreOdbcQuoted) {
  // Each "}" inside a braced ODBC value is doubled: "a};PWD={x" becomes "{a}};PWD={x}". This
  // driver also gets Encrypt=Optional and no PORT for a host without one.
  std::string odbc = OdbcConnectionString("Password=\"a};PWD={x\";User ID=\"u;v\";Initial Catalog=\"S}\";Data Source=h",
                                          "ODBC Driver 18 for SQL Server");
  EXPECT_EQ(odbc,
            "DRIVER={ODBC Driver 18 for SQL Server};SERVER={h};Encrypt=Optional;UID={u;v};PWD={a}};PWD={x};"
            "DATABASE={S}}};");
}

// FreeTDS takes braced text literally up to a "}" before ";" or the end.
TEST(ConnectionString, FreeTdsBracesAndTheValueItCannotTake) {
  // FreeTDS receives the braced text as typed: "a}}b{" stays "{a}}b{}" with no doubling.
  std::string odbc = OdbcConnectionString("Password=\"a}}b{\";User ID=sa;Data Source=h,1", "FreeTDS");
  EXPECT_THAT(odbc, HasSubstr(";PWD={a}}b{};"));
  // A value containing "};" would end the braces early under FreeTDS, so it is refused there.
  // Driver 17 takes it by doubling the "}".
  EXPECT_THROW(OdbcConnectionString("Password=\"x};Server=evil\";User ID=sa;Data Source=h", "FreeTDS"),
               EConnectionStringError);
  EXPECT_THAT(OdbcConnectionString("Password=\"x};Server=evil\";Data Source=h", "ODBC Driver 17 for SQL Server"),
              HasSubstr(";PWD={x}};Server=evil};"));
}

TEST(ConnectionString, DriverChoice) {
  // With no drivers listed, FreeTDS is chosen. A listed Microsoft driver beats FreeTDS, and of two
  // Microsoft drivers the higher version wins whatever the order.
  EXPECT_EQ(ChooseSqlServerDriver({}), "FreeTDS");
  EXPECT_EQ(ChooseSqlServerDriver({"FreeTDS", "PostgreSQL"}), "FreeTDS");
  EXPECT_EQ(ChooseSqlServerDriver({"FreeTDS", "ODBC Driver 17 for SQL Server"}), "ODBC Driver 17 for SQL Server");
  EXPECT_EQ(ChooseSqlServerDriver({"ODBC Driver 17 for SQL Server", "ODBC Driver 18 for SQL Server", "FreeTDS"}),
            "ODBC Driver 18 for SQL Server");
}

TEST(ConnectionString, ConnectTimeoutKey) {
  // -1 stands both for a missing key and for a value that is not a number.
  EXPECT_EQ(ConnectTimeoutOf("Data Source=h;Connect Timeout=7"), 7);
  EXPECT_EQ(ConnectTimeoutOf("Data Source=h"), -1);
  EXPECT_EQ(ConnectTimeoutOf("Connect Timeout=soon"), -1);
}

// ---- against the stand-in, through the FreeTDS driver --------------------

class AdoTest : public ::testing::Test {
 protected:
  // Each test gets a fresh folder; a null from mkdtemp fails the set-up.
  void SetUp() override {
    char folder[] = "/tmp/ridola_ado_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A connection whose string is built at every opening, as the window does.
  void Wire(TADOConnection& connection, const SqlServerStandin& standin, const std::string& database = {}) {
    connection.SetDriver("FreeTDS");
    connection.BeforeConnect = [&connection, &standin, database, this] {
      ++openings_;
      connection.SetConnectionString(standin.ConnectionString(database));
    };
  }

  // The database name doubles "]" inside the brackets and the path doubles "'" inside N'...'. For
  // example, "Sui]te" becomes [Sui]]te] and "o'brien" becomes N'o''brien'.
  static std::string Backup(const std::string& database, const std::string& path) {
    std::string name, disk;
    for (char c : database) name += c == ']' ? "]]" : std::string(1, c);
    for (char c : path) disk += c == '\'' ? "''" : std::string(1, c);
    return "BACKUP DATABASE [" + name + "] TO DISK = N'" + disk + "'";
  }

  // Returns the EADOError message, and any other exception passes through. When nothing is thrown
  // it records a test failure and returns an empty string.
  static std::string Failure(TADOCommand& command) {
    try {
      command.Execute();
    } catch (const EADOError& e) {
      return e.what();
    }
    ADD_FAILURE() << "no error for " << command.CommandText;
    return {};
  }

  std::string folder_;
  int openings_ = 0;
};

TEST_F(AdoTest, ExecuteOpensFirstAndBackupAppendsSets) {
  SqlServerStandin standin;
  TADOConnection ado;
  Wire(ado, standin);
  TADOCommand command;
  command.Connection = &ado;
  EXPECT_EQ(command.CommandTimeout, 3000);
  EXPECT_FALSE(ado.Connected());

  const std::string path = folder_ + "/RIDOLA_1234_maandag.BAK";
  command.CommandText = Backup("Suite", path);
  // The first Execute opens the closed connection itself through BeforeConnect; the later ones
  // reuse it, hence one opening and one login.
  command.Execute();
  EXPECT_TRUE(ado.Connected());
  command.Execute();  // the server adds the second backup to the same file
  command.CommandText = "update constanten set con_backup=getdate()";
  command.Execute();

  EXPECT_EQ(openings_, 1);
  EXPECT_EQ(SqlServerStandin::CountBackupSets(path), 2);
  EXPECT_THAT(standin.Journal("backup "), ElementsAre("backup Suite " + path, "backup Suite " + path));
  EXPECT_THAT(standin.Journal("update "), ElementsAre("update constanten con_backup"));
  EXPECT_THAT(standin.Journal("login "), ElementsAre("login sa Suite"));
}

TEST_F(AdoTest, OpenCloseAndBeforeConnect) {
  SqlServerStandin standin;
  TADOConnection ado;
  Wire(ado, standin);
  ado.Open();
  ado.Open();  // already open: nothing happens, the string is not rebuilt
  EXPECT_EQ(openings_, 1);
  EXPECT_TRUE(ado.Connected());
  ado.Close();
  EXPECT_FALSE(ado.Connected());
  // Closing an already closed connection is allowed.
  ado.Close();
  // A fresh Open runs BeforeConnect again, so the string is rebuilt and openings_ reaches 2.
  ado.Open();
  EXPECT_EQ(openings_, 2);
  EXPECT_THAT(standin.Journal("login "), ElementsAre("login sa Suite", "login sa Suite"));
}

// The expected messages are server text with the driver prefixes cut. Several server messages are
// joined by "\n", as in both backup cases.
TEST_F(AdoTest, ServerErrorsCarryTheServersText) {
  SqlServerStandin standin;
  TADOConnection ado;
  Wire(ado, standin);
  TADOCommand command;
  command.Connection = &ado;
  struct Case {
    std::string statement;
    std::string message;
  } cases[] = {
      {Backup("Elders", folder_ + "/x.BAK"),
       "Database 'Elders' does not exist. Make sure that the name is entered correctly.\n"
       "BACKUP DATABASE is terminating abnormally."},
      {Backup("Suite", folder_ + "/missing/x.BAK"),
       "Cannot open backup device '" + folder_ +
           "/missing/x.BAK'. Operating system error 3(The system cannot find the path specified.).\n"
           "BACKUP DATABASE is terminating abnormally."},
      {"update constanten_oud set con_backup=getdate()", "Invalid object name 'constanten_oud'."},
      // The first statement succeeds; the error comes with the second.
      {"update constanten set con_backup=getdate(); update dbo.oud set x=1", "Invalid object name 'dbo.oud'."},
      {Backup("Oud_ë", folder_ + "/x.BAK"),
       "Database 'Oud_ë' does not exist. Make sure that the name is entered correctly.\n"
       "BACKUP DATABASE is terminating abnormally."},
      {"BACKUP DATABASE Suite TO DISK = " + folder_ + "/x.BAK", "Incorrect syntax near '/'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    command.CommandText = c.statement;
    EXPECT_EQ(Failure(command), c.message);
    EXPECT_TRUE(ado.Connected()) << "a refused statement leaves the connection usable";
  }
  // None of the refused backups may have left a file behind.
  EXPECT_FALSE(fs::exists(folder_ + "/x.BAK"));
  // All refused statements ran on the one login.
  EXPECT_EQ(openings_, 1);
}

TEST_F(AdoTest, RefusedLogins) {
  SqlServerStandin standin;
  TADOConnection ado;
  ado.SetDriver("FreeTDS");

  // A wrong password must surface the server's message and its native error number.
  ado.SetConnectionString("Password=wrong;User ID=sa;Initial Catalog=Suite;Data Source=" + standin.DataSource());
  if (const auto e = test::Caught<EADOError>([&] { ado.Open(); })) {
    EXPECT_STREQ(e->what(), "Login failed for user 'sa'.");
    EXPECT_EQ(e->NativeError(), 18456);
  }
  EXPECT_FALSE(ado.Connected());

  // A missing database fails the login with both of the server's messages.
  ado.SetConnectionString(standin.ConnectionString("Elders"));
  if (const auto e = test::Caught<EADOError>([&] { ado.Open(); })) {
    std::string message = e->what();
    EXPECT_THAT(message, HasSubstr("Cannot open database \"Elders\" requested by the login. The login failed."));
    EXPECT_THAT(message, HasSubstr("Login failed for user 'sa'."));
    // Exactly one newline: the two server messages are joined into one text.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);
  }
  EXPECT_FALSE(ado.Connected());
}

TEST_F(AdoTest, NothingListening) {
  int port;
  {
    SqlServerStandin gone;
    port = gone.Port();
  }
  TADOConnection ado;
  ado.SetDriver("FreeTDS");
  ado.ConnectionTimeout = 5;
  ado.SetConnectionString("Password=x;User ID=sa;Data Source=127.0.0.1," + std::to_string(port));
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(ado.Open(), EADOError);
  // The refusal must arrive well before the 5 s ConnectionTimeout runs out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(ado.Connected());
}

// Quoting all the way: the connection string's values reach the server
// as typed, and a bracketed name and a Unicode literal carry "]" and "'".
TEST_F(AdoTest, AwkwardCharactersReachTheServerIntact) {
  for (std::string password :
       {"Ge;heim", "a}b{c", "x;Data Source=127.0.0.1,1", "\"quoted\"", "it's", " sp ", "wäch€twoord"}) {
    SCOPED_TRACE(password);
    TdsStandinOptions options;
    options.password = password;
    options.user = "back;up";
    options.databases = {"Sui]te"};
    SqlServerStandin standin(options);
    TADOConnection ado;
    Wire(ado, standin);
    TADOCommand command;
    command.Connection = &ado;
    // openings_ grows by one per pass, which keeps every file name distinct.
    const std::string path = folder_ + "/o'brien]ë" + std::to_string(openings_) + ".BAK";
    command.CommandText = Backup("Sui]te", path);
    ASSERT_NO_THROW(command.Execute());
    EXPECT_EQ(SqlServerStandin::CountBackupSets(path), 1);
    EXPECT_THAT(standin.Journal("login "), ElementsAre("login back;up Sui]te"));
  }
}

TEST_F(AdoTest, UnwritableTargets) {
  SqlServerStandin standin;
  TADOConnection ado;
  Wire(ado, standin);
  TADOCommand command;
  command.Connection = &ado;
  // Backing up onto an existing folder must fail with the server's access-denied text.
  std::vector<std::string> targets = {folder_};  // a folder where the file should be
  if (::geteuid() != 0) {                        // root writes into read-only folders
    fs::create_directory(folder_ + "/locked");
    ::chmod((folder_ + "/locked").c_str(), 0500);
    targets.push_back(folder_ + "/locked/x.BAK");
  }
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    command.CommandText = Backup("Suite", target);
    EXPECT_EQ(Failure(command), "Cannot open backup device '" + target +
                                    "'. Operating system error 5(Access is denied.).\n"
                                    "BACKUP DATABASE is terminating abnormally.");
  }
  ::chmod((folder_ + "/locked").c_str(), 0700);
}

TEST_F(AdoTest, ValueTheDriverCannotTakeIsRefusedBeforeConnecting) {
  TdsStandinOptions options;
  options.password = "x};Database=master";
  SqlServerStandin standin(options);
  TADOConnection ado;
  Wire(ado, standin);
  if (const auto e = test::Caught<EADOError>([&] { ado.Open(); })) {
    EXPECT_STREQ(e->what(), "The FreeTDS driver cannot take a connection value containing \"};\"");
  }
  EXPECT_FALSE(ado.Connected());
  EXPECT_TRUE(standin.Journal().empty());
}

// ---- a server that misbehaves --------------------------------------------

class AdoReliabilityTest : public AdoTest {
 protected:
  // Elapsed milliseconds since start, for the time bounds below.
  static std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
};

TEST_F(AdoReliabilityTest, SilentServerAtLoginTimesOut) {
  TdsStandinOptions options;
  options.loginFault = TdsFault::Stall;
  SqlServerStandin standin(options);
  TADOConnection ado;
  Wire(ado, standin);
  ado.ConnectionTimeout = 1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(ado.Open(), EADOError);
  // ConnectionTimeout is 1 s; the 10 s bound leaves room for slow machines but catches a hang.
  EXPECT_LT(Since(start), std::chrono::seconds(10));
  EXPECT_FALSE(ado.Connected());
}

TEST_F(AdoReliabilityTest, DroppedAtLogin) {
  TdsStandinOptions options;
  options.loginFault = TdsFault::Drop;
  SqlServerStandin standin(options);
  TADOConnection ado;
  Wire(ado, standin);
  EXPECT_THROW(ado.Open(), EADOError);
  EXPECT_FALSE(ado.Connected());
}

// A slow server: the time-out cancels the statement, the server confirms,
// and the same connection goes on working.
TEST_F(AdoReliabilityTest, CommandTimeoutCancelsAndTheConnectionStays) {
  TdsStandinOptions options;
  SqlServerStandin standin(options);
  TADOConnection ado;
  Wire(ado, standin);
  TADOCommand command;
  command.Connection = &ado;
  command.CommandTimeout = 1;
  ado.Open();
  // The delay is set only after Open, so the login is quick and only the statement is slowed.
  options.replyDelayMs = 10000;
  standin.SetOptions(options);
  command.CommandText = Backup("Suite", folder_ + "/slow.BAK");
  auto start = std::chrono::steady_clock::now();
  std::string message = Failure(command);
  EXPECT_LT(Since(start), std::chrono::seconds(5));
  EXPECT_FALSE(message.empty());
  EXPECT_FALSE(fs::exists(folder_ + "/slow.BAK"));
  EXPECT_THAT(standin.Journal("cancel"), ElementsAre("cancel"));

  options.replyDelayMs = 0;
  standin.SetOptions(options);
  command.CommandText = "update constanten set con_backup=getdate()";
  command.Execute();
  EXPECT_THAT(standin.Journal("update "), ElementsAre("update constanten con_backup"));
  // The update runs on the same login: the cancel did not close the connection.
  EXPECT_EQ(openings_, 1);
}

// A dropped or dead link fails the statement and closes the connection, so
// that the next statement connects afresh instead of failing for ever.
TEST_F(AdoReliabilityTest, BrokenLinkFailsAndTheNextStatementReconnects) {
  for (TdsFault fault : {TdsFault::Drop, TdsFault::DropMidReply, TdsFault::Stall}) {
    SCOPED_TRACE(static_cast<int>(fault));
    TdsStandinOptions options;
    options.batchFault = fault;
    options.faultMatch = "BACKUP DATABASE";
    SqlServerStandin standin(options);
    TADOConnection ado;
    Wire(ado, standin);
    // The counter lives in the fixture and would otherwise carry over from the previous pass.
    openings_ = 0;
    TADOCommand command;
    command.Connection = &ado;
    command.CommandTimeout = 1;
    const std::string path = folder_ + "/drop" + std::to_string(static_cast<int>(fault)) + ".BAK";
    command.CommandText = Backup("Suite", path);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Failure(command).empty());
    EXPECT_LT(Since(start), std::chrono::seconds(10));
    EXPECT_FALSE(ado.Connected());
    // Dropped mid-answer: the server had done the work.
    EXPECT_EQ(fs::exists(path), fault == TdsFault::DropMidReply);

    command.CommandText = "update constanten set con_backup=getdate()";
    command.Execute();
    EXPECT_THAT(standin.Journal("update "), ElementsAre("update constanten con_backup"));
    // Two openings: the broken link was closed, so the update had to log in again.
    EXPECT_EQ(openings_, 2);
  }
}

// Signals sent to the program while it waits, one every 300 ms: each one
// interrupted the driver's wait, which then started its time-out again. The
// stream ends after 8 s, so that a regression fails instead of hanging.
class SignalStream {
 public:
  // The signals go to the thread that builds the stream, which is the one that waits. The zeroed
  // sigaction leaves sa_flags empty, so there is no SA_RESTART and blocked calls return with EINTR
  // instead of resuming.
  SignalStream() : target_(pthread_self()) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigaction(SIGUSR1, &action, &saved_);
    sender_ = std::thread([this] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
      while (!stop_ && std::chrono::steady_clock::now() < end) {
        pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    });
  }
  // The sender is joined before the old handler comes back; a SIGUSR1 arriving under the default
  // disposition would end the process.
  ~SignalStream() {
    stop_ = true;
    sender_.join();
    sigaction(SIGUSR1, &saved_, nullptr);
  }

 private:
  pthread_t target_;
  struct sigaction saved_ {};
  std::atomic<bool> stop_{false};
  std::thread sender_;
};

// Both time-outs are 1 s and a signal lands every 300 ms. A wait that restarts its full time-out
// after each signal would run until the 8 s stream ends and fail the 5 s bound.
TEST_F(AdoReliabilityTest, SignalsDoNotStretchTheTimeOuts) {
  struct Case {
    const char* name;
    TdsFault loginFault, batchFault;
  } cases[] = {
      {"login stalls", TdsFault::Stall, TdsFault::None},
      {"statement stalls", TdsFault::None, TdsFault::Stall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdsStandinOptions options;
    options.loginFault = c.loginFault;
    options.batchFault = c.batchFault;
    SqlServerStandin standin(options);
    TADOConnection ado;
    Wire(ado, standin);
    ado.ConnectionTimeout = 1;
    TADOCommand command;
    command.Connection = &ado;
    command.CommandTimeout = 1;
    command.CommandText = "update constanten set con_backup=getdate()";
    SignalStream signals;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Failure(command).empty());
    EXPECT_LT(Since(start), std::chrono::seconds(5));
    EXPECT_FALSE(ado.Connected());
  }
}

// The waiting thread keeps firing OnWaiting (the window pumps there) and an
// Abort from inside it ends the wait: at once when the server confirms the
// cancel, after the grace when it cannot. Every later use is refused.
TEST_F(AdoReliabilityTest, WaitingFiresOnWaitingAndAbortEndsTheWait) {
  // givenBack means the connection is still connected after the abort because the server confirmed
  // the cancel.
  struct Case {
    const char* name;
    bool login;   // abort during the login (a stalled server) or the statement
    bool frozen;  // the server process is frozen: no answer to the cancel
    bool givenBack;
  } cases[] = {
      {"statement, server confirms", false, false, true},
      {"statement, frozen server", false, true, false},
      {"login, server stalls", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdsStandinOptions options;
    // A 60 s reply delay and a 60 s ConnectionTimeout leave Abort as the only thing that ends the
    // wait.
    options.replyDelayMs = 60000;
    if (c.login) options.loginFault = TdsFault::Stall;
    SqlServerStandin standin(options, c.frozen ? SqlServerStandin::Mode::Child : SqlServerStandin::Mode::InProcess);
    TADOConnection ado;
    Wire(ado, standin);
    ado.ConnectionTimeout = 60;
    // The grace bounds the wait for a cancel confirmation. The unconfirmed cases must take at
    // least 1400 ms and under 3000 ms, around the 1500 ms grace.
    ado.CancelGrace = std::chrono::milliseconds(1500);
    TADOCommand command;
    command.Connection = &ado;
    command.CommandText = Backup("Suite", folder_ + "/aborted.BAK");
    // The login has to be done before the freeze, which comes only once the statement is waiting.
    if (c.frozen) ado.Open();  // frozen once the statement is on its way

    auto start = std::chrono::steady_clock::now();
    auto last = start;
    std::chrono::milliseconds longestGap{0};
    int calls = 0;
    std::string nested;
    // Tracks the longest gap between calls. On the first call it tries a nested statement, and in
    // the frozen case freezes the server. After 500 ms it aborts once, guarded by Aborted().
    ado.OnWaiting = [&] {
      const auto now = std::chrono::steady_clock::now();
      longestGap = std::max(longestGap, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
      last = now;
      if (++calls == 1) {
        // A second statement on the same connection meanwhile is refused.
        nested = Failure(command);
        if (c.frozen) standin.Freeze();
      }
      if (now - start > std::chrono::milliseconds(500) && !ado.Aborted()) {
        start = now;  // from here the abort's own bound counts
        ado.Abort();
      }
    };
    // Both the confirmed and the unconfirmed abort end in the same cancelled message.
    EXPECT_EQ(Failure(command), kOperationCancelled);
    const auto took = Since(start);
    EXPECT_TRUE(ado.Aborted());
    EXPECT_EQ(nested, "The connection is busy with another login or statement");
    // More than 20 calls with gaps under 100 ms show that OnWaiting keeps firing through the whole
    // wait.
    EXPECT_GT(calls, 20);
    EXPECT_LT(longestGap, std::chrono::milliseconds(100));
    if (c.givenBack) {
      EXPECT_LT(took, std::chrono::milliseconds(1000));
      EXPECT_THAT(standin.Journal("cancel"), ElementsAre("cancel"));
    } else {
      EXPECT_GE(took, std::chrono::milliseconds(1400));
      EXPECT_LT(took, std::chrono::milliseconds(3000));
    }
    EXPECT_EQ(ado.Connected(), c.givenBack);
    EXPECT_FALSE(ado.Busy());
    if (c.frozen) standin.Thaw();

    // Refused from now on, without a word to the server.
    ado.OnWaiting = nullptr;
    const std::size_t logins = standin.Journal("login").size();
    EXPECT_EQ(Failure(command), kOperationCancelled);
    ado.Close();
    EXPECT_THROW(ado.Open(), EADOError);
    // An unchanged login count shows that the reopen was refused without contacting the server.
    EXPECT_EQ(standin.Journal("login").size(), logins);
  }
}

// The stand-in as a program of its own: frozen mid-session, then killed.
TEST_F(AdoReliabilityTest, FrozenThenKilledServerProgram) {
  // Runs as a child process so that it can be frozen and killed.
  SqlServerStandin standin({}, SqlServerStandin::Mode::Child);
  TADOConnection ado;
  Wire(ado, standin);
  TADOCommand command;
  command.Connection = &ado;
  command.CommandTimeout = 1;
  const std::string path = folder_ + "/child.BAK";
  command.CommandText = Backup("Suite", path);
  command.Execute();
  EXPECT_EQ(SqlServerStandin::CountBackupSets(path), 1);
  EXPECT_THAT(standin.Journal("backup "), ElementsAre("backup Suite " + path));

  // A frozen server answers nothing; the 1 s CommandTimeout must end the statement.
  standin.Freeze();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Failure(command).empty());
  EXPECT_LT(Since(start), std::chrono::seconds(10));

  standin.Thaw();
  // Once the server is killed, the next Execute must log in afresh within the 2 s
  // ConnectionTimeout and fail, leaving the connection closed.
  standin.Kill();
  ado.ConnectionTimeout = 2;
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Failure(command).empty());
  EXPECT_LT(Since(start), std::chrono::seconds(10));
  EXPECT_FALSE(ado.Connected());
}

}  // namespace
}  // namespace ridola
