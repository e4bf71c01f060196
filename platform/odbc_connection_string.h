#pragma once
// Translates the connection string the backup window builds (OLE DB form:
// "Provider=...;Password=...;User ID=...;Initial Catalog=...;Data Source=...")
// into an ODBC connection string for the best installed SQL Server driver.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado_errors.h"

namespace ridola {

// Quotes a value for an OLE DB connection string when it needs it (a ";",
// a quote, or blanks at either end), so that it stays one value.
std::string QuoteConnectionValue(std::string_view value);

// Reads "key=value;..." pairs. Keys are trimmed and lower-cased; values are
// trimmed unless quoted with " or ' (a doubled quote inside stands for one).
// A later key replaces an earlier one.
std::map<std::string, std::string> ParseConnectionString(std::string_view text);

// ODBC's quoting: {value} with every "}" doubled. (FreeTDS reads braces its
// own way; OdbcConnectionString quotes for it accordingly.)
std::string OdbcQuote(std::string_view value);

// Microsoft's driver 18, then 17, when installed, else FreeTDS.
std::string ChooseSqlServerDriver(const std::vector<std::string>& installedDrivers);

// The ODBC connection string for `driver` carrying the password, user,
// database and server of `connectionString`. Data Source forms: "host",
// "host\instance", "host,port"; "(local)" and "." mean this machine.
// Throws EConnectionStringError for a value the driver cannot take.
std::string OdbcConnectionString(std::string_view connectionString, const std::string& driver);

// The login time-out a "Connect Timeout" key asks for, in seconds, or -1.
int ConnectTimeoutOf(std::string_view connectionString);

}  // namespace ridola
