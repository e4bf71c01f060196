#pragma once
// Items of a parsed FTP directory listing and the registry of listing parsers
// that recognise a server's listing layout.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"

namespace ridola {

enum TListItemKind {
  ikDirectory = 0,
  ikFile = 1,
  ikSymLink = 2,
  ikSymLinkDir = 3,
  ikBlockDevice = 4,
  ikCharDevice = 5,
  ikFifo = 6,
  ikSocket = 7
};

class TNetFTPListItem {
 public:
  virtual ~TNetFTPListItem() = default;
  std::string Line;
  std::string Name;
  int64_t FileSize = 0;
  bool SizeKnown = true;
  TDateTime Modified = 0;
  bool ModifiedKnown = true;
  TListItemKind Kind = ikFile;
};

class TNetUnixFTPListItem : public TNetFTPListItem {
 public:
  std::string PermissionText;
  std::string OwnerPermissions, GroupPermissions, UserPermissions;
  int32_t LinkCount = 0;
  std::string OwnerName, GroupName;
  std::string LinkedItemName;
  int64_t Inode = 0;
  int64_t BlockCount = 0;
};

class TNetWindowsNTFTPListItem : public TNetFTPListItem {};

class TNetMLSTFTPListItem : public TNetFTPListItem {
 public:
  TDateTime CreationDate = 0;
  TDateTime LastAccessDate = 0;
  std::string PermissionText;  // "perm" fact, or the UNIX.mode as rwx text
  std::string UniqueID;
  uint32_t WinAttributes = 0;
  bool WinAttributesKnown = false;
};

class TNetFTPListItems {
 public:
  std::size_t Count() const { return items_.size(); }
  // Raises ENetListIndexError "List index out of bounds (%d)".
  TNetFTPListItem& operator[](std::size_t index) const;
  TNetFTPListItem& Add(std::unique_ptr<TNetFTPListItem> item);
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TNetFTPListItem>> items_;
};

using TNetListingLines = std::vector<std::string>;

// A stateless listing parser.
class TNetFTPListParser {
 public:
  virtual ~TNetFTPListParser() = default;
  virtual std::string Identity() const = 0;
  virtual bool Accepts(const TNetListingLines& lines, const std::string& systemType, bool detailed) const = 0;
  // Parses the whole listing into items; false when a line could not be parsed.
  virtual bool Parse(const TNetListingLines& lines, TNetFTPListItems& items) const;

 protected:
  virtual std::unique_ptr<TNetFTPListItem> NewItem() const { return std::make_unique<TNetFTPListItem>(); }
  // Fills an item from its line; false when the line does not parse.
  virtual bool ParseLine(TNetFTPListItem& /*item*/) const { return true; }
};

// The ordered registry, filled with the built-in parsers on first use.
class TNetFTPRegParseList {
 public:
  // The program's registry with the built-in parsers.
  static TNetFTPRegParseList& Instance();
  // An empty registry, or one with the built-in parsers. A Unix line without
  // a year is dated within the year up to `clock`'s date.
  explicit TNetFTPRegParseList(bool withBuiltIns, std::function<TDateTime()> clock = Now);
  void RegisterListParser(std::unique_ptr<TNetFTPListParser> parser);
  // Parses with the parser of that identity; true without action when none has it.
  bool ParseWithFormat(const TNetListingLines& lines, TNetFTPListItems& items, const std::string& format) const;
  // Clears the items, finds the first accepting parser and parses with it.
  // Both throw ENetConvertError for a date in a line that no calendar has.
  bool DetectAndParse(const TNetListingLines& lines, TNetFTPListItems& items, bool detailed,
                      const std::string& systemType, std::string& format) const;
  std::vector<std::string> Identities() const;

 private:
  std::vector<std::unique_ptr<TNetFTPListParser>> parsers_;
};

// Machine listing (MLSD) lines, facts per RFC 3659.
void ParseMachineListing(const TNetListingLines& lines, TNetFTPListItems& items);

// The fields of a listed item every layout has, its name a view into its
// line.
struct TNetPlainListItem {
  std::string_view Name;
  int64_t FileSize = 0;
  bool SizeKnown = true;
  TDateTime Modified = 0;
  bool ModifiedKnown = true;
  TListItemKind Kind = ikFile;
};

// The lines of a machine listing (`machine`), or of a Unix listing dated up
// to `today`, read into plain items (valid while `lines` are) without the
// allocations of a parsed item per line: for the folders of a million files.
// The values are those the registry's parser gives. False, with `items`
// undefined, when a line needs more than the plain parse (an unusual layout,
// a link, a device, a folder header, a date no calendar has): the caller
// then parses the lines with the registry.
bool QuickParseListing(const TNetListingLines& lines, bool machine, TDateTime today,
                       std::vector<TNetPlainListItem>& items);

}  // namespace ridola
