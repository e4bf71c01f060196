/*
 * Checks a gzip tar archive without writing anything, unpacks it into a work folder under the
 * program folder, then moves each file into place by rename, keeping a journal of what existed
 * before so a later run can undo or complete an interrupted install. Install sets the order:
 * Recover, Check, a scan of what already exists, Unpack, WriteJournal("installing"), Replace,
 * WriteJournal("committed"), Finish; a failure after unpacking leads to RollBack. FItems is the
 * shared state: Check builds it, the journal stores it, and Replace, RollBack and Finish walk it.
 * The helpers at the top confine every archive name and journal entry to the program folder and
 * outside the kept paths.
 */
#include "updater/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

namespace ridola {
namespace {

namespace fs = std::filesystem;

// Check refuses the archive once its list already holds this many items, counting the implicit
// parent folders it adds.
constexpr std::size_t kMaxEntries = 100000;
constexpr std::size_t kMaxNameLength = 4096;
// The first line of a journal whose paths are escaped.
constexpr const char* kJournalHeader = "RidolaUpdater journaal 2";

// Reads errno, so it must come right after the failing system call, before another call can
// overwrite it.
std::string Errno() { return std::strerror(errno); }

// Keeps empty parts: "a//b" gives "a", "", "b" and "/a" gives "", "a"; a trailing slash adds no
// empty last part because getline stops at the end of the stream.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream stream(path);
  std::string part;
  while (std::getline(stream, part, '/')) parts.push_back(part);
  return parts;
}

// lstat does not follow links, so a dangling symlink counts as existing.
bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// A symlink to a folder is not a folder here, since lstat looks at the link itself.
bool IsFolder(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates the folders of `path` below `base` that are missing.
void MakeParents(const std::string& base, const std::string& path) {
  std::string at = base;
  const std::vector<std::string> parts = Split(path);
  // Stops before the last part, which is the entry itself: for "a/b/c" it makes base+"a/" and
  // base+"a/b/".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    at += parts[i] + "/";
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST)
      throw EUpdateFailed("kan de map \"" + at + "\" niet maken: " + Errno());
  }
}

// Flushes the folder's entries so renames and creations in it reach the disk; a folder that cannot
// be opened is skipped without error.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Errors are ignored; whatever cannot be removed stays.
void RemoveTree(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

// C0 and DEL are single bytes; C1 characters are matched in their two-byte UTF-8 form, 0xC2
// followed by 0x80 to 0x9F (the 0xE0 mask equals 0x80). Other non-ASCII bytes pass.
bool HasControlCharacter(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F in UTF-8
    if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) return true;
  }
  return false;
}

// Marks exactly what HasControlCharacter finds; for a C1 pair both bytes are written and the
// second is skipped, so the bytes C2 85 become the eight characters \xC2\x85.
std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c < 0x20 || c == 0x7F || c1) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      if (c1) {
        const auto d = static_cast<unsigned char>(text[++i]);
        out += "\\x";
        out += kHex[d >> 4];
        out += kHex[d & 15];
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Every byte below 0x20, DEL, '%' and every byte from 0x80 up becomes %XX with uppercase hex, so
// the result is printable ASCII: "a%b" becomes "a%25b", and "é" in UTF-8 becomes "%C3%A9".
std::string EscapeJournalPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '%' || c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Accepts only printable ASCII and %XX with uppercase hex, the form EscapeJournalPath writes; a
// lowercase digit, a cut-off escape or a raw control byte returns false with `path` partly filled.
bool UnescapeJournalPath(const std::string& text, std::string& path) {
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  path.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7F) return false;
    if (c != '%') {
      path += text[i];
      continue;
    }
    // Needs two characters after '%': for "%4" at the end, i + 2 equals the size and the text is
    // refused.
    if (i + 2 >= text.size() || digit(text[i + 1]) < 0 || digit(text[i + 2]) < 0) return false;
    path += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
    i += 2;
  }
  return true;
}

// Drops empty and "." parts, so "./a//b/" becomes "a/b" and "./" becomes empty; a ".." part is
// refused rather than resolved.
std::string PathInsideFolder(const std::string& name) {
  if (HasControlCharacter(name))
    throw EUpdateFailed("het archief bevat een naam met een stuurteken: \"" + Printable(name) + "\"");
  // No system call takes a longer path; refused here, it costs no work.
  if (name.size() > kMaxNameLength) throw EUpdateFailed("het archief bevat een te lange naam");
  // Tested on the raw name, because Split turns a leading slash into an empty part that the loop
  // below drops.
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos)
    throw EUpdateFailed("het archief bevat een bestand buiten de programmamap: \"" + name + "\"");
  std::string path;
  for (const std::string& part : Split(name)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") throw EUpdateFailed("het archief bevat een bestand buiten de programmamap: \"" + name + "\"");
    path += (path.empty() ? "" : "/") + part;
  }
  return path;
}

