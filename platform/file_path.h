#pragma once
// Local file paths and sizes, built and read the same way by every caller.
#include <cstdint>
#include <string>

namespace ridola {

// Joins a folder and a file name with the platform's separator; a folder
// that already ends in one gets no second.
std::string JoinPath(const std::string& folder, const std::string& file);

// The size of a regular file, or -1 when there is none at the path (nothing,
// a folder, or a file that cannot be examined).
std::int64_t FileSizeByName(const std::string& path);

}  // namespace ridola
