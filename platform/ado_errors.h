#pragma once
// The errors of the database layer: the connection string, the connection
// and its statements.
#include <exception>
#include <string>

namespace ridola {

// A failure of the connection or of a statement. The message is the
// server's own text (several server messages one per line, in order);
// the driver's bracketed prefixes are removed.
class EADOError : public std::exception {
 public:
  explicit EADOError(std::string message, std::string sqlState = {}, int nativeError = 0)
      : message_(std::move(message)), sqlState_(std::move(sqlState)), nativeError_(nativeError) {}
  const char* what() const noexcept override { return message_.c_str(); }
  // Of the first message: the ODBC state ("42000") and the server's error number.
  const std::string& SqlState() const { return sqlState_; }
  int NativeError() const { return nativeError_; }

 private:
  std::string message_;
  std::string sqlState_;
  int nativeError_;
};

// A connection string that cannot be read (an unclosed quote), or a value
// the driver cannot take.
class EConnectionStringError : public EADOError {
 public:
  using EADOError::EADOError;
};

}  // namespace ridola
