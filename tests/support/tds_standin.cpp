#include "tests/support/tds_standin.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "common/text_encoding.h"
#include "tests/support/loopback.h"
#include "tests/support/tds_sql.h"
#include "tests/support/tds_wire.h"

namespace ridola {
namespace {

constexpr const char* kServerName = "STANDIN";
constexpr std::size_t kMaxMessage = 16u << 20;
constexpr std::uint64_t kPage = 8192;
// A new database's files, as the server makes them by default.
constexpr std::uint64_t kDefaultFileSize = 8u << 20;

bool SameName(const std::string& a, const std::string& b) { return SameTextAscii(a, b); }

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, name); });
}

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

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file to read that cannot be opened: a missing file in an existing
// folder is error 2, a missing folder error 3.
std::string ReadOpenError(int error, const std::string& path) {
  if (error == ENOENT && IsFolder(Folder(path))) return "2(The system cannot find the file specified.)";
  return OperatingSystemError(error);
}

// Whether `path` lies in one of the folders the server may not use.
bool Denied(const std::string& path, const TdsStandinOptions& options) {
  for (std::string folder : options.deniedFolders) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/') {
      return true;
    }
  }
  return false;
}

// open(2) as the server's account: a denied folder is EACCES.
int OpenAs(const std::string& path, int flags, const TdsStandinOptions& options, mode_t mode = 0644) {
  if (Denied(path, options)) {
    errno = EACCES;
    return -1;
  }
  return ::open(path.c_str(), flags, mode);
}

std::uint64_t Pages(std::uint64_t bytes) { return (bytes + kPage - 1) / kPage; }

// "0.046 seconds (61.311 MB/sec)" of the server's closing message.
std::string Rate(std::uint64_t bytes, std::chrono::steady_clock::duration took) {
  const double seconds = std::max(0.001, std::chrono::duration<double>(took).count());
  char text[64];
  std::snprintf(text, sizeof text, "%.3f seconds (%.3f MB/sec)", seconds, bytes / 1048576.0 / seconds);
  return text;
}

// Closes a descriptor on every path.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The version's "major.minor" as one number: 10.50 -> 1050.
int MajorMinor(const std::string& version) {
  int major = 0, minor = 0;
  std::sscanf(version.c_str(), "%d.%d", &major, &minor);
  return major * 100 + minor;
}

}  // namespace

const char* TdsFaultName(TdsFault fault) {
  switch (fault) {
    case TdsFault::Stall: return "stall";
    case TdsFault::Drop: return "drop";
    case TdsFault::DropMidReply: return "drop-mid-reply";
    case TdsFault::Hang: return "hang";
    case TdsFault::None: break;
  }
  return "none";
}

bool ParseTdsFault(const std::string& name, TdsFault& fault) {
  for (TdsFault f : {TdsFault::None, TdsFault::Stall, TdsFault::Drop, TdsFault::DropMidReply, TdsFault::Hang}) {
    if (name == TdsFaultName(f)) {
      fault = f;
      return true;
    }
  }
  return false;
}

ServerEdition ServerEdition::Express() { return {"Express Edition (64-bit)", 4, "16.0.1000.6"}; }
ServerEdition ServerEdition::Web() { return {"Web Edition (64-bit)", 2, "16.0.1000.6"}; }
ServerEdition ServerEdition::Standard() { return {"Standard Edition (64-bit)", 2, "16.0.1000.6"}; }
ServerEdition ServerEdition::Enterprise() { return {"Enterprise Edition (64-bit)", 3, "16.0.1000.6"}; }
ServerEdition ServerEdition::Developer() { return {"Developer Edition (64-bit)", 3, "16.0.1000.6"}; }

bool ServerEdition::CompressesBackups() const {
  if (edition.rfind("Express", 0) == 0 || edition.rfind("Web", 0) == 0) return false;
  const int version = MajorMinor(productVersion);
  return edition.rfind("Standard", 0) == 0 ? version >= 1050 : version >= 1000;
}

bool ParseServerEdition(const std::string& name, ServerEdition& edition) {
  const std::pair<const char*, ServerEdition> editions[] = {
      {"express", ServerEdition::Express()},     {"web", ServerEdition::Web()},
      {"standard", ServerEdition::Standard()},   {"enterprise", ServerEdition::Enterprise()},
      {"developer", ServerEdition::Developer()},
  };
  for (const auto& [n, e] : editions) {
    if (name == n) {
      edition = e;
      return true;
    }
  }
  return false;
}

const char* TdsStandin::BackupSetMagic() { return tds::BackupSetMagic(); }

