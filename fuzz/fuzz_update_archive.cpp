// The update archive, from the reader to the files in place: installed into a
// program folder in a sandbox of its own, beside a folder that is not the
// program's. The input is the tar stream (compressed here, the checksum of
// every block with the ustar magic made right, so that changed headers get
// past it), or a gzip file as it is when it starts with the gzip magic.
// Promises checked for every input:
// - nothing outside the program folder changes, and the kept paths (the
//   settings file, the user's folders) never do;
// - a refused archive leaves the folder exactly as it was;
// - a power cut after any step (each rename is one), followed by the next
//   run's recovery, leaves the old version or the new one, whole; the
//   program file is the old or the new one at every moment.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <algorithm>

#include "fuzz/fuzz_check.h"
#include "updater/installer.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// Thrown from the log at the step where the power goes: it is no
// std::exception, so the installer's own clean-up never sees it, as after a
// real cut.
struct PowerCut {};

struct Sandbox {
  Sandbox() {
    // In memory where the system has such a place: the installer syncs every
    // file and folder, which a disk makes slow.
    const fs::path base = ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    root = (base / ("ridola-fuzz-archive-" + std::to_string(::getpid()))).string();
    fs::remove_all(root);
    fs::create_directories(root + "/outside/inner");
    Write(root + "/outside/file", "not the program's");
    Write(root + "/outside/inner/RidolaBackup", "not the program either");
    folder = root + "/program/";
    archive = root + "/release.tar.gz";
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Instance().root, ignored);
    });
  }
  // Never destroyed: the clean-up at exit still needs its name.
  static Sandbox& Instance() {
    static Sandbox* sandbox = new Sandbox;
    return *sandbox;
  }
  static void Write(const std::string& path, const std::string& content, fs::perms mode = fs::perms(0644)) {
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, mode);
  }
  // The old version and the user's files beside it.
  void Reset() const {
    fs::remove_all(folder);
    for (const char* sub : {"Backups", "Export", "Restore", "TempDownloads", "Kluis", "lib"})
      fs::create_directories(folder + sub);
    Write(folder + "RidolaBackup", "old program", fs::perms(0755));
    Write(folder + "RidolaUpdater", "old updater", fs::perms(0755));
    Write(folder + "README", "old readme");
    Write(folder + "lib/part", "old part");
    Write(folder + "RidolaBackup.xml", "<Configuration>the user's settings</Configuration>");
    Write(folder + "Export/RIDOLA_1_maandag.BAK", "a backup");
    Write(folder + "Restore/fetched.BAK", "a fetched backup");
    // A link the user made to a place outside: no install may write through it.
    fs::create_directory_symlink("../outside", folder + "data");
  }
  std::string root, folder, archive;
};

// path -> "/" for a folder, "->target" for a link, "=content" for a file.
Tree Snapshot(const std::string& folder) {
  Tree tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    FUZZ_CHECK(!error);
    const std::string path = it->path().string().substr(folder.size());
    if (it->is_symlink()) {
      tree[path] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[path] = "/";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[path] = "=" + std::string((std::istreambuf_iterator<char>(in)), {});
    }
  }
  return tree;
}

// The user's: the kept paths (but for the updater's workspace and Backups,
// which gains the old files) and the user's link.
bool IsUsers(const std::string& path) {
  const std::string top = path.substr(0, path.find('/'));
  return (ridola::IsKeptPath(path) && top != ".update" && top != "Backups") || top == "data";
}

// What the program folder holds but for Backups, which gains the old files.
Tree WithoutBackups(Tree tree) {
  for (auto it = tree.begin(); it != tree.end();) it = it->first.rfind("Backups", 0) == 0 ? tree.erase(it) : next(it);
  return tree;
}

Tree Users(const Tree& tree) {
  Tree users;
  for (const auto& [path, what] : tree)
    if (IsUsers(path)) users[path] = what;
  return users;
}

// Every link the install left leads to a place within the folder (but the
// user's own link).
bool LinksStayInside(const std::string& folder, const Tree& tree) {
  const std::string inside = fs::canonical(folder).string();
  for (const auto& [path, what] : tree) {
    if (what.rfind("->", 0) != 0 || IsUsers(path)) continue;
    std::error_code error;
    const std::string target = fs::weakly_canonical(folder + path, error).string();
    // A loop of links leads nowhere: it writes nothing either.
    if (error) continue;
    if (target != inside && target.rfind(inside + "/", 0) != 0) {
      std::fprintf(stderr, "link %s leads to %s\n", path.c_str(), target.c_str());
      return false;
    }
  }
  return true;
}

