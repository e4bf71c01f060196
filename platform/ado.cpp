#include "platform/ado.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/text_encoding.h"
#include "platform/odbc_connection_string.h"

namespace ridola {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

std::u16string Wide(const std::string& utf8) {
  std::string bytes = Utf8ToUtf16Le(utf8);
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  return out;
}

std::string Narrow(const SQLWCHAR* text, std::size_t units) {
  std::string bytes;
  for (std::size_t i = 0; i < units; ++i) {
    bytes.push_back(static_cast<char>(text[i] & 0xFF));
    bytes.push_back(static_cast<char>(text[i] >> 8));
  }
  return Utf16LeToUtf8(bytes);
}

struct Diagnostic {
  std::string state;
  int native = 0;
  std::string text;
};

// Whether a bracketed prefix names a driver manager, a driver or the data
// source, as the drivers this program uses write them.
bool DriverPrefix(std::string_view name) {
  static const std::string_view known[] = {"unixODBC", "Driver Manager", "FreeTDS", "Microsoft", "SQL Server"};
  for (std::string_view k : known)
    if (name == k) return true;
  return name.rfind("ODBC ", 0) == 0;  // "ODBC Driver 18 for SQL Server"
}

std::vector<Diagnostic> Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<Diagnostic> out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    std::vector<SQLWCHAR> text(1024);
    SQLRETURN r =
        SQLGetDiagRecW(type, handle, i, state, &native, text.data(), static_cast<SQLSMALLINT>(text.size()), &length);
    if (r == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
      text.resize(static_cast<std::size_t>(length) + 1);
      r = SQLGetDiagRecW(type, handle, i, state, &native, text.data(), static_cast<SQLSMALLINT>(text.size()), &length);
    }
    if (!SQL_SUCCEEDED(r)) break;
    std::size_t units =
        std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), text.size() - 1);
    out.push_back({Narrow(state, 5), static_cast<int>(native), ServerMessageText(Narrow(text.data(), units))});
  }
  return out;
}

bool IsInformation(const Diagnostic& d) { return d.state.rfind("01", 0) == 0; }

// The server's messages in order, without the informational ones and without
// the driver's own summary ("Unable to connect to data source") when the
// server said why. When no error names a cause, the driver's numbered notes
// stay: they do ("Unexpected EOF from the server").
EADOError ErrorFrom(SQLSMALLINT type, SQLHANDLE handle, const char* fallback) {
  std::vector<Diagnostic> all = Diagnostics(type, handle);
  bool anyError = false, anyServer = false;
  for (const Diagnostic& d : all) {
    anyError = anyError || !IsInformation(d);
    anyServer = anyServer || (!IsInformation(d) && d.native != 0);
  }
  std::vector<Diagnostic> kept;
  for (const Diagnostic& d : all) {
    if (anyError && IsInformation(d) && (anyServer || d.native == 0)) continue;
    if (anyServer && d.native == 0) continue;
    if (!kept.empty() && kept.back().text == d.text) continue;
    kept.push_back(d);
  }
  if (kept.empty()) return EADOError(fallback);
  std::string message;
  for (const Diagnostic& d : kept) {
    if (!message.empty()) message += "\n";
    message += d.text;
  }
  return EADOError(message, kept.front().state, kept.front().native);
}

// Whether the link to the server is gone (dropped, or no answer to a cancel).
bool LinkBroken(SQLHDBC dbc, const EADOError& e) {
  if (e.SqlState() == "08S01") return true;
  SQLUINTEGER dead = SQL_CD_FALSE;
  return SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE;
}

bool TimedOutOrCancelled(const EADOError& e) {
  return e.SqlState() == "HYT00" || e.SqlState() == "HYT01" || e.SqlState() == "HY008";
}

// The driver's words for a link that broke are often no more than "Unknown
// error": the first line says what happened, the driver's follow.
EADOError Lost(const char* what, const EADOError& e) {
  return EADOError(std::string(what) + "\n" + e.what(), e.SqlState(), e.NativeError());
}

// A login that failed without a word from the server and without running
// out of time: the link broke off before the server could answer.
bool LoginLinkBroken(const EADOError& e) { return e.SqlState() == "08001" && e.NativeError() == 0; }

