#include "tests/support/tds_standin.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "common/text_encoding.h"
#include "tests/support/loopback.h"
#include "tests/support/tds_sql.h"
#include "tests/support/tds_wire.h"

namespace ridola {
namespace {

constexpr const char* kServerName = "STANDIN";
constexpr std::size_t kMaxMessage = 16u << 20;

bool SameName(const std::string& a, const std::string& b) { return SameTextAscii(a, b); }

std::string OneLine(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

// The Windows error the server would report for a failed file open.
std::string OperatingSystemError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return "3(The system cannot find the path specified.)";
    case EACCES:
    case EPERM:
    case EROFS: return "5(Access is denied.)";
    case ENOSPC: return "112(There is not enough space on the disk.)";
    case EISDIR: return "5(Access is denied.)";
    default: return std::to_string(error) + "(" + std::strerror(error) + ")";
  }
}

}  // namespace

const char* TdsFaultName(TdsFault fault) {
  switch (fault) {
    case TdsFault::Stall: return "stall";
    case TdsFault::Drop: return "drop";
    case TdsFault::DropMidReply: return "drop-mid-reply";
    case TdsFault::None: break;
  }
  return "none";
}

bool ParseTdsFault(const std::string& name, TdsFault& fault) {
  for (TdsFault f : {TdsFault::None, TdsFault::Stall, TdsFault::Drop, TdsFault::DropMidReply}) {
    if (name == TdsFaultName(f)) {
      fault = f;
      return true;
    }
  }
  return false;
}

const char* TdsStandin::BackupSetMagic() { return "RIDOLA STANDIN BACKUP SET\n"; }

// One client connection, served on its own thread.
class TdsStandin::Session {
 public:
  Session(TdsStandin& server, int fd) : server_(server), fd_(fd) {}

  void Run() {
    bool first = true;
    std::uint8_t type = 0;
    std::string payload;
    while (Read(type, payload, -1) == Got::Message) {
      TdsStandinOptions options = server_.Options();
      if (first && options.loginFault != TdsFault::None) {
        server_.Record(std::string("fault ") + TdsFaultName(options.loginFault));
        if (options.loginFault == TdsFault::Stall) StallUntilClosed();
        break;
      }
      first = false;
      bool keepOpen = true;
      switch (type) {
        case tds::kPreLogin: Send(tds::FramePackets(tds::kReply, tds::PreLoginReply(), packetSize_)); break;
        case tds::kLogin7: keepOpen = Login(payload, options); break;
        case tds::kSqlBatch: keepOpen = Batch(payload, options); break;
        case tds::kAttention: SendAttentionAck(); break;
        default: keepOpen = false; break;
      }
      if (!keepOpen) break;
    }
    ::close(fd_);
  }

 private:
  enum class Got { Message, Timeout, Closed };

