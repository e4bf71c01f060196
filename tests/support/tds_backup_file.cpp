#include "tests/support/tds_backup_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "common/hashes.h"

namespace ridola::tds {
namespace {

constexpr std::size_t kMaxHeader = 64u << 10;
constexpr std::size_t kChunk = 1u << 20;
// "checksum: " and eight hexadecimal digits and a line break.
constexpr std::size_t kTrailer = 19;

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out.push_back(next == 't' ? '\t' : next == 'n' ? '\n' : next);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads what there is of `size` bytes at `offset`.
std::string ReadAt(int fd, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string Header(const BackupSet& set, std::uint64_t setSize) {
  std::string header = BackupSetMagic();
  header += "database: " + Escape(set.database) + "\n";
  header += "position: " + std::to_string(set.position) + "\n";
  header += "time: " + std::to_string(set.time) + "\n";
  header += std::string("compressed: ") + (set.compressed ? "1" : "0") + "\n";
  header += std::string("checksums: ") + (set.checksums ? "1" : "0") + "\n";
  header += std::string("damaged: ") + (set.damaged ? "1" : "0") + "\n";
  header += "user: " + Escape(set.user) + "\n";
  header += "backupsize: " + std::to_string(set.backupSize) + "\n";
  for (const DatabaseFile& f : set.files) {
    header += std::string("file: ") + f.type + "\t" + std::to_string(f.size) + "\t" + Escape(f.logicalName) + "\t" +
              Escape(f.physicalName) + "\n";
  }
  header += "size: " + std::to_string(setSize) + "\n\n";
  return header;
}

// Reads the header at `offset`: false when there is no well-formed one.
bool ParseHeader(int fd, std::uint64_t offset, BackupSet& set, std::uint64_t& setSize) {
  const std::string head = ReadAt(fd, offset, kMaxHeader);
  const std::string magic = BackupSetMagic();
  const std::size_t end = head.find("\n\n");
  if (head.compare(0, magic.size(), magic) != 0 || end == std::string::npos) return false;
  set = BackupSet{};
  setSize = 0;
  std::string_view lines(head.data() + magic.size(), end + 1 - magic.size());
  while (!lines.empty()) {
    const std::size_t eol = lines.find('\n');
    const std::string_view line = lines.substr(0, eol);
    lines.remove_prefix(eol + 1);
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 2);
    bool ok = true;
    if (key == "database") {
      set.database = Unescape(value);
    } else if (key == "position") {
      ok = ParseNumber(value, set.position);
    } else if (key == "time") {
      ok = ParseNumber(value, set.time);
    } else if (key == "compressed") {
      set.compressed = value == "1";
    } else if (key == "checksums") {
      set.checksums = value == "1";
    } else if (key == "damaged") {
      set.damaged = value == "1";
    } else if (key == "user") {
      set.user = Unescape(value);
    } else if (key == "backupsize") {
      ok = ParseNumber(value, set.backupSize);
    } else if (key == "size") {
      ok = ParseNumber(value, setSize);
    } else if (key == "file") {
      DatabaseFile f;
      const std::size_t a = value.find('\t');
      const std::size_t b = a == std::string_view::npos ? a : value.find('\t', a + 1);
      const std::size_t c = b == std::string_view::npos ? b : value.find('\t', b + 1);
      if (a != 1 || c == std::string_view::npos) return false;
      f.type = value[0];
      ok = ParseNumber(value.substr(a + 1, b - a - 1), f.size);
      f.logicalName = Unescape(value.substr(b + 1, c - b - 1));
      f.physicalName = Unescape(value.substr(c + 1));
      set.files.push_back(std::move(f));
    }
    if (!ok) return false;
  }
  const std::uint64_t headerSize = end + 2;
  if (set.database.empty() || setSize < headerSize + kTrailer) return false;
  set.bodyOffset = offset + headerSize;
  set.bodySize = setSize - headerSize - kTrailer;
  return true;
}

}  // namespace

const char* BackupSetMagic() { return "RIDOLA STANDIN BACKUP SET\n"; }

BackupSetWriter::BackupSetWriter(int fd, const BackupSet& set, std::uint64_t setSize) : fd_(fd) {
  start_ = ::lseek(fd, 0, SEEK_END);
  if (start_ < 0) return;
  // The header states the set's size, which includes the header.
  std::string header = Header(set, setSize);
  setSize = std::max<std::uint64_t>(setSize, header.size() + kTrailer);
  header = Header(set, setSize);
  if (header.size() + kTrailer > setSize) {
    setSize = header.size() + kTrailer;
    header = Header(set, setSize);
  }
  bodySize_ = setSize - header.size() - kTrailer;
  started_ = WriteAll(fd, header.data(), header.size());
}

bool BackupSetWriter::Write(std::uint64_t bytes) {
  if (!started_) return false;
  // The body stands for the database's pages: a filler that never holds the
  // magic text, so a set is only ever found where one starts.
  static const std::string filler(kChunk, '.');
  for (std::uint64_t left = std::min(bytes, bodySize_ - done_); left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, filler.size()));
    if (!WriteAll(fd_, filler.data(), n)) return false;
    crc_.Update(filler.data(), n);
    left -= n;
    done_ += n;
  }
  return true;
}