std::vector<std::string> InstalledDrivers(SQLHENV env) {
  std::vector<std::string> out;
  SQLCHAR name[256];
  SQLCHAR attributes[1024];
  SQLSMALLINT nameLength = 0, attributesLength = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(
      SQLDrivers(env, direction, name, sizeof name, &nameLength, attributes, sizeof attributes, &attributesLength))) {
    out.emplace_back(reinterpret_cast<const char*>(name));
    direction = SQL_FETCH_NEXT;
  }
  return out;
}

struct Environment {
  SQLHENV env = SQL_NULL_HENV;
  Environment() {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
      throw EADOError("The ODBC driver manager cannot be initialised");
    }
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  ~Environment() { SQLFreeHandle(SQL_HANDLE_ENV, env); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
};

class Statement {
 public:
  explicit Statement(SQLHDBC dbc) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) {
      throw ErrorFrom(SQL_HANDLE_DBC, dbc, "The statement cannot be prepared");
    }
  }
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT get() const { return stmt_; }

 private:
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// How often the waiting thread wakes to fire OnWaiting: short enough that
// a window pumping there stays smooth.
constexpr std::chrono::milliseconds kWaitSlice{10};

EADOError Cancelled() { return EADOError(kOperationCancelled, "HY008"); }

// Beyond the driver's own time-out: room for it to give its own answer first.
std::chrono::seconds HardLimit(int timeoutSeconds) {
  return timeoutSeconds <= 0 ? std::chrono::seconds(0) : std::chrono::seconds(timeoutSeconds + 2);
}

// The server's messages that are no error, of the statement's last step.
std::vector<TADOInfoMessage> InformationOf(SQLHSTMT stmt) {
  std::vector<TADOInfoMessage> out;
  for (Diagnostic& d : Diagnostics(SQL_HANDLE_STMT, stmt)) {
    if (IsInformation(d) && d.native != 0) out.push_back({d.native, std::move(d.text)});
  }
  return out;
}

// One value as text, read in pieces; false for NULL.
bool ReadValue(SQLHSTMT stmt, SQLUSMALLINT column, std::string& value, std::size_t& budget) {
  std::u16string text;
  SQLWCHAR buffer[2048];
  for (;;) {
    SQLLEN length = 0;
    const SQLRETURN r = SQLGetData(stmt, column, SQL_C_WCHAR, buffer, sizeof buffer, &length);
    if (r == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(r)) throw ErrorFrom(SQL_HANDLE_STMT, stmt, "The statement failed");
    if (length == SQL_NULL_DATA) return false;
    const std::size_t room = sizeof buffer / sizeof buffer[0] - 1;
    const std::size_t units = length == SQL_NO_TOTAL || static_cast<std::size_t>(length) / 2 > room
                                  ? room
                                  : static_cast<std::size_t>(length) / 2;
    if (units * 2 > budget) throw EADOError(kRecordSetTooLarge);
    budget -= units * 2;
    text.append(reinterpret_cast<const char16_t*>(buffer), units);
    // Only a value cut at the buffer's end has more to come.
    const bool cut = length == SQL_NO_TOTAL || static_cast<std::size_t>(length) / 2 > room;
    if (r == SQL_SUCCESS || !cut) break;
  }
  value = Narrow(reinterpret_cast<const SQLWCHAR*>(text.data()), text.size());
  return true;
}

void ReadRows(SQLHSTMT stmt, SQLSMALLINT columns, TADORecordSet& out) {
  for (SQLSMALLINT c = 1; c <= columns; ++c) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeColW(stmt, static_cast<SQLUSMALLINT>(c), name, 256, &length, &type, &size, &digits, &nullable);
    out.Fields.push_back(
        Narrow(name, std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), 255)));
  }
  std::size_t budget = kMaxRecordSetBytes;
  for (;;) {
    const SQLRETURN f = SQLFetch(stmt);
    if (f == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(f)) throw ErrorFrom(SQL_HANDLE_STMT, stmt, "The statement failed");
    if (out.Rows.size() >= kMaxRecordSetRows) throw EADOError(kRecordSetTooLarge);
    std::vector<std::optional<std::string>>& row = out.Rows.emplace_back();
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
      std::string value;
      if (ReadValue(stmt, static_cast<SQLUSMALLINT>(c), value, budget)) {
        row.emplace_back(std::move(value));
      } else {
        row.emplace_back();
      }
    }
  }
}

}  // namespace

