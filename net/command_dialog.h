#pragma once
// The command/reply exchange of a control connection: command lines out,
// numbered replies in, over the connection's I/O handler. It knows no
// protocol's commands; the sessions above it (FTP, SMTP) know only theirs
// and reach the connection through this class alone.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/io_handler.h"
#include "net/reply.h"

namespace ridola {

// Allowed reply codes; empty accepts every code.
using TNetReplyCodes = std::vector<int16_t>;
// The single-code shorthand for "any code": the reply is returned unchecked.
constexpr int16_t kAnyReply = -1;

class TNetCommandDialog {
 public:
  using TReplyFactory = std::function<std::unique_ptr<TNetReply>()>;
  explicit TNetCommandDialog(const TReplyFactory& replyFactory);

  // The channel the exchange runs over; none until the connection has one.
  void Attach(TNetIOHandlerSocket* channel) { channel_ = channel; }
  // Applied to every command line before it is sent (the SMTP client takes
  // line breaks out, so that text cannot start a command of its own).
  std::function<void(std::string& command)> AdjustCommand;

  // Sends `command` plus CR LF in one write and reads its reply: the reply's
  // code. Raises ENetNotConnected without a channel, the write and read
  // errors of the channel, and ENetReplyRFCError (or the reply class's
  // error) for a code `allowed` does not hold.
  int16_t SendCommand(std::string command, const TNetReplyCodes& allowed, TNetTextEncoding encoding);
  // Sends `command` plus CR LF in one write without waiting for its reply,
  // which ReadReply reads later (a transfer command whose data connection is
  // opened first, a command whose reply takes minutes).
  void SendLine(std::string command, TNetTextEncoding encoding);
  // Pipelining: sends every command in one write; their replies follow in
  // the same order, each read with ReadReply. Nothing is sent when a command
  // cannot be converted.
  void SendPipelined(std::vector<std::string> commands, TNetTextEncoding encoding);
  // Sends a body that follows a command (a message after DATA, a payload
  // after a command's preliminary reply): `produce` hands its lines to the
  // writer it gets, each sent plus CR LF, gathered into large writes. The
  // lines are not adjusted as command lines are. When `produce` raises,
  // what was gathered and not yet sent is dropped and the error passes on.
  using TLineWriter = std::function<void(std::string_view line)>;
  void SendBody(const std::function<void(const TLineWriter& writeLine)>& produce, TNetTextEncoding encoding);
  // Reads the next whole reply into LastReply and checks its code.
  int16_t ReadReply(const TNetReplyCodes& allowed, TNetTextEncoding encoding);
  // Reads up to the reply's final line into LastReply; a reply that grows
  // past kMaxReplyBytes without one raises ENetReadLnWaitMaxAttemptsExceeded.
  void CollectReplyLines(TNetTextEncoding encoding);
  static constexpr std::size_t kMaxReplyBytes = 1 << 20;
  int16_t CheckReplyCode(int16_t code, const TNetReplyCodes& allowed);
  // Raises LastReply as its error.
  [[noreturn]] void FailWithLastReply();
  // Whether a reply has begun to arrive: bytes of it are buffered, or the
  // channel turns readable within `timeoutMs`. Raises
  // ENetConnClosedGracefully when the channel's socket is closed and nothing
  // is buffered.
  bool ReplyArrives(int32_t timeoutMs);

  // The channel is attached and connected (unread bytes count as connected).
  bool Connected();
  // The channel is attached and its socket open.
  bool SocketOpen() const;
  // The encoding encDefault stands for on this exchange.
  TNetTextEncoding DefaultEncoding() const;
  void SetDefaultEncoding(TNetTextEncoding encoding);
  // The connection's addresses (empty without a channel).
  std::string LocalIP() const;
  std::string PeerIP() const;

  TNetReply& Greeting() { return *greeting_; }
  TNetReply& LastReply() { return *lastReply_; }

 private:
  // A body is sent whenever this much of it has been gathered.
  static constexpr int64_t kBodyWriteThreshold = 32768;
  TNetIOHandlerSocket& Channel() const;
  TNetIOHandlerSocket* channel_ = nullptr;
  std::unique_ptr<TNetReply> greeting_;
  std::unique_ptr<TNetReply> lastReply_;
};

}  // namespace ridola
