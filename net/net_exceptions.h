#pragma once
// Failures of the connection layer and the protocol clients built on it. Every
// message is fixed English text that reaches the logbook and e-mails unchanged.
#include <cstdint>
#include <exception>
#include <string>

namespace ridola {

class ENetException : public std::exception {
 public:
  explicit ENetException(std::string message = {}) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

#define RIDOLA_NET_EXCEPTION(Name, Base) \
  class Name : public Base {             \
   public:                               \
    using Base::Base;                    \
  };

RIDOLA_NET_EXCEPTION(ENetAlreadyConnected, ENetException)
RIDOLA_NET_EXCEPTION(ENetHostRequired, ENetException)
RIDOLA_NET_EXCEPTION(ENetPortRequired, ENetException)
RIDOLA_NET_EXCEPTION(ENetNotConnected, ENetException)
RIDOLA_NET_EXCEPTION(ENetClosedSocket, ENetException)
RIDOLA_NET_EXCEPTION(ENetConnClosedGracefully, ENetException)
RIDOLA_NET_EXCEPTION(ENetReadTimeout, ENetException)
// A send that made no progress within the connection's read time-out.
RIDOLA_NET_EXCEPTION(ENetWriteTimeout, ENetException)
RIDOLA_NET_EXCEPTION(ENetReadLnMaxLineLengthExceeded, ENetException)
RIDOLA_NET_EXCEPTION(ENetReadLnWaitMaxAttemptsExceeded, ENetException)
RIDOLA_NET_EXCEPTION(ENetNoDataToRead, ENetException)
RIDOLA_NET_EXCEPTION(ENetConnectTimeout, ENetException)
RIDOLA_NET_EXCEPTION(ENetConnectException, ENetException)
RIDOLA_NET_EXCEPTION(ENetCouldNotBindSocket, ENetException)
RIDOLA_NET_EXCEPTION(ENetInvalidPortRange, ENetException)
RIDOLA_NET_EXCEPTION(ENetCanNotBindPortInRange, ENetException)
RIDOLA_NET_EXCEPTION(ENetNoEncodingSpecified, ENetException)
RIDOLA_NET_EXCEPTION(ENetIOHandlerRequiresLargeStream, ENetException)
RIDOLA_NET_EXCEPTION(ENetAcceptTimeout, ENetException)
RIDOLA_NET_EXCEPTION(ENetReplyError, ENetException)
RIDOLA_NET_EXCEPTION(ENetOTPUnknownMethod, ENetException)
RIDOLA_NET_EXCEPTION(ENetOTPInvalidChallenge, ENetException)
RIDOLA_NET_EXCEPTION(ENetFTPFileAlreadyExists, ENetException)
RIDOLA_NET_EXCEPTION(ENetFTPUploadFileNameCanNotBeEmpty, ENetException)
RIDOLA_NET_EXCEPTION(ENetFTPServerSentInvalidPort, ENetException)
RIDOLA_NET_EXCEPTION(ENetFTPListParseError, ENetException)
// A number or date in a reply or listing that is none; the message says which text.
RIDOLA_NET_EXCEPTION(ENetConvertError, ENetException)
RIDOLA_NET_EXCEPTION(ENetFTPListingTooLarge, ENetException)
RIDOLA_NET_EXCEPTION(ENetFTPInvalidSizeReply, ENetException)
RIDOLA_NET_EXCEPTION(ENetFTPInvalidHashReply, ENetException)
RIDOLA_NET_EXCEPTION(ENetListIndexError, ENetException)

#undef RIDOLA_NET_EXCEPTION

// A platform socket failure, carrying its (Windows-numbered) error code.
class ENetSocketError : public ENetException {
 public:
  ENetSocketError(int code, std::string message) : ENetException(std::move(message)), code_(code) {}
  int LastError() const { return code_; }

 private:
  int code_;
};

class ENetNotASocket : public ENetSocketError {
 public:
  using ENetSocketError::ENetSocketError;
};

// A reply the caller did not accept; the message is the server's own text.
class ENetReplyRFCError : public ENetReplyError {
 public:
  ENetReplyRFCError(int32_t replyCode, std::string message)
      : ENetReplyError(std::move(message)), replyCode_(replyCode) {}
  int32_t ReplyCode() const { return replyCode_; }

 private:
  int32_t replyCode_;
};

// Error codes of the socket-error table (Windows numbering).
namespace socket_error {
constexpr int kInterrupted = 10004;
constexpr int kWouldBlock = 10035;
constexpr int kNotASocket = 10038;
constexpr int kConnectionAborted = 10053;
constexpr int kConnectionReset = 10054;
constexpr int kShutdown = 10058;
constexpr int kTimedOut = 10060;
constexpr int kConnectionRefused = 10061;
constexpr int kHostNotFound = 11001;
}  // namespace socket_error

// The table's text for a code; empty for a code not in the table.
std::string SocketErrorText(int code);
// "Socket Error # <code>" CR LF <text>.
std::string SocketErrorMessage(int code);
// Raises ENetSocketError (ENetNotASocket for 10038) for a code.
[[noreturn]] void RaiseSocketError(int code);
// The table's code for a POSIX errno value (unknown ones keep their number).
int TranslateErrno(int posixError);
// The table's code for a getaddrinfo() result.
int TranslateLookupError(int gaiError);

}  // namespace ridola
