#include "app/program_version.h"

namespace ridola {

std::string ReadInternalFileVersion(const std::string& /*executable*/) {
  return std::string();
}

}  // namespace ridola
