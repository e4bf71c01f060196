#include "app/logic/backup_run.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "common/text_encoding.h"
#include "common/exception_message.h"
#include "platform/ado_errors.h"
#include "platform/file_path.h"
#include "platform/odbc_connection_string.h"
#include "platform/regional_settings.h"

namespace ridola {

std::string LongDayName(TDateTime date, const char* localeName) {
  return RegionalLongDayName(DayOfWeek(date), localeName);
}

std::string BackupFileName(std::string_view kosId, std::string_view weekday) {
  std::string name = "RIDOLA_";
  name += kosId;
  name += '_';
  name += weekday;
  name += ".BAK";
  return name;
}

namespace {

// BACKUP ... WITH COMPRESSION is not supported on this edition.
constexpr int kCompressionNotSupported = 1844;
// The file's backup sets were written with the other compression setting.
constexpr int kMediaIncompatible = 3098;

std::string Enclose(std::string_view text, char open, char close) {
  std::string out(1, open);
  for (char c : text) {
    out += c;
    if (c == close) out += c;
  }
  out += close;
  return out;
}

}  // namespace

std::string QuoteSqlIdentifier(std::string_view name) { return Enclose(name, '[', ']'); }

std::string QuoteSqlUnicodeLiteral(std::string_view text) { return "N" + Enclose(text, '\'', '\''); }

std::string BackupStatement(std::string_view database, std::string_view path, bool compression) {
  return "BACKUP DATABASE " + QuoteSqlIdentifier(database) + " TO DISK = " + QuoteSqlUnicodeLiteral(path) +
         " WITH CHECKSUM" + (compression ? ", COMPRESSION" : "");
}

std::string TServerEdition::Description() const {
  std::string text = edition.empty() ? "(editie onbekend)" : edition;
  if (!productVersion.empty()) text += " " + productVersion;
  return text;
}

std::string EditionQuery() {
  return "SELECT CAST(SERVERPROPERTY('Edition') AS nvarchar(128)) AS Edition, "
         "CAST(SERVERPROPERTY('EngineEdition') AS int) AS EngineEdition, "
         "CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)) AS ProductVersion";
}

TServerEdition ServerEditionOf(const std::vector<std::optional<std::string>>& row) {
  auto at = [&row](std::size_t i) { return i < row.size() && row[i] ? *row[i] : std::string(); };
  return {at(0), at(1), at(2)};
}

namespace {

// "10.50.1600.1" -> 1050; -1 when it does not start with two numbers.
int MajorMinor(const std::string& version) {
  const char* end = version.data() + version.size();
  int major = 0, minor = 0;
  const auto [afterMajor, e1] = std::from_chars(version.data(), end, major);
  if (e1 != std::errc() || afterMajor == end || *afterMajor != '.') return -1;
  if (std::from_chars(afterMajor + 1, end, minor).ec != std::errc() || major > 999 || minor > 99) return -1;
  return major * 100 + minor;
}

}  // namespace

bool CompressesBackups(const TServerEdition& server) {
  const int version = MajorMinor(server.productVersion);
  if (server.engineEdition == "3") return version >= 1000;
  // Engine edition 2 is Standard, Business Intelligence and Web; Web has no
  // backup compression.
  if (server.engineEdition == "2") return version >= 1050 && !AsciiLower(server.edition).starts_with("web");
  return false;
}

std::string VerifyStatement(std::string_view path) {
  return "RESTORE VERIFYONLY FROM DISK = " + QuoteSqlUnicodeLiteral(path) + " WITH CHECKSUM";
}

std::string ConnectionString(std::string_view password, std::string_view user, std::string_view database,
                             std::string_view server) {
  return "Provider=SQLOLEDB.1;Password=" + QuoteConnectionValue(password) +
         ";Persist Security Info=True;User ID=" + QuoteConnectionValue(user) +
         ";Initial Catalog=" + QuoteConnectionValue(database) + ";Data Source=" + QuoteConnectionValue(server);
}

std::string TBackupFile::Path() const { return JoinPath(folder, name); }

std::optional<TBackupFile> RunBackup(IBackupRunHost& host, TLogbook& log) {
  host.SetBusyCursor(true);
  std::optional<TBackupFile> written;
  try {
    TBackupFile backup;
    backup.name = BackupFileName(host.KosId(), host.Weekday());
    host.SetBackupBestand(backup.name);
    log.StartBackup(backup.name);
    host.PumpMessages();

    // Read once: the window stays editable while the server works.
    backup.folder = host.BackupMap();
    const std::string path = backup.Path();
    std::error_code ec;
    if (host.Overschrijven() && std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec)) {
      log.VerwijderdVorigeBackup(backup.folder, backup.name);
      std::filesystem::remove(path, ec);  // a failure shows in the backup itself
    }

    backup.database = host.DatabaseName();
    bool compression = false;
    if (host.SqlCompressie()) {
      const TServerEdition server = ServerEditionOf(host.QueryRow(EditionQuery()));
      compression = CompressesBackups(server);
      if (!compression)
        log.ServerCompressieOvergeslagen("SQL Server " + server.Description() +
                                         " ondersteunt geen compressie van back-ups");
    }
    const std::string statement = BackupStatement(backup.database, path, compression);
    log.StartSqlOpdracht(statement);
    try {
      host.ExecuteStatement(statement);
    } catch (const EADOError& e) {
      // The server would not compress this backup after all; it is made as
      // before instead of not at all. An existing file with uncompressed
      // backups keeps them: WITH FORMAT would wipe what the operator chose
      // to keep by leaving Overschrijven off.
      if (!compression || (e.NativeError() != kCompressionNotSupported && e.NativeError() != kMediaIncompatible)) throw;
      log.ServerCompressieOvergeslagen(
          e.NativeError() == kCompressionNotSupported
              ? "SQL Server weigert compressie van de back-up (fout 1844)"
              : "het bestand " + backup.name +
                    " bevat back-ups zonder compressie, SQL Server voegt er geen gecomprimeerde aan toe (fout 3098)");
      compression = false;
      const std::string plain = BackupStatement(backup.database, path);
      log.StartSqlOpdracht(plain);
      host.ExecuteStatement(plain);
    }
    backup.compressedByServer = compression;
    log.EindeSqlOpdracht();
    host.PumpMessages();
    // A backup the server cannot read back is never delivered.
    const std::string verify = VerifyStatement(path);
    log.StartSqlOpdracht(verify);
    host.ExecuteStatement(verify);
    backup.verified = true;
    backup.writtenAt = host.Now();
    log.EindeSqlOpdracht();
    host.PumpMessages();
    host.SetBusyCursor(false);

    log.StartBestandscontrole(backup.name);
    host.PumpMessages();
    host.ArmFileCheck();
    written = std::move(backup);
  } catch (...) {
    const std::string message = CurrentExceptionMessage();
    try {
      host.SendStatusMail("Mislukt " + message);
    } catch (...) {
      // The mail logs its own failures; the run's error still gets its line.
    }
    host.HandleError(message);
  }
  host.SetBusyCursor(false);
  return written;
}

}  // namespace ridola
