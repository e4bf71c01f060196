#pragma once
// A scripted TCP server on 127.0.0.1 for protocol tests: it plays back a
// script of replies, checks the lines it expects and records everything it
// received, so a protocol case is a few lines of script next to the expected
// wire text. Protocol-neutral (FTP, SMTP, HTTP alike).
//
// Script: one step per line; blank lines and lines starting with "#" are
// skipped. A step may start with "@N " to act on connection N (default 0);
// connection 0 is accepted on the main port, connection N > 0 on listener N
// (opened by "listen N" or implicitly when its port is first used).
//   > TEXT          send TEXT + CR LF
//   >raw TEXT       send TEXT as is; escapes \r \n \t \\ \xHH
//   >fill N C       send N copies of the character C, no line end ("forever":
//                   until the peer closes or stops reading)
//   >repeat N TEXT  send TEXT + CR LF N times ("forever": until the peer
//                   closes or stops reading); {n} in TEXT is the line's
//                   number, 1 first, seven digits
//   < TEXT          expect one line equal to TEXT (CR LF / LF removed)
//   <~ TEXT         expect one line starting with TEXT
//   <*              expect any one line
//   <until TEXT     read lines until one equals TEXT (TEXT may be empty)
//   <bytes N        read exactly N bytes
//   <tlsrecord      read one TLS record (a client's hello): its 5-byte header,
//                   then as many bytes as the header says
//   <eof            read everything until the peer closes
//   stall MS        wait MS milliseconds (cut short when the server stops)
//   close           close the connection
//   accept          accept the next connection (closing the previous one)
//   listen N        open listener N
//   unlisten N      close listener N (opened first when it was not); {pasvN}
//                   and {portN} still name its port, where nothing listens
// For HTTP:
//   <request        read one request's header, through its empty line, and
//                   keep it (Requests())
//   >endless TEXT   send TEXT (escapes as >raw) again and again until the
//                   peer goes away; the script goes on after it
//   hold            keep the connection until the peer closes it
//   next            close the connection and accept the next one; a step
//                   before it that fails (the client went away) skips to it
//   again           close the connection; every further one plays the steps
//                   since the last "next" (or the start) again, until the
//                   server stops
// In sent text {port} is the main port, {portN} listener N's port and
// {pasvN} listener N in PASV form "127,0,0,1,hi,lo".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ridola::test {

// `bytes` as the text of a ">raw" or ">endless" step: line ends,
// backslashes, braces and bytes outside printable ASCII escaped.
std::string ScriptText(const std::string& bytes);

// Waits until the peer's close (its FIN) has reached the socket `fd`, with
// or without unread bytes before it; false when it did not within `limit`.
bool WaitForPeerClose(int fd, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

class ScriptServer {
 public:
  explicit ScriptServer(std::string script, std::chrono::milliseconds expectTimeout = std::chrono::milliseconds(5000));
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  uint16_t Port() const { return port_; }
  // Waits until the script has run to its end (or failed); false on time-out.
  bool Wait(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
  // Waits until a send has found no room in the socket buffers for a while:
  // the client has stopped reading and everything between is full.
  bool WaitForFullBuffers(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
  // Mismatches and I/O failures, one per line; empty when the script ran clean.
  std::string Errors() const;
  // Everything connection N received, raw.
  std::string Received(int connection = 0) const;
  // The lines connection N received (without CR LF).
  std::vector<std::string> ReceivedLines(int connection = 0) const;
  // The request headers read by "<request", each through its empty line.
  std::vector<std::string> Requests() const;
  // Connections accepted on the main port.
  int Connections() const { return accepted_; }
  // Bytes sent by ">endless" steps.
  uint64_t EndlessBytes() const { return endlessBytes_; }
  // Waits until `count` send steps (">", ">raw", ">fill") have been sent in
  // full; false when not within `limit`.
  bool WaitForSends(int count, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

 private:
  struct Step {
    int connection = 0;
    std::string verb;
    std::string argument;
  };
  void Run();
  bool Perform(const Step& step);
  void CloseConnection(int index);
  int Connection(int index);
  int Listener(int index);
  // Listener N's port, also once "unlisten" closed it.
  uint16_t ListenerPort(int index);
  // A peer closing is an error unless `peerMayClose`.
  bool SendAll(int fd, const std::string& bytes, bool peerMayClose = false);
  bool Repeat(int connection, const std::string& argument);
  // Reads one line (LF-terminated) into `line`; false on close, error or time-out.
  bool ReadLine(int connection, std::string& line);
  bool ReadBytes(int connection, std::size_t count, std::string& out);
  bool FillFrom(int connection);
  std::string Expand(const std::string& text);
  void Fail(const std::string& message);
  void Record(int connection, const char* data, std::size_t length);

  std::vector<Step> steps_;
  std::chrono::milliseconds expectTimeout_;
  uint16_t port_ = 0;
  std::map<int, int> listeners_;         // index -> listening socket
  std::map<int, int> connections_;       // index -> connected socket
  std::map<int, uint16_t> closedPorts_;  // index -> port of a closed listener
  std::map<int, std::string> pending_;   // bytes read but not yet consumed
  mutable std::mutex mutex_;
  std::map<int, std::string> received_;
  std::string errors_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> sendBlocked_{false};
  std::vector<std::string> requests_;
  std::atomic<int> accepted_{0};
  std::atomic<int> sends_{0};
  std::atomic<uint64_t> endlessBytes_{0};
  std::thread thread_;
};

}  // namespace ridola::test
