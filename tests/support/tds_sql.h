#pragma once
// The little SQL the stand-in understands: BACKUP DATABASE, RESTORE
// VERIFYONLY, FILELISTONLY, HEADERONLY and DATABASE, DBCC CHECKDB, DROP DATABASE,
// SELECT of SERVERPROPERTY, UPDATE of a table's columns, USE and SET. A
// batch is parsed whole before anything runs, as the server compiles a batch
// before executing it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ridola::tds {

// One column of a SELECT: SERVERPROPERTY('name'), perhaps inside CAST or
// CONVERT, perhaps named.
struct SelectItem {
  std::string property;
  std::string castType;  // lower case: "nvarchar", "varchar", "int", "sysname", ...; empty: sql_variant
  int castLength = 0;    // nvarchar(n); -1 for (max)
  std::string alias;
};

struct SqlStatement {
  enum class Kind { Backup, Verify, FileList, HeaderList, Restore, CheckDb, Drop, Select, Update, Use, Set };
  Kind kind = Kind::Set;
  std::string database;        // Backup, Restore, CheckDb (empty: the current one), Use
  std::string disk;            // Backup, Verify, FileList, HeaderList, Restore: the file path
  bool overwrite = false;      // Backup: WITH INIT or FORMAT
  bool checksum = false;       // Backup, Verify, Restore: WITH CHECKSUM
  bool compression = false;    // Backup: WITH COMPRESSION
  bool noCompression = false;  // Backup: WITH NO_COMPRESSION
  bool format = false;         // Backup: WITH FORMAT (a new media set)
  bool replace = false;        // Restore: WITH REPLACE
  int stats = 0;               // WITH STATS [= n]: a progress message every n percent; 0: none
  int file = 1;                // Verify, FileList, Restore: WITH FILE = n
  bool fileGiven = false;      // HeaderList: only the set FILE = n names
  std::vector<std::pair<std::string, std::string>> moves;  // Restore: MOVE logical TO physical
  bool noInfoMessages = false;                             // CheckDb: WITH NO_INFOMSGS
  std::vector<std::string> databases;                      // Drop
  bool ifExists = false;                                   // Drop
  std::vector<SelectItem> select;                          // Select
  std::string table;                                       // Update: the name as written, parts joined by "."
  std::string tableName;                                   // Update: the last part
  std::vector<std::string> columns;                        // Update
};

struct SqlError {
  int number = 0;
  std::string text;
};

struct SqlBatch {
  std::vector<SqlStatement> statements;
  bool ok = true;
  SqlError error;  // when !ok
};

SqlBatch ParseBatch(std::string_view sql);

}  // namespace ridola::tds
