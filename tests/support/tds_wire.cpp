#include "tests/support/tds_wire.h"

#include <algorithm>
#include <ctime>
#include <iterator>

#include "common/text_encoding.h"

namespace ridola::tds {
namespace {

void PutU8(std::string& out, std::uint32_t v) { out.push_back(static_cast<char>(v & 0xFF)); }
void PutU16Le(std::string& out, std::uint32_t v) {
  PutU8(out, v);
  PutU8(out, v >> 8);
}
void PutU16Be(std::string& out, std::uint32_t v) {
  PutU8(out, v >> 8);
  PutU8(out, v);
}
void PutU32Le(std::string& out, std::uint32_t v) {
  PutU16Le(out, v);
  PutU16Le(out, v >> 16);
}
void PutU64Le(std::string& out, std::uint64_t v) {
  PutU32Le(out, static_cast<std::uint32_t>(v));
  PutU32Le(out, static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t U16Le(std::string_view in, std::size_t at) {
  if (at + 2 > in.size()) throw ProtocolError("record too short");
  return static_cast<unsigned char>(in[at]) | static_cast<unsigned char>(in[at + 1]) << 8;
}
std::uint32_t U32Le(std::string_view in, std::size_t at) { return U16Le(in, at) | U16Le(in, at + 2) << 16; }

// B_VARCHAR: length in UTF-16 units as one byte, then the text.
void PutBVarchar(std::string& out, std::string_view utf8) {
  std::string units = Utf8ToUtf16Le(utf8);
  if (units.size() / 2 > 255) units.resize(255 * 2);
  PutU8(out, static_cast<std::uint32_t>(units.size() / 2));
  out += units;
}
// US_VARCHAR: the same with a two-byte length.
void PutUsVarchar(std::string& out, std::string_view utf8) {
  std::string units = Utf8ToUtf16Le(utf8);
  if (units.size() / 2 > 0xFFFF) units.resize(0xFFFF * 2);
  PutU16Le(out, static_cast<std::uint32_t>(units.size() / 2));
  out += units;
}

// Latin1_General, case-insensitive, accent-sensitive: code page 1252.
const std::string_view kCollation("\x09\x04\xD0\x00\x34", 5);

// A text field of LOGIN7: offset and length in characters at `at`.
std::string LoginField(std::string_view record, std::size_t at) {
  std::size_t offset = U16Le(record, at);
  std::size_t units = U16Le(record, at + 2);
  if (offset + units * 2 > record.size()) throw ProtocolError("login field outside the record");
  return std::string(record.substr(offset, units * 2));
}

}  // namespace

std::string FramePackets(std::uint8_t type, std::string_view payload, std::size_t packetSize, bool end,
                         std::uint8_t* packetId) {
  if (packetSize <= kHeaderSize) packetSize = 4096;
  const std::size_t chunk = packetSize - kHeaderSize;
  std::string out;
  std::uint8_t ownId = 1;
  std::uint8_t& id = packetId ? *packetId : ownId;
  std::size_t at = 0;
  do {
    std::size_t n = std::min(chunk, payload.size() - at);
    bool last = at + n == payload.size();
    PutU8(out, type);
    PutU8(out, last && end ? kStatusEndOfMessage : 0);
    PutU16Be(out, static_cast<std::uint32_t>(n + kHeaderSize));
    PutU16Be(out, 0);  // server process id
    PutU8(out, id++);
    PutU8(out, 0);
    out.append(payload.substr(at, n));
    at += n;
  } while (at < payload.size());
  return out;
}

std::string PreLoginReply() {
  struct Option {
    std::uint8_t token;
    std::string data;
  };
  const Option options[] = {
      {0x00, std::string("\x10\x00\x07\xD0\x00\x00", 6)},  // version 16.0.2000
      {0x01, std::string("\x02", 1)},                      // encryption not supported
      {0x02, std::string("\x00", 1)},                      // instance: matches
      {0x03, std::string()},                               // thread id
      {0x04, std::string("\x00", 1)},                      // no MARS
  };
  std::string table, data;
  const std::size_t tableSize = std::size(options) * 5 + 1;
  for (const Option& o : options) {
    PutU8(table, o.token);
    PutU16Be(table, static_cast<std::uint32_t>(tableSize + data.size()));
    PutU16Be(table, static_cast<std::uint32_t>(o.data.size()));
    data += o.data;
  }
  PutU8(table, 0xFF);
  return table + data;
}

Login7 ParseLogin7(std::string_view record) {
  if (record.size() < 94) throw ProtocolError("login record too short");
  Login7 login;
  login.tdsVersion = U32Le(record, 4);
  login.packetSize = U32Le(record, 8);
  login.hostName = Utf16LeToUtf8(LoginField(record, 36));
  login.userName = Utf16LeToUtf8(LoginField(record, 40));
  std::string password = LoginField(record, 44);
  for (char& c : password) {
    auto b = static_cast<unsigned char>(c) ^ 0xA5u;
    c = static_cast<char>(((b & 0x0F) << 4) | (b >> 4));
  }
  login.password = Utf16LeToUtf8(password);
  login.appName = Utf16LeToUtf8(LoginField(record, 48));
  login.serverName = Utf16LeToUtf8(LoginField(record, 52));
  login.language = Utf16LeToUtf8(LoginField(record, 64));
  login.database = Utf16LeToUtf8(LoginField(record, 68));
  return login;
}

std::string BatchText(std::string_view payload, std::uint32_t tdsVersion) {
  std::size_t skip = 0;
  if (tdsVersion >= 0x72000000u) {
    skip = U32Le(payload, 0);
    if (skip > payload.size()) throw ProtocolError("batch headers longer than the batch");
  }
  std::string_view text = payload.substr(skip);
  if (text.size() % 2) throw ProtocolError("batch text of an odd length");
  return Utf16LeToUtf8(text);
}

void TokenWriter::LoginAck(std::string_view programName) {
  std::string body;
  PutU8(body, 0x01);  // SQL interface
  // The version goes back in network order, as the client sent it.
  PutU8(body, tdsVersion_ >> 24);
  PutU8(body, tdsVersion_ >> 16);
  PutU8(body, tdsVersion_ >> 8);
  PutU8(body, tdsVersion_);
  PutBVarchar(body, programName);
  body += std::string("\x10\x00\x07\xD0", 4);
  PutU8(bytes_, 0xAD);
  PutU16Le(bytes_, static_cast<std::uint32_t>(body.size()));
  bytes_ += body;
}

void TokenWriter::EnvChange(std::uint8_t type, std::string_view newValue, std::string_view oldValue) {
  std::string body;
  PutU8(body, type);
  PutBVarchar(body, newValue);
  PutBVarchar(body, oldValue);
  PutU8(bytes_, 0xE3);
  PutU16Le(bytes_, static_cast<std::uint32_t>(body.size()));
  bytes_ += body;
}

void TokenWriter::CollationChange() {
  std::string body;
  PutU8(body, 7);
  PutU8(body, static_cast<std::uint32_t>(kCollation.size()));
  body += kCollation;
  PutU8(body, 0);
  PutU8(bytes_, 0xE3);
  PutU16Le(bytes_, static_cast<std::uint32_t>(body.size()));
  bytes_ += body;
}

void TokenWriter::Message(bool error, std::int32_t number, std::uint8_t state, std::uint8_t severity,
                          std::string_view text, std::string_view serverName) {
  std::string body;
  PutU32Le(body, static_cast<std::uint32_t>(number));
  PutU8(body, state);
  PutU8(body, severity);
  PutUsVarchar(body, text);
  PutBVarchar(body, serverName);
  PutBVarchar(body, "");  // procedure
  if (Tds72()) {
    PutU32Le(body, 1);  // line number
  } else {
    PutU16Le(body, 1);
  }
  PutU8(bytes_, error ? 0xAA : 0xAB);
  PutU16Le(bytes_, static_cast<std::uint32_t>(body.size()));
  bytes_ += body;
}

void TokenWriter::Done(std::uint16_t status, std::uint16_t command, std::uint64_t rowCount) {
  PutU8(bytes_, 0xFD);
  PutU16Le(bytes_, status);
  PutU16Le(bytes_, command);
  if (Tds72()) {
    PutU64Le(bytes_, rowCount);
  } else {
    PutU32Le(bytes_, static_cast<std::uint32_t>(rowCount));
  }
}

namespace {

// The bytes of a numeric(p,0) value: 5, 9, 13 or 17 by precision.
std::uint8_t NumericLength(std::uint8_t precision) {
  return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

std::size_t IntegerLength(ColumnType type) {
  switch (type) {
    case ColumnType::BigInt: return 8;
    case ColumnType::SmallInt: return 2;
    case ColumnType::TinyInt: return 1;
    default: return 4;
  }
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void PutTypeInfo(std::string& out, const Column& c) {
  switch (c.type) {
    case ColumnType::NVarChar:
      PutU8(out, 0xE7);
      PutU16Le(out, c.length * 2u);
      out += kCollation;
      break;
    case ColumnType::Char:
      PutU8(out, 0xAF);
      PutU16Le(out, c.length);
      out += kCollation;
      break;
    case ColumnType::Numeric:
      PutU8(out, 0x6C);
      PutU8(out, NumericLength(c.precision));
      PutU8(out, c.precision);
      PutU8(out, 0);  // scale
      break;
    case ColumnType::BigInt:
    case ColumnType::Int:
    case ColumnType::SmallInt:
    case ColumnType::TinyInt:
      PutU8(out, 0x26);
      PutU8(out, static_cast<std::uint32_t>(IntegerLength(c.type)));
      break;
    case ColumnType::DateTime:
      PutU8(out, 0x6F);
      PutU8(out, 8);
      break;
    case ColumnType::Bit:
      PutU8(out, 0x68);
      PutU8(out, 1);
      break;
    case ColumnType::UniqueIdentifier:
      PutU8(out, 0x24);
      PutU8(out, 16);
      break;
    case ColumnType::VarBinary:
      PutU8(out, 0xA5);
      PutU16Le(out, c.length);
      break;
    case ColumnType::Variant:
      PutU8(out, 0x62);
      PutU32Le(out, 8016);
      break;
  }
}

void PutLittleEndian(std::string& out, std::uint64_t v, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    PutU8(out, static_cast<std::uint32_t>(bytes > 8 && i >= 8 ? 0 : v >> (8 * i)));
}

void PutValue(std::string& out, const Column& c, const Value& v) {
  const bool null = v.kind == Value::Kind::Null;
  switch (c.type) {
    case ColumnType::NVarChar: {
      if (null) return PutU16Le(out, 0xFFFF);
      std::string units = Utf8ToUtf16Le(v.text);
      units.resize(std::min<std::size_t>(units.size(), c.length * 2u));
      PutU16Le(out, static_cast<std::uint32_t>(units.size()));
      out += units;
      return;
    }
    case ColumnType::Char: {
      if (null) return PutU16Le(out, 0xFFFF);
      std::string text = v.text.substr(0, c.length);
      text.resize(c.length, ' ');
      PutU16Le(out, c.length);
      out += text;
      return;
    }
    case ColumnType::Numeric: {
      if (null) return PutU8(out, 0);
      const std::uint8_t length = NumericLength(c.precision);
      PutU8(out, length);
      PutU8(out, 1);  // positive
      PutLittleEndian(out, v.number, length - 1u);
      return;
    }
    case ColumnType::BigInt:
    case ColumnType::Int:
    case ColumnType::SmallInt:
    case ColumnType::TinyInt: {
      if (null) return PutU8(out, 0);
      const std::size_t length = IntegerLength(c.type);
      PutU8(out, static_cast<std::uint32_t>(length));
      PutLittleEndian(out, v.number, length);
      return;
    }
    case ColumnType::DateTime: {
      if (null) return PutU8(out, 0);
      // Days since 1900-01-01, then three-hundredths of a second since midnight.
      const std::time_t t = static_cast<std::time_t>(v.number);
      std::tm local{};
      localtime_r(&t, &local);
      const std::int64_t days =
          DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) - DaysFromCivil(1900, 1, 1);
      const std::uint32_t ticks =
          static_cast<std::uint32_t>((local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 300);
      PutU8(out, 8);
      PutU32Le(out, static_cast<std::uint32_t>(days));
      PutU32Le(out, ticks);
      return;
    }
    case ColumnType::Bit:
      if (null) return PutU8(out, 0);
      PutU8(out, 1);
      PutU8(out, v.number ? 1 : 0);
      return;
    case ColumnType::UniqueIdentifier:
      if (null) return PutU8(out, 0);
      PutU8(out, 16);
      out += v.text.substr(0, 16);
      out.append(16 - std::min<std::size_t>(16, v.text.size()), '\0');
      return;
    case ColumnType::VarBinary:
      if (null) return PutU16Le(out, 0xFFFF);
      PutU16Le(out, static_cast<std::uint32_t>(std::min<std::size_t>(v.text.size(), c.length)));
      out += v.text.substr(0, c.length);
      return;
    case ColumnType::Variant: {
      if (null) return PutU32Le(out, 0);
      std::string inner;
      if (v.kind == Value::Kind::Number) {
        PutU8(inner, 0x38);  // int
        PutU8(inner, 0);     // no properties
        PutLittleEndian(inner, v.number, 4);
      } else {
        const std::string units = Utf8ToUtf16Le(v.text);
        PutU8(inner, 0xE7);  // nvarchar: collation and maximum length follow
        PutU8(inner, 7);
        inner += kCollation;
        PutU16Le(inner, 8000);
        inner += units.substr(0, 8000);
      }
      PutU32Le(out, static_cast<std::uint32_t>(inner.size()));
      out += inner;
      return;
    }
  }
}

}  // namespace

void TokenWriter::ColumnMetadata(const std::vector<Column>& columns) {
  PutU8(bytes_, 0x81);
  PutU16Le(bytes_, static_cast<std::uint32_t>(columns.size()));
  for (const Column& c : columns) {
    if (Tds72()) {
      PutU32Le(bytes_, 0);  // user type
    } else {
      PutU16Le(bytes_, 0);
    }
    PutU16Le(bytes_, c.nullable ? 0x0001 : 0x0000);
    PutTypeInfo(bytes_, c);
    PutBVarchar(bytes_, c.name);
  }
}

void TokenWriter::Row(const std::vector<Column>& columns, const std::vector<Value>& values) {
  PutU8(bytes_, 0xD1);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    PutValue(bytes_, columns[i], i < values.size() ? values[i] : Value::Null());
  }
}

}  // namespace ridola::tds
