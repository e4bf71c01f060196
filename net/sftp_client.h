#pragma once
// An SFTP client over one SSH connection: log-in with a password or an
// Ed25519 key, the server's host key checked against a pinned SHA-256
// fingerprint, and the file operations a datacenter needs. The SSH protocol
// comes from libssh2, used only in this class's source, in non-blocking mode:
// every wait on the server is a PollPumping on the socket with the
// connection's time-out, so a window whose thread waits here stays live.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/net_exceptions.h"
#include "net/net_stream.h"

namespace ridola {

// The server answered an SFTP request with an error status (no such file,
// permission denied, ...), or the SSH session failed in a way that is no
// time-out and no closed connection.
class ENetSftpError : public ENetException {
 public:
  ENetSftpError(std::string message, uint32_t status = 0) : ENetException(std::move(message)), status_(status) {}
  // The SFTP status code (2: no such file, 3: permission denied, ...); 0
  // when the failure is not a server's status.
  uint32_t Status() const { return status_; }

 private:
  uint32_t status_;
};
// The server's host key is not the pinned one, or the pin is no fingerprint.
class ENetSftpHostKeyError : public ENetSftpError {
 public:
  using ENetSftpError::ENetSftpError;
};
// The server refused the log-in, or the key file cannot be used.
class ENetSftpAuthError : public ENetSftpError {
 public:
  using ENetSftpError::ENetSftpError;
};
// A folder holds more entries than a listing may keep.
class ENetSftpListingTooLarge : public ENetSftpError {
 public:
  using ENetSftpError::ENetSftpError;
};

// SFTP status codes a caller may test.
namespace sftp_status {
constexpr uint32_t kNoSuchFile = 2;
constexpr uint32_t kPermissionDenied = 3;
constexpr uint32_t kFailure = 4;
}  // namespace sftp_status

struct TNetSftpOptions {
  std::string Host;
  uint16_t Port = 22;
  std::string Username;
  // A password log-in when PrivateKeyFile is empty, and after a key the
  // server refuses.
  std::string Password;
  // An OpenSSH private key file (Ed25519); the public half is derived from
  // it. Passphrase: the key's, empty when it has none.
  std::string PrivateKeyFile;
  std::string Passphrase;
  // SHA-256 fingerprint of the host key to accept: OpenSSH's form
  // ("SHA256:" and base64, as ssh-keygen -l shows it) or 64 hex digits,
  // colons and blanks allowed. Empty: any key is taken, and HostKeyFingerprint()
  // says which, for the operator to pin.
  std::string PinnedFingerprint;
  // Refuses a host key when no pin is set, showing its fingerprint, so
  // nothing of the user goes to a server the operator has not accepted.
  bool RequirePin = false;
  // Milliseconds. Connect: the TCP connect (0: the system's limit). Read:
  // each wait for the server after that, whether for an answer or for room
  // to send (the handshake's and the log-in's waits too); at most this long
  // without progress.
  int32_t ConnectTimeout = 0;
  int32_t ReadTimeout = 60000;
};

// One entry of a folder listing: only what a datacenter needs, so a listing
// of a million files stays small.
struct TNetSftpEntry {
  enum class Kind : uint8_t { File, Folder, Link, Other };
  std::string Name;
  int64_t Size = -1;      // -1: the server did not say
  int64_t Modified = -1;  // seconds since 1970 (UTC); -1: the server did not say
  Kind Type = Kind::Other;
};

// Bytes moved so far and the whole (-1 when not known); called after each
// block.
using TNetSftpProgress = std::function<void(int64_t done, int64_t total)>;

// "SHA256:" and the unpadded base64 of a 32-byte digest, as OpenSSH shows it.
std::string SshFingerprintText(const std::string& digest);
// The 32 digest bytes of a fingerprint in either accepted form; empty when
// the text is neither.
std::string ParseSshFingerprint(const std::string& text);

class TNetSftpClient {
 public:
  TNetSftpClient();
  ~TNetSftpClient();
  TNetSftpClient(const TNetSftpClient&) = delete;
  TNetSftpClient& operator=(const TNetSftpClient&) = delete;

  // Connects, checks the host key (before anything of the user is sent) and
  // logs in. Raises ENetSocketError or ENetConnectTimeout for the TCP
  // connect, ENetReadTimeout when the handshake or log-in stalls,
  // ENetSftpHostKeyError, ENetSftpAuthError, ENetSftpError.
  void Connect(const TNetSftpOptions& options);
  bool Connected() const;
  // Ends the session politely within the read time-out; never throws.
  void Disconnect();

  // The host key's fingerprint (SshFingerprintText), known from the
  // handshake on, also when the key was refused.
  const std::string& HostKeyFingerprint() const { return fingerprint_; }
  // The cipher the session uses (client to server).
  std::string Cipher() const;

  // The entries of a folder ("." and ".." left out), in the server's order.
  // ENetSftpListingTooLarge past MaxListEntries.
  std::vector<TNetSftpEntry> List(const std::string& folder);
  // The same one entry at a time, none of them kept here.
  void ListEach(const std::string& folder, const std::function<void(TNetSftpEntry&)>& each);
  // A file's size; -1 when there is no such file.
  int64_t Size(const std::string& path);
  // Writes the local file from `offset` on into `remote` at the same offset
  // (0: the remote file is created or emptied first; more: a resumed upload,
  // the remote file kept up to there). Raises on any failure: a transfer that
  // ends early is never a success.
  void Upload(const std::string& local, const std::string& remote, int64_t offset,
              const TNetSftpProgress& progress = {});
  // Writes `remote` into the local file from `offset` on (0: the local file
  // is created or emptied; more: it is kept up to there and the rest
  // appended).
  void Download(const std::string& remote, const std::string& local, int64_t offset = 0,
                const TNetSftpProgress& progress = {});
  // The same from a stream: its bytes from `offset` to its end go to the
  // same offset in `remote` (0: created or emptied first). A stream that
  // ends before its size is a failure.
  void UploadStream(TNetStream& source, const std::string& remote, int64_t offset,
                    const TNetSftpProgress& progress = {});
  // The whole of `remote` into the stream, written at its position on.
  void DownloadStream(const std::string& remote, TNetStream& sink, const TNetSftpProgress& progress = {});
  void Remove(const std::string& path);
  // Renames; servers speaking SFTP version 3 (OpenSSH) refuse when `to`
  // exists.
  void Rename(const std::string& from, const std::string& to);

  // The most entries a listing keeps.
  std::size_t MaxListEntries = std::size_t{1} << 21;

 private:
  struct Session;
  // Reads up to `count` bytes of the source at `at` into the buffer; raises
  // when it has none.
  using TSourceRead = std::function<int64_t(char* buffer, std::size_t count, int64_t at)>;
  using TSinkWrite = std::function<void(const char* buffer, int64_t count, int64_t at)>;
  // The password log-in; libssh2's result.
  int PasswordLogin(Session& session, const TNetSftpOptions& options);
  void Send(const TSourceRead& read, int64_t total, const std::string& remote, int64_t offset,
            const TNetSftpProgress& progress);
  // `open` runs once the remote file is open, `close` once it is read whole.
  void Receive(const std::string& remote, int64_t offset, const std::function<void()>& open, const TSinkWrite& write,
               const std::function<void()>& close, const TNetSftpProgress& progress);
  // The session, when it can take requests; raises ENetNotConnected else.
  Session& LiveSession();
  std::unique_ptr<Session> session_;
  std::string fingerprint_;
};

}  // namespace ridola
