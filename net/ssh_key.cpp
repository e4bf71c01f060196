#include "net/ssh_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "common/base64.h"

namespace ridola {
namespace {

constexpr const char* kKeyType = "ssh-ed25519";

// SSH's wire forms: a 32-bit big-endian number, a string with its length.
void PutNumber(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}
void PutString(std::string& out, const std::string& bytes) {
  PutNumber(out, static_cast<std::uint32_t>(bytes.size()));
  out += bytes;
}

// Wipes what it holds of the secret key when it goes.
struct Secret {
  std::string bytes;
  ~Secret() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Writes the text under a temporary name beside `path` with `mode`, then
// renames it over `path`.
void WriteReplacing(const std::string& path, const std::string& text, mode_t mode) {
  const std::string temporary = path + ".nieuw";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) Fail("Cannot write", path);
  // The mode asked for, whatever the umask left of it.
  bool ok = ::fchmod(fd, mode) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    errno = error;
    Fail("Cannot write", path);
  }
}

}  // namespace

TSshKeyPair NewSshKeyPair(const std::string& comment) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                      &EVP_PKEY_CTX_free);
  EVP_PKEY* made = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1)
    throw std::runtime_error("Cannot make an Ed25519 key");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(made, &EVP_PKEY_free);
  std::string publicKey(32, '\0');
  Secret seed;
  seed.bytes.assign(32, '\0');
  std::size_t publicLength = publicKey.size(), seedLength = seed.bytes.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()), &publicLength) != 1 ||
      EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.bytes.data()), &seedLength) != 1 ||
      publicLength != 32 || seedLength != 32)
    throw std::runtime_error("Cannot read the new Ed25519 key");

  std::string publicBlob;
  PutString(publicBlob, kKeyType);
  PutString(publicBlob, publicKey);

  // OpenSSH's private key format, unencrypted: a check number twice, then
  // the key (its secret half is the seed followed by the public key), its
  // comment, and padding to the cipher block of 8.
  std::uint32_t check = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) != 1)
    throw std::runtime_error("Cannot make an Ed25519 key: no random numbers");
  Secret inner;
  PutNumber(inner.bytes, check);
  PutNumber(inner.bytes, check);
  PutString(inner.bytes, kKeyType);
  PutString(inner.bytes, publicKey);
  Secret secret;
  secret.bytes = seed.bytes + publicKey;
  PutString(inner.bytes, secret.bytes);
  PutString(inner.bytes, comment);
  for (char pad = 1; inner.bytes.size() % 8 != 0; ++pad) inner.bytes += pad;

  Secret whole;
  whole.bytes = std::string("openssh-key-v1", 15);  // with its closing NUL
  PutString(whole.bytes, "none");                   // cipher
  PutString(whole.bytes, "none");                   // key derivation
  PutString(whole.bytes, "");                       // its options
  PutNumber(whole.bytes, 1);                        // one key
  PutString(whole.bytes, publicBlob);
  PutString(whole.bytes, inner.bytes);

  Secret encoded;
  encoded.bytes = Base64Encode(whole.bytes);
  TSshKeyPair pair;
  pair.privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t at = 0; at < encoded.bytes.size(); at += 70) pair.privateKey += encoded.bytes.substr(at, 70) + "\n";
  pair.privateKey += "-----END OPENSSH PRIVATE KEY-----\n";
  pair.publicKey = std::string(kKeyType) + " " + Base64Encode(publicBlob) + (comment.empty() ? "" : " " + comment);
  return pair;
}

void SaveSshKeyPair(const TSshKeyPair& pair, const std::string& path) {
  WriteReplacing(path, pair.privateKey, 0600);
  WriteReplacing(path + ".pub", pair.publicKey + "\n", 0644);
}

std::string SavedSshPublicKey(const std::string& path) {
  std::ifstream in(path + ".pub");
  std::string line;
  // One line of a few hundred bytes at most; a longer one is not ours.
  if (!std::getline(in, line) || line.size() > 4096) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace ridola