// Compares only the first part: "Backups" and "Backups/x" are kept, "BackupsX/y" is not; without a
// '/', find gives npos and substr takes the whole path.
bool IsKeptPath(const std::string& path) {
  static const std::set<std::string> kept{"RidolaBackup.xml", "Backups", "Export", "Restore",
                                          "TempDownloads",    "Kluis",   "Zip",    "RidolaUpdater.log",
                                          ".update"};
  return kept.count(path.substr(0, path.find('/'))) > 0;
}

TUpdateInstaller::TUpdateInstaller(std::string folder, Log log) : FFolder(std::move(folder)), FLog(std::move(log)) {
  // A separator is added when missing so FFolder + path and Work() form paths; an empty folder
  // becomes "/".
  if (FFolder.empty() || FFolder.back() != '/') FFolder += '/';
}

// Reads the whole archive once and returns the plan: an Item per file, link and folder, plus the
// parents the archive leaves implicit. It throws at the first entry that escapes the folder,
// passes through an earlier link, has a type other than file, folder or symlink, or repeats a
// non-folder path, and when kProgramFileName is missing or not a file.
std::vector<TUpdateInstaller::Item> TUpdateInstaller::Check(const std::string& archive) {
  std::vector<Item> items;
  std::set<std::string> seen, links, folders;
  bool program = false;
  TTarGzReader reader(archive);
  TTarEntry entry;
  while (reader.Next(entry)) {
    const std::string path = PathInsideFolder(entry.Name);
    // An entry naming the folder itself ("." or "./") has nothing to install.
    if (path.empty()) continue;
    if (items.size() >= kMaxEntries) throw EUpdateFailed("het archief bevat te veel bestanden");
    // Nothing may be written through a link the archive itself makes.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      if (links.count(path.substr(0, slash)))
        throw EUpdateFailed("het archief schrijft via een koppeling: \"" + entry.Name + "\"");
    }
    switch (entry.Type) {
      case TTarEntry::File:
      case TTarEntry::Folder: break;
      case TTarEntry::SymbolicLink:
        // The system call would make a link to what stands before a NUL.
        if (HasControlCharacter(entry.LinkName))
          throw EUpdateFailed("het archief bevat een koppeling met een stuurteken: \"" + entry.Name + "\" -> \"" +
                              Printable(entry.LinkName) + "\"");
        // A link may only point within its own folder and below.
        if (const std::vector<std::string> parts = Split(entry.LinkName);
            entry.LinkName.empty() || entry.LinkName[0] == '/' ||
            std::find(parts.begin(), parts.end(), "..") != parts.end())
          throw EUpdateFailed("het archief bevat een koppeling buiten de programmamap: \"" + entry.Name + "\" -> \"" +
                              entry.LinkName + "\"");
        // Recorded before the kept-path test, so entries under a kept link are refused too.
        links.insert(path);
        break;
      default:
        throw EUpdateFailed("het archief bevat een soort bestand dat niet wordt geïnstalleerd: \"" + entry.Name + "\"");
    }
    // Reached only after the type checks, so a kept path of an unsupported type still fails the
    // archive.
    if (IsKeptPath(path)) {
      FLog("Overgeslagen (blijft zoals het is): " + path);
      continue;
    }
    // Folders may repeat; any other path may appear only once.
    if (entry.Type != TTarEntry::Folder && !seen.insert(path).second)
      throw EUpdateFailed("het archief bevat \"" + path + "\" twee keer");
    // Folders the archive leaves implicit are made (and undone) like the others.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      // For "a/b/c" this adds Folder items "a" and "a/b" unless already listed, with Existed
      // false, so RollBack can remove them again.
      if (folders.insert(path.substr(0, slash)).second) items.push_back({path.substr(0, slash), TTarEntry::Folder});
    }
    // A folder already listed, explicitly or as an implicit parent, is not added twice.
    if (entry.Type == TTarEntry::Folder && !folders.insert(path).second) continue;
    if (path == kProgramFileName) {
      if (entry.Type != TTarEntry::File)
        throw EUpdateFailed(std::string("\"") + kProgramFileName + "\" in het archief is geen bestand");
      program = true;
    }
    items.push_back({path, entry.Type, false});
  }
  if (!program) throw EUpdateFailed(std::string("het archief bevat geen \"") + kProgramFileName + "\"");
  // Folders first; the program itself last, so it is the old one until all
  // the rest is in place.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    // Folders rank 0, kProgramFileName 2, the rest 1; stable_sort keeps archive order within a
    // rank, so a parent still precedes its subfolders and RollBack, walking backwards, meets
    // children first.
    auto rank = [](const Item& i) { return i.Type == TTarEntry::Folder ? 0 : i.Path == kProgramFileName ? 2 : 1; };
    return rank(a) < rank(b);
  });
  return items;
}

