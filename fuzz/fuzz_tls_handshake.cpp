// The client's TLS handshake against a peer that answers its hello with the
// input and then closes. The first byte picks the settings: the certificate
// check, a pinned fingerprint, a host name instead of an address, and the
// handshake in one call or in steps (as the event-driven https socket runs
// it). A handshake that fails has done its job; a finding is a crash, a
// sanitizer report, a hang, or a message that is not one short line of
// plain text (the message quotes what the peer sent).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>

#include "fuzz/fuzz_check.h"
#include "net/tls_session.h"

namespace {

// More than a first flight of handshake records needs, and little enough to
// sit in the socket's buffer at once: the peer never waits for the client.
constexpr std::size_t kMaxAnswer = 64 * 1024;

void Handshake(ridola::TNetTLSSession& session, int fd, uint8_t settings) {
  using namespace ridola;
  TNetTLSOptions options;
  options.VerifyPeer = settings & 1;
  if (settings & 2) options.PinnedFingerprint = std::string(64, 'a');
  const std::string host = settings & 4 ? "backup.example.nl" : "127.0.0.1";
  if (!(settings & 8)) {
    session.Connect(fd, host, options, 2000);
    return;
  }
  session.BeginConnect(fd, host, options);
  for (;;) {
    const short events = session.ContinueConnect();
    if (events == 0) return;
    pollfd p{fd, events, 0};
    FUZZ_CHECK(::poll(&p, 1, 2000) > 0);  // the peer's bytes and its end are all there
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Noise is signed by no authority: reading the system's whole store of
  // trusted certificates for every handshake would take most of the run.
  static const bool noSystemStore = ::setenv("SSL_CERT_FILE", "/dev/null", 1) == 0;
  FUZZ_CHECK(noSystemStore);
  if (size == 0) return 0;
  int ends[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
  const std::string_view answer = ridola::fuzz::Bytes(data + 1, std::min(size - 1, kMaxAnswer));
  FUZZ_CHECK(::send(ends[1], answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size()));
  ::shutdown(ends[1], SHUT_WR);
  {
    ridola::TNetTLSSession session;
    try {
      Handshake(session, ends[0], data[0]);
    } catch (const std::exception& e) {
      const std::string message = e.what();
      FUZZ_CHECK(!message.empty() && message.size() < 512);
      for (const char c : message) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
    }
    session.Shutdown(0);
  }
  ::close(ends[0]);
  ::close(ends[1]);
  return 0;
}
