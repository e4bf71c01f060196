#pragma once
// The program's own SSH key for logging in to an SFTP datacenter: an
// Ed25519 key pair made in-process with OpenSSL (no ssh-keygen needed where
// there is none), written in OpenSSH's formats so that the public key goes
// into a server's authorized_keys as it is and the private key is read by
// the SFTP client like any OpenSSH key.
#include <string>

namespace ridola {

struct TSshKeyPair {
  std::string privateKey;  // "-----BEGIN OPENSSH PRIVATE KEY-----" ..., without a passphrase
  std::string publicKey;   // "ssh-ed25519 AAAA... comment", one line
};

// A new key pair; `comment` names it in both texts.
TSshKeyPair NewSshKeyPair(const std::string& comment);

// Writes the private key to `path`, readable and writable by its owner only
// (0600), and the public key to `path` + ".pub"; each replaces what was there
// only once written whole. Throws std::runtime_error with the system's text.
void SaveSshKeyPair(const TSshKeyPair& pair, const std::string& path);

// The public key line kept beside the private key at `path`; empty when
// there is none.
std::string SavedSshPublicKey(const std::string& path);

}  // namespace ridola