// "[FreeTDS][SQL Server]Login failed ..." -> "Login failed ...". The data
// source's "[SQL Server]" comes last: what follows it is the server's text,
// brackets and all.
std::string ServerMessageText(const std::string& diagnostic) {
  std::size_t at = 0;
  while (at < diagnostic.size() && diagnostic[at] == '[') {
    const std::size_t close = diagnostic.find(']', at);
    if (close == std::string::npos) break;
    const std::string_view name(diagnostic.data() + at + 1, close - at - 1);
    if (!DriverPrefix(name)) break;
    at = close + 1;
    if (name == "SQL Server") break;
  }
  return diagnostic.substr(at);
}

// The driver restarts its waits whenever a signal interrupts them, so a
// steady stream of signals would stretch its time-outs without end: every
// thread that calls into it blocks them all.
static std::thread StartWithSignalsBlocked(std::function<void()> work) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);  // the new thread inherits the mask
  try {
    std::thread started(std::move(work));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
}

// One login or statement in progress, shared by the waiting thread, the
// thread that runs it and Abort.
struct TADOConnection::Pending : std::enable_shared_from_this<TADOConnection::Pending> {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool cancelled = false;
  SQLHSTMT stmt = SQL_NULL_HSTMT;  // while a statement runs
  int cancelling = 0;              // SQLCancel calls still running on stmt
  std::condition_variable cancelSent;
  std::vector<TADOInfoMessage> messages;  // for the waiting thread to hand on

  void Post(std::vector<TADOInfoMessage> more) {
    if (more.empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    for (TADOInfoMessage& m : more) messages.push_back(std::move(m));
    finished.notify_all();
  }

  // Never waits for the server: when the cancel lands between two of the
  // running thread's driver calls the driver waits for the server's answer,
  // which a frozen server never gives, so the cancel is sent from a thread of
  // its own and the caller's wait stays bounded by the grace.
  void Cancel() {
    SQLHSTMT target = SQL_NULL_HSTMT;
    {
      std::lock_guard<std::mutex> lock(mutex);
      cancelled = true;
      if (stmt == SQL_NULL_HSTMT) return;
      target = stmt;
      ++cancelling;
    }
    auto send = [self = shared_from_this(), target] {
      SQLCancel(target);
      std::lock_guard<std::mutex> lock(self->mutex);
      --self->cancelling;
      self->cancelSent.notify_all();
    };
    try {
      StartWithSignalsBlocked(send).detach();
    } catch (const std::system_error&) {
      send();
    }
  }
  // The statement may be freed only when no cancel is still using it.
  void Forget() {
    std::unique_lock<std::mutex> lock(mutex);
    cancelSent.wait(lock, [this] { return cancelling == 0; });
    stmt = SQL_NULL_HSTMT;
  }
  bool Cancelled() {
    std::lock_guard<std::mutex> lock(mutex);
    return cancelled;
  }
};

struct TADOConnection::Handles {
  Environment environment;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;

