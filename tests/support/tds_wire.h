#pragma once
// The byte layer of the SQL Server stand-in: TDS 7.x packets, the pre-login
// and login records it reads, and the reply tokens it writes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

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

// A client record that does not follow the protocol.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits a message into packets of at most `packetSize` bytes, the last one
// marked end-of-message.
std::string FramePackets(std::uint8_t type, std::string_view payload, std::size_t packetSize);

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

  const std::string& Bytes() const { return bytes_; }

 private:
  bool Tds72() const { return tdsVersion_ >= 0x72000000u; }
  std::uint32_t tdsVersion_;
  std::string bytes_;
};

}  // namespace ridola::tds
