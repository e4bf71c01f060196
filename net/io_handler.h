#pragma once
// The I/O handler of a connection: input buffering, line and stream reading,
// writing, close detection and time-outs over one socket.
//   TNetIOHandler       buffering and the read/write rules, transport-neutral
//   TNetIOHandlerSocket adds the socket handle and binding settings
//   TNetIOHandlerStack  connects that socket to a host and port
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/net_buffer.h"
#include "net/net_component.h"
#include "net/net_encoding.h"
#include "net/net_stream.h"
#include "net/socket_handle.h"

namespace ridola {

enum TNetMaxLineAction { maException, maSplit };
enum TNetReuseSocket { rsOSDependent, rsTrue, rsFalse };

// What a read or a close check does when the connection turns out closed:
// carry on (the caller looks at the result) or raise.
enum class TNetOnClosed { Continue, Raise };
// What a fill does when its wait runs out: return -1 or raise ENetReadTimeout.
enum class TNetOnTimeout { ReturnMinusOne, Raise };
// Whether bytes still buffered keep a closed connection readable for the
// close check (Count) or not (Ignore: closed is closed).
enum class TNetBufferedInput { Count, Ignore };
// A read's end: after its byte count, or when the peer closes.
enum class TNetReadEnd { ByteCount, PeerClose };

class TNetIOHandler : public TNetComponent {
 public:
  static constexpr int32_t kDefaultMaxLineLength = 16384;
  static constexpr int32_t kDefaultBufferSize = 32768;
  // Waits in ms: the handler's read time-out (none when that is 0 or less),
  // or a poll that does not wait.
  static constexpr int32_t kUseReadTimeout = -1;
  static constexpr int32_t kNoWait = 0;
  static constexpr int32_t kUnlimitedAttempts = 2147483647;
  // Stream sizes for WriteFromStream, and the unknown length of a read.
  static constexpr int64_t kWholeStream = 0;
  static constexpr int64_t kRestOfStream = -1;
  static constexpr int64_t kUnknownLength = -1;

  TNetIOHandler();
  ~TNetIOHandler() override = default;

  // Transport.
  virtual void OpenTransport();
  virtual void CloseTransport();
  virtual bool SocketOpen() const = 0;
  // Whether the handler counts as connected (bytes pending count as connected).
  bool Connected();

  // Writing.
  void WriteLine(const std::string& text, TNetTextEncoding encoding = encDefault);
  void WriteText(const std::string& text, TNetTextEncoding encoding = encDefault);
  void WriteBytes(const std::string& bytes);
  // Sends every byte. A send that makes no progress for the read time-out
  // raises ENetWriteTimeout "Write timed out." (no limit when that is -1 or 0),
  // so a peer that stops reading cannot hold the caller for good.
  void SendAll(const std::string& bytes);
  void SendAll(const char* data, std::size_t length);
  // size kWholeStream (0): the whole stream from its start; kRestOfStream
  // (negative): from the position to the end.
  void WriteFromStream(TNetStream& stream, int64_t size = kWholeStream);
  // Optional accumulation of outgoing bytes, sent in `threshold` pieces.
  void OpenWriteBuffer(int64_t threshold = -1);
  void CloseWriteBuffer();   // sends what is left
  void CancelWriteBuffer();  // discards it
  bool WriteBufferOpen() const { return writeBuffer_.has_value(); }

  // Reading.
  std::string ReadLine(const std::string& terminator = "\n", int32_t timeoutMs = -1, int32_t maxLength = -1,
                       TNetTextEncoding encoding = encDefault);
  std::string ReadNonEmptyLine(int32_t maxAttempts = kUnlimitedAttempts, TNetTextEncoding encoding = encDefault);
  std::string TakeBytes(int64_t count);
  // kUnknownLength: no count, the read ends when the peer closes (the FTP
  // client's data connections).
  void ReadStreamData(TNetStream& stream, int64_t byteCount = kUnknownLength, TNetReadEnd end = TNetReadEnd::PeerClose);
  // Bytes received, 0, or -1 on a time-out that does not raise.
  int64_t FillInputBuffer(TNetOnClosed onClosed, int32_t timeoutMs = kUseReadTimeout,
                          TNetOnTimeout onTimeout = TNetOnTimeout::Raise);
  // Closes the transport the peer has closed; raises
  // ENetConnClosedGracefully for a closed connection when asked to, unless
  // buffered bytes count and there are some.
  void DetectClose(TNetOnClosed onClosed, TNetBufferedInput buffered);
  bool WaitReadable(int32_t timeoutMs);
  bool InputBufferEmpty() const { return inputBuffer_.Empty(); }
  TNetBuffer& InputBuffer() { return inputBuffer_; }

