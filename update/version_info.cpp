/*
 * Reads an executable's version resource through the platform's resource calls and flattens it
 * into "name=value" lines in FInfos. The fixed block gives the dotted versions, OS, type, subtype
 * and flag lines. The first translation pair picks the language and character set, and also the
 * key under which the string values are queried. The constructor fills the code-to-name tables
 * that Lookup searches.
 */
#include "update/version_info.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/text_encoding.h"
#include "platform/version_resource.h"

namespace ridola {
namespace {

const char* const kStringNames[] = {"Comments",     "CompanyName",    "FileDescription", "FileVersion",
                                    "InternalName", "LegalCopyright", "LegalTrademarks", "OriginalFileName",
                                    "ProductName",  "ProductVersion"};

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}

std::string Dotted(uint32_t ms, uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

// The UTF-16 text a string query points at, up to its NUL.
std::string WideText(const void* pointer, uint32_t units) {
  // The length is treated as a count of 16-bit units, and reading stops at the first all-zero
  // pair.
  const auto* bytes = static_cast<const char*>(pointer);
  std::string raw;
  for (uint32_t i = 0; i < units; ++i) {
    if (bytes[2 * i] == 0 && bytes[2 * i + 1] == 0) break;
    raw.append(bytes + 2 * i, 2);
  }
  return Utf16LeToUtf8(raw);
}

}  // namespace

TVersionInfo::TVersionInfo()
    : FLanguages{"0401=Arabic",
                 "0402=Bulgarian",
                 "0403=Catalan",
                 "0404=Traditional Chinese",
                 "0405=Czech",
                 "0406=Danish",
                 "0407=German",
                 "0408=Greek",
                 "0409=U.S. English",
                 "040A=Castilian Spanish",
                 "040B=Finnish",
                 "040C=French",
                 "040D=Hebrew",
                 "040E=Hungarian",
                 "040F=Icelandic",
                 "0410=Italian",
                 "0411=Japanese",
                 "0412=Korean",
                 "0413=Dutch",
                 "0414=Norwegian - Bokmål",
                 "0415=Polish",
                 "0416=Brazilian Portuguese",
                 "0417=Rhaeto-Romanic",
                 "0418=Romanian",
                 "0419=Russian",
                 "041A=Croato-Serbian (Latin)",
                 "041B=Slovak",
                 "041C=Albanian",
                 "041D=Swedish",
                 "041E=Thai",
                 "041F=Turkish",
                 "0420=Urdu",
                 "0421=Bahasa",
                 "0804=Simplified Chinese",
                 "0807=Swiss German",
                 "0809=U.K. English",
                 "080A=Mexican Spanish",
                 "080C=Belgian French",
                 "0810=Swiss Italian",
                 "0813=Belgian Dutch",
                 "0814=Norwegian - Nynorsk",
                 "0816=Portuguese",
                 "081A=Serbo-Croatian (Cyrillic)",
                 "0C0C=Canadian French",
                 "100C=Swiss French"},
      FCharSets{"0000=7-bit ASCII",
                "03A4=Windows, Japan (Shift - JIS X-0208)",
                "03B5=Windows, Korea (Shift - KSC 5601)",
                "03B6=Windows, Taiwan (GB5)",
                "04B0=Unicode",
                "04E2=Windows, Latin-2 (Eastern European)",
                "04E3=Windows, Cyrillic",
                "04E4=Windows, Multilingual",
                "04E5=Windows, Greek",
                "04E6=Windows, Turkish",
                "04E7=Windows, Hebrew",
                "04E8=Windows, Arabic"},
      FOsHigh{"0=Unknown", "1=DOS", "2=OS/2 16 bits", "3=OS/2 32 bits", "4=Windows NT"},
      FOsLow{"0= ", "1=Windows 16 bits", "2=PM 16 bits", "3=PM 32 bits", "4=Windows 32 bits"},
      FFileTypes{"0=Unknown", "1=Application", "2=DLL", "3=Device Driver", "4=Font", "5=VxD", "7=Static Library"},
      FDriverSubtypes{"0=Unknown", "1=Printer", "2=Keyboard",    "3=Language", "4=Display",       "5=Mouse",
                      "6=Network", "7=System",  "8=Installable", "9=Sound",    "10=Communication"},
      FFontSubtypes{"0=Unknown", "1=Raster", "2=Vector", "3=TrueType"} {}

std::string TVersionInfo::Lookup(const Table& table, const std::string& key) {
  for (const std::string& line : table) {
    size_t eq = line.find('=');
    // The comparison ignores case, so Hex4's lowercase "040a" matches the table's "040A".
    if (SameTextAscii(std::string_view(line).substr(0, eq), key)) return line.substr(eq + 1);
  }
  return "";
}

std::string TVersionInfo::Value(const std::string& name) const {
  for (const std::string& line : FInfos) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && SameTextAscii(std::string_view(line).substr(0, eq), name))
      return line.substr(eq + 1);
  }
  return "";
}

