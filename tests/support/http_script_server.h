#pragma once
// The scripted server (script_server.h) for HTTP cases a real server will not
// produce, with each connection's script given as steps: connection i plays
// scripts[i], later connections the last one.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/script_server.h"

namespace ridola::test {

struct HttpStep {
  std::string line;  // the script step
  static HttpStep ReadRequest() { return {"<request"}; }
  static HttpStep Reply(const std::string& bytes) {
    return {bytes.empty() ? "# nothing" : ">raw " + ScriptText(bytes)};
  }
  // Sends `bytes` again and again until the client goes away.
  static HttpStep Endless(const std::string& bytes) { return {">endless " + ScriptText(bytes)}; }
  // Keeps the connection open until the client closes it.
  static HttpStep Hold() { return {"hold"}; }
  static HttpStep Hangup() { return {"close"}; }
  // Lets `milliseconds` pass, so that what follows arrives on its own.
  static HttpStep Pause(int milliseconds) { return {"stall " + std::to_string(milliseconds)}; }
};
using HttpScript = std::vector<HttpStep>;

// A connection that reads one request, sends `reply` and hangs up.
inline HttpScript Answer(const std::string& reply) {
  return {HttpStep::ReadRequest(), HttpStep::Reply(reply), HttpStep::Hangup()};
}

class HttpScriptServer {
 public:
  explicit HttpScriptServer(const std::vector<HttpScript>& scripts) : server_(Script(scripts), kWaitForClients) {}

  uint16_t Port() const { return server_.Port(); }
  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(Port()) + path; }
  // Request headers read so far, each up to and including its empty line.
  std::vector<std::string> Requests() const { return server_.Requests(); }
  int Connections() const { return server_.Connections(); }
  // Bytes pushed by Endless steps.
  uint64_t EndlessBytes() const { return server_.EndlessBytes(); }
  // Waits until `count` Reply steps have been sent in full; false when not within `limit`.
  bool WaitForReplies(int count, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
    return server_.WaitForSends(count, limit);
  }

 private:
  // A client may come late or stay quiet for long: the server waits until it stops.
  static constexpr std::chrono::milliseconds kWaitForClients{3600 * 1000};

  // Each connection's steps up to its first Endless, Hold or Hangup (the
  // connection ends there), then the next connection.
  static std::string Script(const std::vector<HttpScript>& scripts) {
    std::string text;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      if (i > 0) text += "next\n";
      for (const HttpStep& step : scripts[i]) {
        text += step.line + "\n";
        if (step.line.rfind(">endless", 0) == 0 || step.line == "hold" || step.line == "close") break;
      }
    }
    return text + "again\n";
  }

  ScriptServer server_;
};

}  // namespace ridola::test
