#pragma once
// E-mail address items and lists, with the parsers that turn typed text (one
// address, or several separated by commas or semicolons) into items.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ridola {

class TNetEMailAddressItem {
 public:
  std::string Address;  // local part "@" domain
  std::string Name;     // display name

  // The address as header text: the name (plain, or quoted) and "<address>".
  std::string Text() const;
  // Parses one address with an optional display name and comments.
  void SetText(std::string_view text);

  std::string User() const;    // part of Address before the last "@"
  std::string Domain() const;  // part of Address after the last "@"
};

class TNetEMailAddressList {
 public:
  TNetEMailAddressItem& Add();
  TNetEMailAddressItem& operator[](std::size_t index) { return *FItems.at(index); }
  const TNetEMailAddressItem& operator[](std::size_t index) const { return *FItems.at(index); }
  std::size_t Count() const { return FItems.size(); }
  void Clear() { FItems.clear(); }
  void Delete(std::size_t index);
  // Appends copies of every item of `source` (null: nothing).
  void AddItems(const TNetEMailAddressList* source);
  // Replaces the list with the addresses parsed from `text`.
  void SetAddressText(std::string_view text);

 private:
  std::vector<std::unique_ptr<TNetEMailAddressItem>> FItems;
};

// Characters a display name or local part may hold without quoting
// (`allowBlank` adds the space).
bool IsPlainAddressText(std::string_view text, bool allowBlank);

}  // namespace ridola
