#pragma once
// A real SSH server for tests: OpenSSH's sshd on 127.0.0.1 at a port chosen
// at run time (sshd_peer.sh), with a host key, a client key pair and the
// current user's password made for it, all in a fresh temporary folder. The
// server and the folder are removed by the destructor.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"

namespace ridola::test {

struct SshdPeerOptions {
  // sshd_config lines that go before the defaults (sshd takes a keyword's
  // first value): "PasswordAuthentication no".
  std::vector<std::string> config{};
};

class SshdPeer {
 public:
  explicit SshdPeer(SshdPeerOptions options = {});
  ~SshdPeer();
  SshdPeer(const SshdPeer&) = delete;
  SshdPeer& operator=(const SshdPeer&) = delete;

  uint16_t Port() const { return port_; }
  // A folder for the tests' files, empty at the start, with a trailing "/".
  const std::string& Root() const { return root_; }
  // The user the server lets in: the one running the tests.
  const std::string& User() const { return user_; }
  static const char* Password() { return "zeer-geheim 1"; }
  // The private key the server accepts (OpenSSH format, Ed25519).
  std::string ClientKey() const { return folder_ + "client_key"; }
  // The host key's SHA-256 fingerprint as ssh-keygen shows it ("SHA256:...").
  std::string HostKeyFingerprint() const;
  // What the server logged so far.
  std::string Log() const;

  // Stops every process that serves a connection in its tracks, so the
  // client's requests go unanswered, and lets them go on again. The
  // destructor lets them go on first.
  void Pause();
  void Resume();
  // Ends every connection at once (their processes killed); the server
  // still takes new ones. Safe from another thread.
  void Drop();

  // A new Ed25519 key pair in the peer's folder that the server does not
  // know; the private key's path.
  std::string StrangerKey() const;

 private:
  std::vector<pid_t> ServingProcesses() const;

  std::string folder_;  // keys, configuration, log; with a trailing "/"
  std::string root_;
  std::string user_;
  PeerProcess process_;
  uint16_t port_ = 0;
  std::vector<pid_t> paused_;
};

}  // namespace ridola::test
