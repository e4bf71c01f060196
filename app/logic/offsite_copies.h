#pragma once
// The copies the delivery proved on the datacenter, kept beside the program:
// for each folder on a server and each name there, the size, hash and time
// of the last copy proven whole. The restore drill fetches the newest one
// and proves what arrives against it, so a copy damaged or replaced on the
// server is found out, not restored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "common/digest.h"

namespace ridola {

// The record's file name in the program's folder.
inline constexpr const char* kOffsiteCopiesFile = "Afleveringen.txt";

struct TOffsiteCopy {
  std::string location;  // the server and folder: "host:port/folder"
  std::string name;      // the copy's name there
  std::int64_t size = -1;
  THashAlgorithm algorithm = THashAlgorithm::kSha256;
  std::string hash;  // lower-case hexadecimal
  TDateTime delivered = 0;
};

// Records the copy, replacing the record of the same location and name. The
// file is written anew beside the old one and renamed over it, so a cut
// write never loses the records before. Throws std::runtime_error with the
// system's text.
void RecordOffsiteCopy(const std::string& file, const TOffsiteCopy& copy);

// The records in the file; none when it is missing. Lines that cannot be
// read are passed over, and the file is read up to a size no record file
// reaches (a larger one fails with a message).
std::vector<TOffsiteCopy> ReadOffsiteCopies(const std::string& file);

// The most recently delivered copy at `location` among the names listed
// there now; nullopt when there is none.
std::optional<TOffsiteCopy> NewestOffsiteCopy(const std::vector<TOffsiteCopy>& copies, const std::string& location,
                                              const std::vector<std::string>& listed);

}  // namespace ridola
