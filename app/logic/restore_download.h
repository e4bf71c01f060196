#pragma once
// Fetching a backup back from the datacenter: the file arrives under a
// temporary name beside its place and takes the backup's name only when it
// is whole, so a cut download never leaves a file that could be mistaken for
// a whole backup, and never costs the copy that was there before.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "net/ftp_client.h"
#include "seal/sealed_file.h"

namespace ridola {

class IDatacenterTransport;

// A download that ended before the whole file arrived.
class ERestoreIncomplete : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A name a server listed that is not fit to be a file in the restore folder.
class ERestoreName : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when a name from a peer can be used locally as it is: one plain path
// component, not empty, not "." or "..", without "/" or "\" (a separator
// here or on Windows) and without NUL or other control characters (which
// file calls cut at, or which a list would show as something else).
bool IsPlainFileName(const std::string& name);

// The local path of a listed name in `folder` (which ends in a separator).
// Raises ERestoreName "Bestandsnaam van de server niet bruikbaar: ..." for a
// name that is not plain, or whose path would lie anywhere but directly in
// the folder.
std::string RestorePath(const std::string& folder, const std::string& name);

// Where the file is written while it arrives.
std::string PartialPath(const std::string& path);

// Downloads `remoteName` into `path` (replacing a file there once the new one
// is whole). `expectedSize` is the size the listing gave, or a negative value
// when unknown. A download that fails or falls short raises ERestoreIncomplete
// "Download onvolledig: N van M bytes ontvangen (reason)" and leaves nothing
// new behind; unless the server refused the download, the connection is
// released, since its replies can no longer be trusted to be in step.
void FetchWhole(IDatacenterTransport& transport, const std::string& remoteName, const std::string& path,
                std::int64_t expectedSize);
// The same on the FTP client's connection.
void FetchWhole(TNetFTP& ftp, const std::string& remoteName, const std::string& path, std::int64_t expectedSize);

// What opening a fetched copy asks of the user: nothing (a plain or only
// compressed file), a passphrase, or the file of a secret key. Told by the
// file's name and, for an encrypted one, by the first entry of its header;
// a header that names no passphrase asks for a key, and a damaged one is
// reported by the decoding itself.
enum class TRestoreKey { kNone, kPassphrase, kIdentityFile };
TRestoreKey RestoreKeyOf(const std::string& path);

// Decodes a whole fetched sealed copy (its name says how) into the plain
// name beside it ("X.BAK.zst.age" into "X.BAK"), which it takes only once
// every byte is decoded and authenticated, replacing a file there. The
// fetched copy is removed on every path. Throws ESealError: a wrong key or
// passphrase, a damaged or cut-off file; nothing is left under the plain
// name then. The decoding runs on a thread of its own, and `pump` on the
// caller's at least every 50 ms until it ends (the key derivation of a
// passphrase alone takes about a second).
TSealResult UnsealFetched(const std::string& fetched, const TAgeKeys& keys, const std::function<void()>& pump);

}  // namespace ridola
