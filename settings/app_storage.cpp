/*
 * Turns typed values into text and back, and leaves keeping that text to a subclass. Every read
 * and write goes through ReadText or WriteText. These resolve the path with GetAbsPath, which
 * joins the subclass's RootPath to the caller's path with ConcatPaths, and then call
 * DoValueStored, DoReadValue or DoWriteValue. Because WriteText drops the write while ReadOnly()
 * is true, every typed writer obeys it. ReadProperty and WriteProperty choose the reader or writer
 * by the property's kind and pass the property's current value as the default.
 */
#include "settings/app_storage.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/text_encoding.h"
#include "platform/regional_settings.h"
#include "settings/extended_float.h"
#include "settings/settings_errors.h"
#include "settings/simple_xml.h"

namespace ridola {
namespace {

// "TRUE, YES, Y" -> {"TRUE", "YES", "Y"}.
std::vector<std::string> SplitWordList(std::string_view list) {
  std::vector<std::string> words;
  std::string word;
  for (char c : list) {
    // A blank and a comma both end a word, and a run of them adds no empty word, so "TRUE, YES, Y"
    // gives three words and ", ," gives none.
    if (c == ',' || c == ' ') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no separator after it.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string FirstWord(std::string_view list, const char* fallback) {
  std::vector<std::string> words = SplitWordList(list);
  // An empty or all-separator list gives the fallback, so a writer always has a word to write.
  return words.empty() ? fallback : words.front();
}

// -1 marks a character that is not a hexadecimal digit; ReadFloat uses this both to choose the
// format and to decode the digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

[[noreturn]] void NotAFloat(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

// A decimal number written with the user's decimal separator.
double RegionalFloat(std::string_view text) {
  // Only blanks are trimmed; a tab left in the text makes the parse fail.
  std::string_view trimmed = text;
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  // The separator may be longer than one character; the loop compares it in full at each position
  // and then skips its remaining characters.
  const std::string separator = RegionalDecimalSeparator();
  // Rewritten with "." as the separator; a "." of its own is not accepted then.
  std::string plain;
  plain.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // This test comes before the "." test, so with "." as the user's separator a point is
    // accepted. With "," the text "3,5" becomes "3.5" and reads as 3.5, while "3.5" is refused.
    if (trimmed.compare(i, separator.size(), separator) == 0) {
      plain += '.';
      i += separator.size() - 1;
    } else if (trimmed[i] == '.') {
      NotAFloat(text);
    } else {
      plain += trimmed[i];
    }
  }
  // from_chars takes no leading "+", so it is removed here; with "," as the separator, "+2,5"
  // reads as 2.5.
  if (!plain.empty() && plain.front() == '+') plain.erase(0, 1);
  double value = 0;
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // The number parser would also take "inf" and "nan", which no regional
  // number format writes and no control can hold.
  if (plain.empty() || ec != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value))
    NotAFloat(text);
  return value;
}

// The value of a property in the form its kind promises.
template <typename T>
const T& ValueAs(const TPropertyValue& value, const TPropertyInfo& info) {
  // The variant must hold exactly T; a getter that returns another alternative raises
  // EAppStorageError instead of being converted.
  if (const T* v = std::get_if<T>(&value)) return *v;
  throw EAppStorageError("Property \"" + info.Name + "\" has a value of another type than its kind");
}

std::string TwoDigits(int value) {
  char buffer[8];
  // Pads with a zero to two digits; a larger value is written in full.
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

}  // namespace

TCustomAppStorage::TCustomAppStorage(std::unique_ptr<TAppStorageOptions> options) : options_(std::move(options)) {}

TCustomAppStorage::~TCustomAppStorage() = default;

std::string TCustomAppStorage::ConcatPaths(std::initializer_list<std::string_view> pieces) {
  std::vector<std::string_view> segments;
  for (std::string_view piece : pieces) {
    // A piece that starts with the delimiter restarts the path. The result never begins with one,
    // because the delimiter is only put between segments.
    if (!piece.empty() && piece.front() == kPathDelimiter) segments.clear();
    std::size_t start = 0;
    // Running up to and including size makes the text after the last delimiter a segment too.
    while (start <= piece.size()) {
      std::size_t end = piece.find(kPathDelimiter, start);
      if (end == std::string_view::npos) end = piece.size();
      const std::string_view segment = piece.substr(start, end - start);
      start = end + 1;
      if (segment.empty() || segment == ".") continue;
      if (segment.find_first_not_of('.') == std::string_view::npos) {
        // Traced with {"A\B", "..\C"}: A and B are kept, ".." pops B, and C is added, giving
        // "A\C"; "..." would pop two. Popping stops at an empty list, so dots cannot climb above
        // the start.
        for (std::size_t k = 1; k < segment.size() && !segments.empty(); ++k) segments.pop_back();
        continue;
      }
      segments.push_back(segment);
    }
  }
  std::string joined;
  for (std::string_view segment : segments) {
    if (!joined.empty()) joined += kPathDelimiter;
    joined += segment;
  }
  return joined;
}

// With root "R" and path "Hoofdscherm\X" this gives "R\Hoofdscherm\X"; a path that starts with "\"
// drops the root.
std::string TCustomAppStorage::GetAbsPath(std::string_view path) const { return ConcatPaths({RootPath(), path}); }

bool TCustomAppStorage::ValueStored(std::string_view path) { return DoValueStored(GetAbsPath(path)); }

std::optional<std::string> TCustomAppStorage::ReadText(std::string_view path) { return DoReadValue(GetAbsPath(path)); }

void TCustomAppStorage::WriteText(std::string_view path, const std::string& text) {
  if (ReadOnly()) return;
  DoWriteValue(GetAbsPath(path), text);
}

std::string TCustomAppStorage::ReadString(std::string_view path, std::string_view defaultValue) {
  std::optional<std::string> text = ReadText(path);
  // Stored empty text comes back as empty; only a missing value gives the default.
  return text ? std::move(*text) : std::string(defaultValue);
}

void TCustomAppStorage::WriteString(std::string_view path, std::string_view value) {
  WriteText(path, std::string(value));
}

int32_t TCustomAppStorage::ReadInteger(std::string_view path, int32_t defaultValue) {
  std::optional<std::string> text = ReadText(path);
  return text ? SimpleXMLIntValue(*text) : defaultValue;
}

void TCustomAppStorage::WriteInteger(std::string_view path, int32_t value) { WriteText(path, std::to_string(value)); }

bool TCustomAppStorage::ReadBoolean(std::string_view path, bool defaultValue) {
  std::optional<std::string> text = ReadText(path);
  if (!text) return defaultValue;
  const std::string upper = AsciiUpper(*text);
  // The true list is checked before the false list, so a word in both reads as true; text in
  // neither goes to SimpleXMLBoolValue.
  for (const std::string& word : SplitWordList(options_->BooleanStringTrueValues))
    if (upper == AsciiUpper(word)) return true;
  for (const std::string& word : SplitWordList(options_->BooleanStringFalseValues))
    if (upper == AsciiUpper(word)) return false;
  return SimpleXMLBoolValue(*text);
}

void TCustomAppStorage::WriteBoolean(std::string_view path, bool value) {
  // The first word of a non-empty list is one that ReadBoolean's list check matches again.
  WriteText(path, value ? FirstWord(options_->BooleanStringTrueValues, "TRUE")
                        : FirstWord(options_->BooleanStringFalseValues, "FALSE"));
}

int32_t TCustomAppStorage::ReadEnumeration(std::string_view path, const TEnumTypeInfo& type, int32_t defaultValue) {
  std::optional<std::string> text = ReadText(path);
  if (!text) return defaultValue;
  // Identifiers come before numbers: with {"Low","High"}, both "high" and "1" read as 1, while "5"
  // keeps the default.
  for (std::size_t i = 0; i < type.Identifiers.size(); ++i)
    if (SameText(type.Identifiers[i], *text)) return static_cast<int32_t>(i);
  const int32_t ordinal = SimpleXMLIntValue(*text);
  // A number the type has no value for is as unknown as a wrong name.
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= type.Identifiers.size()) return defaultValue;
  return ordinal;
}

void TCustomAppStorage::WriteEnumeration(std::string_view path, const TEnumTypeInfo& type, int32_t value) {
  // An ordinal outside the identifiers is written as its number, which ReadEnumeration then
  // refuses in favour of the default.
  if (value >= 0 && static_cast<std::size_t>(value) < type.Identifiers.size())
    WriteText(path, type.Identifiers[static_cast<std::size_t>(value)]);
  else
    WriteText(path, std::to_string(value));
}

int32_t TCustomAppStorage::ReadTypedInteger(std::string_view path, const TIntegerIdentMap& names,
                                            int32_t defaultValue) {
  std::optional<std::string> text = ReadText(path);
  if (!text) return defaultValue;
  // Unlike ReadEnumeration there is no range check: text that matches no name gives whatever
  // SimpleXMLIntValue makes of it, not the default.
  for (const auto& [value, name] : names.Entries)
    if (SameText(name, *text)) return value;
  return SimpleXMLIntValue(*text);
}

void TCustomAppStorage::WriteTypedInteger(std::string_view path, const TIntegerIdentMap& names, int32_t value) {
  // When two entries share a value, the first one's name is written.
  for (const auto& [known, name] : names.Entries) {
    if (known == value) {
      WriteText(path, name);
      return;
    }
  }
  WriteInteger(path, value);
}

double TCustomAppStorage::ReadFloat(std::string_view path, double defaultValue) {
  std::optional<std::string> text = ReadText(path);
  if (!text) return defaultValue;
  std::string hex = *text;
  // Any character that is not a hexadecimal digit sends the text to the regional decimal parser,
  // so text made only of digits counts as hexadecimal.
  for (char c : hex)
    if (HexDigit(c) < 0) return RegionalFloat(*text);
  // An odd count is padded in front, so 19 digits read as 20, and 20 digits fill the 10 bytes
  // exactly.
  if (hex.size() % 2 != 0) hex.insert(hex.begin(), '0');
  const std::size_t byteCount = hex.size() / 2;
  // A plain "12" is one byte here, so it returns the default, not 12.
  if (byteCount < 10) return defaultValue;  // too short to be a value: keep the current one
  if (byteCount > 10) NotAFloat(*text);
  TExtendedBytes bytes{};
  // Digits 2i and 2i+1 make bytes[i], with the first of the two as the high half.
  for (std::size_t i = 0; i < 10; ++i)
    bytes[i] = static_cast<uint8_t>(HexDigit(hex[2 * i]) * 16 + HexDigit(hex[2 * i + 1]));
  return ExtendedToDouble(bytes);
}

void TCustomAppStorage::WriteFloat(std::string_view path, double value) { WriteText(path, FloatToExtendedHex(value)); }

TDateTime TCustomAppStorage::ReadDateTime(std::string_view path, TDateTime defaultValue) {
  std::optional<std::string> text = ReadText(path);
  if (!text) return defaultValue;
  int d, m, y, h, n, s;
  char tail;
  // %c catches anything after the seconds: sscanf then returns 7 and the text is refused, so even
  // a trailing blank fails, as do fewer than six fields.
  if (std::sscanf(text->c_str(), "%2d-%2d-%4d %2d:%2d:%2d%c", &d, &m, &y, &h, &n, &s, &tail) != 6)
    throw EConvertError("'" + *text + "' is not a valid date and time");
  const TDateTime date = EncodeDate(y, m, d);
  const TDateTime time = EncodeTime(h, n, s, 0);
  // For a negative date the time is subtracted, so the fraction moves away from zero in the same
  // direction as the day number.
  return date < 0 ? date - time : date + time;
}

void TCustomAppStorage::WriteDateTime(std::string_view path, TDateTime value) {
  int y, m, d, h, n, s, ms;
  // Milliseconds are decoded but not written, so a value that is read back has lost them.
  DecodeDate(value, y, m, d);
  DecodeTime(value, h, n, s, ms);
  char year[8];
  // The year is padded to four digits to match the %4d that ReadDateTime reads.
  std::snprintf(year, sizeof year, "%04d", y);
  WriteText(path, TwoDigits(d) + "-" + TwoDigits(m) + "-" + year + " " + TwoDigits(h) + ":" + TwoDigits(n) + ":" +
                      TwoDigits(s));
}

void TCustomAppStorage::ReadProperty(std::string_view path, TPublishedObject& object, std::string_view propertyName) {
  const std::optional<TPropertyInfo> info = FindPublishedProperty(object, propertyName);
  // An unknown property throws even when nothing is stored under the path.
  if (!info) throw EAppStorageError("Property \"" + std::string(propertyName) + "\" does not exist");
  // Nothing stored: the setter is not called at all.
  if (!ValueStored(path)) return;
  // The current value is every reader's default, so text a reader turns into its default, such as
  // a float of fewer than 20 digits or an unknown enumeration name, sets the property to the value
  // it already has.
  const TPropertyValue current = object.GetPropertyValue(*info);
  TPropertyValue value;
  switch (info->Kind) {
    case TPropertyKind::Text: value = ReadString(path, ValueAs<std::string>(current, *info)); break;
    case TPropertyKind::Boolean: value = ReadBoolean(path, ValueAs<bool>(current, *info)); break;
    case TPropertyKind::Enumeration:
      if (!info->EnumType) throw EAppStorageError("Property \"" + info->Name + "\" has no type information");
      value = ReadEnumeration(path, *info->EnumType, ValueAs<int32_t>(current, *info));
      break;
    case TPropertyKind::Integer:
      value = info->IdentMap ? ReadTypedInteger(path, *info->IdentMap, ValueAs<int32_t>(current, *info))
                             : ReadInteger(path, ValueAs<int32_t>(current, *info));
      break;
    // DateTime and Float properties both hold a double.
    case TPropertyKind::DateTime: value = ReadDateTime(path, ValueAs<double>(current, *info)); break;
    case TPropertyKind::Float: value = ReadFloat(path, ValueAs<double>(current, *info)); break;
  }
  object.SetPropertyValue(*info, value);
}

void TCustomAppStorage::WriteProperty(std::string_view path, const TPublishedObject& object,
                                      std::string_view propertyName) {
  const std::optional<TPropertyInfo> info = FindPublishedProperty(object, propertyName);
  if (!info) throw EAppStorageError("Property \"" + std::string(propertyName) + "\" does not exist");
  // Each kind goes to the writer that matches its reader in ReadProperty; while ReadOnly() is true
  // the writers store nothing.
  const TPropertyValue value = object.GetPropertyValue(*info);
  switch (info->Kind) {
    case TPropertyKind::Text: WriteString(path, ValueAs<std::string>(value, *info)); break;
    case TPropertyKind::Boolean: WriteBoolean(path, ValueAs<bool>(value, *info)); break;
    case TPropertyKind::Enumeration:
      if (!info->EnumType) throw EAppStorageError("Property \"" + info->Name + "\" has no type information");
      WriteEnumeration(path, *info->EnumType, ValueAs<int32_t>(value, *info));
      break;
    case TPropertyKind::Integer:
      if (info->IdentMap)
        WriteTypedInteger(path, *info->IdentMap, ValueAs<int32_t>(value, *info));
      else
        WriteInteger(path, ValueAs<int32_t>(value, *info));
      break;
    case TPropertyKind::DateTime: WriteDateTime(path, ValueAs<double>(value, *info)); break;
    case TPropertyKind::Float: WriteFloat(path, ValueAs<double>(value, *info)); break;
  }
}

}  // namespace ridola
