/*
 * Implements the age v1 file format for sealed backups. A random 16-byte file key is wrapped in
 * scrypt or X25519 stanzas, and the header is authenticated by an HMAC keyed from that file key.
 * The payload is cut into 64 KiB chunks, each sealed with ChaCha20-Poly1305 under a key derived
 * from the file key and a random 16-byte nonce. TAgeEncryptor writes the header and nonce to the
 * next sink in its constructor; Put buffers plaintext, and Finish seals the held bytes as the last
 * chunk. TAgeDecryptor is a push parser: Put feeds header lines until the MAC line has been
 * checked, then the nonce, then chunks, and Finish opens the last chunk. Secrets sit in Wiped
 * holders or are cleansed by hand after use.
 */
#include "seal/age.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "common/base64.h"
#include "seal/seal_error.h"

namespace ridola {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;

constexpr std::size_t kFileKeySize = 16;
// Plaintext bytes per chunk; each sealed chunk adds a 16-byte tag on top.
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kNonceSize = 16;
// A header with hundreds of recipients is still far below this.
constexpr std::size_t kMaxHeaderSize = 64 * 1024;
// The identity file is read into a buffer one byte larger than this, so a file that fills the
// buffer is known to be too long.
constexpr std::size_t kMaxIdentityFileSize = 64 * 1024;

const char kVersionLine[] = "age-encryption.org/v1";
const char kVersionPrefix[] = "age-encryption.org/";
const char kIdentityHrp[] = "age-secret-key-";
const char kRecipientHrp[] = "age";

// Wipes a secret when it goes out of scope.
template <typename T>
struct Wiped {
  T value{};
  // Uses OPENSSL_cleanse so the compiler cannot drop the wipe; T must offer data() and size().
  ~Wiped() { OPENSSL_cleanse(value.data(), value.size()); }
};

[[noreturn]] void Fail(const std::string& message) { throw ESealError(message); }

[[noreturn]] void FailCrypto(const char* step) { Fail(std::string("Versleutelfunctie mislukt: ") + step); }

void RandomBytes(std::uint8_t* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) FailCrypto("RAND_bytes");
}

// ---- base64 without padding; decoding accepts canonical text only ----

std::string AgeBase64Encode(const std::uint8_t* data, std::size_t size) {
  // Standard base64 with the padding stripped, so 16 bytes give 24 characters ending in "==" and
  // 22 after stripping.
  std::string text = ridola::Base64Encode(std::string_view(reinterpret_cast<const char*>(data), size));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// The shared decoder is lenient (white space, padding, stray low bits); age
// text is canonical, so only the alphabet is let through and the result must
// encode back to the very same text.
std::optional<Bytes> AgeBase64Decode(std::string_view text) {
  const bool alphabetOnly = std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
  if (!alphabetOnly) return std::nullopt;
  std::string bytes;
  try {
    bytes = ridola::Base64Decode(text);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  Bytes out(bytes.begin(), bytes.end());
  // The round trip rejects any text that the lenient decoder would map to the same bytes, such as
  // one whose last character has nonzero unused low bits.
  if (AgeBase64Encode(out.data(), out.size()) != text) return std::nullopt;
  return out;
}

// ---- Bech32 (checksum over the lower-case text) ----

const char kBech32Charset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// The Bech32 BCH checksum over 5-bit values; the values of a valid string, checksum included, give
// 1.
std::uint32_t Bech32Polymod(const std::vector<std::uint8_t>& values) {
  static const std::uint32_t kGenerator[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t checksum = 1;
  for (std::uint8_t value : values) {
    const std::uint32_t top = checksum >> 25;
    checksum = ((checksum & 0x1ffffff) << 5) ^ value;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) checksum ^= kGenerator[i];
  }
  return checksum;
}

// Expands the human-readable part for the checksum: the high three bits of each character, then a
// 0, then the low five bits of each character.
std::vector<std::uint8_t> Bech32HrpExpand(std::string_view hrp) {
  std::vector<std::uint8_t> out;
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(c) >> 5);
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(c) & 31);
  return out;
}

// Regroups bytes into 5-bit values, most significant bit first, padding the last group with zeros.
// For example, 32 bytes (256 bits) give 52 groups, the last holding 1 data bit and 4 bits of
// padding.
std::string Bech32Encode(std::string_view hrp, const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> groups;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bits = (bits << 8) | data[i];
    count += 8;
    while (count >= 5) {
      count -= 5;
      groups.push_back((bits >> count) & 31);
    }
  }
  if (count > 0) groups.push_back((bits << (5 - count)) & 31);
  std::vector<std::uint8_t> values = Bech32HrpExpand(hrp);
  values.insert(values.end(), groups.begin(), groups.end());
  // Six zero slots stand in for the checksum being computed; the XOR with 1 makes the polymod of
  // the finished string come out as 1.
  values.insert(values.end(), 6, 0);
  const std::uint32_t polymod = Bech32Polymod(values) ^ 1;
  std::string out(hrp);
  out.push_back('1');
  for (std::uint8_t group : groups) out.push_back(kBech32Charset[group]);
  // Writes the 30-bit checksum as six 5-bit characters, highest first.
  for (int i = 0; i < 6; ++i) out.push_back(kBech32Charset[(polymod >> (5 * (5 - i))) & 31]);
  return out;
}

