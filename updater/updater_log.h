#pragma once
// The updater's log beside the program: one line per step, with the time.
#include <string>

namespace ridola {

class TUpdaterLog {
 public:
  explicit TUpdaterLog(std::string path);
  // Appends "yyyy-mm-dd hh:mm:ss text"; a log that cannot be written is no
  // reason to stop an update.
  void Write(const std::string& text) const;

 private:
  std::string FPath;
};

}  // namespace ridola
