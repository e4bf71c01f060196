#include "app/logic/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "settings/file_io.h"
#include "settings/settings_errors.h"

namespace ridola {
namespace {

// A real entry is a few hundred bytes; more is not read.
constexpr std::size_t kEntryLimit = 64 * 1024;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The entry's bytes, at most kEntryLimit; false when there is no plain file
// to read. Opened without blocking: a pipe in its place must not hang the
// window.
bool ReadEntry(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bytes.clear();
  char buffer[4096];
  while (ok && bytes.size() < kEntryLimit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kEntryLimit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

// The value of `key` in the entry's [Desktop Entry] group; empty when unset.
std::string EntryValue(const std::string& bytes, const std::string& key) {
  std::string group;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      group = line.substr(1, line.find(']') - 1);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (group != "Desktop Entry" || equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != key) continue;
    std::size_t start = equals + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    return line.substr(start);
  }
  return {};
}

// An entry starts the program unless it is hidden or switched off.
bool Starts(const std::string& bytes) {
  return EntryValue(bytes, "Hidden") != "true" && EntryValue(bytes, "X-GNOME-Autostart-enabled") != "false";
}

std::string UserEntry(const TAutostartPlaces& places) { return places.userFolder + "/" + kAutostartEntryName; }

// The first system-wide entry found; false when there is none.
bool SystemEntry(const TAutostartPlaces& places, std::string& bytes) {
  for (const std::string& folder : places.systemFolders) {
    if (ReadEntry(folder + "/" + kAutostartEntryName, bytes)) return true;
  }
  return false;
}

// A value of the string type as entries write it.
std::string EscapeValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// One argument of an Exec line, before the value's own escaping: quoted
// where it holds a character the line reserves, "%" doubled so it is no
// field code.
std::string ExecArgument(const std::string& argument) {
  const bool quote = argument.empty() || argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
  std::string out = quote ? "\"" : "";
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  if (quote) out += '"';
  return out;
}

void WriteEntry(const TAutostartPlaces& places, const std::string& command, bool hidden) {
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Kovat Ridola Backup Online\n"
      "Comment=Starts the backup client in the notification area at log-in\n"
      "Exec=" +
      command +
      "\n"
      "Icon=ridola-backup\n"
      "Terminal=false\n";
  // Switched off both ways: Hidden for the autostart rules, the other for the
  // desktops' start-up dialogs that show it as a switch.
  entry += hidden ? "Hidden=true\nX-GNOME-Autostart-enabled=false\n" : "X-GNOME-Autostart-enabled=true\n";
  ForceDirectories(places.userFolder);
  ReplaceFileAtomically(UserEntry(places), entry, 0644);
}

}  // namespace

TAutostartPlaces TAutostartPlaces::FromEnvironment() {
  TAutostartPlaces places;
  // Relative values are invalid by the base directory rules and ignored.
  std::string config = Environment("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') config = Environment("HOME") + "/.config";
  places.userFolder = config + "/autostart";
  std::string dirs = Environment("XDG_CONFIG_DIRS");
  std::size_t pos = 0;
  while (pos <= dirs.size()) {
    std::size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(pos, end - pos);
    if (!dir.empty() && dir[0] == '/') places.systemFolders.push_back(dir + "/autostart");
    pos = end + 1;
  }
  if (places.systemFolders.empty()) places.systemFolders.push_back("/etc/xdg/autostart");
  return places;
}

bool AutostartEnabled(const TAutostartPlaces& places) {
  std::string bytes;
  if (ReadEntry(UserEntry(places), bytes) || SystemEntry(places, bytes)) return Starts(bytes);
  return false;
}

void SetAutostart(const TAutostartPlaces& places, bool on, const std::string& command) {
  std::string system;
  const bool systemExists = SystemEntry(places, system);
  if (systemExists ? Starts(system) == on : !on) {
    const std::string path = UserEntry(places);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      throw EFileError("Cannot delete file \"" + path + "\". " + std::strerror(errno));
    return;
  }
  WriteEntry(places, EscapeValue(command), !on);
}

std::string AutostartCommand(const std::string& launcher, const std::string& program) {
  return launcher.empty() ? ExecArgument(program) + " --tray" : ExecArgument(launcher) + " --autostart";
}

}  // namespace ridola
