#include "seal/sealed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "common/digest.h"
#include "seal/seal_error.h"
#include "seal/zstd_stream.h"

namespace ridola {
namespace {

constexpr std::size_t kReadBlock = 1 << 20;
const char kZstdSuffix[] = ".zst";
const char kAgeSuffix[] = ".age";
const char kBothSuffix[] = ".zst.age";

[[noreturn]] void FailFile(const std::string& path, int error) {
  throw ESealError(std::string(std::strerror(error)) + ": " + path);
}

bool EndsWith(const std::string& text, const char* suffix) {
  const std::size_t length = std::strlen(suffix);
  return text.size() > length && text.compare(text.size() - length, length, suffix) == 0;
}

// Closes a descriptor on every path out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The last stage: writes to a temporary name beside the destination and
// hashes what it writes; Commit gives the file its name.
class TFileSink : public IByteSink {
 public:
  explicit TFileSink(const std::string& destination)
      : destination_(destination), partial_(destination + ".kopie"), digest_(THashAlgorithm::kSha256) {
    out_.fd = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_.fd < 0) FailFile(destination_, errno);
  }
  ~TFileSink() override {
    if (!committed_) {
      ::close(out_.fd);
      out_.fd = -1;
      ::unlink(partial_.c_str());
    }
  }

  void Put(const std::uint8_t* data, std::size_t size) override {
    digest_.Update(data, size);
    size_ += static_cast<std::int64_t>(size);
    while (size > 0) {
      const ssize_t put = ::write(out_.fd, data, size);
      if (put < 0) {
        if (errno == EINTR) continue;
        FailFile(destination_, errno);
      }
      data += put;
      size -= static_cast<std::size_t>(put);
    }
  }
  void Finish() override { finished_ = true; }

  // The file must be on disk before it takes its name.
  void Commit() {
    if (!finished_) throw ESealError("Bestand niet afgesloten: " + destination_);
    if (::fsync(out_.fd) != 0) FailFile(destination_, errno);
    const int fd = out_.fd;
    out_.fd = -1;
    if (::close(fd) != 0) {
      ::unlink(partial_.c_str());
      committed_ = true;
      FailFile(destination_, errno);
    }
    if (::rename(partial_.c_str(), destination_.c_str()) != 0) {
      const int error = errno;
      ::unlink(partial_.c_str());
      committed_ = true;
      FailFile(destination_, error);
    }
    committed_ = true;
  }

  std::int64_t Size() const { return size_; }
  std::string Hash() { return digest_.FinishHex(); }

 private:
  std::string destination_;
  std::string partial_;
  Descriptor out_;
  TDigest digest_;
  std::int64_t size_ = 0;
  bool finished_ = false;
  bool committed_ = false;
};

// A stage that hashes what passes on its way to the next.
class THashingSink : public IByteSink {
 public:
  explicit THashingSink(IByteSink& next) : next_(next), digest_(THashAlgorithm::kSha256) {}
  void Put(const std::uint8_t* data, std::size_t size) override {
    digest_.Update(data, size);
    size_ += static_cast<std::int64_t>(size);
    next_.Put(data, size);
  }
  void Finish() override { next_.Finish(); }
  std::int64_t Size() const { return size_; }
  std::string Hash() { return digest_.FinishHex(); }

 private:
  IByteSink& next_;
  TDigest digest_;
  std::int64_t size_ = 0;
};

// Passes what it is given to the next stage on a thread of its own, so that
// encrypting, hashing and writing run beside reading and compressing, as the
// two programs of `zstd | age` do. At most a few blocks wait between them;
// the next stage's failure reaches the caller at its next Put or Finish.
class TWorkerStage : public IByteSink {
 public:
  explicit TWorkerStage(IByteSink& next) : next_(next), thread_([this] { Run(); }) {}
  ~TWorkerStage() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Put(const std::uint8_t* data, std::size_t size) override {
    pending_.insert(pending_.end(), data, data + size);
    if (pending_.size() >= kBlock) Push();
  }
  void Finish() override {
    Push();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finishing_ = true;
    }
    ready_.notify_all();
    thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  static constexpr std::size_t kQueued = 4;

  void Push() {
    if (pending_.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    space_.wait(lock, [&] { return queue_.size() < kQueued || error_; });
    if (error_) std::rethrow_exception(error_);
    queue_.push_back(std::move(pending_));
    pending_ = {};
    lock.unlock();
    ready_.notify_one();
  }

  void Run() {
    for (;;) {
      std::vector<std::uint8_t> block;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || finishing_ || stop_; });
        if (stop_) return;
        if (queue_.empty()) break;
        block = std::move(queue_.front());
        queue_.pop_front();
      }
      space_.notify_one();
      try {
        next_.Put(block.data(), block.size());
      } catch (...) {
        Failed();
        return;
      }
    }
    try {
      next_.Finish();
    } catch (...) {
      Failed();
    }
  }

  void Failed() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = std::current_exception();
    }
    space_.notify_all();
  }

  IByteSink& next_;
  std::vector<std::uint8_t> pending_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<std::vector<std::uint8_t>> queue_;
  bool finishing_ = false;
  bool stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;  // last: it starts once everything above is made
};

// Feeds the whole file to the first stage, a block at a time.
void Pump(const std::string& source, IByteSink& first, const std::function<void()>& pump) {
  Descriptor in;
  in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) FailFile(source, errno);
  std::vector<std::uint8_t> block(kReadBlock);
  for (;;) {
    const ssize_t got = ::read(in.fd, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      FailFile(source, errno);
    }
    if (got == 0) break;
    first.Put(block.data(), static_cast<std::size_t>(got));
    if (pump) pump();
  }
  first.Finish();
}

}  // namespace

