#pragma once
// The backup files of the SQL Server stand-in. A file holds backup sets one
// after the other, each a text header (the database, its files, the set's
// size), then the body, then a checksum of the body. The stand-in answers
// RESTORE FILELISTONLY, VERIFYONLY and DATABASE from the file alone, so a
// file that was copied, damaged or cut short is found out as it would be.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/hashes.h"

namespace ridola::tds {

// One file of a database, as the catalog and a backup set record it.
struct DatabaseFile {
  std::string logicalName;
  char type = 'D';           // 'D' data, 'L' log
  std::string physicalName;  // where the file lives (in a set: where it lived)
  std::uint64_t size = 0;    // bytes
};

struct BackupSet {
  std::string database;
  int position = 1;  // 1 for the first set in the file
  std::int64_t time = 0;
  bool compressed = false;
  bool checksums = false;  // written WITH CHECKSUM
  bool damaged = false;    // the database had damaged pages when it was backed up
  std::string user;
  std::uint64_t backupSize = 0;  // the data backed up, before compression
  std::vector<DatabaseFile> files;
  // Filled in by reading: where the body lies in the file and how long it is.
  std::uint64_t bodyOffset = 0;
  std::uint64_t bodySize = 0;
};

// The text every set starts with.
const char* BackupSetMagic();

// Appends a set to the end of an open file, in steps as a backup writes:
// the header at once, the body as Write asks, the checksum at Finish.
// `setSize` is the bytes of the whole set (at least what header and
// checksum need). A failed write leaves errno set.
class BackupSetWriter {
 public:
  BackupSetWriter(int fd, const BackupSet& set, std::uint64_t setSize);
  bool Started() const { return started_; }
  // Writes up to `bytes` more of the body.
  bool Write(std::uint64_t bytes);
  // The rest of the body, then the checksum.
  bool Finish();
  // Takes the set back out of the file (a backup broken off).
  void Undo();
  std::uint64_t BodySize() const { return bodySize_; }
  std::uint64_t Done() const { return done_; }

 private:
  int fd_;
  std::int64_t start_ = -1;
  bool started_ = false;
  std::uint64_t bodySize_ = 0;
  std::uint64_t done_ = 0;
  Crc32 crc_;
};

// The whole set at once; false with errno set on a failed write.
bool AppendBackupSet(int fd, const BackupSet& set, std::uint64_t setSize);

enum class SetLookup {
  Found,
  NotASet,  // the file does not start with a set, or a set's header is malformed
  Missing,  // the file holds fewer sets than asked for
};
// Reads the header of set `number` (1 for the first).
SetLookup FindBackupSet(int fd, int number, BackupSet& set);
// The well-formed sets at the start of a file.
int CountBackupSets(int fd);
std::vector<BackupSet> ListBackupSets(int fd);

// Reads a set's body in steps, as a restore does, checking its checksum.
class BackupSetReader {
 public:
  enum class Result { Ok, Truncated, Damaged, ReadFailed };

  BackupSetReader(int fd, const BackupSet& set);
  // Reads up to `bytes` more of the body, writing them to `copyTo` when it
  // is not -1. Ok while the reading goes well.
  Result Read(std::uint64_t bytes, int copyTo = -1);
  // After the whole body: whether it matches the checksum after it.
  Result Finish();
  std::uint64_t Done() const { return done_; }

 private:
  int fd_;
  BackupSet set_;
  std::uint64_t done_ = 0;
  Crc32 crc_;
  std::vector<char> buffer_;
};

}  // namespace ridola::tds
