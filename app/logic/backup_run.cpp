#include "app/logic/backup_run.h"

#include <filesystem>
#include <system_error>

#include "common/text_encoding.h"
#include "common/exception_message.h"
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

std::string BackupStatement(std::string_view database, std::string_view path) {
  return "BACKUP DATABASE " + QuoteSqlIdentifier(database) + " TO DISK = " + QuoteSqlUnicodeLiteral(path) +
         " WITH CHECKSUM";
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
    const std::string statement = BackupStatement(backup.database, path);
    log.StartSqlOpdracht(statement);
    host.ExecuteStatement(statement);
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
