#pragma once
// Writes gzip-compressed tar archives for the tests, with any entry names
// (also the ones no packer would write, such as "../evil").
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace ridola::test {

struct TarItem {
  TarItem(std::string name, std::string content = "", char type = '0', std::string link = "", unsigned mode = 0644)
      : name(std::move(name)), content(std::move(content)), type(type), link(std::move(link)), mode(mode) {}
  std::string name;
  std::string content;
  char type = '0';  // '0' file, '5' folder, '2' symbolic link, '1' hard link, '6' fifo
  std::string link;
  unsigned mode = 0644;
  // Records of a pax header written before the entry ("path", "linkpath", ...).
  std::vector<std::pair<std::string, std::string>> pax;
};

// Names longer than 100 characters get a GNU long-name record; pax records
// come in an extended header of their own.
void WriteTarGz(const std::string& path, const std::vector<TarItem>& items);

// The whole content of a file.
std::string ReadFile(const std::string& path);

// Processes whose program file lies in `folder` (also when it was replaced).
std::vector<pid_t> ProcessesRunningFrom(const std::string& folder);
// Ends them with SIGKILL.
void KillProcessesRunningFrom(const std::string& folder);

}  // namespace ridola::test