// The data of a Bech32 text whose human-readable part is `hrp` (lower case),
// or nothing.
std::optional<Bytes> Bech32Decode(std::string_view text, std::string_view hrp) {
  bool lower = false, upper = false;
  std::string folded;
  for (char c : text) {
    // Only printable ASCII is accepted. Upper case is folded so the checksum is taken over lower
    // case, and mixed case is refused after the loop.
    if (c < 33 || c > 126) return std::nullopt;
    if (c >= 'a' && c <= 'z') lower = true;
    if (c >= 'A' && c <= 'Z') {
      upper = true;
      c = static_cast<char>(c - 'A' + 'a');
    }
    folded.push_back(c);
  }
  if (lower && upper) return std::nullopt;
  // The separator is the last '1', since the human-readable part may itself contain '1'; at least
  // six checksum characters must follow it.
  const std::size_t separator = folded.rfind('1');
  if (separator == std::string::npos || separator + 7 > folded.size()) return std::nullopt;
  if (std::string_view(folded).substr(0, separator) != hrp) return std::nullopt;
  std::vector<std::uint8_t> values = Bech32HrpExpand(hrp);
  std::vector<std::uint8_t> groups;
  for (std::size_t i = separator + 1; i < folded.size(); ++i) {
    const char* at = std::strchr(kBech32Charset, folded[i]);
    if (!at || !*at) return std::nullopt;
    groups.push_back(static_cast<std::uint8_t>(at - kBech32Charset));
  }
  values.insert(values.end(), groups.begin(), groups.end());
  if (Bech32Polymod(values) != 1) return std::nullopt;
  // Drops the six checksum values before regrouping the data into bytes.
  groups.resize(groups.size() - 6);
  Bytes out;
  std::uint32_t bits = 0;
  int count = 0;
  // Regrouping 52 groups gives 260 bits: 32 bytes with 4 bits left over, which the check below
  // requires to be zero.
  for (std::uint8_t group : groups) {
    bits = (bits << 5) | group;
    count += 5;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  // At most four bits of zero padding.
  if (count >= 5 || (bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

// ---- the primitives, from libcrypto ----

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Derives the public point of a 32-byte X25519 scalar through libcrypto; any failure throws.
Key32 X25519PublicOf(const std::uint8_t* scalar) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar, 32));
  Key32 out{};
  std::size_t length = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != 32) FailCrypto("X25519");
  return out;
}

// The shared secret, or nothing when it is all zeros (a low-order point,
// which libcrypto refuses).
std::optional<Key32> X25519Shared(const std::uint8_t* scalar, const std::uint8_t* point) {
  Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar, 32));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, point, 32));
  if (!own || !peer) FailCrypto("X25519");
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
    FailCrypto("X25519");
  Key32 out{};
  std::size_t length = out.size();
  // A failed derivation returns nothing instead of throwing, so callers can treat the peer point
  // as unusable.
  if (EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != 32) return std::nullopt;
  if (std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  return out;
}

// HKDF with SHA-256 (extract, then expand) to 32 bytes, with `info` as the context label.
Key32 Hkdf(const std::uint8_t* ikm, std::size_t ikmSize, const std::uint8_t* salt, std::size_t saltSize,
           std::string_view info) {
  // The fetched method is freed right after the context is made, since the context keeps its own
  // reference.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) FailCrypto("HKDF");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  EVP_KDF_free(kdf);
  if (!ctx) FailCrypto("HKDF");
  // Room for at most four parameters plus the end marker.
  OSSL_PARAM params[5];
  OSSL_PARAM* p = params;
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm), ikmSize);
  // An empty salt is HMAC's zero key, which is what leaving it out gives.
  if (saltSize > 0)
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt), saltSize);
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  *p = OSSL_PARAM_construct_end();
  Key32 out{};
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) FailCrypto("HKDF");
  return out;
}

Key32 HmacSha256(const Key32& key, const std::uint8_t* data, std::size_t size) {
  Key32 out{};
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, size, out.data(), &length) ||
      length != out.size())
    FailCrypto("HMAC");
  return out;
}

