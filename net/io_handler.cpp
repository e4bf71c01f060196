/*
 * Buffers and moves bytes between callers and a transport. Writes go straight to the destination,
 * or into an optional write buffer that is sent in threshold-sized blocks. Reads land in
 * inputBuffer_, from which lines, byte strings and stream data are taken. FillInputBuffer is the
 * one place that pulls from the source, and DetectClose turns the closedByPeer_ flag into a
 * transport close and, when asked, an exception. TNetIOHandlerSocket maps the transport hooks onto
 * its socket binding, and stream transfers are bracketed by StartWork and FinishWork.
 */
#include "net/io_handler.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "common/text.h"
#include "net/net_exceptions.h"

namespace ridola {
namespace {

// Uses the monotonic clock, so wall-clock changes cannot distort ReadLine's timeout check.
int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TNetIOHandler::TNetIOHandler() {
  // Progress is reported as callers consume buffered bytes, not as they arrive from the source.
  inputBuffer_.OnBytesRemoved = [this](int64_t n) { AddWork(wmRead, n); };
}

void TNetIOHandler::SetDefaultTextEncoding(TNetTextEncoding value) {
  // encDefault means "use the default", so it cannot itself be stored as the default.
  if (value == encDefault) throw ENetNoEncodingSpecified("No encoding specified.");
  defaultEncoding_ = value;
}

void TNetIOHandler::OpenTransport() {
  // Leftover input and any write buffer from an earlier connection are discarded before the
  // transport counts as open again.
  isOpen_ = false;
  closedByPeer_ = false;
  writeBuffer_.reset();
  inputBuffer_.Clear();
  isOpen_ = true;
}

void TNetIOHandler::CloseTransport() {
  // Unsent buffered bytes are dropped here; call CloseWriteBuffer first to send them.
  isOpen_ = false;
  writeBuffer_.reset();
}

bool TNetIOHandler::Connected() {
  // A zero-wait fill lets a pending peer close be noticed now, without raising on close or
  // timeout.
  if (SocketOpen()) FillInputBuffer(TNetOnClosed::Continue, kNoWait, TNetOnTimeout::ReturnMinusOne);
  // Received but unread data still counts as connected, so callers can drain it after the peer
  // closed.
  if (!inputBuffer_.Empty()) return true;
  return SocketOpen() && isOpen_ && !closedByPeer_;
}

// ---- writing ----

void TNetIOHandler::WriteLine(const std::string& text, TNetTextEncoding encoding) {
  WriteText(text + "\r\n", encoding);
}

void TNetIOHandler::WriteText(const std::string& text, TNetTextEncoding encoding) {
  if (text.empty()) return;
  WriteBytes(EncodeNetText(text, Resolve(encoding)));
}

void TNetIOHandler::WriteBytes(const std::string& bytes) {
  // Without a write buffer, every call sends immediately.
  if (!writeBuffer_) return SendAll(bytes);
  writeBuffer_->append(bytes);
  // A threshold of zero or less accumulates everything until CloseWriteBuffer. Example: threshold
  // 4 with 10 bytes buffered sends two blocks, sent becomes 8, and 2 bytes stay.
  if (writeBufferThreshold_ > 0) {
    const auto threshold = static_cast<std::size_t>(writeBufferThreshold_);
    std::size_t sent = 0;
    while (writeBuffer_->size() - sent >= threshold) {
      SendAll(writeBuffer_->data() + sent, threshold);
      sent += threshold;
    }
    writeBuffer_->erase(0, sent);
  }
}

void TNetIOHandler::OpenWriteBuffer(int64_t threshold) {
  // Replaces any existing buffer, dropping its bytes unsent.
  writeBuffer_.emplace();
  writeBufferThreshold_ = threshold;
}

void TNetIOHandler::CloseWriteBuffer() {
  if (!writeBuffer_) return;
  // The buffer is detached before sending, so a failing send still leaves the handler unbuffered.
  std::string rest = std::move(*writeBuffer_);
  writeBuffer_.reset();
  if (!rest.empty()) SendAll(rest);
}

void TNetIOHandler::CancelWriteBuffer() { writeBuffer_.reset(); }

void TNetIOHandler::SendAll(const std::string& bytes) { SendAll(bytes.data(), bytes.size()); }

// A negative result is an error. Shutdown, abort and reset also mark the peer close and close the
// transport before raising. A zero result only sets closedByPeer_, for the caller's next
// DetectClose.
void TNetIOHandler::HandleSendFailure(int64_t sent, int error) {
  if (sent < 0) {
    if (error == socket_error::kShutdown || error == socket_error::kConnectionAborted ||
        error == socket_error::kConnectionReset) {
      closedByPeer_ = true;
      CloseTransport();
    }
    RaiseSocketError(error);
  }
  if (sent == 0) closedByPeer_ = true;
}

void TNetIOHandler::SendAll(const char* data, std::size_t length) {
  // Raises at once if already closed, even when unread input remains.
  DetectClose(TNetOnClosed::Raise, TNetBufferedInput::Ignore);
  std::size_t done = 0;
  while (done < length) {
    int error = 0;
    const int64_t n = WriteToDestination(data + done, length - done, error);
    // A full send buffer is not an error: it waits for writability, using readTimeout_, with
    // non-positive values passed as -1.
    if (n < 0 && error == socket_error::kWouldBlock) {
      if (!DestinationWritable(readTimeout_ <= 0 ? -1 : readTimeout_)) {
        throw ENetWriteTimeout("Write timed out.");
      }
      continue;
    }
    if (n <= 0) HandleSendFailure(n, error);
    DetectClose(TNetOnClosed::Raise, TNetBufferedInput::Count);
    done += static_cast<std::size_t>(n);
    AddWork(wmWrite, n);
  }
}

// Returns the count not sent by file transmission, which the caller then copies. It skips entirely
// when there is no file handle or a write buffer is open, since bypassing the buffer would reorder
// output.
int64_t TNetIOHandler::TransmitStreamFile(TNetStream& stream, int64_t count) {
  const int file = stream.FileHandle();
  if (file < 0 || writeBuffer_) return count;
  DetectClose(TNetOnClosed::Raise, TNetBufferedInput::Ignore);
  // TransmitFromFile advances offset through its reference parameter, and the stream position is
  // set from it on every exit, so copying resumes where this stopped.
  int64_t offset = stream.Position();
  while (count > 0) {
    int error = 0;
    const auto piece = static_cast<std::size_t>(std::min<int64_t>(count, sendBufferSize_));
    const int64_t n = TransmitFromFile(file, offset, piece, error);
    // Unsupported file transmission hands the whole remaining count back to the copy path.
    if (n == kNoFileTransmission) break;
    if (n < 0 && error == socket_error::kWouldBlock) {
      if (!DestinationWritable(readTimeout_ <= 0 ? -1 : readTimeout_)) {
        stream.SetPosition(offset);
        throw ENetWriteTimeout("Write timed out.");
      }
      continue;
    }
    if (n == 0) {
      stream.SetPosition(offset);
      throw ENetNoDataToRead("No data to read.");  // the file is shorter than announced
    }
    if (n < 0) HandleSendFailure(n, error);
    DetectClose(TNetOnClosed::Raise, TNetBufferedInput::Count);
    count -= n;
    AddWork(wmWrite, n);
  }
  stream.SetPosition(offset);
  return count;
}

void TNetIOHandler::WriteFromStream(TNetStream& stream, int64_t size) {
  int64_t count;
  // size below zero sends from the position to the end, zero rewinds and sends everything,
  // positive sends exactly size bytes. Example: a 100-byte stream at position 30 with size -1
  // sends 70.
  if (size < 0) {
    count = std::max<int64_t>(0, stream.Size() - stream.Position());
  } else if (size == 0) {
    stream.SetPosition(0);
    count = stream.Size();
  } else {
    count = size;
  }
  if (count > std::numeric_limits<int32_t>::max() && !allowLargeStreams_) {
    throw ENetIOHandlerRequiresLargeStream("Stream is too large for this I/O handler.");
  }
  // FinishWork is paired with this on both normal and exceptional exit.
  StartWork(wmWrite, count);
  try {
    // A file goes from the page cache to the socket directly: no copy
    // through this process, less CPU for every gigabyte uploaded.
    count = TransmitStreamFile(stream, count);
    std::string chunk;
    while (count > 0) {
      chunk.resize(static_cast<std::size_t>(std::min<int64_t>(count, sendBufferSize_)));
      const int64_t n = stream.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
      // A stream that ends before count bytes raises rather than sending less than announced.
      if (n <= 0) throw ENetNoDataToRead("No data to read.");
      chunk.resize(static_cast<std::size_t>(n));
      // Goes through WriteBytes, so an open write buffer still applies.
      WriteBytes(chunk);
      count -= n;
    }
  } catch (...) {
    FinishWork(wmWrite);
    throw;
  }
  FinishWork(wmWrite);
}

// ---- reading ----

bool TNetIOHandler::WaitReadable(int32_t timeoutMs) {
  if (!SocketOpen()) throw ENetConnClosedGracefully("Connection Closed Gracefully.");
  return SourceReadable(timeoutMs);
}

// The transport is closed and hsDisconnected reported only when the flag is set and the socket is
// still open. With Count, buffered input suppresses the exception so it can still be read; with
// Ignore, a close always raises when Raise is requested.
void TNetIOHandler::DetectClose(TNetOnClosed onClosed, TNetBufferedInput buffered) {
  bool closed;
  if (closedByPeer_) {
    if (SocketOpen()) {
      CloseTransport();
      ReportStatus(hsDisconnected);
    }
    closed = true;
  } else {
    closed = !SocketOpen();
  }
  if (closed && (buffered == TNetBufferedInput::Ignore || inputBuffer_.Empty()) && onClosed == TNetOnClosed::Raise) {
    throw ENetConnClosedGracefully("Connection Closed Gracefully.");
  }
}

int64_t TNetIOHandler::FillInputBuffer(TNetOnClosed onClosed, int32_t timeoutMs, TNetOnTimeout onTimeout) {
  // A non-positive readTimeout_ is passed on as -1.
  if (timeoutMs == kUseReadTimeout) timeoutMs = readTimeout_ <= 0 ? -1 : readTimeout_;
  DetectClose(onClosed, TNetBufferedInput::Count);
  if (!SocketOpen()) {
    if (onClosed == TNetOnClosed::Raise) throw ENetException("Not Connected");
    return 0;
  }
  int64_t count = 0;
  // Repeats only while reads return nothing and the socket stays open; each zero read marks a peer
  // close that DetectClose then acts on.
  do {
    if (!WaitReadable(timeoutMs)) {
      if (onTimeout == TNetOnTimeout::Raise) throw ENetReadTimeout("Read timed out.");
      return -1;
    }
    int error = 0;
    if (isOpen_) {
      if (!SocketOpen()) throw ENetClosedSocket("Disconnected.");
      // Reserves recvBufferSize_ bytes at the buffer's end and commits only what was received.
      uint8_t* room = inputBuffer_.PrepareAppend(static_cast<std::size_t>(recvBufferSize_));
      count = ReadFromSource(room, static_cast<std::size_t>(recvBufferSize_), error);
      if (count > 0) inputBuffer_.Commit(static_cast<std::size_t>(count));
    } else {
      count = 0;
      if (onClosed == TNetOnClosed::Raise) throw ENetNotConnected("Not Connected");
    }
    if (count < 0) {
      // Shutdown or abort is treated as a peer close, raising only if no buffered input is left to
      // hand out.
      if (error == socket_error::kShutdown || error == socket_error::kConnectionAborted) {
        closedByPeer_ = true;
        CloseTransport();
        if (inputBuffer_.Empty()) RaiseSocketError(error);
        count = 0;
      } else {
        RaiseSocketError(error);
      }
    }
    if (count == 0) closedByPeer_ = true;
    DetectClose(onClosed, TNetBufferedInput::Count);
  } while (count == 0 && SocketOpen());
  // Returns bytes read, 0 after a non-raising close, or -1 after a non-raising timeout.
  return count;
}

std::string TNetIOHandler::ReadLine(const std::string& terminator, int32_t timeoutMs, int32_t maxLength,
                                    TNetTextEncoding encoding) {
  encoding = Resolve(encoding);
  if (maxLength < 0) maxLength = maxLineLength_;
  // An empty terminator means LF, and with LF a trailing CR is also stripped, so CRLF and LF lines
  // both parse.
  const std::string term = terminator.empty() ? std::string("\n") : EncodeNetText(terminator, encoding);
  lineSplit_ = false;
  lineTimedOut_ = false;
  const auto start = std::chrono::steady_clock::now();
  std::size_t searchStart = 0;
  for (;;) {
    std::ptrdiff_t found = -1;
    if (!inputBuffer_.Empty()) {
      found = inputBuffer_.IndexOf(term, searchStart);
      const std::size_t size = inputBuffer_.Size();
      // The next search overlaps the old end by term.size()-1 bytes, so a terminator split across
      // fills is still found. Example: 10 bytes and a 2-byte terminator resume at index 9.
      searchStart = size + 1 > term.size() ? size - term.size() + 1 : 0;
    }
    // Too long means the terminator lies past maxLength, or none was found after more than
    // maxLength bytes were searched; maxLength 0 disables the check.
    if (maxLength > 0 &&
        ((found >= 0 && found > maxLength) || (found < 0 && searchStart > static_cast<std::size_t>(maxLength)))) {
      if (maxLineAction_ == maException) {
        throw ENetReadLnMaxLineLengthExceeded("Max line length exceeded.");
      }
      lineSplit_ = true;
      // The first maxLength bytes come back as a line, and the rest stays buffered.
      return DecodeNetText(inputBuffer_.Extract(static_cast<std::size_t>(maxLength)), encoding);
    }
    if (found < 0) {
      DetectClose(TNetOnClosed::Raise, TNetBufferedInput::Ignore);
      lineTimedOut_ = FillInputBuffer(TNetOnClosed::Raise, timeoutMs, TNetOnTimeout::ReturnMinusOne) == -1;
      // timeoutMs bounds the whole call, not each fill.
      if (!lineTimedOut_ && timeoutMs >= 0 && ElapsedMs(start) >= timeoutMs) lineTimedOut_ = true;
      if (lineTimedOut_) return {};
      continue;
    }
    // The terminator is removed from the buffer along with the line, then cut off the result.
    std::string bytes = inputBuffer_.Extract(static_cast<std::size_t>(found) + term.size());
    bytes.resize(bytes.size() - term.size());
    if (term == "\n" && !bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    return DecodeNetText(bytes, encoding);
  }
}

// Blank lines after trimming use up attempts. A timeout raises at once, and maxAttempts of zero or
// less raises immediately.
std::string TNetIOHandler::ReadNonEmptyLine(int32_t maxAttempts, TNetTextEncoding encoding) {
  for (int32_t attempt = 0; attempt < maxAttempts; ++attempt) {
    std::string line = Trim(ReadLine("\n", -1, -1, encoding));
    if (!line.empty()) return line;
    if (lineTimedOut_) throw ENetReadTimeout("Read timed out.");
  }
  throw ENetReadLnWaitMaxAttemptsExceeded("Max line read attempts exceeded.");
}

void TNetIOHandler::RequireBuffered(std::size_t count) {
  while (inputBuffer_.Size() < count) {
    const int64_t n = FillInputBuffer(TNetOnClosed::Continue, kUseReadTimeout, TNetOnTimeout::Raise);
    // If a fill yields nothing or too little and the connection is closed, a graceful-close
    // exception ends the wait.
    if (n <= 0 || inputBuffer_.Size() < count) DetectClose(TNetOnClosed::Raise, TNetBufferedInput::Ignore);
  }
}

std::string TNetIOHandler::TakeBytes(int64_t count) {
  if (count < 0) {
    // A negative count returns whatever is buffered after one fill attempt, which may be nothing
    // on timeout.
    FillInputBuffer(TNetOnClosed::Continue, kUseReadTimeout, TNetOnTimeout::ReturnMinusOne);
    DetectClose(TNetOnClosed::Raise, TNetBufferedInput::Ignore);
    return inputBuffer_.Extract(inputBuffer_.Size());
  }
  RequireBuffered(static_cast<std::size_t>(count));
  return inputBuffer_.Extract(static_cast<std::size_t>(count));
}

void TNetIOHandler::WriteBufferedTo(TNetStream& stream, std::size_t count) {
  count = std::min(count, inputBuffer_.Size());
  if (count == 0) return;
  stream.Write(inputBuffer_.View().data(), static_cast<int64_t>(count));
  // Removal reports read work through OnBytesRemoved.
  inputBuffer_.Remove(count);
}

void TNetIOHandler::ReadStreamData(TNetStream& stream, int64_t byteCount, TNetReadEnd end) {
  // PeerClose or a negative byteCount read until the connection closes. Otherwise exactly
  // byteCount bytes are expected and the stream is presized for them.
  const bool untilClose = end == TNetReadEnd::PeerClose || byteCount < 0;
  if (byteCount >= 0 && !untilClose) stream.SetSize(stream.Position() + byteCount);
  int64_t remaining = untilClose ? std::numeric_limits<int64_t>::max() : byteCount;
  StartWork(wmRead, untilClose ? 0 : byteCount);
  auto finish = [&] {
    FinishWork(wmRead);
    // Truncates presized space that was never filled.
    if (stream.Size() > stream.Position()) stream.SetSize(stream.Position());
  };
  try {
    // Buffered bytes go first, then the rest arrives in chunks of at most recvBufferSize_.
    std::size_t buffered = static_cast<std::size_t>(std::min<int64_t>(remaining, inputBuffer_.Size()));
    WriteBufferedTo(stream, buffered);
    remaining -= static_cast<int64_t>(buffered);
    while (remaining > 0) {
      const auto chunk = static_cast<std::size_t>(std::min<int64_t>(recvBufferSize_, remaining));
      try {
        RequireBuffered(chunk);
      } catch (const ENetConnClosedGracefully&) {
        WriteBufferedTo(stream, chunk);
        // A close is the normal end when reading until close, but an error for a fixed count,
        // after the partial chunk is saved.
        if (!untilClose) throw;
        break;
      } catch (...) {
        // Bytes that did arrive are kept, so a failed download leaves them on disk.
        WriteBufferedTo(stream, chunk);
        throw;
      }
      WriteBufferedTo(stream, chunk);
      remaining -= static_cast<int64_t>(chunk);
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// ---- socket ----

void TNetIOHandlerSocket::CloseTransport() {
  binding_.CloseSocket();
  TNetIOHandler::CloseTransport();
}

int64_t TNetIOHandlerSocket::ReadFromSource(void* buffer, std::size_t length, int& error) {
  return binding_.Receive(buffer, length, error);
}

int64_t TNetIOHandlerSocket::WriteToDestination(const void* data, std::size_t length, int& error) {
  return binding_.Send(data, length, error);
}

bool TNetIOHandlerSocket::SourceReadable(int32_t timeoutMs) { return binding_.Readable(timeoutMs); }

bool TNetIOHandlerSocket::DestinationWritable(int32_t timeoutMs) { return binding_.Writable(timeoutMs); }

int64_t TNetIOHandlerSocket::TransmitFromFile(int fileHandle, int64_t& offset, std::size_t length, int& error) {
  const int64_t n = binding_.SendFile(fileHandle, offset, length, error);
  // The binding's unsupported marker becomes kNoFileTransmission, which makes TransmitStreamFile
  // fall back to copying.
  return n == TNetSocketHandle::kSendFileUnsupported ? kNoFileTransmission : n;
}

void TNetIOHandlerSocket::AllocateAndBind() {
  if (OnBeforeBind) OnBeforeBind();
  binding_.AllocateSocket(IPVersion);
  if (OnSocketAllocated) OnSocketAllocated();
  // Address reuse must be set before BindSocket to take effect.
  if (ReuseSocket == rsTrue) binding_.SetReuseAddress(true);
  BindSocket(binding_, BoundIP, BoundPort, BoundPortMin, BoundPortMax);
  binding_.SetNoDelay(!UseNagle);
  if (OnAfterBind) OnAfterBind();
}

void TNetIOHandlerSocket::OpenAccepted(int fd) {
  // Base state is reset before the descriptor is adopted, so no earlier input or write buffer
  // carries over.
  TNetIOHandler::OpenTransport();
  binding_.Adopt(fd, IPVersion);
  binding_.SetNoDelay(!UseNagle);
  binding_.UpdateBindingLocal();
  binding_.UpdateBindingPeer();
}

void TNetIOHandlerStack::OpenTransport() {
  TNetIOHandler::OpenTransport();
  Binding().CloseSocket();
  // Without a host and a positive port, the handler is open but unconnected.
  if (!Host().empty() && Port() > 0) ConnectSocket();
}

void TNetIOHandlerStack::ConnectSocket() {
  AllocateAndBind();
  std::string ip;
  // Only an IPv4 literal under IPv4 skips resolution and the hsResolving report.
  if (IPVersion == Net_IPv4 && IsIPv4Literal(Host())) {
    ip = Host();
  } else {
    ReportStatus(hsResolving, Host());
    ip = ResolveHost(Host(), IPVersion);
  }
  Binding().SetPeer(ip, Port());
  ReportStatus(hsConnecting, ip);
  Binding().Connect(ip, Port(), ConnectTimeout());
}

}  // namespace ridola
