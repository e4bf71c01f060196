/*
 * Parses and formats e-mail addresses. SetText reads one address by jumping from one stop
 * character to the next, and the set of stop characters depends on its state: comment depth,
 * quote, domain, address. SetAddressText splits typed list text at commas and semicolons, keeping
 * quoted and parenthesised text whole, and hands each piece to a fresh item's SetText. Text turns
 * an item back into header text, using AddressForm and Quoted for the address part and the
 * escaping.
 */
#include "mail/email_address.h"

#include "common/text.h"
#include "common/text_encoding.h"

namespace ridola {
namespace {

// Characters where SetText pauses while it is outside comments, quotes and the address.
constexpr std::string_view kItemStops = "(\"< @\t";
// Characters where SetAddressText pauses at top level; the blanks are kept in the pending item
// text rather than splitting it.
constexpr std::string_view kListStops = ":;(\",\t ";

bool IsBlankText(std::string_view s) { return Trim(s).empty(); }

// Puts a backslash before each backslash or quote, so a"b becomes "a\"b".
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The address part of Text(): bare, in angle brackets, or with a quoted
// local part.
std::string AddressForm(const std::string& address, bool hasName) {
  // An empty address under a name still gets an address slot, written as "<>".
  if (address.empty()) return hasName ? "<>" : "";
  const std::size_t at = address.rfind('@');
  const std::string local = at == std::string::npos ? address : address.substr(0, at);
  const std::string rest = at == std::string::npos ? "" : address.substr(at);
  // Counts the leading characters of the local part that need no quoting. Only the first character
  // outside that set decides: "john.doe@x" stops on the dot and is written bare, while "a b@x"
  // stops on the blank and becomes <"a b"@x>.
  std::size_t other = 0;
  while (other < local.size() && IsPlainAddressText(std::string_view(&local[other], 1), false)) ++other;
  if (other == local.size() || local[other] == '.') return hasName ? "<" + address + ">" : address;
  return "<" + Quoted(local) + rest + ">";
}

}  // namespace

bool IsPlainAddressText(std::string_view text, bool allowBlank) {
  constexpr std::string_view kSpecials = "`!#$%&'*+-/=?_{}|~";
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (c == ' ' && allowBlank) continue;
    if (kSpecials.find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

std::string TNetEMailAddressItem::Text() const {
  // Line breaks would split the header this text lands in.
  const std::string name = WithoutLineBreaks(Name);
  const std::string address = WithoutLineBreaks(Address);
  // A name that equals the address, ignoring ASCII case, is dropped, but the address still goes in
  // angle brackets because hasName is true.
  if (name.empty() || SameTextAscii(name, address)) return AddressForm(address, !name.empty());
  // Names made only of plain characters and blanks go out bare; any other name is quoted.
  if (IsPlainAddressText(name, true)) return name + " " + AddressForm(address, true);
  return Quoted(name) + " " + AddressForm(address, true);
}

void TNetEMailAddressItem::SetText(std::string_view text) {
  Address.clear();
  Name.clear();
  // Text with no stop character at all is taken whole as the address.
  std::string s = Trim(text);
  if (s.empty()) return;
  std::size_t p = s.find_first_of(kItemStops);
  if (p == std::string::npos) {
    Address = s;
    return;
  }
  // inAddress means the scan is in the address, angle means a "<" was seen, afterAt means the
  // domain is being read, and bracket counts open comments.
  bool inAddress = false, angle = false, afterAt = false, inQuote = false;
  int bracket = 0;
  while (p != std::string::npos) {
    const std::string before = s.substr(0, p);
    switch (s[p]) {
      case ' ':
      case '\t':
        // A blank at the very start is dropped, so a run of blanks leaves nothing.
        if (p == 0) {
          // a run of blanks collapses
        } else if (afterAt) {
          Address += Trim(before);
        } else {
          // Before the "@", the blank stays with the name text, so the words of a display name
          // stay apart.
          Name += s.substr(0, p + 1);
        }
        s.erase(0, p + 1);
        break;
      case '"':
        // A closing quote stores the quoted text: in the address inside angle brackets, in the
        // name otherwise.
        if (inQuote) {
          (angle ? Address : Name) += Trim(before);
          s.erase(0, p + 1);
          inQuote = false;
        } else {
          inQuote = true;
          // Only the opening quote is removed; the next search then looks only for a quote or a
          // backslash.
          s.erase(p, 1);
        }
        break;
      case '(':
        if (p == 0) {
        } else if (inAddress) {
          Address += Trim(before);
        } else if (bracket == 0) {
          // Only text outside any comment is kept as name.
          Name += before;
        }
        s.erase(0, p + 1);
        ++bracket;  // the comment itself is discarded
        break;
      case ')':
        s.erase(0, p + 1);
        if (bracket > 0) --bracket;
        break;
      case '.':
        if (angle) {
          Address += Trim(before) + ".";
          // Inside angle brackets, blanks after a dot in the domain are dropped.
          s = TrimLeft(std::string_view(s).substr(p + 1));
        } else {
          Address += s.substr(0, p + 1);
          s.erase(0, p + 1);
        }
        break;
      case '<':
        // The text collected before "<" becomes the trimmed display name.
        Name = Trim(Name + before);
        angle = inAddress = true;
        s.erase(0, p + 1);
        break;
      case '>':
        inAddress = afterAt = false;
        Address += Trim(before);
        s.erase(0, p + 1);
        break;
      case '@':
        afterAt = true;
        if (inAddress) {
          Address += s.substr(0, p + 1);
          s.erase(0, p + 1);
        } else if (angle) {
          // An "@" after the closing ">" ends the parse, and the rest of the text goes to the
          // name.
          Name += s;
          return;
        } else {
          inAddress = true;
          Address += s.substr(0, p + 1);
          s.erase(0, p + 1);
        }
        break;
      case '\\':
        // Inside quotes the backslash is dropped and the character after it is kept; outside
        // quotes both are dropped.
        if (inQuote) (inAddress ? Address : Name) += before + s.substr(p + 1, 1);
        s.erase(0, p + 2);
        break;
    }
    // The state chooses the next stop set, checked in this order: comment, quote, domain, address,
    // plain text.
    if (bracket > 0)
      p = s.find_first_of("()\\");
    else if (inQuote)
      p = s.find_first_of("\"\\");
    else if (afterAt)
      p = s.find_first_of(angle ? ".>(" : ".( ");
    else if (inAddress)
      p = s.find_first_of("\"(@>");
    else
      p = s.find_first_of(kItemStops);
  }
  // An address whose closing ">" is missing keeps the rest of its domain.
  if (inAddress) Address += Trim(s);
}

std::string TNetEMailAddressItem::User() const {
  const std::size_t at = Address.rfind('@');
  return at == std::string::npos ? Address : Address.substr(0, at);
}

std::string TNetEMailAddressItem::Domain() const {
  // With no "@", Domain is empty while User returns the whole address.
  const std::size_t at = Address.rfind('@');
  return at == std::string::npos ? std::string() : Address.substr(at + 1);
}

TNetEMailAddressItem& TNetEMailAddressList::Add() {
  FItems.push_back(std::make_unique<TNetEMailAddressItem>());
  return *FItems.back();
}

void TNetEMailAddressList::Delete(std::size_t index) {
  // An index past the end is ignored.
  if (index < FItems.size()) FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
}

void TNetEMailAddressList::AddItems(const TNetEMailAddressList* source) {
  if (source == nullptr || source == this) {
    if (source == this) {
      // For a self-copy, the count is taken first and indexes are used, so only the original items
      // are copied once while Add grows the vector.
      const std::size_t n = FItems.size();
      for (std::size_t i = 0; i < n; ++i) Add() = *FItems[i];
    }
    return;
  }
  for (const auto& item : source->FItems) Add() = *item;
}

void TNetEMailAddressList::SetAddressText(std::string_view text) {
  Clear();
  if (IsBlankText(text)) return;
  std::string s(text);
  std::size_t p = s.find_first_of(kListStops);
  // Text with no stop character becomes a single item, with only its leading blanks removed.
  if (p == std::string::npos) {
    Add().SetText(TrimLeft(s));
    return;
  }
  // Adds an item unless its text reads back empty or as "<>".
  auto addChecked = [this](const std::string& itemText) {
    TNetEMailAddressItem& item = Add();
    item.SetText(itemText);
    const std::string back = Trim(item.Text());
    // Drops the item that Add has just appended.
    if (back.empty() || back == "<>") FItems.pop_back();
  };
  std::string pending;
  int depth = 0;
  bool inQuote = false;
  while (p != std::string::npos) {
    switch (s[p]) {
      case ' ':
      case '\t':
        pending += s.substr(0, p + 1);
        s.erase(0, p + 1);
        break;
      case '"':
        pending += s.substr(0, p + 1);
        s.erase(0, p + 1);
        inQuote = !inQuote;
        break;
      case '(':
        pending += s.substr(0, p + 1);
        s.erase(0, p + 1);
        ++depth;
        break;
      case ')':
        pending += s.substr(0, p + 1);
        s.erase(0, p + 1);
        if (depth > 0) --depth;
        break;
      case '\\':
        // The backslash and the character after it move together, so an escaped comma or quote
        // does not split or toggle anything.
        pending += s.substr(0, p + 2);
        s.erase(0, p + 2);
        break;
      case ',':
        pending += s.substr(0, p);
        // Example: for "a@x, b@y", "a@x" is added here, the blank goes into pending, and the last
        // step adds " b@y", trimmed on the left.
        addChecked(pending);
        pending.clear();
        s.erase(0, p + 1);
        break;
      case ';':
        pending += s.substr(0, p);
        // A semicolon adds its item without the empty or "<>" check that a comma applies.
        if (!IsBlankText(pending)) {
          Add().SetText(TrimLeft(pending));
          pending.clear();
        }
        s.erase(0, p + 1);
        break;
      case ':':
        // a group name in front of the colon is dropped
        s.erase(0, p + 1);
        pending.clear();
        break;
    }
    // Inside a comment only parentheses and backslashes stop the search, so commas there do not
    // split.
    if (depth > 0)
      p = s.find_first_of("(\\)");
    else if (inQuote)
      p = s.find_first_of("\"\\");
    else
      p = s.find_first_of(kListStops);
  }
  // Whatever is left after the last separator forms the final item.
  if (!IsBlankText(pending) || !IsBlankText(s)) addChecked(TrimLeft(pending + s));
}

}  // namespace ridola
