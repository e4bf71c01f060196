#include "settings/app_memory_file_storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/executable_folder.h"
#include "settings/file_io.h"

namespace ridola {
namespace {

std::string NamePart(const std::string& fileName) {
  const auto slash = fileName.find_last_of("/\\");
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string FolderPart(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A file without any write permission counts as read-only even for a user
// the system would let write it anyway; so does one this user cannot write.
bool IsReadOnlyFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return ::access(path.c_str(), W_OK) != 0;
}

}  // namespace

TCustomAppMemoryFileStorage::TCustomAppMemoryFileStorage(std::unique_ptr<TAppStorageOptions> options,
                                                         std::string fileName, TFileLocation location)
    : TCustomAppStorage(std::move(options)), fileName_(std::move(fileName)), location_(location) {
  if (fileName_.empty()) return;
  fullFileName_ = location_ == TFileLocation::flExeFile ? ExecutableFolder() + NamePart(fileName_) : fileName_;
}

TCustomAppMemoryFileStorage::~TCustomAppMemoryFileStorage() = default;

void TCustomAppMemoryFileStorage::Reload() {
  // A save killed half-way (power cut, log-out) left its temporary file.
  if (!fullFileName_.empty()) RemoveStaleTemporaries(fullFileName_);
  physicalReadOnly_ = !fullFileName_.empty() && IsReadOnlyFile(fullFileName_);
  if (fullFileName_.empty() || !PathExists(fullFileName_)) {
    ClearContent();
    loadFailed_ = false;
    return;
  }
  loadFailed_ = true;
  LoadContent(fullFileName_);
  loadFailed_ = false;
}

void TCustomAppMemoryFileStorage::Flush() {
  if (fullFileName_.empty() || ReadOnly() || loadFailed_) return;
  const std::string folder = FolderPart(fullFileName_);
  if (!folder.empty()) ForceDirectories(folder);
  ReplaceFileAtomically(fullFileName_, SaveContent(), S_IRUSR | S_IWUSR);
}

void TCustomAppMemoryFileStorage::FlushAtDestruction() noexcept {
  if (!flushOnDestroy_) return;
  try {
    Flush();
  } catch (...) {
    // Nobody is left to tell; the previous file stays intact.
  }
}

}  // namespace ridola
