#pragma once
// Installs a release archive into the program folder. Files are replaced one
// by one, each by a single rename, the program itself last, so that at every
// moment the program file is either the old or the new one, whole. A journal
// in ".update" lets the next run put an interrupted install back; the old
// files go into "Backups" once the new ones are all in place.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "updater/tar_gz_reader.h"

namespace ridola {

class EUpdateFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file name of the program within its folder.
inline constexpr const char* kProgramFileName = "RidolaBackup";

// An archive entry's name as a path inside the program folder ("a/b"), or
// empty for the folder itself ("." or "./"). Throws EUpdateFailed for a name
// that would land outside it (absolute, or with a ".." part) and for one with
// a NUL or other control character: the system calls would see another name
// than the checks did, and the journal could not hold it on one line.
std::string PathInsideFolder(const std::string& name);
// True when the text holds a control character (C0, DEL or C1).
bool HasControlCharacter(const std::string& text);
// A name for messages and the log: control characters as \xNN.
std::string Printable(const std::string& text);
// A path as a journal entry holds it: control characters and "%" as %XX, so
// an entry is always one line; and back (false for a malformed one).
std::string EscapeJournalPath(const std::string& path);
bool UnescapeJournalPath(const std::string& text, std::string& path);
// True for what an update never touches: the settings file, the working
// folders with the user's files, the updater's log and its own workspace.
bool IsKeptPath(const std::string& path);

class TUpdateInstaller {
 public:
  using Log = std::function<void(const std::string& line)>;
  // `folder` is the program folder, with its trailing separator.
  TUpdateInstaller(std::string folder, Log log);

  // Finishes or undoes an install an earlier run left unfinished. Throws
  // EUpdateFailed, and changes nothing, when its journal cannot be trusted.
  void Recover();
  // Checks the whole archive, unpacks it beside the program and puts its
  // files in place. On any failure the old version is put back and
  // EUpdateFailed says what went wrong.
  void Install(const std::string& archive);

 private:
  struct Item {
    std::string Path;
    TTarEntry::Kind Type;
    bool Existed = false;  // an old file of that name is replaced
  };
  std::vector<Item> Check(const std::string& archive);
  void Unpack(const std::string& archive);
  void WriteJournal(const std::string& state);
  std::string ReadJournal();
  void Replace();
  void RollBack();
  void Finish();
  std::string Work() const { return FFolder + ".update/"; }

  std::string FFolder;
  Log FLog;
  std::vector<Item> FItems;
};

}  // namespace ridola
