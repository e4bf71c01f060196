#include "platform/odbc_connection_string.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/text.h"
#include "common/text_encoding.h"

namespace ridola {
namespace {

// What Trim removes at either end of a key or value.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Lookup(const std::map<std::string, std::string>& values, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = values.find(key);
    if (it != values.end()) return it->second;
  }
  return {};
}

// `value` between `open` and `close`, each `close` inside doubled.
std::string Enclosed(std::string_view value, char open, char close) {
  std::string out(1, open);
  for (char c : value) {
    if (c == close) out.push_back(close);
    out.push_back(c);
  }
  out.push_back(close);
  return out;
}

bool IsFreeTds(const std::string& driver) { return SameTextAscii(driver, "FreeTDS"); }

// FreeTDS reads a braced value up to the first "}" that a ";" or the end
// follows, and takes doubled braces literally. Such a value cannot carry
// "};" at all: it would end the value there and let the rest be read as
// attributes of its own.
std::string FreeTdsQuote(std::string_view value) {
  if (value.find("};") != std::string_view::npos) {
    throw EConnectionStringError("The FreeTDS driver cannot take a connection value containing \"};\"");
  }
  return "{" + std::string(value) + "}";
}

// FreeTDS wants the host and the port apart; an instance name it looks up
// itself through the browser service.
std::string FreeTdsServer(std::string_view text) {
  std::string dataSource = Trim(text);
  if (dataSource.size() >= 4 && SameTextAscii(dataSource.substr(0, 4), "tcp:")) dataSource.erase(0, 4);
  std::string port;
  if (std::size_t comma = dataSource.find(','); comma != std::string::npos) {
    port = Trim(std::string_view(dataSource).substr(comma + 1));
    dataSource = Trim(std::string_view(dataSource).substr(0, comma));
  }
  std::string hostName = dataSource, instance;
  if (std::size_t slash = dataSource.find('\\'); slash != std::string::npos) {
    hostName = Trim(std::string_view(dataSource).substr(0, slash));
    instance = Trim(std::string_view(dataSource).substr(slash + 1));
  }
  if (hostName.empty() || hostName == "." || SameTextAscii(hostName, "(local)")) hostName = "127.0.0.1";
  if (!port.empty()) return "SERVER=" + FreeTdsQuote(hostName) + ";PORT=" + FreeTdsQuote(port);
  if (!instance.empty()) return "SERVER=" + FreeTdsQuote(hostName + "\\" + instance);
  return "SERVER=" + FreeTdsQuote(hostName) + ";PORT=1433";
}

}  // namespace

std::string QuoteConnectionValue(std::string_view value) {
  bool needed = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
  needed = needed || value.find_first_of(";'\"") != std::string_view::npos;
  if (!needed) return std::string(value);
  return Enclosed(value, '"', '"');
}

std::map<std::string, std::string> ParseConnectionString(std::string_view text) {
  std::map<std::string, std::string> values;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t equals = text.find('=', at);
    std::size_t semicolon = text.find(';', at);
    if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
      // A part without "=": nothing to set.
      if (semicolon == std::string_view::npos) break;
      at = semicolon + 1;
      continue;
    }
    std::string key = AsciiLower(Trim(text.substr(at, equals - at)));
    at = equals + 1;
    while (at < text.size() && IsBlank(text[at])) ++at;
    std::string value;
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
      const char quote = text[at++];
      for (;;) {
        if (at >= text.size()) throw EConnectionStringError("Unclosed quote in the connection string");
        if (text[at] == quote) {
          if (at + 1 < text.size() && text[at + 1] == quote) {
            value.push_back(quote);
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        value.push_back(text[at++]);
      }
      while (at < text.size() && text[at] != ';') {
        if (!IsBlank(text[at])) throw EConnectionStringError("Text after a quoted value in the connection string");
        ++at;
      }
    } else {
      std::size_t end = text.find(';', at);
      if (end == std::string_view::npos) end = text.size();
      value = Trim(text.substr(at, end - at));
      at = end;
    }
    if (at < text.size()) ++at;  // the ";"
    if (!key.empty()) values[key] = value;
  }
  return values;
}

std::string OdbcQuote(std::string_view value) { return Enclosed(value, '{', '}'); }

std::string ChooseSqlServerDriver(const std::vector<std::string>& installedDrivers) {
  for (const char* preferred : {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server"}) {
    if (std::find(installedDrivers.begin(), installedDrivers.end(), preferred) != installedDrivers.end()) {
      return preferred;
    }
  }
  return "FreeTDS";
}

std::string OdbcConnectionString(std::string_view connectionString, const std::string& driver) {
  const auto values = ParseConnectionString(connectionString);
  const std::string dataSource = Lookup(values, {"data source", "server", "address", "addr"});
  const bool freeTds = IsFreeTds(driver);
  auto quote = [freeTds](std::string_view value) { return freeTds ? FreeTdsQuote(value) : OdbcQuote(value); };
  std::string out = "DRIVER=" + OdbcQuote(driver) + ";";
  if (freeTds) {
    // FreeTDS hands the server's texts over as UTF-8, the program's text. A
    // fixed protocol version: while it guesses the version, its login
    // time-out does not hold against a server that never answers.
    out += FreeTdsServer(dataSource) + ";TDS_Version=7.4;ClientCharset=UTF-8;";
  } else {
    // The program never asked for encryption; the newest driver insists on it by default.
    out += "SERVER=" + OdbcQuote(Trim(dataSource)) + ";Encrypt=Optional;";
  }
  out += "UID=" + quote(Lookup(values, {"user id", "uid", "user"})) + ";";
  out += "PWD=" + quote(Lookup(values, {"password", "pwd"})) + ";";
  const std::string database = Lookup(values, {"initial catalog", "database"});
  if (!database.empty()) out += "DATABASE=" + quote(database) + ";";
  return out;
}

int ConnectTimeoutOf(std::string_view connectionString) {
  const auto values = ParseConnectionString(connectionString);
  const std::string text = Lookup(values, {"connect timeout", "connection timeout"});
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return -1;
  }
  return std::atoi(text.c_str());
}

}  // namespace ridola