// The salt is the fixed label followed by the 16 random bytes, and scrypt runs with N =
// 2^workFactor, r = 8 and p = 1.
Key32 ScryptKey(const std::string& passphrase, const Bytes& salt, int workFactor) {
  std::string fullSalt = "age-encryption.org/v1/scrypt";
  fullSalt.append(salt.begin(), salt.end());
  // For work factor 18, N is 262,144 and the memory limit is 1024 * 262,146 + 1 MiB, which is
  // 269,486,080 bytes or about 257 MiB.
  const std::uint64_t n = std::uint64_t{1} << workFactor;
  // V is 128 * r * N bytes; B and the rest a little more.
  const std::uint64_t maxMemory = 128 * 8 * (n + 2) + (std::uint64_t{1} << 20);
  Key32 out{};
  if (EVP_PBE_scrypt(passphrase.data(), passphrase.size(), reinterpret_cast<const unsigned char*>(fullSalt.data()),
                     fullSalt.size(), n, 8, 1, maxMemory, out.data(), out.size()) != 1)
    FailCrypto("scrypt");
  return out;
}

// ChaCha20-Poly1305 with one key and a context kept for every chunk.
class Aead {
 public:
  // One cipher context is reused for every Seal and Open; each call fully re-initialises it with
  // the key and the nonce.
  explicit Aead(const Key32& key) : key_(key), ctx_(EVP_CIPHER_CTX_new()) {
    if (!ctx_) FailCrypto("ChaCha20-Poly1305");
  }
  // Wipes the copy of the key; the context itself is freed by its deleter.
  ~Aead() { OPENSSL_cleanse(key_.data(), key_.size()); }

  // Writes size + 16 bytes to out.
  void Seal(const std::uint8_t* nonce, const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    int length = 0, last = 0;
    // No additional data is authenticated; only the nonce tells one chunk from another.
    if (EVP_EncryptInit_ex(ctx_.get(), EVP_chacha20_poly1305(), nullptr, key_.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx_.get(), out, &length, in, static_cast<int>(size)) != 1 ||
        EVP_EncryptFinal_ex(ctx_.get(), out + length, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, out + size) != 1)
      FailCrypto("ChaCha20-Poly1305");
  }

  // Opens size bytes (the tag included) into size - 16 bytes; false when
  // they are not authentic.
  bool Open(const std::uint8_t* nonce, const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    if (size < kTagSize) return false;
    const std::size_t plain = size - kTagSize;
    int length = 0, last = 0;
    // The expected tag is set before Final, which is where authentication is checked. Setup
    // failures throw, while a wrong tag only returns false.
    if (EVP_DecryptInit_ex(ctx_.get(), EVP_chacha20_poly1305(), nullptr, key_.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx_.get(), out, &length, in, static_cast<int>(plain)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, const_cast<std::uint8_t*>(in + plain)) != 1)
      FailCrypto("ChaCha20-Poly1305");
    return EVP_DecryptFinal_ex(ctx_.get(), out + length, &last) == 1;
  }

 private:
  Key32 key_;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx_;
};

// Stanza bodies are sealed with an all-zero 12-byte nonce, and each wrap key seals a single file
// key.
const std::uint8_t kZeroNonce[12] = {};

// The body of a stanza: the file key under the wrap key.
Bytes WrapFileKey(const Key32& wrapKey, const std::uint8_t* fileKey) {
  // The 16-byte file key plus the 16-byte tag make 32 bytes, which BodyLines writes as 43 base64
  // characters on a single line.
  Bytes body(kFileKeySize + kTagSize);
  Aead(wrapKey).Seal(kZeroNonce, fileKey, kFileKeySize, body.data());
  return body;
}

std::optional<std::array<std::uint8_t, kFileKeySize>> OpenStanzaBody(const Key32& wrapKey, const Bytes& body) {
  std::array<std::uint8_t, kFileKeySize> fileKey{};
  if (!Aead(wrapKey).Open(kZeroNonce, body.data(), body.size(), fileKey.data())) return std::nullopt;
  return fileKey;
}

// The HKDF salt is the ephemeral share followed by the recipient's point, 32 bytes each.
Key32 X25519WrapKey(const Key32& shared, const std::uint8_t* share, const std::uint8_t* recipient) {
  std::uint8_t salt[64];
  std::memcpy(salt, share, 32);
  std::memcpy(salt + 32, recipient, 32);
  return Hkdf(shared.data(), shared.size(), salt, sizeof salt, "age-encryption.org/v1/X25519");
}

// A stanza's body as header lines: wrapped at 64 columns, ending with a line
// shorter than that (empty when the last full line ends the text).
std::string BodyLines(const Bytes& body) {
  const std::string text = AgeBase64Encode(body.data(), body.size());
  std::string out;
  std::size_t at = 0;
  // A 43-character body becomes one line. A body of exactly 64 characters gives that line plus an
  // empty one, which is how the reader knows the body ended.
  for (; text.size() - at >= 64; at += 64) out += text.substr(at, 64) + "\n";
  out += text.substr(at) + "\n";
  return out;
}

// The 32 bytes of an X25519 identity, or nothing.
std::optional<Bytes> IdentityScalar(const std::string& identity) {
  // Bech32Decode folds upper-case text before comparing it with the lower-case prefix, so the
  // upper-case identities that GenerateAgeKeyPair writes decode as well.
  std::optional<Bytes> scalar = Bech32Decode(identity, kIdentityHrp);
  if (!scalar || scalar->size() != 32) return std::nullopt;
  return scalar;
}

