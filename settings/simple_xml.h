#pragma once
// A small non-validating XML document: a tree of named elements with text
// values and attributes, written in a fixed indented layout. Reading and
// writing never recurse, so no depth of nesting can exhaust the stack.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_errors.h"

namespace ridola {

class TSimpleXML;
class TSimpleXMLElem;
class TSimpleXMLElemClassic;
class TSimpleXMLElemHeader;

enum TSimpleXMLOption : unsigned {
  sxoAutoCreate = 1u << 0,
  sxoAutoIndent = 1u << 1,
  sxoAutoEncodeValue = 1u << 2,
  sxoAutoEncodeEntity = 1u << 3,
  sxoDoNotSaveProlog = 1u << 4,
  sxoTrimPrecedingTextWhitespace = 1u << 5,
};
using TSimpleXMLOptions = unsigned;

// The reader refuses deeper nesting: written back with indentation, such a
// document would grow with the square of its depth.
constexpr int kSimpleXMLMaxDepth = 1000;

// Conversions of element and attribute texts.
// Decimal 64-bit number, -1 when the text is not one, then the low 32 bits.
int32_t SimpleXMLIntValue(std::string_view text);
// "0" false, other numbers true, true/false in any case; anything else false.
bool SimpleXMLBoolValue(std::string_view text);

// Encoding of names and values as the options ask (sxoAutoEncodeValue or
// sxoAutoEncodeEntity; neither leaves the text as it is).
std::string SimpleXMLEncode(std::string_view text, TSimpleXMLOptions options);
std::string SimpleXMLDecode(std::string_view text, TSimpleXMLOptions options);

struct TSimpleXMLProp {
  std::string Name;
  std::string NameSpace;
  std::string Value;

