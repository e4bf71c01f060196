#pragma once
// The window's work on the datacenter FTP server, apart from the window: the
// server address, closing a connection whatever state the server left it in,
// the folder listing as the restore list shows it, and the remote file's size.
#include <cstdint>
#include <string>
#include <vector>

#include "net/ftp_client.h"

namespace ridola {

struct THostPort {
  std::string host;
  std::uint16_t port = 21;
};
// "host", "host:port" or "[v6-address]:port"; the FTP port when none is given.
THostPort SplitHostPort(const std::string& text, std::uint16_t defaultPort = 21);

// Closes the connection with QUIT when the client holds one. A connection the
// server has already dropped (servers drop idle ones within minutes) fails
// the QUIT; it is released all the same, so the caller goes on.
void CloseQuietly(TNetFTP& ftp);

// One entry of a datacenter folder, as slim as the restore list allows: a
// folder of a million backups is held as a million of these.
struct TRemoteEntry {
  enum class Kind : std::uint8_t { File, Folder, Link, Other };
  std::string name;
  std::int64_t size = 0;
  bool sizeKnown = false;
  Kind kind = Kind::File;
  std::int64_t modified = -1;  // seconds since 1970 as the server tells them; -1: not told
};

// An upload goes to a name beside the final one and takes the final name
// only once it is proven whole, so a cut upload never replaces the last good
// copy. Such a name is no backup: the restore list leaves it out.
inline const std::string kUploadSuffix = ".upload";
inline std::string UploadTempName(const std::string& name) { return name + kUploadSuffix; }
bool IsUploadTempName(const std::string& name);

// Changes into the folder and lists it in detail (RestoreEntries of the
// listing, without uploads in progress). The transfer type stays ASCII.
std::vector<TRemoteEntry> ListFolder(TNetFTP& ftp, const std::string& folder);
// The same in the folder the connection is in, uploads in progress kept.
std::vector<TRemoteEntry> ListCurrentFolder(TNetFTP& ftp);

// The restore list of a listing's lines. The names come from the parsed
// items (`parsed`, null when no parser could read the listing), so a name
// with blanks stays whole and each entry keeps its own size; a listing no
// parser recognised falls back to the last word of each line (without
// sizes), blanks at the line's end not counted, and a first line holding
// "total" skipped. "." and ".." are left out, and so is every name that
// could not be a file directly in the restore folder (IsPlainFileName): such
// an entry could never be fetched, and a name holding control characters
// would be shown as something it is not.
std::vector<TRemoteEntry> RestoreEntries(const std::vector<std::string>& lines, const TNetFTPListItems* parsed);

// The remote file's size: SIZE where the server offers it, else the size
// in a listing of that one name; -1 when neither tells.
std::int64_t RemoteFileSize(TNetFTP& ftp, const std::string& name);

// The message with every occurrence of the secret replaced by "*****".
// Secrets shorter than three characters are left alone: masking them would
// garble every message while hiding nothing.
std::string WithoutSecret(std::string message, const std::string& secret);

}  // namespace ridola
