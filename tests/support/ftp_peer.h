#pragma once
// A real FTP server for tests: pyftpdlib on 127.0.0.1 at a port chosen at run
// time, serving a fresh temporary folder to the user "user" / "secret".
// The process and the folder are removed by the destructor.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"

namespace ridola::test {

struct FtpPeerOptions {
  bool restartSupport = true;  // false: the server does not know REST
  // false: "OPTS UTF8 ON" is refused, so the client stays in 8-bit mode; the
  // server passes file-name bytes through unchanged either way.
  bool utf8Mode = true;
  // Seconds an idle control connection is kept before the server drops it;
  // 0 keeps the server's default (minutes).
  double idleTimeout = 0;
  // A classic listing only (no MLSD), opened by a "total" line and the "."
  // and ".." entries, its names in reverse order, as many Unix servers send it.
  bool classicListing = false;
  // Bytes of an upload the server takes before it misbehaves (-1: never):
  // dropping both connections, or no longer reading at all.
  long long dropUploadAfter = -1;
  long long stallUploadAfter = -1;
  // TLS: with a certificate the server offers AUTH TLS (explicit TLS), or,
  // with implicitTLS, speaks TLS from the first byte.
  std::string certificate{}, key{};
  bool implicitTLS = false;
  // Like servers that insist on it: a protected data connection that does
  // not resume the control connection's TLS session is refused ("522").
  bool requireSessionReuse = false;
  // Like servers that allow TLS on the control connection only: AUTH TLS is
  // taken, "PROT P" refused ("534").
  bool refuseProtection = false;
  // false: a STOR after REST is refused ("554"), as by servers that restart
  // downloads only; APPE still appends.
  bool restartUploads = true;
  // Hash commands the server answers, of "HASH" (SHA-256, SHA-1, MD5, chosen
  // with OPTS HASH), "XSHA1", "XMD5" and "XCRC"; listed in FEAT unless
  // hashesUnlisted.
  std::vector<std::string> hashCommands{};
  bool hashesUnlisted = false;
  // How long the server's loop sleeps without events; benchmarks shorten it,
  // since some steps of a transfer wait for the next round of the loop.
  double pollSeconds = 0.5;
  // Serves this existing folder (kept when the peer goes) instead of a fresh
  // temporary one.
  std::string root{};
  // Keeps every command received and reply sent, for Transcript().
  bool transcript = false;
};

class FtpPeer {
 public:
  explicit FtpPeer(FtpPeerOptions options = {});
  ~FtpPeer();
  FtpPeer(const FtpPeer&) = delete;
  FtpPeer& operator=(const FtpPeer&) = delete;

  uint16_t Port() const { return port_; }
  // The served folder, with a trailing "/".
  const std::string& Root() const { return root_; }
  static const char* User() { return "user"; }
  static const char* Password() { return "secret"; }

  // Stops the server process in its tracks (it reads and answers nothing)
  // and lets it go on again; the destructor lets it go on first. Either may
  // be called from another thread than the other.
  void Pause();
  void Resume();

  // Ends the server at once (every connection drops); safe from any thread.
  void Stop() { process_.Stop(); }

  // Helpers on the served folder.
  void WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& name) const;
  // With the transcript option: "< COMMAND" for each command received and
  // "> REPLY" for each reply line sent, in order, from every connection.
  std::vector<std::string> Transcript() const;

 private:
  std::string root_;
  std::string transcript_;  // beside the served folder; empty without the option
  bool ownsRoot_ = true;
  PeerProcess process_;
  uint16_t port_ = 0;
  std::atomic<bool> paused_{false};
};

}  // namespace ridola::test
