#pragma once
// Where an HTTP response body goes: appended to, measured, and cut back when
// a relocation discards the body of the relocating answer.
#include <cstdint>
#include <string>

#include "update/update_errors.h"

namespace ridola {

// A local file the download cannot create or write.
class EStreamError : public EUpdateError {
 public:
  using EUpdateError::EUpdateError;
};

class TReceiveStream {
 public:
  virtual ~TReceiveStream() = default;
  virtual void Write(const char* data, std::size_t count) = 0;  // appends
  virtual int64_t Size() const = 0;
  virtual void SetSize(int64_t size) = 0;  // cuts back (never grows)
};

// A file, created empty (replacing an existing one) and written at its end.
class TFileReceiveStream : public TReceiveStream {
 public:
  explicit TFileReceiveStream(const std::string& path);  // throws EStreamError
  ~TFileReceiveStream() override;
  TFileReceiveStream(const TFileReceiveStream&) = delete;
  TFileReceiveStream& operator=(const TFileReceiveStream&) = delete;

  void Write(const char* data, std::size_t count) override;
  int64_t Size() const override { return size_; }
  void SetSize(int64_t size) override;
  void Close();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  int64_t size_ = 0;
};

// Keeps the body in memory: for small documents and tests.
class TMemoryReceiveStream : public TReceiveStream {
 public:
  void Write(const char* data, std::size_t count) override { data_.append(data, count); }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override {
    if (size >= 0 && size < Size()) data_.resize(static_cast<std::size_t>(size));
  }
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
};

}  // namespace ridola
