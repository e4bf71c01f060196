#include "app/logic/offsite_copies.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ridola {
namespace {

// Far beyond the few dozen lines a record file holds.
constexpr std::size_t kMaxRecordFile = 1 << 20;

const THashAlgorithm kAlgorithms[] = {THashAlgorithm::kSha256, THashAlgorithm::kSha1, THashAlgorithm::kMd5,
                                      THashAlgorithm::kCrc32};

// A tab or a line break would split a record: such a field is not kept.
bool FitsInALine(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
}

std::string Line(const TOffsiteCopy& c) {
  char delivered[64];
  const auto end = std::to_chars(delivered, delivered + sizeof delivered, c.delivered).ptr;
  return c.location + "\t" + c.name + "\t" + std::to_string(c.size) + "\t" + HashAlgorithmName(c.algorithm) + "\t" +
         c.hash + "\t" + std::string(delivered, end) + "\n";
}

std::optional<TOffsiteCopy> Parse(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  if (fields.size() != 6) return std::nullopt;
  TOffsiteCopy c;
  c.location = fields[0];
  c.name = fields[1];
  const auto number = [](const std::string& text, auto& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
  };
  if (!number(fields[2], c.size) || !number(fields[5], c.delivered)) return std::nullopt;
  bool known = false;
  for (THashAlgorithm a : kAlgorithms) {
    if (fields[3] == HashAlgorithmName(a)) {
      c.algorithm = a;
      known = true;
    }
  }
  c.hash = fields[4];
  if (!known || c.name.empty() || c.hash.size() != HashHexLength(c.algorithm)) return std::nullopt;
  return c;
}

[[noreturn]] void Fail(const std::string& path, int error) {
  throw std::runtime_error(std::string(std::strerror(error)) + ": " + path);
}

}  // namespace

std::vector<TOffsiteCopy> ReadOffsiteCopies(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxRecordFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxRecordFile) throw std::runtime_error("Bestand te groot: " + file);
  std::vector<TOffsiteCopy> copies;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (std::optional<TOffsiteCopy> copy = Parse(line)) copies.push_back(std::move(*copy));
  }
  return copies;
}

void RecordOffsiteCopy(const std::string& file, const TOffsiteCopy& copy) {
  if (!FitsInALine(copy.location) || !FitsInALine(copy.name) || copy.name.empty()) return;
  std::string text;
  for (const TOffsiteCopy& c : ReadOffsiteCopies(file)) {
    if (c.location != copy.location || c.name != copy.name) text += Line(c);
  }
  text += Line(copy);
  const std::string fresh = file + ".nieuw";
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(fresh, errno);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(fresh.c_str());
      Fail(fresh, error);
    }
    done += static_cast<std::size_t>(put);
  }
  // On disk before it takes the record's name: a power cut leaves the old or the new one.
  int error = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(fresh.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(fresh.c_str());
    Fail(file, error);
  }
}

std::optional<TOffsiteCopy> NewestOffsiteCopy(const std::vector<TOffsiteCopy>& copies, const std::string& location,
                                              const std::vector<std::string>& listed) {
  std::optional<TOffsiteCopy> newest;
  for (const TOffsiteCopy& c : copies) {
    if (c.location != location || std::find(listed.begin(), listed.end(), c.name) == listed.end()) continue;
    if (!newest || c.delivered > newest->delivered) newest = c;
  }
  return newest;
}

}  // namespace ridola
