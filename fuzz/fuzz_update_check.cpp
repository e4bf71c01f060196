// The update check as a whole: descriptor, release notes and download, each
// fetched from a small server on 127.0.0.1 that answers with a part of the
// input. The input holds up to three whole HTTP answers, split by a line
// "%%%%": the descriptor's, the release notes', the download's (also the
// answer to the size query). The client reaches the server as its proxy, so
// whatever host the descriptor's addresses name, the request comes here.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/text_encoding.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/playing_server.h"
#include "platform/executable_folder.h"
#include "update/app_update.h"
#include "update/update_download.h"

namespace {

namespace fs = std::filesystem;

// A program folder of its own (the download goes to TempDownloads beside the
// program) and a temporary folder of its own, both checked after each input.
struct Folders {
  Folders() {
    root = fs::temp_directory_path() / ("ridola-fuzz-update-" + std::to_string(::getpid()));
    fs::create_directories(root / "TempDownloads");
    fs::create_directories(root / "tmp");
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    ridola::OverrideExecutablePath((root / "RidolaBackup").string());
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Instance().root, ignored);
    });
  }
  static Folders& Instance() {
    static Folders folders;
    return folders;
  }
  fs::path root;
};

bool Empty(const fs::path& folder) { return fs::is_empty(folder); }

std::vector<std::string> Parts(std::string_view input) {
  std::vector<std::string> parts;
  const std::string_view separator = "\n%%%%\n";
  while (parts.size() < 2) {
    const std::size_t at = input.find(separator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(input.substr(0, at));
    input.remove_prefix(at + separator.size());
  }
  parts.emplace_back(input);
  while (parts.size() < 3) parts.emplace_back("HTTP/1.0 404 Not Found\r\n\r\n");
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ridola;
  Folders& folders = Folders::Instance();
  static fuzz::PlayingServer server;
  server.Start(Parts(fuzz::Bytes(data, size)), [](const std::string& request) -> std::size_t {
    const std::string line = request.substr(0, request.find('\r'));
    if (line.find("/liveupdate/RidolaBackup/Updates.txt") != std::string::npos) return 0;
    if (line.find("notes") != std::string::npos) return 1;
    return 2;
  });

  std::string handedOver, readme, status;
  bool notified = false;
  {
    TAppUpdate update;
    update.SetApplicationName("RidolaBackup");
    update.Version = "1.0.0.0";
    update.HashType = THashType::Strongest;  // as the program sets it
    update.UpdateFileURL = "http://updates.example/liveupdate/RidolaBackup/Updates.txt";
    update.UpdatePageURL = "http://updates.example/";
    update.ProxyAddress = "127.0.0.1";
    update.ProxyPort = std::to_string(server.Port());
    update.UI.ShowMessage = [](const std::string&, TMessageIcon) {};
    update.UI.AskYesNo = [](const std::string&) { return false; };
    update.UI.OpenUrl = [](const std::string&) {};
    update.UI.TerminateApplication = [] {};
    update.UI.StartProgram = [&](const std::string&, const std::string& argument) { handedOver = argument; };
    update.UI.ShowDownloadBox = [&](TUpdateDownload& download) -> std::shared_ptr<void> {
      download.OnChange = [&] { status = download.View().StatusLabel; };
      return nullptr;
    };
    update.UI.ShowNotifyBox = [&](TUpdateNotification& notification) {
      notified = true;
      readme = notification.Readme;
      try {
        notification.DownloadButtonClick();
      } catch (const std::exception&) {
        // a broken download reports; it must not leave files behind (below)
      }
    };
    try {
      update.CheckForUpdate(false);
    } catch (const std::exception&) {
    }
  }
  server.Stop();

  FUZZ_CHECK(IsValidUtf8(readme));
  FUZZ_CHECK(readme.find('\r') == std::string::npos);
  FUZZ_CHECK(status.find_first_of("\r\n") == std::string::npos);
  // Temporary files go on every path; a download stays only when handed over.
  FUZZ_CHECK(Empty(folders.root / "tmp"));
  if (!handedOver.empty()) {
    FUZZ_CHECK(notified);
    FUZZ_CHECK(fs::path(handedOver).parent_path() == folders.root / "TempDownloads");
    FUZZ_CHECK(fs::is_regular_file(handedOver));
    fs::remove(handedOver);
  }
  FUZZ_CHECK(Empty(folders.root / "TempDownloads"));
  return 0;
}
