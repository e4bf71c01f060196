#include "update/app_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/text_encoding.h"
#include "platform/executable_folder.h"
#include "platform/process_start.h"
#include "platform/temp_file.h"
#include "update/ini_reader.h"
#include "update/receive_stream.h"
#include "update/update_download.h"

namespace ridola {
namespace {

// A descriptor holds a few hundred bytes and release notes a few pages; both
// are read whole into memory, so a server sending more is refused.
constexpr int64_t kMaxDescriptorBytes = 1024 * 1024;
constexpr int64_t kMaxReleaseNotesBytes = 2 * 1024 * 1024;
const std::string kCheckFailed = "Controle op een nieuwe versie mislukt: ";

std::vector<std::string> CommandLine() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(file, argument, '\0')) arguments.push_back(argument);
  return arguments;
}

// Fetches `url` (at most `maxBytes`) into a new temporary file and hands its
// path to `use` when the fetch worked; on a failure the release-notes box
// gets the "Mislukt: " line. The temporary file is removed on every path.
// The result: empty when the server answered (whole, or with an error
// status), else what broke on the way (no connection, a time-out, a cut).
template <typename Use>
std::string FetchToTempFile(TUpdateNotification& box, const std::string& url, int64_t maxBytes, Use use) {
  const std::string path = CreateTempFile("AU");
  struct Remove {
    const std::string& path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{path};
  bool failed = false;
  {
    TFileReceiveStream stream(path);
    box.HttpClient1.SetReceiveStream(&stream);
    box.HttpClient1.URL = url;
    box.HttpClient1.MaxBodySize = maxBytes;
    try {
      box.HttpClient1.Get();
    } catch (const EHttpException&) {
      box.Readme = "Mislukt: " + std::to_string(box.HttpClient1.StatusCode()) + " " + box.HttpClient1.ReasonPhrase();
      failed = true;
    } catch (...) {
      box.HttpClient1.SetReceiveStream(nullptr);
      throw;
    }
    box.HttpClient1.SetReceiveStream(nullptr);
  }
  const THttpClient& client = box.HttpClient1;
  std::string broken = failed && client.FailedHere() ? client.ReasonPhrase() : std::string();
  if (!failed && !client.BodyComplete()) {
    // A cut answer would read as a descriptor without a newer version, or
    // as release notes that simply end.
    broken = "onvolledig (" + std::to_string(client.ReceivedCount()) +
             (client.ContentLength() >= 0 ? " van " + std::to_string(client.ContentLength()) : std::string()) +
             " bytes ontvangen)";
    box.Readme = "Mislukt: " + broken;
    failed = true;
  }
  if (!failed && ::access(path.c_str(), F_OK) == 0) use(path);
  return broken;
}

}  // namespace

void ApplyUpdateClientSettings(THttpClient& client) {
  client.ProxyPort = "80";
  client.LocalAddr = "0.0.0.0";
  client.Agent = "Mozilla/4.0 (compatible; RidolaBackup)";
  client.Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
  client.NoCache = true;
  client.SetRequestVer("1.0");
  client.FollowRelocation = true;
  client.LocationChangeMaxCount = 5;
}

std::string CreateTempFile(const std::string& prefix) {
  const std::string folder = TemporaryFolder();
  const NewFile file = CreateUniqueFile(folder, prefix, ".tmp", UniquePart::kHexNumber);
  if (file.fd < 0)
    throw EStreamError("Cannot create a temporary file in \"" + folder + "\". " + std::strerror(file.error));
  ::close(file.fd);
  return file.path;
}

bool CopyProgramToBackups() {
  std::error_code error;
  const std::filesystem::path program = ExecutablePath();
  const std::filesystem::path folder = ExecutableFolder() + "Backups";
  if (!std::filesystem::is_directory(folder, error)) std::filesystem::create_directory(folder, error);
  return std::filesystem::copy_file(program, folder / program.filename(),
                                    std::filesystem::copy_options::overwrite_existing, error);
}

TUpdateNotification::TUpdateNotification(TUpdateUserInterface ui) : FUi(std::move(ui)) {
  ApplyUpdateClientSettings(HttpClient1);
}

