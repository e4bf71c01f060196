#include "app/logic/verified_upload.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "app/logic/datacenter.h"
#include "net/net_exceptions.h"
#include "net/net_stream.h"

namespace ridola {
namespace {

// The local file as the upload reads it, hashed on the way. Bytes read again
// after a resume are not hashed twice: the digests take each byte once, in
// order, however often it is sent. The size is fixed when the file is opened.
class THashingFileStream : public TNetStream {
 public:
  THashingFileStream(const std::string& path, const std::vector<THashAlgorithm>& algorithms)
      : file_(path, TFileOpenMode::ReadOnly), size_(file_.Size()) {
    for (THashAlgorithm algorithm : algorithms) digests_.emplace(algorithm, TDigest(algorithm));
  }

  int64_t Read(void* buffer, int64_t count) override {
    const int64_t at = file_.Position();
    count = std::min(count, size_ - at);
    if (count <= 0) return 0;
    const int64_t got = file_.Read(buffer, count);
    if (got > 0 && at <= hashedUpTo_ && at + got > hashedUpTo_) {
      const int64_t skip = hashedUpTo_ - at;
      for (auto& [algorithm, digest] : digests_)
        digest.Update(static_cast<const char*>(buffer) + skip, static_cast<std::size_t>(got - skip));
      hashedUpTo_ = at + got;
    }
    return got;
  }
  void Write(const void*, int64_t) override { throw EFileStreamError("The upload source is read-only"); }
  int64_t Position() const override { return file_.Position(); }
  void SetPosition(int64_t position) override { file_.SetPosition(position); }
  int64_t Size() const override { return size_; }
  void SetSize(int64_t) override { throw EFileStreamError("The upload source is read-only"); }

  // How far the file has been read for sending: the server cannot hold more.
  int64_t HashedUpTo() const { return hashedUpTo_; }

  // The file's hash. Bytes the upload did not read (none, normally) are read
  // here, so the value is always the whole file's.
  std::string Hex(THashAlgorithm algorithm) {
    if (hashedUpTo_ < size_) {
      const int64_t remembered = file_.Position();
      std::vector<char> buffer(1 << 20);
      file_.SetPosition(hashedUpTo_);
      while (hashedUpTo_ < size_) {
        if (Read(buffer.data(), static_cast<int64_t>(buffer.size())) <= 0)
          throw EFileStreamError("The backup file became shorter while it was sent");
      }
      file_.SetPosition(remembered);
    }
    auto cached = values_.find(algorithm);
    if (cached != values_.end()) return cached->second;
    return values_[algorithm] = digests_.at(algorithm).FinishHex();
  }

 private:
  TNetFileStream file_;
  int64_t size_;
  int64_t hashedUpTo_ = 0;
  std::map<THashAlgorithm, TDigest> digests_;
  std::map<THashAlgorithm, std::string> values_;
};

// The remote copy as it is downloaded again: hashed, counted, never stored.
class TDigestSink : public TNetStream {
 public:
  TDigestSink(THashAlgorithm algorithm, int64_t expected) : digest_(algorithm), expected_(expected) {}
  int64_t Read(void*, int64_t) override { return 0; }
  void Write(const void* buffer, int64_t count) override {
    if (count > expected_ - received_)
      throw EUploadMismatch("Controle mislukt: de kopie op de server is groter dan het bestand");
    digest_.Update(buffer, static_cast<std::size_t>(count));
    received_ += count;
  }
  int64_t Position() const override { return received_; }
  void SetPosition(int64_t) override {}
  int64_t Size() const override { return received_; }
  void SetSize(int64_t) override {}
  int64_t Received() const { return received_; }
  std::string Hex() { return digest_.FinishHex(); }

