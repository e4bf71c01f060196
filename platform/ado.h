#pragma once
// The database connection and command of the backup window, over ODBC:
// a connection string in OLE DB form, open/close, and statements without a
// result set. The best installed SQL Server driver carries them.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/ado_errors.h"

namespace ridola {

// The message of a login or statement that Abort broke off.
inline constexpr const char* kOperationCancelled = "Operation cancelled";
// The first line of the message of a statement, or a login, whose link to
// the server broke (closed, reset, or answered with what is no TDS); the
// driver's own text follows on the next lines.
inline constexpr const char* kConnectionLost = "Connection to the database server lost";
inline constexpr const char* kLoginConnectionLost = "Connection to the database server lost during the login";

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
};

}  // namespace ridola
