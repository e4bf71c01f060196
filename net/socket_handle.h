#pragma once
// One OS stream socket with its local and peer addresses, and the few calls
// into the platform's socket library the connection layer needs. Native error
// numbers leave this file already translated to the socket-error table's codes.
#include <cstdint>
#include <mutex>
#include <string>

namespace ridola {

enum TNetIPVersion { Net_IPv4, Net_IPv6 };
// Blocking: calls wait for the peer (the connection layer's limited waits).
// NonBlocking: calls return at once with 10035 (an event-driven caller that
// polls the handle itself).
enum class TNetSocketMode { Blocking, NonBlocking };

// True for exactly four dot-separated decimal fields, each 0 to 255.
bool IsIPv4Literal(const std::string& host);
// LOCALHOST (any case) becomes 127.0.0.1 without a lookup; other names go to
// the platform lookup (first stream-socket result). Raises ENetSocketError.
std::string ResolveHost(const std::string& host, TNetIPVersion version);

class TNetSocketHandle;

// The longest a wait on a peer keeps its thread from the pump
// (platform/pump.h): a window whose thread waits stays live.
constexpr int32_t kPumpSliceMs = 50;
// Waits until `fd` shows one of `events` (or an error or hang-up) within
// `timeoutMs` (-1: no limit; 0: a look without waiting, which never pumps).
// The wait goes in slices and runs Pump() whenever kPumpSliceMs have passed
// since the thread last pumped in here, so neither one long wait nor a run of
// short ones holds the pump back. The limit is counted in wall time, the
// pumping included, and the socket gets a last look once it has run out.
bool PollPumping(int fd, short events, int32_t timeoutMs);

// Binds to ip:port; with port 0 and a range, tries the range from its top down.
// Raises ENetCouldNotBindSocket, ENetInvalidPortRange or ENetCanNotBindPortInRange
// (closing the socket first).
void BindSocket(TNetSocketHandle& socket, const std::string& ip, uint16_t port, uint16_t rangeMin, uint16_t rangeMax);

class TNetSocketHandle {
 public:
  TNetSocketHandle() = default;
  ~TNetSocketHandle();
  TNetSocketHandle(const TNetSocketHandle&) = delete;
  TNetSocketHandle& operator=(const TNetSocketHandle&) = delete;

  bool HandleAllocated() const { return fd_ >= 0; }
  int Handle() const { return fd_; }

  void AllocateSocket(TNetIPVersion version, TNetSocketMode mode = TNetSocketMode::Blocking);
  // Takes over an already connected socket (an accepted data connection).
  void Adopt(int fd, TNetIPVersion version);
  // Binds; 0, or the code of why the address or port cannot be had (10049
  // for an address that is not one).
  int Bind(const std::string& ip, uint16_t port);
  // Binds; false when the address or port cannot be had.
  bool TryBind(const std::string& ip, uint16_t port) { return Bind(ip, port) == 0; }
  void SetReuseAddress(bool on);
  void SetNoDelay(bool on);
  // Connects within the limit (ms; 0 or less: the system's own), waiting
  // through PollPumping. Raises ENetSocketError / ENetConnectTimeout.
  void Connect(const std::string& ip, uint16_t port, int32_t timeoutMs);
  // Starts a connect on a non-blocking socket: 0 when it is under way (or
  // done), else the code of the failure. The outcome is ConnectResult()'s once
  // the socket is writable.
  int StartConnect(const std::string& ip, uint16_t port);
  // 0 when the started connect succeeded, else the code of its failure.
  int ConnectResult() const;
  void Listen(int backlog);
  // Accepts one pending connection; returns its socket (or -1 with the code in `error`).
  int Accept(int& error);
  // Waits (PollPumping) until readable (data, end of stream or error);
  // -1 = no limit.
  bool Readable(int32_t timeoutMs) const;
  // Waits (PollPumping) until a send can make progress (room in the send
  // buffer, or an error to report); -1 = no limit.
  bool Writable(int32_t timeoutMs) const;
  // Send/receive: byte count, or -1 with the translated code in `error`.
  // Send never blocks: a full send buffer gives -1 with code 10035.
  int64_t Send(const void* data, std::size_t length, int& error);
  // Sends up to `length` bytes of an open file from `offset` (advanced by what
  // was sent) without copying them through memory; never blocks (-1 with code
  // 10035 when the send buffer is full), 0 at the end of the file, and
  // kSendFileUnsupported when this file cannot be sent that way.
  static constexpr int64_t kSendFileUnsupported = -2;
  int64_t SendFile(int fileHandle, int64_t& offset, std::size_t length, int& error);
  int64_t Receive(void* data, std::size_t length, int& error);
  // Copies waiting bytes without taking them and without waiting: the count,
  // 0 at the peer's end, or -1 with the code (10035: nothing waiting).
  int64_t Peek(void* data, std::size_t length, int& error) const;
  // Shuts down the sending direction and closes; safe to call repeatedly.
  void CloseSocket();
  void UpdateBindingLocal();
  void UpdateBindingPeer();

  TNetIPVersion IPVersion() const { return version_; }
  const std::string& IP() const { return ip_; }
  uint16_t Port() const { return port_; }
  const std::string& PeerIP() const { return peerIp_; }
  uint16_t PeerPort() const { return peerPort_; }
  void SetPeer(const std::string& ip, uint16_t port) {
    peerIp_ = ip;
    peerPort_ = port;
  }

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
  TNetIPVersion version_ = Net_IPv4;
  std::string ip_, peerIp_;
  uint16_t port_ = 0, peerPort_ = 0;
};

}  // namespace ridola
