#pragma once
// The program's start at log-in, as the desktops read it from autostart
// entries: the user's own entry (in $XDG_CONFIG_HOME/autostart) takes the
// place of a system-wide one of the same name (in each folder of
// $XDG_CONFIG_DIRS, the first found counting), and an entry with Hidden=true,
// or one a desktop switched off with X-GNOME-Autostart-enabled=false, starts
// nothing. The state is kept in those files alone, so that the program, the
// desktop's start-up dialog and an administrator always agree on it.
#include <string>
#include <vector>

namespace ridola {

inline constexpr const char* kAutostartEntryName = "ridola-backup.desktop";

struct TAutostartPlaces {
  std::string userFolder;                  // where the user's own entry lies
  std::vector<std::string> systemFolders;  // where system-wide ones lie, first counting first
  // From $XDG_CONFIG_HOME (else ~/.config) and $XDG_CONFIG_DIRS (else /etc/xdg).
  static TAutostartPlaces FromEnvironment();
};

// Whether the program starts at log-in for this user. An entry that cannot
// be read counts as missing.
bool AutostartEnabled(const TAutostartPlaces& places);

// Switches the start at log-in for this user, in the user's own entry alone:
// removed where the system-wide entry already says the same (so an upgrade's
// entry applies), otherwise written, replacing the file at once, to start
// `command` or, to switch off a system-wide entry, with Hidden=true. Throws
// EFileError when the file cannot be written or removed.
void SetAutostart(const TAutostartPlaces& places, bool on, const std::string& command);

// The Exec value that starts the program at log-in: the package's launcher
// when the program was started through it (`launcher` not empty), which
// refreshes the user's copy first, else the program itself; hidden in the
// notification area either way. Quoted as the Exec key wants it.
std::string AutostartCommand(const std::string& launcher, const std::string& program);

}  // namespace ridola
