#include "app/logic/seal_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/text.h"
#include "seal/seal_error.h"

namespace ridola {

const char* const kCompressieKeuzes[3] = {"Geen", "Snel", "Sterk"};
const char* const kVersleutelingKeuzes[3] = {"Geen", "Wachtwoordzin", "Sleutel"};

std::vector<std::string> AgeRecipientsOf(const std::string& text) {
  std::vector<std::string> recipients;
  std::string word;
  auto take = [&] {
    if (word.empty()) return;
    if (!IsAgeRecipient(word))
      throw ESealError("Publieke sleutel nummer " + std::to_string(recipients.size() + 1) + " is geen age1...-sleutel");
    recipients.push_back(std::move(word));
    word.clear();
  };
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';')
      take();
    else
      word += c;
  }
  take();
  if (recipients.empty()) throw ESealError("Geen publieke sleutel (age1...) ingesteld voor de versleuteling");
  return recipients;
}

TSealOptions SealOptionsOf(const TSealSettings& settings) {
  TSealOptions options;
  switch (settings.compressie) {
    case 1: options.compressie = TCompressie::kSnel; break;
    case 2: options.compressie = TCompressie::kSterk; break;
    default: options.compressie = TCompressie::kGeen; break;
  }
  switch (settings.versleuteling) {
    case 1:
      if (settings.wachtwoordzin.empty()) throw ESealError("Geen wachtwoordzin ingesteld voor de versleuteling");
      options.versleuteling = TVersleuteling::kWachtwoordzin;
      options.passphrase = settings.wachtwoordzin;
      break;
    case 2:
      options.versleuteling = TVersleuteling::kSleutel;
      options.recipients = AgeRecipientsOf(settings.sleutels);
      break;
    default: options.versleuteling = TVersleuteling::kGeen; break;
  }
  return options;
}

bool SealsAnything(const TSealSettings& settings) {
  return (settings.compressie == 1 || settings.compressie == 2) ||
         (settings.versleuteling == 1 || settings.versleuteling == 2);
}

std::optional<std::string> PublicKeysOnly(const std::string& text) {
  static const std::string kSecretPrefix = "AGE-SECRET-KEY-1";
  std::string out;
  bool replaced = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of(" \t\r\n,;", at);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    const std::string word = text.substr(at, stop - at);
    if (StartsWithNoCase(word, kSecretPrefix)) {
      // A damaged one is dropped: it is of no use as a public key either.
      try {
        out += AgeRecipientOf(word);
      } catch (const ESealError&) {
      }
      replaced = true;
    } else {
      out += word;
    }
    if (end == std::string::npos) break;
    out += text[end];
    at = end + 1;
  }
  if (!replaced) return std::nullopt;
  return out;
}

void WriteAgeIdentityFile(const std::string& path, const TAgeKeyPair& pair, const std::string& created) {
  const std::string partial = path + ".kopie";
  auto fail = [&](int error) {
    ::unlink(partial.c_str());
    throw std::runtime_error("Sleutelbestand niet geschreven: " + path + " (" + std::strerror(error) + ")");
  };
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Sleutelbestand niet geschreven: " + path + " (" + std::strerror(errno) + ")");
  std::string text = "# created: " + created + "\n# public key: " + pair.recipient + "\n" + pair.identity + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      const int error = errno;
      ::close(fd);
      fail(error);
    }
    done += static_cast<std::size_t>(put);
  }
  std::fill(text.begin(), text.end(), '\0');
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    fail(error);
  }
  if (::close(fd) != 0) fail(errno);
  if (::rename(partial.c_str(), path.c_str()) != 0) fail(errno);
}

}  // namespace ridola
