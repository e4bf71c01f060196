#pragma once
// Reads a gzip-compressed tar archive entry by entry, without unpacking it
// anywhere: the caller sees every entry's name and kind before any data.
// Understands ustar and GNU tar (long names) and pax extended headers.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace ridola {

class EArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TTarEntry {
  enum Kind { File, Folder, SymbolicLink, HardLink, Other };
  std::string Name;
  Kind Type = File;
  uint32_t Mode = 0;
  uint64_t Size = 0;
  std::string LinkName;  // the target of a link
};

class TTarGzReader {
 public:
  // Throws EArchiveError when the file cannot be opened.
  explicit TTarGzReader(const std::string& path);
  ~TTarGzReader();
  TTarGzReader(const TTarGzReader&) = delete;
  TTarGzReader& operator=(const TTarGzReader&) = delete;

  // The next entry; false at the archive's end. Data of the previous entry
  // that was not read is skipped. Throws EArchiveError for a damaged,
  // truncated or not compressed archive.
  bool Next(TTarEntry& entry);
  // Hands the current entry's data to `sink` in pieces.
  void ReadData(const std::function<void(const char* data, std::size_t size)>& sink);

 private:
  void ReadExactly(char* buffer, std::size_t size);
  void SkipRemaining();
  void VerifyEnd();
  std::string ReadSmallData(uint64_t size);

  void* FFile = nullptr;
  std::string FPath;
  uint64_t FRemaining = 0;  // data of the current entry not yet read
  uint64_t FPadding = 0;    // padding after it
};

}  // namespace ridola
