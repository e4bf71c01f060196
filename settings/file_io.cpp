#include "settings/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/temp_file.h"
#include "settings/settings_errors.h"

namespace ridola {
namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, int error) {
  throw EFileError(std::string(what) + " \"" + path + "\". " + std::strerror(error));
}

// Closes the descriptor on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (a delayed write error
  // can surface here).
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write file", path, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a save replaces: a symbolic link is followed.
std::string SaveTarget(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat linkStat {};
  if (::lstat(path.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode) && ::realpath(path.c_str(), resolved))
    return resolved;
  return path;
}

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary file of a save: "." + the file's name + "." + six letters or
// digits, beside the file.
std::string TemporaryPrefix(const std::string& target) { return "." + NameOf(target) + "."; }

std::string FolderPrefix(const std::string& target) {
  const auto slash = target.find_last_of('/');
  return target.substr(0, slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string ReadWholeFile(const std::string& path) {
  // Opened without blocking: a pipe or device in the file's place must not
  // hang the reader, nor feed it without end; only plain files are read.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) Fail("Cannot open file", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) Fail("Cannot open file", path, errno);
  if (S_ISDIR(st.st_mode)) Fail("Cannot open file", path, EISDIR);
  if (!S_ISREG(st.st_mode)) Fail("Cannot open file", path, EINVAL);
  std::string bytes;
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot read file", path, errno);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) Fail("Cannot create file", path, errno);
  WriteAll(fd.get(), bytes, path);
  if (fd.Close() != 0) Fail("Cannot write file", path, errno);
}

void RemoveStaleTemporaries(const std::string& path) noexcept {
  const std::string target = SaveTarget(path);
  const std::string prefix = TemporaryPrefix(target);
  DIR* folder = ::opendir(FolderOf(target).c_str());
  if (folder == nullptr) return;
  const int folderFd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    if (!IsUniqueFileName(entry->d_name, prefix, "", UniquePart::kSixLetters)) continue;
    const int fd = ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A save in progress holds its lock until the rename; a killed one's
    // lock went with its process.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(folderFd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(folder);
}

void ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t newFileMode) {
  const std::string target = SaveTarget(path);
  // What a save killed half-way left behind goes first.
  RemoveStaleTemporaries(target);

  mode_t mode = newFileMode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  NewFile made = CreateUniqueFile(FolderPrefix(target), TemporaryPrefix(target), "", UniquePart::kSixLetters);
  const std::string temp = made.path;
  FileDescriptor fd(made.fd);
  if (fd.get() < 0) {
    const int error = made.error;
    // A folder that takes no new files, holding a file this user may write
    // (an installation folder with only the settings file opened up): the
    // file is rewritten in place, the only way left to save it there.
    if ((error == EACCES || error == EPERM) && ::access(target.c_str(), W_OK) == 0) {
      FileDescriptor inPlace(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
      if (inPlace.get() < 0) Fail("Cannot create file", path, errno);
      WriteAll(inPlace.get(), bytes, path);
      if (::fsync(inPlace.get()) != 0 || inPlace.Close() != 0) Fail("Cannot write file", path, errno);
      return;
    }
    Fail("Cannot create file", path, error);
  }
  // Held until the file is renamed or gone: it tells another program's
  // clean-up that this temporary file is still being written.
  ::flock(fd.get(), LOCK_EX | LOCK_NB);
  try {
    if (::fchmod(fd.get(), mode) != 0) Fail("Cannot create file", path, errno);
    WriteAll(fd.get(), bytes, path);
    if (::fsync(fd.get()) != 0) Fail("Cannot write file", path, errno);
    if (fd.Close() != 0) Fail("Cannot write file", path, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) Fail("Cannot create file", path, errno);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // Make the rename itself durable; the new content is complete either way.
  FileDescriptor folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
}

void ForceDirectories(const std::string& folder) {
  if (folder.empty()) return;
  std::string path;
  std::size_t pos = 0;
  while (pos <= folder.size()) {
    std::size_t next = folder.find('/', pos);
    if (next == std::string::npos) next = folder.size();
    path = folder.substr(0, next);
    if (!path.empty() && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) Fail("Cannot create folder", path, errno);
    pos = next + 1;
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) Fail("Cannot create folder", folder, errno);
  if (!S_ISDIR(st.st_mode)) Fail("Cannot create folder", folder, ENOTDIR);
}

}  // namespace ridola
