#include "net/simple_server.h"

#include <algorithm>
#include <chrono>

#include "net/net_exceptions.h"

namespace ridola {

TNetSimpleServer::~TNetSimpleServer() { listening_.CloseSocket(); }

void TNetSimpleServer::BeginListen() {
  if (!IOHandler()) SetIOHandler(std::make_unique<TNetIOHandlerStack>());
  listening_.AllocateSocket(IPVersion);
  BindSocket(listening_, BoundIP, BoundPort, BoundPortMin, BoundPortMax);
  listening_.Listen(1);
}

bool TNetSimpleServer::Listen(int32_t timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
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