  std::string FullName() const { return NameSpace.empty() ? Name : NameSpace + ":" + Name; }
  int32_t IntValue() const { return SimpleXMLIntValue(Value); }
  bool BoolValue() const { return SimpleXMLBoolValue(Value); }
};

// Ordered attributes; names are looked up without regard to letter case.
class TSimpleXMLProps {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TSimpleXMLProp& Item(int index) { return items_.at(static_cast<std::size_t>(index)); }
  const TSimpleXMLProp& Item(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  TSimpleXMLProp& Add(std::string name, std::string value);
  TSimpleXMLProp* ItemNamed(std::string_view name);
  const TSimpleXMLProp* ItemNamed(std::string_view name) const;
  std::string Value(std::string_view name, std::string_view defaultValue = {}) const;
  void Delete(int index);
  bool Delete(std::string_view name);
  void Clear() { items_.clear(); }

 private:
  std::vector<TSimpleXMLProp> items_;
};

class TSimpleXMLNamedElems;

// Ordered child elements of an element.
class TSimpleXMLElems {
 public:
  explicit TSimpleXMLElems(TSimpleXMLElem& owner) : owner_(owner) {}
  ~TSimpleXMLElems();
  TSimpleXMLElems(const TSimpleXMLElems&) = delete;
  TSimpleXMLElems& operator=(const TSimpleXMLElems&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TSimpleXMLElem& Item(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
  // The first child of that name, letter case ignored. When it is missing and
  // the document has sxoAutoCreate, a classic child is appended and returned;
  // otherwise nullptr.
  TSimpleXMLElem* ItemNamed(std::string_view name);
  // Every child of that name, in order.
  TSimpleXMLNamedElems NamedElems(std::string_view name) const;

  TSimpleXMLElemClassic& Add(std::string name, std::string value = {});
  TSimpleXMLElem& Add(std::unique_ptr<TSimpleXMLElem> elem);
  TSimpleXMLElem& AddText(std::string value);
  TSimpleXMLElem& AddComment(std::string value);
  TSimpleXMLElem& AddCData(std::string value);
  void Delete(int index);
  bool Delete(std::string_view name);  // the first child of that name
  // Takes the child out of the list and hands it to the caller.
  std::unique_ptr<TSimpleXMLElem> Extract(int index);
  void Clear();

  std::string Value(std::string_view name, std::string_view defaultValue = {}) const;
  int32_t IntValue(std::string_view name, int32_t defaultValue = -1) const;

 private:
  friend class TSimpleXMLElem;
  TSimpleXMLElem& owner_;
  std::vector<std::unique_ptr<TSimpleXMLElem>> items_;
};

class TSimpleXMLNamedElems {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TSimpleXMLElem& Item(int index) const { return *items_.at(static_cast<std::size_t>(index)); }

 private:
  friend class TSimpleXMLElems;
  std::vector<TSimpleXMLElem*> items_;
};

enum class TSimpleXMLElemKind { Classic, Text, Comment, CData, Header, DocType, Sheet };

class TSimpleXMLElem {
 public:
  explicit TSimpleXMLElem(std::string name = {}, std::string value = {});
  virtual ~TSimpleXMLElem();
  TSimpleXMLElem(const TSimpleXMLElem&) = delete;
  TSimpleXMLElem& operator=(const TSimpleXMLElem&) = delete;

  virtual TSimpleXMLElemKind Kind() const = 0;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& NameSpace() const { return nameSpace_; }
  void SetNameSpace(std::string nameSpace) { nameSpace_ = std::move(nameSpace); }
  std::string FullName() const { return nameSpace_.empty() ? name_ : nameSpace_ + ":" + name_; }
  const std::string& Value() const { return value_; }
  void SetValue(std::string value) { value_ = std::move(value); }
  int32_t IntValue() const { return SimpleXMLIntValue(value_); }
  void SetIntValue(int64_t value) { value_ = std::to_string(value); }
  bool BoolValue() const { return SimpleXMLBoolValue(value_); }

  TSimpleXMLElems& Items() { return items_; }
  const TSimpleXMLElems& Items() const { return items_; }
  TSimpleXMLProps& Properties() { return props_; }
  const TSimpleXMLProps& Properties() const { return props_; }

  // Removes value, attributes and children; the name stays.
  void Clear();

 private:
  friend class TSimpleXMLElems;
  friend class TSimpleXML;
  // Destroys all descendants without recursion.
  static void DestroyChildren(std::vector<std::unique_ptr<TSimpleXMLElem>>& children);

  std::string name_;
  std::string nameSpace_;
  std::string value_;
  TSimpleXMLElem* parent_ = nullptr;
  TSimpleXML* document_ = nullptr;
  TSimpleXMLElems items_{*this};
  TSimpleXMLProps props_;
};

class TSimpleXMLElemClassic : public TSimpleXMLElem {
 public:
  using TSimpleXMLElem::TSimpleXMLElem;
  TSimpleXMLElemKind Kind() const override { return TSimpleXMLElemKind::Classic; }
};

class TSimpleXMLElemText : public TSimpleXMLElem {
 public:
  using TSimpleXMLElem::TSimpleXMLElem;
  TSimpleXMLElemKind Kind() const override { return TSimpleXMLElemKind::Text; }
};

class TSimpleXMLElemComment : public TSimpleXMLElem {
 public:
  using TSimpleXMLElem::TSimpleXMLElem;
  TSimpleXMLElemKind Kind() const override { return TSimpleXMLElemKind::Comment; }
};

class TSimpleXMLElemCData : public TSimpleXMLElem {
 public:
  using TSimpleXMLElem::TSimpleXMLElem;
  TSimpleXMLElemKind Kind() const override { return TSimpleXMLElemKind::CData; }
};

// The XML declaration.
class TSimpleXMLElemHeader : public TSimpleXMLElem {
 public:
  TSimpleXMLElemHeader() : TSimpleXMLElem("xml") {}
  TSimpleXMLElemKind Kind() const override { return TSimpleXMLElemKind::Header; }
  std::string Version = "1.0";
  std::string Encoding = "iso-8859-1";
  bool Standalone = false;
};

class TSimpleXMLElemDocType : public TSimpleXMLElem {
 public:
  using TSimpleXMLElem::TSimpleXMLElem;
  TSimpleXMLElemKind Kind() const override { return TSimpleXMLElemKind::DocType; }
};

// A style-sheet processing instruction; its pseudo-attributes are the
// element's properties.
class TSimpleXMLElemSheet : public TSimpleXMLElem {
 public:
  TSimpleXMLElemSheet() : TSimpleXMLElem("xml-stylesheet") {}
  TSimpleXMLElemKind Kind() const override { return TSimpleXMLElemKind::Sheet; }
};

// The items before the root element, in order.
class TSimpleXMLElemsProlog {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TSimpleXMLElem& Item(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
  TSimpleXMLElem& Add(std::unique_ptr<TSimpleXMLElem> elem);
  // The declaration, or nullptr when the prolog has none.
  TSimpleXMLElemHeader* Header() const;
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TSimpleXMLElem>> items_;
};

class TSimpleXML {
 public:
  TSimpleXML();
  ~TSimpleXML();
  TSimpleXML(const TSimpleXML&) = delete;
  TSimpleXML& operator=(const TSimpleXML&) = delete;

  TSimpleXMLElemClassic& Root() { return *root_; }
  const TSimpleXMLElemClassic& Root() const { return *root_; }
  TSimpleXMLElemsProlog& Prolog() { return prolog_; }
  const TSimpleXMLElemsProlog& Prolog() const { return prolog_; }

  TSimpleXMLOptions Options() const { return options_; }
  void SetOptions(TSimpleXMLOptions options) { options_ = options; }
  const std::string& IndentString() const { return indentString_; }
  void SetIndentString(std::string indent) { indentString_ = std::move(indent); }
  const std::string& FileName() const { return fileName_; }

  // Replaces the document by the file's content. The encoding follows the
  // byte-order mark (UTF-8, UTF-16 LE), else the 8-bit code page. Throws
  // EFileError when the file cannot be read, ESimpleXMLError when it is
  // malformed (what was read until then stays in the document).
  void LoadFromFile(const std::string& fileName);
  // Writes the document in the 8-bit code page, truncating an existing file;
  // in UTF-8 with a byte-order mark when a name, comment or other raw text
  // holds a character the code page lacks (values take references instead).
  void SaveToFile(const std::string& fileName) const;

  // The same on file bytes in memory.
  void LoadFromStream(std::string_view bytes);
  std::string SaveToStream() const;

  // The same on UTF-8 text.
  void LoadFromString(std::string_view text);
  std::string SaveToString() const;

 private:
  std::unique_ptr<TSimpleXMLElemClassic> root_;
  TSimpleXMLElemsProlog prolog_;
  TSimpleXMLOptions options_ = sxoAutoIndent | sxoAutoEncodeValue | sxoAutoEncodeEntity;
  std::string indentString_ = "  ";
  std::string fileName_;
};

}  // namespace ridola
