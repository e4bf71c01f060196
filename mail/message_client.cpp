#include "mail/message_client.h"

#include "mail/message_writer.h"

namespace ridola {
namespace {

class ConnectionSink : public TNetLineSink {
 public:
  explicit ConnectionSink(TNetIOHandler& handler) : FHandler(handler) {}
  void WriteLine(std::string_view line) override { FHandler.WriteLine(std::string(line), encDefault); }

 private:
  TNetIOHandler& FHandler;
};

}  // namespace

void TNetMessageClient::WriteMessage(TNetMessage& message) {
  RequireIOHandler();
  TNetIOHandler& handler = *IOHandler();
  ConnectionSink sink(handler);
  // Lines are gathered and sent in large pieces rather than one send each.
  const bool buffered = !handler.WriteBufferOpen();
  if (buffered) handler.OpenWriteBuffer(32768);
  try {
    ridola::WriteMessage(message, sink);
  } catch (...) {
    if (buffered) handler.CancelWriteBuffer();
    throw;
  }
  if (buffered) handler.CloseWriteBuffer();
}

}  // namespace ridola
