#pragma once
// The delivery of a finished backup file: the database stamp, the upload to
// the datacenter or the copy into the vault, the optional removal of the
// local file, the status mail and the logbook lines, apart from the window.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/logic/backup_run.h"
#include "app/logic/logbook.h"
#include "app/logic/sealed_copy.h"
#include "app/logic/status_mail.h"
#include "app/logic/verified_upload.h"
#include "common/date_time.h"

namespace ridola {

// What the delivery needs of the window.
class IDeliveryHost {
 public:
  virtual ~IDeliveryHost() = default;
  // 0: leave the file, 1: datacenter, 2: vault.
  virtual int ActiesNa() = 0;
  virtual bool VerwijderNaFtp() = 0;
  virtual std::string BestemmingsMap() = 0;
  virtual std::string Ontvangers() = 0;
  virtual TDateTime Now() = 0;
  // Runs a statement without result set, opening the connection first.
  virtual void ExecuteStatement(const std::string& sql) = 0;
  virtual void DisableFileCheck() = 0;
  virtual void PumpMessages() = 0;
  // The progress bar's maximum for the coming transfer.
  virtual void SetTransferSize(std::int64_t size) = 0;
  // Closes a datacenter connection still open, then connects and logs in.
  virtual void ConnectDatacenter() = 0;
  // Into the configured folder, refreshing the window's file list.
  virtual void ChangeToDatacenterFolder() = 0;
  // Sends the file under the remote name, replacing a file of that name,
  // resuming after a dropped connection, and proves the copy equal to the
  // file (UploadVerified).
  virtual TUploadProof UploadToDatacenter(const std::string& localPath, const std::string& remoteName) = 0;
  // The copy under the remote name is proven whole: its record is kept for
  // the restore drill. Never throws.
  virtual void CopyProven(const std::string& /*remoteName*/, const TUploadProof& /*proof*/) {}
  // Never fails: a connection the server dropped is released all the same.
  virtual void CloseDatacenter() = 0;
  // Never throws: the mail reports its own failures. `proof` adds what the
  // delivery proved to the report. Whether the mail went.
  virtual bool SendStatusMail(const std::string& status, const std::optional<TProofReport>& proof) = 0;
  // The central error handler.
  virtual void HandleError(const std::string& message) = 0;
  // An error's text as it may be shown and mailed: without the datacenter
  // password, which a server may echo in a reply.
  virtual std::string WithoutSecrets(const std::string& message) { return message; }
  // How the copy that leaves the machine is compressed and encrypted (the
  // delivery sets the pump); the file as it is unless the window says
  // otherwise. Throws ESealError for choices that cannot be carried out.
  virtual TSealOptions SealOptions() {
    TSealOptions none;
    none.compressie = TCompressie::kGeen;
    return none;
  }
};

// How long the file check looks for a backup file before it gives up.
constexpr TDateTime kFileCheckPatience = 1.0 / 24;  // one hour

// The report lines of an upload's proof (what the server's check of the
// backup said is the backup's to add).
TProofReport ProofReportOf(const TUploadProof& proof);

// Copies source to destination, replacing a file there. The copy is written
// under a temporary name beside the destination and renamed when complete, so
// a failed copy never leaves a half file under the backup's name. Pumps
// between pieces. Throws std::runtime_error with the system's description.
void CopyBackupFile(const std::string& source, const std::string& destination, const std::function<void()>& pump);

// One tick of the file check timer, for the backup the last run wrote
// (`backup` is empty when no run has written one). `missingSince` is the
// time of the first tick that did not find the file (0: none yet); the
// caller keeps it between ticks and clears it when a new backup arms the
// check. Every failure is reported (mail, logbook); none leaves.
void RunDelivery(IDeliveryHost& host, TLogbook& log, const TBackupFile& backup, TDateTime& missingSince);

}  // namespace ridola
