#include "settings/simple_xml.h"

#include <charconv>
#include <cstring>

#include "common/text.h"
#include "common/text_encoding.h"
#include "settings/file_io.h"

namespace ridola {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsBlank(std::string_view text) {
  for (char c : text)
    if (!IsXmlSpace(c)) return false;
  return true;
}

// Decodes the UTF-8 sequence at `pos` for the name-character test; returns
// 0 and a length of 1 for a malformed sequence.
char32_t CodePointAt(std::string_view s, std::size_t pos, std::size_t& length) {
  const unsigned char b0 = static_cast<unsigned char>(s[pos]);
  length = 1;
  if (b0 < 0x80) return b0;
  int n;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (pos + n > s.size()) return 0;
  for (int i = 1; i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  length = static_cast<std::size_t>(n);
  return cp;
}

// The name-character classes of XML 1.0 (fifth edition), without ":".
bool IsNameStartChar(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  if (c < 0x80) return IsNameStartChar(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  return IsNameStartChar(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

void AppendHexReference(std::string& out, char32_t c) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<uint32_t>(c), 16);
  (void)ec;
  out += "&#x";
  if (end - digits < 2) out += '0';
  for (char* p = digits; p != end; ++p) out += static_cast<char>(*p >= 'a' ? *p - 32 : *p);
  out += ';';
}

// Parses "&#123;" / "&#x7B;" at text[pos] ('&'). Returns the code point and
// the length of the reference, or 0 when it is not a usable reference.
char32_t CharacterReference(std::string_view text, std::size_t pos, std::size_t& length) {
  std::size_t p = pos + 2;
  const bool hex = p < text.size() && text[p] == 'x';
  if (hex) ++p;
  const std::size_t digitsStart = p;
  uint32_t value = 0;
  while (p < text.size() && p - digitsStart <= 8) {
    const char c = text[p];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    ++p;
  }
  if (p == digitsStart || p >= text.size() || text[p] != ';' || p - digitsStart > 8) return 0;
  // Values that no character has stay as they were written.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  length = p + 1 - pos;
  return value;
}

struct NamedEntity {
  std::string_view text;
  char character;
};
constexpr NamedEntity kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};

}  // namespace

// ---------------------------------------------------------------------------
// Value conversions and encoding

namespace {

// Optional leading blanks, optional sign, decimal digits, nothing after.
bool TryParseInt64(std::string_view text, int64_t& value) {
  std::size_t p = 0;
  while (p < text.size() && text[p] == ' ') ++p;
  text.remove_prefix(p);
  // One "+" may stand before the number's own sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') return false;
  const auto parsed = ParseDecimal(text, std::numeric_limits<int64_t>::min());
  if (parsed) value = *parsed;
  return parsed.has_value();
}

}  // namespace

int32_t SimpleXMLIntValue(std::string_view text) {
  int64_t value;
  if (!TryParseInt64(text, value)) value = -1;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

bool SimpleXMLBoolValue(std::string_view text) {
  int64_t value;
  if (TryParseInt64(text, value)) return value != 0;
  return SameTextAscii(text, "true");
}

std::string SimpleXMLEncode(std::string_view text, TSimpleXMLOptions options) {
  const bool full = options & sxoAutoEncodeValue;
  if (!full && !(options & sxoAutoEncodeEntity)) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t runStart = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    const char* entity = nullptr;
    switch (b) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&apos;"; break;
      default: break;
    }
    if (entity) {
      out.append(text, runStart, pos - runStart);
      out += entity;
      runStart = ++pos;
      continue;
    }
    if (b < 0x80 || !full) {
      ++pos;
      continue;
    }
    std::size_t length;
    const char32_t c = CodePointAt(text, pos, length);
    // Characters from the euro sign up are written as references; so is any
    // other character the 8-bit code page of the file cannot hold.
    if (c != 0 && (c >= 0x20AC || Windows1252ByteOf(c) < 0)) {
      out.append(text, runStart, pos - runStart);
      AppendHexReference(out, c);
      runStart = pos + length;
    }
    pos += length;
  }
  out.append(text, runStart, text.size() - runStart);
  return out;
}

