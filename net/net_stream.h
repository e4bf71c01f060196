#pragma once
// Byte streams the transfers read from and write to: a file on the local disk
// or memory. Positions and sizes are 64-bit.
#include <cstdint>
#include <string>

#include "net/net_exceptions.h"

namespace ridola {

// A local file that cannot be opened, read or written; the message names the
// file and the system's reason.
class EFileStreamError : public ENetException {
 public:
  using ENetException::ENetException;
};

class TNetStream {
 public:
  virtual ~TNetStream() = default;
  // Reads up to `count` bytes at the position; returns the count read, 0 at the end.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual void Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Position() const = 0;
  virtual void SetPosition(int64_t position) = 0;
  virtual int64_t Size() const = 0;
  virtual void SetSize(int64_t size) = 0;
  // The open file behind the stream, for sending it without a copy through
  // memory; -1 when there is none.
  virtual int FileHandle() const { return -1; }
};

class TNetMemoryStream : public TNetStream {
 public:
  TNetMemoryStream() = default;
  explicit TNetMemoryStream(std::string bytes) : data_(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override;
  void Write(const void* buffer, int64_t count) override;
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override { position_ = position < 0 ? 0 : position; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;
  const std::string& Bytes() const { return data_; }
  // Hands the bytes over without a copy and leaves the stream empty.
  std::string TakeBytes();

 private:
  std::string data_;
  int64_t position_ = 0;
};

enum class TFileOpenMode {
  ReadOnly,  // upload source: must exist
  Create,    // create or truncate
  Append,    // read/write, created when absent, positioned at the end
};

class TNetFileStream : public TNetStream {
 public:
  TNetFileStream(const std::string& path, TFileOpenMode mode);
  ~TNetFileStream() override;
  TNetFileStream(const TNetFileStream&) = delete;
  TNetFileStream& operator=(const TNetFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  void Write(const void* buffer, int64_t count) override;
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override { position_ = position < 0 ? 0 : position; }
  int64_t Size() const override;
  void SetSize(int64_t size) override;
  int FileHandle() const override { return fd_; }
  void Close();

 private:
  [[noreturn]] void Fail(const char* what) const;
  std::string path_;
  int fd_ = -1;
  int64_t position_ = 0;
};

}  // namespace ridola
