#pragma once
// The upload of a backup file that proves its copy: it survives a dropped or
// stalled connection by reconnecting and continuing from what the server
// already holds (a bounded number of attempts, with growing pauses), and it
// ends by comparing the remote copy with the local file: the server's own
// hash where it offers one, else the copy downloaded again and hashed, else
// (when that download is turned off) the size alone. The local file's hash is
// computed from the bytes as they are sent.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/digest.h"
#include "app/logic/datacenter_transport.h"
#include "net/ftp_client.h"

namespace ridola {

struct TUploadPolicy {
  int attempts = 5;              // at least one
  bool readBackDownload = true;  // download the copy where the server cannot hash it
  int firstPauseSeconds = 120;   // before the second attempt; doubled for each next one
  int maxPauseSeconds = 1800;
};

// The pause before attempt `attempt` (2 and up): 2, 4, 8, 16 minutes by
// default, so five attempts span about half an hour.
int PauseBeforeAttempt(const TUploadPolicy& policy, int attempt);

enum class TProofMethod { kServerHash, kReadBack, kSizeOnly };

// What the delivery proved of the remote copy.
struct TUploadProof {
  std::int64_t remoteSize = -1;
  THashAlgorithm algorithm = THashAlgorithm::kSha1;
  std::string hash;  // of the local file, lower-case hexadecimal
  TProofMethod method = TProofMethod::kSizeOnly;
  std::string serverCommand;  // "HASH", "XSHA1", ... for kServerHash
  int attempts = 0;           // attempts made, the successful one included
  int resumed = 0;            // attempts that continued a cut-off upload
};

// The remote copy differs from the local file: the delivery fails at once,
// since sending the same bytes again would prove nothing new.
class EUploadMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the upload needs besides the FTP client.
class IUploadLink {
 public:
  virtual ~IUploadLink() = default;
  // A fresh connection, logged in and in the datacenter folder.
  virtual void Reconnect() = 0;
  // Waits the pause before the next attempt (tests do not wait). False when
  // no attempt may follow, since the program is closing.
  virtual bool Pause(int seconds) = 0;
  // One logbook line per attempt that failed and per attempt that resumes.
  virtual void AttemptFailed(int attempt, int attempts, const std::string& message, int pauseSeconds) = 0;
  virtual void AttemptResumes(int attempt, int attempts, std::int64_t offset) = 0;
  // Once per upload: the server refused to continue a cut upload (REST +
  // STOR and APPE), so the whole file is sent again from here on.
  virtual void RestartRefused() = 0;
};

// Uploads the local file under the remote name, replacing a file of that
// name, on the connection the transport holds (logged in, in the folder).
// The bytes go to UploadTempName(remoteName), which takes the remote name
// once proven, so an upload cut short leaves the last good copy as it was.
// Throws EUploadMismatch when the copy differs, and otherwise the last
// attempt's error (with the number of attempts) when every attempt failed or
// the program closed during a pause.
TUploadProof UploadVerified(IDatacenterTransport& transport, IUploadLink& link, const std::string& localPath,
                            const std::string& remoteName, const TUploadPolicy& policy);
// The same on the FTP client's connection.
TUploadProof UploadVerified(TNetFTP& ftp, IUploadLink& link, const std::string& localPath,
                            const std::string& remoteName, const TUploadPolicy& policy);

}  // namespace ridola