// Installs; true when it succeeded. The power goes after step `cut` (1 is
// the first log line), never when cut is 0.
bool Install(const Sandbox& sandbox, int cut, int* steps = nullptr) {
  int seen = 0;
  ridola::TUpdateInstaller installer(sandbox.folder, [&](const std::string&) {
    ++seen;
    if (steps) *steps = seen;
    if (seen == cut) throw PowerCut();
  });
  try {
    installer.Install(sandbox.archive);
    return true;
  } catch (const ridola::EUpdateFailed&) {
    return false;
  }
}

void Recover(const Sandbox& sandbox) {
  ridola::TUpdateInstaller(sandbox.folder, [](const std::string&) {}).Recover();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Sandbox& sandbox = Sandbox::Instance();
  const std::string_view input = ridola::fuzz::Bytes(data, size);
  if (input.substr(0, 2) == "\x1f\x8b") {
    std::ofstream(sandbox.archive, std::ios::binary | std::ios::trunc) << input;
  } else {
    std::string tar(input);
    for (std::size_t at = 0; at + 512 <= tar.size(); at += 512) {
      char* block = tar.data() + at;
      if (std::memcmp(block + 257, "ustar", 5) != 0) continue;
      std::memset(block + 148, ' ', 8);
      unsigned sum = 0;
      for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(block[i]);
      std::snprintf(block + 148, 8, "%06o", sum);
      block[155] = ' ';
    }
    gzFile file = gzopen(sandbox.archive.c_str(), "wb1");
    FUZZ_CHECK(file != nullptr);
    if (!tar.empty()) FUZZ_CHECK(gzwrite(file, tar.data(), static_cast<unsigned>(tar.size())) > 0);
    gzclose(file);
  }
  const Tree outside = Snapshot(sandbox.root + "/outside/");

  sandbox.Reset();
  const Tree oldState = Snapshot(sandbox.folder);
  int steps = 0;
  const bool installed = Install(sandbox, 0, &steps);
  const Tree newState = Snapshot(sandbox.folder);
  FUZZ_CHECK(Snapshot(sandbox.root + "/outside/") == outside);
  FUZZ_CHECK(Users(newState) == Users(oldState));
  FUZZ_CHECK(!fs::exists(sandbox.folder + ".update"));
  FUZZ_CHECK(LinksStayInside(sandbox.folder, newState));
  if (installed) {
    FUZZ_CHECK(newState.count("RidolaBackup") && newState.at("RidolaBackup")[0] == '=');
  } else {
    FUZZ_CHECK(newState == oldState);
  }

  // A power cut after each step; beyond a few dozen steps, a spread of them
  // and the last.
  std::vector<int> cuts;
  for (int i = 1; i <= std::min(steps, 32); ++i) cuts.push_back(steps <= 32 ? i : i * steps / 32);
  for (const int cut : cuts) {
    sandbox.Reset();
    bool cutThere = false;
    try {
      Install(sandbox, cut);
    } catch (const PowerCut&) {
      cutThere = true;
    }
    FUZZ_CHECK(cutThere);
    const Tree cutState = Snapshot(sandbox.folder);
    const std::string program = cutState.count("RidolaBackup") ? cutState.at("RidolaBackup") : "missing";
    FUZZ_CHECK(program == oldState.at("RidolaBackup") || (installed && program == newState.at("RidolaBackup")));
    FUZZ_CHECK(Users(cutState) == Users(oldState));
    try {
      Recover(sandbox);
    } catch (const ridola::EUpdateFailed& e) {
      std::fprintf(stderr, "recovery refused its own journal: %s\n", e.what());
      std::abort();
    }
    const Tree recovered = Snapshot(sandbox.folder);
    FUZZ_CHECK(recovered == oldState || (installed && WithoutBackups(recovered) == WithoutBackups(newState)));
    FUZZ_CHECK(Snapshot(sandbox.root + "/outside/") == outside);
  }
  return 0;
}
