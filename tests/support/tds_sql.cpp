#include "tests/support/tds_sql.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include "common/text_encoding.h"

namespace ridola::tds {
namespace {

struct Token {
  enum class Kind { Word, QuotedName, String, Number, Symbol };
  Kind kind;
  std::string value;  // quoted names and strings without their quotes
};

struct Unclosed {
  std::string rest;
};

bool WordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '@' || c == '#' || c >= 0x80; }
bool WordPart(unsigned char c) { return WordStart(c) || std::isdigit(c) || c == '$'; }

// Reads text up to `close`, a doubled `close` standing for one.
bool ReadQuoted(std::string_view sql, std::size_t& at, char close, std::string& value) {
  while (at < sql.size()) {
    char c = sql[at++];
    if (c == close) {
      if (at < sql.size() && sql[at] == close) {
        value.push_back(close);
        ++at;
        continue;
      }
      return true;
    }
    value.push_back(c);
  }
  return false;
}

std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < sql.size()) {
    auto c = static_cast<unsigned char>(sql[at]);
    if (std::isspace(c)) {
      ++at;
    } else if (sql.substr(at, 2) == "--") {
      while (at < sql.size() && sql[at] != '\n') ++at;
    } else if (sql.substr(at, 2) == "/*") {
      std::size_t end = sql.find("*/", at + 2);
      at = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '[' || c == '"') {
      std::size_t start = ++at;
      Token t{Token::Kind::QuotedName, {}};
      if (!ReadQuoted(sql, at, c == '[' ? ']' : '"', t.value)) throw Unclosed{std::string(sql.substr(start))};
      tokens.push_back(std::move(t));
    } else if (c == '\'' || ((c == 'N' || c == 'n') && at + 1 < sql.size() && sql[at + 1] == '\'')) {
      at += c == '\'' ? 1 : 2;
      std::size_t start = at;
      Token t{Token::Kind::String, {}};
      if (!ReadQuoted(sql, at, '\'', t.value)) throw Unclosed{std::string(sql.substr(start))};
      tokens.push_back(std::move(t));
    } else if (WordStart(c)) {
      std::size_t start = at;
      while (at < sql.size() && WordPart(static_cast<unsigned char>(sql[at]))) ++at;
      tokens.push_back({Token::Kind::Word, std::string(sql.substr(start, at - start))});
    } else if (std::isdigit(c)) {
      std::size_t start = at;
      while (at < sql.size() && (std::isdigit(static_cast<unsigned char>(sql[at])) || sql[at] == '.')) ++at;
      tokens.push_back({Token::Kind::Number, std::string(sql.substr(start, at - start))});
    } else {
      tokens.push_back({Token::Kind::Symbol, std::string(1, static_cast<char>(c))});
      ++at;
    }
  }
  return tokens;
}

