#include "app/logic/database_restore.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <set>
#include <system_error>

#include "app/logic/backup_run.h"
#include "app/logic/delivery.h"
#include "app/logic/timestamp_format.h"
#include "common/text_encoding.h"

namespace ridola {
namespace {

// The index of the named column; -1 when the table has none.
int ColumnIndex(const TResultTable& table, std::string_view name) {
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (SameTextAscii(table.columns[i], name)) return static_cast<int>(i);
  }
  return -1;
}

int RequiredColumn(const TResultTable& table, std::string_view name, std::string_view statement) {
  const int index = ColumnIndex(table, name);
  if (index < 0) {
    throw ERestoreAnswer("Onverwacht antwoord van de SQL server op " + std::string(statement) + ": kolom " +
                         std::string(name) + " ontbreekt");
  }
  return index;
}

std::string TextAt(const std::vector<std::optional<std::string>>& row, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= row.size() || !row[index]) return {};
  return *row[index];
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string FileListStatement(std::string_view path) {
  return "RESTORE FILELISTONLY FROM DISK = " + QuoteSqlUnicodeLiteral(path);
}

std::vector<TBackupFileEntry> BackupFilesOf(const TResultTable& table) {
  constexpr std::string_view kStatement = "RESTORE FILELISTONLY";
  const int logical = RequiredColumn(table, "LogicalName", kStatement);
  const int physical = RequiredColumn(table, "PhysicalName", kStatement);
  const int type = RequiredColumn(table, "Type", kStatement);
  const int size = ColumnIndex(table, "Size");
  std::vector<TBackupFileEntry> files;
  for (const auto& row : table.rows) {
    TBackupFileEntry entry;
    entry.logicalName = TextAt(row, logical);
    entry.physicalName = TextAt(row, physical);
    const std::string kind = TextAt(row, type);
    entry.type = kind.empty() ? 'D' : static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
    const std::string bytes = TextAt(row, size);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    entry.size = error == std::errc() ? value : 0;
    if (entry.logicalName.empty()) {
      throw ERestoreAnswer("Onverwacht antwoord van de SQL server op RESTORE FILELISTONLY: een bestand zonder naam");
    }
    files.push_back(std::move(entry));
  }
  if (files.empty()) {
    throw ERestoreAnswer("Onverwacht antwoord van de SQL server op RESTORE FILELISTONLY: geen bestanden");
  }
  return files;
}

std::string DefaultFoldersQuery() {
  // SERVERPROPERTY answers a variant; as text every driver reads it.
  return "SELECT CAST(SERVERPROPERTY('InstanceDefaultDataPath') AS nvarchar(4000)) AS DataPath, "
         "CAST(SERVERPROPERTY('InstanceDefaultLogPath') AS nvarchar(4000)) AS LogPath";
}

TServerFolders ServerFoldersOf(const TResultTable& table) {
  TServerFolders folders;
  if (table.rows.empty()) return folders;
  const auto& row = table.rows.front();
  const int data = ColumnIndex(table, "DataPath");
  const int log = ColumnIndex(table, "LogPath");
  folders.data = TextAt(row, data >= 0 ? data : 0);
  folders.log = TextAt(row, log >= 0 ? log : 1);
  return folders;
}

std::string JoinServerPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (IsSeparator(folder.back())) return std::string(folder) + std::string(name);
  const std::size_t last = folder.find_last_of("/\\");
  const char separator = last == std::string_view::npos ? '/' : folder[last];
  return std::string(folder) + separator + std::string(name);
}

std::string ServerFolderOf(std::string_view path) {
  const std::size_t last = path.find_last_of("/\\");
  return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last + 1));
}

std::string FileNamePart(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool forbidden =
        byte < 0x20 || byte == 0x7F || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
    out += forbidden ? '_' : c;
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "_" : out;
}

std::vector<TFileMove> DefaultMoves(const std::vector<TBackupFileEntry>& files, std::string_view database,
                                    const TServerFolders& folders) {
  const std::string base = FileNamePart(database);
  std::vector<TFileMove> moves;
  std::set<std::string> taken;  // as the server compares file names: without regard to letter case
  bool firstData = true, firstLog = true;
  for (const TBackupFileEntry& file : files) {
    std::string suffix;
    if (file.type == 'L') {
      suffix = firstLog ? "_log.ldf" : "_" + FileNamePart(file.logicalName) + ".ldf";
      firstLog = false;
    } else if (file.type == 'D') {
      suffix = firstData ? ".mdf" : "_" + FileNamePart(file.logicalName) + ".ndf";
      firstData = false;
    } else {
      suffix = "_" + FileNamePart(file.logicalName);
    }
    std::string folder = file.type == 'L' ? folders.log : folders.data;
    if (folder.empty()) folder = ServerFolderOf(file.physicalName);
    const std::size_t dot = suffix.rfind('.');
    const std::string stem = base + (dot == std::string::npos ? suffix : suffix.substr(0, dot));
    const std::string extension = dot == std::string::npos ? std::string() : suffix.substr(dot);
    std::string to = JoinServerPath(folder, stem + extension);
    for (int n = 2; taken.count(UnicodeLower(to)) > 0; ++n)
      to = JoinServerPath(folder, stem + "_" + std::to_string(n) + extension);
    taken.insert(UnicodeLower(to));
    moves.push_back({file.logicalName, file.type, to});
  }
  return moves;
}

