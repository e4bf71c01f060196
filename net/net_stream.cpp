/*
 * Implements the memory and file streams. The memory stream keeps its bytes in a string with its
 * own position. The file stream uses positional pread and pwrite against its own position, so the
 * descriptor's offset is never consulted and each access goes where Position says. File failures
 * raise EFileStreamError with the path and the system's reason.
 */
#include "net/net_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace ridola {

int64_t TNetMemoryStream::Read(void* buffer, int64_t count) {
  const int64_t available = Size() - position_;
  // SetPosition does not clamp to the size, so a position past the end yields 0 here, which reads
  // as the end.
  const int64_t n = std::max<int64_t>(0, std::min(count, available));
  if (n > 0) std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

void TNetMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return;
  // Writing past the end grows the string; any gap between the old end and the position is filled
  // with zero bytes.
  const std::size_t end = static_cast<std::size_t>(position_ + count);
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ += count;
}

std::string TNetMemoryStream::TakeBytes() {
  position_ = 0;
  // The position is reset, so the emptied stream starts again at 0.
  return std::exchange(data_, std::string());
}

void TNetMemoryStream::SetSize(int64_t size) {
  // A negative size becomes 0, and the position is pulled back inside the new size.
  data_.resize(static_cast<std::size_t>(std::max<int64_t>(0, size)));
  position_ = std::min(position_, Size());
}

TNetFileStream::TNetFileStream(const std::string& path, TFileOpenMode mode) : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case TFileOpenMode::ReadOnly: flags |= O_RDONLY; break;
    case TFileOpenMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    // There is no O_TRUNC and no O_APPEND: existing content stays, and the end position is set
    // below instead.
    case TFileOpenMode::Append: flags |= O_RDWR | O_CREAT; break;
  }
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) {
    throw EFileStreamError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  }
  if (mode == TFileOpenMode::Append) position_ = Size();
}

TNetFileStream::~TNetFileStream() { Close(); }

void TNetFileStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TNetFileStream::Fail(const char* what) const {
  throw EFileStreamError(std::string(what) + " \"" + path_ + "\". " + std::strerror(errno));
}

int64_t TNetFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, static_cast<std::size_t>(count), position_);
    // An interrupted read is retried. A short read is returned as it is, and 0 means the end of
    // the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("Cannot read file");
    position_ += n;
    return n;
  }
}

void TNetFileStream::Write(const void* buffer, int64_t count) {
  const char* p = static_cast<const char*>(buffer);
  while (count > 0) {
    const ssize_t n = ::pwrite(fd_, p, static_cast<std::size_t>(count), position_);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes raises too, so the loop always ends.
    if (n <= 0) Fail("Cannot write file");
    p += n;
    count -= n;
    position_ += n;
  }
}

int64_t TNetFileStream::Size() const {
  struct stat st {};
  // The size is queried on every call, so it includes bytes just written.
  if (::fstat(fd_, &st) != 0) Fail("Cannot read file");
  return st.st_size;
}

void TNetFileStream::SetSize(int64_t size) {
  if (::ftruncate(fd_, size) != 0) Fail("Cannot write file");
  // Growing the file leaves the position where it was; shrinking pulls it back to the new end.
  position_ = std::min(position_, size);
}

}  // namespace ridola
