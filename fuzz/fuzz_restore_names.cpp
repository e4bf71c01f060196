// Listings as a server that means harm may send them, through the restore
// list to the local path a fetch writes: every name the list shows is one
// file directly in the Restore folder, and the path maker refuses (or keeps
// in the folder) any name at all. The first byte picks the code page the
// bytes are read in, the system type the server named, and whether a
// parser may read the listing or the last-word fallback takes it.
#include <cstring>
#include <filesystem>
#include <string>

#include "app/logic/datacenter.h"
#include "app/logic/restore_download.h"
#include "common/text_encoding.h"
#include "fuzz/fuzz_check.h"
#include "net/ftp_list.h"
#include "net/net_exceptions.h"

namespace {

namespace fs = std::filesystem;

// A real folder, so the operating system's view of a path is asked too.
struct Sandbox {
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "ridola-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    root = pattern;
    fs::create_directory(root / "Restore");
    restore = (root / "Restore").string() + "/";
    canonical = fs::canonical(root / "Restore");
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
  std::string restore;  // with its trailing separator, as the window makes it
  fs::path canonical;
};

Sandbox& Folder() {
  static Sandbox sandbox;
  return sandbox;
}

// `path` names one file directly in the Restore folder, by the text and by
// what the system makes of it.
void CheckInside(const std::string& path) {
  const Sandbox& folder = Folder();
  FUZZ_CHECK(std::strlen(path.c_str()) == path.size());  // no NUL to cut the path short
  FUZZ_CHECK(path.compare(0, folder.restore.size(), folder.restore) == 0);
  const std::string name = path.substr(folder.restore.size());
  FUZZ_CHECK(!name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos);
  FUZZ_CHECK(fs::path(path).lexically_normal().parent_path() == fs::path(folder.restore).parent_path());
  // A name longer than the system allows is refused by it (the fetch then
  // fails); any other name the system resolves stays in the folder.
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(path, ec);
  FUZZ_CHECK(ec == std::errc::filename_too_long || (!ec && resolved.parent_path() == folder.canonical));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ridola;
  if (size == 0) return 0;
  static const char* const kSystems[] = {"UNIX Type: L8", "Windows_NT", "", "MVS"};
  const uint8_t settings = data[0];
  std::string text(fuzz::Bytes(data + 1, size - 1));
  // A server without UTF-8 is read in the 8-bit code page.
  if (settings & 1) text = Windows1252ToUtf8(text);
  // Split at LF alone: a CR inside a line reaches the parsers, which the
  // client itself would have split off.
  const TNetListingLines lines = fuzz::Lines(text);

  TNetFTPListItems items;
  const TNetFTPListItems* parsed = nullptr;
  if ((settings & 2) == 0) {
    try {
      std::string format;
      TNetFTPRegParseList::Instance().DetectAndParse(lines, items, true, kSystems[(settings >> 2) % 4], format);
      parsed = &items;
    } catch (const ENetConvertError&) {
      // the window then falls back to the last words, as below
    }
  }
  const Sandbox& folder = Folder();
  const std::vector<TRemoteEntry> entries = RestoreEntries(lines, parsed);
  FUZZ_CHECK(entries.size() <= lines.size());
  for (const TRemoteEntry& entry : entries) {
    FUZZ_CHECK(IsPlainFileName(entry.name));
    std::string path;
    try {
      path = RestorePath(folder.restore, entry.name);
    } catch (const ERestoreName&) {
      FUZZ_CHECK(!"a listed name is refused where its path is made");
    }
    CheckInside(path);
    CheckInside(PartialPath(path));
  }
  // Any text at all, as an entry put in the list some other way would hold:
  // refused, or one file in the folder.
  for (std::size_t i = 0; i < lines.size() && i < 64; ++i) {
    for (const std::string& name : {lines[i], lines[i].substr(lines[i].rfind(' ') + 1)}) {
      try {
        CheckInside(RestorePath(folder.restore, name));
      } catch (const ERestoreName&) {
        FUZZ_CHECK(!IsPlainFileName(name));
      }
    }
  }
  return 0;
}
