#pragma once
// A fault-injecting TCP proxy for tests: listens on 127.0.0.1 at a port
// chosen at run time and forwards every connection to a target port, passing
// the bytes through or misbehaving in one direction after a given number of
// bytes: it stops forwarding, closes, resets, or corrupts what it forwards.
//
// For FTP it can also stand between the data connections: it rewrites the
// ports in PASV and EPSV replies and in PORT and EPRT commands to listeners
// of its own, which forward to the announced ports under a plan of their own,
// so a test can cut an upload at 30 % of the file while the control
// connection passes through.
//
// One thread serves every socket; Stop() (and the destructor) ends it and
// closes everything at once, whatever the peers do.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ridola::test {

// What happens to the bytes of one direction once `after` of them have been
// forwarded (counted per connection, from its start; or, with `at`, from the
// end of the first appearance of that text in the direction).
struct Fault {
  enum class Kind {
    Pass,     // forward everything
    Stall,    // forward `after` bytes, then nothing more (and read no more)
    Close,    // forward `after` bytes, then close both sides (FIN)
    Reset,    // forward `after` bytes, then reset both sides (RST)
    Flip,     // forward everything, the byte at offset `after` with its bits flipped
    Garbage,  // forward `after` bytes, then random bytes in place of the rest
  };
  Kind kind = Kind::Pass;
  std::uint64_t after = 0;
  std::string at{};
};

// Faults for the two directions of a connection. `connection` limits the
// plan to the connection of that number (0 the first one accepted); -1 puts
// it on every connection; the others pass through.
struct FaultPlan {
  Fault toServer{};  // from the client (who connects) to the server
  Fault toClient{};  // from the server to the client
  int connection = -1;
};

struct FaultProxyOptions {
  // Treat connections as FTP control connections and proxy the data
  // connections they announce (PASV, EPSV, PORT, EPRT), under the data plan.
  // On data connections "client" and "server" are the FTP client and server,
  // whichever of them connects.
  bool ftp = false;
  // The link's rate in bytes a second in each direction, shared by every
  // connection that goes that way (control and data), like an office
  // uplink; 0 passes bytes as fast as the peers take them.
  std::uint64_t bytesPerSecond = 0;
};

class FaultProxy {
 public:
  FaultProxy(std::uint16_t targetPort, FaultPlan plan = {}, FaultProxyOptions options = {});
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::uint16_t Port() const { return port_; }

  // The plan for connections accepted from now on; connections already open
  // keep theirs. The data plan is taken when a data port is announced, and
  // its `connection` counts the data connections.
  void SetPlan(FaultPlan plan);
  void SetDataPlan(FaultPlan plan);
  // Puts `plan` on the main port's connections open now (for FTP the control
  // connection), its offsets counted from what each has forwarded so far:
  // {.toClient = {Stall, 0}} stops the replies from here on.
  void FaultOpen(FaultPlan plan);
  // Connections accepted from now on go to `targetPort` (a server started
  // afresh); those open stay with the old one.
  void SetTarget(std::uint16_t targetPort);
  // Passes everything from now on, on new connections and open ones alike
  // (a stalled direction forwards what it held back), control and data.
  void PassAll();

  // How many faults have struck (a Stall, Close, Reset or Garbage when its
  // offset was reached, a Flip when its byte went through).
  int Faults() const { return faults_.load(); }
  // Waits until at least `count` faults have struck; false on time-out.
  bool WaitForFaults(int count = 1, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;
  // Connections accepted on the main port, and data connections proxied.
  int Connections() const { return connections_.load(); }
  int DataConnections() const { return dataConnections_.load(); }
  // Connections (control and data) still open.
  int OpenConnections() const;
  // Waits until no connection is open any more (what a stalled flow held
  // back has gone through and both ends have closed); false on time-out.
  // `meanwhile` runs between looks, e.g. to let a window handle its events.
  bool WaitForAllClosed(std::chrono::milliseconds limit = std::chrono::milliseconds(10000),
                        const std::function<void()>& meanwhile = {}) const;

  // Ends the thread and closes every socket; safe to call twice.
  void Stop();

 private:
  struct State;
  void Run();

  std::unique_ptr<State> state_;
  std::uint16_t port_ = 0;
  std::atomic<int> faults_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> dataConnections_{0};
  std::thread thread_;
};

}  // namespace ridola::test
