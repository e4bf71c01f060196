#pragma once
// A real SMTP server for tests: aiosmtpd on 127.0.0.1 at a port chosen at run
// time. With a user name it requires AUTH LOGIN (allowed without TLS) with
// that user and password. Like a strict server it refuses a message with a
// line longer than 998 octets. Every message it accepts is recorded (envelope,
// the message bytes as received after DATA, and the body as Python's mail
// library decodes it) for the test to read. The process and its folder are
// removed by the destructor.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"

namespace ridola::test {

struct ReceivedMail {
  std::string from;                     // MAIL FROM address
  std::vector<std::string> recipients;  // RCPT TO addresses, in order
  std::string data;                     // message bytes, dot-stuffing removed
  // A single-part message's body with its transfer encoding undone, as a
  // mail reader shows it, line ends CR LF; empty for a multi-part one.
  std::string body;
};

class SmtpPeer {
 public:
  // With a certificate and key the server offers STARTTLS, or, with
  // `implicitTLS`, speaks TLS from the first byte. With a `folder` the mails
  // are kept there (mail1.eml, ...) when the peer goes; else in a temporary
  // folder removed with it.
  explicit SmtpPeer(const std::string& user = {}, const std::string& password = {}, const std::string& certificate = {},
                    const std::string& key = {}, bool implicitTLS = false, const std::string& folder = {});
  ~SmtpPeer();
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  uint16_t Port() const { return port_; }
  // The messages received so far.
  std::vector<ReceivedMail> Mails() const;
  // Waits until at least `count` messages arrived; false on time-out.
  bool WaitForMails(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

 private:
  std::string folder_;
  bool ownsFolder_ = true;
  PeerProcess process_;
  uint16_t port_ = 0;
};

}  // namespace ridola::test
