#pragma once
// A small SQL Server stand-in speaking TDS 7.x on 127.0.0.1, for the real
// FreeTDS ODBC driver. It checks logins, writes backup files, records the
// backup stamp, answers with the server's own error numbers and texts, and
// can be told to misbehave. Everything it does goes into a journal.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ridola {

enum class TdsFault {
  None,
  Stall,         // read on, never answer
  Drop,          // close the connection without answering
  DropMidReply,  // do the work, send half of the answer, then close
};

// "none", "stall", "drop", "drop-mid-reply": the names the program's options use.
const char* TdsFaultName(TdsFault fault);
bool ParseTdsFault(const std::string& name, TdsFault& fault);

// How the server's check of a backup file fails on demand.
enum class VerifyFault {
  None,
  Damaged,   // 3189: the backup set's checksums do not match
  BadMedia,  // 3241: the media family is incorrectly formed
};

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
};

// Journal lines:
//   "login <user> <database>"            accepted login
//   "login refused <user>"               wrong credentials or database
//   "batch <text>"                       an SQL batch as received (line breaks as \n)
//   "backup <database> <path>"           a backup written
//   "verify <path>"                      a backup file checked and found sound
//   "update <table> <column>,..."        an update executed
//   "error <number> <text>"              an error sent
//   "cancel"                             the client cancelled a batch
//   "fault <stall|drop|drop-mid-reply>"  a misbehaviour carried out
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

 private:
  class Session;
  void AcceptLoop();
  void Record(const std::string& line);

  mutable std::mutex mutex_;
  TdsStandinOptions options_;
  std::vector<std::string> journal_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::list<std::thread> sessions_;
};

}  // namespace ridola