// Resets everything that ReadInfos sets, so a second read does not keep lines from the first.
void TVersionInfo::ClearInfos() {
  FInfos.clear();
  FLastError = 0;
  FDebug = FPatched = FPreRelease = FPrivateBuild = FSpecialBuild = false;
}

void TVersionInfo::ReadInfos() {
  ClearInfos();
  uint32_t handle = 0;
  uint32_t size = GetFileVersionInfoSize(FFileName, &handle);
  if (size == 0) {
    FLastError = 1;
    return;
  }
  if (size >= 65527) {
    FLastError = 2;
    return;
  }
  std::vector<char> data(size);
  if (!GetFileVersionInfo(FFileName, handle, size, data.data())) {
    FLastError = 3;
    return;
  }

  const void* pointer = nullptr;
  uint32_t length = 0;
  // The fixed block is copied out, so that its fields are read without depending on how the
  // resource data is aligned.
  if (VerQueryValue(data.data(), "\\", &pointer, &length) && length >= sizeof(VsFixedFileInfo)) {
    VsFixedFileInfo fixed;
    std::memcpy(&fixed, pointer, sizeof fixed);
    FInfos.push_back("InternalFileVersion=" + Dotted(fixed.dwFileVersionMS, fixed.dwFileVersionLS));
    FInfos.push_back("InternalProductVersion=" + Dotted(fixed.dwProductVersionMS, fixed.dwProductVersionLS));
    FInfos.push_back("OSVersion=" + Lookup(FOsHigh, std::to_string(fixed.dwFileOS >> 16)) + " - " +
                     Lookup(FOsLow, std::to_string(fixed.dwFileOS & 0xFFFF)));
    FInfos.push_back("FileType=" + Lookup(FFileTypes, std::to_string(fixed.dwFileType)));
    std::string subType;
    // A subtype is looked up only for types 3 and 4; for any other type, the line has an empty
    // value.
    if (fixed.dwFileType == 3) subType = Lookup(FDriverSubtypes, std::to_string(fixed.dwFileSubtype));
    if (fixed.dwFileType == 4) subType = Lookup(FFontSubtypes, std::to_string(fixed.dwFileSubtype));
    FInfos.push_back("FileSubType=" + subType);
    auto flag = [&](const char* name, uint32_t bit, bool& field) {
      // A flag counts only when its bit is set in both the flags and the mask.
      field = (fixed.dwFileFlags & bit) != 0 && (fixed.dwFileFlagsMask & bit) != 0;
      FInfos.push_back(std::string(name) + (field ? "=1" : "=0"));
    };
    flag("FlagDebug", 0x01, FDebug);
    flag("FlagPatched", 0x04, FPatched);
    flag("FlagPreRelease", 0x02, FPreRelease);
    flag("FlagPrivateBuild", 0x08, FPrivateBuild);
    flag("FlagSpecialBuild", 0x20, FSpecialBuild);
  }

  if (!VerQueryValue(data.data(), "\\VarFileInfo\\Translation", &pointer, &length) || length < 4) return;
  const auto* pair = static_cast<const uint8_t*>(pointer);
  // Each 16-bit value is little-endian, language first. The key "040904b0" yields "U.S. English"
  // and "Unicode".
  const std::string key = Hex4(pair[0] | (pair[1] << 8)) + Hex4(pair[2] | (pair[3] << 8));
  FInfos.push_back("Language=" + Lookup(FLanguages, key.substr(0, 4)));
  FInfos.push_back("CharSet=" + Lookup(FCharSets, key.substr(4, 4)));

  auto query = [&](const std::string& name, std::string& value) {
    // The string's path is built from the translation key, so a file whose strings use another
    // translation yields no string lines.
    if (!VerQueryValue(data.data(), "\\StringFileInfo\\" + key + "\\" + name, &pointer, &length)) return false;
    value = WideText(pointer, length);
    return true;
  };
  std::string value;
  for (const char* name : kStringNames)
    if (query(name, value)) FInfos.push_back(std::string(name) + "=" + value);
  // These strings are read only when their flag was set, and they are stored under names ending in
  // "Infos".
  if (FPrivateBuild && query("PrivateBuild", value)) FInfos.push_back("PrivateBuildInfos=" + value);
  if (FSpecialBuild && query("SpecialBuild", value)) FInfos.push_back("SpecialBuildInfos=" + value);
}

}  // namespace ridola
