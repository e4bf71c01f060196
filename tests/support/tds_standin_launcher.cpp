#include "tests/support/tds_standin_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/executable_folder.h"
#include "platform/odbc_connection_string.h"

namespace ridola {
namespace {

bool Exists(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

SqlServerStandin::SqlServerStandin(TdsStandinOptions options, Mode mode) : options_(std::move(options)), mode_(mode) {
  if (mode_ == Mode::InProcess) {
    inProcess_ = std::make_unique<TdsStandin>(options_);
    inProcess_->Start(0);
    port_ = inProcess_->Port();
  } else {
    StartChild();
  }
}

SqlServerStandin::~SqlServerStandin() {
  if (inProcess_) inProcess_->Stop();
  StopChild();
  if (!journalPath_.empty()) std::remove(journalPath_.c_str());
}

std::string SqlServerStandin::DataSource() const { return "127.0.0.1," + std::to_string(port_); }

std::string SqlServerStandin::ConnectionString(const std::string& database) const {
  std::string catalog = database;
  if (catalog.empty() && !options_.databases.empty()) catalog = options_.databases.front();
  return "Provider=SQLOLEDB.1;Password=" + QuoteConnectionValue(options_.password) +
         ";Persist Security Info=True;User ID=" + QuoteConnectionValue(options_.user) +
         ";Initial Catalog=" + QuoteConnectionValue(catalog) + ";Data Source=" + DataSource();
}

std::vector<std::string> SqlServerStandin::Journal() const {
  if (inProcess_) return inProcess_->Journal();
  std::vector<std::string> lines;
  std::ifstream in(journalPath_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> SqlServerStandin::Journal(const std::string& prefix) const {
  std::vector<std::string> out;
  for (std::string& line : Journal()) {
    if (line.rfind(prefix, 0) == 0) out.push_back(std::move(line));
  }
  return out;
}

void SqlServerStandin::SetOptions(TdsStandinOptions options) {
  if (!inProcess_) throw std::logic_error("options of a stand-in program cannot change while it runs");
  options_ = std::move(options);
  inProcess_->SetOptions(options_);
}

std::vector<TdsStandin::Database> SqlServerStandin::Databases() const {
  if (!inProcess_) throw std::logic_error("the databases of a stand-in program are in its journal");
  return inProcess_->Databases();
}

void SqlServerStandin::Freeze() {
  if (pid_ < 0) throw std::logic_error("only a stand-in program can be frozen");
  ::kill(pid_, SIGSTOP);
  // The stop takes effect asynchronously: wait until it has.
  int status = 0;
  ::waitpid(pid_, &status, WUNTRACED);
  frozen_ = true;
}

void SqlServerStandin::Thaw() {
  if (pid_ < 0) throw std::logic_error("only a stand-in program can be frozen");
  ::kill(pid_, SIGCONT);
  frozen_ = false;
}

void SqlServerStandin::Kill() {
  if (pid_ < 0) throw std::logic_error("only a stand-in program can be killed");
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int SqlServerStandin::CountBackupSets(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int count = tds::CountBackupSets(fd);
  ::close(fd);
  return count;
}

std::string SqlServerStandin::ProgramPath() {
  if (const char* path = std::getenv("RIDOLA_SQLSERVER_STANDIN"); path && *path) return path;
  const std::string folder = ExecutableFolder();
  for (const std::string& candidate : {folder + "../support/sqlserver_standin", folder + "sqlserver_standin"}) {
    if (Exists(candidate)) return candidate;
  }
  throw std::runtime_error("sqlserver_standin not found beside " + folder);
}

void SqlServerStandin::StartChild() {
  char journal[] = "/tmp/ridola_standin_journal_XXXXXX";
  int journalFd = ::mkstemp(journal);
  if (journalFd < 0) throw std::runtime_error("cannot create the stand-in journal");
  ::close(journalFd);
  journalPath_ = journal;

  std::vector<std::string> args = {ProgramPath(),
                                   "--port",
                                   "0",
                                   "--user",
                                   options_.user,
                                   "--password",
                                   options_.password,
                                   "--journal",
                                   journalPath_,
                                   "--backup-set-size",
                                   std::to_string(options_.backupSetSize)};
  for (const std::string& database : options_.databases) {
    args.insert(args.end(), {"--database", database});
  }
  if (!options_.constantenTable) args.push_back("--no-constanten");
  args.insert(args.end(), {"--login-fault", TdsFaultName(options_.loginFault), "--batch-fault",
                           TdsFaultName(options_.batchFault), "--reply-delay", std::to_string(options_.replyDelayMs)});
  if (!options_.faultMatch.empty()) args.insert(args.end(), {"--fault-match", options_.faultMatch});
  if (options_.pageChecksumFault) args.push_back("--page-checksum-fault");
  if (options_.verifyFault != VerifyFault::None) {
    args.insert(args.end(), {"--verify-fault", options_.verifyFault == VerifyFault::Damaged ? "damaged" : "bad-media"});
  }
  args.insert(
      args.end(),
      {"--edition-name", options_.edition.edition, "--engine-edition", std::to_string(options_.edition.engineEdition),
       "--product-version", options_.edition.productVersion, "--data-path", options_.defaultDataPath, "--log-path",
       options_.defaultLogPath, "--progress-step", std::to_string(options_.progressStepMs), "--hang-at",
       std::to_string(options_.hangAtPercent), "--select-rows", std::to_string(options_.selectRows)});
  for (const std::string& database : options_.databasesInUse) args.insert(args.end(), {"--in-use", database});
  for (const std::string& database : options_.damagedDatabases) args.insert(args.end(), {"--damaged", database});
  for (const std::string& folder : options_.deniedFolders) args.insert(args.end(), {"--denied-folder", folder});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot start the stand-in");
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The program prints "listening on 127.0.0.1:<port>" once it accepts connections.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[128];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  std::size_t colon = line.rfind(':');
  if (line.rfind("listening on 127.0.0.1:", 0) != 0 || colon == std::string::npos) {
    StopChild();
    throw std::runtime_error("the stand-in program did not start: " + line);
  }
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
}

void SqlServerStandin::StopChild() {
  if (pid_ < 0) return;
  if (frozen_) ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace ridola