std::optional<Bytes> RecipientPoint(const std::string& recipient) {
  std::optional<Bytes> point = Bech32Decode(recipient, kRecipientHrp);
  if (!point || point->size() != 32) return std::nullopt;
  return point;
}

void PutText(IByteSink& next, const std::string& text) {
  next.Put(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The STREAM chunk nonce: an 11-byte big-endian counter, then the last flag.
void ChunkNonce(std::uint64_t counter, bool last, std::uint8_t* nonce) {
  std::memset(nonce, 0, 12);
  // The counter bytes fill nonce[10] down to nonce[3], lowest byte at nonce[10]. For example,
  // counter 258 sets nonce[9] = 1 and nonce[10] = 2, and chunk 0 flagged as last is eleven zeros
  // followed by 1.
  for (int i = 10; i >= 3 && counter; --i, counter >>= 8) nonce[i] = static_cast<std::uint8_t>(counter);
  nonce[11] = last ? 1 : 0;
}

// One parsed header stanza: the arguments after "-> " and the decoded body.
struct Stanza {
  std::vector<std::string> args;
  Bytes body;
};

}  // namespace

// ---- key pairs and identity files ----

TAgeKeyPair GenerateAgeKeyPair() {
  // The scalar is wiped when the function returns; only the encoded identity text keeps it.
  Wiped<std::array<std::uint8_t, 32>> scalar;
  RandomBytes(scalar.value.data(), scalar.value.size());
  const Key32 point = X25519PublicOf(scalar.value.data());
  TAgeKeyPair pair;
  pair.identity = Bech32Encode(kIdentityHrp, scalar.value.data(), scalar.value.size());
  // Identities are written in upper case, e.g. AGE-SECRET-KEY-1…, while recipients stay in lower
  // case.
  std::transform(pair.identity.begin(), pair.identity.end(), pair.identity.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  pair.recipient = Bech32Encode(kRecipientHrp, point.data(), point.size());
  return pair;
}

// Decodes the identity, derives its public point, and wipes the decoded scalar before encoding the
// recipient.
std::string AgeRecipientOf(const std::string& identity) {
  std::optional<Bytes> scalar = IdentityScalar(identity);
  if (!scalar) Fail("Ongeldige geheime sleutel (geen AGE-SECRET-KEY-1…)");
  const Key32 point = X25519PublicOf(scalar->data());
  OPENSSL_cleanse(scalar->data(), scalar->size());
  return Bech32Encode(kRecipientHrp, point.data(), point.size());
}

bool IsAgeRecipient(const std::string& text) { return RecipientPoint(text).has_value(); }

// Reads at most 64 KiB + 1 bytes. Lines may end in LF or CRLF, and blank lines and lines starting
// with '#' are skipped. Every other line must be a valid identity, or the whole file fails with an
// error naming the line number rather than its content.
std::vector<std::string> ReadAgeIdentityFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("Sleutelbestand niet gevonden: " + path);
  std::string text(kMaxIdentityFileSize + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxIdentityFileSize) Fail("Sleutelbestand is te groot: " + path);
  std::vector<std::string> identities;
  std::size_t at = 0;
  int lineNumber = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!IdentityScalar(line))
      Fail("Geen geheime sleutel op regel " + std::to_string(lineNumber) + " van het sleutelbestand: " + path);
    identities.push_back(std::move(line));
  }
  // The raw file text holds the secrets too, so it is wiped once the identities have been copied
  // out.
  OPENSSL_cleanse(text.data(), text.size());
  if (identities.empty()) Fail("Geen geheime sleutel in het sleutelbestand: " + path);
  return identities;
}

// ---- encryption ----

struct TAgeEncryptor::State {
  IByteSink* next = nullptr;
  std::unique_ptr<Aead> payload;
  // The chunk index for ChunkNonce, incremented with each sealed chunk.
  std::uint64_t counter = 0;
  Bytes chunk;  // plaintext waiting: a full chunk is held until more follows
  // Holds one sealed chunk; sized once for a full chunk plus its tag.
  Bytes sealed;
};

