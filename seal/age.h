#pragma once
// Encryption in the age v1 file format, so that a copy opens with the
// standard `age -d` when this program is gone: a random file key wrapped for
// an scrypt passphrase or for X25519 recipients ("age1…"), a header MAC, and
// the payload in 64 KiB ChaCha20-Poly1305 chunks whose last one is marked, so
// that a cut-off file never passes for a whole one.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "seal/byte_sink.h"

namespace ridola {

// A key pair: the secret identity ("AGE-SECRET-KEY-1…") and its public
// recipient ("age1…").
struct TAgeKeyPair {
  std::string identity;
  std::string recipient;
};

TAgeKeyPair GenerateAgeKeyPair();
// The recipient of an identity. Throws ESealError (without the identity's
// text) when it is no identity.
std::string AgeRecipientOf(const std::string& identity);
bool IsAgeRecipient(const std::string& text);
// The identities in an identity file as written by age-keygen: one
// "AGE-SECRET-KEY-1…" a line, "#" comments and blank lines skipped. Throws
// ESealError naming the file (never its contents) when a line is no identity,
// the file holds none, or it is larger than an identity file can be.
std::vector<std::string> ReadAgeIdentityFile(const std::string& path);

// The work factor (log2 of scrypt's N) of a new passphrase stanza: about a
// second and 256 MiB, as the age tool chooses it.
constexpr int kAgeScryptWorkFactor = 18;
// The highest work factor opening accepts: 1 GiB of memory. A file asking
// more is refused instead of holding the machine for minutes.
constexpr int kAgeMaxScryptWorkFactor = 20;

// For whom a file is encrypted: a passphrase (one scrypt stanza), or one or
// more recipients.
struct TAgeRecipients {
  std::string passphrase;
  int scryptWorkFactor = kAgeScryptWorkFactor;
  std::vector<std::string> recipients;
};

// What opening a file may use: a passphrase, or identities.
struct TAgeKeys {
  std::string passphrase;
  std::vector<std::string> identities;
  int maxScryptWorkFactor = kAgeMaxScryptWorkFactor;
};

// Encrypts what it is given into the next stage, the header first.
class TAgeEncryptor : public IByteSink {
 public:
  TAgeEncryptor(const TAgeRecipients& recipients, IByteSink& next);
  ~TAgeEncryptor() override;
  void Put(const std::uint8_t* data, std::size_t size) override;
  void Finish() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Decrypts an age file into the next stage, passing on only authenticated
// chunks. `name` is the file the error texts name.
class TAgeDecryptor : public IByteSink {
 public:
  TAgeDecryptor(const TAgeKeys& keys, const std::string& name, IByteSink& next);
  ~TAgeDecryptor() override;
  void Put(const std::uint8_t* data, std::size_t size) override;
  void Finish() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ridola
