#pragma once
// The database backup run: the backup file's name, the statement that has
// the server write it, the connection string, and the run's steps apart from
// the window.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/logic/logbook.h"
#include "common/date_time.h"

namespace ridola {

// Full name of the weekday of `date` as the user's regional settings
// (LC_TIME of the environment, or `localeName` when given) write it.
std::string LongDayName(TDateTime date, const char* localeName = "");

// "RIDOLA_" + KOS ID + "_" + weekday + ".BAK".
std::string BackupFileName(std::string_view kosId, std::string_view weekday);

// [name] with each "]" doubled: any database name works and none can end
// the identifier early.
std::string QuoteSqlIdentifier(std::string_view name);
// N'text' with each "'" doubled.
std::string QuoteSqlUnicodeLiteral(std::string_view text);

// BACKUP DATABASE [database] TO DISK = N'path' WITH CHECKSUM: the server
// checks every page it reads and writes a checksum of the backup; with
// `compression`, WITH CHECKSUM, COMPRESSION: the server compresses it too.
std::string BackupStatement(std::string_view database, std::string_view path, bool compression = false);
// RESTORE VERIFYONLY FROM DISK = N'path' WITH CHECKSUM: the server reads the
// backup back and checks it; a damaged file fails with the server's text.
std::string VerifyStatement(std::string_view path);

// What the server says it is: SERVERPROPERTY('Edition'), ('EngineEdition')
// and ('ProductVersion'), as EditionQuery reads them.
struct TServerEdition {
  std::string edition;         // "Standard Edition (64-bit)"
  std::string engineEdition;   // "2" Standard, Web; "3" Enterprise, Developer; "4" Express
  std::string productVersion;  // "15.0.2000.5"
  // "Standard Edition (64-bit) 15.0.2000.5", for the logbook.
  std::string Description() const;
};
// One SELECT of the three properties, each as text or a number.
std::string EditionQuery();
// The query's first row, column by column; a missing value stays empty.
TServerEdition ServerEditionOf(const std::vector<std::optional<std::string>>& row);
// Whether BACKUP ... WITH COMPRESSION is allowed: Enterprise, Developer and
// Evaluation from version 10.0, Standard (and Business Intelligence) from
// 10.50; never Express or Web. Anything the program does not know (cloud
// engines, unreadable answers) counts as no: a refused option would only
// cost a failed statement.
bool CompressesBackups(const TServerEdition& server);

// The connection string built before every opening of the connection; its
// values are quoted, so none can add or change an attribute.
std::string ConnectionString(std::string_view password, std::string_view user, std::string_view database,
                             std::string_view server);

// A backup the server wrote and read back: what the run hands to the
// delivery. The folder is the one the backup statement named, whatever the
// window's control says by the time the file is delivered.
struct TBackupFile {
  std::string folder;
  std::string name;  // without folder
  std::string database;
  TDateTime writtenAt = 0;  // when the server's check of the file ended
  bool verified = false;    // the server read the file back without error
  // Written WITH COMPRESSION: zstd would only spend time on it.
  bool compressedByServer = false;
  // Where the file is: built here alone.
  std::string Path() const;
};

// What the backup run needs of the window.
class IBackupRunHost {
 public:
  virtual ~IBackupRunHost() = default;
  virtual std::string KosId() = 0;
  virtual std::string DatabaseName() = 0;
  virtual std::string BackupMap() = 0;
  virtual bool Overschrijven() = 0;
  virtual std::string Weekday() = 0;
  virtual TDateTime Now() = 0;
  // The file name of the run that starts, failing or not.
  virtual void SetBackupBestand(const std::string& name) = 0;
  virtual void SetBusyCursor(bool busy) = 0;
  virtual void PumpMessages() = 0;
  // Runs a statement without result set, opening the connection first.
  virtual void ExecuteStatement(const std::string& sql) = 0;
  // "Compressie door SQL Server": ask the server to compress the backup.
  virtual bool SqlCompressie() = 0;
  // Runs a query as ExecuteStatement does: the values of its first row
  // (NULL has none), none when it has no rows.
  virtual std::vector<std::optional<std::string>> QueryRow(const std::string& sql) = 0;
  // Enables the file check timer; a running countdown continues.
  virtual void ArmFileCheck() = 0;
  // Never throws: the mail reports its own failures.
  virtual void SendStatusMail(const std::string& status) = 0;
  // The central error handler.
  virtual void HandleError(const std::string& message) = 0;
};

// The reason a backup run the end of the program broke off gives.
inline constexpr const char* kBackupGeannuleerd = "Back-up geannuleerd: het programma wordt afgesloten";

// One backup run from start to end, each step a line in `log`; every failure
// is reported, none leaves. The backup written, or nothing when the run failed.
std::optional<TBackupFile> RunBackup(IBackupRunHost& host, TLogbook& log);

}  // namespace ridola
