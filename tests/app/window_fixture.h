#pragma once
// Runs the real window as if the program were installed in a fresh temporary
// folder: the program file there is a link to this test program, which
// carries the same version resource as the real one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/hoofdscherm.h"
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

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApplication(); }
  void TearDown() override { window.reset(); }

  THoofdscherm& Start(const THoofdscherm::Attach& attach = {}) {
    window = std::make_unique<THoofdscherm>(attach);
    return *window;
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