 private:
  TDigest digest_;
  int64_t expected_;
  int64_t received_ = 0;
};

THashAlgorithm AlgorithmOf(TNetFTPHashCommand command) {
  switch (command) {
    case TNetFTPHashCommand::HashSha256: return THashAlgorithm::kSha256;
    case TNetFTPHashCommand::HashSha1:
    case TNetFTPHashCommand::XSha1: return THashAlgorithm::kSha1;
    case TNetFTPHashCommand::XMd5: return THashAlgorithm::kMd5;
    case TNetFTPHashCommand::XCrc: return THashAlgorithm::kCrc32;
  }
  return THashAlgorithm::kSha1;
}

const char* CommandName(TNetFTPHashCommand command) {
  switch (command) {
    case TNetFTPHashCommand::HashSha256:
    case TNetFTPHashCommand::HashSha1: return "HASH";
    case TNetFTPHashCommand::XSha1: return "XSHA1";
    case TNetFTPHashCommand::XMd5: return "XMD5";
    case TNetFTPHashCommand::XCrc: return "XCRC";
  }
  return "";
}

// How the copy is to be compared: the server's strongest listed command; a
// server that lists none is tried with XSHA1 and XCRC (cheap to compute
// alongside), and the download again needs SHA-1 of its own.
struct TComparePlan {
  std::vector<TNetFTPHashCommand> commands;
  std::vector<THashAlgorithm> local;
  bool tried = false;  // the commands are guesses
};

TComparePlan PlanCompare(const TNetFTP& ftp) {
  TComparePlan plan;
  const std::vector<TNetFTPHashCommand> listed = ftp.ListedHashCommands();
  if (!listed.empty()) {
    plan.commands = {listed.front()};
    plan.local = {AlgorithmOf(listed.front())};
  } else {
    plan.commands = {TNetFTPHashCommand::XSha1, TNetFTPHashCommand::XCrc};
    plan.local = {THashAlgorithm::kSha1, THashAlgorithm::kCrc32};
    plan.tried = true;
  }
  return plan;
}

// What the server needs to hash a file: a minute, and a second per 10 MiB.
int32_t HashReplyTimeout(int64_t size) {
  return static_cast<int32_t>(std::min<int64_t>(60000 + size / (10 << 20) * 1000, INT32_MAX));
}

std::string Mismatch(const char* algorithm, const std::string& remote, const std::string& local) {
  return std::string("Controle mislukt: de kopie op de server verschilt van het bestand (") + algorithm + " server " +
         remote + ", bestand " + local + ")";
}

// What this delivery learned of the server's restarts.
struct TRestarts {
  bool restForStor = true;  // REST + STOR continues a file
  bool allowed = true;      // false: the server refused REST + STOR and APPE alike
};

// A refused transfer command took nothing from the file; a transfer that
// failed after it was accepted did.
bool RefusedBeforeData(const ENetReplyRFCError&, const THashingFileStream& stream, int64_t offset) {
  return stream.Position() == offset;
}

// Sends the file from `offset`: STOR from the start, else REST + STOR, or
// APPE of the remainder where the server refuses a restarted STOR. A server
// that refuses both gets the whole file in a plain STOR, in this attempt and
// the ones after: otherwise no attempt could ever complete.
void SendFrom(TNetFTP& ftp, THashingFileStream& stream, const std::string& name, int64_t offset, TRestarts& restarts,
              IUploadLink& link) {
  if (offset > 0 && restarts.allowed) {
    if (restarts.restForStor) {
      stream.SetPosition(offset);
      try {
        ftp.UploadStreamFrom(stream, name, offset);
        return;
      } catch (const ENetReplyRFCError& refused) {
        if (!RefusedBeforeData(refused, stream, offset)) throw;
        restarts.restForStor = false;
      }
    }
    stream.SetPosition(offset);
    try {
      ftp.UploadStream(stream, name, true);
      return;
    } catch (const ENetReplyRFCError& refused) {
      if (!RefusedBeforeData(refused, stream, offset)) throw;
      restarts.allowed = false;
      link.RestartRefused();
    }
  }
  ftp.UploadStream(stream, name, false);
}

// What the server holds of the upload in progress: -1 when it has none (a
// refused SIZE: the name is not there).
int64_t HeldSize(TNetFTP& ftp, const std::string& name) {
  try {
    return RemoteFileSize(ftp, name);
  } catch (const ENetReplyRFCError&) {
    return -1;
  }
}

// Gives the proven copy the backup's name. Where the server will not rename
// onto an existing name, the old copy is deleted first, but only while the
// new one is still there, whole, to take its place.
void PutInPlace(TNetFTP& ftp, const std::string& part, const std::string& name, int64_t size) {
  try {
    ftp.Rename(part, name);
    return;
  } catch (const ENetReplyRFCError&) {
    if (HeldSize(ftp, part) != size) throw;
  }
  ftp.Delete(name);
  ftp.Rename(part, name);
}

// Compares the remote copy with the local file; fills the proof's method
// and hash. Network errors leave (the attempt is retried); a difference
// raises EUploadMismatch.
void Compare(TNetFTP& ftp, THashingFileStream& stream, const std::string& name, const TComparePlan& plan,
             const TUploadPolicy& policy, TUploadProof& proof) {
  for (TNetFTPHashCommand command : plan.commands) {
    const THashAlgorithm algorithm = AlgorithmOf(command);
    std::string remote;
    try {
      remote = ftp.RemoteHash(command, name, HashReplyTimeout(stream.Size()));
    } catch (const ENetReplyRFCError&) {
      continue;  // unknown command, or the server will not hash this file
    } catch (const ENetFTPInvalidHashReply&) {
      continue;
    }
    const std::string local = stream.Hex(algorithm);
    if (remote != local) throw EUploadMismatch(Mismatch(HashAlgorithmName(algorithm), remote, local));
    proof.method = TProofMethod::kServerHash;
    proof.serverCommand = CommandName(command);
    proof.algorithm = algorithm;
    proof.hash = local;
    return;
  }
  const THashAlgorithm algorithm = plan.local.front();
  proof.algorithm = algorithm;
  proof.hash = stream.Hex(algorithm);
  if (!policy.readBackDownload) {
    proof.method = TProofMethod::kSizeOnly;
    return;
  }
  TDigestSink sink(algorithm, stream.Size());
  ftp.DownloadStream(name, sink, false);
  if (sink.Received() != stream.Size()) {
    // A short read-back proves nothing either way: the attempt is repeated.
    throw ENetException("Controle onvolledig: " + std::to_string(sink.Received()) + " van " +
                        std::to_string(stream.Size()) + " bytes teruggelezen");
  }
  const std::string remote = sink.Hex();
  if (remote != proof.hash) throw EUploadMismatch(Mismatch(HashAlgorithmName(algorithm), remote, proof.hash));
  proof.method = TProofMethod::kReadBack;
}

void RequireWholeCopy(int64_t remoteSize, int64_t localSize, const std::string& name) {
  if (remoteSize == localSize) return;
  const std::string told = remoteSize < 0 ? "onbekend" : std::to_string(remoteSize) + " bytes";
  throw ENetException("Upload onvolledig: de server heeft " + told + " van " + name + ", verzonden " +
                      std::to_string(localSize) + " bytes");
}

}  // namespace

int PauseBeforeAttempt(const TUploadPolicy& policy, int attempt) {
  int64_t pause = policy.firstPauseSeconds;
  for (int k = 2; k < attempt && pause < policy.maxPauseSeconds; ++k) pause *= 2;
  return static_cast<int>(std::min<int64_t>(pause, policy.maxPauseSeconds));
}

TUploadProof UploadVerified(TNetFTP& ftp, IUploadLink& link, const std::string& localPath,
                            const std::string& remoteName, const TUploadPolicy& policy) {
  const int attempts = std::max(policy.attempts, 1);
  const TComparePlan plan = PlanCompare(ftp);
  THashingFileStream stream(localPath, plan.local);
  const int64_t size = stream.Size();
  const std::string part = UploadTempName(remoteName);
  TRestarts restarts;
  TUploadProof proof;
  for (int attempt = 1;; ++attempt) {
    proof.attempts = attempt;
    try {
      if (attempt > 1) link.Reconnect();
      ftp.SetTransferType(ftBinary);
      int64_t offset = 0;
      bool send = true;
      if (attempt > 1 && stream.HashedUpTo() > 0) {
        // The server holds what arrived of an earlier attempt. More than was
        // ever read here is some other file: that one is replaced.
        const int64_t held = HeldSize(ftp, part);
        if (held > 0 && held <= stream.HashedUpTo()) offset = held;
        send = offset < size;
        if (!restarts.allowed) offset = 0;
      }
      if (send) {
        if (offset > 0) {
          ++proof.resumed;
          link.AttemptResumes(attempt, attempts, offset);
        }
        SendFrom(ftp, stream, part, offset, restarts, link);
      }
      proof.remoteSize = RemoteFileSize(ftp, part);
      RequireWholeCopy(proof.remoteSize, size, part);
      Compare(ftp, stream, part, plan, policy, proof);
      PutInPlace(ftp, part, remoteName, size);
      return proof;
    } catch (const EUploadMismatch&) {
      throw;
    } catch (const EFileStreamError&) {
      throw;  // the local file itself: another attempt reads the same
    } catch (const std::exception& error) {
      if (attempt >= attempts) {
        if (attempts == 1) throw;
        throw ENetException(std::string(error.what()) + " (" + std::to_string(attempts) + " pogingen)");
      }
      const int pause = PauseBeforeAttempt(policy, attempt + 1);
      link.AttemptFailed(attempt, attempts, error.what(), pause);
      if (!link.Pause(pause)) {
        throw ENetException(std::string(error.what()) + " (poging " + std::to_string(attempt) + " van " +
                            std::to_string(attempts) + "; het programma sluit af)");
      }
    }
  }
}

}  // namespace ridola