std::string RestoreStatement(std::string_view database, std::string_view path, const std::vector<TFileMove>& moves,
                             bool replace) {
  std::string sql =
      "RESTORE DATABASE " + QuoteSqlIdentifier(database) + " FROM DISK = " + QuoteSqlUnicodeLiteral(path) + " WITH ";
  for (const TFileMove& move : moves) {
    sql += "MOVE " + QuoteSqlUnicodeLiteral(move.logicalName) + " TO " + QuoteSqlUnicodeLiteral(move.to) + ", ";
  }
  if (replace) sql += "REPLACE, ";
  sql += "CHECKSUM, STATS = 5";
  return sql;
}

std::string SafetyBackupStatement(std::string_view database, std::string_view path) {
  return "BACKUP DATABASE " + QuoteSqlIdentifier(database) + " TO DISK = " + QuoteSqlUnicodeLiteral(path) +
         " WITH COPY_ONLY, CHECKSUM";
}

std::string SafetyBackupName(std::string_view database, TDateTime now) {
  return FileNamePart(database) + "_voor_terugzetten_" + FormatTimestamp("yyyymmdd_hhnnss", now, ":") + ".BAK";
}

std::string CheckDatabaseStatement(std::string_view database) {
  return "DBCC CHECKDB (" + QuoteSqlIdentifier(database) + ") WITH NO_INFOMSGS, ALL_ERRORMSGS";
}

std::string DropDatabaseStatement(std::string_view database) { return "DROP DATABASE " + QuoteSqlIdentifier(database); }

std::optional<int> PercentProcessed(std::string_view message) {
  std::size_t at = 0;
  while (at < message.size() && message[at] == ' ') ++at;
  int percent = 0;
  const auto [end, error] = std::from_chars(message.data() + at, message.data() + message.size(), percent);
  if (error != std::errc() || end == message.data() + at) return std::nullopt;
  std::string_view rest(end, message.data() + message.size() - end);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
  if (!SameTextAscii(rest, " percent processed.") || percent < 0 || percent > 100) return std::nullopt;
  return percent;
}

std::string MoveIntoBackupFolder(const std::string& path, const std::string& backupFolder, TDateTime now,
                                 const std::function<void()>& pump) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path source(path);
  if (!fs::is_regular_file(source, ec)) throw std::runtime_error("Back-up bestand niet gevonden: " + path);
  const fs::path folder(backupFolder);
  if (fs::equivalent(source.parent_path(), folder, ec)) return path;
  fs::path target = folder / source.filename();
  const std::string stem = source.stem().string();
  const std::string extension = source.extension().string();
  const std::string fetched = stem + "_opgehaald_" + FormatTimestamp("yyyymmdd_hhnnss", now, ":");
  for (int n = 1; fs::exists(fs::symlink_status(target, ec)); ++n)
    target = folder / (fetched + (n == 1 ? "" : "_" + std::to_string(n)) + extension);
  fs::rename(source, target, ec);
  if (ec == std::errc::cross_device_link) {
    // Another file system: copied whole under the new name, then let go.
    CopyBackupFile(path, target.string(), pump);
    fs::remove(source, ec);
  } else if (ec) {
    throw std::runtime_error(ec.message() + ": " + target.string());
  }
  return target.string();
}

bool SameDatabaseName(std::string_view a, std::string_view b) { return SameText(a, b); }

TRestoreSource ReadRestoreSource(IRestoreServer& server, const std::string& path) {
  TRestoreSource source;
  source.path = path;
  source.files = BackupFilesOf(server.Query(FileListStatement(path)));
  source.folders = ServerFoldersOf(server.Query(DefaultFoldersQuery()));
  return source;
}

void RunDatabaseRestore(IRestoreServer& server, const TRestoreRequest& request, const TRestoreEvents& events) {
  const auto step = [&events](const char* name) {
    if (events.step) events.step(name);
    if (events.percent) events.percent(0);
  };
  const auto progress = [&events](const std::string& message) {
    if (const std::optional<int> percent = PercentProcessed(message); percent && events.percent)
      events.percent(*percent);
  };
  // A damaged file is refused before anything is written or replaced.
  step("Controleren");
  server.Execute(VerifyStatement(request.backupPath), progress);
  if (request.overLive) {
    step("Veiligheidskopie");
    server.Execute(SafetyBackupStatement(request.database, request.safetyBackupPath), progress);
    // A safety backup the server cannot read back is no way back.
    server.Execute(VerifyStatement(request.safetyBackupPath), progress);
  }
  step("Terugzetten");
  server.Execute(RestoreStatement(request.database, request.backupPath, request.moves, request.overLive), progress);
  if (events.percent) events.percent(100);
}

}  // namespace ridola
