#pragma once
// Runs the real window as if the program were installed in a fresh temporary
// folder: the program file there is a link to this test program, which
// carries the same version resource as the real one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/hoofdscherm.h"
#include "common/date_time.h"
#include "platform/executable_folder.h"
#include "qt_application.h"

namespace ridola {

class ProgramFolder {
 public:
  ProgramFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ridola-window-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), folder_ / "RidolaBackup");
    OverrideExecutablePath((folder_ / "RidolaBackup").string());
  }
  ~ProgramFolder() {
    OverrideExecutablePath("");
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(folder_, ignored);
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  // With the trailing separator, as the program sees its folder.
  std::string Path() const { return folder_.string() + "/"; }
  std::string SettingsFile() const { return Path() + "RidolaBackup.xml"; }
  void WriteSettings(const std::string& content) const { std::ofstream(SettingsFile(), std::ios::binary) << content; }
  std::string ReadSettings() const {
    std::ifstream in(SettingsFile(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool HasSettings() const { return std::filesystem::exists(SettingsFile()); }

 private:
  std::filesystem::path folder_;
};

// A settings file around the given elements of Hoofdscherm.
inline std::string SettingsWith(const std::string& elements) {
  return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n" + elements +
         "  </Hoofdscherm>\r\n</Configuration>\r\n";
}

// The fixed "now" of the tests that show times: Monday 8 December 2025,
// 14:05:07.
inline TDateTime Monday() { return EncodeDate(2025, 12, 8) + EncodeTime(14, 5, 7, 0); }
// For Start: the window's clock stands at Monday().
inline void ClockAtMonday(THoofdscherm& w) {
  w.Clock = [] { return Monday(); };
}

// Sends the window's mail through the plain-text SMTP server on
// 127.0.0.1:`port`, from backup@klant.nl.
inline void MailThrough(THoofdscherm& w, std::uint16_t port) {
  w.MailSession.port = port;
  w.MailSession.readTimeoutMs = 5000;
  w.SMTPServer->setText("127.0.0.1");
  w.SMTPTLS->setCurrentIndex(0);
  w.SMTPPostmaster->setText("backup@klant.nl");
}

// Log lines without their "dd-mm hh:nn:ss" stamp.
inline std::vector<std::string> Unstamped(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(l.size() >= 14 ? l.substr(14) : l);
  return out;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApplication(); }
  void TearDown() override { window.reset(); }

  THoofdscherm& Start(const THoofdscherm::Attach& attach = {}) {
    window = std::make_unique<THoofdscherm>(attach);
    return *window;
  }
  // Starts the window on a settings file of these elements of Hoofdscherm.
  THoofdscherm& StartOn(const std::string& elements, const THoofdscherm::Attach& attach = {}) {
    folder.WriteSettings(SettingsWith(elements));
    return Start(attach);
  }
  // Closes and destroys the window as the end of the program does.
  void Stop() {
    if (!window) return;
    window->close();
    window.reset();
  }

  ProgramFolder folder;
  std::unique_ptr<THoofdscherm> window;
};

}  // namespace ridola
