#pragma once
// The datacenter over SFTP: the transport interface on the program's SFTP
// client. The client knows paths, not a current folder: the folder is kept
// here and each name is joined to it. Uploads write at an offset, so a cut
// upload continues from the server's size without any restart command.
// OpenSSH offers no hash extension (and libssh2 sends no extended request of
// a caller's choosing), so a copy is proven by reading it back.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/logic/datacenter_transport.h"
#include "net/sftp_client.h"

namespace ridola {

class TSftpTransport : public IDatacenterTransport {
 public:
  // The client stays the caller's.
  explicit TSftpTransport(TNetSftpClient& client) : client_(client) {}

  // How Connect reaches the server and logs in.
  TNetSftpOptions Options;
  // A transfer begins (its size, -1 when unknown), moves (bytes so far) and
  // ends, as the FTP client's work events tell; and the connection is made
  // or ends.
  std::function<void(std::int64_t total)> OnWorkBegin;
  std::function<void(std::int64_t done)> OnWork;
  std::function<void()> OnWorkEnd;
  std::function<void()> OnConnected;
  std::function<void()> OnDisconnected;

  void Connect() override;
  bool Connected() const override { return client_.Connected(); }
  void Close() override;
  void Abandon() override { Close(); }
  // "" and "." are the log-in folder.
  void ChangeFolder(const std::string& folder) override { folder_ = folder; }
  std::vector<TRemoteEntry> List() override;
  // -1 when there is no such file.
  std::int64_t Size(const std::string& name) override { return client_.Size(PathOf(name)); }
  void Upload(TNetStream& source, const std::string& name, std::int64_t offset) override;
  void Download(const std::string& name, TNetStream& sink) override;
  void DownloadFile(const std::string& name, const std::string& localPath) override;
  void Remove(const std::string& name) override { client_.Remove(PathOf(name)); }
  void Rename(const std::string& from, const std::string& to) override { client_.Rename(PathOf(from), PathOf(to)); }
  // Nothing the server hashes: the copy is read back with SHA-256.
  THashPlan HashPlan() override { return {{}, THashAlgorithm::kSha256}; }
  std::optional<std::string> ServerHash(const TServerHash&, const std::string&, std::int64_t) override {
    return std::nullopt;
  }
  // A status the server answered (no such file, permission denied, ...).
  bool Refused(const std::exception& error) const override;
  std::string Protection() const override { return "SSH"; }

  // The name's path on the server: in the folder ChangeFolder set.
  std::string PathOf(const std::string& name) const;

 private:
  // Runs a transfer between the work events.
  template <class Work>
  void Transfer(std::int64_t total, Work&& work);
  TNetSftpProgress Progress();

  TNetSftpClient& client_;
  std::string folder_;
};

}  // namespace ridola
