#include "app/logic/restore_download.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/logic/ftp_transport.h"
#include "net/net_exceptions.h"
#include "platform/file_path.h"
#include "platform/pump.h"

namespace ridola {
namespace {

std::string Shortfall(std::int64_t received, std::int64_t expected, const std::string& reason) {
  std::string text = "Download onvolledig: " + std::to_string(received);
  if (expected >= 0) text += " van " + std::to_string(expected);
  text += " bytes ontvangen";
  if (!reason.empty()) text += " (" + reason + ")";
  return text;
}

constexpr bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The name as a logbook line can hold it: control characters as \xHH.
std::string Printable(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsControl(byte)) {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
  // Sizes first: a million listed names come here.
  if (name.empty() || (name.size() <= 2 && name.find_first_not_of('.') == std::string::npos)) return false;
  // UTF-8 continuation and lead bytes are all 0x80 and up: a byte test
  // cannot mistake part of a character for a separator or a control. One
  // look-up a byte: every name of a listing comes here.
  static constexpr auto kRefused = [] {
    std::array<bool, 256> refused{};
    for (int c = 0; c < 256; ++c) refused[c] = c == '/' || c == '\\' || IsControl(static_cast<unsigned char>(c));
    return refused;
  }();
  return std::none_of(name.begin(), name.end(), [](char c) { return kRefused[static_cast<unsigned char>(c)]; });
}

std::string RestorePath(const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  const std::string path = folder + name;
  // The second test holds whenever the first does; it stands guard should
  // the first ever be loosened.
  const fs::path inside = fs::path(folder).lexically_normal();
  const fs::path target = fs::path(path).lexically_normal();
  if (!IsPlainFileName(name) || target.parent_path() / "" != inside / "" || target.filename() != fs::path(name))
    throw ERestoreName("Bestandsnaam van de server niet bruikbaar: " + Printable(name));
  return path;
}

std::string PartialPath(const std::string& path) { return path + ".part"; }

void FetchWhole(TNetFTP& ftp, const std::string& remoteName, const std::string& path, std::int64_t expectedSize) {
  TFtpTransport transport(ftp);
  FetchWhole(transport, remoteName, path, expectedSize);
}

void FetchWhole(IDatacenterTransport& transport, const std::string& remoteName, const std::string& path,
                std::int64_t expectedSize) {
  namespace fs = std::filesystem;
  const std::string partial = PartialPath(path);
  std::error_code ec;
  fs::remove(partial, ec);  // what an ended program left: never resumed, the remote file may be newer
  const auto received = [&] { return std::max<std::int64_t>(FileSizeByName(partial), 0); };
  try {
    transport.DownloadFile(remoteName, partial);
  } catch (const std::exception& e) {
    const std::int64_t got = received();
    fs::remove(partial, ec);
    // Only a refusal leaves the control connection in step with the server;
    // after a time-out or a broken data connection the final reply may still
    // be on its way and would answer the next command. The next connect
    // starts afresh instead.
    if (!transport.Refused(e)) transport.Abandon();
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

TRestoreKey RestoreKeyOf(const std::string& path) {
  const std::optional<TSealFormat> format = SealFormatOfName(path);
  if (!format || !format->encrypted) return TRestoreKey::kNone;
  // The version line, then the first entry: "-> scrypt" stands alone.
  static const std::string kPassphraseHeader = "age-encryption.org/v1\n-> scrypt ";
  std::ifstream in(path, std::ios::binary);
  std::string start(kPassphraseHeader.size(), '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  return start == kPassphraseHeader ? TRestoreKey::kPassphrase : TRestoreKey::kIdentityFile;
}

TSealResult UnsealFetched(const std::string& fetched, const TAgeKeys& keys, const std::function<void()>& pump) {
  struct RemoveFetched {
    const std::string& path;
    ~RemoveFetched() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remove{fetched};
  return RunWhilePumping([&] { return UnsealFile(fetched, PlainFileName(fetched), keys); }, pump);
}

}  // namespace ridola
