#include "net/simple_server.h"

#include <algorithm>
#include <chrono>

#include "net/net_exceptions.h"

namespace ridola {

TNetSimpleServer::~TNetSimpleServer() { listening_.CloseSocket(); }

void TNetSimpleServer::BeginListen() {
  if (!IOHandler()) SetIOHandler(std::make_unique<TNetIOHandlerStack>());
  listening_.AllocateSocket(IPVersion);
  const bool range = BoundPort == 0 && (BoundPortMin != 0 || BoundPortMax != 0);
  if (!range) {
    if (!listening_.TryBind(BoundIP, BoundPort)) {
      listening_.CloseSocket();
      throw ENetCouldNotBindSocket("Could not bind socket. Address and port are already in use.");
    }
  } else {
    const std::string span = "(" + std::to_string(BoundPortMin) + " - " + std::to_string(BoundPortMax) + ")";
    if (BoundPortMax < BoundPortMin) throw ENetInvalidPortRange("Invalid Port Range " + span);
    bool bound = false;
    for (int port = BoundPortMax; port >= BoundPortMin && !bound; --port) {
      bound = listening_.TryBind(BoundIP, static_cast<uint16_t>(port));
    }
    if (!bound) {
      listening_.CloseSocket();
      throw ENetCanNotBindPortInRange("Can not bind in port range " + span);
    }
  }
  listening_.Listen(1);
}

bool TNetSimpleServer::Listen(int32_t timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start).count();
    if (timeoutMs >= 0 && elapsed >= timeoutMs) return false;
    const int32_t slice = timeoutMs < 0 ? 1000 : static_cast<int32_t>(std::min<int64_t>(1000, timeoutMs - elapsed));
    if (!listening_.Readable(slice)) continue;
    int error = 0;
    const int fd = listening_.Accept(error);
    if (fd < 0) RaiseSocketError(error);
    listening_.CloseSocket();
    IOHandler()->IPVersion = IPVersion;
    IOHandler()->OpenAccepted(fd);
    return true;
  }
}

}  // namespace ridola
