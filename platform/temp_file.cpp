#include "platform/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace ridola {
namespace {

constexpr std::string_view kLettersAndDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kLetterCount = 6;
// As many names as a folder full of leftovers may make us try before giving up.
constexpr unsigned kLetterTries = 1000;

unsigned RandomNumber() {
  static thread_local std::mt19937 random{std::random_device{}()};
  return static_cast<unsigned>(random());
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool IsLetterOrDigit(char c) { return kLettersAndDigits.find(c) != std::string_view::npos; }

// The candidate name number `attempt` of one call.
std::string Candidate(UniquePart part, unsigned start, unsigned attempt) {
  if (part == UniquePart::kHexNumber) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", (start + attempt) & 0xFFFF);
    return hex;
  }
  std::string letters(kLetterCount, '0');
  for (char& c : letters) c = kLettersAndDigits[RandomNumber() % kLettersAndDigits.size()];
  return letters;
}

}  // namespace

std::string TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp && *tmp ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

NewFile CreateUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                         UniquePart part) {
  const unsigned tries = part == UniquePart::kHexNumber ? 0x10000 : kLetterTries;
  const unsigned start = RandomNumber() & 0xFFFF;
  NewFile file;
  for (unsigned attempt = 0; attempt < tries; ++attempt) {
    file.path = folder + prefix + Candidate(part, start, attempt) + suffix;
    file.fd = ::open(file.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file.fd >= 0) return file;
    if (errno != EEXIST) break;
  }
  file.error = errno;
  file.path.clear();
  return file;
}

bool IsUniqueFileName(std::string_view name, std::string_view prefix, std::string_view suffix, UniquePart part) {
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  const std::string_view unique = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (part == UniquePart::kHexNumber) {
    if (unique.size() > 4) return false;
    for (char c : unique)
      if (!IsHexDigit(c)) return false;
    return true;
  }
  if (unique.size() != kLetterCount) return false;
  for (char c : unique)
    if (!IsLetterOrDigit(c)) return false;
  return true;
}

}  // namespace ridola
