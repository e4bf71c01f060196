/*
 * Runs the command/reply exchange over an attached socket handler: commands pass through
 * AdjustCommand and are written alone, pipelined inside one write buffer, or as a body gathered
 * into large writes. Replies are read line by line until the reply object recognises a final line,
 * parsed into a clone of the last reply that is then swapped in, and their code checked against an
 * allowed list. Greeting and LastReply come from the factory, so clones keep the protocol's reply
 * class. Every operation that needs the channel raises ENetNotConnected until Attach gives one.
 */
#include "net/command_dialog.h"

#include <algorithm>

#include "net/net_exceptions.h"

namespace ridola {

TNetCommandDialog::TNetCommandDialog(const TReplyFactory& replyFactory)
    : greeting_(replyFactory()), lastReply_(replyFactory()) {}

TNetIOHandlerSocket& TNetCommandDialog::Channel() const {
  if (!channel_) throw ENetNotConnected("Not Connected");
  return *channel_;
}

int16_t TNetCommandDialog::SendCommand(std::string command, const TNetReplyCodes& allowed, TNetTextEncoding encoding) {
  SendLine(std::move(command), encoding);
  return ReadReply(allowed, encoding);
}

void TNetCommandDialog::SendLine(std::string command, TNetTextEncoding encoding) {
  TNetIOHandlerSocket& channel = Channel();
  if (AdjustCommand) AdjustCommand(command);
  channel.WriteLine(command, encoding);
}

void TNetCommandDialog::SendPipelined(std::vector<std::string> commands, TNetTextEncoding encoding) {
  TNetIOHandlerSocket& channel = Channel();
  // Lines are gathered in the write buffer; on any failure it is cancelled so the gathered lines
  // are dropped, and it is closed only after the last line.
  channel.OpenWriteBuffer();
  try {
    for (std::string& command : commands) {
      if (AdjustCommand) AdjustCommand(command);
      channel.WriteLine(command, encoding);
    }
  } catch (...) {
    channel.CancelWriteBuffer();
    throw;
  }
  channel.CloseWriteBuffer();
}

void TNetCommandDialog::SendBody(const std::function<void(const TLineWriter& writeLine)>& produce,
                                 TNetTextEncoding encoding) {
  TNetIOHandlerSocket& channel = Channel();
  // Inside a write buffer opened by the caller the lines join that one.
  const bool buffered = !channel.WriteBufferOpen();
  // Only a buffer opened here is closed or cancelled here; one opened by the caller is left for
  // the caller to close.
  if (buffered) channel.OpenWriteBuffer(kBodyWriteThreshold);
  try {
    produce([&](std::string_view line) { channel.WriteLine(std::string(line), encoding); });
  } catch (...) {
    if (buffered) channel.CancelWriteBuffer();
    throw;
  }
  if (buffered) channel.CloseWriteBuffer();
}

int16_t TNetCommandDialog::ReadReply(const TNetReplyCodes& allowed, TNetTextEncoding encoding) {
  CollectReplyLines(encoding);
  return CheckReplyCode(static_cast<int16_t>(lastReply_->CodeValue()), allowed);
}

void TNetCommandDialog::CollectReplyLines(TNetTextEncoding encoding) {
  TNetIOHandlerSocket& channel = Channel();
  std::vector<std::string> lines;
  std::size_t replyBytes = 0;
  for (;;) {
    lines.push_back(channel.ReadNonEmptyLine(TNetIOHandler::kUnlimitedAttempts, encoding));
    if (lastReply_->IsFinalLine(lines.back())) break;
    // A peer that streams text without ever ending the reply is cut off
    // instead of filling memory for as long as it keeps sending.
    replyBytes += lines.back().size() + 2;
    if (replyBytes > kMaxReplyBytes) {
      // Text without a code fails as the finished reply would have.
      lastReply_->Clone()->AssignFromLines({lines.front()});
      throw ENetReadLnWaitMaxAttemptsExceeded("Max line read attempts exceeded.");
    }
  }
  // Parse into a scratch reply first, so that a bad code leaves LastReply as it was.
  std::unique_ptr<TNetReply> reply = lastReply_->Clone();
  reply->AssignFromLines(lines);
  lastReply_ = std::move(reply);
}

int16_t TNetCommandDialog::CheckReplyCode(int16_t code, const TNetReplyCodes& allowed) {
  // An empty list accepts any code; otherwise a code not in it raises through FailWithLastReply,
  // which never returns.
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), code) == allowed.end()) {
    FailWithLastReply();
  }
  return code;
}

void TNetCommandDialog::FailWithLastReply() {
  lastReply_->RaiseAsError();
  // A reply class whose RaiseAsError returns still fails the command.
  throw ENetReplyRFCError(lastReply_->CodeValue(), lastReply_->TextWithLineBreaks());
}

bool TNetCommandDialog::ReplyArrives(int32_t timeoutMs) {
  TNetIOHandlerSocket& channel = Channel();
  // Bytes already in the input buffer count first, since waiting on the socket would not see them.
  return !channel.InputBufferEmpty() || channel.WaitReadable(timeoutMs);
}

bool TNetCommandDialog::Connected() { return channel_ && channel_->Connected(); }

bool TNetCommandDialog::SocketOpen() const { return channel_ && channel_->SocketOpen(); }

TNetTextEncoding TNetCommandDialog::DefaultEncoding() const { return Channel().DefaultTextEncoding(); }

void TNetCommandDialog::SetDefaultEncoding(TNetTextEncoding encoding) { Channel().SetDefaultTextEncoding(encoding); }

std::string TNetCommandDialog::LocalIP() const { return channel_ ? channel_->Binding().IP() : std::string(); }

std::string TNetCommandDialog::PeerIP() const { return channel_ ? channel_->Binding().PeerIP() : std::string(); }

}  // namespace ridola