// Exactly one of a passphrase or a list of recipients is accepted, and scrypt work factors must
// lie between 1 and 30.
TAgeEncryptor::TAgeEncryptor(const TAgeRecipients& recipients, IByteSink& next) : state_(new State) {
  state_->next = &next;
  const bool passphrase = !recipients.passphrase.empty();
  if (passphrase && !recipients.recipients.empty())
    Fail("Versleutel met een wachtwoordzin of met sleutels, niet met beide");
  if (!passphrase && recipients.recipients.empty()) Fail("Geen wachtwoordzin of sleutel om mee te versleutelen");
  if (passphrase && (recipients.scryptWorkFactor < 1 || recipients.scryptWorkFactor > 30))
    Fail("Ongeldige werkfactor voor de wachtwoordzin: " + std::to_string(recipients.scryptWorkFactor));
  std::vector<Bytes> points;
  for (const std::string& recipient : recipients.recipients) {
    std::optional<Bytes> point = RecipientPoint(recipient);
    // By its place, not its text: a secret key pasted in the wrong field
    // must not reach a log line or a mail.
    if (!point) Fail("Ongeldige ontvanger nummer " + std::to_string(points.size() + 1) + " (geen age1…)");
    points.push_back(std::move(*point));
  }

  // A fresh file key for each stream; every stanza wraps this same key.
  Wiped<std::array<std::uint8_t, kFileKeySize>> fileKey;
  RandomBytes(fileKey.value.data(), fileKey.value.size());
  std::string header = std::string(kVersionLine) + "\n";
  if (passphrase) {
    Bytes salt(16);
    RandomBytes(salt.data(), salt.size());
    Wiped<Key32> wrapKey;
    wrapKey.value = ScryptKey(recipients.passphrase, salt, recipients.scryptWorkFactor);
    header += "-> scrypt " + AgeBase64Encode(salt.data(), salt.size()) + " " +
              std::to_string(recipients.scryptWorkFactor) + "\n";
    header += BodyLines(WrapFileKey(wrapKey.value, fileKey.value.data()));
  }
  for (const Bytes& point : points) {
    Wiped<std::array<std::uint8_t, 32>> ephemeral;
    RandomBytes(ephemeral.value.data(), ephemeral.value.size());
    const Key32 share = X25519PublicOf(ephemeral.value.data());
    const std::optional<Key32> shared = X25519Shared(ephemeral.value.data(), point.data());
    if (!shared) Fail("Ongeldige ontvanger (geen bruikbare sleutel)");
    Wiped<Key32> wrapKey;
    wrapKey.value = X25519WrapKey(*shared, share.data(), point.data());
    header += "-> X25519 " + AgeBase64Encode(share.data(), share.size()) + "\n";
    header += BodyLines(WrapFileKey(wrapKey.value, fileKey.value.data()));
  }
  // The MAC covers the header up to and including "---", but not the space and MAC that follow,
  // which is the span OpenHeader recomputes.
  header += "---";
  Wiped<Key32> macKey;
  // HKDF with an empty salt and the label "header" gives the MAC key; the payload key below uses
  // the nonce as salt and the label "payload".
  macKey.value = Hkdf(fileKey.value.data(), fileKey.value.size(), nullptr, 0, "header");
  const Key32 mac = HmacSha256(macKey.value, reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
  header += " " + AgeBase64Encode(mac.data(), mac.size()) + "\n";

  std::uint8_t nonce[kNonceSize];
  RandomBytes(nonce, sizeof nonce);
  Wiped<Key32> payloadKey;
  payloadKey.value = Hkdf(fileKey.value.data(), fileKey.value.size(), nonce, sizeof nonce, "payload");
  state_->payload = std::make_unique<Aead>(payloadKey.value);
  state_->chunk.reserve(kChunkSize);
  state_->sealed.resize(kChunkSize + kTagSize);
  // The header and nonce are written before any payload, so the next sink has them even if no Put
  // follows.
  PutText(next, header);
  next.Put(nonce, sizeof nonce);
}

TAgeEncryptor::~TAgeEncryptor() = default;

// Copies bytes into the held chunk and seals a full chunk only when more bytes arrive. This leaves
// the final chunk, even a full one, for Finish to mark as last. For example, putting exactly
// 65,536 bytes seals nothing yet.
void TAgeEncryptor::Put(const std::uint8_t* data, std::size_t size) {
  State& s = *state_;
  while (size > 0) {
    if (s.chunk.size() == kChunkSize) {
      // More follows, so the held chunk is not the last one.
      std::uint8_t nonce[12];
      ChunkNonce(s.counter++, false, nonce);
      s.payload->Seal(nonce, s.chunk.data(), s.chunk.size(), s.sealed.data());
      s.next->Put(s.sealed.data(), kChunkSize + kTagSize);
      s.chunk.clear();
    }
    const std::size_t take = std::min(size, kChunkSize - s.chunk.size());
    s.chunk.insert(s.chunk.end(), data, data + take);
    data += take;
    size -= take;
  }
}

// Seals whatever is held with the last flag set; after no Put at all, that is an empty chunk
// consisting of just its 16-byte tag.
void TAgeEncryptor::Finish() {
  State& s = *state_;
  std::uint8_t nonce[12];
  ChunkNonce(s.counter++, true, nonce);
  s.payload->Seal(nonce, s.chunk.data(), s.chunk.size(), s.sealed.data());
  s.next->Put(s.sealed.data(), s.chunk.size() + kTagSize);
  // The plaintext is wiped before the buffer is cleared.
  OPENSSL_cleanse(s.chunk.data(), s.chunk.size());
  s.chunk.clear();
  s.next->Finish();
}

// ---- decryption ----

struct TAgeDecryptor::State {
  // Copies of the caller's keys, wiped in the destructor.
  TAgeKeys keys;
  std::string name;
  IByteSink* next = nullptr;
  bool headerDone = false;
  // The raw header bytes received so far; lineStart marks where the line still being received
  // begins.
  std::string header;
  std::size_t lineStart = 0;
  Bytes keyAndNonce;  // the file key, then the payload nonce as it arrives
  std::unique_ptr<Aead> payload;
  std::uint64_t counter = 0;
  Bytes chunk;  // ciphertext waiting: a full chunk is opened once more follows
  // The plaintext of one opened chunk, sized for a full chunk.
  Bytes opened;

  [[noreturn]] void Damaged(const std::string& what) { Fail(what + ": " + name); }
  [[noreturn]] void HeaderDamaged() { Damaged("Kop van de versleutelde back-up is beschadigd"); }

  void TakeHeaderBytes(const std::uint8_t*& data, std::size_t& size);
  void OpenHeader(std::size_t macLineStart);
  std::array<std::uint8_t, kFileKeySize> UnwrapFileKey(const std::vector<Stanza>& stanzas);
  void TakePayloadBytes(const std::uint8_t* data, std::size_t size);
  void OpenChunk(bool last);
};

// Nothing is read here; the header is parsed as Put delivers bytes.
TAgeDecryptor::TAgeDecryptor(const TAgeKeys& keys, const std::string& name, IByteSink& next) : state_(new State) {
  state_->keys = keys;
  state_->name = name;
  state_->next = &next;
}

// Wipes the copied passphrase, the identities and any file key still waiting for its nonce.
TAgeDecryptor::~TAgeDecryptor() {
  OPENSSL_cleanse(state_->keys.passphrase.data(), state_->keys.passphrase.size());
  for (std::string& identity : state_->keys.identities) OPENSSL_cleanse(identity.data(), identity.size());
  OPENSSL_cleanse(state_->keyAndNonce.data(), state_->keyAndNonce.size());
}

// Appends header bytes one line at a time and stops right after the MAC line's newline. It leaves
// data and size pointing at the payload so that Put can pass the rest on.
void TAgeDecryptor::State::TakeHeaderBytes(const std::uint8_t*& data, std::size_t& size) {
  while (size > 0 && !headerDone) {
    const std::uint8_t* newline = static_cast<const std::uint8_t*>(std::memchr(data, '\n', size));
    const std::size_t take = newline ? static_cast<std::size_t>(newline - data) + 1 : size;
    const std::size_t prefixLength = sizeof kVersionPrefix - 1;
    // Until 19 bytes have arrived, each piece is compared with "age-encryption.org/", so input
    // that is not age fails at once rather than after 64 KiB.
    if (header.size() < prefixLength &&
        std::memcmp(data, kVersionPrefix + header.size(), std::min(take, prefixLength - header.size())) != 0)
      Damaged("Geen versleutelde back-up (age)");
    // The header, including any partial line, is capped at kMaxHeaderSize.
    if (header.size() + take > kMaxHeaderSize) HeaderDamaged();
    header.append(reinterpret_cast<const char*>(data), take);
    data += take;
    size -= take;
    if (!newline) return;
    // A whole line: the MAC line ends the header.
    const std::size_t start = lineStart;
    lineStart = header.size();
    // Stanza lines start with "-> " and bodies are base64, which has no '-', so only the MAC line
    // can begin with "---".
    if (header.compare(start, 3, "---") == 0) OpenHeader(start);
  }
}

// Parses the version line and the stanzas and checks the form of the MAC line. It then unwraps the
// file key with the caller's keys, and only after that verifies the MAC over the header up to and
// including "---".
void TAgeDecryptor::State::OpenHeader(std::size_t macLineStart) {
  // The lines before the MAC line: the version, then the stanzas.
  std::vector<std::string_view> lines;
  std::string_view rest(header.data(), macLineStart);
  // Every line before macLineStart ends in '\n', so find never returns npos here.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  if (lines.empty()) HeaderDamaged();
  if (lines[0] != kVersionLine) Damaged("Onbekende versie van de versleutelde back-up");
  std::vector<Stanza> stanzas;
  // Each stanza is an argument line followed by body lines; the body ends at its first line
  // shorter than 64 characters, which may be empty.
  for (std::size_t i = 1; i < lines.size();) {
    const std::string_view argLine = lines[i++];
    if (argLine.substr(0, 3) != "-> ") HeaderDamaged();
    Stanza stanza;
    std::string_view args = argLine.substr(3);
    for (;;) {
      const std::size_t space = args.find(' ');
      const std::string_view arg = args.substr(0, space);
      // Arguments must be non-empty printable ASCII, so a double or trailing space counts as
      // damage.
      if (arg.empty() || !std::all_of(arg.begin(), arg.end(), [](char c) { return c >= 33 && c <= 126; }))
        HeaderDamaged();
      stanza.args.emplace_back(arg);
      if (space == std::string_view::npos) break;
      args.remove_prefix(space + 1);
    }
    std::string body;
    for (;;) {
      if (i >= lines.size()) HeaderDamaged();
      const std::string_view line = lines[i++];
      if (line.size() > 64) HeaderDamaged();
      body.append(line);
      if (line.size() < 64) break;
    }
    std::optional<Bytes> decoded = AgeBase64Decode(body);
    if (!decoded) HeaderDamaged();
    stanza.body = std::move(*decoded);
    stanzas.push_back(std::move(stanza));
  }
  if (stanzas.empty()) HeaderDamaged();
  // The MAC line: "--- " and 43 base64 characters.
  const std::string_view macLine(header.data() + macLineStart, header.size() - macLineStart - 1);
  // 43 characters are the unpadded base64 of the 32-byte HMAC.
  if (macLine.size() != 4 + 43 || macLine.substr(0, 4) != "--- ") HeaderDamaged();
  const std::optional<Bytes> mac = AgeBase64Decode(macLine.substr(4));
  if (!mac || mac->size() != 32) HeaderDamaged();

  Wiped<std::array<std::uint8_t, kFileKeySize>> fileKey;
  // Unwrapping comes first because the MAC key derives from the file key, so a wrong passphrase or
  // key is reported as such rather than as a damaged header.
  fileKey.value = UnwrapFileKey(stanzas);
  Wiped<Key32> macKey;
  macKey.value = Hkdf(fileKey.value.data(), fileKey.value.size(), nullptr, 0, "header");
  const Key32 expected =
      HmacSha256(macKey.value, reinterpret_cast<const std::uint8_t*>(header.data()), macLineStart + 3);
  // Compares the 32 bytes in constant time.
  if (CRYPTO_memcmp(expected.data(), mac->data(), expected.size()) != 0) HeaderDamaged();
  headerDone = true;
  // The payload key needs the nonce, which follows.
  keyAndNonce.assign(fileKey.value.begin(), fileKey.value.end());
}

// Either opens the single scrypt stanza with the passphrase, or tries every identity against every
// X25519 stanza and returns the first file key that authenticates; every other outcome throws.
std::array<std::uint8_t, kFileKeySize> TAgeDecryptor::State::UnwrapFileKey(const std::vector<Stanza>& stanzas) {
  const auto isScrypt = [](const Stanza& s) { return s.args[0] == "scrypt"; };
  const bool scrypt = std::any_of(stanzas.begin(), stanzas.end(), isScrypt);
  // A passphrase file has its one stanza alone, or anyone could add a
  // recipient to it unnoticed.
  if (scrypt && stanzas.size() != 1) HeaderDamaged();
  if (scrypt) {
    const Stanza& stanza = *std::find_if(stanzas.begin(), stanzas.end(), isScrypt);
    if (stanza.args.size() != 3 || stanza.body.size() != kFileKeySize + kTagSize) HeaderDamaged();
    const std::optional<Bytes> salt = AgeBase64Decode(stanza.args[1]);
    if (!salt || salt->size() != 16) HeaderDamaged();
    const std::string& factor = stanza.args[2];
    // The work factor must be one or two decimal digits without a leading zero, so 1 to 99, and
    // stoi can then neither fail nor overflow.
    if (factor.empty() || factor.size() > 2 || factor[0] < '1' || factor[0] > '9' ||
        !std::all_of(factor.begin(), factor.end(), [](char c) { return c >= '0' && c <= '9'; }))
      HeaderDamaged();
    const int workFactor = std::stoi(factor);
    if (keys.passphrase.empty()) Damaged("Versleutelde back-up vraagt een wachtwoordzin, geen sleutel");
    // A factor above the caller's limit is refused before scrypt runs, since scrypt's memory and
    // time double with each step.
    if (workFactor > keys.maxScryptWorkFactor)
      Damaged("Werkfactor " + factor + " van de wachtwoordzin is te hoog (hoogstens " +
              std::to_string(keys.maxScryptWorkFactor) + ")");
    Wiped<Key32> wrapKey;
    wrapKey.value = ScryptKey(keys.passphrase, *salt, workFactor);
    const auto fileKey = OpenStanzaBody(wrapKey.value, stanza.body);
    if (!fileKey) Damaged("Wachtwoordzin past niet bij de versleutelde back-up");
    return *fileKey;
  }
  // X25519 stanzas are checked whole before any is tried; other types are
  // someone else's and are passed over.
  for (const Stanza& stanza : stanzas) {
    if (stanza.args[0] != "X25519") continue;
    if (stanza.args.size() != 2 || stanza.body.size() != kFileKeySize + kTagSize) HeaderDamaged();
    const std::optional<Bytes> share = AgeBase64Decode(stanza.args[1]);
    if (!share || share->size() != 32) HeaderDamaged();
  }
  if (keys.identities.empty()) Damaged("Versleutelde back-up vraagt een sleutel, geen wachtwoordzin");
  for (const std::string& identity : keys.identities) {
    std::optional<Bytes> scalar = IdentityScalar(identity);
    if (!scalar) Fail("Ongeldige geheime sleutel (geen AGE-SECRET-KEY-1…)");
    const Key32 own = X25519PublicOf(scalar->data());
    for (const Stanza& stanza : stanzas) {
      if (stanza.args[0] != "X25519") continue;
      // Dereferenced without a check, because the loop above already decoded and sized every
      // X25519 share.
      const Bytes share = *AgeBase64Decode(stanza.args[1]);
      Wiped<Key32> shared;
      const std::optional<Key32> secret = X25519Shared(scalar->data(), share.data());
      // A share that yields the all-zero secret counts as header damage, not as a key mismatch.
      if (!secret) {
        OPENSSL_cleanse(scalar->data(), scalar->size());
        HeaderDamaged();
      }
      shared.value = *secret;
      Wiped<Key32> wrapKey;
      wrapKey.value = X25519WrapKey(shared.value, share.data(), own.data());
      // A body that fails to authenticate only means this identity is not the stanza's recipient,
      // so the next pair is tried.
      if (const auto fileKey = OpenStanzaBody(wrapKey.value, stanza.body)) {
        OPENSSL_cleanse(scalar->data(), scalar->size());
        return *fileKey;
      }
    }
    OPENSSL_cleanse(scalar->data(), scalar->size());
  }
  Damaged("Sleutel past niet bij de versleutelde back-up");
}

// Opens the held chunk under the current counter and passes its plaintext on. When opening fails,
// it tells a cut-off file from damage by retrying a full last chunk as a middle one.
void TAgeDecryptor::State::OpenChunk(bool last) {
  std::uint8_t chunkNonce[12];
  ChunkNonce(counter, last, chunkNonce);
  const std::size_t plain = chunk.size() - kTagSize;
  if (!payload->Open(chunkNonce, chunk.data(), chunk.size(), opened.data())) {
    if (!last) Damaged("Versleutelde back-up is beschadigd");
    // A whole chunk that opens as a middle one: the file was cut there.
    ChunkNonce(counter, false, chunkNonce);
    if (chunk.size() == kChunkSize + kTagSize && payload->Open(chunkNonce, chunk.data(), chunk.size(), opened.data()))
      Damaged("Versleutelde back-up is onvolledig");
    Damaged("Versleutelde back-up is beschadigd of onvolledig");
  }
  // Only an empty file ends in an empty chunk.
  if (last && plain == 0 && counter > 0) Damaged("Versleutelde back-up is beschadigd");
  ++counter;
  chunk.clear();
  next->Put(opened.data(), plain);
}

// First collects the 16-byte payload nonce after the file key, derives the payload key and wipes
// both. From then on it buffers ciphertext and opens a full chunk only once another byte arrives,
// so Finish can open the true last chunk with the last flag.
void TAgeDecryptor::State::TakePayloadBytes(const std::uint8_t* data, std::size_t size) {
  if (!payload) {
    // keyAndNonce already holds the 16-byte file key, so this takes at most 16 more bytes.
    const std::size_t take = std::min(size, kFileKeySize + kNonceSize - keyAndNonce.size());
    keyAndNonce.insert(keyAndNonce.end(), data, data + take);
    data += take;
    size -= take;
    if (keyAndNonce.size() < kFileKeySize + kNonceSize) return;
    Wiped<Key32> payloadKey;
    payloadKey.value = Hkdf(keyAndNonce.data(), kFileKeySize, keyAndNonce.data() + kFileKeySize, kNonceSize, "payload");
    OPENSSL_cleanse(keyAndNonce.data(), keyAndNonce.size());
    payload = std::make_unique<Aead>(payloadKey.value);
    chunk.reserve(kChunkSize + kTagSize);
    opened.resize(kChunkSize);
  }
  while (size > 0) {
    if (chunk.size() == kChunkSize + kTagSize) OpenChunk(false);
    // For example, 65,552 bytes (a full chunk plus its tag) fill the buffer exactly and stay held
    // until more arrive.
    const std::size_t take = std::min(size, kChunkSize + kTagSize - chunk.size());
    chunk.insert(chunk.end(), data, data + take);
    data += take;
    size -= take;
  }
}

// Header bytes go first; whatever follows the MAC line in the same call goes straight on to the
// payload.
void TAgeDecryptor::Put(const std::uint8_t* data, std::size_t size) {
  State& s = *state_;
  if (!s.headerDone) s.TakeHeaderBytes(data, size);
  if (s.headerDone && size > 0) s.TakePayloadBytes(data, size);
}

// Fails when the stream stopped in the header, in the nonce or before any chunk byte; otherwise
// the held chunk is opened as the last one.
void TAgeDecryptor::Finish() {
  State& s = *state_;
  // What arrived so far was the start of an age file, or it would have failed.
  if (!s.headerDone || !s.payload || s.chunk.empty()) s.Damaged("Versleutelde back-up is onvolledig");
  s.OpenChunk(true);
  s.next->Finish();
}

}  // namespace ridola