  ~Handles() {
    if (connected) SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
};

// Runs `work` on a thread of its own with every signal blocked, and waits for
// it at most `limit` (zero: without end), firing OnWaiting every slice:
// whatever the driver does, the caller must get control back. After a
// cancel the wait lasts at most CancelGrace more. Returns false when it stopped waiting
// first: the work then finishes on its own, and must own everything it
// touches.
bool TADOConnection::Await(std::function<void()> work, std::chrono::seconds limit,
                           const std::shared_ptr<Pending>& pending) {
  std::thread worker = StartWithSignalsBlocked([pending, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->done = true;
    pending->finished.notify_all();
  });

  pending_ = pending;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  Clock::time_point giveUp = limit.count() == 0 ? Clock::time_point::max() : now + limit;
  Clock::time_point nextWaiting = now + kWaitSlice;
  bool graceStarted = false;
  bool inTime = true;
  std::exception_ptr waitingFailed;
  std::unique_lock<std::mutex> lock(pending->mutex);
  // A handler that throws ends the wait as a cancel does; no handler runs
  // after it.
  auto call = [&](const std::function<void()>& handler) {
    lock.unlock();
    try {
      handler();
    } catch (...) {
      waitingFailed = std::current_exception();
      pending->Cancel();
    }
    lock.lock();
  };
  for (;;) {
    if (pending->cancelled && !graceStarted) {
      graceStarted = true;
      giveUp = std::min(giveUp, Clock::now() + CancelGrace);
    }
    if (!pending->messages.empty()) {
      std::vector<TADOInfoMessage> messages = std::move(pending->messages);
      pending->messages.clear();
      for (const TADOInfoMessage& m : messages) {
        if (OnInfoMessage && !waitingFailed) call([&] { OnInfoMessage(m); });
      }
      continue;
    }
    if (pending->done) break;
    const Clock::time_point at = Clock::now();
    if (at >= giveUp) {
      inTime = false;
      break;
    }
    if (at >= nextWaiting) {
      nextWaiting = at + kWaitSlice;
      if (OnWaiting && !waitingFailed) call(OnWaiting);
      continue;
    }
    pending->finished.wait_until(lock, std::min(giveUp, nextWaiting),
                                 [&pending] { return pending->done || !pending->messages.empty(); });
  }
  lock.unlock();
  pending_.reset();
  if (inTime) {
    worker.join();
  } else {
    worker.detach();
  }
  if (waitingFailed) std::rethrow_exception(waitingFailed);
  return inTime;
}

void TADOConnection::RefuseWhenBusyOrAborted() const {
  if (aborted_) throw Cancelled();
  if (Busy()) throw EADOError("The connection is busy with another login or statement");
}

void TADOConnection::Abort() {
  aborted_ = true;
  if (pending_) pending_->Cancel();
}

void TADOConnection::Cancel() {
  if (pending_) pending_->Cancel();
}

const std::optional<std::string>& TADORecordSet::Value(std::size_t row, std::string_view field) const {
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    if (SameTextAscii(Fields[i], field)) {
      if (row >= Rows.size()) throw EADOError("The query has no row " + std::to_string(row + 1));
      return Rows[row][i];
    }
  }
  throw EADOError("The query has no field " + std::string(field));
}

TADOConnection::TADOConnection() = default;
TADOConnection::~TADOConnection() = default;

std::string TADOConnection::Driver() const {
  if (!driver_.empty()) return driver_;
  Environment environment;
  return ChooseSqlServerDriver(InstalledDrivers(environment.env));
}

void TADOConnection::Open() {
  if (Connected()) return;
  RefuseWhenBusyOrAborted();
  if (BeforeConnect) BeforeConnect();
  std::string odbc;
  int timeout = ConnectionTimeout;
  try {
    odbc = OdbcConnectionString(connectionString_, Driver());
    if (int fromString = ConnectTimeoutOf(connectionString_); fromString >= 0) timeout = fromString;
  } catch (const EConnectionStringError& e) {
    throw EADOError(e.what());
  }
  auto handles = std::make_unique<Handles>();
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, handles->environment.env, &handles->dbc))) {
    throw EADOError("The ODBC driver manager cannot make a connection");
  }
  SQLSetConnectAttr(handles->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout < 0 ? 0 : timeout)), 0);
  // The wide calls throughout: through the narrow ones the driver reads the
  // login's values in its own code page, so a password beyond ASCII would
  // not match.
  struct Attempt {
    std::unique_ptr<Handles> handles;
    std::u16string wide;
    std::exception_ptr error;
  };
  auto attempt = std::make_shared<Attempt>();
  attempt->handles = std::move(handles);
  attempt->wide = Wide(odbc);
  auto pending = std::make_shared<Pending>();
  const bool inTime = Await(
      [attempt] {
        SQLHDBC dbc = attempt->handles->dbc;
        SQLSMALLINT outLength = 0;
        SQLRETURN r = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(attempt->wide.data()),
                                        static_cast<SQLSMALLINT>(attempt->wide.size()), nullptr, 0, &outLength,
                                        SQL_DRIVER_NOPROMPT);
        if (SQL_SUCCEEDED(r)) {
          attempt->handles->connected = true;
        } else {
          EADOError e = ErrorFrom(SQL_HANDLE_DBC, dbc, "The connection to the database failed");
          attempt->error = std::make_exception_ptr(LoginLinkBroken(e) ? Lost(kLoginConnectionLost, e) : e);
        }
      },
      HardLimit(timeout), pending);
  // Too late: the attempt is left to end on its own and free its handles.
  if (!inTime) throw pending->cancelled ? Cancelled() : EADOError("Login timeout expired", "HYT00");
  if (attempt->error) {
    if (pending->cancelled) throw Cancelled();
    std::rethrow_exception(attempt->error);
  }
  // A login that succeeded although cancelled stays open; Execute refuses
  // the statement all the same.
  handles_ = std::move(attempt->handles);
}

