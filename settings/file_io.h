#pragma once
// Whole-file reading and writing with the system's error texts.
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ridola {

// Throws EFileError "Cannot open file "<path>". <system text>".
std::string ReadWholeFile(const std::string& path);

// Truncates or creates the file and writes the bytes. Throws EFileError
// "Cannot create file "<path>". <system text>" or a write error.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// Replaces the file so that a crash leaves either the old or the new content:
// the bytes go to a temporary file in the same folder, are flushed to disk and
// renamed over the old file. A file that exists keeps its permissions; a new
// one gets `newFileMode`. A symbolic link is followed, not replaced. Only when
// the folder refuses new files but the file itself may be written is it
// rewritten in place. Temporary files of earlier saves that were killed
// half-way are removed first.
void ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t newFileMode);

// Removes the temporary files that saves of this file (made by
// ReplaceFileAtomically) left behind when they were killed half-way: only
// files of that exact name pattern beside the file, owned by this user, and
// not locked by a save still in progress. Failures are ignored.
void RemoveStaleTemporaries(const std::string& path) noexcept;

// Creates the folder and any missing parents. Throws EFileError.
void ForceDirectories(const std::string& folder);

bool FileExists(const std::string& path);  // a file, not a folder
bool PathExists(const std::string& path);  // anything at all

}  // namespace ridola