// Reads the archive a second time, relying on Check's verdict, and writes each accepted entry
// under Work()+"new/"; both mkdir calls must create fresh folders, so a leftover work folder fails
// here, which is why Install runs Recover first.
void TUpdateInstaller::Unpack(const std::string& archive) {
  const std::string target = Work() + "new/";
  if (::mkdir(Work().c_str(), 0700) != 0 || ::mkdir(target.c_str(), 0700) != 0)
    throw EUpdateFailed("kan de werkmap \"" + Work() + "\" niet maken: " + Errno());
  TTarGzReader reader(archive);
  TTarEntry entry;
  while (reader.Next(entry)) {
    const std::string path = PathInsideFolder(entry.Name);
    if (path.empty() || IsKeptPath(path)) continue;
    const std::string to = target + path;
    MakeParents(target, path);
    // Only permission bits are kept: 04755 becomes 0755.
    const mode_t mode = static_cast<mode_t>(entry.Mode & 0777);
    if (entry.Type == TTarEntry::Folder) {
      if (::mkdir(to.c_str(), 0755) != 0 && errno != EEXIST)
        throw EUpdateFailed("kan de map \"" + to + "\" niet maken: " + Errno());
    } else if (entry.Type == TTarEntry::SymbolicLink) {
      if (::symlink(entry.LinkName.c_str(), to.c_str()) != 0)
        throw EUpdateFailed("kan de koppeling \"" + to + "\" niet maken: " + Errno());
    } else {
      // O_EXCL and O_NOFOLLOW make the open fail rather than reuse a name that already exists or
      // is a link; owner write is added at creation and fchmod sets the exact archive mode after
      // the data is synced.
      const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode | 0200);
      if (fd < 0) throw EUpdateFailed("kan \"" + to + "\" niet schrijven: " + Errno());
      try {
        reader.ReadData([&](const char* data, std::size_t size) {
          while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            // A short write advances data and size and writes the rest; EINTR retries, any other
            // failure or a zero result throws.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw EUpdateFailed("kan \"" + to + "\" niet schrijven: " + Errno());
            data += n;
            size -= static_cast<std::size_t>(n);
          }
        });
        // Each file is synced before Replace can rename it into the program folder.
        if (::fsync(fd) != 0) throw EUpdateFailed("kan \"" + to + "\" niet schrijven: " + Errno());
        ::fchmod(fd, mode);
      } catch (...) {
        ::close(fd);
        // The descriptor is closed before rethrowing; Install then removes the work tree.
        throw;
      }
      ::close(fd);
    }
  }
}

