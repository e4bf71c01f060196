#include "app/logic/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings_errors.h"
#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* const kPlain = "[Desktop Entry]\nType=Application\nName=R\nExec=ridola-backup --autostart\n";
const char* const kHidden = "[Desktop Entry]\nType=Application\nName=R\nExec=ridola-backup\nHidden=true\n";
const char* const kSwitchedOff =
    "[Desktop Entry]\r\nType=Application\r\nName=R\r\nExec=x\r\nX-GNOME-Autostart-enabled = false\r\n";
// Keys of another group say nothing about the entry.
const char* const kHiddenInAnotherGroup =
    "[Desktop Entry]\nType=Application\nName=R\nExec=x\n\n[Desktop Action Stop]\nName=Stop\nExec=y\nHidden=true\n";

// A user folder and two system-wide folders, the first counting first.
struct Places {
  test::TempFolder temp;
  TAutostartPlaces places{temp.Path("home/.config/autostart"), {temp.Path("etc1"), temp.Path("etc2")}};

  void Put(const std::string& folder, const std::optional<std::string>& entry) const {
    fs::create_directories(folder);
    if (entry) WriteFile(folder + "/" + kAutostartEntryName, *entry);
  }
  std::string UserFile() const { return places.userFolder + "/" + kAutostartEntryName; }
  std::optional<std::string> User() const {
    if (!fs::exists(UserFile())) return std::nullopt;
    return ReadFile(UserFile());
  }
};

TEST(Autostart, TheUserEntryTakesThePlaceOfTheFirstSystemWideOne) {
  struct Case {
    std::optional<std::string> user, system1, system2;
    bool enabled;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {std::nullopt, kPlain, std::nullopt, true},
      {std::nullopt, std::nullopt, kPlain, true},
      {std::nullopt, kHidden, std::nullopt, false},
      {std::nullopt, kSwitchedOff, std::nullopt, false},
      {std::nullopt, kHidden, kPlain, false},
      {kHidden, kPlain, std::nullopt, false},
      {kSwitchedOff, kPlain, std::nullopt, false},
      {kPlain, kHidden, std::nullopt, true},
      {kPlain, std::nullopt, std::nullopt, true},
      {kHiddenInAnotherGroup, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    Places p;
    p.Put(p.places.userFolder, c.user);
    p.Put(p.places.systemFolders[0], c.system1);
    p.Put(p.places.systemFolders[1], c.system2);
    EXPECT_EQ(AutostartEnabled(p.places), c.enabled)
        << c.user.value_or("-") << " | " << c.system1.value_or("-") << " | " << c.system2.value_or("-");
  }
}

TEST(Autostart, AnEntryThatCannotBeReadCountsAsMissing) {
  Places p;
  p.Put(p.places.systemFolders[0], kHidden);
  fs::create_directories(p.UserFile());  // a folder in the user entry's place
  EXPECT_FALSE(AutostartEnabled(p.places));
  fs::remove(p.UserFile());
  // A pipe would hang a reader that waits for its end.
  ASSERT_EQ(::mkfifo(p.UserFile().c_str(), 0600), 0);
  EXPECT_FALSE(AutostartEnabled(p.places));
  fs::remove(p.UserFile());
  // An entry far longer than any real one is read only as far as the limit:
  // what stands behind a megabyte of comments is not seen.
  p.Put(p.places.userFolder, "[Desktop Entry]\n" + std::string(1 << 20, '#') + "\nHidden=true\n");
  EXPECT_TRUE(AutostartEnabled(p.places));
}

// The user's entry after switching, from each state the desktops can leave:
// removed where the system-wide entry says the same, else the program's own.
TEST(Autostart, SwitchingWritesOrRemovesTheUserEntryAlone) {
  enum class After { kNone, kStarts, kHidden };
  struct Case {
    std::optional<std::string> system, user;
    bool on;
    After after;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, After::kStarts},
      {std::nullopt, std::nullopt, false, After::kNone},
      {std::nullopt, kPlain, false, After::kNone},
      {std::nullopt, kHidden, true, After::kStarts},
      {kPlain, std::nullopt, false, After::kHidden},
      {kPlain, std::nullopt, true, After::kNone},
      {kPlain, kHidden, true, After::kNone},
      {kPlain, kSwitchedOff, true, After::kNone},
      {kPlain, kPlain, false, After::kHidden},
      // An administrator switched the system-wide entry off.
      {kHidden, std::nullopt, true, After::kStarts},
      {kHidden, kPlain, false, After::kNone},
  };
  const std::string command = "/usr/bin/ridola-backup --autostart";
  for (const Case& c : cases) {
    Places p;
    p.Put(p.places.systemFolders[0], c.system);
    if (c.user) p.Put(p.places.userFolder, c.user);
    const std::string system = c.system ? p.places.systemFolders[0] + "/" + kAutostartEntryName : "";
    SetAutostart(p.places, c.on, command);
    const std::string where = c.system.value_or("-") + " | " + c.user.value_or("-") + (c.on ? " on" : " off");
    EXPECT_EQ(AutostartEnabled(p.places), c.on) << where;
    const std::optional<std::string> user = p.User();
    switch (c.after) {
      case After::kNone: EXPECT_FALSE(user) << where; break;
      case After::kStarts:
        EXPECT_EQ(user.value_or(""),
                  "[Desktop Entry]\nType=Application\nName=Kovat Ridola Backup Online\n"
                  "Comment=Starts the backup client in the notification area at log-in\n"
                  "Exec=/usr/bin/ridola-backup --autostart\nIcon=ridola-backup\nTerminal=false\n"
                  "X-GNOME-Autostart-enabled=true\n")
            << where;
        break;
      case After::kHidden:
        EXPECT_NE(user.value_or("").find("\nHidden=true\nX-GNOME-Autostart-enabled=false\n"), std::string::npos)
            << where;
        break;
    }
    // The system-wide entry is never touched.
    if (c.system) {
      EXPECT_EQ(ReadFile(system), *c.system) << where;
    }
    // Replaced at once: no temporary file stays beside the entry.
    if (fs::exists(p.places.userFolder)) {
      for (const auto& entry : fs::directory_iterator(p.places.userFolder))
        EXPECT_EQ(entry.path().filename(), kAutostartEntryName) << where;
    }
  }
}

