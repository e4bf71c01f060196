#pragma once
// The little SQL the stand-in understands: BACKUP DATABASE, RESTORE
// VERIFYONLY, UPDATE of a table's columns, USE and SET. A batch is parsed whole before anything
// runs, as the server compiles a batch before executing it.
#include <string>
#include <string_view>
#include <vector>

namespace ridola::tds {

struct SqlStatement {
  enum class Kind { Backup, Verify, Update, Use, Set };
  Kind kind = Kind::Set;
  std::string database;              // Backup, Use
  std::string disk;                  // Backup, Verify: the file path
  bool overwrite = false;            // Backup: WITH INIT or FORMAT
  bool checksum = false;             // Backup, Verify: WITH CHECKSUM
  std::string table;                 // Update: the name as written, parts joined by "."
  std::string tableName;             // Update: the last part
  std::vector<std::string> columns;  // Update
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
