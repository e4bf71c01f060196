#include "app/logic/delivery.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/logic/backup_run.h"
#include "common/exception_message.h"
#include "platform/file_path.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;

const char* const kStampStatement = "update constanten set con_backup=getdate()";

std::string FileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

[[noreturn]] void FailCopy(const std::string& destination, int error) {
  throw std::runtime_error(std::string(std::strerror(error)) + ": " + destination);
}

// Closes a descriptor on every path out of the copy.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool Exists(const std::string& path) { return FileSizeByName(path) >= 0; }

// Removes the local file; the outcome is not examined (a file that stays is
// tried again by the vault's second test).
void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// What the server's check of the backup said (the backup run arms the check
// only for a file the server read back).
TProofReport BackupProof(const TBackupFile& backup) {
  TProofReport proof;
  proof.backupVerified = backup.verified;
  return proof;
}

// The file that leaves the machine: the backup itself, or a copy of it
// encoded as the host asks into `folder` and proven to open to the backup.
struct TOutgoing {
  std::string path;
  std::string name;  // without folder
  bool encoded = false;
  std::optional<TSealReport> seal;
};

TOutgoing Outgoing(IDeliveryHost& host, TLogbook& log, const TBackupFile& backup, const std::string& folder) {
  TSealOptions options = host.SealOptions();
  TOutgoing out{backup.Path(), backup.name, false, std::nullopt};
  if (backup.compressedByServer && options.compressie != TCompressie::kGeen) {
    // The server compressed it already: zstd would gain little for its time.
    options.compressie = TCompressie::kGeen;
    out.seal = TSealReport{};
    out.seal->compressedByServer = true;
  }
  if (options.compressie == TCompressie::kGeen && options.versleuteling == TVersleuteling::kGeen) return out;
  log.StartVerzegelen(backup.name);
  host.PumpMessages();
  TSealedCopy copy = SealAndProveWhilePumping(out.path, SealedFileName(JoinPath(folder, backup.name), options), options,
                                              [&host] { host.PumpMessages(); });
  copy.report.compressedByServer = backup.compressedByServer;
  log.KopieGemaakt(copy.report.file, copy.made.plainSize, copy.made.encodedSize);
  host.PumpMessages();
  return {copy.made.path, copy.report.file, true, copy.report};
}

void DeliverToDatacenter(IDeliveryHost& host, TLogbook& log, const TBackupFile& backup) {
  log.StartDatacenterOverdracht();
  host.PumpMessages();
  const std::string local = backup.Path();
  // An encoded copy lives for the delivery alone: the datacenter keeps it.
  std::string encoded;
  struct RemoveEncoded {
    const std::string& path;
    ~RemoveEncoded() {
      if (!path.empty()) RemoveQuietly(path);
    }
  } removeEncoded{encoded};
  try {
    const TOutgoing out = Outgoing(host, log, backup, backup.folder);
    if (out.encoded) encoded = out.path;
    host.SetTransferSize(FileSizeByName(out.path));
    host.ConnectDatacenter();
    host.ChangeToDatacenterFolder();
    log.DatacenterOverdrachtVerbonden();
    const TUploadProof proof = host.UploadToDatacenter(out.path, out.name);
    host.CopyProven(out.name, proof);
    log.EindeDatacenterOverdracht(backup.folder, out.name);
    TProofReport report = ProofReportOf(proof);
    report.backupVerified = backup.verified;
    report.seal = out.seal;
    log.KopieGecontroleerd(report.hashAlgorithm + " " + report.hash + ", " + report.comparedBy);
    host.CloseDatacenter();
    if (host.SendStatusMail("FTP succesvol - " + out.name, report)) log.EmailVerzonden(host.Ontvangers());
  } catch (...) {
    const std::string message = host.WithoutSecrets(CurrentExceptionMessage());
    // A connection left behind by a failed transfer is of no use to anyone.
    host.CloseDatacenter();
    host.SendStatusMail("Mislukt " + message, BackupProof(backup));
    host.HandleError(message);
    return;  // the local file stays, whatever VerwijderNaFtp says
  }
  const std::string& bestand = backup.name;
  if (Exists(local) && host.VerwijderNaFtp()) {
    RemoveQuietly(local);
    log.BestandVerwijderd(bestand);
    host.PumpMessages();
  }
}