// One client connection, served on its own thread.
class TdsStandin::Session {
 public:
  Session(TdsStandin& server, int fd) : server_(server), fd_(fd) {}
  ~Session() { server_.ForgetSession(this); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Run() {
    bool first = true;
    std::uint8_t type = 0;
    std::string payload;
    while (Read(type, payload, -1) == Got::Message) {
      TdsStandinOptions options = server_.Options();
      if (first && options.loginFault != TdsFault::None) {
        server_.Record(std::string("fault ") + TdsFaultName(options.loginFault));
        if (options.loginFault == TdsFault::Stall || options.loginFault == TdsFault::Hang) StallUntilClosed();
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
  // How a statement ended: its errors are in the reply; a cancel or a
  // closed connection ends the whole batch.
  enum class Outcome { Done, Failed, Cancelled, Closed };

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

  // The reply to a batch goes out as it grows: what is written so far,
  // before the work goes on (the server flushes its progress messages so),
  // then the rest, ending the message.
  void Flush() {
    if (!streaming_ || out_.Bytes().empty()) return;
    Send(tds::FramePackets(tds::kReply, out_.Take(), packetSize_, false, &packetId_));
  }
  std::string FinishReply() {
    std::string bytes = tds::FramePackets(tds::kReply, out_.Take(), packetSize_, true, &packetId_);
    packetId_ = 1;
    return bytes;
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

  // Between steps of the work: waits `ms` (-1: until the client cancels)
  // and notices a cancel.
  Outcome Pause(int ms) {
    std::uint8_t type = 0;
    std::string next;
    const Got got = Read(type, next, ms);
    if (got == Got::Timeout) return Outcome::Done;
    if (got == Got::Message && type == tds::kAttention) return Outcome::Cancelled;
    return Outcome::Closed;  // gone, or a request in the middle of a reply
  }

  // A database that can be opened: known and not half-restored.
  bool Usable(const std::string& name) const {
    if (SameName(name, "master")) return true;
    Database d;
    return server_.FindDatabase(name, d) && !d.restoring;
  }

  void Error(int number, std::uint8_t state, std::uint8_t severity, const std::string& text) {
    server_.Record("error " + std::to_string(number) + " " + text);
    out_.Message(true, number, state, severity, text, kServerName);
  }
  void Info(int number, std::uint8_t state, const std::string& text) {
    out_.Message(false, number, state, 0, text, kServerName);
  }
  void Abnormal(const std::string& statement) { Error(3013, 1, 16, statement + " is terminating abnormally."); }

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
    out_ = tds::TokenWriter(version_);
    bool credentials = SameName(login.userName, options.user) && login.password == options.password;
    if (!credentials || !Usable(database)) {
      server_.Record("login refused " + login.userName);
      if (credentials) {
        Error(4060, 1, 11, "Cannot open database \"" + database + "\" requested by the login. The login failed.");
      }
      Error(18456, 1, 14, "Login failed for user '" + login.userName + "'.");
      out_.Done(tds::kDoneError, 0, 0);
      Send(FinishReply());
      return false;
    }
    SetDatabase(database);
    tds::TokenWriter tokens(version_);
    tokens.EnvChange(1, database_, "master");
    tokens.Message(false, 5701, 2, 0, "Changed database context to '" + database_ + "'.", kServerName);
    tokens.CollationChange();
    tokens.EnvChange(2, "us_english", "");
    tokens.Message(false, 5703, 1, 0, "Changed language setting to us_english.", kServerName);
    tokens.LoginAck("Ridola SQL stand-in");
    tokens.EnvChange(4, std::to_string(packetSize_), std::to_string(packetSize_));
    tokens.Done(tds::kDoneFinal, 0, 0);
    user_ = login.userName;
    server_.Record("login " + login.userName + " " + database_);
    SendReply(tokens);
    return true;
  }

  void SetDatabase(const std::string& name) {
    database_ = name;
    server_.SetSessionDatabase(this, name);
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
      const Outcome waited = Pause(options.replyDelayMs);
      if (waited == Outcome::Closed) return false;
      if (waited == Outcome::Cancelled) {
        server_.Record("cancel");
        SendAttentionAck();
        return true;
      }
    }
    out_ = tds::TokenWriter(version_);
    packetId_ = 1;
    // Half an answer only makes sense of an answer held back whole.
    streaming_ = fault != TdsFault::DropMidReply;
    hang_ = fault == TdsFault::Hang;
    const Outcome outcome = Execute(sql, options);
    if (outcome == Outcome::Closed) return false;
    if (outcome == Outcome::Cancelled) {
      // What was not sent yet is dropped; the cancel is confirmed.
      server_.Record("cancel");
      out_.Take();
      out_.Done(tds::kDoneAttention, 0, 0);
    }
    const std::string bytes = FinishReply();
    if (fault == TdsFault::DropMidReply) {
      Send(bytes.substr(0, bytes.size() / 2));
      return false;
    }
    Send(bytes);
    return true;
  }

  Outcome Execute(const std::string& sql, const TdsStandinOptions& options) {
    tds::SqlBatch batch = tds::ParseBatch(sql);
    if (!batch.ok) {
      Error(batch.error.number, 1, 15, batch.error.text);
      out_.Done(tds::kDoneError, 0, 0);
      return Outcome::Failed;
    }
    for (std::size_t i = 0; i < batch.statements.size(); ++i) {
      const tds::SqlStatement& s = batch.statements[i];
      std::uint16_t more = i + 1 < batch.statements.size() ? tds::kDoneMore : tds::kDoneFinal;
      using Kind = tds::SqlStatement::Kind;
      // A hang in a statement without progress comes before its answer.
      if (hang_ && s.kind != Kind::Restore && s.kind != Kind::Verify && s.kind != Kind::Backup) {
        const Outcome o = Pause(-1);
        if (o != Outcome::Done) return o;
      }
      Outcome o = Outcome::Done;
      switch (s.kind) {
        case Kind::Set: out_.Done(more, 0xBE, 0); break;
        case Kind::Use: o = Use(s, more); break;
        case Kind::Backup: o = Backup(s, options, more); break;
        case Kind::Verify: o = Verify(s, options, more); break;
        case Kind::FileList: o = FileList(s, options, more); break;
        case Kind::HeaderList: o = HeaderList(s, options, more); break;
        case Kind::Restore: o = Restore(s, options, more); break;
        case Kind::CheckDb: o = CheckDb(s, options, more); break;
        case Kind::Drop: o = Drop(s, options, more); break;
        case Kind::Select: o = Select(s, options, more); break;
        case Kind::Update: o = Update(s, options, more); break;
      }
      if (o == Outcome::Failed) out_.Done(tds::kDoneError, 0, 0);
      if (o != Outcome::Done) return o;
    }
    if (batch.statements.empty()) out_.Done(tds::kDoneFinal, 0, 0);
    return Outcome::Done;
  }

  // Does a statement's work in steps, as the server reports it: `work`
  // takes it to the given percent. With STATS every step ends with the
  // server's "n percent processed."; without, ten silent steps. A cancel
  // between steps ends the work.
  Outcome Progress(int stats, const TdsStandinOptions& options, const std::function<bool(int)>& work) {
    const int step = stats > 0 ? stats : 10;
    std::vector<int> points;
    for (int p = step; p < 100; p += step) points.push_back(p);
    points.push_back(100);
    bool hung = false;
    for (int percent : points) {
      if (!work(percent)) return Outcome::Failed;
      if (stats > 0) {
        Info(3211, 1, std::to_string(percent) + " percent processed.");
        out_.Done(tds::kDoneMore, 0, 0);
        Flush();
      }
      if (hang_ && !hung && percent >= options.hangAtPercent) {
        hung = true;
        const Outcome o = Pause(-1);
        if (o != Outcome::Done) return o;
      }
      const Outcome o = Pause(options.progressStepMs);
      if (o != Outcome::Done) return o;
    }
    return Outcome::Done;
  }

  Outcome Use(const tds::SqlStatement& s, std::uint16_t more) {
    Database d;
    if (!SameName(s.database, "master") && !server_.FindDatabase(s.database, d)) {
      Error(911, 1, 16, "Database '" + s.database + "' does not exist. Make sure that the name is entered correctly.");
      return Outcome::Failed;
    }
    if (d.restoring) {
      Error(927, 2, 14, "Database '" + d.name + "' cannot be opened. It is in the middle of a restore.");
      return Outcome::Failed;
    }
    out_.EnvChange(1, s.database, database_);
    SetDatabase(s.database);
    Info(5701, 1, "Changed database context to '" + database_ + "'.");
    out_.Done(more, 0xE2, 0);
    return Outcome::Done;
  }

  Outcome Backup(const tds::SqlStatement& s, const TdsStandinOptions& options, std::uint16_t more) {
    const std::string statement = "BACKUP DATABASE";
    Database d;
    if (!server_.FindDatabase(s.database, d)) {
      if (SameName(s.database, "master")) {
        d = Database{"master", {{"master", 'D', options.defaultDataPath + "master.mdf", 4u << 20}}};
      } else {
        Error(911, 1, 16,
              "Database '" + s.database + "' does not exist. Make sure that the name is entered correctly.");
        Abnormal(statement);
        return Outcome::Failed;
      }
    }
    if (d.restoring) {
      Error(927, 2, 14, "Database '" + d.name + "' cannot be opened. It is in the middle of a restore.");
      Abnormal(statement);
      return Outcome::Failed;
    }
    if (s.compression && !options.edition.CompressesBackups()) {
      Error(1844, 1, 16, "BACKUP DATABASE WITH COMPRESSION is not supported on " + options.edition.edition + ".");
      Abnormal(statement);
      return Outcome::Failed;
    }
    Fd file(OpenAs(s.disk, O_RDWR | O_CREAT | O_CLOEXEC, options));
    if (file.fd < 0) {
      Error(3201, 1, 16,
            "Cannot open backup device '" + s.disk + "'. Operating system error " + OperatingSystemError(errno) + ".");
      Abnormal(statement);
      return Outcome::Failed;
    }
    // A file's sets are compressed or not as its first one is: INIT
    // overwrites the sets but keeps that, only FORMAT starts afresh.
    const std::vector<tds::BackupSet> existing =
        s.format ? std::vector<tds::BackupSet>{} : tds::ListBackupSets(file.fd);
    bool compressed = s.compression;
    if (!existing.empty()) {
      const bool media = existing.front().compressed;
      if ((s.compression && !media) || (s.noCompression && media)) {
        const std::string asked = s.compression ? "COMPRESSION" : "NO_COMPRESSION";
        const std::string other = s.compression ? "NO_COMPRESSION" : "COMPRESSION";
        Error(3098, 2, 16,
              "The backup cannot be performed because '" + asked +
                  "' was requested after the media was formatted with an incompatible structure. To append to this "
                  "media set, either omit '" +
                  asked + "' or specify '" + other +
                  "'. Alternatively, you can create a new media set by using WITH FORMAT in your BACKUP statement. "
                  "If you use WITH FORMAT on an existing media set, all its backup sets will be overwritten.");
        Abnormal(statement);
        return Outcome::Failed;
      }
      compressed = media;
    }
    if (s.overwrite && ::ftruncate(file.fd, 0) != 0) {
      Error(3201, 1, 16,
            "Cannot open backup device '" + s.disk + "'. Operating system error " + OperatingSystemError(errno) + ".");
      Abnormal(statement);
      return Outcome::Failed;
    }
    if (s.checksum && options.pageChecksumFault) {
      Error(3043, 1, 16, "BACKUP '" + s.database + "' detected an error on page (1:153) in file '" + s.disk + "'.");
      Abnormal(statement);
      return Outcome::Failed;
    }
    tds::BackupSet set;
    set.database = d.name;
    set.position = tds::CountBackupSets(file.fd) + 1;
    set.time = std::time(nullptr);
    set.compressed = compressed;
    set.checksums = s.checksum;
    set.damaged = d.damaged;
    set.user = user_;
    set.backupSize = std::max<std::size_t>(options.backupSetSize, 256);
    set.files = d.files;
    // A compressed backup is smaller, as the server's would be.
    const std::size_t setSize =
        std::max<std::size_t>(compressed ? options.backupSetSize / 4 : options.backupSetSize, 256);
    const auto started = std::chrono::steady_clock::now();
    tds::BackupSetWriter writer(file.fd, set, setSize);
    int writeError = writer.Started() ? 0 : errno;
    const Outcome o = Progress(s.stats, options, [&](int percent) {
      if (writeError == 0 && !writer.Write(writer.BodySize() * percent / 100 - writer.Done())) writeError = errno;
      return writeError == 0;
    });
    if (o == Outcome::Cancelled || o == Outcome::Closed) {
      // A backup broken off leaves the file as it was.
      writer.Undo();
      return o;
    }
    if (writeError == 0 && !writer.Finish()) writeError = errno;
    if (writeError != 0) {
      Error(3202, 1, 16, "Write on \"" + s.disk + "\" failed: " + OperatingSystemError(writeError));
      Abnormal(statement);
      return Outcome::Failed;
    }
    const std::uint64_t pages = Pages(setSize);
    Info(4035, 1,
         "Processed " + std::to_string(pages) + " pages for database '" + d.name + "', file '" +
             (d.files.empty() ? d.name : d.files.front().logicalName) + "' on file " + std::to_string(set.position) +
             ".");
    Info(3014, 1,
         "BACKUP DATABASE successfully processed " + std::to_string(pages) + " pages in " +
             Rate(setSize, std::chrono::steady_clock::now() - started) + ".");
    out_.Done(more, 0xD5, 0);
    server_.Record("backup " + s.database + " " + s.disk);
    return Outcome::Done;
  }

  // Opens a backup file and finds the set a statement names; false with
  // the server's errors written when it cannot.
  bool OpenSet(const tds::SqlStatement& s, const TdsStandinOptions& options, const std::string& statement,
               std::unique_ptr<Fd>& file, tds::BackupSet& set) {
    file = std::make_unique<Fd>(OpenAs(s.disk, O_RDONLY | O_CLOEXEC, options));
    if (file->fd < 0) {
      Error(3201, 2, 16,
            "Cannot open backup device '" + s.disk + "'. Operating system error " + ReadOpenError(errno, s.disk) + ".");
      Abnormal(statement);
      return false;
    }
    const tds::SetLookup found = options.verifyFault == VerifyFault::BadMedia
                                     ? tds::SetLookup::NotASet
                                     : tds::FindBackupSet(file->fd, s.file, set);
    if (found == tds::SetLookup::Missing) {
      Error(4038, 1, 16, "Cannot find file ID " + std::to_string(s.file) + " on device '" + s.disk + "'.");
      Abnormal(statement);
      return false;
    }
    if (found == tds::SetLookup::NotASet) {
      Error(3241, 0, 16,
            "The media family on device '" + s.disk +
                "' is incorrectly formed. SQL Server cannot process this media family.");
      Abnormal(statement);
      return false;
    }
    return true;
  }

  Outcome Verify(const tds::SqlStatement& s, const TdsStandinOptions& options, std::uint16_t more) {
    const std::string statement = "VERIFY DATABASE";
    std::unique_ptr<Fd> file;
    tds::BackupSet set;
    if (!OpenSet(s, options, statement, file, set)) return Outcome::Failed;
    tds::BackupSetReader reader(file->fd, set);
    tds::BackupSetReader::Result read = tds::BackupSetReader::Result::Ok;
    const Outcome o = Progress(s.stats, options, [&](int percent) {
      read = reader.Read(set.bodySize * percent / 100 - reader.Done());
      return read == tds::BackupSetReader::Result::Ok;
    });
    if (o == Outcome::Cancelled || o == Outcome::Closed) return o;
    if (read == tds::BackupSetReader::Result::Ok) read = reader.Finish();
    if (read == tds::BackupSetReader::Result::Truncated) {
      Error(3203, 1, 16, "Read on \"" + s.disk + "\" failed: 38(Reached the end of the file.)");
      Abnormal(statement);
      return Outcome::Failed;
    }
    if (read != tds::BackupSetReader::Result::Ok || options.verifyFault == VerifyFault::Damaged) {
      Error(3189, 1, 16, "Damage to the backup set was detected.");
      Abnormal(statement);
      return Outcome::Failed;
    }
    Info(3262, 1, "The backup set on file " + std::to_string(s.file) + " is valid.");
    out_.Done(more, 0xFD, 0);
    server_.Record("verify " + s.disk);
    return Outcome::Done;
  }

  Outcome FileList(const tds::SqlStatement& s, const TdsStandinOptions& options, std::uint16_t more) {
    std::unique_ptr<Fd> file;
    tds::BackupSet set;
    if (!OpenSet(s, options, "RESTORE FILELIST", file, set)) return Outcome::Failed;
    using tds::Column;
    using tds::ColumnType;
    using tds::Value;
    const std::vector<Column> columns = {
        {"LogicalName", ColumnType::NVarChar, 128},
        {"PhysicalName", ColumnType::NVarChar, 260},
        {"Type", ColumnType::Char, 1},
        {"FileGroupName", ColumnType::NVarChar, 128, 0, true},
        {"Size", ColumnType::Numeric, 0, 20},
        {"MaxSize", ColumnType::Numeric, 0, 20},
        {"FileID", ColumnType::BigInt},
        {"CreateLSN", ColumnType::Numeric, 0, 25},
        {"DropLSN", ColumnType::Numeric, 0, 25, true},
        {"UniqueID", ColumnType::UniqueIdentifier},
        {"ReadOnlyLSN", ColumnType::Numeric, 0, 25, true},
        {"ReadWriteLSN", ColumnType::Numeric, 0, 25, true},
        {"BackupSizeInBytes", ColumnType::BigInt},
        {"SourceBlockSize", ColumnType::Int},
        {"FileGroupID", ColumnType::Int},
        {"LogGroupGUID", ColumnType::UniqueIdentifier, 0, 0, true},
        {"DifferentialBaseLSN", ColumnType::Numeric, 0, 25, true},
        {"DifferentialBaseGUID", ColumnType::UniqueIdentifier, 0, 0, true},
        {"IsReadOnly", ColumnType::Bit},
        {"IsPresent", ColumnType::Bit},
        {"TDEThumbprint", ColumnType::VarBinary, 32, 0, true},
        {"SnapshotURL", ColumnType::NVarChar, 360, 0, true},
    };
    out_.ColumnMetadata(columns);
    std::uint64_t fileId = 0;
    for (const tds::DatabaseFile& f : set.files) {
      ++fileId;
      const bool data = f.type == 'D';
      std::string guid(16, '\0');
      for (std::size_t i = 0; i < f.logicalName.size(); ++i) guid[i % 16] ^= f.logicalName[i];
      guid[15] = static_cast<char>(fileId);
      out_.Row(columns, {
                            Value::Text(f.logicalName),
                            Value::Text(f.physicalName),
                            Value::Text(std::string(1, f.type)),
                            data ? Value::Text("PRIMARY") : Value::Null(),
                            Value::Number(f.size),
                            Value::Number(data ? 35184372080640ull : 2199023255552ull),
                            Value::Number(fileId),
                            Value::Number(0),
                            Value::Null(),
                            Value::Bytes(guid),
                            Value::Null(),
                            Value::Null(),
                            Value::Number(data ? set.bodySize : 0),
                            Value::Number(4096),
                            Value::Number(data ? 1 : 0),
                            Value::Null(),
                            Value::Number(0),
                            data ? Value::Bytes(std::string(16, '\x5A')) : Value::Null(),
                            Value::Number(0),
                            Value::Number(1),
                            Value::Null(),
                            Value::Null(),
                        });
    }
    out_.Done(more | tds::kDoneCount, tds::kCommandSelect, fileId);
    server_.Record("filelist " + s.disk);
    return Outcome::Done;
  }

  // The sets a file holds, one row each (or the one FILE = n names), with
  // the server's columns in its order.
  Outcome HeaderList(const tds::SqlStatement& s, const TdsStandinOptions& options, std::uint16_t more) {
    const std::string statement = "RESTORE HEADERONLY";
    Fd file(OpenAs(s.disk, O_RDONLY | O_CLOEXEC, options));
    if (file.fd < 0) {
      Error(3201, 2, 16,
            "Cannot open backup device '" + s.disk + "'. Operating system error " + ReadOpenError(errno, s.disk) + ".");
      Abnormal(statement);
      return Outcome::Failed;
    }
    std::vector<tds::BackupSet> sets;
    if (options.verifyFault != VerifyFault::BadMedia) sets = tds::ListBackupSets(file.fd);
    if (sets.empty()) {
      Error(3241, 0, 16,
            "The media family on device '" + s.disk +
                "' is incorrectly formed. SQL Server cannot process this media family.");
      Abnormal(statement);
      return Outcome::Failed;
    }
    if (s.fileGiven && s.file > static_cast<int>(sets.size())) {
      Error(4038, 1, 16, "Cannot find file ID " + std::to_string(s.file) + " on device '" + s.disk + "'.");
      Abnormal(statement);
      return Outcome::Failed;
    }
    using tds::Column;
    using tds::ColumnType;
    using tds::Value;
    auto text = [](const char* name, std::uint16_t length) {
      return Column{name, ColumnType::NVarChar, length, 0, true};
    };
    auto typed = [](const char* name, ColumnType type) { return Column{name, type, 0, 0, true}; };
    auto number = [](const char* name, std::uint8_t precision) {
      return Column{name, ColumnType::Numeric, 0, precision, true};
    };
    const std::vector<Column> columns = {
        text("BackupName", 128),
        text("BackupDescription", 255),
        typed("BackupType", ColumnType::SmallInt),
        typed("ExpirationDate", ColumnType::DateTime),
        typed("Compressed", ColumnType::Bit),
        typed("Position", ColumnType::SmallInt),
        typed("DeviceType", ColumnType::TinyInt),
        text("UserName", 128),
        text("ServerName", 128),
        text("DatabaseName", 128),
        typed("DatabaseVersion", ColumnType::Int),
        typed("DatabaseCreationDate", ColumnType::DateTime),
        number("BackupSize", 20),
        number("FirstLSN", 25),
        number("LastLSN", 25),
        number("CheckpointLSN", 25),
        number("DatabaseBackupLSN", 25),
        typed("BackupStartDate", ColumnType::DateTime),
        typed("BackupFinishDate", ColumnType::DateTime),
        typed("SortOrder", ColumnType::SmallInt),
        typed("CodePage", ColumnType::SmallInt),
        typed("UnicodeLocaleId", ColumnType::Int),
        typed("UnicodeComparisonStyle", ColumnType::Int),
        typed("CompatibilityLevel", ColumnType::TinyInt),
        typed("SoftwareVendorId", ColumnType::Int),
        typed("SoftwareVersionMajor", ColumnType::Int),
        typed("SoftwareVersionMinor", ColumnType::Int),
        typed("SoftwareVersionBuild", ColumnType::Int),
        text("MachineName", 128),
        typed("Flags", ColumnType::Int),
        typed("BindingID", ColumnType::UniqueIdentifier),
        typed("RecoveryForkID", ColumnType::UniqueIdentifier),
        text("Collation", 128),
        typed("FamilyGUID", ColumnType::UniqueIdentifier),
        typed("HasBulkLoggedData", ColumnType::Bit),
        typed("IsSnapshot", ColumnType::Bit),
        typed("IsReadOnly", ColumnType::Bit),
        typed("IsSingleUser", ColumnType::Bit),
        typed("HasBackupChecksums", ColumnType::Bit),
        typed("IsDamaged", ColumnType::Bit),
        typed("BeginsLogChain", ColumnType::Bit),
        typed("HasIncompleteMetaData", ColumnType::Bit),
        typed("IsForceOffline", ColumnType::Bit),
        typed("IsCopyOnly", ColumnType::Bit),
        typed("FirstRecoveryForkID", ColumnType::UniqueIdentifier),
        number("ForkPointLSN", 25),
        text("RecoveryModel", 60),
        number("DifferentialBaseLSN", 25),
        typed("DifferentialBaseGUID", ColumnType::UniqueIdentifier),
        text("BackupTypeDescription", 60),
        typed("BackupSetGUID", ColumnType::UniqueIdentifier),
        typed("CompressedBackupSize", ColumnType::BigInt),
        typed("containment", ColumnType::TinyInt),
        text("KeyAlgorithm", 32),
        Column{"EncryptorThumbprint", ColumnType::VarBinary, 20, 0, true},
        text("EncryptorType", 32),
    };
    out_.ColumnMetadata(columns);
    const int major = MajorMinor(options.edition.productVersion) / 100;
    std::uint64_t rows = 0;
    for (const tds::BackupSet& set : sets) {
      if (s.fileGiven && set.position != s.file) continue;
      ++rows;
      // Identifiers of the database and of the set, steady for a file.
      std::string family(16, '\0'), setGuid(16, '\0');
      for (std::size_t i = 0; i < set.database.size(); ++i) family[i % 16] ^= set.database[i];
      setGuid = family;
      setGuid[15] = static_cast<char>(set.position);
      setGuid[14] = static_cast<char>(set.time);
      const std::uint64_t lsn = 37000000001600000ull + static_cast<std::uint64_t>(set.position) * 100000;
      const std::uint64_t setSize = set.bodyOffset + set.bodySize;  // close enough for one set
      out_.Row(columns, {
                            Value::Null(),
                            Value::Null(),
                            Value::Number(1),
                            Value::Null(),
                            Value::Number(set.compressed ? 1 : 0),
                            Value::Number(static_cast<std::uint64_t>(set.position)),
                            Value::Number(2),
                            Value::Text(set.user),
                            Value::Text(kServerName),
                            Value::Text(set.database),
                            Value::Number(957),
                            Value::Number(1577836800),  // 2020-01-01
                            Value::Number(set.backupSize),
                            Value::Number(lsn),
                            Value::Number(lsn + 5000),
                            Value::Number(lsn),
                            Value::Number(lsn - 100000),
                            Value::Number(static_cast<std::uint64_t>(set.time)),
                            Value::Number(static_cast<std::uint64_t>(set.time)),
                            Value::Number(0),
                            Value::Number(0),
                            Value::Number(1033),
                            Value::Number(196609),
                            Value::Number(160),
                            Value::Number(4608),
                            Value::Number(static_cast<std::uint64_t>(major)),
                            Value::Number(0),
                            Value::Number(1000),
                            Value::Text(kServerName),
                            Value::Number(set.checksums ? 16 : 0),
                            Value::Bytes(family),
                            Value::Bytes(family),
                            Value::Text("SQL_Latin1_General_CP1_CI_AS"),
                            Value::Bytes(family),
                            Value::Number(0),
                            Value::Number(0),
                            Value::Number(0),
                            Value::Number(0),
                            Value::Number(set.checksums ? 1 : 0),
                            Value::Number(0),
                            Value::Number(0),
                            Value::Number(0),
                            Value::Number(0),
                            Value::Number(0),
                            Value::Bytes(family),
                            Value::Null(),
                            Value::Text("SIMPLE"),
                            Value::Null(),
                            Value::Null(),
                            Value::Text("Database"),
                            Value::Bytes(setGuid),
                            Value::Number(set.compressed ? setSize : set.backupSize),
                            Value::Number(0),
                            Value::Null(),
                            Value::Null(),
                            Value::Null(),
                        });
    }
    out_.Done(more | tds::kDoneCount, tds::kCommandSelect, rows);
    return Outcome::Done;
  }

  Outcome Restore(const tds::SqlStatement& s, const TdsStandinOptions& options, std::uint16_t more) {
    const std::string statement = "RESTORE DATABASE";
    std::unique_ptr<Fd> file;
    tds::BackupSet set;
    if (!OpenSet(s, options, statement, file, set)) return Outcome::Failed;
    Database existing;
    const bool exists = server_.FindDatabase(s.database, existing);
    if (exists && SameName(database_, existing.name)) {
      Error(3102, 1, 16,
            "RESTORE cannot process database '" + existing.name +
                "' because it is in use by this session. It is recommended that the master database be used when "
                "performing this operation.");
      Abnormal(statement);
      return Outcome::Failed;
    }
    if (exists && (Listed(options.databasesInUse, existing.name) || server_.UsedByOthers(this, existing.name))) {
      Error(3101, 1, 16, "Exclusive access could not be obtained because the database is in use.");
      Abnormal(statement);
      return Outcome::Failed;
    }
    if (exists && !s.replace && !SameName(set.database, existing.name)) {
      Error(3154, 4, 16,
            "The backup set holds a backup of a database other than the existing '" + existing.name + "' database.");
      Abnormal(statement);
      return Outcome::Failed;
    }
    for (const auto& [logical, physical] : s.moves) {
      const bool known = std::any_of(set.files.begin(), set.files.end(),
                                     [&](const tds::DatabaseFile& f) { return SameName(f.logicalName, logical); });
      if (!known) {
        Error(3234, 2, 16,
              "Logical file '" + logical + "' is not part of database '" + s.database +
                  "'. Use RESTORE FILELISTONLY to list the logical file names.");
        Abnormal(statement);
        return Outcome::Failed;
      }
    }
    // Where each file goes: as moved, else where the existing database has
    // it, else where it was when the backup was made.
    std::vector<tds::DatabaseFile> planned = set.files;
    bool problems = false;
    const std::vector<Database> catalog = server_.Databases();
    for (tds::DatabaseFile& f : planned) {
      const std::string original = f.physicalName;
      for (const auto& [logical, physical] : s.moves) {
        if (SameName(logical, f.logicalName)) f.physicalName = physical;
      }
      if (f.physicalName == original && exists) {
        for (const tds::DatabaseFile& e : existing.files) {
          if (SameName(e.logicalName, f.logicalName)) f.physicalName = e.physicalName;
        }
      }
      const std::string folder = Folder(f.physicalName);
      std::string owner;
      for (const Database& d : catalog) {
        if (exists && SameName(d.name, existing.name)) continue;
        for (const tds::DatabaseFile& other : d.files) {
          if (other.physicalName == f.physicalName) owner = d.name;
        }
      }
      bool problem = true;
      if (!IsFolder(folder) || Denied(f.physicalName, options)) {
        Error(5133, 1, 16,
              "Directory lookup for the file \"" + f.physicalName + "\" failed with the operating system error " +
                  OperatingSystemError(IsFolder(folder) ? EACCES : ENOENT) + ".");
      } else if (::access(folder.c_str(), W_OK) != 0) {
        Error(5123, 1, 16,
              "CREATE FILE encountered operating system error " + OperatingSystemError(errno) +
                  " while attempting to open or create the physical file '" + f.physicalName + "'.");
      } else if (!owner.empty()) {
        Error(1834, 1, 16,
              "The file '" + f.physicalName + "' cannot be overwritten. It is being used by database '" + owner + "'.");
      } else if (!exists && !s.replace && ::access(f.physicalName.c_str(), F_OK) == 0) {
        Error(3142, 1, 16,
              "File \"" + f.logicalName + "\" cannot be restored over the existing \"" + f.physicalName +
                  "\". Reissue the RESTORE statement using WITH REPLACE to overwrite pre-existing files, or WITH "
                  "MOVE to identify an alternate location.");
      } else {
        problem = false;
      }
      if (problem) {
        problems = true;
        Error(3156, 3, 16,
              "File '" + f.logicalName + "' cannot be restored to '" + f.physicalName +
                  "'. Use WITH MOVE to identify a valid location for the file.");
      }
    }
    if (problems) {
      Error(3119, 1, 16,
            "Problems were identified while planning for the RESTORE statement. Previous messages provide "
            "details.");
      Abnormal(statement);
      return Outcome::Failed;
    }

    // From here the database is the restore's: left half-done, it stays
    // in the middle of a restore.
    Database target{exists ? existing.name : s.database, planned, true, set.damaged};
    server_.PutDatabase(target);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Fd>> files;
    for (const tds::DatabaseFile& f : planned) {
      files.push_back(
          std::make_unique<Fd>(::open(f.physicalName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)));
      if (files.back()->fd < 0) {
        Error(5123, 1, 16,
              "CREATE FILE encountered operating system error " + OperatingSystemError(errno) +
                  " while attempting to open or create the physical file '" + f.physicalName + "'.");
        Abnormal(statement);
        return Outcome::Failed;
      }
    }
    // The body goes into the first data file; the others get their name.
    int dataFd = -1;
    for (std::size_t i = 0; i < planned.size(); ++i) {
      if (planned[i].type == 'D' && dataFd < 0) {
        dataFd = files[i]->fd;
      } else {
        const std::string note = "RIDOLA STANDIN " + planned[i].logicalName + "\n";
        [[maybe_unused]] ssize_t n = ::write(files[i]->fd, note.data(), note.size());
      }
    }
    tds::BackupSetReader reader(file->fd, set);
    tds::BackupSetReader::Result read = tds::BackupSetReader::Result::Ok;
    bool damageFound = false;
    const Outcome o = Progress(s.stats, options, [&](int percent) {
      read = reader.Read(set.bodySize * percent / 100 - reader.Done(), dataFd);
      if (read != tds::BackupSetReader::Result::Ok) return false;
      if (options.verifyFault == VerifyFault::Damaged && percent >= 50) {
        damageFound = true;
        return false;
      }
      return true;
    });
    if (o == Outcome::Cancelled || o == Outcome::Closed) return o;
    if (o == Outcome::Done) read = reader.Finish();
    if (read == tds::BackupSetReader::Result::Truncated) {
      Error(3203, 1, 16, "Read on \"" + s.disk + "\" failed: 38(Reached the end of the file.)");
      Abnormal(statement);
      return Outcome::Failed;
    }
    if (damageFound || read != tds::BackupSetReader::Result::Ok) {
      const std::uint64_t page = Pages(reader.Done()) + 1;
      Error(3183, 2, 16,
            "RESTORE detected an error on page (1:" + std::to_string(page) + ") in database \"" + target.name +
                "\" as read from the backup set.");
      Abnormal(statement);
      return Outcome::Failed;
    }
    target.restoring = false;
    server_.PutDatabase(target);
    std::uint64_t total = 0;
    for (const tds::DatabaseFile& f : planned) {
      const std::uint64_t pages = f.type == 'D' ? Pages(set.bodySize) : 2;
      total += pages;
      Info(4035, 1,
           "Processed " + std::to_string(pages) + " pages for database '" + target.name + "', file '" + f.logicalName +
               "' on file " + std::to_string(s.file) + ".");
    }
    Info(3014, 1,
         "RESTORE DATABASE successfully processed " + std::to_string(total) + " pages in " +
             Rate(set.bodySize, std::chrono::steady_clock::now() - started) + ".");
    out_.Done(more, 0xD7, 0);
    server_.Record("restore " + target.name + " " + s.disk);
    return Outcome::Done;
  }

  Outcome CheckDb(const tds::SqlStatement& s, const TdsStandinOptions& options, std::uint16_t more) {
    const std::string name = s.database.empty() ? database_ : s.database;
    Database d;
    if (!SameName(name, "master") && !server_.FindDatabase(name, d)) {
      Error(2520, 11, 16,
            "Could not find database '" + name +
                "'. The database either does not exist, or was dropped before a statement tried to use it. Verify "
                "if the database exists by querying the sys.databases catalog view.");
      return Outcome::Failed;
    }
    if (SameName(name, "master")) d.name = "master";
    if (d.restoring) {
      Error(927, 2, 14, "Database '" + d.name + "' cannot be opened. It is in the middle of a restore.");
      return Outcome::Failed;
    }
    const bool damaged = d.damaged || Listed(options.damagedDatabases, d.name);
    if (!s.noInfoMessages) Info(2536, 1, "DBCC results for '" + d.name + "'.");
    if (damaged) {
      const std::string unit =
          "Object ID 2105058535, index ID 0, partition ID 72057594038910976, alloc unit ID "
          "72057594039828480 (type In-row data)";
      Error(8928, 1, 16, unit + ": Page (1:157) could not be processed. See other errors for details.");
      Error(8939, 98, 16,
            "Table error: " + unit +
                ", page (1:157). Test (IS_OFF (BUF_IOERR, pBUF->bstat)) failed. Values are "
                "133129 and -4.");
      Info(8990, 1,
           "CHECKDB found 0 allocation errors and 2 consistency errors in table 'constanten' (object ID "
           "2105058535).");
      Info(8989, 1, "CHECKDB found 0 allocation errors and 2 consistency errors in database '" + d.name + "'.");
      Info(8958, 1,
           "repair_allow_data_loss is the minimum repair level for the errors found by DBCC CHECKDB (" + d.name + ").");
      return Outcome::Failed;
    }
    if (!s.noInfoMessages) {
      Info(8989, 1, "CHECKDB found 0 allocation errors and 0 consistency errors in database '" + d.name + "'.");
      Info(2528, 1, "DBCC execution completed. If DBCC printed error messages, contact your system administrator.");
    }
    out_.Done(more, 0xE0, 0);
    server_.Record("checkdb " + d.name);
    return Outcome::Done;
  }

  Outcome Drop(const tds::SqlStatement& s, const TdsStandinOptions& options, std::uint16_t more) {
    for (const std::string& name : s.databases) {
      Database d;
      if (!server_.FindDatabase(name, d)) {
        if (s.ifExists) continue;
        Error(3701, 1, 11,
              "Cannot drop the database '" + name + "', because it does not exist or you do not have permission.");
        return Outcome::Failed;
      }
      if (SameName(database_, d.name) || Listed(options.databasesInUse, d.name) || server_.UsedByOthers(this, d.name)) {
        Error(3702, 3, 16, "Cannot drop database \"" + d.name + "\" because it is currently in use.");
        return Outcome::Failed;
      }
      server_.RemoveDatabase(d.name);
      // The server deletes the database's files with it.
      for (const tds::DatabaseFile& f : d.files) ::unlink(f.physicalName.c_str());
      server_.Record("drop " + d.name);
    }
    out_.Done(more, 0xD8, 0);
    return Outcome::Done;
  }

  // SERVERPROPERTY's answers: text, a number, or NULL for a name the server
  // does not know.
  static tds::Value Property(const std::string& name, const TdsStandinOptions& options) {
    using tds::Value;
    const std::string key = AsciiLower(name);
    const ServerEdition& e = options.edition;
    if (key == "edition") return Value::Text(e.edition);
    if (key == "engineedition") return Value::Number(static_cast<std::uint64_t>(e.engineEdition));
    if (key == "productversion") return Value::Text(e.productVersion);
    if (key == "productmajorversion") return Value::Text(std::to_string(MajorMinor(e.productVersion) / 100));
    if (key == "productlevel") return Value::Text("RTM");
    if (key == "instancedefaultdatapath") return Value::Text(options.defaultDataPath);
    if (key == "instancedefaultlogpath") return Value::Text(options.defaultLogPath);
    if (key == "machinename" || key == "servername") return Value::Text(kServerName);
    return Value::Null();
  }

  Outcome Select(const tds::SqlStatement& s, const TdsStandinOptions& options, std::uint16_t more) {
    using tds::Column;
    using tds::ColumnType;
    using tds::Value;
    std::vector<Column> columns;
    std::vector<Value> row;
    for (const tds::SelectItem& item : s.select) {
      Column c{item.alias, ColumnType::Variant, 0, 0, true};
      Value v = Property(item.property, options);
      if (item.castType == "int" || item.castType == "bigint" || item.castType == "smallint") {
        c.type = item.castType == "bigint" ? ColumnType::BigInt : ColumnType::Int;
        if (v.kind == Value::Kind::Text) {
          char* end = nullptr;
          const unsigned long long n = std::strtoull(v.text.c_str(), &end, 10);
          v = !v.text.empty() && *end == '\0' ? Value::Number(n) : Value::Null();
        }
      } else if (!item.castType.empty() && item.castType != "sql_variant") {
        c.type = ColumnType::NVarChar;
        c.length = item.castType == "sysname" ? 128
                   : item.castLength > 0      ? static_cast<std::uint16_t>(std::min(item.castLength, 4000))
                   : item.castLength < 0      ? 4000
                                              : 30;
        if (v.kind == Value::Kind::Number) v = Value::Text(std::to_string(v.number));
      }
      columns.push_back(c);
      row.push_back(v);
    }
    out_.ColumnMetadata(columns);
    const int rows = std::max(options.selectRows, 1);
    for (int i = 0; i < rows; ++i) {
      out_.Row(columns, row);
      // A big answer goes out as it grows, as the server's does.
      if (i % 256 == 255) Flush();
    }
    out_.Done(more | tds::kDoneCount, tds::kCommandSelect, static_cast<std::uint64_t>(rows));
    return Outcome::Done;
  }

  Outcome Update(const tds::SqlStatement& s, const TdsStandinOptions& options, std::uint16_t more) {
    // constanten lives in the suite's databases, not in master.
    if (!options.constantenTable || !SameName(s.tableName, "constanten") || SameName(database_, "master")) {
      Error(208, 1, 16, "Invalid object name '" + s.table + "'.");
      return Outcome::Failed;
    }
    std::string columns;
    for (const std::string& column : s.columns) {
      if (!SameName(column, "con_backup") && !SameName(column, "con_id")) {
        Error(207, 1, 16, "Invalid column name '" + column + "'.");
        return Outcome::Failed;
      }
      columns += (columns.empty() ? "" : ",") + column;
    }
    out_.Done(more | tds::kDoneCount, 0xC5, 1);
    server_.Record("update " + s.tableName + " " + columns);
    return Outcome::Done;
  }

  TdsStandin& server_;
  int fd_;
  std::uint32_t version_ = 0x74000004u;
  std::size_t packetSize_ = 4096;
  std::string database_ = "master";
  std::string user_;
  tds::TokenWriter out_{0x74000004u};
  std::uint8_t packetId_ = 1;
  bool streaming_ = true;
  bool hang_ = false;
};

TdsStandin::TdsStandin(TdsStandinOptions options) : options_(std::move(options)) {
  for (const std::string& name : options_.databases) catalog_.push_back(DefaultDatabase(name, options_));
}

TdsStandin::~TdsStandin() { Stop(); }

TdsStandin::Database TdsStandin::DefaultDatabase(const std::string& name, const TdsStandinOptions& options) const {
  Database d;
  d.name = name;
  d.files = {{name, 'D', options.defaultDataPath + name + ".mdf", kDefaultFileSize},
             {name + "_log", 'L', options.defaultLogPath + name + "_log.ldf", kDefaultFileSize}};
  d.damaged = Listed(options.damagedDatabases, name);
  return d;
}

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
  // Databases newly listed appear, those no longer listed go; the rest
  // keep what restores and drops made of them.
  for (const std::string& name : options.databases) {
    const bool known =
        std::any_of(catalog_.begin(), catalog_.end(), [&](const Database& d) { return SameName(d.name, name); });
    if (!known && !Listed(options_.databases, name)) catalog_.push_back(DefaultDatabase(name, options));
  }
  for (const std::string& name : options_.databases) {
    if (Listed(options.databases, name)) continue;
    std::erase_if(catalog_, [&](const Database& d) { return SameName(d.name, name); });
  }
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

std::vector<TdsStandin::Database> TdsStandin::Databases() const {
  std::lock_guard lock(mutex_);
  return catalog_;
}

bool TdsStandin::FindDatabase(const std::string& name, Database& out) const {
  std::lock_guard lock(mutex_);
  for (const Database& d : catalog_) {
    if (SameName(d.name, name)) {
      out = d;
      return true;
    }
  }
  return false;
}

void TdsStandin::PutDatabase(const Database& database) {
  std::lock_guard lock(mutex_);
  for (Database& d : catalog_) {
    if (SameName(d.name, database.name)) {
      d = database;
      return;
    }
  }
  catalog_.push_back(database);
}

bool TdsStandin::RemoveDatabase(const std::string& name) {
  std::lock_guard lock(mutex_);
  return std::erase_if(catalog_, [&](const Database& d) { return SameName(d.name, name); }) > 0;
}

void TdsStandin::SetSessionDatabase(const void* session, const std::string& name) {
  std::lock_guard lock(mutex_);
  for (auto& [s, database] : sessionDatabases_) {
    if (s == session) {
      database = name;
      return;
    }
  }
  sessionDatabases_.emplace_back(session, name);
}

void TdsStandin::ForgetSession(const void* session) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessionDatabases_, [&](const auto& entry) { return entry.first == session; });
}

bool TdsStandin::UsedByOthers(const void* session, const std::string& name) const {
  std::lock_guard lock(mutex_);
  return std::any_of(sessionDatabases_.begin(), sessionDatabases_.end(),
                     [&](const auto& entry) { return entry.first != session && SameName(entry.second, name); });
}

void TdsStandin::Record(const std::string& line) {
  std::lock_guard lock(mutex_);
  journal_.push_back(line);
  if (!options_.journalPath.empty()) {
    std::ofstream(options_.journalPath, std::ios::app) << line << '\n' << std::flush;
  }
}

}  // namespace ridola