bool BackupSetWriter::Finish() {
  if (!Write(bodySize_ - done_)) return false;
  char trailer[kTrailer + 1];
  std::snprintf(trailer, sizeof trailer, "checksum: %08x\n", static_cast<unsigned>(crc_.Value()));
  return WriteAll(fd_, trailer, kTrailer);
}

void BackupSetWriter::Undo() { [[maybe_unused]] const int r = start_ >= 0 ? ::ftruncate(fd_, start_) : 0; }

bool AppendBackupSet(int fd, const BackupSet& set, std::uint64_t setSize) {
  BackupSetWriter writer(fd, set, setSize);
  return writer.Started() && writer.Finish();
}

SetLookup FindBackupSet(int fd, int number, BackupSet& set) {
  std::uint64_t offset = 0;
  for (int i = 1;; ++i) {
    std::uint64_t setSize = 0;
    if (!ParseHeader(fd, offset, set, setSize)) {
      // Past the last set the file simply ends; anything else is no set.
      return i > 1 && ReadAt(fd, offset, 1).empty() ? SetLookup::Missing : SetLookup::NotASet;
    }
    if (i == number) return SetLookup::Found;
    offset += setSize;
  }
}

std::vector<BackupSet> ListBackupSets(int fd) {
  std::vector<BackupSet> sets;
  BackupSet set;
  std::uint64_t offset = 0, setSize = 0;
  while (ParseHeader(fd, offset, set, setSize)) {
    sets.push_back(set);
    offset += setSize;
  }
  return sets;
}

int CountBackupSets(int fd) { return static_cast<int>(ListBackupSets(fd).size()); }

BackupSetReader::BackupSetReader(int fd, const BackupSet& set) : fd_(fd), set_(set), buffer_(kChunk) {}

BackupSetReader::Result BackupSetReader::Read(std::uint64_t bytes, int copyTo) {
  bytes = std::min(bytes, set_.bodySize - done_);
  while (bytes > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, buffer_.size()));
    const ssize_t n = ::pread(fd_, buffer_.data(), want, static_cast<off_t>(set_.bodyOffset + done_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result::ReadFailed;
    if (n == 0) return Result::Truncated;
    if (copyTo >= 0 && !WriteAll(copyTo, buffer_.data(), static_cast<std::size_t>(n))) return Result::ReadFailed;
    crc_.Update(buffer_.data(), static_cast<std::size_t>(n));
    done_ += static_cast<std::uint64_t>(n);
    bytes -= static_cast<std::uint64_t>(n);
  }
  return Result::Ok;
}

BackupSetReader::Result BackupSetReader::Finish() {
  if (done_ < set_.bodySize) {
    const Result r = Read(set_.bodySize - done_);
    if (r != Result::Ok) return r;
  }
  const std::string trailer = ReadAt(fd_, set_.bodyOffset + set_.bodySize, kTrailer);
  if (trailer.size() < kTrailer) return Result::Truncated;
  char expected[kTrailer + 1];
  std::snprintf(expected, sizeof expected, "checksum: %08x\n", static_cast<unsigned>(crc_.Value()));
  return trailer == expected ? Result::Ok : Result::Damaged;
}

}  // namespace ridola::tds
