#pragma once
// The update check: fetches the descriptor and the release notes, compares
// versions, and shows the notification or tells the user there is nothing new.
#include <string>

#include "update/http_client.h"
#include "update/update_texts.h"
#include "update/update_ui.h"

namespace ridola {

// The descriptor's values for this program; empty when absent.
struct TUpdateDescriptor {
  std::string DownloadFileURL, ReadmeFileURL, UpdatePageURL, Version, CRC32Hash, MD5Hash, SHA1Hash;
};

// Settings of the update dialogs' HTTP clients.
void ApplyUpdateClientSettings(THttpClient& client);

// What the notification dialog shows, and its buttons.
class TUpdateNotification {
 public:
  explicit TUpdateNotification(TUpdateUserInterface ui);

  THttpClient HttpClient1;
  TUpdateDescriptor Values;
  TAppUpdateFileSizeUnit FileSizeUnit = TAppUpdateFileSizeUnit::Auto;
  THashType HashType = THashType::None;
  TUpdateFont Font;        // the dialog's
  TUpdateFont FontReadme;  // the release-notes box's
  std::string Readme;      // the release-notes box, UTF-8 with "\n" line ends
  bool DownloadEnabled = false;
  bool CloseRequested = false;  // the dialog closes when set

  // "Download en installeer": runs the download, then asks to close. True
  // when the updater was started.
  bool DownloadButtonClick();
  // "Open webpagina".
  void OpenWebPageButtonClick();

 private:
  TUpdateUserInterface FUi;
};

inline TUpdateFont DefaultReadmeFont() {
  TUpdateFont font;
  font.Name = "Calibri";
  return font;
}

class TAppUpdate {
 public:
  // Works out the application name from the running program.
  TAppUpdate();

  TAppUpdateFileSizeUnit FileSizeUnit = TAppUpdateFileSizeUnit::Auto;
  THashType HashType = THashType::None;
  // Setting a font copies its attributes; the component keeps its own.
  TUpdateFont Font;
  TUpdateFont FontReadme = DefaultReadmeFont();
  std::string ProxyAddress;
  std::string ProxyPort = "80";
  std::string UpdateFileURL;
  std::string UpdatePageURL;
  std::string Version;
  // Longest silence of the update server, for the check and the download.
  int ReadTimeoutMs = 60000;
  TUpdateUserInterface UI;

  void SetApplicationName(const std::string& name) { FApplicationName = name; }

  // True when a newer version was found and the notification was shown.
  bool CheckForUpdate(bool Silent);

 private:
  std::string FApplicationName;
};

// Copies the running program into "Backups" beside it (created when missing),
// replacing an older copy. False when that did not work; callers go on anyway.
bool CopyProgramToBackups();

// Creates a new, empty, uniquely named file "<prefix>XXXX.tmp" in the system
// temporary folder and returns its path; throws EStreamError.
std::string CreateTempFile(const std::string& prefix);

}  // namespace ridola