std::string SimpleXMLDecode(std::string_view text, TSimpleXMLOptions options) {
  const bool full = options & sxoAutoEncodeValue;
  if ((!full && !(options & sxoAutoEncodeEntity)) || text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t runStart = 0;
  std::size_t pos = text.find('&');
  while (pos != std::string_view::npos) {
    std::size_t length = 0;
    char32_t c = 0;
    for (const NamedEntity& e : kEntities) {
      if (text.compare(pos, e.text.size(), e.text) == 0) {
        c = static_cast<unsigned char>(e.character);
        length = e.text.size();
        break;
      }
    }
    if (length == 0 && full && pos + 1 < text.size() && text[pos + 1] == '#') c = CharacterReference(text, pos, length);
    if (length > 0) {
      out.append(text, runStart, pos - runStart);
      AppendUtf8(out, c);
      runStart = pos + length;
      pos = text.find('&', runStart);
    } else {
      pos = text.find('&', pos + 1);
    }
  }
  out.append(text, runStart, text.size() - runStart);
  return out;
}

// ---------------------------------------------------------------------------
// Attributes

TSimpleXMLProp& TSimpleXMLProps::Add(std::string name, std::string value) {
  items_.push_back(TSimpleXMLProp{std::move(name), {}, std::move(value)});
  return items_.back();
}

TSimpleXMLProp* TSimpleXMLProps::ItemNamed(std::string_view name) {
  for (TSimpleXMLProp& p : items_)
    if (SameText(p.Name, name)) return &p;
  return nullptr;
}

const TSimpleXMLProp* TSimpleXMLProps::ItemNamed(std::string_view name) const {
  return const_cast<TSimpleXMLProps*>(this)->ItemNamed(name);
}

std::string TSimpleXMLProps::Value(std::string_view name, std::string_view defaultValue) const {
  const TSimpleXMLProp* p = ItemNamed(name);
  return p ? p->Value : std::string(defaultValue);
}

void TSimpleXMLProps::Delete(int index) {
  items_.at(static_cast<std::size_t>(index));  // throws for an index out of range
  items_.erase(items_.begin() + index);
}

bool TSimpleXMLProps::Delete(std::string_view name) {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (SameText(items_[i].Name, name)) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Elements

TSimpleXMLElem::TSimpleXMLElem(std::string name, std::string value)
    : name_(std::move(name)), value_(std::move(value)) {}

TSimpleXMLElem::~TSimpleXMLElem() { DestroyChildren(items_.items_); }

void TSimpleXMLElem::DestroyChildren(std::vector<std::unique_ptr<TSimpleXMLElem>>& children) {
  // Children are moved onto a work list and their own children with them, so
  // each element dies with an empty child list: no recursion however deep.
  std::vector<std::unique_ptr<TSimpleXMLElem>> work = std::move(children);
  children.clear();
  while (!work.empty()) {
    std::unique_ptr<TSimpleXMLElem> elem = std::move(work.back());
    work.pop_back();
    auto& grandChildren = elem->items_.items_;
    for (auto& child : grandChildren) work.push_back(std::move(child));
    grandChildren.clear();
  }
}

void TSimpleXMLElem::Clear() {
  value_.clear();
  props_.Clear();
  items_.Clear();
}

TSimpleXMLElems::~TSimpleXMLElems() = default;

TSimpleXMLElem* TSimpleXMLElems::ItemNamed(std::string_view name) {
  for (auto& item : items_)
    if (SameText(item->Name(), name)) return item.get();
  if (owner_.document_ && (owner_.document_->Options() & sxoAutoCreate)) return &Add(std::string(name));
  return nullptr;
}

TSimpleXMLNamedElems TSimpleXMLElems::NamedElems(std::string_view name) const {
  TSimpleXMLNamedElems named;
  for (auto& item : items_)
    if (SameText(item->Name(), name)) named.items_.push_back(item.get());
  return named;
}

TSimpleXMLElem& TSimpleXMLElems::Add(std::unique_ptr<TSimpleXMLElem> elem) {
  elem->parent_ = &owner_;
  elem->document_ = owner_.document_;
  // A subtree moved in from elsewhere joins this document throughout.
  if (elem->items_.Count() > 0) {
    std::vector<TSimpleXMLElem*> work{elem.get()};
    while (!work.empty()) {
      TSimpleXMLElem* e = work.back();
      work.pop_back();
      e->document_ = owner_.document_;
      for (auto& child : e->items_.items_) work.push_back(child.get());
    }
  }
  items_.push_back(std::move(elem));
  return *items_.back();
}

TSimpleXMLElemClassic& TSimpleXMLElems::Add(std::string name, std::string value) {
  return static_cast<TSimpleXMLElemClassic&>(
      Add(std::make_unique<TSimpleXMLElemClassic>(std::move(name), std::move(value))));
}

TSimpleXMLElem& TSimpleXMLElems::AddText(std::string value) {
  return Add(std::make_unique<TSimpleXMLElemText>(std::string(), std::move(value)));
}

TSimpleXMLElem& TSimpleXMLElems::AddComment(std::string value) {
  return Add(std::make_unique<TSimpleXMLElemComment>(std::string(), std::move(value)));
}

TSimpleXMLElem& TSimpleXMLElems::AddCData(std::string value) {
  return Add(std::make_unique<TSimpleXMLElemCData>(std::string(), std::move(value)));
}

std::unique_ptr<TSimpleXMLElem> TSimpleXMLElems::Extract(int index) {
  items_.at(static_cast<std::size_t>(index));  // throws for an index out of range
  auto it = items_.begin() + index;
  std::unique_ptr<TSimpleXMLElem> elem = std::move(*it);
  items_.erase(it);
  elem->parent_ = nullptr;
  return elem;
}

void TSimpleXMLElems::Delete(int index) { Extract(index).reset(); }

bool TSimpleXMLElems::Delete(std::string_view name) {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (SameText(items_[i]->Name(), name)) {
      Delete(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

void TSimpleXMLElems::Clear() { TSimpleXMLElem::DestroyChildren(items_); }

std::string TSimpleXMLElems::Value(std::string_view name, std::string_view defaultValue) const {
  for (auto& item : items_)
    if (SameText(item->Name(), name)) return item->Value();
  return std::string(defaultValue);
}

int32_t TSimpleXMLElems::IntValue(std::string_view name, int32_t defaultValue) const {
  for (auto& item : items_)
    if (SameText(item->Name(), name)) return item->IntValue();
  return defaultValue;
}

TSimpleXMLElem& TSimpleXMLElemsProlog::Add(std::unique_ptr<TSimpleXMLElem> elem) {
  items_.push_back(std::move(elem));
  return *items_.back();
}

TSimpleXMLElemHeader* TSimpleXMLElemsProlog::Header() const {
  for (auto& item : items_)
    if (item->Kind() == TSimpleXMLElemKind::Header) return static_cast<TSimpleXMLElemHeader*>(item.get());
  return nullptr;
}

// ---------------------------------------------------------------------------
// Reader

namespace {

class Reader {
 public:
  Reader(std::string_view text, TSimpleXML& doc) : s_(text), doc_(doc), options_(doc.Options()) {}

  void Read() {
    ReadProlog();
    ReadElements(doc_.Root());
    // Whatever follows the root element is not part of the document.
  }

 private:
  // Fails at the reading position, which is where the fault was seen, or at
  // the start of the piece that is wrong as a whole.
  [[noreturn]] void Fail(const std::string& message) const { FailAt(pos_, message); }
  [[noreturn]] void FailAt(std::size_t where, const std::string& message) const {
    const std::size_t at = std::min(where, s_.size());
    int line = 1, column = 1;
    for (std::size_t i = 0; i < at; ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) {
        ++column;  // a UTF-8 continuation byte is part of the character before
      }
    }
    throw ESimpleXMLError(message, line, column);
  }

  bool AtEnd() const { return pos_ >= s_.size(); }
  bool StartsWith(std::string_view prefix) const { return s_.compare(pos_, prefix.size(), prefix) == 0; }

  void SkipSpace() {
    while (pos_ < s_.size() && IsXmlSpace(s_[pos_])) ++pos_;
  }

  // The character at the position, whole, for messages; empty at the end.
  std::string CharAt(std::size_t pos) const {
    if (pos >= s_.size()) return {};
    std::size_t length;
    CodePointAt(s_, pos, length);
    return std::string(s_.substr(pos, length));
  }

  // As many characters as `expected` has, for "expected ... but found ..." messages.
  std::string Found(std::string_view expected) const {
    std::size_t end = pos_;
    for (std::size_t i = 0; i < expected.size() && end < s_.size(); ++i) {
      std::size_t length;
      CodePointAt(s_, end, length);
      end += length;
    }
    return std::string(s_.substr(pos_, std::min(end, s_.size()) - pos_));
  }

  static std::string Expected(const char* kind, std::string_view expected, std::string_view found) {
    return std::string(kind) + ": expected \"" + std::string(expected) + "\" but found \"" + std::string(found) + "\"";
  }

  bool NameStartsAt(std::size_t pos) const {
    if (pos >= s_.size()) return false;
    std::size_t length;
    return IsNameStartChar(CodePointAt(s_, pos, length));
  }

  // A name with an optional namespace prefix; false when no name starts here.
  bool ReadName(std::string& prefix, std::string& name) {
    prefix.clear();
    if (!NameStartsAt(pos_)) {
      name.clear();
      return false;
    }
    std::size_t start = pos_;
    bool prefixed = false;
    while (pos_ < s_.size()) {
      const char ch = s_[pos_];
      if (ch == ':' && !prefixed) {
        prefix.assign(s_.substr(start, pos_ - start));
        prefixed = true;
        start = ++pos_;
        continue;
      }
      std::size_t length;
      if (!IsNameChar(CodePointAt(s_, pos_, length))) break;
      pos_ += length;
    }
    name.assign(s_.substr(start, pos_ - start));
    return !name.empty();
  }

  void ReadProlog() {
    std::size_t length;
    for (;;) {
      SkipSpace();
      if (AtEnd()) return;
      if (s_[pos_] != '<') Fail("Invalid Document: Unexpected text in file prolog");
      if (StartsWith("<?xml-stylesheet")) {
        ReadStyleSheet();
      } else if (StartsWith("<?xml")) {
        ReadHeader();
      } else if (StartsWith("<!-")) {
        doc_.Prolog().Add(std::make_unique<TSimpleXMLElemComment>(std::string(), ReadComment()));
      } else if (StartsWith("<!DOCTYPE")) {
        ReadDocType();
      } else if (pos_ + 1 < s_.size() && IsNameChar(CodePointAt(s_, pos_ + 1, length))) {
        return;
      } else {
        Fail("Invalid Document: Unexpected text in file prolog");
      }
    }
  }

  // The attributes of a declaration whose opening ("<?xml", "<?xml-stylesheet")
  // is `opening` characters long, and its closing "?>".
  void ReadDeclaration(std::size_t opening, TSimpleXMLProps& props, const char* endOfDataMessage, const char* kind) {
    pos_ += opening;
    ReadAttributes(props, endOfDataMessage);
    if (pos_ + 2 > s_.size()) Fail(endOfDataMessage);
    if (!StartsWith("?>")) Fail(Expected(kind, "?>", Found("?>")));
    pos_ += 2;
  }

  void ReadHeader() {
    auto header = std::make_unique<TSimpleXMLElemHeader>();
    ReadDeclaration(5, header->Properties(), "Invalid Comment: Unexpected end of data", "Invalid Header");
    TSimpleXMLProps& props = header->Properties();
    header->Version = props.Value("version", "1.0");
    header->Encoding = props.Value("encoding");
    header->Standalone = props.Value("standalone") == "yes";
    props.Clear();
    doc_.Prolog().Add(std::move(header));
  }

  void ReadStyleSheet() {
    auto sheet = std::make_unique<TSimpleXMLElemSheet>();
    ReadDeclaration(16, sheet->Properties(), "Invalid Stylesheet: Unexpected end of data", "Invalid Stylesheet");
    doc_.Prolog().Add(std::move(sheet));
  }

  void ReadDocType() {
    pos_ += 9;  // "<!DOCTYPE"
    SkipSpace();
    const std::size_t start = pos_;
    int depth = 0;  // inside the internal subset "[...]"
    char quote = 0;
    for (; pos_ < s_.size(); ++pos_) {
      const char c = s_[pos_];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        if (depth > 0) --depth;
      } else if (c == '>' && depth == 0) {
        doc_.Prolog().Add(
            std::make_unique<TSimpleXMLElemDocType>(std::string(), std::string(s_.substr(start, pos_ - start))));
        ++pos_;
        return;
      }
    }
    Fail("Invalid Document: Unexpected text in file prolog");
  }

  std::string ReadComment() {
    if (!StartsWith("<!--")) Fail(Expected("Invalid Comment", "<!--", Found("<!--")));
    pos_ += 4;
    const std::size_t dashes = s_.find("--", pos_);
    if (dashes == std::string_view::npos || dashes + 2 >= s_.size()) Fail("Invalid Comment: Unexpected end of data");
    if (s_[dashes + 2] != '>') Fail("Invalid Comment: \"--\" not allowed inside comments");
    std::string value(s_.substr(pos_, dashes - pos_));
    pos_ = dashes + 3;
    return value;
  }

  std::string ReadCData() {
    if (!StartsWith("<![CDATA[")) Fail(Expected("Invalid CDATA", "<![CDATA[", Found("<![CDATA[")));
    pos_ += 9;
    const std::size_t end = s_.find("]]>", pos_);
    if (end == std::string_view::npos) Fail("Invalid CDATA: Unexpected end of data");
    std::string value(s_.substr(pos_, end - pos_));
    pos_ = end + 3;
    return value;
  }

  // Attributes up to "/", ">" or "?" (or the end of the data).
  void ReadAttributes(TSimpleXMLProps& props, const char* endOfDataMessage) {
    std::string prefix, name;
    for (;;) {
      SkipSpace();
      if (AtEnd()) return;
      const char c = s_[pos_];
      if (c == '/' || c == '>' || c == '?') return;
      if (!ReadName(prefix, name))
        Fail("Invalid XML Element: Unexpected character in property declaration (\"" + CharAt(pos_) + "\" found)");
      SkipSpace();
      if (AtEnd()) Fail(endOfDataMessage);
      if (s_[pos_] != '=')
        Fail("Invalid XML Element: Unexpected character in property declaration (\"" + CharAt(pos_) + "\" found)");
      ++pos_;
      SkipSpace();
      if (AtEnd()) Fail(endOfDataMessage);
      const char quote = s_[pos_];
      if (quote != '"' && quote != '\'')
        Fail("Invalid XML Element: Unexpected character in property declaration. Expecting \" or ' but \"" +
             CharAt(pos_) + "\"  found");
      const std::size_t end = s_.find(quote, pos_ + 1);
      if (end == std::string_view::npos) Fail(endOfDataMessage);
      TSimpleXMLProp& prop = props.Add(std::move(name), SimpleXMLDecode(s_.substr(pos_ + 1, end - pos_ - 1), options_));
      prop.NameSpace = std::move(prefix);
      name.clear();
      prefix.clear();
      pos_ = end + 1;
    }
  }

  // Reads "<name attributes" up to and including ">" or "/>"; true for an
  // empty-element tag.
  bool ReadStartTag(TSimpleXMLElem& elem) {
    if (AtEnd() || s_[pos_] != '<')
      Fail("Invalid XML Element: Expected beginning of tag but \"" + CharAt(pos_) + "\" found");
    ++pos_;
    std::string prefix, name;
    if (!ReadName(prefix, name)) Fail("Invalid XML Element: malformed tag found (no valid name)");
    elem.SetName(std::move(name));
    elem.SetNameSpace(std::move(prefix));
    if (!AtEnd() && IsXmlSpace(s_[pos_]))
      ReadAttributes(elem.Properties(), "Invalid XML Element: Expected end of tag but \"\" found");
    if (!AtEnd() && s_[pos_] == '/') {
      ++pos_;
      if (!AtEnd() && s_[pos_] == '>') {
        ++pos_;
        return true;
      }
    } else if (!AtEnd() && s_[pos_] == '>') {
      ++pos_;
      return false;
    }
    Fail("Invalid XML Element: Expected end of tag but \"" + CharAt(pos_) + "\" found");
  }

  void ReadEndTag(TSimpleXMLElem& elem) {
    const std::size_t tag = pos_;
    pos_ += 2;  // "</"
    std::string prefix, name;
    ReadName(prefix, name);
    const std::string found = prefix.empty() ? name : prefix + ":" + name;
    if (found != elem.FullName())
      FailAt(tag, "Invalid XML Element: Erroneous end of tag, expecting </" + elem.FullName() + "> but </" + found +
                      "> found");
    SkipSpace();
    if (AtEnd() || s_[pos_] != '>') Fail("Invalid XML Element: Expected end of tag but \"" + CharAt(pos_) + "\" found");
    ++pos_;
  }

  // The text of an element without child elements is its value, also
  // beside a comment or CDATA section ("<a>x<!-- old: y --></a>" holds "x").
  // Beside child elements, the text right after the start tag is the value:
  // the writer puts it there ("<a>x<b>y</b></a>" holds "x").
  static void Finish(TSimpleXMLElem& elem, std::string_view blankContent, TSimpleXMLOptions options) {
    TSimpleXMLElems& items = elem.Items();
    bool text = false, classic = false;
    for (int i = 0; i < items.Count(); ++i) {
      text = text || items.Item(i).Kind() == TSimpleXMLElemKind::Text;
      classic = classic || items.Item(i).Kind() == TSimpleXMLElemKind::Classic;
    }
    if (text && !classic) {
      std::string value;
      for (int i = 0; i < items.Count(); ++i)
        if (items.Item(i).Kind() == TSimpleXMLElemKind::Text) value += items.Item(i).Value();
      for (int i = items.Count() - 1; i >= 0; --i)
        if (items.Item(i).Kind() == TSimpleXMLElemKind::Text) items.Delete(i);
      elem.SetValue(std::move(value));
    } else if (text && items.Item(0).Kind() == TSimpleXMLElemKind::Text) {
      elem.SetValue(items.Item(0).Value());
      items.Delete(0);
    } else if (items.Count() == 0 && !blankContent.empty()) {
      // Blank text that is all an element holds is its value, so a value
      // of blanks reads back as written.
      elem.SetValue(SimpleXMLDecode(blankContent, options));
    }
  }

  // The element at the position and everything inside it, without recursion:
  // the open elements are kept on a list of their own.
  void ReadElements(TSimpleXMLElem& top) {
    SkipSpace();
    if (ReadStartTag(top)) return;
    struct Open {
      TSimpleXMLElem* elem;
      std::string_view blank;  // white space read since the last item, if nothing else was
    };
    std::vector<Open> open{{&top, {}}};
    while (!open.empty()) {
      Open& current = open.back();
      TSimpleXMLElem& elem = *current.elem;
      if (AtEnd())
        Fail("Invalid XML Element: Erroneous end of tag, expecting </" + elem.FullName() + "> but </> found");
      if (s_[pos_] != '<') {
        std::size_t end = s_.find('<', pos_);
        if (end == std::string_view::npos) end = s_.size();
        std::string_view text = s_.substr(pos_, end - pos_);
        pos_ = end;
        if (options_ & sxoTrimPrecedingTextWhitespace) {
          std::size_t first = 0;
          while (first < text.size() && IsXmlSpace(text[first])) ++first;
          text.remove_prefix(first);
          if (text.empty()) continue;
        }
        if (IsBlank(text)) {
          if (elem.Items().Count() == 0) current.blank = text;
          continue;
        }
        elem.Items().AddText(SimpleXMLDecode(text, options_));
        continue;
      }
      const char next = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
      if (next == '/') {
        ReadEndTag(elem);
        Finish(elem, current.blank, options_);
        open.pop_back();
      } else if (next == '!') {
        current.blank = {};
        if (StartsWith("<!-"))
          elem.Items().AddComment(ReadComment());
        else
          elem.Items().AddCData(ReadCData());
      } else {
        current.blank = {};
        TSimpleXMLElem& child = elem.Items().Add(std::string());
        if (!ReadStartTag(child)) {
          if (open.size() >= static_cast<std::size_t>(kSimpleXMLMaxDepth))
            Fail("Invalid XML Element: elements nested deeper than " + std::to_string(kSimpleXMLMaxDepth) + " levels");
          open.push_back({&child, {}});
        }
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  TSimpleXML& doc_;
  TSimpleXMLOptions options_;
};

// ---------------------------------------------------------------------------
// Writer

// What the written text becomes: kept as text, or file bytes in the 8-bit
// code page or in UTF-8; the declaration must say which encoding a file has.
enum class Target { Text, SingleByte, Utf8File };

bool HasTextChild(const TSimpleXMLElem& elem) {
  for (int i = 0; i < elem.Items().Count(); ++i)
    if (elem.Items().Item(i).Kind() == TSimpleXMLElemKind::Text && !elem.Items().Item(i).Value().empty()) return true;
  return false;
}

class Writer {
 public:
  Writer(const TSimpleXML& doc, std::string& out, Target target)
      : doc_(doc), out_(out), options_(doc.Options()), target_(target) {}

  void Write() {
    if (!(options_ & sxoDoNotSaveProlog)) {
      if (!doc_.Prolog().Header()) WriteHeader(TSimpleXMLElemHeader());
      for (int i = 0; i < doc_.Prolog().Count(); ++i) WriteSimple(doc_.Prolog().Item(i), 0);
    }
    WriteTree(doc_.Root());
  }

 private:
  // Inside an element written on one line (its text beside other items) no
  // indentation or line break is added: it would become part of the text.
  const std::string& Indent(int level) {
    if (!(options_ & sxoAutoIndent) || inline_ > 0) level = 0;
    while (static_cast<int>(indents_.size()) <= level)
      indents_.push_back(indents_.empty() ? std::string() : indents_.back() + doc_.IndentString());
    return indents_[static_cast<std::size_t>(level)];
  }

  void LineBreak() {
    if (inline_ == 0) out_ += kLineBreak;
  }

  // A declaration value as the reader takes it back: encoded as attribute
  // values are, and between single quotes when a '"' is left in it.
  void DeclarationValue(const char* name, const std::string& value) {
    const std::string encoded = SimpleXMLEncode(value, options_);
    const char quote = encoded.find('"') != std::string::npos ? '\'' : '"';
    out_ += ' ';
    out_ += name;
    out_ += '=';
    out_ += quote;
    out_ += encoded;
    out_ += quote;
  }

  void WriteHeader(const TSimpleXMLElemHeader& header) {
    out_ += "<?xml";
    DeclarationValue("version", header.Version);
    // A file read as UTF-8 or UTF-16 is saved in the code page: a declaration
    // still naming the old encoding, or none (which means UTF-8), would make
    // other readers misread it.
    const bool unicodeName = header.Encoding.empty() || SameTextAscii(header.Encoding.substr(0, 3), "utf") ||
                             SameTextAscii(header.Encoding.substr(0, 3), "ucs");
    std::string encoding = header.Encoding;
    if (target_ == Target::SingleByte && unicodeName) encoding = TSimpleXMLElemHeader().Encoding;
    if (target_ == Target::Utf8File) encoding = "UTF-8";
    if (!encoding.empty()) DeclarationValue("encoding", encoding);
    if (header.Standalone) out_ += " standalone=\"yes\"";
    out_ += "?>";
    out_ += kLineBreak;
  }

  // Names are written as they are: no reference may stand in a name, and the
  // file is saved in UTF-8 when the code page cannot hold one.
  std::string Name(const std::string& name) const { return SimpleXMLEncode(name, options_ & ~sxoAutoEncodeValue); }

  // The value of an element that also holds other items. Blanks alone would
  // be read back as layout, so they are written as references.
  std::string InlineValue(const std::string& value) const {
    if (!IsBlank(value) || !(options_ & sxoAutoEncodeValue)) return SimpleXMLEncode(value, options_);
    std::string out;
    for (char c : value) AppendHexReference(out, static_cast<unsigned char>(c));
    return out;
  }

  void WriteAttributes(const TSimpleXMLProps& props) {
    for (int i = 0; i < props.Count(); ++i) {
      const TSimpleXMLProp& p = props.Item(i);
      out_ += ' ';
      out_ += Name(p.FullName());
      out_ += "=\"";
      out_ += SimpleXMLEncode(p.Value, options_);
      out_ += '"';
    }
  }

  // Everything but classic elements; prolog items take no indentation.
  void WriteSimple(const TSimpleXMLElem& elem, int level) {
    switch (elem.Kind()) {
      case TSimpleXMLElemKind::Header: WriteHeader(static_cast<const TSimpleXMLElemHeader&>(elem)); return;
      case TSimpleXMLElemKind::Sheet:
        out_ += "<?xml-stylesheet";
        WriteAttributes(elem.Properties());
        out_ += "?>";
        break;
      case TSimpleXMLElemKind::DocType:
        out_ += "<!DOCTYPE ";
        out_ += elem.Value();
        out_ += '>';
        break;
      case TSimpleXMLElemKind::Text:
        if (elem.Value().empty()) return;
        out_ += Indent(level);
        out_ += SimpleXMLEncode(elem.Value(), options_);
        break;
      case TSimpleXMLElemKind::Comment:
        out_ += Indent(level);
        out_ += "<!--";
        out_ += elem.Value();
        out_ += "-->";
        break;
      case TSimpleXMLElemKind::CData:
        out_ += Indent(level);
        out_ += "<![CDATA[";
        out_ += elem.Value();
        out_ += "]]>";
        break;
      case TSimpleXMLElemKind::Classic: return;
    }
    LineBreak();
  }

  void WriteTree(const TSimpleXMLElem& top) {
    struct Frame {
      const TSimpleXMLElem* elem;
      int level;
      int next;  // the next child to write
      std::string name;
      bool oneLine;  // its value or text beside other items: written on one line
    };
    std::vector<Frame> stack;
    auto start = [&](const TSimpleXMLElem& elem, int level) {
      if (elem.Kind() != TSimpleXMLElemKind::Classic) {
        WriteSimple(elem, level);
        return;
      }
      std::string name = Name(elem.FullName());
      if (!name.empty()) {
        out_ += Indent(level);
        out_ += '<';
        out_ += name;
        WriteAttributes(elem.Properties());
      }
      if (elem.Items().Count() > 0) {
        const bool oneLine = !name.empty() && (!elem.Value().empty() || HasTextChild(elem));
        if (!name.empty()) {
          out_ += '>';
          if (oneLine) {
            out_ += InlineValue(elem.Value());
          } else {
            LineBreak();
          }
        }
        if (oneLine) ++inline_;
        stack.push_back({&elem, level, 0, std::move(name), oneLine});
      } else if (!name.empty()) {
        if (!elem.Value().empty()) {
          out_ += '>';
          out_ += SimpleXMLEncode(elem.Value(), options_);
          out_ += "</";
          out_ += name;
          out_ += '>';
        } else {
          out_ += "/>";
        }
        LineBreak();
      }
    };
    start(top, 0);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next < frame.elem->Items().Count()) {
        const TSimpleXMLElem& child = frame.elem->Items().Item(frame.next++);
        start(child, frame.level + 1);  // may grow the stack: `frame` is not used after this
        continue;
      }
      if (!frame.name.empty()) {
        if (!frame.oneLine) out_ += Indent(frame.level);
        out_ += "</";
        out_ += frame.name;
        out_ += '>';
        if (frame.oneLine) --inline_;
        LineBreak();
      }
      stack.pop_back();
    }
  }

  const TSimpleXML& doc_;
  std::string& out_;
  TSimpleXMLOptions options_;
  Target target_;
  int inline_ = 0;  // open elements written on one line
  std::vector<std::string> indents_;
};

// Whether the code page holds every character of the text.
bool FitsWindows1252(std::string_view utf8) {
  for (char32_t c : Utf8ToCodePoints(utf8))
    if (Windows1252ByteOf(c) < 0) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Document

TSimpleXML::TSimpleXML() : root_(std::make_unique<TSimpleXMLElemClassic>()) { root_->document_ = this; }

TSimpleXML::~TSimpleXML() = default;

void TSimpleXML::LoadFromString(std::string_view text) {
  root_->Clear();
  root_->SetName({});
  root_->SetNameSpace({});
  prolog_.Clear();
  Reader(text, *this).Read();
}

std::string TSimpleXML::SaveToString() const {
  std::string out;
  Writer(*this, out, Target::Text).Write();
  return out;
}

void TSimpleXML::LoadFromStream(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
    if (IsValidUtf8(bytes))
      LoadFromString(bytes);
    else
      LoadFromString(CodePointsToUtf8(Utf8ToCodePoints(bytes)));
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    LoadFromString(Utf16LeToUtf8(bytes.substr(2)));
  } else {
    LoadFromString(Windows1252ToUtf8(bytes));
  }
}

std::string TSimpleXML::SaveToStream() const {
  std::string out;
  Writer(*this, out, Target::SingleByte).Write();
  // Values take references for what the code page lacks; names, comments
  // and the like cannot, so such a document is saved in UTF-8 with its mark.
  if (FitsWindows1252(out)) return Utf8ToWindows1252(out);
  out.clear();
  Writer(*this, out, Target::Utf8File).Write();
  return "\xEF\xBB\xBF" + out;
}

void TSimpleXML::LoadFromFile(const std::string& fileName) {
  const std::string bytes = ReadWholeFile(fileName);
  fileName_ = fileName;
  LoadFromStream(bytes);
}

void TSimpleXML::SaveToFile(const std::string& fileName) const { WriteWholeFile(fileName, SaveToStream()); }

}  // namespace ridola
