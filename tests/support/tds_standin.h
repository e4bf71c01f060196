#pragma once
// A small SQL Server stand-in speaking TDS 7.x on 127.0.0.1, for the real
// FreeTDS ODBC driver. It checks logins, writes backup files and restores
// from them, keeps a catalog of its databases, answers the property queries
// of an edition, records the backup stamp, answers with the server's own
// error numbers and texts, and can be told to misbehave. Everything it does
// goes into a journal.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/tds_backup_file.h"

namespace ridola {

enum class TdsFault {
  None,
  Stall,         // read on, never answer
  Drop,          // close the connection without answering
  DropMidReply,  // do the work, send half of the answer, then close
  Hang,          // start the work (a backup or restore reports progress up
                 // to hangAtPercent), then wait until the client cancels,
                 // and confirm the cancel as the server does
};

// "none", "stall", "drop", "drop-mid-reply", "hang": the names the program's options use.
const char* TdsFaultName(TdsFault fault);
bool ParseTdsFault(const std::string& name, TdsFault& fault);

// How the server's reading of a backup file fails on demand, on top of what
// it finds in the file itself.
enum class VerifyFault {
  None,
  Damaged,   // VERIFYONLY 3189, RESTORE DATABASE 3183 half-way through
  BadMedia,  // 3241: the media family is incorrectly formed
};

// What the server says it is: SERVERPROPERTY('Edition'), ('EngineEdition')
// and ('ProductVersion').
struct ServerEdition {
  std::string edition = "Developer Edition (64-bit)";
  int engineEdition = 3;  // 2 Standard and Web, 3 Enterprise and Developer, 4 Express
  std::string productVersion = "16.0.1000.6";

  static ServerEdition Express();
  static ServerEdition Web();
  static ServerEdition Standard();
  static ServerEdition Enterprise();
  static ServerEdition Developer();
  // BACKUP ... WITH COMPRESSION: Enterprise and Developer from version 10,
  // Standard from 10.50; never Express or Web.
  bool CompressesBackups() const;
};
// "express", "web", "standard", "enterprise", "developer".
bool ParseServerEdition(const std::string& name, ServerEdition& edition);

struct TdsStandinOptions {
  std::string user = "sa";
  std::string password = "Geheim1!";
  // Databases besides master; each holds the table constanten.
  std::vector<std::string> databases{"Suite"};
  bool constantenTable = true;
  // Bytes each backup adds to its file.
  std::size_t backupSetSize = 4096;
  // A backup WITH CHECKSUM finds a damaged page (3043) and fails.
  bool pageChecksumFault = false;
  // RESTORE VERIFYONLY fails so even on a sound file. A file that does not
  // start with a backup set fails it anyway (3241).
  VerifyFault verifyFault = VerifyFault::None;
  // Applied to the first packet of every connection (the pre-login).
  TdsFault loginFault = TdsFault::None;
  // Applied to batches containing `faultMatch` (any letter case; empty: all).
  TdsFault batchFault = TdsFault::None;
  std::string faultMatch{};
  // Wait before answering a batch; a client's cancel ends the wait.
  int replyDelayMs = 0;
  // When set, every journal line is also appended to this file.
  std::string journalPath{};
  ServerEdition edition{};
  // SERVERPROPERTY('InstanceDefaultDataPath') and ('InstanceDefaultLogPath'),
  // with the separator at the end as the server gives them; the databases
  // above have their files there.
  std::string defaultDataPath = "/var/opt/mssql/data/";
  std::string defaultLogPath = "/var/opt/mssql/data/";
  // Folders the server's service account may not use: a backup, restore or
  // database file in them (or below) fails with operating system error 5,
  // as it does for a folder only the logged-on user can read.
  std::vector<std::string> deniedFolders{};
  // Databases other users are in: RESTORE over them fails (3101), and so
  // does DROP (3702). A session's own database counts too.
  std::vector<std::string> databasesInUse{};
  // Databases with damaged pages: DBCC CHECKDB finds them (8928, 8939), and
  // backups carry the damage to the databases restored from them.
  std::vector<std::string> damagedDatabases{};
  // Pause after each step of a backup, a restore or a check of a backup
  // file (ten steps, or one per "n percent processed." message); a cancel
  // ends it.
  int progressStepMs = 0;
  // Where TdsFault::Hang stops a statement that reports progress.
  int hangAtPercent = 50;
  // How many times a SELECT answers its row: a big result set.
  int selectRows = 1;
};

// Journal lines:
//   "login <user> <database>"            accepted login
//   "login refused <user>"               wrong credentials or database
//   "batch <text>"                       an SQL batch as received (line breaks as \n)
//   "backup <database> <path>"           a backup written
//   "verify <path>"                      a backup file checked and found sound
//   "update <table> <column>,..."        an update executed
//   "filelist <path>"                    a backup file's file list sent
//   "restore <database> <path>"          a database restored
//   "checkdb <database>"                 a database checked and found sound
//   "drop <database>"                    a database dropped
//   "error <number> <text>"              an error sent
//   "cancel"                             the client cancelled a batch
//   "fault <stall|drop|...>"             a misbehaviour carried out
class TdsStandin {
 public:
  explicit TdsStandin(TdsStandinOptions options = {});
  ~TdsStandin();
  TdsStandin(const TdsStandin&) = delete;
  TdsStandin& operator=(const TdsStandin&) = delete;

  // Listens on 127.0.0.1; port 0 takes a free one. Throws std::runtime_error.
  void Start(std::uint16_t port = 0);
  // Closes every connection and waits for them.
  void Stop();
  std::uint16_t Port() const { return port_; }

  void SetOptions(TdsStandinOptions options);
  TdsStandinOptions Options() const;
  std::vector<std::string> Journal() const;

  // The magic text at the start of every backup set the stand-in writes.
  static const char* BackupSetMagic();

  // A database as the server knows it now: restored and dropped ones
  // included. One left half-restored (a cancel, a damaged backup) is
  // `restoring`: it cannot be opened until it is restored or dropped.
  struct Database {
    std::string name;
    std::vector<tds::DatabaseFile> files;
    bool restoring = false;
    bool damaged = false;
  };
  std::vector<Database> Databases() const;

 private:
  class Session;
  void AcceptLoop();
  void Record(const std::string& line);
  Database DefaultDatabase(const std::string& name, const TdsStandinOptions& options) const;
  // The catalog, under mutex_.
  bool FindDatabase(const std::string& name, Database& out) const;
  void PutDatabase(const Database& database);
  bool RemoveDatabase(const std::string& name);
  void SetSessionDatabase(const void* session, const std::string& name);
  void ForgetSession(const void* session);
  // Whether another session, or another user, is in the database.
  bool UsedByOthers(const void* session, const std::string& name) const;

  mutable std::mutex mutex_;
  TdsStandinOptions options_;
  std::vector<std::string> journal_;
  std::vector<Database> catalog_;
  std::vector<std::pair<const void*, std::string>> sessionDatabases_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::list<std::thread> sessions_;
};

}  // namespace ridola