// Writes the state line and one line per item: D or K for folders, A or R for the rest, K and R
// marking items that existed; an existing file "lib/x.so" gives "R lib/x.so". Escaping keeps a
// name with a line break on one line.
void TUpdateInstaller::WriteJournal(const std::string& state) {
  // Written aside and renamed into place: the journal is whole or absent.
  const std::string path = Work() + "journal";
  {
    std::ofstream out(path + ".new", std::ios::binary | std::ios::trunc);
    out << kJournalHeader << "\n" << state << "\n";
    for (const Item& item : FItems)
      out << (item.Type == TTarEntry::Folder ? (item.Existed ? "K " : "D ") : (item.Existed ? "R " : "A "))
          << EscapeJournalPath(item.Path) << "\n";
    out.flush();
    if (!out) throw EUpdateFailed("kan het journaal niet schrijven in \"" + Work() + "\"");
  }
  // The temporary journal is synced before the rename, so the name never points at unwritten
  // content.
  const int fd = ::open((path + ".new").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  if (::rename((path + ".new").c_str(), path.c_str()) != 0)
    throw EUpdateFailed("kan het journaal niet schrijven: " + Errno());
  // Syncing the folder makes the rename itself durable.
  SyncFolder(Work());
}

// Fills FItems from the journal and returns its state. An entry is only ever
// a path the install itself could have put in place: within the folder and
// not one of the kept ones.
std::string TUpdateInstaller::ReadJournal() {
  const std::string file = Work() + "journal";
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EUpdateFailed("kan het journaal \"" + file + "\" niet lezen: " + Errno());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto unusable = [&file](const std::string& why) {
    return EUpdateFailed("het journaal \"" + file + "\" van een onderbroken installatie is onbruikbaar (" + why +
                         "); er is niets teruggezet");
  };
  if (in.bad()) throw unusable(Errno());
  // The journal of earlier versions has no header: its entries are the paths
  // as they were, one a line.
  const bool escaped = !lines.empty() && lines[0] == kJournalHeader;
  // Escaped journals start after the header line, old ones at their first line.
  const std::size_t first = escaped ? 1 : 0;
  // An empty journal or a state WriteJournal never writes is refused before FItems is touched.
  if (lines.size() <= first || (lines[first] != "installing" && lines[first] != "committed"))
    throw unusable("geen geldige toestand");
  const auto isInstalledPath = [](const std::string& path) {
    if (path.empty() || HasControlCharacter(path) || IsKeptPath(path)) return false;
    try {
      // Only the exact normal form passes: "./a", "a//b" and "a/" name places inside but are
      // refused.
      return PathInsideFolder(path) == path;
    } catch (const EUpdateFailed&) {
      return false;
    }
  };
  FItems.clear();
  std::map<std::string, int> named;
  for (std::size_t i = first + 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const char kind = line.empty() ? ' ' : line[0];
    std::string path = line.size() > 2 ? line.substr(2) : std::string();
    // A line needs a kind letter, a space and at least one path character: "R x" passes, "R " and
    // "Rx" do not. In an old journal the rest of the line is taken as it stands.
    const bool formed = line.size() > 2 && line[1] == ' ' && std::string_view("ADRK").find(kind) != std::string::npos &&
                        (!escaped || UnescapeJournalPath(line.substr(2), path));
    if (!formed || !isInstalledPath(path)) {
      // A name with a line break, written by an earlier version, shows up
      // as a line of its own: such a line is never acted on.
      if (escaped) throw unusable("regel " + std::to_string(i + 1));
      FLog("Journaalregel genegeerd: " + Printable(line));
      continue;
    }
    ++named[path];
    // Links were written as A or R, so they return as File items, which RollBack and Finish handle
    // like files.
    FItems.push_back(
        {path, kind == 'D' || kind == 'K' ? TTarEntry::Folder : TTarEntry::File, kind == 'R' || kind == 'K'});
  }
  if (!escaped) {
    // Such a line may also repeat a path the install did write: the one that
    // would remove a file is then not trusted.
    FItems.erase(std::remove_if(FItems.begin(), FItems.end(),
                                [&](const Item& item) {
                                  // A path named twice drops its entries that say it did not
                                  // exist: lines "R x" and "A x" keep only the R, so rollback
                                  // restores x instead of deleting it.
                                  const bool doubtful = named[item.Path] > 1 && !item.Existed;
                                  if (doubtful) FLog("Journaalregel genegeerd: " + Printable(item.Path));
                                  return doubtful;
                                }),
                 FItems.end());
  }
  return lines[first];
}

// Folders come first and are created unless they existed; then each existing file is hard-linked
// into Work()+"old/" before the new one is renamed over it, so the old content is always reachable
// at its place or in old/. The program file comes last.
void TUpdateInstaller::Replace() {
  const std::string fresh = Work() + "new/";
  const std::string old = Work() + "old/";
  ::mkdir(old.c_str(), 0700);
  for (const Item& item : FItems) {
    const std::string to = FFolder + item.Path;
    if (item.Type == TTarEntry::Folder) {
      if (!item.Existed && ::mkdir(to.c_str(), 0755) != 0 && errno != EEXIST)
        throw EUpdateFailed("kan de map \"" + to + "\" niet maken: " + Errno());
      continue;
    }
    if (item.Existed) {
      // The old file stays reachable under the journal's folder, then the
      // new one takes its name in one step.
      MakeParents(old, item.Path);
      // link, not rename: the old file stays at its name until the rename swaps in the new one in
      // one step. A name already present in old/ is accepted.
      if (::link(to.c_str(), (old + item.Path).c_str()) != 0 && errno != EEXIST)
        throw EUpdateFailed("kan \"" + to + "\" niet bewaren: " + Errno());
    }
    if (::rename((fresh + item.Path).c_str(), to.c_str()) != 0)
      throw EUpdateFailed("kan \"" + to + "\" niet vervangen: " + Errno());
    FLog("Vervangen: " + item.Path);
  }
  SyncFolder(FFolder);
}

// Walks FItems backwards, so the program file goes back first and folders are handled after their
// contents. Existing files get their saved copy renamed back; a new file is removed only once it
// is gone from new/, meaning Replace had moved it; new folders go with rmdir, which leaves any
// that still hold files.
void TUpdateInstaller::RollBack() {
  const std::string fresh = Work() + "new/";
  const std::string old = Work() + "old/";
  for (auto item = FItems.rbegin(); item != FItems.rend(); ++item) {
    const std::string to = FFolder + item->Path;
    switch (item->Type) {
      case TTarEntry::Folder:
        if (!item->Existed) ::rmdir(to.c_str());  // only when it stayed empty
        break;
      default:
        if (item->Existed) {
          // Without a copy in old/, the link and so the rename never happened, and the old file is
          // still in place.
          if (Exists(old + item->Path)) ::rename((old + item->Path).c_str(), to.c_str());
        } else if (!Exists(fresh + item->Path)) {
          ::unlink(to.c_str());  // it had been moved in
        }
    }
  }
  SyncFolder(FFolder);
  // Removing the work tree removes the journal too, so the next Recover finds nothing to do.
  RemoveTree(Work());
  FLog("De vorige versie is teruggezet");
}

// Moves each saved old file to the same path under Backups/, over any earlier backup; a folder at
// that name is removed first, since rename cannot put a file over a folder. A parent that cannot
// be made only skips that file; removing the work tree and its journal ends the install.
void TUpdateInstaller::Finish() {
  // The old files are kept in Backups, by the same names.
  const std::string old = Work() + "old/";
  const std::string backups = FFolder + "Backups/";
  ::mkdir(backups.c_str(), 0755);
  for (const Item& item : FItems) {
    if (item.Type == TTarEntry::Folder || !item.Existed || !Exists(old + item.Path)) continue;
    if (IsFolder(backups + item.Path)) RemoveTree(backups + item.Path);
    try {
      MakeParents(backups, item.Path);
    } catch (const EUpdateFailed&) {
      continue;
    }
    ::rename((old + item.Path).c_str(), (backups + item.Path).c_str());
  }
  RemoveTree(Work());
}

void TUpdateInstaller::Recover() {
  // The first journal is written just before Replace, so without one nothing in the program folder
  // was moved and only the work tree remains.
  if (!Exists(Work() + "journal")) {
    // Nothing was replaced yet: only unpacked files are left.
    if (Exists(Work())) RemoveTree(Work());
    return;
  }
  // "committed" means every item was replaced, so Finish completes; "installing" means Replace may
  // have stopped midway, so RollBack undoes it.
  if (ReadJournal() == "committed") {
    FLog("Een onderbroken installatie wordt afgerond");
    Finish();
  } else {
    FLog("Een onderbroken installatie wordt teruggedraaid");
    RollBack();
  }
}

void TUpdateInstaller::Install(const std::string& archive) {
  // Clears any leftover work tree, which Unpack requires to be absent.
  Recover();
  try {
    FItems = Check(archive);
  } catch (const EArchiveError& e) {
    // Reader errors become EUpdateFailed, so callers handle one kind of failure.
    throw EUpdateFailed(e.what());
  }
  // Existed is taken from the live folder now, with lstat, so a link at the name counts.
  for (Item& item : FItems) item.Existed = Exists(FFolder + item.Path);
  for (const Item& item : FItems) {
    // A file or link whose name is an existing folder, or an existing folder item whose name is no
    // folder, is refused before anything is unpacked or moved.
    if ((item.Type != TTarEntry::Folder && IsFolder(FFolder + item.Path)) ||
        (item.Type == TTarEntry::Folder && item.Existed && !IsFolder(FFolder + item.Path)))
      throw EUpdateFailed("iets anders staat in de weg van \"" + item.Path + "\"");
  }
  FLog("Archief gecontroleerd: " + std::to_string(FItems.size()) + " onderdelen");
  try {
    Unpack(archive);
  } catch (const std::exception& e) {
    // Nothing in the program folder has changed yet, so removing the work tree is enough.
    RemoveTree(Work());
    throw EUpdateFailed(e.what());
  }
  FLog("Archief uitgepakt");
  try {
    // "installing" precedes the first move so an interruption during Replace is rolled back on the
    // next run; "committed" follows the last move so an interruption in Finish is completed
    // instead.
    WriteJournal("installing");
    Replace();
    WriteJournal("committed");
  } catch (const std::exception& e) {
    FLog(std::string("Installatie mislukt: ") + e.what());
    // Also covers a failure of the first WriteJournal, when no item has been moved yet.
    RollBack();
    throw EUpdateFailed(e.what());
  }
  // Outside the try: once committed, the new version stays even if moving backups fails.
  Finish();
  FLog("Nieuwe versie geïnstalleerd");
}

}  // namespace ridola
