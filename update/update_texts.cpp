/*
 * Formats sizes and durations, compares dotted versions, derives a program's listed name and
 * computes a file's checksum text, for the update check and the download. Size texts use integer
 * division and a thousands separator, taken from the regional settings unless one is passed in.
 * Versions are split at dots into fields, and the fields are compared pairwise. Checksums stream
 * the file in 256 KiB chunks through the one selected hash.
 */
#include "update/update_texts.h"

#include <clocale>
#include <fstream>
#include <vector>

#include "common/hashes.h"
#include "platform/regional_settings.h"
#include "update/receive_stream.h"

namespace ridola {
namespace {

constexpr int64_t kKB = 1024, kMB = 1024 * 1024, kGB = 1024 * 1024 * 1024;

// "#,###": grouped by three, no decimals.
std::string Grouped(int64_t value, const std::string& separator) {
  const bool negative = value < 0;
  // Negation is done in unsigned arithmetic, so INT64_MIN also gets its magnitude.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before each digit that has a multiple of three digits after it: 1234567
    // with "." becomes "1.234.567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<std::string> Fields(const std::string& version) {
  std::vector<std::string> fields;
  if (version.empty()) return fields;
  std::size_t start = 0;
  for (;;) {
    // Each dot ends a field, so "1..2" gives an empty middle field and "1." ends with one. An
    // empty version gives no fields at all.
    auto dot = version.find('.', start);
    fields.push_back(version.substr(start, dot - start));
    if (dot == std::string::npos) return fields;
    start = dot + 1;
  }
}

}  // namespace

// The comparisons are strict, so in Auto mode 1024 bytes stays "1.024 B" (with "." as the
// separator), and 1025 bytes becomes "1 KB".
std::string FileSizeText(int64_t count, TAppUpdateFileSizeUnit unit, const std::string& sep) {
  switch (unit) {
    case TAppUpdateFileSizeUnit::Auto:
      if (count > kGB) return Grouped(count / kGB, sep) + " GB";
      if (count > kMB) return Grouped(count / kMB, sep) + " MB";
      if (count > kKB) return Grouped(count / kKB, sep) + " KB";
      return count == 0 ? "0 B" : Grouped(count, sep) + " B";
    case TAppUpdateFileSizeUnit::Bytes: return count == 0 ? "0 B" : Grouped(count, sep) + " B";
    case TAppUpdateFileSizeUnit::KiloBytes:
      // Any count from 1 byte up to one unit shows as 1 of that unit, never as 0.
      return count == 0 ? "0 KB" : count < kKB ? "1 KB" : Grouped(count / kKB, sep) + " KB";
    case TAppUpdateFileSizeUnit::MegaBytes:
      return count == 0 ? "0 MB" : count < kMB ? "1 MB" : Grouped(count / kMB, sep) + " MB";
    case TAppUpdateFileSizeUnit::GigaBytes:
      return count == 0 ? "0 GB" : count < kGB ? "1 GB" : Grouped(count / kGB, sep) + " GB";
  }
  return "";
}

std::string FileSizeText(int64_t count, TAppUpdateFileSizeUnit unit) {
  return FileSizeText(count, unit, RegionalThousandsSeparator());
}

// A negative count shows as zero. For example, 3725 seconds gives "01:02:05"; hours are not capped
// at 24.
std::string DurationText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

int CompareVersions(const std::string& a, const std::string& b) {
  const auto left = Fields(a), right = Fields(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const std::string& x = left[i];
    const std::string& y = right[i];
    int order;
    if (AllDigits(x) && AllDigits(y)) {
      // As numbers of any length: without leading zeros, longer is larger.
      auto strip = [](const std::string& s) {
        // A field of only zeros strips to empty, so "0" and "000" compare equal, and "010" beats
        // "9" by its length.
        auto nz = s.find_first_not_of('0');
        return nz == std::string::npos ? std::string() : s.substr(nz);
      };
      const std::string sx = strip(x), sy = strip(y);
      order = sx.size() != sy.size() ? (sx.size() < sy.size() ? -1 : 1) : sx.compare(sy);
    } else {
      // When either field holds a non-digit, the fields are compared byte by byte as text.
      order = x.compare(y);
    }
    if (order != 0) return order < 0 ? -1 : 1;
  }
  if (left.size() == right.size()) return 0;
  // With all shared fields equal, the version with fewer fields sorts first: "1.2" is before
  // "1.2.0".
  return left.size() < right.size() ? -1 : 1;
}

std::string ApplicationNameOf(const std::string& executablePath, const std::vector<std::string>& arguments) {
  auto baseName = [](const std::string& path) {
    auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
  };
  std::string name = baseName(executablePath);
  // The library is the text of arguments[1] before its first ','. For example,
  // "C:\lib\shell.dll,Entry" gives "shell".
  if (name == "rundll32.exe") {
    std::string library = arguments.size() > 1 ? arguments[1] : "";
    name = baseName(library.substr(0, library.find(',')));
  }
  return name.substr(0, name.find('.'));
}

std::string FileHashText(const std::string& path, THashType type) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw EStreamError("Cannot open file \"" + path + "\".");
  Crc32 crc;
  Md5 md5;
  Sha1 sha1;
  std::vector<char> buffer(256 * 1024);
  // A short final read sets EOF but still yields bytes, which are hashed before the loop stops; a
  // read of zero bytes ends the loop.
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<std::size_t>(file.gcount());
    if (n == 0) break;
    switch (type) {
      case THashType::CRC32: crc.Update(buffer.data(), n); break;
      case THashType::MD5: md5.Update(buffer.data(), n); break;
      case THashType::SHA1: sha1.Update(buffer.data(), n); break;
      case THashType::None:
      case THashType::Strongest: break;
    }
  }
  // Only bad() is an error here, because reaching EOF also sets failbit.
  if (file.bad()) throw EStreamError("Cannot read file \"" + path + "\".");
  switch (type) {
    case THashType::CRC32: {
      char text[16];
      // Eight upper-case digits, with leading zeros kept.
      std::snprintf(text, sizeof text, "%08X", crc.Value());
      return text;
    }
    case THashType::MD5: return ToHex(md5.Finish());
    case THashType::SHA1: return ToHex(sha1.Finish());
    case THashType::None:
    case THashType::Strongest: return "";
  }
  return "";
}

}  // namespace ridola
