#pragma once
// A connection that listens for one incoming connection instead of making
// one: the data connection of an active-mode FTP transfer.
#include <cstdint>
#include <string>

#include "net/socket_handle.h"
#include "net/tcp_connection.h"

namespace ridola {

class TNetSimpleServer : public TNetTCPConnection {
 public:
  using TNetTCPConnection::TNetTCPConnection;
  ~TNetSimpleServer() override;

  std::string BoundIP;
  uint16_t BoundPort = 0;
  uint16_t BoundPortMin = 0;
  uint16_t BoundPortMax = 0;
  TNetIPVersion IPVersion = Net_IPv4;

  // Binds and listens with a backlog of 1 (an I/O handler is created when none is set).
  void BeginListen();
  // Waits up to `timeoutMs` (in one-second slices) for the peer; on arrival
  // accepts it into the I/O handler and stops listening. False when none came.
  bool Listen(int32_t timeoutMs);
  const std::string& ListeningIP() const { return listening_.IP(); }
  uint16_t ListeningPort() const { return listening_.Port(); }

 private:
  TNetSocketHandle listening_;
};

}  // namespace ridola