  // Waits until the socket is readable; false when the server stops or the
  // time runs out (then `timedOut` is set).
  bool Wait(int timeoutMs, bool& timedOut) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {server_.wakeFds_[0], POLLIN, 0}};
    timedOut = false;
    for (;;) {
      int n = ::poll(fds, 2, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        timedOut = true;
        return false;
      }
      if (n < 0 || fds[1].revents) return false;
      return true;
    }
  }

  bool ReadExact(char* out, std::size_t n) {
    while (n > 0) {
      bool timedOut;
      if (!Wait(-1, timedOut)) return false;
      ssize_t got = ::recv(fd_, out, n, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  // Reads one message (all packets up to end-of-message).
  Got Read(std::uint8_t& type, std::string& payload, int timeoutMs) {
    bool timedOut;
    if (!Wait(timeoutMs, timedOut)) return timedOut ? Got::Timeout : Got::Closed;
    payload.clear();
    for (bool firstPacket = true;; firstPacket = false) {
      unsigned char header[tds::kHeaderSize];
      if (!ReadExact(reinterpret_cast<char*>(header), sizeof header)) return Got::Closed;
      std::size_t length = header[2] << 8 | header[3];
      if (length < tds::kHeaderSize || payload.size() + length > kMaxMessage) return Got::Closed;
      if (firstPacket) type = header[0];
      std::size_t at = payload.size();
      payload.resize(at + length - tds::kHeaderSize);
      if (!ReadExact(payload.data() + at, length - tds::kHeaderSize)) return Got::Closed;
      if (header[1] & tds::kStatusEndOfMessage) return Got::Message;
    }
  }

  void Send(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

  void SendReply(const tds::TokenWriter& tokens) { Send(tds::FramePackets(tds::kReply, tokens.Bytes(), packetSize_)); }

  void SendAttentionAck() {
    tds::TokenWriter tokens(version_);
    tokens.Done(tds::kDoneAttention, 0, 0);
    SendReply(tokens);
  }

  // Reads and discards until the client gives up or the server stops.
  void StallUntilClosed() {
    char sink[4096];
    for (;;) {
      bool timedOut;
      if (!Wait(-1, timedOut)) return;
      ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
      if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
  }

  bool KnownDatabase(const std::string& name, const TdsStandinOptions& options) const {
    if (SameName(name, "master")) return true;
    for (const std::string& d : options.databases) {
      if (SameName(d, name)) return true;
    }
    return false;
  }

  void Error(tds::TokenWriter& tokens, int number, std::uint8_t severity, const std::string& text) {
    server_.Record("error " + std::to_string(number) + " " + text);
    tokens.Message(true, number, 1, severity, text, kServerName);
  }

  bool Login(const std::string& payload, const TdsStandinOptions& options) {
    tds::Login7 login;
    try {
      login = tds::ParseLogin7(payload);
    } catch (const tds::ProtocolError&) {
      return false;
    }
    version_ = std::min<std::uint32_t>(login.tdsVersion, 0x74000004u);
    if (login.packetSize >= 512 && login.packetSize <= 32767) packetSize_ = login.packetSize;
    std::string database = login.database.empty() ? "master" : login.database;
    tds::TokenWriter tokens(version_);
    bool credentials = SameName(login.userName, options.user) && login.password == options.password;
    if (!credentials || !KnownDatabase(database, options)) {
      server_.Record("login refused " + login.userName);
      if (credentials) {
        Error(tokens, 4060, 11, "Cannot open database \"" + database + "\" requested by the login. The login failed.");
      }
      Error(tokens, 18456, 14, "Login failed for user '" + login.userName + "'.");
      tokens.Done(tds::kDoneError, 0, 0);
      SendReply(tokens);
      return false;
    }
    database_ = database;
    tokens.EnvChange(1, database_, "master");
    tokens.Message(false, 5701, 2, 0, "Changed database context to '" + database_ + "'.", kServerName);
    tokens.CollationChange();
    tokens.EnvChange(2, "us_english", "");
    tokens.Message(false, 5703, 1, 0, "Changed language setting to us_english.", kServerName);
    tokens.LoginAck("Ridola SQL stand-in");
    tokens.EnvChange(4, std::to_string(packetSize_), std::to_string(packetSize_));
    tokens.Done(tds::kDoneFinal, 0, 0);
    server_.Record("login " + login.userName + " " + database_);
    SendReply(tokens);
    return true;
  }

  bool Batch(const std::string& payload, const TdsStandinOptions& options) {
    std::string sql;
    try {
      sql = tds::BatchText(payload, version_);
    } catch (const tds::ProtocolError&) {
      return false;
    }
    server_.Record("batch " + OneLine(sql));
    TdsFault fault = TdsFault::None;
    if (options.faultMatch.empty() || AsciiLower(sql).find(AsciiLower(options.faultMatch)) != std::string::npos) {
      fault = options.batchFault;
    }
    if (fault != TdsFault::None) server_.Record(std::string("fault ") + TdsFaultName(fault));
    if (fault == TdsFault::Stall) {
      StallUntilClosed();
      return false;
    }
    if (fault == TdsFault::Drop) return false;
    if (options.replyDelayMs > 0) {
      std::uint8_t type = 0;
      std::string next;
      Got got = Read(type, next, options.replyDelayMs);
      if (got == Got::Closed) return false;
      if (got == Got::Message && type == tds::kAttention) {
        server_.Record("cancel");
        SendAttentionAck();
        return true;
      }
    }
    tds::TokenWriter tokens(version_);
    Execute(sql, options, tokens);
    if (fault == TdsFault::DropMidReply) {
      std::string bytes = tds::FramePackets(tds::kReply, tokens.Bytes(), packetSize_);
      Send(bytes.substr(0, bytes.size() / 2));
      return false;
    }
    SendReply(tokens);
    return true;
  }

  void Execute(const std::string& sql, const TdsStandinOptions& options, tds::TokenWriter& tokens) {
    tds::SqlBatch batch = tds::ParseBatch(sql);
    if (!batch.ok) {
      Error(tokens, batch.error.number, 15, batch.error.text);
      tokens.Done(tds::kDoneError, 0, 0);
      return;
    }
    for (std::size_t i = 0; i < batch.statements.size(); ++i) {
      const tds::SqlStatement& s = batch.statements[i];
      std::uint16_t more = i + 1 < batch.statements.size() ? tds::kDoneMore : tds::kDoneFinal;
      bool ok = true;
      switch (s.kind) {
        case tds::SqlStatement::Kind::Set: tokens.Done(more, 0xBE, 0); break;
        case tds::SqlStatement::Kind::Use: ok = Use(s, options, tokens, more); break;
        case tds::SqlStatement::Kind::Backup: ok = Backup(s, options, tokens, more); break;
        case tds::SqlStatement::Kind::Verify: ok = Verify(s, options, tokens, more); break;
        case tds::SqlStatement::Kind::Update: ok = Update(s, options, tokens, more); break;
      }
      if (!ok) {
        tokens.Done(tds::kDoneError, 0, 0);
        return;
      }
    }
    if (batch.statements.empty()) tokens.Done(tds::kDoneFinal, 0, 0);
  }

  bool Use(const tds::SqlStatement& s, const TdsStandinOptions& options, tds::TokenWriter& tokens, std::uint16_t more) {
    if (!KnownDatabase(s.database, options)) {
      Error(tokens, 911, 16,
            "Database '" + s.database + "' does not exist. Make sure that the name is entered correctly.");
      return false;
    }
    tokens.EnvChange(1, s.database, database_);
    database_ = s.database;
    tokens.Message(false, 5701, 1, 0, "Changed database context to '" + database_ + "'.", kServerName);
    tokens.Done(more, 0xE2, 0);
    return true;
  }

  bool Backup(const tds::SqlStatement& s, const TdsStandinOptions& options, tds::TokenWriter& tokens,
              std::uint16_t more) {
    const std::string abnormal = "BACKUP DATABASE is terminating abnormally.";
    if (!KnownDatabase(s.database, options)) {
      Error(tokens, 911, 16,
            "Database '" + s.database + "' does not exist. Make sure that the name is entered correctly.");
      Error(tokens, 3013, 16, abnormal);
      return false;
    }
    int fd = ::open(s.disk.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (s.overwrite ? O_TRUNC : O_APPEND), 0644);
    if (fd < 0) {
      Error(tokens, 3201, 16,
            "Cannot open backup device '" + s.disk + "'. Operating system error " + OperatingSystemError(errno) + ".");
      Error(tokens, 3013, 16, abnormal);
      return false;
    }
    if (s.checksum && options.pageChecksumFault) {
      ::close(fd);
      Error(tokens, 3043, 16,
            "BACKUP '" + s.database + "' detected an error on page (1:153) in file '" + s.disk + "'.");
      Error(tokens, 3013, 16, abnormal);
      return false;
    }
    struct stat st {};
    ::fstat(fd, &st);
    std::size_t setSize = std::max<std::size_t>(options.backupSetSize, 256);
    std::size_t position = static_cast<std::size_t>(st.st_size) / setSize + 1;
    std::string set = std::string(BackupSetMagic()) + "database: " + s.database +
                      "\nposition: " + std::to_string(position) + "\ntime: " + std::to_string(std::time(nullptr)) +
                      "\n";
    set.resize(std::max(set.size(), setSize), '.');
    bool written = ::write(fd, set.data(), set.size()) == static_cast<ssize_t>(set.size());
    int writeError = errno;
    ::close(fd);
    if (!written) {
      Error(tokens, 3202, 16,
            "Write on '" + s.disk + "' failed: " + OperatingSystemError(writeError).substr(0, 3) + ".");
      Error(tokens, 3013, 16, abnormal);
      return false;
    }
    std::size_t pages = set.size() / 8192 + 1;
    tokens.Message(false, 4035, 1, 0,
                   "Processed " + std::to_string(pages) + " pages for database '" + s.database + "', file '" +
                       s.database + "' on file " + std::to_string(position) + ".",
                   kServerName);
    tokens.Message(
        false, 3014, 1, 0,
        "BACKUP DATABASE successfully processed " + std::to_string(pages) + " pages in 0.010 seconds (1.000 MB/sec).",
        kServerName);
    tokens.Done(more, 0xD5, 0);
    server_.Record("backup " + s.database + " " + s.disk);
    return true;
  }

  bool Verify(const tds::SqlStatement& s, const TdsStandinOptions& options, tds::TokenWriter& tokens,
              std::uint16_t more) {
    const std::string abnormal = "VERIFY DATABASE is terminating abnormally.";
    const std::string magic = BackupSetMagic();
    int fd = ::open(s.disk.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Error(tokens, 3201, 16,
            "Cannot open backup device '" + s.disk + "'. Operating system error " + OperatingSystemError(errno) + ".");
      Error(tokens, 3013, 16, abnormal);
      return false;
    }
    std::string head(magic.size(), '\0');
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got != static_cast<ssize_t>(head.size()) || head != magic || options.verifyFault == VerifyFault::BadMedia) {
      Error(tokens, 3241, 16,
            "The media family on device '" + s.disk +
                "' is incorrectly formed. SQL Server cannot process this media family.");
      Error(tokens, 3013, 16, abnormal);
      return false;
    }
    if (options.verifyFault == VerifyFault::Damaged) {
      Error(tokens, 3189, 16, "Damage to the backup set was detected.");
      Error(tokens, 3013, 16, abnormal);
      return false;
    }
    tokens.Message(false, 3262, 1, 0, "The backup set on file 1 is valid.", kServerName);
    tokens.Done(more, 0xFD, 0);
    server_.Record("verify " + s.disk);
    return true;
  }

  bool Update(const tds::SqlStatement& s, const TdsStandinOptions& options, tds::TokenWriter& tokens,
              std::uint16_t more) {
    // constanten lives in the suite's databases, not in master.
    if (!options.constantenTable || !SameName(s.tableName, "constanten") || SameName(database_, "master")) {
      Error(tokens, 208, 16, "Invalid object name '" + s.table + "'.");
      return false;
    }
    std::string columns;
    for (const std::string& column : s.columns) {
      if (!SameName(column, "con_backup") && !SameName(column, "con_id")) {
        Error(tokens, 207, 16, "Invalid column name '" + column + "'.");
        return false;
      }
      columns += (columns.empty() ? "" : ",") + column;
    }
    tokens.Done(more | tds::kDoneCount, 0xC5, 1);
    server_.Record("update " + s.tableName + " " + columns);
    return true;
  }

  TdsStandin& server_;
  int fd_;
  std::uint32_t version_ = 0x74000004u;
  std::size_t packetSize_ = 4096;
  std::string database_ = "master";
};

TdsStandin::TdsStandin(TdsStandinOptions options) : options_(std::move(options)) {}

TdsStandin::~TdsStandin() { Stop(); }

void TdsStandin::Start(std::uint16_t port) {
  if (listenFd_ >= 0) throw std::runtime_error("stand-in already started");
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  listenFd_ = test::ListenOnLoopback(port);
  if (listenFd_ < 0) {
    std::string reason = std::strerror(errno);
    Stop();
    throw std::runtime_error("stand-in cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + reason);
  }
  port_ = port;
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void TdsStandin::AcceptLoop() {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
  while (!stopping_) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    sessions_.emplace_back([this, fd] { Session(*this, fd).Run(); });
  }
}

void TdsStandin::Stop() {
  stopping_ = true;
  if (wakeFds_[1] >= 0) {
    char c = 0;
    [[maybe_unused]] ssize_t n = ::write(wakeFds_[1], &c, 1);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  std::list<std::thread> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions.swap(sessions_);
  }
  for (std::thread& t : sessions) t.join();
  for (int* fd : {&listenFd_, &wakeFds_[0], &wakeFds_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void TdsStandin::SetOptions(TdsStandinOptions options) {
  std::lock_guard lock(mutex_);
  options_ = std::move(options);
}

TdsStandinOptions TdsStandin::Options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

std::vector<std::string> TdsStandin::Journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

void TdsStandin::Record(const std::string& line) {
  std::lock_guard lock(mutex_);
  journal_.push_back(line);
  if (!options_.journalPath.empty()) {
    std::ofstream(options_.journalPath, std::ios::app) << line << '\n' << std::flush;
  }
}

}  // namespace ridola
