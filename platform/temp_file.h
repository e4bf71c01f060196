#pragma once
// New files under names nobody else holds: the temporary files of downloads
// and of settings saves.
#include <string>
#include <string_view>

namespace ridola {

// The user's folder for temporary files ($TMPDIR, else /tmp), ending in "/".
std::string TemporaryFolder();

// How the unique part of a new file's name is made.
enum class UniquePart {
  kHexNumber,   // up to four hexadecimal digits, tried in turn from a random start
  kSixLetters,  // six random letters and digits
};

struct NewFile {
  int fd = -1;       // open for reading and writing, close-on-exec; -1 when none was made
  std::string path;  // folder + prefix + unique part + suffix
  int error = 0;     // the errno of the failure when fd is -1
};

// Creates a new, empty file (mode 0600) `folder` + `prefix` + unique part +
// `suffix`; `folder` is empty (the current folder) or ends in "/". Never
// opens a file that already exists. The caller closes the descriptor.
NewFile CreateUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                         UniquePart part);

// Whether `name` (without folder) is one that CreateUniqueFile makes for
// this prefix, suffix and kind of unique part.
bool IsUniqueFileName(std::string_view name, std::string_view prefix, std::string_view suffix, UniquePart part);

}  // namespace ridola
