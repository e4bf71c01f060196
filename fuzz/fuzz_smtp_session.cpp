// The SMTP session against a peer that answers with the input: the
// replies of a whole session at once. The first byte picks a few
// settings.
#include <exception>

#include "fuzz/fuzz_check.h"
#include "fuzz/playing_server.h"
#include "mail/message.h"
#include "mail/smtp.h"

namespace {

void Smtp(uint16_t port, uint8_t settings) {
  using namespace ridola;
  TNetSMTP smtp;
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(port);
  smtp.HeloName = "fuzzhost";
  smtp.SetReadTimeout(2000);
  if (settings & 2) {
    smtp.Username = "u";
    smtp.Password = "p";
  }
  try {
    smtp.OpenConnection();
    TNetMessage message;
    message.From().SetText("a@x.nl");
    message.Recipients.SetAddressText("b@y.nl, c@z.nl");
    message.Subject = "Backup";
    message.Body = {"tekst", ".punt"};
    smtp.Send(message);
    smtp.CloseConnection();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ridola;
  if (size == 0) return 0;
  static fuzz::PlayingServer server;
  server.Start(std::string(fuzz::Bytes(data + 1, size - 1)), false);
  Smtp(server.Port(), data[0]);
  server.Stop();
  return 0;
}
