#include "common/digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>
#include <variant>

#include "common/hashes.h"

namespace ridola {
namespace {

// libcrypto's SHA-256 context, freed on every path.
struct Sha256 {
  Sha256() : context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 is not available");
  }
  ~Sha256() { EVP_MD_CTX_free(context); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  EVP_MD_CTX* context;
};

}  // namespace

struct TDigest::State {
  std::variant<std::monostate, Sha1, Md5, Crc32> own;
  std::unique_ptr<Sha256> sha256;
};

const char* HashAlgorithmName(THashAlgorithm algorithm) {
  switch (algorithm) {
    case THashAlgorithm::kSha256: return "SHA-256";
    case THashAlgorithm::kSha1: return "SHA-1";
    case THashAlgorithm::kMd5: return "MD5";
    case THashAlgorithm::kCrc32: return "CRC-32";
  }
  return "";
}

std::size_t HashHexLength(THashAlgorithm algorithm) {
  switch (algorithm) {
    case THashAlgorithm::kSha256: return 64;
    case THashAlgorithm::kSha1: return 40;
    case THashAlgorithm::kMd5: return 32;
    case THashAlgorithm::kCrc32: return 8;
  }
  return 0;
}

TDigest::TDigest(THashAlgorithm algorithm) : algorithm_(algorithm), state_(std::make_unique<State>()) {
  switch (algorithm) {
    case THashAlgorithm::kSha256: state_->sha256 = std::make_unique<Sha256>(); break;
    case THashAlgorithm::kSha1: state_->own.emplace<Sha1>(); break;
    case THashAlgorithm::kMd5: state_->own.emplace<Md5>(); break;
    case THashAlgorithm::kCrc32: state_->own.emplace<Crc32>(); break;
  }
}

TDigest::~TDigest() = default;
TDigest::TDigest(TDigest&&) noexcept = default;
TDigest& TDigest::operator=(TDigest&&) noexcept = default;

void TDigest::Update(const void* data, std::size_t length) {
  if (state_->sha256) {
    EVP_DigestUpdate(state_->sha256->context, data, length);
    return;
  }
  std::visit(
      [&](auto& hash) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(hash)>, std::monostate>) hash.Update(data, length);
      },
      state_->own);
}

std::string TDigest::FinishHex() {
  if (state_->sha256) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->sha256->context, value, &length);
    EVP_DigestInit_ex(state_->sha256->context, EVP_sha256(), nullptr);
    return ToHex(value, length, false);
  }
  if (auto* crc = std::get_if<Crc32>(&state_->own)) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc->Value()));
    crc->Reset();
    return text;
  }
  if (auto* sha1 = std::get_if<Sha1>(&state_->own)) return ToHex(sha1->Finish(), false);
  return ToHex(std::get<Md5>(state_->own).Finish(), false);
}

std::string TDigest::HexOf(THashAlgorithm algorithm, std::string_view bytes) {
  TDigest digest(algorithm);
  digest.Update(bytes.data(), bytes.size());
  return digest.FinishHex();
}

}  // namespace ridola
