#pragma once
// Listening sockets on 127.0.0.1 for the test servers.
#include <cstdint>

namespace ridola::test {

// A socket listening on 127.0.0.1:`port` (0: a port the system picks), with
// `flags` (SOCK_NONBLOCK) besides SOCK_CLOEXEC; the port it got goes to
// `port`. -1 when it cannot listen there, errno saying why (`port` as it
// was).
int ListenOnLoopback(std::uint16_t& port, int flags = 0);

// The local port of a bound socket.
std::uint16_t LocalPort(int fd);

// A loopback port that was free a moment ago.
std::uint16_t FreeLoopbackPort();

}  // namespace ridola::test