bool TUpdateNotification::DownloadButtonClick() {
  TDownloadRequest request;
  request.DownloadFileURL = Values.DownloadFileURL;
  request.CRC32Hash = Values.CRC32Hash;
  request.MD5Hash = Values.MD5Hash;
  request.SHA1Hash = Values.SHA1Hash;
  request.Proxy = HttpClient1.Proxy;
  request.ProxyPort = HttpClient1.ProxyPort;
  request.FileSizeUnit = FileSizeUnit;
  request.HashType = HashType;
  request.Font = Font;
  request.ReadTimeoutMs = HttpClient1.ReadTimeoutMs;
  TUpdateDownload download(request, FUi);
  ApplyUpdateClientSettings(download.HttpClient1);
  CloseRequested = true;  // the dialog closes once the download is over
  return download.Run();
}

void TUpdateNotification::OpenWebPageButtonClick() {
  if (FUi.OpenUrl) {
    FUi.OpenUrl(Values.UpdatePageURL);
  } else {
    StartDetached("xdg-open", {Values.UpdatePageURL});
  }
}

TAppUpdate::TAppUpdate() : FApplicationName(ApplicationNameOf(ExecutablePath(), CommandLine())) {}

bool TAppUpdate::CheckForUpdate(bool Silent) {
  TUpdateNotification box(UI);
  box.HttpClient1.Proxy = ProxyAddress;
  box.HttpClient1.ProxyPort = ProxyPort;
  box.HttpClient1.ReadTimeoutMs = ReadTimeoutMs;
  box.FileSizeUnit = FileSizeUnit;
  box.HashType = HashType;
  box.Font = Font;
  box.FontReadme = FontReadme;
  TUpdateDescriptor& values = box.Values;

  if (!UpdateFileURL.empty()) {
    const std::string broken = FetchToTempFile(box, UpdateFileURL, kMaxDescriptorBytes, [&](const std::string& path) {
      auto read = [&](const char* key) { return ReadProfileString(path, FApplicationName, key); };
      values.Version = read("Version");
      values.DownloadFileURL = read("DownloadFileURL");
      values.ReadmeFileURL = read("ReadmeFileURL");
      values.UpdatePageURL = read("UpdatePageURL");
      values.CRC32Hash = read("CRC32Hash");
      values.MD5Hash = read("MD5Hash");
      values.SHA1Hash = read("SHA1Hash");
    });
    if (!broken.empty()) {
      // Not reaching the server is no answer: "no new version" would be a guess.
      if (!Silent && UI.ShowMessage) UI.ShowMessage(kCheckFailed + broken, TMessageIcon::Error);
      return false;
    }
    if (values.UpdatePageURL.empty()) values.UpdatePageURL = UpdatePageURL;
  }
  if (!values.ReadmeFileURL.empty()) {
    FetchToTempFile(box, values.ReadmeFileURL, kMaxReleaseNotesBytes, [&](const std::string& path) {
      try {
        box.Readme = ToLfLineBreaks(ReadTextFileAsUtf8(path));
      } catch (...) {
        // an unreadable file leaves the box as it was
      }
    });
  }
  box.DownloadEnabled = !values.DownloadFileURL.empty();

  if (CompareVersions(Version, values.Version) < 0) {
    if (UI.ShowNotifyBox) UI.ShowNotifyBox(box);
    return true;
  }
  if (!Silent) {
    if (!values.Version.empty() || values.UpdatePageURL.empty()) {
      if (UI.ShowMessage) UI.ShowMessage("Er is geen nieuwe versie beschikbaar.", TMessageIcon::Information);
    } else if (UI.AskYesNo && UI.AskYesNo("Er is geen nieuwe versie beschikbaar.\rWenst u de website te openen?")) {
      if (UI.OpenUrl) {
        UI.OpenUrl(values.UpdatePageURL);
      } else {
        StartDetached("xdg-open", {values.UpdatePageURL});
      }
    }
  }
  return false;
}

}  // namespace ridola
