#pragma once
// Restoring a backup file into the database server, apart from the window:
// the statements, built from what the server itself says of the file (its
// file list) and of its folders (its default data and log folders); where
// each file of the database goes; the safety backup before a restore over
// a live database; the progress the server reports while it works.
//
// Every name and path in a statement comes from a backup file, the server
// or the operator: names are quoted as identifiers, paths as N'...' texts,
// so none of them can end the statement early.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"

namespace ridola {

// A result set as text: the column names and, for each row, its values in
// the columns' order (nullopt for NULL).
struct TResultTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// The server's answer did not hold what the statement returns.
class ERestoreAnswer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the restore needs of a connection to the server. The restore works
// on a connection of its own to master: a connection in the database it
// replaces would hold that database in use.
class IRestoreServer {
 public:
  virtual ~IRestoreServer() = default;
  // A statement that returns one result set.
  virtual TResultTable Query(const std::string& sql) = 0;
  // A statement without a result set; the server's informational messages
  // ("10 percent processed.") reach `message` while it runs.
  virtual void Execute(const std::string& sql, const std::function<void(const std::string&)>& message) = 0;
};

// One file of the database a backup holds, as RESTORE FILELISTONLY lists it.
struct TBackupFileEntry {
  std::string logicalName;
  std::string physicalName;  // where it lay when the backup was made
  char type = 'D';           // D data, L log, S a folder (FILESTREAM, memory-optimised), F full-text catalogue
  std::int64_t size = 0;
};

// RESTORE FILELISTONLY FROM DISK = N'path'
std::string FileListStatement(std::string_view path);
// The files of the list's rows, in the server's order. Throws ERestoreAnswer
// when a column the restore needs is missing, or the list is empty.
std::vector<TBackupFileEntry> BackupFilesOf(const TResultTable& table);

// The server's default folders for new data and log files.
struct TServerFolders {
  std::string data;
  std::string log;
};
// Asks for InstanceDefaultDataPath and InstanceDefaultLogPath, as text.
std::string DefaultFoldersQuery();
// Empty for a folder the server does not name (NULL: older servers).
TServerFolders ServerFoldersOf(const TResultTable& table);

// Where one file of the backup goes.
struct TFileMove {
  std::string logicalName;
  char type = 'D';
  std::string to;
};

// `name` in `folder`, with the folder's own separator: a server on Windows
// names its folders with "\", one on Linux with "/".
std::string JoinServerPath(std::string_view folder, std::string_view name);
// The folder part of a server's path (up to and including its last separator).
std::string ServerFolderOf(std::string_view path);
// The text made fit to be part of a file name on the server: the characters
// no file name may hold (separators, ":*?"<>|", control characters) become
// "_", and trailing dots and blanks go. Never empty.
std::string FileNamePart(std::string_view text);

// The files of `database`, each with a name of its own: data files and
// full-text catalogues in the data folder, logs in the log folder (a folder
// the server did not name: the one the file lay in), named after the
// database: "<db>.mdf", "<db>_log.ldf", and "<db>_<logical name>" with
// ".ndf", ".ldf" or nothing for the others. Two files never get one name.
std::vector<TFileMove> DefaultMoves(const std::vector<TBackupFileEntry>& files, std::string_view database,
                                    const TServerFolders& folders);

// RESTORE DATABASE [db] FROM DISK = N'path' WITH MOVE N'logical' TO N'to',
// ... [, REPLACE], CHECKSUM, STATS = 5. REPLACE only over a database the
// operator confirmed: without it the server refuses to overwrite one.
std::string RestoreStatement(std::string_view database, std::string_view path, const std::vector<TFileMove>& moves,
                             bool replace);
// BACKUP DATABASE [db] TO DISK = N'path' WITH COPY_ONLY, CHECKSUM: a backup
// out of turn that leaves the regular backups' chain as it was.
std::string SafetyBackupStatement(std::string_view database, std::string_view path);
// "<db>_voor_terugzetten_<yyyymmdd_hhnnss>.BAK"
std::string SafetyBackupName(std::string_view database, TDateTime now);
// DBCC CHECKDB ([db]) WITH NO_INFOMSGS, ALL_ERRORMSGS
std::string CheckDatabaseStatement(std::string_view database);
// DROP DATABASE [db]
std::string DropDatabaseStatement(std::string_view database);

// The percentage of "n percent processed.", the server's progress message
// of a statement run WITH STATS; nullopt for any other message.
std::optional<int> PercentProcessed(std::string_view message);

// Database names as the server compares them: without regard to letter case.
bool SameDatabaseName(std::string_view a, std::string_view b);

// The backup file as the server can read it: a file outside the backup
// folder (which the server writes its backups to, so it can read there too)
// is moved into it first, under its own name, or when a file of that name
// is there already, with "_opgehaald_<yyyymmdd_hhnnss>" before its
// extension: a fetched copy never replaces a backup. Returns the path in
// the backup folder. Throws std::runtime_error with the system's text.
std::string MoveIntoBackupFolder(const std::string& path, const std::string& backupFolder, TDateTime now,
                                 const std::function<void()>& pump);

// What the server says of a backup file before it is restored.
struct TRestoreSource {
  std::string path;  // as the server reads it
  std::vector<TBackupFileEntry> files;
  TServerFolders folders;
};
// The file list and the server's default folders. Throws the server's error
// (a file it cannot read or that is no backup) or ERestoreAnswer.
TRestoreSource ReadRestoreSource(IRestoreServer& server, const std::string& path);

// What a restore does, as the operator chose it.
struct TRestoreRequest {
  std::string backupPath;  // as the server reads it
  std::string database;
  std::vector<TFileMove> moves;
  // Over the live database: a safety backup first, then REPLACE.
  bool overLive = false;
  std::string safetyBackupPath;
};

// What the restore reports while it works.
struct TRestoreEvents {
  // A step begins: "Controleren", "Veiligheidskopie", "Terugzetten".
  std::function<void(const std::string& step)> step;
  // The server's progress of the step, 0 to 100.
  std::function<void(int percent)> percent;
};

// The backup's check (RESTORE VERIFYONLY), over the live database the safety
// backup, then the restore itself. Throws the server's error of the step
// that failed; nothing after it runs.
void RunDatabaseRestore(IRestoreServer& server, const TRestoreRequest& request, const TRestoreEvents& events);

}  // namespace ridola
