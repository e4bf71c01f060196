// The version resource reader: a program file of any content (an update cut
// short, another program in its place), or a block read from one.
#include <unistd.h>

#include <fstream>

#include "fuzz/fuzz_check.h"
#include "platform/version_resource.h"

namespace {

void Query(const std::string& block) {
  using namespace ridola;
  for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo", "\\StringFileInfo\\040904B0",
                           "\\StringFileInfo\\040904B0\\FileVersion", "\\StringFileInfo\\041304E4\\CompanyName"}) {
    const void* value = nullptr;
    uint32_t length = 0;
    if (!VerQueryValue(block.data(), path, &value, &length)) continue;
    const auto* begin = static_cast<const char*>(value);
    FUZZ_CHECK(begin >= block.data() && begin <= block.data() + block.size());
    // Bytes for most values, UTF-16 units for texts: within the block either way.
    FUZZ_CHECK(begin + length <= block.data() + block.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ridola;
  if (size == 0) return 0;
  const std::string rest(fuzz::Bytes(data + 1, size - 1));
  if (data[0] & 1) {
    // A block as GetFileVersionInfo hands it over: its root length cut to what was read.
    if (rest.size() < 6) return 0;
    std::string block = rest;
    if (static_cast<std::size_t>(static_cast<uint8_t>(block[0]) | static_cast<uint8_t>(block[1]) << 8) > block.size()) {
      block[0] = static_cast<char>(block.size() & 0xFF);
      block[1] = static_cast<char>((block.size() >> 8) & 0xFF);
    }
    Query(block);
    return 0;
  }
  static const std::string path = "/tmp/ridola-fuzz-version-" + std::to_string(::getpid());
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(rest.data(), static_cast<std::streamsize>(rest.size()));
  }
  uint32_t handle = 1;
  const uint32_t length = GetFileVersionInfoSize(path, &handle);
  FUZZ_CHECK(handle == 0);
  FUZZ_CHECK(length <= rest.size());
  if (length > 0 && length <= 0xFFFF) {
    std::string block(length, '\0');
    if (GetFileVersionInfo(path, 0, length, block.data())) Query(block);
  }
  ::unlink(path.c_str());
  return 0;
}
