#pragma once
// Typed access to an object's published properties by name, so the settings
// storage can read and write a control's values without knowing the control's
// class. The window layer implements it for its controls; setting a value
// must go through the control's normal setter, side effects included.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ridola {

enum class TPropertyKind {
  Text,         // std::string
  Boolean,      // bool
  Enumeration,  // int32_t ordinal, identifiers from the type information
  Integer,      // int32_t, optionally with names for some values
  DateTime,     // double, the date-time type
  Float,        // double, any other floating-point type (a time of day too)
};

// The identifiers of an enumeration type, by ordinal: {"alNone", "alTop", ...}.
struct TEnumTypeInfo {
  std::vector<std::string> Identifiers;
};

// Names registered for particular values of an integer type.
struct TIntegerIdentMap {
  std::vector<std::pair<int32_t, std::string>> Entries;
};

struct TPropertyInfo {
  std::string Name;  // as the class spells it
  TPropertyKind Kind = TPropertyKind::Text;
  const TEnumTypeInfo* EnumType = nullptr;     // for Enumeration
  const TIntegerIdentMap* IdentMap = nullptr;  // for Integer, optional
};

using TPropertyValue = std::variant<std::string, bool, int32_t, double>;

class TPublishedObject {
 public:
  virtual ~TPublishedObject() = default;
  virtual std::vector<TPropertyInfo> PublishedProperties() const = 0;
  virtual TPropertyValue GetPropertyValue(const TPropertyInfo& property) const = 0;
  virtual void SetPropertyValue(const TPropertyInfo& property, const TPropertyValue& value) = 0;
};

// The property of that name, letter case ignored.
std::optional<TPropertyInfo> FindPublishedProperty(const TPublishedObject& object, std::string_view name);

// A published object assembled from getter and setter functions, for adapting
// a control without a class of its own.
class TPublishedProperties : public TPublishedObject {
 public:
  using Getter = std::function<TPropertyValue()>;
  using Setter = std::function<void(const TPropertyValue&)>;

  TPublishedProperties& Add(TPropertyInfo info, Getter get, Setter set);

  std::vector<TPropertyInfo> PublishedProperties() const override;
  TPropertyValue GetPropertyValue(const TPropertyInfo& property) const override;
  void SetPropertyValue(const TPropertyInfo& property, const TPropertyValue& value) override;

 private:
  struct Entry {
    TPropertyInfo info;
    Getter get;
    Setter set;
  };
  const Entry& Find(const std::string& name) const;
  std::vector<Entry> entries_;
};

}  // namespace ridola
