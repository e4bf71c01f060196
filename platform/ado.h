#pragma once
// The database connection and command of the backup window, over ODBC:
// a connection string in OLE DB form, open/close, and statements without a
// result set. The best installed SQL Server driver carries them.
#include <functional>
#include <memory>
#include <string>

#include "platform/ado_errors.h"

namespace ridola {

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

 private:
  friend class TADOCommand;
  struct Handles;
  std::unique_ptr<Handles> handles_;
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
