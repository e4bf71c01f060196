#pragma once
// The TLS-capable I/O handler: a socket handler that starts plain and can
// switch its connection to TLS (explicit TLS after AUTH TLS or STARTTLS), or
// start TLS right after the connect (implicit TLS). Reading and writing go
// through the TLS session once it is on; the line and stream rules above are
// the same either way.
#include <string>

#include "net/io_handler.h"
#include "net/tls_session.h"

namespace ridola {

class TNetIOHandlerTLS : public TNetIOHandlerStack {
 public:
  // The certificate rules for the next handshake.
  TNetTLSOptions TLSOptions;
  // Whether OpenTransport starts TLS right after the connect.
  bool ImplicitTLS = false;

  void OpenTransport() override;
  // Handshake on the open connection, bounded by the connect or else the read
  // time-out. `resumeFrom` offers that handler's TLS session for reuse.
  // `host` is the name the certificate must carry; empty: the handler's host.
  void StartTLS(const TNetIOHandlerTLS* resumeFrom = nullptr, const std::string& host = {});
  bool TLSActive() const { return tls_.Active(); }
  const TNetTLSSession& Session() const { return tls_; }
  void CloseTransport() override;

 protected:
  int64_t ReadFromSource(void* buffer, std::size_t length, int& error) override;
  int64_t WriteToDestination(const void* data, std::size_t length, int& error) override;
  bool SourceReadable(int32_t timeoutMs) override;
  bool DestinationWritable(int32_t timeoutMs) override;
  // Under TLS a file goes through the session like any other bytes.
  int64_t TransmitFromFile(int fileHandle, int64_t& offset, std::size_t length, int& error) override;

 private:
  TNetTLSSession tls_;
};

}  // namespace ridola
