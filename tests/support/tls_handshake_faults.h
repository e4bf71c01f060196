#pragma once
// The ways a broken or hostile server can fail a client's TLS handshake, as
// steps for the scripted server, each with the reason the client's message
// must give. Every client that speaks TLS plays them all.
#include <string>
#include <vector>

namespace ridola::test {

struct HandshakeFault {
  const char* name;
  // Script steps from the moment the client starts its handshake.
  const char* steps;
  // The message is "TLS handshake with 127.0.0.1 failed: " + reason + ".".
  const char* reason;
};

inline const std::vector<HandshakeFault>& HandshakeFaults() {
  static const std::vector<HandshakeFault> faults = {
      {"closes after the hello", "<tlsrecord\nclose\n", "the connection was closed during the handshake"},
      // The hello left unread makes the close a reset.
      {"closes at once", "<bytes 1\nclose\n", "the connection was closed during the handshake"},
      {"answers in plain text", "<tlsrecord\n> 500 Unknown command here\n<eof\n",
       "the server answered in plain text, not TLS: \"500 Unknown command here\""},
      // A fatal alert, handshake_failure (40).
      {"sends an alert", "<tlsrecord\n>raw \\x15\\x03\\x03\\x00\\x02\\x02\\x28\n<eof\n",
       "the server sent the TLS alert \"handshake failure\""},
      {"sends garbage", "<tlsrecord\n>raw \\x8F\\x01\\xC4\\x00\\x7F\\xE2\\x19\\x03\\xA0\\x55\\x00\\xFE\n<eof\n",
       "the server's answer is not TLS (it begins 8F 01 C4 00 7F E2 19 03)"},
      // Framed as a handshake record, but no message TLS knows.
      {"sends a broken record", "<tlsrecord\n>raw \\x16\\x03\\x03\\x00\\x04\\xFF\\x00\\x00\\x00\n<eof\n",
       "unexpected message"},
  };
  return faults;
}

inline std::string HandshakeFailure(const HandshakeFault& fault) {
  return "TLS handshake with 127.0.0.1 failed: " + std::string(fault.reason) + ".";
}

}  // namespace ridola::test
