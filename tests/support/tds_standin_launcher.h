#pragma once
// Starts the SQL Server stand-in for a test, on a free port of 127.0.0.1:
// inside the test program, or as the separate program "sqlserver_standin"
// (which a test can then freeze or kill). Stops it and removes its files.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/tds_standin.h"

namespace ridola {

class SqlServerStandin {
 public:
  enum class Mode { InProcess, Child };

  explicit SqlServerStandin(TdsStandinOptions options = {}, Mode mode = Mode::InProcess);
  ~SqlServerStandin();
  SqlServerStandin(const SqlServerStandin&) = delete;
  SqlServerStandin& operator=(const SqlServerStandin&) = delete;

  std::uint16_t Port() const { return port_; }
  // "127.0.0.1,<port>", the window's SQL server field.
  std::string DataSource() const;
  // The window's connection string for the started credentials and the
  // first database (or `database`).
  std::string ConnectionString(const std::string& database = {}) const;

  std::vector<std::string> Journal() const;
  // Journal lines starting with `prefix` (for example "backup ").
  std::vector<std::string> Journal(const std::string& prefix) const;

  // In-process only: change the behaviour of the running stand-in.
  void SetOptions(TdsStandinOptions options);
  // In-process only: the databases the stand-in has now.
  std::vector<TdsStandin::Database> Databases() const;
  const TdsStandinOptions& Options() const { return options_; }

  // Child only: freeze the process (it stops answering, connections stay
  // open), let it go on, or kill it (every connection drops).
  void Freeze();
  void Thaw();
  void Kill();

  // The number of backup sets the stand-in wrote into a file.
  static int CountBackupSets(const std::string& path);
  // The path of the stand-in program, beside the test program's folder.
  static std::string ProgramPath();

 private:
  void StartChild();
  void StopChild();

  TdsStandinOptions options_;
  Mode mode_;
  std::unique_ptr<TdsStandin> inProcess_;
  pid_t pid_ = -1;
  bool frozen_ = false;
  std::string journalPath_;
  std::uint16_t port_ = 0;
};

}  // namespace ridola
