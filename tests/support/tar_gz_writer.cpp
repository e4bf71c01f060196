#include "tests/support/tar_gz_writer.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ridola::test {
namespace {

void Octal(char* field, std::size_t size, unsigned long long value) {
  std::string digits(size - 1, '0');
  for (std::size_t i = size - 1; i-- > 0 && value > 0; value /= 8) digits[i] = static_cast<char>('0' + value % 8);
  std::memcpy(field, digits.data(), digits.size());
}

std::string Header(const std::string& name, char type, unsigned mode, std::size_t size, const std::string& link) {
  std::string block(512, '\0');
  std::memcpy(block.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  Octal(&block[100], 8, mode);
  Octal(&block[108], 8, 0);
  Octal(&block[116], 8, 0);
  Octal(&block[124], 12, size);
  Octal(&block[136], 12, 1700000000);
  block[156] = type;
  std::memcpy(&block[157], link.data(), std::min<std::size_t>(link.size(), 100));
  std::memcpy(&block[257], "ustar  ", 8);  // GNU form
  std::memset(&block[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  std::snprintf(&block[148], 8, "%06o", sum);
  block[155] = ' ';
  return block;
}

std::string Padded(const std::string& data) { return data + std::string((512 - data.size() % 512) % 512, '\0'); }

}  // namespace

void WriteTarGz(const std::string& path, const std::vector<TarItem>& items) {
  std::string tar;
  for (const TarItem& item : items) {
    if (!item.pax.empty()) {
      std::string records;
      for (const auto& [key, value] : item.pax) {
        // The length counts itself: add digits until it does.
        const std::size_t rest = key.size() + value.size() + 3;
        std::size_t length = rest + 1;
        while (std::to_string(length).size() + rest != length) ++length;
        records += std::to_string(length) + " " + key + "=" + value + "\n";
      }
      tar += Header("././@PaxHeader", 'x', 0644, records.size(), "") + Padded(records);
    }
    if (item.name.size() > 100)
      tar += Header("././@LongLink", 'L', 0, item.name.size() + 1, "") + Padded(item.name + '\0');
    if (item.link.size() > 100)
      tar += Header("././@LongLink", 'K', 0, item.link.size() + 1, "") + Padded(item.link + '\0');
    const std::size_t size = item.type == '0' ? item.content.size() : 0;
    tar += Header(item.name, item.type, item.mode, size, item.link);
    if (size > 0) tar += Padded(item.content);
  }
  tar += std::string(1024, '\0');
  gzFile file = gzopen(path.c_str(), "wb1");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  const int written = gzwrite(file, tar.data(), static_cast<unsigned>(tar.size()));
  gzclose(file);
  if (written != static_cast<int>(tar.size())) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<pid_t> ProcessesRunningFrom(const std::string& folder) {
  std::vector<pid_t> found;
  std::string prefix = folder;
  if (prefix.back() != '/') prefix += '/';
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    char target[4096];
    const ssize_t n = ::readlink(("/proc/" + std::string(entry->d_name) + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    if (std::string(target, static_cast<std::size_t>(n)).rfind(prefix, 0) == 0) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

void KillProcessesRunningFrom(const std::string& folder) {
  for (pid_t pid : ProcessesRunningFrom(folder)) ::kill(pid, SIGKILL);
}

}  // namespace ridola::test
