#include "app/logic/verified_upload.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "app/logic/datacenter.h"
#include "app/logic/ftp_transport.h"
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

// The algorithms the local file is hashed with as it is sent: those of the
// server's hashes and of the read-back.
std::vector<THashAlgorithm> LocalAlgorithms(const THashPlan& plan) {
  std::vector<THashAlgorithm> local;
  for (const TServerHash& how : plan.server)
    if (std::find(local.begin(), local.end(), how.algorithm) == local.end()) local.push_back(how.algorithm);
  if (std::find(local.begin(), local.end(), plan.readBack) == local.end()) local.push_back(plan.readBack);
  return local;
}

std::string Mismatch(const char* algorithm, const std::string& remote, const std::string& local) {
  return std::string("Controle mislukt: de kopie op de server verschilt van het bestand (") + algorithm + " server " +
         remote + ", bestand " + local + ")";
}

// Sends the file from `offset`. A server that will not continue a cut
// upload gets the whole file, in this attempt and the ones after (`allowed`
// turns false): otherwise no attempt could ever complete.
void SendFrom(IDatacenterTransport& transport, THashingFileStream& stream, const std::string& name, int64_t offset,
              bool& allowed, IUploadLink& link) {
  if (offset > 0 && allowed) {
    try {
      transport.Upload(stream, name, offset);
      return;
    } catch (const ERestartRefused&) {
      allowed = false;
      link.RestartRefused();
    }
  }
  transport.Upload(stream, name, 0);
}

// What the server holds of the upload in progress: -1 when it has none (a
// refused size: the name is not there).
int64_t HeldSize(IDatacenterTransport& transport, const std::string& name) {
  try {
    return transport.Size(name);
  } catch (const std::exception& error) {
    if (!transport.Refused(error)) throw;
    return -1;
  }
}

// Gives the proven copy the backup's name. Where the server will not rename
// onto an existing name, the old copy is deleted first, but only while the
// new one is still there, whole, to take its place.
void PutInPlace(IDatacenterTransport& transport, const std::string& part, const std::string& name, int64_t size) {
  try {
    transport.Rename(part, name);
    return;
  } catch (const std::exception& error) {
    if (!transport.Refused(error) || HeldSize(transport, part) != size) throw;
  }
  transport.Remove(name);
  transport.Rename(part, name);
}

// Compares the remote copy with the local file; fills the proof's method
// and hash. Network errors leave (the attempt is retried); a difference
// raises EUploadMismatch.
void Compare(IDatacenterTransport& transport, THashingFileStream& stream, const std::string& name,
             const THashPlan& plan, const TUploadPolicy& policy, TUploadProof& proof) {
  for (const TServerHash& how : plan.server) {
    const std::optional<std::string> remote = transport.ServerHash(how, name, stream.Size());
    if (!remote) continue;  // unknown command, or the server will not hash this file
    const std::string local = stream.Hex(how.algorithm);
    if (*remote != local) throw EUploadMismatch(Mismatch(HashAlgorithmName(how.algorithm), *remote, local));
    proof.method = TProofMethod::kServerHash;
    proof.serverCommand = how.name;
    proof.algorithm = how.algorithm;
    proof.hash = local;
    return;
  }
  const THashAlgorithm algorithm = plan.readBack;
  proof.algorithm = algorithm;
  proof.hash = stream.Hex(algorithm);
  if (!policy.readBackDownload) {
    proof.method = TProofMethod::kSizeOnly;
    return;
  }
  TDigestSink sink(algorithm, stream.Size());
  transport.Download(name, sink);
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

TUploadProof UploadVerified(IDatacenterTransport& transport, IUploadLink& link, const std::string& localPath,
                            const std::string& remoteName, const TUploadPolicy& policy) {
  const int attempts = std::max(policy.attempts, 1);
  const THashPlan plan = transport.HashPlan();
  THashingFileStream stream(localPath, LocalAlgorithms(plan));
  const int64_t size = stream.Size();
  const std::string part = UploadTempName(remoteName);
  bool restartsAllowed = true;
  TUploadProof proof;
  for (int attempt = 1;; ++attempt) {
    proof.attempts = attempt;
    try {
      if (attempt > 1) link.Reconnect();
      int64_t offset = 0;
      bool send = true;
      if (attempt > 1 && stream.HashedUpTo() > 0) {
        // The server holds what arrived of an earlier attempt. More than was
        // ever read here is some other file: that one is replaced.
        const int64_t held = HeldSize(transport, part);
        if (held > 0 && held <= stream.HashedUpTo()) offset = held;
        send = offset < size;
        if (!restartsAllowed) offset = 0;
      }
      if (send) {
        if (offset > 0) {
          ++proof.resumed;
          link.AttemptResumes(attempt, attempts, offset);
        }
        SendFrom(transport, stream, part, offset, restartsAllowed, link);
      }
      proof.remoteSize = transport.Size(part);
      RequireWholeCopy(proof.remoteSize, size, part);
      Compare(transport, stream, part, plan, policy, proof);
      PutInPlace(transport, part, remoteName, size);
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

TUploadProof UploadVerified(TNetFTP& ftp, IUploadLink& link, const std::string& localPath,
                            const std::string& remoteName, const TUploadPolicy& policy) {
  TFtpTransport transport(ftp);
  return UploadVerified(transport, link, localPath, remoteName, policy);
}

}  // namespace ridola
