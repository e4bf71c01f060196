#include "app/logic/sealed_copy.h"

#include <filesystem>

#include "platform/pump.h"
#include "seal/seal_error.h"

namespace ridola {
namespace {

// Overwrites a secret before its memory is given back.
void Wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

}  // namespace

TSealedCopy SealAndProve(const std::string& source, const std::string& destination, TSealOptions options) {
  TSealedCopy copy;
  copy.report.file = std::filesystem::path(destination).filename().string();
  copy.report.recipients = options.recipients;
  TAgeKeys keys;
  struct Forget {
    TAgeKeys& keys;
    ~Forget() {
      Wipe(keys.passphrase);
      for (std::string& identity : keys.identities) Wipe(identity);
    }
  } forget{keys};
  if (options.versleuteling == TVersleuteling::kWachtwoordzin) {
    keys.passphrase = options.passphrase;
    keys.maxScryptWorkFactor = std::max(options.scryptWorkFactor, kAgeMaxScryptWorkFactor);
  } else if (options.versleuteling == TVersleuteling::kSleutel) {
    TAgeKeyPair check = GenerateAgeKeyPair();
    options.recipients.push_back(check.recipient);
    keys.identities.push_back(std::move(check.identity));
  }
  copy.made = SealFile(source, destination, options);
  TSealResult opened;
  try {
    opened = CheckSealedFile(destination, keys, options.pump);
    if (opened.plainSize != copy.made.plainSize || opened.plainSha256 != copy.made.plainSha256 ||
        opened.encodedSha256 != copy.made.encodedSha256)
      throw ESealError("Gecomprimeerde of versleutelde kopie opent niet tot de back-up: " + destination);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    throw;
  }
  copy.report.compressed = copy.made.format.compressed;
  copy.report.encrypted = copy.made.format.encrypted;
  copy.report.plainSize = copy.made.plainSize;
  copy.report.encodedSize = copy.made.encodedSize;
  copy.report.encodedSha256 = copy.made.encodedSha256;
  copy.report.plainSha256 = opened.plainSha256;
  return copy;
}

TSealedCopy SealAndProveWhilePumping(const std::string& source, const std::string& destination, TSealOptions options,
                                     const std::function<void()>& pump) {
  options.pump = nullptr;
  return RunWhilePumping([&] { return SealAndProve(source, destination, options); }, pump);
}

}  // namespace ridola
