#pragma once
// A store of typed values under paths such as "Hoofdscherm\Dagen_Value".
// Subclasses keep the value texts; this class joins paths and converts values.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/date_time.h"
#include "settings/app_storage_options.h"
#include "settings/published_object.h"

namespace ridola {

class TCustomAppStorage {
 public:
  static constexpr char kPathDelimiter = '\\';

  virtual ~TCustomAppStorage();
  TCustomAppStorage(const TCustomAppStorage&) = delete;
  TCustomAppStorage& operator=(const TCustomAppStorage&) = delete;

  // Joins path pieces: empty and "." segments are dropped, a segment of k dots
  // (k >= 2) removes the k-1 segments before it, and a piece starting with
  // "\" discards everything before it.
  static std::string ConcatPaths(std::initializer_list<std::string_view> pieces);

  // The path below the storage's root path.
  std::string GetAbsPath(std::string_view path) const;

  // Writes are skipped silently while this is true.
  virtual bool ReadOnly() const { return false; }

  bool ValueStored(std::string_view path);

  // Each read takes the caller's current value as the default for a value
  // that is not stored.
  std::string ReadString(std::string_view path, std::string_view defaultValue = {});
  void WriteString(std::string_view path, std::string_view value);
  // Text that is not a number reads as -1.
  int32_t ReadInteger(std::string_view path, int32_t defaultValue = 0);
  void WriteInteger(std::string_view path, int32_t value);
  bool ReadBoolean(std::string_view path, bool defaultValue = false);
  void WriteBoolean(std::string_view path, bool value);
  // By identifier, else by number; an unknown text keeps the default.
  int32_t ReadEnumeration(std::string_view path, const TEnumTypeInfo& type, int32_t defaultValue);
  void WriteEnumeration(std::string_view path, const TEnumTypeInfo& type, int32_t value);
  // An integer that may have a registered name.
  int32_t ReadTypedInteger(std::string_view path, const TIntegerIdentMap& names, int32_t defaultValue);
  void WriteTypedInteger(std::string_view path, const TIntegerIdentMap& names, int32_t value);
  // 20 hexadecimal digits of the 80-bit form. Throws EConvertError for text
  // that is neither that nor a number.
  double ReadFloat(std::string_view path, double defaultValue = 0);
  void WriteFloat(std::string_view path, double value);
  // "dd-mm-yyyy hh:nn:ss". Throws EConvertError for other text.
  TDateTime ReadDateTime(std::string_view path, TDateTime defaultValue = 0);
  void WriteDateTime(std::string_view path, TDateTime value);

  // Reads the property's value by its type and sets it through the object's
  // setter; a value that is not stored leaves the property alone. Throws
  // EAppStorageError for a property the object does not have.
  void ReadProperty(std::string_view path, TPublishedObject& object, std::string_view propertyName);
  void WriteProperty(std::string_view path, const TPublishedObject& object, std::string_view propertyName);

 protected:
  explicit TCustomAppStorage(std::unique_ptr<TAppStorageOptions> options);

  const TAppStorageOptions& BaseOptions() const { return *options_; }
  TAppStorageOptions& BaseOptions() { return *options_; }

  // Prefixed to every path.
  virtual std::string RootPath() const { return {}; }
  // The texts of values by absolute path.
  virtual bool DoValueStored(const std::string& absPath) = 0;
  virtual std::optional<std::string> DoReadValue(const std::string& absPath) = 0;
  virtual void DoWriteValue(const std::string& absPath, const std::string& text) = 0;

 private:
  std::optional<std::string> ReadText(std::string_view path);
  void WriteText(std::string_view path, const std::string& text);

  std::unique_ptr<TAppStorageOptions> options_;
};

}  // namespace ridola
