// The SMTP session against a peer that answers with the input: the
// replies of a whole session at once. The first byte picks a few
// settings.
#include "fuzz/fuzz_check.h"
#include "fuzz/playing_server.h"
#include "mail/message.h"
#include "mail/smtp.h"

namespace {

void Smtp(ridola::TNetSMTP& smtp, uint8_t settings) {
  using namespace ridola;
  smtp.HeloName = "fuzzhost";
  if (settings & 2) {
    smtp.Username = "u";
    smtp.Password = "p";
  }
  smtp.OpenConnection();
  TNetMessage message;
  message.From().SetText("a@x.nl");
  message.Recipients.SetAddressText("b@y.nl, c@z.nl");
  message.Subject = "Backup";
  message.Body = {"tekst", ".punt"};
  smtp.Send(message);
  smtp.CloseConnection();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ridola::fuzz::PlaySession<ridola::TNetSMTP>(data, size, Smtp);
  return 0;
}
