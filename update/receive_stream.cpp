/*
 * Writes a download body to a file that is truncated on open and appended to with retries for
 * interrupted and partial writes. It keeps a running byte count, so SetSize can cut the file back
 * to an earlier length.
 */
#include "update/receive_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ridola {

TFileReceiveStream::TFileReceiveStream(const std::string& path) : path_(path) {
  // O_TRUNC empties an existing file; new files get mode 0644 before the umask.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) throw EStreamError("Cannot create file \"" + path + "\". " + std::strerror(errno));
}

TFileReceiveStream::~TFileReceiveStream() { Close(); }

void TFileReceiveStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  // A later Write throws, while Size() still reports the bytes written.
  fd_ = -1;
}

void TFileReceiveStream::Write(const char* data, std::size_t count) {
  if (fd_ < 0) throw EStreamError("Stream write error");
  while (count > 0) {
    ssize_t n = ::write(fd_, data, count);
    // An interrupted write is retried; a write of zero bytes counts as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EStreamError(std::string("Stream write error: ") + std::strerror(errno));
    data += n;
    count -= static_cast<std::size_t>(n);
    size_ += n;
  }
}

void TFileReceiveStream::SetSize(int64_t size) {
  // Only shrinks. With 5,000 bytes written, SetSize(1200) truncates the file and moves the
  // position, so the next Write appends at 1,200; a negative size or one not below 5,000 does
  // nothing.
  if (fd_ < 0 || size < 0 || size >= size_) return;
  if (::ftruncate(fd_, size) != 0 || ::lseek(fd_, size, SEEK_SET) < 0)
    throw EStreamError(std::string("Stream write error: ") + std::strerror(errno));
  size_ = size;
}

}  // namespace ridola
