#include "platform/ado.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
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

// "[FreeTDS][SQL Server]Login failed ..." -> "Login failed ...".
std::string WithoutPrefixes(std::string text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == '[') {
    std::size_t close = text.find(']', at);
    if (close == std::string::npos) break;
    at = close + 1;
  }
  return text.substr(at);
}

std::vector<Diagnostic> Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<Diagnostic> out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    std::vector<SQLWCHAR> text(1024);
    SQLRETURN r = SQLGetDiagRecW(type, handle, i, state, &native, text.data(),
                                 static_cast<SQLSMALLINT>(text.size()), &length);
    if (r == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
      text.resize(static_cast<std::size_t>(length) + 1);
      r = SQLGetDiagRecW(type, handle, i, state, &native, text.data(), static_cast<SQLSMALLINT>(text.size()),
                         &length);
    }
    if (!SQL_SUCCEEDED(r)) break;
    std::size_t units = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                              text.size() - 1);
    out.push_back({Narrow(state, 5), static_cast<int>(native), WithoutPrefixes(Narrow(text.data(), units))});
  }
  return out;
}

bool IsInformation(const Diagnostic& d) { return d.state.rfind("01", 0) == 0; }

// The server's messages in order, without the informational ones and without
// the driver's own summary ("Unable to connect to data source") when the
// server said why.
EADOError ErrorFrom(SQLSMALLINT type, SQLHANDLE handle, const char* fallback) {
  std::vector<Diagnostic> all = Diagnostics(type, handle);
  bool anyError = false, anyServer = false;
  for (const Diagnostic& d : all) {
    anyError = anyError || !IsInformation(d);
    anyServer = anyServer || (!IsInformation(d) && d.native != 0);
  }
  std::vector<Diagnostic> kept;
  for (const Diagnostic& d : all) {
    if (anyError && IsInformation(d)) continue;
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

std::vector<std::string> InstalledDrivers(SQLHENV env) {
  std::vector<std::string> out;
  SQLCHAR name[256];
  SQLCHAR attributes[1024];
  SQLSMALLINT nameLength = 0, attributesLength = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDrivers(env, direction, name, sizeof name, &nameLength, attributes, sizeof attributes,
                                  &attributesLength))) {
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

}  // namespace

struct TADOConnection::Handles {
  Environment environment;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;

  ~Handles() {
    if (connected) SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
};

TADOConnection::TADOConnection() = default;
TADOConnection::~TADOConnection() = default;

std::string TADOConnection::Driver() const {
  if (!driver_.empty()) return driver_;
  Environment environment;
  return ChooseSqlServerDriver(InstalledDrivers(environment.env));
}

void TADOConnection::Open() {
  if (Connected()) return;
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
  std::u16string wide = Wide(odbc);
  SQLSMALLINT outLength = 0;
  SQLRETURN r = SQLDriverConnectW(handles->dbc, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()),
                                  static_cast<SQLSMALLINT>(wide.size()), nullptr, 0, &outLength,
                                  SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) throw ErrorFrom(SQL_HANDLE_DBC, handles->dbc, "The connection to the database failed");
  handles->connected = true;
  handles_ = std::move(handles);
}

void TADOConnection::Close() { handles_.reset(); }

bool TADOConnection::Connected() const { return handles_ != nullptr; }

void TADOCommand::Execute() {
  if (Connection == nullptr) throw EADOError("The command has no connection");
  Connection->Open();
  try {
    Statement statement(Connection->handles_->dbc);
    SQLHSTMT stmt = statement.get();
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(CommandTimeout < 0 ? 0 : CommandTimeout)), 0);
    std::u16string text = Wide(CommandText);
    SQLRETURN r = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
    // Every statement of the batch must be read through: a later one may fail.
    for (;;) {
      if (r == SQL_ERROR || r == SQL_INVALID_HANDLE) throw ErrorFrom(SQL_HANDLE_STMT, stmt, "The statement failed");
      r = SQLMoreResults(stmt);
      if (r == SQL_NO_DATA) break;
    }
  } catch (const EADOError& e) {
    // A connection the server or the network has dropped is of no more use.
    if (LinkBroken(Connection->handles_->dbc, e)) Connection->Close();
    throw;
  }
}

}  // namespace ridola
