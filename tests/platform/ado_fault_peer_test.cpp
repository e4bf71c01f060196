// The database connection against the SQL Server stand-in through FreeTDS
// and the fault proxy: a table of faults on the login and on the BACKUP
// statement. Every cell must end within its time-out plus a margin, say what
// went wrong, and leave the same connection and command able to log in and
// back up again once the proxy passes traffic.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/ado.h"
#include "tests/support/matchers.h"
#include "tests/support/fault_cells.h"
#include "tests/support/tds_standin_launcher.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test::fault_cells;
using namespace test::matchers;

// ConnectionTimeout and CommandTimeout, in whole seconds. A statement that
// times out waits as long again for the server to confirm the cancel, hence
// a margin of its own.
constexpr int kTimeoutSeconds = 1;
constexpr auto kDatabaseMargin = 2500ms;
// The stand-in's answer to the pre-login: one packet of 43 bytes.
constexpr std::uint64_t kPreLoginAnswer = 43;

enum class Step { Login, Backup };

struct DbCell {
  const char* name;
  Step step;
  FaultPlan plan;
  const char* message;           // how the failure's message starts
  const char* reason = nullptr;  // the driver's words that must stay in it
};

void PrintTo(const DbCell& c, std::ostream* os) { *os << c.name; }

class DatabaseFaults : public ::testing::TestWithParam<DbCell> {
 protected:
  static void SetUpTestSuite() {
    standin = new SqlServerStandin();
    char pattern[] = "/tmp/ridola_db_faults_XXXXXX";
    folder = ::mkdtemp(pattern);
  }
  static void TearDownTestSuite() {
    delete standin;
    fs::remove_all(folder);
  }

  static std::string Backup(const std::string& path) { return "BACKUP DATABASE [Suite] TO DISK = N'" + path + "'"; }

  static SqlServerStandin* standin;
  static std::string folder;
};

SqlServerStandin* DatabaseFaults::standin = nullptr;
std::string DatabaseFaults::folder;

TEST_P(DatabaseFaults, EndInTimeWithTheirCause) {
  const DbCell& c = GetParam();
  FaultProxy proxy(standin->Port(), c.step == Step::Login ? c.plan : FaultPlan{});
  TADOConnection ado;
  ado.SetDriver("FreeTDS");
  ado.ConnectionTimeout = kTimeoutSeconds;
  ado.BeforeConnect = [&] {
    std::string text = standin->ConnectionString();
    const std::string direct = standin->DataSource();
    text.replace(text.find(direct), direct.size(), "127.0.0.1," + std::to_string(proxy.Port()));
    ado.SetConnectionString(text);
  };
  TADOCommand command;
  command.Connection = &ado;
  command.CommandTimeout = kTimeoutSeconds;
  command.CommandText = Backup(folder + "/" + c.name + ".BAK");
  if (c.step == Step::Backup) {
    ado.Open();
    proxy.FaultOpen(c.plan);
  }

  const auto start = std::chrono::steady_clock::now();
  std::string failure = "(no failure)";
  try {
    command.Execute();
  } catch (const EADOError& e) {
    failure = e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kTimeoutSeconds) + kDatabaseMargin);
  EXPECT_GE(proxy.Faults(), 1);
  EXPECT_THAT(failure, StartsWith(c.message));
  if (c.reason) {
    EXPECT_THAT(failure, HasSubstr(c.reason));
  }
  // A link that broke or ran out of time is not used again.
  EXPECT_FALSE(ado.Connected());
  EXPECT_FALSE(ado.Busy());

  // The same objects log in and back up again once the traffic passes.
  proxy.PassAll();
  const std::string next = folder + "/" + c.name + "_next.BAK";
  command.CommandText = Backup(next);
  EXPECT_NO_THROW(command.Execute());
  EXPECT_TRUE(ado.Connected());
  EXPECT_EQ(1, SqlServerStandin::CountBackupSets(next));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DatabaseFaults,
    ::testing::Values(
        DbCell{"PreLoginNeverArrives", Step::Login, {{Kind::Stall, 0}, {}}, "Timeout expired"},
        DbCell{"PreLoginAnswerStalls", Step::Login, {{}, {Kind::Stall, 0}}, "Timeout expired"},
        DbCell{"LoginAnswerStalls", Step::Login, {{}, {Kind::Stall, kPreLoginAnswer}}, "Timeout expired"},
        DbCell{"CutAtOnce", Step::Login, {{}, {Kind::Close, 0}}, kLoginConnectionLost},
        DbCell{"LoginCut", Step::Login, {{Kind::Close, 100}, {}}, kLoginConnectionLost},
        DbCell{"LoginAnswerCut",
               Step::Login,
               {{}, {Kind::Close, kPreLoginAnswer + 20}},
               kLoginConnectionLost,
               "Unexpected EOF from the server"},
        DbCell{"LoginReset", Step::Login, {{}, {Kind::Reset, kPreLoginAnswer}}, kLoginConnectionLost},
        // A garbled packet header announces more than ever comes.
        DbCell{"PreLoginAnswerGarbage", Step::Login, {{}, {Kind::Garbage, 0}}, "Timeout expired"},
        DbCell{"LoginAnswerGarbage", Step::Login, {{}, {Kind::Garbage, kPreLoginAnswer}}, "Timeout expired"},
        DbCell{"BackupNeverArrives", Step::Backup, {{Kind::Stall, 0}, {}}, "Timeout expired"},
        DbCell{"BackupAnswerStalls", Step::Backup, {{}, {Kind::Stall, 0}}, "Timeout expired"},
        DbCell{"BackupCut", Step::Backup, {{Kind::Close, 0}, {}}, kConnectionLost},
        DbCell{"BackupAnswerCut",
               Step::Backup,
               {{}, {Kind::Close, 20}},
               kConnectionLost,
               "Unexpected EOF from the server"},
        DbCell{"BackupReset", Step::Backup, {{Kind::Reset, 30}, {}}, kConnectionLost},
        DbCell{"BackupAnswerReset", Step::Backup, {{}, {Kind::Reset, 0}}, kConnectionLost},
        DbCell{"BackupAnswerHeaderGarbage", Step::Backup, {{}, {Kind::Garbage, 0}}, "Timeout expired"},
        DbCell{"BackupAnswerGarbage", Step::Backup, {{}, {Kind::Garbage, 8}}, kConnectionLost, "Bad token"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ridola
