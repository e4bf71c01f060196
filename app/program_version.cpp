#include "app/program_version.h"

#include "update/version_info.h"

namespace ridola {

std::string ReadInternalFileVersion(const std::string& executable) {
  TVersionInfo info;
  info.SetFileName(executable);
  info.ReadInfos();
  return info.Value("InternalFileVersion");
}

}  // namespace ridola
