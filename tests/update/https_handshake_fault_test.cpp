// The update check's https against servers that break the TLS handshake:
// each failure ends the request with what happened, and no request goes
// over the connection in plain text.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/script_ran_clean.h"
#include "tests/support/script_server.h"
#include "tests/support/tls_handshake_faults.h"
#include "update/http_client.h"

namespace ridola {
namespace {

TEST(HttpsHandshakeFaults, EachWayAServerBreaksTheHandshakeEndsTheRequestNamingIt) {
  for (const test::HandshakeFault& fault : test::HandshakeFaults()) {
    SCOPED_TRACE(fault.name);
    test::ScriptServer server(fault.steps);
    THttpClient client;
    TMemoryReceiveStream body;
    client.SetReceiveStream(&body);
    client.URL = "https://127.0.0.1:" + std::to_string(server.Port()) + "/Updates.txt";
    try {
      client.Get();
      ADD_FAILURE() << "answered";
    } catch (const EHttpException& e) {
      EXPECT_EQ(e.ErrorCode, 404);
      EXPECT_EQ(std::string(e.what()), test::HandshakeFailure(fault));
    }
    EXPECT_EQ(body.Size(), 0);
    EXPECT_EQ(client.State(), httpReady);
    ASSERT_TRUE(test::ScriptRanClean(server));
    EXPECT_EQ(server.Received().find("GET"), std::string::npos);
  }
}

}  // namespace
}  // namespace ridola
