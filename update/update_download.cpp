/*
 * Runs the download of a new version as one call to Run: a HEAD request for the size, a GET
 * streamed into a file under "TempDownloads", then a completeness and checksum test and a
 * hand-over to the updater program. While Get runs, the HTTP client calls DocData for each chunk,
 * and the dialog's timer and cancel button call Timer1Timer and CancelButtonClick. All of these
 * write the shared FView and then fire OnChange. CancelButtonClick clears FView.CancelEnabled, and
 * Run reads that flag after Get to tell a cancelled transfer from a finished one.
 */
#include "update/update_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "common/text.h"
#include "common/text_encoding.h"
#include "platform/executable_folder.h"
#include "platform/process_start.h"
#include "update/receive_stream.h"

namespace ridola {
namespace {

// A steady clock, so that elapsed times and speeds do not jump when the wall clock is set.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A 32-bit integer, or 0 when the text is not one.
int64_t ParseInt32(const std::string& text) { return ParseDecimal(text, INT32_MIN, INT32_MAX).value_or(0); }

}  // namespace

// An explicit type is returned as it is. For Strongest, the first non-empty hash wins: with only
// MD5 and CRC-32 given, the result is MD5; with none given, it is None.
THashType EffectiveHashType(const TDownloadRequest& request) {
  if (request.HashType != THashType::Strongest) return request.HashType;
  if (!request.SHA1Hash.empty()) return THashType::SHA1;
  if (!request.MD5Hash.empty()) return THashType::MD5;
  if (!request.CRC32Hash.empty()) return THashType::CRC32;
  return THashType::None;
}

TUpdateDownload::TUpdateDownload(TDownloadRequest request, TUpdateUserInterface ui)
    : FRequest(std::move(request)), FUi(std::move(ui)) {
  // The default clock; tests can replace ClockMs after construction, before Run reads it.
  ClockMs = SteadyMs;
}

void TUpdateDownload::Changed() {
  if (OnChange) OnChange();
}

std::string TUpdateDownload::Size(int64_t count) const { return FileSizeText(count, FRequest.FileSizeUnit); }

std::string TUpdateDownload::TargetPath() const {
  const std::string folder = ExecutableFolder() + "TempDownloads";
  if (!IsFolder(folder)) return "";
  const std::string& url = FRequest.DownloadFileURL;
  // ExecutableFolder's text is joined to "TempDownloads" with no separator added. A URL ending in
  // "/files/setup.zip" gives ".../TempDownloads/setup.zip"; a URL without '/' is used whole.
  return folder + "/" + url.substr(url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1);
}

std::string TUpdateDownload::UpdaterPath() {
#ifdef _WIN32
  return ExecutableFolder() + "RidolaUpdater.exe";
#else
  return ExecutableFolder() + "RidolaUpdater";
#endif
}

// Any exception from the HEAD request gives 0, and Run treats 0 as nothing to fetch.
int64_t TUpdateDownload::FindSize() {
  try {
    HttpClient1.Head();
  } catch (const std::exception&) {
    return 0;
  }
  for (const std::string& line : HttpClient1.ReceivedHeader()) {
    // A prefix test in lower case, so any letter case of the header name matches; exactly one
    // space must follow the colon. The value starts at offset 16, and a value that is not a 32-bit
    // number gives 0.
    if (AsciiLower(line).rfind("content-length: ", 0) == 0) return ParseInt32(line.substr(16));
  }
  return 0;
}

// Called for each received chunk. The percentage is skipped when the size is unknown, to avoid
// dividing by zero; 512,000 of 1,024,000 bytes shows "(50%)".
void TUpdateDownload::DocData(THttpClient& sender) {
  const int64_t count = sender.ReceivedCount();
  if (FView.ProgressMax > 0)
    FView.TransferLabel =
        Size(count) + " of " + Size(FView.ProgressMax) + " (" + std::to_string(count * 100 / FView.ProgressMax) + "%)";
  // Clamped so that a body longer than the HEAD size cannot push the bar past its end.
  FView.ProgressPosition = std::min(count, FView.ProgressMax);
  Changed();
}

// With no effective hash type, the file is accepted without being read.
bool TUpdateDownload::Verified(const std::string& path) {
  std::string expected;
  const THashType type = EffectiveHashType(FRequest);
  switch (type) {
    case THashType::None:
    case THashType::Strongest: return true;
    case THashType::CRC32: expected = FRequest.CRC32Hash; break;
    case THashType::MD5: expected = FRequest.MD5Hash; break;
    case THashType::SHA1: expected = FRequest.SHA1Hash; break;
  }
  // Hexadecimal in either letter case is the same checksum.
  return SameTextAscii(FileHashText(path, type), expected);
}

bool TUpdateDownload::Run() {
  const std::string target = TargetPath();
  HttpClient1.Proxy = FRequest.Proxy;
  HttpClient1.ProxyPort = FRequest.ProxyPort;
  HttpClient1.ReadTimeoutMs = FRequest.ReadTimeoutMs;
  HttpClient1.URL = FRequest.DownloadFileURL;
  // Run owns the stream, and the client holds only its raw pointer. For that reason release
  // detaches the client before the stream is destroyed.
  auto stream = std::make_unique<TFileReceiveStream>(target);  // throws for a missing folder
  HttpClient1.SetReceiveStream(stream.get());
  auto release = [&] {
    HttpClient1.SetReceiveStream(nullptr);
    stream.reset();
  };
  // Detaches and destroys the stream, then deletes the file, so that no partial download is left
  // behind.
  auto discard = [&] {
    release();
    ::unlink(target.c_str());
  };
  // The dialog goes when the sequence ends, on every path.
  struct FreeBox {
    std::shared_ptr<void>& box;
    ~FreeBox() { box.reset(); }
  } freeBox{FBox};
  // The chunk bytes are ignored here; the stream has already written them.
  HttpClient1.OnDocData = [this](THttpClient& sender, const char*, std::size_t) { DocData(sender); };

  bool failed = false;
  try {
    // If the URL has no '/', rfind returns npos, npos + 1 wraps to 0, and the whole URL becomes
    // the label.
    FView.FileLabel = FRequest.DownloadFileURL.substr(FRequest.DownloadFileURL.rfind('/') + 1);
    FView.ProgressPosition = 0;
    FView.StatusLabel = "Zoek naar bestandsinformatie";
    Changed();
    const int64_t size = FindSize();
    FView.ProgressMax = size;
    FView.TransferLabel = Size(0) + " of " + Size(size) + " (0%)";
    FView.CancelEnabled = true;
    FView.StatusLabel = HttpClient1.Proxy.empty() ? "Download bestand"
                                                  : "Download bestand via proxy server (" + HttpClient1.Proxy + ":" +
                                                        HttpClient1.ProxyPort + ")";
    Changed();
    // This covers a failed HEAD, a missing Content-Length and a zero length.
    if (size <= 0) {
      // Nothing to fetch: no dialog, and no empty file left behind.
      discard();
      return false;
    }
    // The start time is taken before the dialog appears, because ShowTimes measures from FStartMs.
    FView.TimerEnabled = true;
    FStartMs = ClockMs();
    Changed();
    if (FUi.ShowDownloadBox) FBox = FUi.ShowDownloadBox(*this);

    try {
      HttpClient1.Get();
      // The figure comes from the stream's own size, not from the client's count.
      const int64_t fileSize = stream->Size();
      FView.TransferLabel = Size(fileSize) + " of " + Size(FView.ProgressMax) + " (" +
                            std::to_string(fileSize * 100 / FView.ProgressMax) + "%)";
      FView.ProgressPosition = std::min(fileSize, FView.ProgressMax);
      // A 401, or a relocation chain cut at its limit, returns normally; the
      // file then holds the server's answer page, not the new version.
      const int status = HttpClient1.StatusCode();
      if (status < 200 || status > 299) {
        FView.StatusLabel = "Mislukt: " + std::to_string(status) + " " + HttpClient1.ReasonPhrase();
        failed = true;
      }
    } catch (const EHttpException&) {
      FView.StatusLabel = "Mislukt: " + std::to_string(HttpClient1.StatusCode()) + " " + HttpClient1.ReasonPhrase();
      failed = true;
    }
    // CancelEnabled is still set only when CancelButtonClick did not run.
    if (FView.CancelEnabled) {
      // A transfer shorter than the timer's second never saw it fire: the
      // dialog ends with the figures of the whole transfer.
      ShowTimes();
      FView.CancelEnabled = false;
    } else {
      failed = true;  // cancelled
    }
    FView.TimerEnabled = false;
    // The bar is shown full on failure too.
    FView.ProgressPosition = FView.ProgressMax;
    Changed();
    // The stream is destroyed before the file is hashed or deleted.
    release();

    if (!failed) {
      // A transfer that stopped short is damaged, whatever the checksum setting.
      const bool whole = HttpClient1.BodyComplete() && (HttpClient1.ContentLength() < 0 ||
                                                        HttpClient1.ReceivedCount() >= HttpClient1.ContentLength());
      if (!whole || !Verified(target)) {
        if (FUi.ShowMessage) FUi.ShowMessage("De download is beschadigd.", TMessageIcon::Error);
        failed = true;
      }
    }
  } catch (...) {
    discard();
    throw;
  }

  if (failed) {
    discard();
    return false;
  }
  // Errors during the hand-over are swallowed, and Run still returns true.
  try {
    if (FUi.ShowMessage) FUi.ShowMessage("Kovat Ridola\u00AE LiveUpdate gaat nu starten", TMessageIcon::Information);
    // This is called before the updater starts. According to the interface, it only asks the
    // application to end after the current event, so the start below still runs.
    if (FUi.TerminateApplication) FUi.TerminateApplication();
    if (FUi.StartProgram) {
      FUi.StartProgram(UpdaterPath(), target);
    } else {
      // Without a hook, the updater is started detached, with the downloaded file as its only
      // argument.
      StartDetached(UpdaterPath(), {target});
    }
  } catch (...) {
    // the hand-over reports nothing
  }
  return true;
}

// Speed is bytes × 1000 / ms. Remaining time is (ProgressMax − received) × elapsed / received, in
// seconds. For example, 2,500,000 of 10,000,000 bytes in 5,000 ms gives 500,000 per second and
// 7,500,000 × 5000 / 2,500,000 / 1000 = 15 s, shown as "00:00:15".
void TUpdateDownload::ShowTimes() {
  const int64_t elapsed = ClockMs() - FStartMs;
  const int64_t received = HttpClient1.ReceivedCount();
  // Bytes that arrived within the clock's first millisecond still came at a
  // speed: at least their count per millisecond, never "0".
  const int64_t speedMs = received > 0 ? std::max<int64_t>(elapsed, 1) : elapsed;
  FView.SpeedLabel = Size(speedMs > 0 ? received * 1000 / speedMs : 0) + "/sec";
  FView.ElapsedTimeLabel = DurationText(elapsed / 1000);
  // The estimate is left unchanged until some bytes have arrived, to avoid dividing by zero.
  if (received > 0) FView.RemainingTimeLabel = DurationText((FView.ProgressMax - received) * elapsed / received / 1000);
}

void TUpdateDownload::Timer1Timer() {
  // Once Run has cleared TimerEnabled, late ticks change nothing.
  if (!FView.TimerEnabled) return;
  ShowTimes();
  Changed();
}

void TUpdateDownload::CancelButtonClick() {
  // Without a question hook, or with No, the download goes on untouched.
  if (!FUi.AskYesNo || !FUi.AskYesNo("Deze software update afbreken?")) return;
  HttpClient1.Abort();
  try {
    // Close may throw on an aborted connection; that exception is ignored.
    HttpClient1.Close();
  } catch (...) {
  }
  // Run reads the cleared flag after Get as the sign of a cancel.
  FView.CancelEnabled = false;
  FView.TimerEnabled = false;
  Changed();
  if (FUi.ShowMessage) FUi.ShowMessage("De software update werd afgebroken.", TMessageIcon::Error);
}

}  // namespace ridola
