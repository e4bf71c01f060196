/*
 * Adapts the command dialog's line writer to the TNetLineSink interface, so the shared message
 * writer can stream a message as the connection's body.
 */
#include "mail/message_client.h"

#include "mail/message_writer.h"

namespace ridola {
namespace {

class DialogSink : public TNetLineSink {
 public:
  explicit DialogSink(const TNetCommandDialog::TLineWriter& writeLine) : FWriteLine(writeLine) {}
  void WriteLine(std::string_view line) override { FWriteLine(line); }

 private:
  // A reference only, so the sink is valid only inside the SendBody callback that owns the writer.
  const TNetCommandDialog::TLineWriter& FWriteLine;
};

}  // namespace

void TNetMessageClient::WriteMessage(TNetMessage& message) {
  Dialog().SendBody(
      [&](const TNetCommandDialog::TLineWriter& writeLine) {
        DialogSink sink(writeLine);
        ridola::WriteMessage(message, sink);
      },
      encDefault);
}

}  // namespace ridola
