#pragma once
// A scripted HTTP server on 127.0.0.1 for the cases a real server will not
// produce: each accepted connection plays one script of steps and records the
// requests it read.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ridola::test {

struct HttpStep {
  enum Kind { Read, Send, SendEndless, HoldOpen, Close, Wait } kind;
  std::string bytes;
  int ms = 0;
  static HttpStep ReadRequest() { return {Read, ""}; }
  static HttpStep Reply(std::string b) { return {Send, std::move(b)}; }
  // Sends `b` again and again until the client goes away.
  static HttpStep Endless(std::string b) { return {SendEndless, std::move(b)}; }
  // Keeps the connection open until the client closes it.
  static HttpStep Hold() { return {HoldOpen, ""}; }
  static HttpStep Hangup() { return {Close, ""}; }
  // Lets `milliseconds` pass, so that what follows arrives on its own.
  static HttpStep Pause(int milliseconds) { return {Wait, "", milliseconds}; }
};
using HttpScript = std::vector<HttpStep>;

class HttpScriptServer {
 public:
  // Connection i plays scripts[i]; later connections play the last one.
  explicit HttpScriptServer(std::vector<HttpScript> scripts);
  ~HttpScriptServer();
  HttpScriptServer(const HttpScriptServer&) = delete;
  HttpScriptServer& operator=(const HttpScriptServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Url(const std::string& path = "/") const;
  // Request headers read so far, each up to and including its empty line.
  std::vector<std::string> Requests() const;
  int Connections() const { return connections_; }
  // Bytes pushed by SendEndless steps.
  uint64_t EndlessBytes() const { return endlessBytes_; }
  // Waits until `count` Reply steps have been sent in full; false when not within `limit`.
  bool WaitForReplies(int count, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

 private:
  void Serve();
  void Play(int fd, const HttpScript& script);

  std::vector<HttpScript> scripts_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<uint64_t> endlessBytes_{0};
  std::atomic<int> replies_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace ridola::test
