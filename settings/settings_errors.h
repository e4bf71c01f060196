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

// Malformed XML; the message says what was expected and what was found.
class ESimpleXMLError : public ESettingsError {
 public:
  using ESettingsError::ESettingsError;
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
