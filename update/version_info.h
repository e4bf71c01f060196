#pragma once
// Reads the version resource of one executable into name=value lines.
#include <string>
#include <vector>

namespace ridola {

class TVersionInfo {
 public:
  TVersionInfo();

  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& fileName) { FFileName = fileName; }
  // One "name=value" line per item, in the order ReadInfos finds them.
  const std::vector<std::string>& Infos() const { return FInfos; }
  // 0 read; 1 no resource; 2 resource of 65,527 bytes or more; 3 unreadable.
  int LastError() const { return FLastError; }
  // The value of the line `name`=..., empty when there is none.
  std::string Value(const std::string& name) const;

  bool Debug() const { return FDebug; }
  bool Patched() const { return FPatched; }
  bool PreRelease() const { return FPreRelease; }
  bool PrivateBuild() const { return FPrivateBuild; }
  bool SpecialBuild() const { return FSpecialBuild; }

  void ClearInfos();
  void ReadInfos();

 private:
  using Table = std::vector<std::string>;  // "key=name" lines
  static std::string Lookup(const Table& table, const std::string& key);

  std::string FFileName;
  std::vector<std::string> FInfos;
  int FLastError = 0;
  bool FDebug = false, FPatched = false, FPreRelease = false, FPrivateBuild = false, FSpecialBuild = false;
  Table FLanguages, FCharSets, FOsHigh, FOsLow, FFileTypes, FDriverSubtypes, FFontSubtypes;
};

}  // namespace ridola
