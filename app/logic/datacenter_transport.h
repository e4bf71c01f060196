#pragma once
// The datacenter as the delivery, the verified upload, the restore browser
// and the restore drill use it: one folder on a server, whatever protocol
// reaches it. The FTP client (with its TLS choices) is one transport, the
// SFTP client the other; each adapter keeps its protocol's habits (FTP's
// restart commands and hash commands, SFTP's writes at an offset) behind
// these few operations.
//
// It lives here, beside the work that uses it, rather than in net/: net/
// holds one client per protocol, each knowing only its own commands, and what
// a "datacenter" is (a folder, a proof by hash, which errors are a server's
// refusal) is the program's notion, not a protocol's.
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/logic/datacenter.h"
#include "common/digest.h"
#include "net/net_stream.h"

namespace ridola {

// The server will not continue an upload at an offset (REST and APPE both
// refused); nothing of the stream was sent.
class ERestartRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One way the server can hash a file it holds: the name the proof reports
// ("HASH", "XSHA1", ...) and its algorithm.
struct TServerHash {
  std::string name;
  THashAlgorithm algorithm = THashAlgorithm::kSha1;
};

// How a copy on the server is compared with the local file: the server's
// hashes to try in order (none where it hashes nothing), and the algorithm
// of the copy downloaded again when none answers.
struct THashPlan {
  std::vector<TServerHash> server;
  THashAlgorithm readBack = THashAlgorithm::kSha1;
};

class IDatacenterTransport {
 public:
  virtual ~IDatacenterTransport() = default;

  // Closes a connection still open, then connects and logs in with the
  // settings the transport was given.
  virtual void Connect() = 0;
  virtual bool Connected() const = 0;
  // Never throws: a connection the server dropped is released all the same.
  virtual void Close() = 0;
  // Drops the connection at once, without a word to the server: after a
  // transfer that failed midway, its answers can no longer be trusted to be
  // in step. Never throws.
  virtual void Abandon() = 0;
  // Into the folder; the names below are in it.
  virtual void ChangeFolder(const std::string& folder) = 0;
  // The folder's entries as the restore list may show them (IsPlainFileName).
  virtual std::vector<TRemoteEntry> List() = 0;
  // The file's size; -1 when the server cannot tell. A file that is not
  // there is the server's refusal (Refused) or -1, as the protocol has it.
  virtual std::int64_t Size(const std::string& name) = 0;
  // The source's bytes from `offset` to its end into the file at the same
  // offset; 0 creates or empties the file first. ERestartRefused when the
  // server will not continue at the offset.
  virtual void Upload(TNetStream& source, const std::string& name, std::int64_t offset) = 0;
  // The whole file into the stream, for hashing it again.
  virtual void Download(const std::string& name, TNetStream& sink) = 0;
  // The whole file into a new local file at `localPath`.
  virtual void DownloadFile(const std::string& name, const std::string& localPath) = 0;
  virtual void Remove(const std::string& name) = 0;
  // Some servers refuse when `to` exists (OpenSSH's among them).
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  virtual THashPlan HashPlan() = 0;
  // The server's hash of the file (lower-case hexadecimal), `size` bytes
  // long; nullopt when the server will not give it that way.
  virtual std::optional<std::string> ServerHash(const TServerHash& how, const std::string& name, std::int64_t size) = 0;
  // Whether an error a call raised is the server refusing the request, after
  // which the connection is still in step and may go on.
  virtual bool Refused(const std::exception& error) const = 0;
  // What protects the files on the way ("TLS", "SSH"); empty when nothing.
  virtual std::string Protection() const = 0;
};

// The restore list of the transport's folder: without the uploads in
// progress.
std::vector<TRemoteEntry> ListRestoreFolder(IDatacenterTransport& transport);

}  // namespace ridola
