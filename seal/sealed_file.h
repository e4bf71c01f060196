#pragma once
// A backup file made small and sealed for its trip off the machine, and
// opened again: one streaming pass from the `.BAK` through zstd and/or age
// into "<name>.BAK.zst.age" (or ".zst" / ".age"), and one back. Either pass
// writes under a temporary name beside its destination and gives the file
// its name only when the whole file is written, flushed to disk and, when
// opening, authenticated; on any failure nothing is left under either name.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "seal/age.h"

namespace ridola {

enum class TCompressie { kGeen, kSnel, kSterk };
enum class TVersleuteling { kGeen, kWachtwoordzin, kSleutel };

// The zstd level of a setting; 0 for "Geen".
int ZstdLevelOf(TCompressie compressie);

struct TSealOptions {
  TCompressie compressie = TCompressie::kSnel;
  TVersleuteling versleuteling = TVersleuteling::kGeen;
  std::string passphrase;               // for kWachtwoordzin
  std::vector<std::string> recipients;  // "age1…", for kSleutel
  int scryptWorkFactor = kAgeScryptWorkFactor;
  int threads = 0;  // compression workers; 0: one per core
  // Called between blocks, so that a window stays responsive.
  std::function<void()> pump;
};

// Which encodings a file carries, by its name.
struct TSealFormat {
  bool compressed = false;
  bool encrypted = false;
};

// What a pass did.
struct TSealResult {
  std::string path;  // the file written
  TSealFormat format;
  int zstdLevel = 0;  // 0: not compressed
  std::int64_t plainSize = 0;
  std::int64_t encodedSize = 0;
  std::string plainSha256;  // lower-case hexadecimal
  std::string encodedSha256;
};

// "<path>.zst", "<path>.age", "<path>.zst.age", or the path itself when
// neither is chosen.
std::string SealedFileName(const std::string& path, const TSealOptions& options);
// The encodings a name announces, or nothing for a name without them.
std::optional<TSealFormat> SealFormatOfName(const std::string& name);
// The name without its ".zst" / ".age" / ".zst.age". Throws ESealError for a
// name without them.
std::string PlainFileName(const std::string& name);

// Encodes source into destination, reading the source once. Throws
// ESealError.
TSealResult SealFile(const std::string& source, const std::string& destination, const TSealOptions& options);

// Decodes source (encoded as its name says) into destination. Throws
// ESealError: a wrong key or passphrase, a damaged, changed or cut-off file.
TSealResult UnsealFile(const std::string& source, const std::string& destination, const TAgeKeys& keys,
                       const std::function<void()>& pump = {});

// Decodes source as UnsealFile does but writes nothing: what it opens to is
// only counted and hashed (the result's plain size and hash), to prove that
// a file just encoded opens to what went in. Throws ESealError as
// UnsealFile does.
TSealResult CheckSealedFile(const std::string& source, const TAgeKeys& keys, const std::function<void()>& pump = {});

}  // namespace ridola
