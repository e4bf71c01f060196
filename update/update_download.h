#pragma once
// The download of a new version (behind "Download en installeer"): size
// query, transfer with progress, verification and hand-over to the updater.
// The download dialog shows View() and forwards its timer and cancel button.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "update/http_client.h"
#include "update/update_texts.h"
#include "update/update_ui.h"

namespace ridola {

struct TDownloadBoxView {
  std::string FileLabel = "-";
  std::string SpeedLabel = "0 KB/sec";
  std::string StatusLabel = "Downloading file";
  std::string ElapsedTimeLabel = "00:00:00";
  std::string RemainingTimeLabel = "00:00:00";
  std::string TransferLabel = "0 KB of 0 KB";
  int64_t ProgressMax = 0;
  int64_t ProgressPosition = 0;
  bool CancelEnabled = true;
  bool TimerEnabled = false;  // Timer1Timer is due every 1,000 ms while set
};

struct TDownloadRequest {
  std::string DownloadFileURL, CRC32Hash, MD5Hash, SHA1Hash;
  std::string Proxy, ProxyPort = "80";
  TAppUpdateFileSizeUnit FileSizeUnit = TAppUpdateFileSizeUnit::Auto;
  THashType HashType = THashType::None;
  TUpdateFont Font;  // the notification dialog's, for the download dialog
  int ReadTimeoutMs = 60000;
};

// The checksum a download is verified with: for Strongest, SHA-1, MD5 or
// CRC-32, whichever the descriptor names first in that order.
THashType EffectiveHashType(const TDownloadRequest& request);

class TUpdateDownload {
 public:
  TUpdateDownload(TDownloadRequest request, TUpdateUserInterface ui);

  THttpClient HttpClient1;
  const TDownloadRequest& Request() const { return FRequest; }
  const TDownloadBoxView& View() const { return FView; }
  std::function<void()> OnChange;  // fired after the view has changed
  // Milliseconds of a steady clock; tests set their own.
  std::function<int64_t()> ClockMs;

  // The whole sequence. True when the updater has been started. Errors other
  // than the HTTP client's reach the caller; the target file is gone then.
  bool Run();
  void Timer1Timer();
  void CancelButtonClick();

  // The target file: "TempDownloads" beside the program and the URL's last
  // segment; empty when the folder is missing.
  std::string TargetPath() const;
  static std::string UpdaterPath();

 private:
  void Changed();
  void ShowTimes();  // speed, elapsed and remaining time, from the clock
  std::string Size(int64_t count) const;
  void DocData(THttpClient& sender);
  int64_t FindSize();
  bool Verified(const std::string& path);

  TDownloadRequest FRequest;
  TUpdateUserInterface FUi;
  TDownloadBoxView FView;
  int64_t FStartMs = 0;
  std::shared_ptr<void> FBox;  // the shown dialog, released when the sequence ends
};

}  // namespace ridola
