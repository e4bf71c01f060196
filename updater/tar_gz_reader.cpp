/*
 * Reads a gzip-compressed tar stream through zlib's gz functions in 512-byte blocks. Next parses
 * one header at a time, folds GNU long-name and pax records into the entry that follows them, and
 * leaves that entry's data pending in FRemaining and FPadding. ReadData streams the pending data;
 * SkipRemaining, called at the start of each Next, discards what was not read together with its
 * padding. At the zero block that ends the archive, VerifyEnd drains the stream so zlib checks the
 * gzip trailer.
 */
#include "updater/tar_gz_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ridola {
namespace {

constexpr std::size_t kBlock = 512;
// Long names and pax records are held in memory: far beyond any real path.
constexpr uint64_t kMaxHeaderData = 64 * 1024;

// A first byte with its high bit set marks a big-endian base-256 number in the rest of the field;
// otherwise leading spaces are skipped and octal digits read up to the first other character, so
// "0000755 " and "755" both give 493. Both paths throw before a shift would overflow 64 bits.
uint64_t Number(const char* field, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(field);
  if (bytes[0] & 0x80) {
    // Base-256, for sizes beyond the octal field.
    uint64_t value = bytes[0] & 0x7F;
    for (std::size_t i = 1; i < size; ++i) {
      if (value >> 56) throw EArchiveError("te grote waarde in een kop van het archief");
      value = (value << 8) | bytes[i];
    }
    return value;
  }
  uint64_t value = 0;
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value >> 60) throw EArchiveError("te grote waarde in een kop van het archief");
    value = value * 8 + static_cast<uint64_t>(field[i] - '0');
  }
  return value;
}

// Stops at the first NUL or at the field's end, so a full 100-byte name without NUL is read whole.
std::string Text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

bool ChecksumMatches(const char* block) {
  uint64_t sum = 0;
  // The sum counts the eight checksum bytes as spaces, as the checksum was computed with that
  // field blank.
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
  return sum == Number(block + 148, 8);
}

// "length key=value\n" records of a pax header.
void ApplyPax(const std::string& data, std::string& path, std::string& linkPath, uint64_t& size, bool& hasSize) {
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t space = data.find(' ', at);
    if (space == std::string::npos) throw EArchiveError("beschadigde pax-kop in het archief");
    const uint64_t length = std::strtoull(data.substr(at, space - at).c_str(), nullptr, 10);
    // The length covers the whole record, its own digits and newline included: "18
    // path=dir/a.txt\n" is 18 bytes. A length no longer than its digits, one running past the
    // data, or a record not ending in '\n' is refused.
    if (length <= space - at || at + length > data.size() || data[at + length - 1] != '\n')
      throw EArchiveError("beschadigde pax-kop in het archief");
    const std::string record = data.substr(space + 1, at + length - 1 - space - 1);
    const std::size_t equals = record.find('=');
    if (equals != std::string::npos) {
      const std::string key = record.substr(0, equals), value = record.substr(equals + 1);
      // Later records overwrite earlier ones; keys other than path, linkpath and size are ignored.
      if (key == "path") path = value;
      if (key == "linkpath") linkPath = value;
      if (key == "size") {
        size = std::strtoull(value.c_str(), nullptr, 10);
        hasSize = true;
      }
    }
    at += length;
  }
}

}  // namespace

TTarGzReader::TTarGzReader(const std::string& path) : FPath(path) {
  // gzopen also opens data that is not gzip; ReadExactly refuses it through gzdirect on the first
  // read.
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) throw EArchiveError("kan het archief \"" + path + "\" niet openen: " + std::strerror(errno));
  gzbuffer(file, 256 * 1024);
  FFile = file;
}

TTarGzReader::~TTarGzReader() {
  if (FFile) gzclose_r(static_cast<gzFile>(FFile));
}

void TTarGzReader::ReadExactly(char* buffer, std::size_t size) {
  gzFile file = static_cast<gzFile>(FFile);
  std::size_t done = 0;
  while (done < size) {
    // gzread may return fewer bytes than asked, hence the loop; each request is capped at 1 MiB to
    // fit its unsigned count, and a zero result means the stream ended early.
    const int n = gzread(file, buffer + done, static_cast<unsigned>(std::min<std::size_t>(size - done, 1 << 20)));
    if (gzdirect(file)) throw EArchiveError("het bestand is geen gecomprimeerd tar-archief (.tar.gz)");
    if (n < 0) {
      int code = 0;
      throw EArchiveError(std::string("het archief is beschadigd: ") + gzerror(file, &code));
    }
    if (n == 0) throw EArchiveError("het archief is onvolledig");
    done += static_cast<std::size_t>(n);
  }
}

