#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/program_lock.h"
#include "tests/support/peer_process.h"
#include "tests/support/tar_gz_writer.h"
#include "updater/installer.h"
#include "updater/tar_gz_reader.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TarItem;
using test::WriteTarGz;

// The item with a pax record that overrides what its header says.
TarItem Pax(TarItem item, const std::string& key, const std::string& value) {
  item.pax.emplace_back(key, value);
  return item;
}

std::string Script(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

// What a folder holds: path -> content ("->target" for links, "/" for folders).
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) {
      files[path] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      files[path] = "/";
    } else {
      files[path] = ReadFile(it->path().string());
    }
  }
  return files;
}

// Runs a program and returns what it printed.
std::string Output(const std::string& program) {
  std::string text;
  if (FILE* pipe = ::popen(("'" + program + "' 2>&1").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

// A program folder with an old version, the user's files beside it, and a
// place for archives outside it.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::MakeTempFolder("ridola-updater-");
    folder_ = root_ + "/program/";
    fs::create_directories(folder_ + "Backups");
    fs::create_directories(folder_ + "Export");
    fs::create_directories(folder_ + "TempDownloads");
    fs::create_directories(folder_ + "Restore");
    Write("RidolaBackup", Script("old"), 0755);
    Write("RidolaUpdater", "old updater", 0755);
    Write("README", "old readme");
    Write("RidolaBackup.xml", "<Configuration>the user's settings</Configuration>");
    Write("Export/RIDOLA_1_maandag.BAK", "a backup");
    // Beside the program folder: no archive may reach it.
    fs::create_directories(root_ + "/sibling");
    std::ofstream(root_ + "/sibling/file") << "not the program's";
  }
  void TearDown() override {
    test::KillProcessesRunningFrom(folder_);
    fs::remove_all(root_);
  }
  void Write(const std::string& path, const std::string& content, unsigned mode = 0644) {
    std::ofstream(folder_ + path, std::ios::binary) << content;
    fs::permissions(folder_ + path, static_cast<fs::perms>(mode));
  }
  std::string Archive(const std::vector<TarItem>& items, const std::string& name = "release.tar.gz") {
    const std::string path = root_ + "/" + name;
    WriteTarGz(path, items);
    return path;
  }
  std::vector<TarItem> NewVersion() const {
    return {{"./", "", '5'},
            {"./RidolaBackup", Script("new"), '0', "", 0755},
            {"./RidolaUpdater", "new updater", '0', "", 0755},
            {"./README", "new readme"},
            {"./docs/" + std::string(120, 'x') + ".txt", "a long name"},
            {"./docs/latest", "", '2', std::string(120, 'x') + ".txt"},
            // What the journal escapes with, in a name of its own.
            {"./docs/50%0A A ..%2Fx %.txt", "percent"},
            {"./RidolaBackup.xml", "<Configuration>shipped defaults</Configuration>"},
            {"./Export/RIDOLA_1_maandag.BAK", "overwritten"}};
  }
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::ifstream in(folder_ + "RidolaUpdater.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
    return lines;
  }
  // Puts the folder back as a snapshot holds it.
  void Restore(const std::map<std::string, std::string>& state) {
    fs::remove_all(folder_);
    for (const auto& [path, content] : state) {
      fs::create_directories(fs::path(folder_ + path).parent_path());
      if (content == "/") {
        fs::create_directories(folder_ + path);
      } else {
        Write(path, content, path == "RidolaBackup" || path == "RidolaUpdater" ? 0755 : 0644);
      }
    }
  }
  std::string Sibling() const { return ReadFile(root_ + "/sibling/file"); }
  TUpdateInstaller Installer() {
    return TUpdateInstaller(folder_, [this](const std::string& line) { log_.push_back(line); });
  }

  std::string root_, folder_;
  std::vector<std::string> log_;
};

TEST(PathInsideFolder, NamesThatStayInsideAndNamesThatDoNot) {
  const std::pair<std::string, std::string> inside[] = {{"RidolaBackup", "RidolaBackup"},
                                                        {"./RidolaBackup", "RidolaBackup"},
                                                        {"a//b/./c", "a/b/c"},
                                                        {".", ""},
                                                        {"./", ""},
                                                        {"dir/", "dir"},
                                                        {"..a/b..", "..a/b.."}};
  for (const auto& [name, path] : inside) EXPECT_EQ(PathInsideFolder(name), path) << name;
  for (const std::string name : {"../evil", "a/../../evil", "a/..", "/etc/passwd", "..", "", "a\\..\\b"})
    EXPECT_THROW(PathInsideFolder(name), EUpdateFailed) << name;
  // Control characters: a system call stops at a NUL, a journal line at a
  // line break.
  for (const std::string& name :
       {std::string("RidolaBackup.xml\0", 17), std::string("a\0/../../evil", 13), std::string("x\nA ../sibling/file"),
        std::string("tab\there"), std::string("del\x7F"), std::string("next line \xC2\x85"), std::string(5000, 'a')})
    EXPECT_THROW(PathInsideFolder(name), EUpdateFailed) << Printable(name);
  EXPECT_EQ(PathInsideFolder("caf\xC3\xA9 \xC2\xA0 100%"), "caf\xC3\xA9 \xC2\xA0 100%");
}

TEST(JournalPath, EveryPathIsOneLineAndComesBackTheSame) {
  for (const std::string& path : {std::string("RidolaBackup"), std::string("docs/a b.txt"), std::string("100%"),
                                  std::string("50%0A A ../x"), std::string("x\nA ../sibling/file"),
                                  std::string("nul\0cut", 7), std::string("\r\t\x7F\xC2\x85\xFF"), std::string()}) {
    const std::string line = EscapeJournalPath(path);
    EXPECT_FALSE(HasControlCharacter(line)) << line;
    std::string back;
    EXPECT_TRUE(UnescapeJournalPath(line, back)) << line;
    EXPECT_EQ(back, path) << line;
  }
  std::string ignored;
  for (const std::string line : {"%", "%4", "%G0", "a%2", "raw\nbreak", "raw\x01"})
    EXPECT_FALSE(UnescapeJournalPath(line, ignored)) << Printable(line);
}

TEST_F(UpdaterTest, InstallsTheNewVersionAndKeepsTheUsersFiles) {
  const std::string archive = Archive(NewVersion());
  Installer().Install(archive);
  EXPECT_EQ(Output(folder_ + "RidolaBackup"), "new\n");
  EXPECT_EQ(ReadFile(folder_ + "RidolaUpdater"), "new updater");
  EXPECT_EQ(ReadFile(folder_ + "README"), "new readme");
  EXPECT_EQ(ReadFile(folder_ + "docs/latest"), "a long name");
  EXPECT_EQ(fs::read_symlink(folder_ + "docs/latest").string(), std::string(120, 'x') + ".txt");
  // Settings and the user's folders are never written.
  EXPECT_EQ(ReadFile(folder_ + "RidolaBackup.xml"), "<Configuration>the user's settings</Configuration>");
  EXPECT_EQ(ReadFile(folder_ + "Export/RIDOLA_1_maandag.BAK"), "a backup");
  // The previous version is kept in Backups; the workspace is gone.
  EXPECT_EQ(ReadFile(folder_ + "Backups/RidolaBackup"), Script("old"));
  EXPECT_EQ(ReadFile(folder_ + "Backups/README"), "old readme");
  EXPECT_FALSE(fs::exists(folder_ + ".update"));
  EXPECT_TRUE(std::count(log_.begin(), log_.end(), "Overgeslagen (blijft zoals het is): RidolaBackup.xml"));
}

TEST_F(UpdaterTest, RefusesArchivesThatWouldWriteOutsideOrCannotBeTrusted) {
  const TarItem program{"RidolaBackup", Script("new"), '0', "", 0755};
  std::string noise(100000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string gz = ReadFile(Archive({program, {"README", noise}}, "good.tar.gz"));
  std::string damaged = gz;
  damaged[damaged.size() / 2] ^= 0x55;
  std::ofstream(root_ + "/damaged.tar.gz", std::ios::binary) << damaged;
  std::ofstream(root_ + "/truncated.tar.gz", std::ios::binary) << gz.substr(0, gz.size() - 20);
  std::ofstream(root_ + "/plain.tar", std::ios::binary) << std::string(2048, '\0');

  struct Case {
    std::string name;
    std::vector<TarItem> items;  // empty: the file of that name
    std::string message;
  } cases[] = {
      {"parent folder", {program, {"../evil", "x"}}, "buiten de programmamap: \"../evil\""},
      {"parent folder further in", {program, {"docs/../../evil", "x"}}, "buiten de programmamap"},
      {"absolute name", {program, {"/tmp/evil", "x"}}, "buiten de programmamap"},
      {"long name with a parent folder",
       {program, {std::string(110, 'a') + "/../../evil", "x"}},
       "buiten de programmamap"},
      {"link out of the folder", {program, {"out", "", '2', "../.."}}, "koppeling buiten de programmamap"},
      {"link to an absolute place", {program, {"etc", "", '2', "/etc"}}, "koppeling buiten de programmamap"},
      {"writing through a link", {program, {"d", "", '2', "docs"}, {"d/evil", "x"}}, "via een koppeling"},
      {"hard link", {program, {"h", "", '1', "RidolaBackup"}}, "soort bestand"},
      {"fifo", {program, {"f", "", '6'}}, "soort bestand"},
      {"no program", {{"README", "x"}}, "geen \"RidolaBackup\""},
      {"twice", {program, program}, "twee keer"},
      {"NUL in a pax path",
       {program, Pax({"x", "<evil/>"}, "path", std::string("RidolaBackup.xml\0", 17))},
       "stuurteken: \"RidolaBackup.xml\\x00\""},
      {"line break in a name", {program, {"x\nA ../sibling/file", "x"}}, "stuurteken: \"x\\x0AA ../sibling/file\""},
      {"line break in a long name", {program, {std::string(110, 'l') + "\nA ../sibling/file", "x"}}, "stuurteken"},
      {"link target cut at a NUL",
       {program, Pax({"up", "", '2', "x"}, "linkpath", std::string("..\0/x", 5))},
       "koppeling met een stuurteken"},
      {"name longer than any path", {program, {std::string(5000, 'a'), "x"}}, "te lange naam"},
      {"damaged.tar.gz", {}, "beschadigd"},
      {"truncated.tar.gz", {}, "onvolledig"},
      {"plain.tar", {}, "geen gecomprimeerd tar-archief"},
  };
  const auto before = Snapshot(folder_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = c.items.empty() ? root_ + "/" + c.name : Archive(c.items, "case.tar.gz");
    try {
      Installer().Install(archive);
      ADD_FAILURE() << "installed";
    } catch (const EUpdateFailed& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(Snapshot(folder_), before);
    EXPECT_FALSE(fs::exists(root_ + "/evil"));
    EXPECT_FALSE(fs::exists("/tmp/evil"));
    EXPECT_EQ(Sibling(), "not the program's");
  }
}

// Ends a child process doing the install right after its n-th step, as a
// kill or a power cut would, and returns the log it wrote.
std::vector<std::string> InstallAndDieAfter(const std::string& folder, const std::string& archive, int steps) {
  int lines[2];
  EXPECT_EQ(::pipe(lines), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(lines[0]);
    int seen = 0;
    TUpdateInstaller installer(folder, [&](const std::string& line) {
      [[maybe_unused]] ssize_t n = ::write(lines[1], (line + "\n").data(), line.size() + 1);
      if (++seen == steps) ::_exit(9);
    });
    try {
      installer.Install(archive);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(lines[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(lines[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(lines[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::vector<std::string> log;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) log.push_back(line);
  return log;
}

TEST_F(UpdaterTest, InterruptedAtAnyStepLeavesARunnableProgramAndIsPutRightLater) {
  const std::string archive = Archive(NewVersion());
  const auto oldState = Snapshot(folder_);
  // A full run, to know how many steps there are and what "new" looks like.
  const std::string scratch = root_ + "/scratch/";
  fs::copy(folder_, scratch, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::vector<std::string> steps = InstallAndDieAfter(scratch, archive, -1);
  ASSERT_EQ(steps.back(), "Nieuwe versie geïnstalleerd");
  auto newState = Snapshot(scratch);
  for (auto it = newState.begin(); it != newState.end();)
    it = it->first.rfind("Backups", 0) == 0 ? newState.erase(it) : std::next(it);

  for (int step = 1; step < static_cast<int>(steps.size()); ++step) {
    SCOPED_TRACE("ended after: " + steps[step - 1]);
    Restore(oldState);
    InstallAndDieAfter(folder_, archive, step);
    // Whatever the moment, the program is one version or the other, whole.
    const std::string ran = Output(folder_ + "RidolaBackup");
    EXPECT_TRUE(ran == "old\n" || ran == "new\n") << ran;
    EXPECT_EQ(ReadFile(folder_ + "RidolaBackup.xml"), "<Configuration>the user's settings</Configuration>");
    // The next run puts it right: all old, or (once everything was in place) all new.
    Installer().Recover();
    auto now = Snapshot(folder_);
    EXPECT_FALSE(fs::exists(folder_ + ".update"));
    if (now["RidolaBackup"] == Script("new")) {
      for (auto it = now.begin(); it != now.end();)
        it = it->first.rfind("Backups", 0) == 0 ? now.erase(it) : std::next(it);
      EXPECT_EQ(now, newState);
      EXPECT_EQ(ReadFile(folder_ + "Backups/RidolaBackup"), Script("old"));
    } else {
      EXPECT_EQ(now, oldState);
    }
  }
}

// Archives whose names would have the settings file replaced (a NUL the
// system calls stop at) or a journal entry of their own (a line break) are
// refused before anything is written, wherever the run is cut.
TEST_F(UpdaterTest, NamesWithControlCharactersChangeNothingWhereverTheRunIsCut) {
  const TarItem program{"RidolaBackup", Script("new"), '0', "", 0755};
  // The kept entry first, so that the run has steps before the refusal.
  const TarItem shipped{"RidolaBackup.xml", "<Configuration>shipped defaults</Configuration>"};
  const std::vector<TarItem> archives[] = {
      {shipped, program,
       Pax({"x", "<Configuration>evil</Configuration>"}, "path", std::string("RidolaBackup.xml\0", 17))},
      {shipped, {"README", "new readme"}, {"x\nA ../sibling/file", "x"}, {"y\nA RidolaBackup", "y"}, program},
      {shipped, program, Pax({"up", "", '2', "x"}, "linkpath", std::string("..\0/x", 5))},
  };
  const auto oldState = Snapshot(folder_);
  for (const auto& items : archives) {
    SCOPED_TRACE(Printable(items[2].pax.empty() ? items[2].name : items[2].pax[0].second));
    const std::string archive = Archive(items);
    Restore(oldState);
    const std::vector<std::string> steps = InstallAndDieAfter(folder_, archive, -1);
    EXPECT_EQ(Snapshot(folder_), oldState);
    for (int step = 1; step <= static_cast<int>(steps.size()); ++step) {
      SCOPED_TRACE("ended after: " + steps[step - 1]);
      Restore(oldState);
      InstallAndDieAfter(folder_, archive, step);
      Installer().Recover();
      EXPECT_EQ(Snapshot(folder_), oldState);
      EXPECT_EQ(Sibling(), "not the program's");
    }
  }
}

// A journal is only ever acted on within the folder. One written by an
// earlier version holds names as they were, one a line: a name with a line
// break there reads as entries of its own.
TEST_F(UpdaterTest, JournalEntriesNeverReachOutsideTheFolderOrPastTheKeptFiles) {
  const auto oldState = Snapshot(folder_);
  // What an earlier version left when cut after its journal said
  // "installing": README and the program replaced, two new files moved in
  // whose names end in line breaks with an entry after them.
  const std::string x = "x\nA ../sibling/file", y = "y\nA RidolaBackup", z = "z\nA RidolaBackup.xml";
  const std::string earlier =
      "installing\nD x\nA ..\nD x\nA ../sibling\nR README\nA " + x + "\nA " + y + "\nA " + z + "\nR RidolaBackup\n";
  auto cut = [&](const std::string& journal) {
    Restore(oldState);
    fs::create_directories(folder_ + ".update/old");
    fs::create_directories(folder_ + ".update/new");
    fs::rename(folder_ + "README", folder_ + ".update/old/README");
    fs::rename(folder_ + "RidolaBackup", folder_ + ".update/old/RidolaBackup");
    Write("README", "new readme");
    Write("RidolaBackup", Script("new"), 0755);
    fs::create_directories(folder_ + "x\nA ../sibling");
    for (const std::string& name : {x, y, z}) Write(name, "new file");
    std::ofstream(folder_ + ".update/journal", std::ios::binary) << journal;
  };

  cut(earlier);
  Installer().Recover();
  EXPECT_EQ(Sibling(), "not the program's");
  auto now = Snapshot(folder_);
  // The new files cannot be told from the names they were journaled under.
  for (const std::string& name : {x, y, z}) EXPECT_EQ(now[name], "new file");
  for (auto it = now.begin(); it != now.end();) it = it->first[1] == '\n' ? now.erase(it) : std::next(it);
  EXPECT_EQ(now, oldState);
  EXPECT_TRUE(std::count(log_.begin(), log_.end(), "Journaalregel genegeerd: A ../sibling/file"));

  // A journal of this version with such an entry has been tampered with:
  // it is left as it is, and so is everything else.
  for (const std::string forged : {"A ../sibling/file", "A RidolaBackup.xml", "A a%0AA b", "A a%", "Q README", "A "}) {
    SCOPED_TRACE(forged);
    cut("RidolaUpdater journaal 2\ninstalling\nR README\n" + forged + "\nR RidolaBackup\n");
    const auto before = Snapshot(folder_);
    EXPECT_THROW(Installer().Recover(), EUpdateFailed);
    EXPECT_EQ(Snapshot(folder_), before);
    EXPECT_EQ(Sibling(), "not the program's");
  }
}

// ---- the updater program ----------------------------------------------------

class UpdaterProgramTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    fs::copy_file(RIDOLA_UPDATER_PATH, folder_ + "RidolaUpdater", fs::copy_options::overwrite_existing);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  // Starts the updater as the program does: the archive as its one argument.
  pid_t Start(const std::string& archive) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl((folder_ + "RidolaUpdater").c_str(), "RidolaUpdater", archive.c_str(), nullptr);
      ::_exit(127);
    }
    return pid;
  }
  // Waits (at most 60 s) for a log line that starts with `text`.
  bool WaitForLog(const std::string& text) {
    for (int i = 0; i < 6000; ++i) {
      for (const std::string& line : Log())
        if (line.rfind(text, 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(UpdaterProgramTest, WaitsForTheProgramToEndThenInstallsAndStartsIt) {
  // The old program is still running (it holds its lock) when the updater starts.
  Write("RidolaBackup", "#!/bin/sh\nexec sleep 600\n", 0755);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t program = ::fork();
  if (program == 0) {
    TProgramRunning running(folder_ + "RidolaBackup");
    [[maybe_unused]] ssize_t n = ::write(ready[1], running.Held() ? "1" : "0", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(held, '1');
  EXPECT_FALSE(WaitUntilProgramEnded(folder_ + "RidolaBackup", 50));
  const std::string archive = root_ + "/program/TempDownloads/release.tar.gz";
  WriteTarGz(archive, {{"RidolaBackup", "#!/bin/sh\necho started >> \"$(dirname \"$0\")/started\"\n", '0', "", 0755},
                       {"README", "new readme"}});
  const pid_t updater = Start(archive);
  ASSERT_TRUE(WaitForLog("Update met \"" + archive + "\""));
  EXPECT_EQ(ReadFile(folder_ + "README"), "old readme");
  ::kill(program, SIGTERM);
  ::waitpid(program, nullptr, 0);
  EXPECT_EQ(Wait(updater), 0);
  EXPECT_EQ(ReadFile(folder_ + "README"), "new readme");
  EXPECT_FALSE(fs::exists(archive));  // the download has done its work
  ASSERT_TRUE(WaitForLog("Programma gestart (proces "));
  for (int i = 0; i < 3000 && !fs::exists(folder_ + "started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(folder_ + "started"), "started\n");
}

TEST_F(UpdaterProgramTest, RefusedArchiveLeavesTheOldVersionAndSaysSo) {
  const std::string archive = Archive({{"RidolaBackup", Script("new"), '0', "", 0755}, {"../evil", "x"}});
  const auto before = Snapshot(folder_);
  const pid_t updater = Start(archive);
  ASSERT_TRUE(WaitForLog("Update mislukt: het archief bevat een bestand buiten de programmamap: \"../evil\""));
  ASSERT_TRUE(WaitForLog("Programma gestart"));  // the old version runs on
  // The message box for the user waits for OK: end the updater here.
  ::kill(updater, SIGTERM);
  Wait(updater);
  auto after = Snapshot(folder_);
  after.erase("RidolaUpdater.log");
  auto expected = before;
  expected["RidolaUpdater"] = after["RidolaUpdater"];
  EXPECT_EQ(after, expected);
  EXPECT_FALSE(fs::exists(root_ + "/evil"));
}

TEST_F(UpdaterProgramTest, KilledDuringTheInstallLeavesARunnableProgram) {
  // Big enough that the kill lands while files are unpacked or replaced.
  std::vector<TarItem> items{{"RidolaBackup", Script("new") + "#" + std::string(8 << 20, 'n'), '0', "", 0755}};
  for (int i = 0; i < 40; ++i) items.push_back({"lib/part" + std::to_string(i), std::string(256 << 10, 'p')});
  for (const char* moment : {"Update met", "Het programma is afgesloten", "Archief gecontroleerd", "Archief uitgepakt",
                             "Vervangen: lib/part10"}) {
    SCOPED_TRACE(moment);
    // Made again each round: an update that completed before its kill (or
    // was completed by the recovery) has removed its download.
    const std::string archive = Archive(items);
    fs::remove(folder_ + "RidolaUpdater.log");
    const pid_t updater = Start(archive);
    ASSERT_TRUE(WaitForLog(moment)) << ReadFile(folder_ + "RidolaUpdater.log");
    ::kill(updater, SIGKILL);
    Wait(updater);
    const std::string ran = Output(folder_ + "RidolaBackup");
    EXPECT_TRUE(ran == "old\n" || ran == "new\n") << ran;
    // The next update finds what was left and completes.
    TUpdateInstaller(folder_, [](const std::string&) {}).Recover();
    EXPECT_FALSE(fs::exists(folder_ + ".update"));
    if (ran == "new\n") Write("RidolaBackup", Script("old"), 0755);
  }
}

TEST(TarGzReader, ReadsNamesKindsAndData) {
  const std::string root = test::MakeTempFolder("ridola-tar-");
  const std::string long_name = std::string(150, 'n') + "/file";
  WriteTarGz(root + "/a.tar.gz", {{"dir", "", '5', "", 0755},
                                  {long_name, std::string(1000, 'd'), '0', "", 0600},
                                  {"link", "", '2', "dir/x"},
                                  {"empty", ""}});
  TTarGzReader reader(root + "/a.tar.gz");
  TTarEntry entry;
  std::vector<std::string> seen;
  while (reader.Next(entry)) {
    std::string data;
    reader.ReadData([&](const char* p, std::size_t n) { data.append(p, n); });
    seen.push_back(entry.Name + "|" + std::to_string(entry.Type) + "|" + std::to_string(entry.Mode) + "|" +
                   entry.LinkName + "|" + std::to_string(data.size()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"dir|1|493||0", long_name + "|0|384||1000", "link|2|420|dir/x|0",
                                            "empty|0|420||0"}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace ridola
