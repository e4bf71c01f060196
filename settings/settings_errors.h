#pragma once
// Errors of the settings file: the XML document, the file access and the
// settings storage.
#include <stdexcept>
#include <string>

namespace ridola {

class ESettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Malformed XML; the message says what was expected and what was found, and
// the error where: line and column from 1 (characters, not bytes), 0 where
// the position is not known.
class ESimpleXMLError : public ESettingsError {
 public:
  explicit ESimpleXMLError(const std::string& message, int line = 0, int column = 0)
      : ESettingsError(message), FLine(line), FColumn(column) {}
  int Line() const { return FLine; }
  int Column() const { return FColumn; }

 private:
  int FLine;
  int FColumn;
};

// A file that cannot be read or written; the message ends in the system's
// own error text.
class EFileError : public ESettingsError {
 public:
  using ESettingsError::ESettingsError;
};

// A value path or property the storage cannot handle.
class EAppStorageError : public ESettingsError {
 public:
  using ESettingsError::ESettingsError;
};

}  // namespace ridola
