#pragma once
// The HTML status report mailed after every backup delivery or failure, and
// the test mail of the mail server settings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "net/explicit_tls_client.h"

namespace ridola {

class TNetMessage;

// The first two characters of a password followed by "*****", so the
// report shows which password was used without giving it away.
std::string MaskPassword(std::string_view password);

// What became of the backup on its way off the machine: compressed and/or
// encrypted into a file of its own, proven to open to the backup again.
struct TSealReport {
  std::string file;  // the encoded file's name, without folder
  bool compressed = false;
  bool compressedByServer = false;  // SQL Server compressed it: zstd was skipped
  std::int64_t plainSize = 0;
  std::int64_t encodedSize = 0;
  bool encrypted = false;
  std::vector<std::string> recipients;  // empty: a passphrase
  std::string encodedSha256;            // lower-case hexadecimal
  std::string plainSha256;              // what the check opened it to: the backup's
};

// "1,9 GB &rarr; 0,4 GB": both sizes in the larger one's unit with one
// decimal, the decimal comma as the report writes numbers.
std::string SizesBeforeAfter(std::int64_t before, std::int64_t after);

// What a delivery proved, reported after the fixed pieces of the report.
struct TProofReport {
  bool backupVerified = false;  // the server read the backup back with its checksums
  bool uploaded = false;        // the lines below apply
  std::int64_t remoteSize = -1;
  std::string hashAlgorithm;  // "SHA-1", ...
  std::string hash;           // lower-case hexadecimal
  std::string comparedBy;     // how the copy was compared, in words
  int resumed = 0;            // attempts that continued a cut-off upload
  std::optional<TSealReport> seal;
};

struct TStatusReport {
  std::string backupBestand;
  std::string backupLocatie;
  int actiesNa = 0;  // 1: datacenter lines, 2: vault line
  std::string dataCenterFTP;
  std::string ftpDir;
  std::string dataCenterInlognaam;
  std::string dataCenterPaswoord;
  std::string bestemmingsMap;
  std::string tijdstip;  // already formatted
  std::string status;
  std::optional<TProofReport> proof;
  // Set for a delivery to the datacenter: whether the upload's data
  // connection was encrypted. Reported last, after the proof.
  std::optional<bool> uploadVersleuteld;
  // What encrypted it: TLS for FTP, SSH for SFTP.
  std::string uploadBeveiliging = "TLS";
};

// The report as one HTML text without line breaks.
std::string StatusReportHtml(const TStatusReport& report);

// The six body lines of the test mail.
std::vector<std::string> TestMailLines();

// The mail server settings of the window.
struct TMailSettings {
  std::string server;
  std::string postmaster;
  std::string ontvangers;
  std::string ontvangerBCC;
  bool inloggen = false;
  std::string inlognaam;
  std::string paswoord;
  TNetUseTLS useTLS = utNoTLSSupport;
  std::string vingerafdruk;  // pinned SHA-256 fingerprint; empty: none
};

// What the window's fields do not hold: the server's port when the field
// names none, and how long a reply may take (0 keeps the mail client's own
// limit). Each window keeps its own; tests point it at their own server.
struct TMailSession {
  std::uint16_t port = 25;
  std::int32_t readTimeoutMs = 0;
  // Certificates trusted beside the system's store (a PEM file); tests
  // trust their own authority.
  std::string trustFile;
};

// The two messages as the program sends them, filled from the settings.
void BuildStatusMail(TNetMessage& message, const TMailSettings& settings, const std::string& html, TDateTime date);
void BuildTestMail(TNetMessage& message, const TMailSettings& settings);

// Each mail uses a session and a message of its own, released at its end.
// Both throw the SMTP client's errors and tell whether the mail went over
// TLS.
bool SendStatusMail(const TMailSettings& settings, const TMailSession& session, const std::string& html,
                    TDateTime date);
bool SendTestMail(const TMailSettings& settings, const TMailSession& session);

}  // namespace ridola
