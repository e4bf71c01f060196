#include "net/tls_io_handler.h"

namespace ridola {

void TNetIOHandlerTLS::OpenTransport() {
  tls_.Shutdown();
  TNetIOHandlerStack::OpenTransport();
  if (ImplicitTLS && Binding().HandleAllocated()) StartTLS();
}

void TNetIOHandlerTLS::StartTLS(const TNetIOHandlerTLS* resumeFrom, const std::string& host) {
  // Bytes the peer sent ahead of the handshake would be read as plain text
  // after it; a server that does so is refused.
  if (!InputBufferEmpty()) throw ENetTLSError("The server sent data before the TLS handshake.");
  const int32_t limit = ConnectTimeout() > 0 ? ConnectTimeout() : ReadTimeout();
  try {
    tls_.Connect(Binding().Handle(), host.empty() ? Host() : host, TLSOptions, limit,
                 resumeFrom ? &resumeFrom->tls_ : nullptr);
  } catch (...) {
    // A connection whose handshake failed is never used in plain text.
    CloseTransport();
    throw;
  }
}

void TNetIOHandlerTLS::CloseTransport() {
  if (tls_.Active() && Binding().HandleAllocated()) tls_.Shutdown(ReadTimeout() <= 0 ? -1 : ReadTimeout());
  TNetIOHandlerStack::CloseTransport();
}

int64_t TNetIOHandlerTLS::ReadFromSource(void* buffer, std::size_t length, int& error) {
  if (!tls_.Active()) return TNetIOHandlerStack::ReadFromSource(buffer, length, error);
  for (;;) {
    const int64_t n = tls_.Read(buffer, length, error);
    // Readable said so, but a record may still be on its way (or was only a
    // handshake message): wait for it within the read time-out.
    if (n < 0 && error == socket_error::kWouldBlock) {
      if (!tls_.WaitReadable(ReadTimeout() <= 0 ? -1 : ReadTimeout())) throw ENetReadTimeout("Read timed out.");
      continue;
    }
    return n;
  }
}

int64_t TNetIOHandlerTLS::WriteToDestination(const void* data, std::size_t length, int& error) {
  if (!tls_.Active()) return TNetIOHandlerStack::WriteToDestination(data, length, error);
  return tls_.Write(data, length, error);
}

bool TNetIOHandlerTLS::SourceReadable(int32_t timeoutMs) {
  if (!tls_.Active()) return TNetIOHandlerStack::SourceReadable(timeoutMs);
  return tls_.WaitReadable(timeoutMs);
}

int64_t TNetIOHandlerTLS::TransmitFromFile(int fileHandle, int64_t& offset, std::size_t length, int& error) {
  if (tls_.Active()) return kNoFileTransmission;
  return TNetIOHandlerStack::TransmitFromFile(fileHandle, offset, length, error);
}

bool TNetIOHandlerTLS::DestinationWritable(int32_t timeoutMs) {
  if (!tls_.Active()) return TNetIOHandlerStack::DestinationWritable(timeoutMs);
  return tls_.WaitWritable(timeoutMs);
}

}  // namespace ridola