void DeliverToVault(IDeliveryHost& host, TLogbook& log, const TBackupFile& backup) {
  log.StartKluisOverdracht();
  host.PumpMessages();
  const std::string local = backup.Path();
  const std::string& bestand = backup.name;
  try {
    // An encoded copy is written into the vault directly.
    const TOutgoing out = Outgoing(host, log, backup, host.BestemmingsMap());
    std::string destination = out.path;
    if (!out.encoded) {
      destination = JoinPath(host.BestemmingsMap(), FileNameOf(bestand));
      CopyBackupFile(local, destination, [&host] { host.PumpMessages(); });
    }
    log.EindeKluisOverdracht(out.encoded ? host.BestemmingsMap() : backup.folder, out.name);
    if (Exists(local) && host.VerwijderNaFtp()) {
      RemoveQuietly(local);
      log.BestandVerwijderdNaKluis(backup.folder, bestand);
      host.PumpMessages();
    }
    TProofReport report = BackupProof(backup);
    report.seal = out.seal;
    if (host.SendStatusMail("Kluis export succesvol - " + destination, report)) log.EmailVerzonden(host.Ontvangers());
  } catch (...) {
    const std::string message = CurrentExceptionMessage();
    host.SendStatusMail("Mislukt " + message, BackupProof(backup));
    host.HandleError(message);
    return;
  }
  if (Exists(local) && host.VerwijderNaFtp()) {
    RemoveQuietly(local);
    log.BestandVerwijderd(bestand);
    host.PumpMessages();
  }
}

}  // namespace

TProofReport ProofReportOf(const TUploadProof& proof) {
  TProofReport report;
  report.uploaded = true;
  report.remoteSize = proof.remoteSize;
  report.hashAlgorithm = HashAlgorithmName(proof.algorithm);
  report.hash = proof.hash;
  switch (proof.method) {
    case TProofMethod::kServerHash: report.comparedBy = "hash van de server (" + proof.serverCommand + ")"; break;
    case TProofMethod::kReadBack: report.comparedBy = "kopie teruggelezen en gehasht"; break;
    case TProofMethod::kSizeOnly: report.comparedBy = "alleen de grootte (teruglezen uitgeschakeld)"; break;
  }
  report.resumed = proof.resumed;
  return report;
}

void CopyBackupFile(const std::string& source, const std::string& destination, const std::function<void()>& pump) {
  Descriptor in;
  in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) FailCopy(source, errno);
  const std::string partial = destination + ".kopie";
  Descriptor out;
  out.fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out.fd < 0) FailCopy(destination, errno);
  auto fail = [&](int error) {
    ::close(out.fd);
    out.fd = -1;
    ::unlink(partial.c_str());
    FailCopy(destination, error);
  };
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      done += put;
    }
    if (pump) pump();
  }
  // The copy is the off-site copy's stand-in: it must be on disk before it
  // takes the backup's name.
  if (::fsync(out.fd) != 0) fail(errno);
  if (::close(out.fd) != 0) {
    out.fd = -1;
    ::unlink(partial.c_str());
    FailCopy(destination, errno);
  }
  out.fd = -1;
  if (::rename(partial.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    ::unlink(partial.c_str());
    FailCopy(destination, error);
  }
}

void RunDelivery(IDeliveryHost& host, TLogbook& log, const TBackupFile& backup, TDateTime& missingSince) {
  try {
    host.ExecuteStatement(kStampStatement);
  } catch (...) {
    // The check stays armed: the next tick tries the statement again.
    host.HandleError(CurrentExceptionMessage());
    return;
  }

  const std::string local = backup.Path();
  if (!Exists(local)) {
    // A file this machine never sees (written where the server sees a folder
    // differently) is reported once, after an hour, instead of never.
    const TDateTime now = host.Now();
    if (missingSince == 0) {
      missingSince = now;
    } else if (now - missingSince >= kFileCheckPatience) {
      missingSince = 0;
      host.DisableFileCheck();
      const std::string message = "Back-up bestand niet gevonden: " + local;
      host.SendStatusMail("Mislukt " + message, std::nullopt);
      host.HandleError(message);
    }
    return;
  }
  missingSince = 0;
  host.DisableFileCheck();

  // The action chosen when the delivery starts is the one carried out: a
  // click while the upload pumps messages must not add a second delivery
  // and a second, contradicting mail.
  const int action = host.ActiesNa();
  try {
    if (action == 1) DeliverToDatacenter(host, log, backup);
    if (action == 2) DeliverToVault(host, log, backup);
    if (action == 0) {
      // A mail that did not go has its own line; it is never said to have gone.
      if (host.SendStatusMail("Succesvol", BackupProof(backup))) log.EmailVerzonden(host.Ontvangers());
    }
  } catch (...) {
    const std::string message = host.WithoutSecrets(CurrentExceptionMessage());
    if (host.SendStatusMail("Mislukt " + message, BackupProof(backup))) log.EmailVerzonden(host.Ontvangers());
    host.HandleError(message);
  }
}

}  // namespace ridola