  // State and settings.
  bool IsOpen() const { return isOpen_; }
  bool ClosedByPeer() const { return closedByPeer_; }
  int32_t MaxLineLength() const { return maxLineLength_; }
  void SetMaxLineLength(int32_t value) { maxLineLength_ = value; }
  TNetMaxLineAction MaxLineAction() const { return maxLineAction_; }
  void SetMaxLineAction(TNetMaxLineAction value) { maxLineAction_ = value; }
  int32_t RecvBufferSize() const { return recvBufferSize_; }
  void SetRecvBufferSize(int32_t value) { recvBufferSize_ = value > 0 ? value : kDefaultBufferSize; }
  int32_t SendBufferSize() const { return sendBufferSize_; }
  void SetSendBufferSize(int32_t value) { sendBufferSize_ = value > 0 ? value : kDefaultBufferSize; }
  int32_t ReadTimeout() const { return readTimeout_; }
  void SetReadTimeout(int32_t value) { readTimeout_ = value; }
  int32_t ConnectTimeout() const { return connectTimeout_; }
  void SetConnectTimeout(int32_t value) { connectTimeout_ = value; }
  TNetTextEncoding DefaultTextEncoding() const { return defaultEncoding_; }
  void SetDefaultTextEncoding(TNetTextEncoding value);  // encDefault is refused
  bool LineTimedOut() const { return lineTimedOut_; }
  bool LineSplit() const { return lineSplit_; }
  bool AllowLargeStreams() const { return allowLargeStreams_; }
  void SetAllowLargeStreams(bool value) { allowLargeStreams_ = value; }
  const std::string& Host() const { return host_; }
  void SetHost(const std::string& value) { host_ = value; }
  uint16_t Port() const { return port_; }
  void SetPort(uint16_t value) { port_ = value; }

 protected:
  // Transport primitives: byte count, or -1 with a table code in `error`.
  virtual int64_t ReadFromSource(void* buffer, std::size_t length, int& error) = 0;
  virtual int64_t WriteToDestination(const void* data, std::size_t length, int& error) = 0;
  virtual bool SourceReadable(int32_t timeoutMs) = 0;
  // Whether a write can make progress within the time-out (-1 = no limit).
  virtual bool DestinationWritable(int32_t timeoutMs) = 0;
  // Sends up to `length` bytes of an open file from `offset` (advanced by what
  // was sent) straight from the file: byte count, 0 at the end of the file,
  // -1 with a table code in `error`, or kNoFileTransmission when the transport
  // or the file cannot do it (the bytes then go through memory).
  static constexpr int64_t kNoFileTransmission = -2;
  virtual int64_t TransmitFromFile(int /*fileHandle*/, int64_t& /*offset*/, std::size_t /*length*/, int& /*error*/) {
    return kNoFileTransmission;
  }
  TNetTextEncoding Resolve(TNetTextEncoding encoding) const {
    return encoding == encDefault ? defaultEncoding_ : encoding;
  }

 private:
  // The send rules of SendAll for one failed or empty send.
  void HandleSendFailure(int64_t sent, int error);
  // Sends `count` bytes of the stream's file from its position straight from
  // the file; returns what is left when the file cannot be sent that way.
  int64_t TransmitStreamFile(TNetStream& stream, int64_t count);
  // Ensures `count` bytes are buffered (the TakeBytes rule without the take).
  void RequireBuffered(std::size_t count);
  void WriteBufferedTo(TNetStream& stream, std::size_t count);

  TNetBuffer inputBuffer_;
  std::optional<std::string> writeBuffer_;
  int64_t writeBufferThreshold_ = -1;
  bool isOpen_ = false;
  bool closedByPeer_ = false;
  int32_t maxLineLength_ = kDefaultMaxLineLength;
  TNetMaxLineAction maxLineAction_ = maException;
  int32_t recvBufferSize_ = kDefaultBufferSize;
  int32_t sendBufferSize_ = kDefaultBufferSize;
  int32_t readTimeout_ = -1;
  int32_t connectTimeout_ = 0;
  TNetTextEncoding defaultEncoding_ = enc7Bit;
  bool lineTimedOut_ = false;
  bool lineSplit_ = false;
  bool allowLargeStreams_ = false;
  std::string host_;
  uint16_t port_ = 0;
};

// How the local end of a connection is bound and set up; a client hands its
// own settings to its I/O handler when it connects.
struct TNetSocketBinding {
  std::string BoundIP;
  uint16_t BoundPort = 0;
  uint16_t BoundPortMin = 0;
  uint16_t BoundPortMax = 0;
  TNetIPVersion IPVersion = Net_IPv4;
  TNetReuseSocket ReuseSocket = rsOSDependent;
  bool UseNagle = true;
};

class TNetIOHandlerSocket : public TNetIOHandler, public TNetSocketBinding {
 public:
  TNetSocketHandle& Binding() { return binding_; }
  const TNetSocketHandle& Binding() const { return binding_; }
  bool SocketOpen() const override { return binding_.HandleAllocated(); }
  void CloseTransport() override;

  std::function<void()> OnBeforeBind, OnSocketAllocated, OnAfterBind;

  // Allocates the socket and binds it by the binding settings.
  void AllocateAndBind();
  // Opens the transport over an already connected socket (an accepted one).
  void OpenAccepted(int fd);

 protected:
  int64_t ReadFromSource(void* buffer, std::size_t length, int& error) override;
  int64_t WriteToDestination(const void* data, std::size_t length, int& error) override;
  bool SourceReadable(int32_t timeoutMs) override;
  bool DestinationWritable(int32_t timeoutMs) override;
  int64_t TransmitFromFile(int fileHandle, int64_t& offset, std::size_t length, int& error) override;

 private:
  TNetSocketHandle binding_;
};

class TNetIOHandlerStack : public TNetIOHandlerSocket {
 public:
  void OpenTransport() override;
  // Lookup, socket creation, bind, connect.
  void ConnectSocket();
};

}  // namespace ridola
