// The update descriptor and release notes as the update server sends them:
// an initialisation file read for the program's keys, a text in any of the
// encodings a byte-order mark selects.
#include <unistd.h>

#include <fstream>

#include "common/text_encoding.h"
#include "fuzz/fuzz_check.h"
#include "update/ini_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ridola;
  static const std::string path = "/tmp/ridola-fuzz-descriptor-" + std::to_string(::getpid());
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const char* key :
       {"Version", "DownloadFileURL", "ReadmeFileURL", "UpdatePageURL", "CRC32Hash", "MD5Hash", "SHA1Hash"}) {
    const std::string value = ReadProfileString(path, "RidolaBackup", key, "-");
    FUZZ_CHECK(IsValidUtf8(value));
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
  }
  FUZZ_CHECK(IsValidUtf8(ReadTextFileAsUtf8(path)));
  ::unlink(path.c_str());
  return 0;
}
