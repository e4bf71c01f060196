#pragma once
#include <string>

namespace ridola {

// The folder of the running program, from the operating system, with a
// trailing separator.
std::string ExecutableFolder();
// The full path of the running program.
std::string ExecutablePath();
// Tests run the real code "as if" installed elsewhere. Empty restores the real one.
void OverrideExecutablePath(const std::string& path);

}  // namespace ridola