int ZstdLevelOf(TCompressie compressie) {
  // Measured on backup-like pages: level 3 compresses about 3.6 : 1 at a few
  // hundred MB/s; level 9 reaches 4.6 : 1 for about 3.5 times the CPU, while
  // 12 and up add a few percent for twice that again.
  switch (compressie) {
    case TCompressie::kGeen: return 0;
    case TCompressie::kSnel: return 3;
    case TCompressie::kSterk: return 9;
  }
  return 0;
}

std::string SealedFileName(const std::string& path, const TSealOptions& options) {
  std::string name = path;
  if (options.compressie != TCompressie::kGeen) name += kZstdSuffix;
  if (options.versleuteling != TVersleuteling::kGeen) name += kAgeSuffix;
  return name;
}

std::optional<TSealFormat> SealFormatOfName(const std::string& name) {
  if (EndsWith(name, kBothSuffix)) return TSealFormat{true, true};
  if (EndsWith(name, kAgeSuffix)) return TSealFormat{false, true};
  if (EndsWith(name, kZstdSuffix)) return TSealFormat{true, false};
  return std::nullopt;
}

std::string PlainFileName(const std::string& name) {
  const std::optional<TSealFormat> format = SealFormatOfName(name);
  if (!format) throw ESealError("Geen gecomprimeerde of versleutelde back-up: " + name);
  const std::size_t suffix = format->compressed && format->encrypted ? std::strlen(kBothSuffix)
                             : format->encrypted                     ? std::strlen(kAgeSuffix)
                                                                     : std::strlen(kZstdSuffix);
  return name.substr(0, name.size() - suffix);
}

TSealResult SealFile(const std::string& source, const std::string& destination, const TSealOptions& options) {
  TSealResult result;
  result.path = destination;
  result.zstdLevel = ZstdLevelOf(options.compressie);
  result.format.compressed = result.zstdLevel > 0;
  result.format.encrypted = options.versleuteling != TVersleuteling::kGeen;

  TFileSink file(destination);
  std::unique_ptr<TAgeEncryptor> encryptor;
  IByteSink* next = &file;
  if (result.format.encrypted) {
    TAgeRecipients recipients;
    if (options.versleuteling == TVersleuteling::kWachtwoordzin) {
      if (options.passphrase.empty()) throw ESealError("Geen wachtwoordzin om mee te versleutelen");
      recipients.passphrase = options.passphrase;
      recipients.scryptWorkFactor = options.scryptWorkFactor;
    } else {
      if (options.recipients.empty()) throw ESealError("Geen sleutel om mee te versleutelen");
      recipients.recipients = options.recipients;
    }
    encryptor = std::make_unique<TAgeEncryptor>(recipients, *next);
    next = encryptor.get();
  }
  TWorkerStage worker(*next);
  next = &worker;
  std::unique_ptr<TZstdCompressor> compressor;
  if (result.format.compressed) {
    compressor = std::make_unique<TZstdCompressor>(result.zstdLevel, options.threads, *next);
    next = compressor.get();
  }
  THashingSink plain(*next);
  Pump(source, plain, options.pump);
  file.Commit();
  result.plainSize = plain.Size();
  result.plainSha256 = plain.Hash();
  result.encodedSize = file.Size();
  result.encodedSha256 = file.Hash();
  return result;
}

namespace {

// The end of a check: what arrives is counted and hashed, then dropped.
class TDiscardSink : public IByteSink {
 public:
  void Put(const std::uint8_t*, std::size_t) override {}
  void Finish() override {}
};

// Decodes source through the stages its name announces into `last`, which
// hashes the plain content; returns the encoded side's size and hash.
void Decode(const std::string& source, const TSealFormat& format, const TAgeKeys& keys,
            const std::function<void()>& pump, IByteSink& last, TSealResult& result) {
  IByteSink* next = &last;
  std::unique_ptr<TZstdDecompressor> decompressor;
  if (format.compressed) {
    decompressor = std::make_unique<TZstdDecompressor>(source, *next);
    next = decompressor.get();
  }
  TWorkerStage worker(*next);
  next = &worker;
  std::unique_ptr<TAgeDecryptor> decryptor;
  if (format.encrypted) {
    decryptor = std::make_unique<TAgeDecryptor>(keys, source, *next);
    next = decryptor.get();
  }
  THashingSink encoded(*next);
  Pump(source, encoded, pump);
  result.encodedSize = encoded.Size();
  result.encodedSha256 = encoded.Hash();
}

}  // namespace

TSealResult CheckSealedFile(const std::string& source, const TAgeKeys& keys, const std::function<void()>& pump) {
  const std::optional<TSealFormat> format = SealFormatOfName(source);
  if (!format) throw ESealError("Geen gecomprimeerde of versleutelde back-up: " + source);
  TSealResult result;
  result.path = source;
  result.format = *format;
  TDiscardSink discard;
  THashingSink plain(discard);
  Decode(source, *format, keys, pump, plain, result);
  result.plainSize = plain.Size();
  result.plainSha256 = plain.Hash();
  return result;
}

TSealResult UnsealFile(const std::string& source, const std::string& destination, const TAgeKeys& keys,
                       const std::function<void()>& pump) {
  const std::optional<TSealFormat> format = SealFormatOfName(source);
  if (!format) throw ESealError("Geen gecomprimeerde of versleutelde back-up: " + source);
  TSealResult result;
  result.path = destination;
  result.format = *format;

  TFileSink file(destination);
  Decode(source, *format, keys, pump, file, result);
  file.Commit();
  result.plainSize = file.Size();
  result.plainSha256 = file.Hash();
  return result;
}

}  // namespace ridola