struct SyntaxError {
  std::string near;
};

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::vector<SqlStatement> Statements() {
    std::vector<SqlStatement> out;
    while (!AtEnd()) {
      if (Symbol(";")) continue;
      out.push_back(Statement());
    }
    return out;
  }

 private:
  SqlStatement Statement() {
    SqlStatement s;
    if (Keyword("BACKUP")) {
      s.kind = SqlStatement::Kind::Backup;
      Expect(Keyword("DATABASE"));
      s.database = Name();
      Expect(Keyword("TO"));
      DiskAndOptions(s);
    } else if (Keyword("RESTORE")) {
      if (Keyword("VERIFYONLY")) {
        s.kind = SqlStatement::Kind::Verify;
      } else if (Keyword("FILELISTONLY")) {
        s.kind = SqlStatement::Kind::FileList;
      } else if (Keyword("HEADERONLY")) {
        s.kind = SqlStatement::Kind::HeaderList;
      } else {
        Expect(Keyword("DATABASE"));
        s.kind = SqlStatement::Kind::Restore;
        s.database = Name();
      }
      Expect(Keyword("FROM"));
      DiskAndOptions(s);
    } else if (Keyword("DBCC")) {
      s.kind = SqlStatement::Kind::CheckDb;
      Expect(Keyword("CHECKDB"));
      if (Symbol("(")) {
        if (Is(Token::Kind::String)) {
          s.database = String();
        } else if (Is(Token::Kind::Number)) {
          ++at_;  // 0: the current database
        } else {
          s.database = Name();
        }
        while (Symbol(",")) Name();  // NOINDEX, repair options
        Expect(Symbol(")"));
      }
      Options(s);
    } else if (Keyword("DROP")) {
      s.kind = SqlStatement::Kind::Drop;
      Expect(Keyword("DATABASE"));
      if (Keyword("IF")) {
        Expect(Keyword("EXISTS"));
        s.ifExists = true;
      }
      do {
        s.databases.push_back(Name());
      } while (Symbol(","));
    } else if (Keyword("SELECT")) {
      s.kind = SqlStatement::Kind::Select;
      do {
        s.select.push_back(Item());
      } while (Symbol(","));
    } else if (Keyword("UPDATE")) {
      s.kind = SqlStatement::Kind::Update;
      s.tableName = Name();
      s.table = s.tableName;
      while (Symbol(".")) {
        s.tableName = Name();
        s.table += "." + s.tableName;
      }
      Expect(Keyword("SET"));
      do {
        s.columns.push_back(Name());
        Expect(Symbol("="));
        Value();
      } while (Symbol(","));
    } else if (Keyword("USE")) {
      s.kind = SqlStatement::Kind::Use;
      s.database = Name();
    } else if (Keyword("SET")) {
      // Session options: their values do not matter here.
      s.kind = SqlStatement::Kind::Set;
      Name();
      while (!AtEnd() && !Symbol(";") && !StatementStart()) ++at_;
    } else {
      Fail();
    }
    return s;
  }

  // DISK = N'path' [WITH option, ...] of a backup, a restore or a check.
  void DiskAndOptions(SqlStatement& s) {
    Expect(Keyword("DISK"));
    Expect(Symbol("="));
    s.disk = String();
    Options(s);
  }

  // WITH option, ...: INIT and FORMAT overwrite a backup's file; options
  // that change nothing here are read over.
  void Options(SqlStatement& s) {
    if (!Keyword("WITH")) return;
    do {
      if (Keyword("MOVE")) {
        std::string logical = String();
        Expect(Keyword("TO"));
        s.moves.emplace_back(std::move(logical), String());
      } else if (Keyword("CHECKSUM")) {
        s.checksum = true;
      } else if (s.kind == SqlStatement::Kind::Backup && Keyword("INIT")) {
        s.overwrite = true;
      } else if (s.kind == SqlStatement::Kind::Backup && Keyword("FORMAT")) {
        s.overwrite = s.format = true;
      } else if (Keyword("COMPRESSION")) {
        s.compression = true;
      } else if (Keyword("NO_COMPRESSION")) {
        s.noCompression = true;
      } else if (Keyword("REPLACE")) {
        s.replace = true;
      } else if (Keyword("NO_INFOMSGS")) {
        s.noInfoMessages = true;
      } else if (Keyword("STATS")) {
        s.stats = Symbol("=") ? std::clamp(Integer(), 1, 100) : 10;
      } else if (Keyword("FILE")) {
        Expect(Symbol("="));
        s.file = std::max(Integer(), 1);
        s.fileGiven = true;
      } else {
        Name();
        if (Symbol("=")) Value();
      }
    } while (Symbol(","));
  }

  SelectItem Item() {
    SelectItem item;
    Expression(item);
    if (Keyword("AS")) {
      item.alias = Is(Token::Kind::String) ? String() : Name();
    } else if (!AtEnd() && tokens_[at_].kind != Token::Kind::Symbol && tokens_[at_].kind != Token::Kind::Number &&
               !StatementStart()) {
      item.alias = Is(Token::Kind::String) ? String() : Name();
    }
    return item;
  }

  void Expression(SelectItem& item) {
    if (Keyword("SERVERPROPERTY")) {
      Expect(Symbol("("));
      item.property = String();
      Expect(Symbol(")"));
    } else if (Keyword("CAST")) {
      Expect(Symbol("("));
      Expression(item);
      Expect(Keyword("AS"));
      Type(item);
      Expect(Symbol(")"));
    } else if (Keyword("CONVERT")) {
      Expect(Symbol("("));
      Type(item);
      Expect(Symbol(","));
      Expression(item);
      Expect(Symbol(")"));
    } else {
      Fail();
    }
  }

  void Type(SelectItem& item) {
    item.castType = AsciiLower(Name());
    item.castLength = 0;
    if (Symbol("(")) {
      item.castLength = Keyword("MAX") ? -1 : Integer();
      Expect(Symbol(")"));
    }
  }

  int Integer() {
    if (!Is(Token::Kind::Number)) Fail();
    const std::string& digits = tokens_[at_++].value;
    if (digits.size() > 9 || digits.find('.') != std::string::npos) Fail();
    return std::stoi(digits);
  }

  void Value() {
    if (AtEnd()) Fail();
    const Token& t = tokens_[at_];
    if (t.kind == Token::Kind::String || t.kind == Token::Kind::Number) {
      ++at_;
    } else if (t.kind == Token::Kind::Word) {
      ++at_;
      if (Symbol("(")) Expect(Symbol(")"));
    } else {
      Fail();
    }
  }

  bool StatementStart() const {
    for (const char* k : {"BACKUP", "RESTORE", "UPDATE", "USE", "SET", "SELECT", "DBCC", "DROP"}) {
      if (Is(Token::Kind::Word, k)) return true;
    }
    return false;
  }

  std::string Name() {
    if (!AtEnd() && (tokens_[at_].kind == Token::Kind::Word || tokens_[at_].kind == Token::Kind::QuotedName)) {
      return tokens_[at_++].value;
    }
    Fail();
  }
  std::string String() {
    if (!AtEnd() && tokens_[at_].kind == Token::Kind::String) return tokens_[at_++].value;
    Fail();
  }
  bool Is(Token::Kind kind) const { return !AtEnd() && tokens_[at_].kind == kind; }
  bool Is(Token::Kind kind, std::string_view text) const {
    return !AtEnd() && tokens_[at_].kind == kind && SameTextAscii(tokens_[at_].value, text);
  }
  bool Take(Token::Kind kind, std::string_view text) {
    if (!Is(kind, text)) return false;
    ++at_;
    return true;
  }
  bool Keyword(std::string_view word) { return Take(Token::Kind::Word, word); }
  bool Symbol(std::string_view symbol) { return Take(Token::Kind::Symbol, symbol); }
  void Expect(bool found) {
    if (!found) Fail();
  }
  bool AtEnd() const { return at_ >= tokens_.size(); }
  [[noreturn]] void Fail() const {
    // At the end of the batch the server names the last token it read.
    std::size_t i = AtEnd() ? tokens_.size() - 1 : at_;
    throw SyntaxError{tokens_.empty() ? std::string() : tokens_[i].value};
  }

  std::vector<Token> tokens_;
  std::size_t at_ = 0;
};

}  // namespace

SqlBatch ParseBatch(std::string_view sql) {
  SqlBatch batch;
  try {
    batch.statements = Parser(Tokenize(sql)).Statements();
  } catch (const Unclosed& e) {
    batch.ok = false;
    batch.error = {105, "Unclosed quotation mark after the character string '" + e.rest + "'."};
  } catch (const SyntaxError& e) {
    batch.ok = false;
    batch.error = {102, "Incorrect syntax near '" + e.near + "'."};
  }
  return batch;
}

}  // namespace ridola::tds
