#pragma once
// The database connection and command of the backup window, over ODBC:
// a connection string in OLE DB form, open/close, statements, the rows of
// a query, and the server's messages while a statement runs. The best
// installed SQL Server driver carries them.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado_errors.h"

namespace ridola {

// The message of a login or statement that Abort broke off.
inline constexpr const char* kOperationCancelled = "Operation cancelled";
// The first line of the message of a statement, or a login, whose link to
// the server broke (closed, reset, or answered with what is no TDS); the
// driver's own text follows on the next lines.
inline constexpr const char* kConnectionLost = "Connection to the database server lost";
inline constexpr const char* kLoginConnectionLost = "Connection to the database server lost during the login";

// The message of a query whose rows go beyond what the program reads from
// a server (kMaxRecordSetRows rows, kMaxRecordSetBytes of text).
inline constexpr const char* kRecordSetTooLarge = "The server's answer to the query is larger than the program accepts";
inline constexpr std::size_t kMaxRecordSetRows = 10000;
inline constexpr std::size_t kMaxRecordSetBytes = 16u << 20;

// A message of the server that is no error ("5 percent processed."): its
// number and its text.
struct TADOInfoMessage {
  int Number = 0;
  std::string Text;
};

// The rows of a query's first result set, every value as text (numbers in
// decimal, a uniqueidentifier as its usual text); NULL has no value.
struct TADORecordSet {
  std::vector<std::string> Fields;
  std::vector<std::vector<std::optional<std::string>>> Rows;
  // The value of field `field` (any letter case) in row `row`. Throws
  // EADOError for a field the rows do not have.
  const std::optional<std::string>& Value(std::size_t row, std::string_view field) const;
};

// The text of one diagnostic record without the bracketed prefixes of the
// driver manager, driver and data source ("[FreeTDS][SQL Server]"): the
// server's own message, which may itself start with a bracketed name.
std::string ServerMessageText(const std::string& diagnostic);

class TADOConnection {
 public:
  TADOConnection();
  ~TADOConnection();
  TADOConnection(const TADOConnection&) = delete;
  TADOConnection& operator=(const TADOConnection&) = delete;

  // Fired every time the connection is about to open; the window builds the
  // connection string here.
  std::function<void()> BeforeConnect;

  void SetConnectionString(std::string text) { connectionString_ = std::move(text); }
  const std::string& ConnectionString() const { return connectionString_; }
  // Seconds to wait for the server at opening. A "Connect Timeout" key in
  // the connection string takes precedence.
  int ConnectionTimeout = 15;

  // Does nothing when already open. Throws EADOError.
  void Open();
  void Close();
  bool Connected() const;

  // The driver used for the next opening; by default the best installed one.
  void SetDriver(std::string driver) { driver_ = std::move(driver); }
  std::string Driver() const;

  // Fired over and over, every few milliseconds, while the calling thread
  // waits for the server (login, statement): the window processes its
  // events here, so it never freezes. Abort may be called from inside.
  std::function<void()> OnWaiting;
  // Fired on the waiting thread, in order, for each message of the server
  // that is no error, as soon as the driver hands it over while the
  // statement runs ("5 percent processed." of a RESTORE ... WITH STATS).
  // Cancel and Abort may be called from inside.
  std::function<void(const TADOInfoMessage&)> OnInfoMessage;
  // True while a login or statement is being waited for; a second one is
  // refused meanwhile (EADOError).
  bool Busy() const { return pending_ != nullptr; }
  // Cancels the login or statement in progress (the statement through the
  // driver's cancel) and refuses every later one: the program is ending.
  // The wait in progress then ends as soon as the driver gives the
  // connection back, or after CancelGrace, leaving the connection to the
  // work; either way it fails with kOperationCancelled, unless the work
  // had already succeeded.
  void Abort();
  bool Aborted() const { return aborted_; }
  // Cancels the login or statement in progress as Abort does, without
  // refusing later ones: the operator stopped this one. A statement the
  // server confirms the cancel of leaves the connection open.
  void Cancel();
  std::chrono::milliseconds CancelGrace{5000};

 private:
  friend class TADOCommand;
  struct Handles;
  struct Pending;
  // Waits for `work` on a thread of its own (see ado.cpp).
  bool Await(std::function<void()> work, std::chrono::seconds limit, const std::shared_ptr<Pending>& pending);
  void RefuseWhenBusyOrAborted() const;
  std::unique_ptr<Handles> handles_;
  std::shared_ptr<Pending> pending_;
  bool aborted_ = false;
  std::string connectionString_;
  std::string driver_;
};

class TADOCommand {
 public:
  TADOConnection* Connection = nullptr;
  std::string CommandText;
  int CommandTimeout = 3000;  // seconds; 0 waits without end

  // Runs CommandText, opening the connection first when it is closed, and
  // returns once the server has finished every statement in it. Throws
  // EADOError. A broken link closes the connection, so that the next
  // execution connects afresh.
  void Execute();
  // Runs CommandText as Execute does and returns the rows of its first
  // result set (none when it has none).
  TADORecordSet Query();

 private:
  void Run(TADORecordSet* rows);
};

}  // namespace ridola
