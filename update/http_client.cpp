#include "update/http_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/date_time.h"
#include "common/text.h"
#include "common/text_encoding.h"
#include "platform/pump.h"
#include "update/url_parser.h"

namespace ridola {
namespace {

constexpr std::size_t kReadSize = 256 * 1024;  // never below 8,192 free bytes per read
constexpr int kReadsPerNotice = 16;            // then back to the pump
constexpr std::size_t kMaxHeaderLine = 64 * 1024;
constexpr std::size_t kMaxHeader = 1024 * 1024;
constexpr int kWaitSliceMs = 50;

int64_t ParseLength(const std::string& text) {
  if (text.size() > 18) return -1;
  return ParseDecimal(text).value_or(-1);
}

// A Content-Length value: one length, or a list of the same length repeated
// (as some proxies join fields); -1 for anything else.
int64_t ParseContentLength(const std::string& value) {
  int64_t length = -1;
  for (const std::string& piece : Split(value, ',')) {
    const int64_t item = ParseLength(TrimSpaceTab(piece));
    if (item < 0 || (length >= 0 && item != length)) return -1;
    length = item;
  }
  return length;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A local date-time as an RFC 1123 date in GMT.
std::string HttpDate(TDateTime local) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(local, year, month, day);
  DecodeTime(local, hour, minute, second, msec);
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  const std::time_t when = std::mktime(&parts);
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", EnglishDayAbbreviation(utc.tm_wday),
                utc.tm_mday, EnglishMonthAbbreviation(utc.tm_mon + 1), utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

// The port a scheme's address leaves out.
std::string DefaultPort(const std::string& scheme) { return scheme == "https" ? "443" : "80"; }

}  // namespace

THttpClient::THttpClient(std::string name) : FName(std::move(name)) {
  FSocket.OnLookupDone = [this](int error) { LookupDone(error); };
  FSocket.OnConnected = [this](int error) { Connected(error); };
  FSocket.OnDataAvailable = [this] { DataAvailable(); };
  FSocket.OnClosed = [this](int error) { ConnectionClosed(error); };
}

THttpClient::~THttpClient() {
  FSocket.OnLookupDone = nullptr;
  FSocket.OnConnected = nullptr;
  FSocket.OnDataAvailable = nullptr;
  FSocket.OnClosed = nullptr;
}

void THttpClient::SetRequestVer(const std::string& version) {
  if (version != "1.0" && version != "1.1") throw EHttpException("Insupported HTTP version", 0);
  FRequestVer = version;
}

void THttpClient::SetState(THttpState state) {
  FState = state;
  FLastActivity = std::chrono::steady_clock::now();
  if (OnStateChange) OnStateChange(*this);
}

void THttpClient::Get() { Request(httpGET); }
void THttpClient::Head() { Request(httpHEAD); }

void THttpClient::Request(THttpRequest kind) {
  if (FState != httpReady) throw EHttpException("HTTP component " + FName + " is busy", 1);
  FLocationChangeCurCount = 0;
  FRequestType = kind;
  try {
    Prepare();
  } catch (...) {
    DropRequest();  // a throwing handler must not leave the client busy
    throw;
  }
  Wait();
  if (FStatusCode >= 400 && FStatusCode != 401 && FStatusCode != 407)
    throw EHttpException(FReasonPhrase, static_cast<uint16_t>(FStatusCode));
}

void THttpClient::Close() {
  FStatusCode = 200;
  FReasonPhrase = "OK";
  FRelocPending = false;
  FSocket.CancelLookup();
  SetState(httpClosing);
  if (FSocket.IsOpen()) {
    FSocket.CloseGracefully();
  } else {
    PostEnd();
  }
  Wait();
}

void THttpClient::Abort() {
  if (FState != httpReady) {
    SetState(httpAborting);
    FSocket.CancelLookup();
    FStatusCode = 404;
    FFailedHere = true;
    FReasonPhrase = "Connection aborted on request";
    FSocket.Abort();
    FEndPosted = FRelocPending = false;
    SetState(httpReady);
  } else {
    FSocket.Abort();
    FStatusCode = 200;
    FReasonPhrase = "OK";
    SetState(httpReady);
    if (OnRequestDone) OnRequestDone(*this);
  }
}

void THttpClient::Wait() {
  using Clock = std::chrono::steady_clock;
  auto lastPump = Clock::now();
  try {
    while (FState != httpReady) {
      FSocket.Process(FEndPosted ? 0 : kWaitSliceMs);
      if (FEndPosted) {
        FEndPosted = false;
        SetState(httpReady);
        if (OnRequestDone) OnRequestDone(*this);
        break;
      }
      auto now = Clock::now();
      if (ReadTimeoutMs > 0 && FState != httpReady && now - FLastActivity >= std::chrono::milliseconds(ReadTimeoutMs)) {
        // A peer that went silent must not hold the request for ever.
        const bool connecting = FState == httpDnsLookup || FState == httpDnsLookupDone || FState == httpNotConnected;
        FSocket.CancelLookup();
        ProtocolError(connecting ? "Connect timed out." : "Read timed out.");
        continue;
      }
      if (now - lastPump >= std::chrono::milliseconds(kWaitSliceMs)) {
        lastPump = now;
        Pump();
        if (FState != httpReady && ApplicationTerminated && ApplicationTerminated()) {
          Abort();
          break;
        }
      }
    }
  } catch (...) {
    // A failing stream or handler ends the request; the client stays usable.
    DropRequest();
    throw;
  }
}

void THttpClient::DropRequest() {
  FSocket.CancelLookup();
  FSocket.Abort();
  FEndPosted = FRelocPending = false;
  FState = httpReady;
}

void THttpClient::Prepare() {
  FReceivedHeader.clear();
  FStatusCode = 0;
  FFailedHere = false;
  FReasonPhrase.clear();
  FReceivedCount = 0;
  FLocation = URL;
  FBodyComplete = false;
  FRelocPending = false;
  FCloseAfter = FRequestVer == "1.0";
  FBodyStart = FReceiveStream ? FReceiveStream->Size() : 0;
  ResetResponse();

  TUrlParts url = ParseURL(URL);
  FScheme = url.scheme.empty() ? "http" : url.scheme;
  FTargetHost = url.host;
  FTargetPort = url.port.empty() ? DefaultPort(FScheme) : url.port;
  if (Proxy.empty()) {
    FPath = url.path.empty() ? "/" : url.path;
    FNextConnHost = FTargetHost;
    FNextConnPort = FTargetPort;
  } else {
    FPath = FScheme + "://" + url.host + (url.port.empty() ? "" : ":" + url.port) + (url.path.empty() ? "/" : url.path);
    TUrlParts proxy = ParseURL(Proxy);
    FNextConnHost = proxy.host;
    FNextConnPort = proxy.port.empty() ? ProxyPort : proxy.port;
  }

  if (FSocket.Reusable() && FConnHost == FNextConnHost && FConnPort == FNextConnPort && FConnScheme == FScheme) {
    SetState(httpConnected);
    SendRequest();
  } else {
    FSocket.Abort();
    SetState(httpNotConnected);
    StartConnection();
  }
}

void THttpClient::ResetResponse() {
  FContentLength = -1;
  FContentLengthInvalid = false;
  FContentType.clear();
  FTransferEncoding.clear();
  FContentEncoding.clear();
  FContentRange.clear();
  FAcceptRanges.clear();
  FLocationFlag = false;
  FBodyComplete = false;  // a relocating answer's whole body says nothing about the next one
  FResponseVer.clear();
  FStatusLineSeen = FHeaderDone = FDocBegun = FResponseEnded = false;
  FHeaderBytes = 0;
  FStart = FEnd = 0;
  FChunk = Chunk::Size;
  FChunkSize = 0;
  FChunkDigits = 0;
  FChunkLineBytes = 0;
}

void THttpClient::StartConnection() {
  SetState(httpDnsLookup);
  int error = FSocket.StartLookup(FNextConnHost);
  if (error != 0) {
    FStatusCode = 404;
    FFailedHere = true;
    FReasonPhrase = HttpSocketErrorText(error);
    PostEnd();
  }
}

void THttpClient::LookupDone(int error) {
  if (FState != httpDnsLookup) return;
  if (error != 0) {
    FStatusCode = 404;
    FFailedHere = true;
    FReasonPhrase = "can't resolve hostname to IP address";
    PostEnd();
    return;
  }
  SetState(httpDnsLookupDone);
  FConnHost = FNextConnHost;
  FConnPort = FNextConnPort;
  FConnScheme = FScheme;
  // https goes straight to its server; through a proxy it would need a
  // tunnel, which this client does not make.
  const bool https = FScheme == "https" && Proxy.empty();
  if (FScheme != "http" && !https) {
    FStatusCode = 501;
    FFailedHere = true;
    FReasonPhrase = "Protocol \"" + FScheme + "\" not implemented" + (FScheme == "https" ? " through a proxy" : "");
    FSocket.Abort();
    PostEnd();
    return;
  }
  int64_t port = ParseLength(FConnPort);
  int error2 = port > 0 && port <= 65535 ? FSocket.Connect(FSocket.Address(), static_cast<uint16_t>(port), LocalAddr,
                                                           https ? FTargetHost : std::string(), TLSOptions)
                                         : 10049;  // an address that cannot be used
  if (error2 != 0) {
    FStatusCode = 404;
    FFailedHere = true;
    FReasonPhrase = "can't connect: " + HttpSocketErrorText(error2) + " (Error #" + std::to_string(error2) + ")";
    FSocket.Abort();
    PostEnd();
  }
}

void THttpClient::Connected(int error) {
  if (error != 0) {
    // The closed notice that follows ends the request.
    FStatusCode = 404;
    FFailedHere = true;
    FReasonPhrase = error == http_socket_error::kTLSFailure
                        ? FSocket.TLSFailure()
                        : HttpSocketErrorText(error) + " (Error #" + std::to_string(error) + ")";
    return;
  }
  FLocationFlag = false;
  SetState(httpConnected);
  SendRequest();
}

void THttpClient::SendRequest() {
  ResetResponse();
  SetState(httpWaitingHeader);
  std::vector<std::string> lines;
  lines.push_back(std::string(FRequestType == httpHEAD ? "HEAD" : "GET") + " " + FPath + " HTTP/" + FRequestVer);
  auto optional = [&](const char* name, const std::string& value) {
    if (!value.empty()) lines.push_back(name + value);
  };
  optional("From: ", Sender);
  optional("Accept: ", Accept);
  optional("Referer: ", Reference);
  optional("Connection: ", Connection);
  optional("Accept-Language: ", AcceptLanguage);
  optional("User-Agent: ", Agent);
  lines.push_back("Host: " + FTargetHost +
                  (FTargetPort.empty() || FTargetPort == DefaultPort(FScheme) ? "" : ":" + FTargetPort));
  if (NoCache) lines.push_back("Pragma: no-cache");
  optional("Proxy-Connection: ", ProxyConnection);
  if (ModifiedSince != 0) lines.push_back("If-Modified-Since: " + HttpDate(ModifiedSince));
  optional("Cookie: ", Cookie);
  if (!ContentRangeBegin.empty() || !ContentRangeEnd.empty())
    lines.push_back("Range: bytes=" + ContentRangeBegin + "-" + ContentRangeEnd);
  std::string block;
  for (const std::string& line : lines) block += Utf8ToWindows1252(line) + "\r\n";
  block += "\r\n";
  FSocket.Send(block);
}

void THttpClient::CloseConnection() {
  if (FSocket.IsOpen()) {
    FSocket.CloseGracefully();
  } else {
    ConnectionClosed(0);
  }
}

void THttpClient::ProtocolError(const std::string& reason) {
  FSocket.Abort();
  FStart = FEnd = 0;
  FResponseEnded = true;  // nothing more of this answer is handled
  FBodyComplete = false;
  FRelocPending = false;
  FStatusCode = 404;
  FFailedHere = true;
  FReasonPhrase = reason;
  PostEnd();
}

void THttpClient::DataAvailable() {
  FLastActivity = std::chrono::steady_clock::now();
  for (int reads = 0; reads < kReadsPerNotice; ++reads) {
    if ((FState != httpWaitingHeader && FState != httpWaitingBody) || FResponseEnded) {
      // Not waiting for anything: the bytes are dropped.
      static char sink[16 * 1024];
      if (FSocket.Receive(sink, sizeof sink) == 0) return;
      continue;
    }
    if (FStart == FEnd) FStart = FEnd = 0;
    if (FBuffer.size() - FEnd < kReadSize) {
      if (FStart > 0) {
        std::memmove(FBuffer.data(), FBuffer.data() + FStart, FEnd - FStart);
        FEnd -= FStart;
        FStart = 0;
      }
      if (FBuffer.size() - FEnd < 8192) FBuffer.resize(FEnd + kReadSize);
    }
    std::size_t n = FSocket.Receive(FBuffer.data() + FEnd, FBuffer.size() - FEnd);
    if (n == 0) return;
    FEnd += n;
    if (FState == httpWaitingHeader) {
      ProcessHeader();
    } else {
      ProcessBody();
    }
    if (!FSocket.IsOpen() || FSocket.Closing()) return;
  }
}

void THttpClient::ProcessHeader() {
  while (FState == httpWaitingHeader && !FHeaderDone && FStart < FEnd) {
    const char* begin = FBuffer.data() + FStart;
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', FEnd - FStart));
    if (lf == nullptr) {
      if (FEnd - FStart > kMaxHeaderLine) ProtocolError("Header line too long");
      return;
    }
    std::size_t length = static_cast<std::size_t>(lf - begin);
    FStart += length + 1;
    FHeaderBytes += length + 1;
    if (FHeaderBytes > kMaxHeader) {
      ProtocolError("Header too long");
      return;
    }
    if (length > 0 && begin[length - 1] == '\r') --length;
    // A CR within a line ends nothing: it is read as a blank, so that no
    // reason phrase or value carries it into a text shown to the user.
    std::string line = Latin1ToUtf8(std::string_view(begin, length));
    std::replace(line.begin(), line.end(), '\r', ' ');
    HeaderLine(line);
  }
  if (FState == httpWaitingHeader && FHeaderDone) EndOfHeader();
}

void THttpClient::HeaderLine(const std::string& line) {
  if (!FStatusLineSeen) {
    if (line.empty()) return;  // blank lines before a status line carry nothing
    FReceivedHeader.push_back(line);
    FStatusLineSeen = true;
    if (line.rfind("HTTP/1.0", 0) == 0 || line.rfind("HTTP/1.1", 0) == 0) {
      FResponseVer = line.substr(5, 3);
      std::size_t digit = line.find_first_of("0123456789", 9);
      if (digit != std::string::npos) {
        std::string code = line.substr(digit, 3);
        FStatusCode =
            code.size() == 3 && code.find_first_not_of("0123456789") == std::string::npos ? std::stoi(code) : 0;
        FReasonPhrase = digit + 4 < line.size() ? line.substr(digit + 4) : "";
      }
    }
    if (FRequestVer == "1.0" || FResponseVer == "1.0") {
      FCloseAfter = true;
    } else if (FResponseVer == "1.1") {
      FCloseAfter = false;
    }
    return;
  }
  if (line.empty()) {
    if (FResponseVer == "1.1" && FStatusCode == 100) {
      FReceivedHeader.clear();
      FStatusLineSeen = false;
      return;
    }
    FHeaderDone = true;
    return;
  }
  FReceivedHeader.push_back(line);
  auto colon = line.find(':');
  if (colon == std::string::npos) return;
  const std::string name = AsciiLower(line.substr(0, colon));
  std::size_t start = line.find_first_not_of(' ', colon + 1);
  const std::string value = start == std::string::npos ? "" : line.substr(start);
  if (name == "location") {
    FLocation = value;
    if (FollowRelocation && FRequestType != httpPUT) {
      FLocationFlag = true;
      WorkOutRelocation(value);
    }
  } else if (name == "content-length") {
    const int64_t length = ParseContentLength(value);
    if (length < 0 || (FContentLength >= 0 && length != FContentLength)) FContentLengthInvalid = true;
    FContentLength = length;
  } else if (name == "transfer-encoding") {
    FTransferEncoding = AsciiLower(value);
  } else if (name == "content-type") {
    FContentType = AsciiLower(value);
  } else if (name == "content-encoding") {
    FContentEncoding = value;
  } else if (name == "content-range") {
    FContentRange = value;
  } else if (name == "accept-ranges") {
    FAcceptRanges = value;
  } else if (name == "connection" || name == "proxy-connection") {
    const std::string v = AsciiLower(TrimSpaceTab(value));
    if (v == "close") FCloseAfter = true;
    if (v == "keep-alive") FCloseAfter = false;
  }
}

void THttpClient::EndOfHeader() {
  if (FResponseEnded) return;
  const int s = FStatusCode;
  const bool noLengthNoBody = FContentLength == -1 && TrimSpaceTab(FTransferEncoding) != "chunked" &&
                              (s < 200 || s == 204 || s == 301 || s == 302 || s == 304 || s == 401 || s == 407);
  if (FRequestType == httpHEAD || FContentLength == 0 || noLengthNoBody) {
    FStart = FEnd = 0;
    FResponseEnded = true;  // whatever else arrives is dropped
    FBodyComplete = true;
    AfterAnswer();
    return;
  }
  if (TrimSpaceTab(FTransferEncoding) != "chunked") {
    // Without a length that can be trusted the answer's end is unknown.
    if (FContentLengthInvalid) {
      FContentLength = -1;
      return ProtocolError("Invalid Content-Length");
    }
    if (MaxBodySize >= 0 && FContentLength > MaxBodySize) return BodyTooLarge();
  }
  SetState(httpWaitingBody);
  ProcessBody();
}

void THttpClient::BodyTooLarge() { ProtocolError("Response larger than " + std::to_string(MaxBodySize) + " bytes"); }

void THttpClient::Deliver(const char* data, std::size_t count) {
  if (count == 0) return;
  if (MaxBodySize >= 0 && static_cast<uint64_t>(FReceivedCount) + count > static_cast<uint64_t>(MaxBodySize))
    return BodyTooLarge();
  FReceivedCount += static_cast<int64_t>(count);
  if (FReceiveStream) FReceiveStream->Write(data, count);
  if (OnDocData) OnDocData(*this, data, count);
}

void THttpClient::ProcessBody() {
  if (FStart == FEnd || FResponseEnded) return;
  if (!FDocBegun) {
    FDocBegun = true;
    if (OnDocBegin) OnDocBegin(*this);
    FBodyStart = FReceiveStream ? FReceiveStream->Size() : 0;
  }
  const char* p = FBuffer.data() + FStart;
  const char* end = FBuffer.data() + FEnd;
  FStart = FEnd = 0;  // everything below is consumed or dropped

  if (TrimSpaceTab(FTransferEncoding) == "chunked") {
    while (p < end && FState == httpWaitingBody) {
      switch (FChunk) {
        case Chunk::Size: {
          int digit = HexValue(*p);
          if (digit >= 0) {
            if (FChunkSize == 0 && digit == 0 && FChunkDigits > 0) {
              // leading zeros do not count towards the limit
            } else if (++FChunkDigits > 15) {
              ProtocolError("Chunk size too large");  // no body is that large
              return;
            }
            FChunkSize = FChunkSize * 16 + static_cast<uint64_t>(digit);
            ++p;
          } else {
            FChunk = Chunk::SizeLine;
          }
          break;
        }
        case Chunk::SizeLine: {
          const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
          FChunkLineBytes += static_cast<std::size_t>((lf ? lf : end) - p);
          if (FChunkLineBytes > kMaxHeaderLine) {
            ProtocolError("Chunk line too long");  // an extension without end
            return;
          }
          if (lf == nullptr) return void(p = end);
          p = lf + 1;
          FChunkLineBytes = 0;
          if (FChunkSize == 0) {
            DocumentComplete();
            return;
          }
          FChunk = Chunk::Data;
          break;
        }
        case Chunk::Data: {
          std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(FChunkSize, end - p));
          Deliver(p, take);
          if (FState != httpWaitingBody || FResponseEnded) return;  // stopped by a handler or the limit
          p += take;
          FChunkSize -= take;
          if (FChunkSize == 0) FChunk = Chunk::DataEnd;
          break;
        }
        case Chunk::DataEnd: {
          const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
          FChunkLineBytes += static_cast<std::size_t>((lf ? lf : end) - p);
          if (FChunkLineBytes > kMaxHeaderLine) {
            ProtocolError("Chunk line too long");
            return;
          }
          if (lf == nullptr) return void(p = end);
          FChunkLineBytes = 0;
          p = lf + 1;
          FChunk = Chunk::Size;
          FChunkDigits = 0;
          break;
        }
      }
    }
    return;
  }
  if (FContentLength >= 0) {
    const int64_t missing = FContentLength - FReceivedCount;
    Deliver(p, static_cast<std::size_t>(std::min<int64_t>(missing, end - p)));
    if (FState == httpWaitingBody && !FResponseEnded && FReceivedCount >= FContentLength) DocumentComplete();
    return;
  }
  Deliver(p, static_cast<std::size_t>(end - p));  // until the server closes
}

void THttpClient::DocumentComplete() {
  FStart = FEnd = 0;
  FResponseEnded = true;
  SetState(httpBodyReceived);
  FBodyComplete = true;
  if (OnDocEnd) OnDocEnd(*this);
  if (FState != httpBodyReceived) return;  // a handler stopped the request
  AfterAnswer();
}

void THttpClient::AfterAnswer() {
  if (FLocationFlag) {
    StartRelocation();
  } else if (FCloseAfter) {
    CloseConnection();
  } else {
    PostEnd();
  }
}

void THttpClient::ConnectionClosed(int error) {
  if (FEndPosted || FState == httpReady) return;
  if (error == http_socket_error::kTLSFailure && !FResponseEnded) {
    // A TLS record that did not check out (or an end without the close
    // notification) is no end of the answer: what came may be cut short.
    FStatusCode = 404;
    FReasonPhrase = FSocket.TLSFailure();
    FBodyComplete = false;
    PostEnd();
    return;
  }
  if (FState == httpWaitingBody && FContentLength < 0 && TrimSpaceTab(FTransferEncoding) != "chunked") {
    DocumentComplete();  // a body without length ends with the connection
    return;
  }
  if (FRelocPending) {
    FRelocPending = false;
    if (++FLocationChangeCurCount > LocationChangeMaxCount) {
      PostEnd();
      return;
    }
    CutBackStream();
    FReceivedHeader.clear();
    StartConnection();
    return;
  }
  PostEnd();
}

void THttpClient::WorkOutRelocation(const std::string& location) {
  FNewScheme = FScheme;
  FNewTargetHost = FTargetHost;
  FNewTargetPort = FTargetPort;
  FNewConnHost = FConnHost;
  FNewConnPort = FConnPort;
  if (!location.empty() && location[0] == '/') {
    FNewPath = Proxy.empty() ? location
                             : FScheme + "://" + FTargetHost +
                                   (FTargetPort == DefaultPort(FScheme) ? "" : ":" + FTargetPort) + location;
  } else if (StartsWithNoCase(location, "http://") || StartsWithNoCase(location, "https://")) {
    TUrlParts url = ParseURL(location);
    FNewScheme = url.scheme;
    FNewTargetHost = url.host;
    FNewTargetPort = url.port.empty() ? DefaultPort(url.scheme) : url.port;
    if (Proxy.empty()) {
      FNewConnHost = url.host;
      FNewConnPort = FNewTargetPort;
      FNewPath = url.path.empty() ? "/" : url.path;
    } else {
      FNewPath = url.scheme + "://" + url.host + (url.port.empty() ? "" : ":" + url.port) +
                 (url.path.empty() ? "/" : url.path);
    }
  } else {
    std::string base = FPath.substr(0, FPath.find('?'));
    auto cut = base.find_last_of("/:");
    FNewPath = (cut == std::string::npos ? std::string() : base.substr(0, cut + 1)) + location;
  }
}

void THttpClient::StartRelocation() {
  FReceivedCount = 0;
  if (++FLocationChangeCurCount > LocationChangeMaxCount) {
    // Too many: the answer stands as it is.
    if (FCloseAfter) {
      CloseConnection();
    } else {
      PostEnd();
    }
    return;
  }
  if (OnLocationChange) OnLocationChange(*this);
  const bool newConnection = FNewConnHost != FConnHost || FNewConnPort != FConnPort || FNewScheme != FConnScheme ||
                             FCloseAfter || !FSocket.IsOpen();
  FScheme = FNewScheme;
  FTargetHost = FNewTargetHost;
  FTargetPort = FNewTargetPort;
  FPath = FNewPath;
  FNextConnHost = FNewConnHost;
  FNextConnPort = FNewConnPort;
  if (newConnection) {
    FRelocPending = true;
    CloseConnection();
    return;
  }
  CutBackStream();
  FReceivedHeader.clear();
  SetState(httpConnected);
  SendRequest();
}

void THttpClient::CutBackStream() {
  if (FReceiveStream) FReceiveStream->SetSize(FBodyStart);
}

}  // namespace ridola
