// The connection string the window builds from typed values, read back and
// turned into the driver's form.
#include "fuzz/fuzz_check.h"
#include "platform/ado.h"
#include "platform/odbc_connection_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ridola;
  const std::string_view text = fuzz::Bytes(data, size);
  std::map<std::string, std::string> values;
  try {
    values = ParseConnectionString(text);
  } catch (const EConnectionStringError&) {
    return 0;
  }
  // Each value, quoted as the window quotes it, reads back unchanged.
  std::string rebuilt;
  for (const auto& [key, value] : values) {
    if (key.empty() || key.find_first_of("=;") != std::string::npos) continue;
    rebuilt += key + "=" + QuoteConnectionValue(value) + ";";
  }
  const std::map<std::string, std::string> again = ParseConnectionString(rebuilt);
  for (const auto& [key, value] : again) FUZZ_CHECK(values.count(key) && values.at(key) == value);
  for (const char* driver : {"FreeTDS", "ODBC Driver 18 for SQL Server"}) {
    try {
      (void)OdbcConnectionString(text, driver);
    } catch (const EConnectionStringError&) {
    }
  }
  (void)ConnectTimeoutOf(text);
  // The driver's diagnostic texts, as the message of a failed statement.
  const std::string message = ServerMessageText(std::string(text));
  FUZZ_CHECK(std::string_view(text).substr(text.size() - message.size()) == message);
  FUZZ_CHECK(ServerMessageText("[FreeTDS][SQL Server]" + std::string(text)) == std::string(text));
  return 0;
}
