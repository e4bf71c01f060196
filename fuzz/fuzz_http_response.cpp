// The HTTP client reading an answer of any bytes: status line, header,
// chunked or sized body, relocations. A small server on 127.0.0.1 plays the
// input to every connection the client makes, then closes it.
#include "fuzz/fuzz_check.h"
#include "fuzz/playing_server.h"
#include "update/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ridola;
  static fuzz::PlayingServer server;
  const std::string answer(fuzz::Bytes(data, size));
  server.Start(answer, true);
  {
    THttpClient client;
    // Only the loopback address resolves: relocations elsewhere fail at once.
    client.SetResolver([](const std::string& host, uint32_t& out) {
      if (host != "127.0.0.1") return 11001;
      out = htonl(INADDR_LOOPBACK);
      return 0;
    });
    client.URL = "http://127.0.0.1:" + std::to_string(server.Port()) + "/start";
    client.SetRequestVer(size % 2 ? "1.1" : "1.0");
    client.MaxBodySize = 64 * 1024;
    TMemoryReceiveStream body;
    client.SetReceiveStream(&body);
    try {
      client.Get();
    } catch (const EHttpException& e) {
      FUZZ_CHECK(e.ErrorCode == client.StatusCode());
    }
    FUZZ_CHECK(client.State() == httpReady);
    FUZZ_CHECK(body.Size() <= client.MaxBodySize);
    FUZZ_CHECK(body.Size() <= static_cast<int64_t>(answer.size()));
    FUZZ_CHECK(client.ReasonPhrase().find_first_of("\r\n") == std::string::npos);
    client.SetReceiveStream(nullptr);
  }
  server.Stop();
  return 0;
}