std::string TTarGzReader::ReadSmallData(uint64_t size) {
  if (size > kMaxHeaderData) throw EArchiveError("te lange naam of kop in het archief");
  std::string data(static_cast<std::size_t>(size), '\0');
  ReadExactly(data.data(), data.size());
  // Header data is padded to the next block: size 700 reads 700 bytes, then skips 324.
  const uint64_t padding = (kBlock - size % kBlock) % kBlock;
  char skip[kBlock];
  ReadExactly(skip, static_cast<std::size_t>(padding));
  return data;
}

void TTarGzReader::VerifyEnd() {
  gzFile file = static_cast<gzFile>(FFile);
  std::vector<char> buffer(64 * 1024);
  int n;
  // Any bytes after the tar end are read and discarded; only the gzip stream's integrity is
  // judged.
  while ((n = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
  }
  int code = Z_OK;
  const char* message = gzerror(file, &code);
  if (n < 0 || (code != Z_OK && code != Z_STREAM_END))
    throw EArchiveError(code == Z_BUF_ERROR ? std::string("het archief is onvolledig")
                                            : std::string("het archief is beschadigd: ") + message);
}

void TTarGzReader::SkipRemaining() {
  // The unread data goes through a sink that drops it, then the padding is read apart.
  ReadData([](const char*, std::size_t) {});
  std::vector<char> skip(static_cast<std::size_t>(FPadding));
  ReadExactly(skip.data(), skip.size());
  FPadding = 0;
}

void TTarGzReader::ReadData(const std::function<void(const char*, std::size_t)>& sink) {
  std::vector<char> buffer(256 * 1024);
  while (FRemaining > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(FRemaining, buffer.size()));
    ReadExactly(buffer.data(), n);
    FRemaining -= n;
    sink(buffer.data(), n);
  }
}

bool TTarGzReader::Next(TTarEntry& entry) {
  SkipRemaining();
  // Long-name, long-link and pax values are local to this call, so they apply only to the one
  // entry that follows them.
  std::string longName, longLink, paxPath, paxLink;
  uint64_t paxSize = 0;
  bool hasPaxSize = false;
  char block[kBlock];
  for (;;) {
    ReadExactly(block, kBlock);
    if (std::all_of(block, block + kBlock, [](char c) { return c == 0; })) {
      // The end (a second zero block and padding may follow). Reading on to
      // the end of the compressed stream checks its CRC over everything.
      VerifyEnd();
      return false;
    }
    if (!ChecksumMatches(block)) throw EArchiveError("beschadigde kop in het archief");
    const char type = block[156];
    uint64_t size = Number(block + 124, 12);
    // These headers describe the next entry and are never returned themselves.
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      std::string data = ReadSmallData(size);
      if (type == 'L') longName = Text(data.data(), data.size());
      if (type == 'K') longLink = Text(data.data(), data.size());
      if (type == 'x') ApplyPax(data, paxPath, paxLink, paxSize, hasPaxSize);
      continue;  // 'g' (global pax) carries nothing we use
    }
    std::string name = Text(block, 100);
    // With the ustar magic, a non-empty prefix field is joined with '/' in front of the name.
    if (std::memcmp(block + 257, "ustar", 5) == 0 && block[345] != 0) name = Text(block + 345, 155) + "/" + name;
    // GNU long names override the ustar name, and a pax path overrides both.
    if (!longName.empty()) name = longName;
    if (!paxPath.empty()) name = paxPath;
    std::string link = Text(block + 157, 100);
    if (!longLink.empty()) link = longLink;
    if (!paxLink.empty()) link = paxLink;
    if (hasPaxSize) size = paxSize;

    entry = TTarEntry();
    entry.Name = name;
    entry.Mode = static_cast<uint32_t>(Number(block + 100, 8));
    entry.LinkName = link;
    switch (type) {
      case '0':
      case '\0':
      // Type '7' is handled as a file; a hard link is returned as HardLink so the caller can
      // refuse it.
      case '7': entry.Type = TTarEntry::File; break;
      case '5': entry.Type = TTarEntry::Folder; break;
      case '2': entry.Type = TTarEntry::SymbolicLink; break;
      case '1': entry.Type = TTarEntry::HardLink; break;
      default: entry.Type = TTarEntry::Other; break;
    }
    // Only files carry data; links and folders may not claim any.
    entry.Size = entry.Type == TTarEntry::File || entry.Type == TTarEntry::Other ? size : 0;
    FRemaining = entry.Size;
    // Data is padded to the next block: a size of 1000 gives 24 bytes of padding.
    FPadding = (kBlock - entry.Size % kBlock) % kBlock;
    return true;
  }
}

}  // namespace ridola
