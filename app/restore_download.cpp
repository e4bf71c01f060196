#include "app/restore_download.h"

#include <cstdio>
#include <filesystem>

#include "net/net_exceptions.h"

namespace ridola {
namespace {

std::string Shortfall(std::int64_t received, std::int64_t expected, const std::string& reason) {
  std::string text = "Download onvolledig: " + std::to_string(received);
  if (expected >= 0) text += " van " + std::to_string(expected);
  text += " bytes ontvangen";
  if (!reason.empty()) text += " (" + reason + ")";
  return text;
}

}  // namespace

std::string PartialPath(const std::string& path) { return path + ".part"; }

void FetchWhole(TNetFTP& ftp, const std::string& remoteName, const std::string& path, std::int64_t expectedSize) {
  namespace fs = std::filesystem;
  const std::string partial = PartialPath(path);
  std::error_code ec;
  fs::remove(partial, ec);  // what an ended program left: never resumed, the remote file may be newer
  const auto received = [&] {
    std::error_code ignored;
    const auto size = fs::file_size(partial, ignored);
    return ignored ? std::int64_t{0} : static_cast<std::int64_t>(size);
  };
  try {
    ftp.DownloadFile(remoteName, partial, true, true);
  } catch (const std::exception& e) {
    const std::int64_t got = received();
    fs::remove(partial, ec);
    // Only a refusal leaves the control connection in step with the server;
    // after a time-out or a broken data connection the final reply may still
    // be on its way and would answer the next command. The next connect
    // starts afresh instead.
    if (dynamic_cast<const ENetReplyRFCError*>(&e) == nullptr) ftp.ReleaseConnection();
    throw ERestoreIncomplete(Shortfall(got, expectedSize, e.what()));
  }
  const std::int64_t got = received();
  if (expectedSize >= 0 && got != expectedSize) {
    fs::remove(partial, ec);
    throw ERestoreIncomplete(Shortfall(got, expectedSize, ""));
  }
  fs::rename(partial, path, ec);
  if (ec) {
    fs::remove(partial, ec);
    throw std::runtime_error("Cannot rename " + partial + " to " + path);
  }
}

}  // namespace ridola