// What the desktops read: the entries written pass their validator, with
// the Exec value quoted and escaped for a program path that needs it.
TEST(Autostart, WrittenEntriesAreValidDesktopEntries) {
  struct Case {
    std::string launcher, program, exec;
  };
  const Case cases[] = {
      {"/usr/bin/ridola-backup", "/home/a/RidolaBackup", "/usr/bin/ridola-backup --autostart"},
      {"", "/home/a/.local/share/ridola-backup/RidolaBackup", "/home/a/.local/share/ridola-backup/RidolaBackup --tray"},
      {"", "/home/Jan de Vries/RidolaBackup", "\"/home/Jan de Vries/RidolaBackup\" --tray"},
      {"", "/srv/100%/RidolaBackup", "/srv/100%%/RidolaBackup --tray"},
      // Inside quotes a backslash, dollar, quote or backtick is escaped; as a
      // value, each backslash then is doubled.
      {"", "/srv/$x \"q\"/a\\b`c`/RidolaBackup",
       "\"/srv/\\\\$x \\\\\"q\\\\\"/a\\\\\\\\b\\\\`c\\\\`/RidolaBackup\" --tray"},
  };
  for (const Case& c : cases) {
    for (bool on : {true, false}) {
      Places p;
      if (!on) p.Put(p.places.systemFolders[0], kPlain);
      SetAutostart(p.places, on, AutostartCommand(c.launcher, c.program));
      const std::string entry = p.User().value_or("");
      EXPECT_NE(entry.find("\nExec=" + c.exec + "\n"), std::string::npos) << entry;
      const std::string validate = "desktop-file-validate '" + p.UserFile() + "' > /dev/null 2>&1";
      EXPECT_EQ(std::system(validate.c_str()), 0) << entry;
    }
  }
}

TEST(Autostart, AFileThatCannotBeWrittenIsAnErrorAndChangesNothing) {
  Places p;
  p.Put(p.places.systemFolders[0], kPlain);
  // A file where the user's configuration folder should be.
  fs::create_directories(fs::path(p.places.userFolder).parent_path().parent_path());
  WriteFile(fs::path(p.places.userFolder).parent_path().string(), "not a folder");
  EXPECT_THROW(SetAutostart(p.places, false, "x"), EFileError);
  EXPECT_TRUE(AutostartEnabled(p.places));
}

TEST(Autostart, PlacesComeFromTheEnvironment) {
  struct Case {
    const char* configHome;
    const char* configDirs;
    std::string user;
    std::vector<std::string> system;
  };
  const Case cases[] = {
      {nullptr, nullptr, "/home/jan/.config/autostart", {"/etc/xdg/autostart"}},
      {"/tmp/cfg", "", "/tmp/cfg/autostart", {"/etc/xdg/autostart"}},
      // Relative paths are invalid there and left out.
      {"cfg", "/etc/a:relative::/etc/b", "/home/jan/.config/autostart", {"/etc/a/autostart", "/etc/b/autostart"}},
  };
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  auto set = [](const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  for (const Case& c : cases) {
    set("HOME", "/home/jan");
    set("XDG_CONFIG_HOME", c.configHome);
    set("XDG_CONFIG_DIRS", c.configDirs);
    const TAutostartPlaces places = TAutostartPlaces::FromEnvironment();
    EXPECT_EQ(places.userFolder, c.user);
    EXPECT_EQ(places.systemFolders, c.system);
  }
  for (const Saved& s : saved) set(s.name, s.value ? s.value->c_str() : nullptr);
}

}  // namespace
}  // namespace ridola
