#pragma once
// The byte layer of the SQL Server stand-in: TDS 7.x packets, the pre-login
// and login records it reads, and the reply tokens it writes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ridola::tds {

enum PacketType : std::uint8_t {
  kSqlBatch = 0x01,
  kReply = 0x04,
  kAttention = 0x06,
  kLogin7 = 0x10,
  kPreLogin = 0x12,
};

constexpr std::uint8_t kStatusEndOfMessage = 0x01;
constexpr std::size_t kHeaderSize = 8;

// DONE token status bits.
constexpr std::uint16_t kDoneFinal = 0x0000;
constexpr std::uint16_t kDoneMore = 0x0001;
constexpr std::uint16_t kDoneError = 0x0002;
constexpr std::uint16_t kDoneCount = 0x0010;
constexpr std::uint16_t kDoneAttention = 0x0020;

// DONE token commands.
constexpr std::uint16_t kCommandSelect = 0xC1;

// A client record that does not follow the protocol.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits a message into packets of at most `packetSize` bytes, the last one
// marked end-of-message unless `end` is false (a part of a reply the server
// flushes while it works on). `packetId` numbers the packets on.
std::string FramePackets(std::uint8_t type, std::string_view payload, std::size_t packetSize, bool end = true,
                         std::uint8_t* packetId = nullptr);

// The pre-login answer: server version, and encryption not supported, so
// the client carries on in plain text.
std::string PreLoginReply();

struct Login7 {
  std::uint32_t tdsVersion = 0;
  std::uint32_t packetSize = 0;
  std::string hostName;
  std::string userName;
  std::string password;
  std::string appName;
  std::string serverName;
  std::string language;
  std::string database;
};
// Reads a LOGIN7 record; the password is de-obfuscated.
Login7 ParseLogin7(std::string_view payload);

// The statement text of an SQL batch; TDS 7.2 and later put a block of
// headers in front of it.
std::string BatchText(std::string_view payload, std::uint32_t tdsVersion);

// The column types of the result sets the stand-in sends, each as the server
// describes it: nvarchar(n), char(n), numeric(p,0), bigint, int, smallint,
// tinyint, bit, datetime, uniqueidentifier, varbinary(n) and sql_variant.
enum class ColumnType {
  NVarChar,
  Char,
  Numeric,
  BigInt,
  Int,
  SmallInt,
  TinyInt,
  Bit,
  DateTime,
  UniqueIdentifier,
  VarBinary,
  Variant
};

struct Column {
  std::string name;
  ColumnType type = ColumnType::NVarChar;
  std::uint16_t length = 0;    // NVarChar and Char: characters; VarBinary: bytes
  std::uint8_t precision = 0;  // Numeric
  bool nullable = false;
};

// One value of a row. A Variant holds text as nvarchar and a number as int;
// a DateTime is a number: seconds since 1970, shown in local time.
struct Value {
  enum class Kind { Null, Text, Number, Bytes };
  Kind kind = Kind::Null;
  std::string text;  // Text (UTF-8), Bytes (a uniqueidentifier's 16 bytes, varbinary)
  std::uint64_t number = 0;

  static Value Null() { return {}; }
  static Value Text(std::string t) { return {Kind::Text, std::move(t), 0}; }
  static Value Number(std::uint64_t n) { return {Kind::Number, {}, n}; }
  static Value Bytes(std::string b) { return {Kind::Bytes, std::move(b), 0}; }
};

// Builds the token stream of one reply.
class TokenWriter {
 public:
  explicit TokenWriter(std::uint32_t tdsVersion) : tdsVersion_(tdsVersion) {}

  void LoginAck(std::string_view programName);
  void EnvChange(std::uint8_t type, std::string_view newValue, std::string_view oldValue);
  void CollationChange();
  void Message(bool error, std::int32_t number, std::uint8_t state, std::uint8_t severity, std::string_view text,
               std::string_view serverName);
  void Done(std::uint16_t status, std::uint16_t command, std::uint64_t rowCount);
  // A result set: its columns once, then each row in their order.
  void ColumnMetadata(const std::vector<Column>& columns);
  void Row(const std::vector<Column>& columns, const std::vector<Value>& values);

  const std::string& Bytes() const { return bytes_; }
  // Hands over what is written so far and starts empty again.
  std::string Take() { return std::exchange(bytes_, {}); }

 private:
  bool Tds72() const { return tdsVersion_ >= 0x72000000u; }
  std::uint32_t tdsVersion_;
  std::string bytes_;
};

}  // namespace ridola::tds
