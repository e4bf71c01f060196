// The FTP session against a peer that answers with the input: the
// replies of a whole session at once (and the same bytes as the data of a listing
// or download). "{pasv}" and "{epsv}" in the input become the peer's own
// address, so that data connections can reach it. The first byte picks a few
// settings.
#include "fuzz/fuzz_check.h"
#include "fuzz/playing_server.h"
#include "net/ftp_client.h"
#include "net/net_stream.h"

namespace {

std::string Expand(std::string text, uint16_t port) {
  auto replace = [&text](const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  replace("{pasv}", "127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF));
  replace("{epsv}", "|||" + std::to_string(port) + "|");
  return text;
}

void Ftp(ridola::TNetFTP& ftp, uint8_t settings) {
  using namespace ridola;
  ftp.Username = "u";
  ftp.Password = "p";
  ftp.Passive = true;
  ftp.PassiveUseControlHost = settings & 2;
  ftp.OpenConnection();
  ftp.ChangeDirectory("/backup");
  std::vector<std::string> names;
  ftp.ListDirectory(&names, {}, settings & 4);
  (void)ftp.ListingItems();
  TNetMemoryStream stream;
  ftp.DownloadStream("RIDOLA_1.BAK", stream);
  ftp.CloseConnection();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ridola::fuzz::PlaySession<ridola::TNetFTP>(data, size, Ftp, Expand);
  return 0;
}