void TADOConnection::Close() { handles_.reset(); }

bool TADOConnection::Connected() const { return handles_ != nullptr; }

void TADOCommand::Execute() { Run(nullptr); }

TADORecordSet TADOCommand::Query() {
  TADORecordSet rows;
  Run(&rows);
  return rows;
}

void TADOCommand::Run(TADORecordSet* rows) {
  if (Connection == nullptr) throw EADOError("The command has no connection");
  Connection->Open();
  Connection->RefuseWhenBusyOrAborted();
  // The worker owns the connection while the statement runs, so that one
  // given up on can still finish with it.
  struct Work {
    std::unique_ptr<TADOConnection::Handles> handles;
    std::u16string text;
    int timeout = 0;
    std::exception_ptr error;
    bool broken = false;
    bool wantRows = false;
    TADORecordSet rows;
  };
  auto run = std::make_shared<Work>();
  run->wantRows = rows != nullptr;
  run->handles = std::move(Connection->handles_);
  run->text = Wide(CommandText);
  run->timeout = CommandTimeout < 0 ? 0 : CommandTimeout;
  auto pending = std::make_shared<TADOConnection::Pending>();
  const bool inTime = Connection->Await(
      [run, pending] {
        SQLHDBC dbc = run->handles->dbc;
        try {
          Statement statement(dbc);
          SQLHSTMT stmt = statement.get();
          {
            std::lock_guard<std::mutex> lock(pending->mutex);
            if (pending->cancelled) throw Cancelled();
            pending->stmt = stmt;
          }
          // A cancel must never reach a freed statement.
          struct Forget {
            TADOConnection::Pending& pending;
            ~Forget() { pending.Forget(); }
          } forget{*pending};
          SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(run->timeout)),
                         0);
          SQLRETURN r = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(run->text.data()),
                                       static_cast<SQLINTEGER>(run->text.size()));
          // Every statement of the batch must be read through: a later one
          // may fail. The driver stops at each of the server's messages, so
          // they go on to the waiting thread as they come.
          bool readRows = false;
          for (;;) {
            if (r == SQL_ERROR || r == SQL_INVALID_HANDLE) {
              pending->Post(InformationOf(stmt));
              throw ErrorFrom(SQL_HANDLE_STMT, stmt, "The statement failed");
            }
            if (r == SQL_NO_DATA) break;
            if (r == SQL_SUCCESS_WITH_INFO) pending->Post(InformationOf(stmt));
            SQLSMALLINT columns = 0;
            if (run->wantRows && !readRows && SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns)) && columns > 0) {
              ReadRows(stmt, columns, run->rows);
              readRows = true;
            }
            // A cancel that comes between two calls makes the driver drop
            // the rest of the answer at once: the next call then finds no
            // more results, although the statement never finished.
            bool cancelledBefore = false;
            {
              std::lock_guard<std::mutex> lock(pending->mutex);
              cancelledBefore = pending->cancelled;
            }
            r = SQLMoreResults(stmt);
            if (r == SQL_NO_DATA && cancelledBefore) throw Cancelled();
          }
        } catch (const EADOError& e) {
          // A connection the server or the network has dropped is of no more use.
          run->broken = LinkBroken(dbc, e);
          run->error = run->broken && !TimedOutOrCancelled(e) ? std::make_exception_ptr(Lost(kConnectionLost, e))
                                                              : std::current_exception();
        } catch (...) {
          run->error = std::current_exception();
        }
      },
      HardLimit(run->timeout), pending);
  // Too late: the connection stays with the statement and closes with it.
  if (!inTime) throw pending->cancelled ? Cancelled() : EADOError("Query timeout expired", "HYT00");
  if (!run->broken) Connection->handles_ = std::move(run->handles);
  if (run->error) {
    if (pending->cancelled) throw Cancelled();
    std::rethrow_exception(run->error);
  }
  if (rows) *rows = std::move(run->rows);
}

}  // namespace ridola
