/*
 * Keeps the settings as a tree of XML elements. Each segment of a value's path names an element
 * one level deeper below the root, and the value is the text of the last of them. ValueElem walks
 * that path, turning each segment into an element name with ElementName, and adds the elements
 * that are missing only when writing. Loading, saving and clearing act on the whole tree, and the
 * file storage base class calls them from Reload and Flush.
 */
#include "settings/app_xml_storage.h"

#include <vector>

#include "common/text_encoding.h"
#include "settings/settings_errors.h"

namespace ridola {
namespace {

bool IsWhiteSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Only ASCII letters, digits and "-", ".", ":", "_" are kept; any other code point, accented
// letters included, becomes InvalidCharReplacement.
bool IsAllowedNameChar(char32_t c) {
  return c == '-' || c == '.' || c == ':' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

// Unlike ConcatPaths this keeps "." and ".." as names and only drops empty segments: "\A\\B\"
// gives A and B.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(TCustomAppStorage::kPathDelimiter, start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

}  // namespace

TCustomAppXMLStorage::TCustomAppXMLStorage(std::string fileName, TFileLocation location)
    : TCustomAppMemoryFileStorage(std::make_unique<TAppXMLStorageOptions>(), std::move(fileName), location) {
  xml_.SetOptions(sxoAutoEncodeValue | sxoAutoEncodeEntity | sxoAutoIndent);
  xml_.Root().SetName(rootNodeName_);
}

// The flush runs here and not in the base destructor, because by then this class's xml_ and
// SaveContent would already be gone.
TCustomAppXMLStorage::~TCustomAppXMLStorage() { FlushAtDestruction(); }

void TCustomAppXMLStorage::SetRootNodeName(std::string name) {
  rootNodeName_ = std::move(name);
  xml_.Root().SetName(rootNodeName_);
}

// With an empty WhiteSpaceReplacement, "Mijn waarde" throws; "3D" becomes "_3D".
std::string TCustomAppXMLStorage::ElementName(std::string_view valueName) const {
  const TAppXMLStorageOptions& options = StorageOptions();
  std::string name;
  for (char32_t c : Utf8ToCodePoints(valueName)) {
    if (IsWhiteSpace(c)) {
      if (options.WhiteSpaceReplacement.empty())
        throw EAppStorageError(
            "XML Node names cannot contain white space and the WhiteSpaceReplacement property is empty. Please set "
            "the WhiteSpaceReplacementProperty to a non empty value.");
      name += options.WhiteSpaceReplacement;
    } else if (IsAllowedNameChar(c)) {
      AppendUtf8(name, c);
    } else {
      name += options.InvalidCharReplacement;
    }
  }
  // A name must not start with a digit, "-" or ".": the file would not read back.
  if (!name.empty() && (name[0] == '-' || name[0] == '.' || (name[0] >= '0' && name[0] <= '9')))
    name.insert(0, options.InvalidCharReplacement.empty() ? "_" : options.InvalidCharReplacement);
  return name;
}

TSimpleXMLElem* TCustomAppXMLStorage::ValueElem(const std::string& absPath, bool create) {
  std::vector<std::string_view> segments = SplitPath(absPath);
  if (segments.empty()) throw EAppStorageError("A value path must name a value");
  TSimpleXMLElem* elem = &xml_.Root();
  std::size_t first = 0;
  // A leading segment equal to the root's name is skipped, so "Configuration\X" and "X" reach the
  // same element; a lone segment is always a child, even when it matches the root name.
  if (segments.size() > 1 && SameText(segments[0], elem->Name())) first = 1;
  for (std::size_t i = first; i < segments.size(); ++i) {
    // Key segments become element names as much as the value name does.
    const std::string name = ElementName(segments[i]);
    TSimpleXMLElem* child = nullptr;
    TSimpleXMLElems& items = elem->Items();
    for (int k = 0; k < items.Count(); ++k) {
      TSimpleXMLElem& item = items.Item(k);
      // Only classic elements match, names compare with SameText, and among siblings with the same
      // name the first one wins.
      if (item.Kind() == TSimpleXMLElemKind::Classic && SameText(item.Name(), name)) {
        child = &item;
        break;
      }
    }
    if (!child) {
      // Reads stop at the first missing element and never add to the tree.
      if (!create) return nullptr;
      child = &items.Add(name);
    }
    elem = child;
  }
  return elem;
}

bool TCustomAppXMLStorage::DoValueStored(const std::string& absPath) { return ValueElem(absPath, false) != nullptr; }

// An element that only holds child elements is found too, so a key path counts as stored.
std::optional<std::string> TCustomAppXMLStorage::DoReadValue(const std::string& absPath) {
  const TSimpleXMLElem* elem = ValueElem(absPath, false);
  if (!elem) return std::nullopt;
  return elem->Value();
}

void TCustomAppXMLStorage::DoWriteValue(const std::string& absPath, const std::string& text) {
  ValueElem(absPath, true)->SetValue(text);
}

void TCustomAppXMLStorage::ClearContent() {
  xml_.Root().Clear();
  // The root is renamed after Clear so that an emptied store still writes rootNodeName_ as its
  // root.
  xml_.Root().SetName(rootNodeName_);
}

void TCustomAppXMLStorage::LoadContent(const std::string& fileName) { xml_.LoadFromFile(fileName); }

std::string TCustomAppXMLStorage::SaveContent() const { return xml_.Xml().SaveToStream(); }

}  // namespace ridola
