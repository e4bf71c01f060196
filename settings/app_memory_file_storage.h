#pragma once
// A storage that keeps its values in memory and reads and writes them as one
// file: read on Reload, written on Flush (and when destroyed).
#include <memory>
#include <string>

#include "settings/app_storage.h"

namespace ridola {

enum class TFileLocation {
  flCustom,   // the file name is used as it is
  flExeFile,  // the file lies in the running program's folder
};

class TCustomAppMemoryFileStorage : public TCustomAppStorage {
 public:
  ~TCustomAppMemoryFileStorage() override;

  const std::string& FileName() const { return fileName_; }
  TFileLocation Location() const { return location_; }
  // Fixed when the storage is created.
  const std::string& FullFileName() const { return fullFileName_; }

  // Read-only when asked to be, or when the file itself is read-only.
  bool ReadOnly() const override { return readOnly_ || physicalReadOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  bool PhysicalReadOnly() const { return physicalReadOnly_; }

  bool FlushOnDestroy() const { return flushOnDestroy_; }
  void SetFlushOnDestroy(bool flush) { flushOnDestroy_ = flush; }

  // Reads the file into memory; a missing file gives an empty store. A file
  // that cannot be read or parsed raises the error, and the storage then never
  // writes over it until a later Reload succeeds.
  void Reload();
  // Writes the store to the file so that a crash leaves the old or the new
  // file, never a partial one; a file it creates is private to its owner.
  // Does nothing while read-only or after a failed Reload. Raises EFileError
  // when the file cannot be written; the old file then stays as it was.
  void Flush();

 protected:
  TCustomAppMemoryFileStorage(std::unique_ptr<TAppStorageOptions> options, std::string fileName,
                              TFileLocation location);

  virtual void ClearContent() = 0;
  virtual void LoadContent(const std::string& fileName) = 0;
  virtual std::string SaveContent() const = 0;  // the file's bytes

  // For the destructor of the class that implements the content: a flush
  // whose errors cannot be reported any more.
  void FlushAtDestruction() noexcept;

 private:
  std::string fileName_;
  TFileLocation location_;
  std::string fullFileName_;
  bool readOnly_ = false;
  bool physicalReadOnly_ = false;
  bool flushOnDestroy_ = true;
  bool loadFailed_ = false;
};

}  // namespace ridola
