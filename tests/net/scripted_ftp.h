#pragma once
// A TNetFTP client wired to a scripted server, for the FTP tests.
#include <string>
#include <vector>

#include "net/ftp_client.h"
#include "tests/support/script_server.h"

namespace ridola::test {

// USER/PASS, FEAT refused, TYPE, SYST, TYPE.
inline const char* kLogin = R"(
  > 220 ready
  < USER u
  > 331 password please
  < PASS p
  > 230 in
  < FEAT
  > 500 unknown
  < TYPE A
  > 200 ok
  < SYST
  > 215 UNIX Type: L8
  < TYPE A
  > 200 ok
)";

// The same login with a feature list: `features` are the lines between
// "211-" and "211 End", each with its leading blank.
inline std::string LoginWithFeatures(const std::string& features) {
  return "> 220 ready\n< USER u\n> 331 password please\n< PASS p\n> 230 in\n< FEAT\n"
         ">raw 211-Features:\\r\\n" +
         features +
         "211 End\\r\\n\n"
         "< TYPE A\n> 200 ok\n< SYST\n> 215 UNIX Type: L8\n< TYPE A\n> 200 ok\n";
}

struct Scripted {
  explicit Scripted(const std::string& script, int32_t readTimeout = 2000) : server(script) {
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(server.Port());
    ftp.Username = "u";
    ftp.Password = "p";
    ftp.Passive = true;
    ftp.SetReadTimeout(readTimeout);
    ftp.OnStatus = [this](TNetComponent*, TNetStatus s, const std::string& text) {
      if (s >= ftpTransfer) statuses.push_back(text);
    };
    ftp.OnDisconnected = [this](TNetComponent*) { ++disconnected; };
  }
  ScriptServer server;
  TNetFTP ftp;
  std::vector<std::string> statuses;
  int disconnected = 0;
};

}  // namespace ridola::test
