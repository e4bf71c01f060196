#include "update/http_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
constexpr int kWaitSliceMs = 50;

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
  if (FResponse.statusCode >= 400 && FResponse.statusCode != 401 && FResponse.statusCode != 407)
    throw EHttpException(FResponse.reasonPhrase, static_cast<uint16_t>(FResponse.statusCode));
}

void THttpClient::Close() {
  FResponse.statusCode = 200;
  FResponse.reasonPhrase = "OK";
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
    FailHere(404, "Connection aborted on request");
    FSocket.Abort();
    FEndPosted = FRelocPending = false;
    SetState(httpReady);
  } else {
    FSocket.Abort();
    FResponse.statusCode = 200;
    FResponse.reasonPhrase = "OK";
    SetState(httpReady);
    if (OnRequestDone) OnRequestDone(*this);
  }
}

void THttpClient::Wait() {
  using Clock = std::chrono::steady_clock;
  const auto slice = std::chrono::milliseconds(kWaitSliceMs);
  auto nextPump = Clock::now() + slice;
  try {
    while (FState != httpReady) {
      // The socket is watched only until the next pump is due, so that the
      // window's events run at least once a slice whatever the peer does.
      const auto untilPump = std::chrono::ceil<std::chrono::milliseconds>(nextPump - Clock::now()).count();
      FSocket.Process(FEndPosted ? 0 : static_cast<int>(std::clamp<int64_t>(untilPump, 0, kWaitSliceMs)));
      if (FEndPosted) {
        FEndPosted = false;
        SetState(httpReady);
        if (OnRequestDone) OnRequestDone(*this);
        break;
      }
      const auto now = Clock::now();
      if (ReadTimeoutMs > 0 && FState != httpReady && now - FLastActivity >= std::chrono::milliseconds(ReadTimeoutMs)) {
        // A peer that went silent must not hold the request for ever.
        FSocket.CancelLookup();
        ProtocolError(TimeOutText());
        continue;
      }
      if (now >= nextPump) {
        nextPump = now + slice;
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

std::string THttpClient::TimeOutText() const {
  if (FSocket.Handshaking()) return "TLS handshake with " + FTargetHost + " timed out.";
  const bool connecting = FState == httpDnsLookup || FState == httpDnsLookupDone || FState == httpNotConnected;
  return connecting ? "Connect timed out." : "Read timed out.";
}

void THttpClient::DropRequest() {
  FSocket.CancelLookup();
  FSocket.Abort();
  FEndPosted = FRelocPending = false;
  FState = httpReady;
}

void THttpClient::Prepare() {
  FResponse.header.clear();
  FResponse.statusCode = 0;
  FFailedHere = false;
  FResponse.reasonPhrase.clear();
  FReceivedCount = 0;
  FResponse.location = URL;
  FBodyComplete = false;
  FRelocPending = false;
  FResponse.closeAfter = FRequestVer == "1.0";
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
  FParser.Reset(FResponse, {FRequestType == httpHEAD, FRequestVer == "1.0", MaxBodySize});
  FLocationFlag = false;
  FBodyComplete = false;  // a relocating answer's whole body says nothing about the next one
  FDocBegun = FResponseEnded = false;
}

void THttpClient::StartConnection() {
  SetState(httpDnsLookup);
  const bool https = FScheme == "https" && Proxy.empty();
  int error = FSocket.StartLookup(FNextConnHost, https ? &TLSOptions : nullptr);
  if (error != 0) {
    FailHere(404, HttpSocketErrorText(error));
    PostEnd();
  }
}

void THttpClient::LookupDone(int error) {
  if (FState != httpDnsLookup) return;
  if (error != 0) {
    FailHere(404, "can't resolve hostname to IP address");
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
    FailHere(501, "Protocol \"" + FScheme + "\" not implemented" + (FScheme == "https" ? " through a proxy" : ""));
    FSocket.Abort();
    PostEnd();
    return;
  }
  const std::optional<int64_t> port = ParseDecimal(FConnPort, 1, 65535);
  int error2 = port ? FSocket.Connect(FSocket.Address(), static_cast<uint16_t>(*port), LocalAddr,
                                      https ? FTargetHost : std::string(), TLSOptions)
                    : 10049;  // an address that cannot be used
  if (error2 != 0) {
    FailHere(404, "can't connect: " + HttpSocketErrorText(error2) + " (Error #" + std::to_string(error2) + ")");
    FSocket.Abort();
    PostEnd();
  }
}

void THttpClient::Connected(int error) {
  if (error != 0) {
    // The closed notice that follows ends the request.
    FailHere(404, error == http_socket_error::kTLSFailure
                      ? FSocket.TLSFailure()
                      : HttpSocketErrorText(error) + " (Error #" + std::to_string(error) + ")");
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

void THttpClient::FailHere(int status, const std::string& reason) {
  FResponse.statusCode = status;
  FResponse.reasonPhrase = reason;
  FFailedHere = true;
}

void THttpClient::ProtocolError(const std::string& reason) {
  FSocket.Abort();
  FResponseEnded = true;  // nothing more of this answer is handled
  FBodyComplete = false;
  FRelocPending = false;
  FailHere(404, reason);
  PostEnd();
}

void THttpClient::DataAvailable() {
  FLastActivity = std::chrono::steady_clock::now();
  if (FBuffer.empty()) FBuffer.resize(kReadSize);
  for (int reads = 0; reads < kReadsPerNotice; ++reads) {
    if ((FState != httpWaitingHeader && FState != httpWaitingBody) || FResponseEnded) {
      // Not waiting for anything: the bytes are dropped.
      static char sink[16 * 1024];
      if (FSocket.Receive(sink, sizeof sink) == 0) return;
      continue;
    }
    const std::size_t n = FSocket.Receive(FBuffer.data(), FBuffer.size());
    if (n == 0) return;
    Consume(FBuffer.data(), n);
    if (!FSocket.IsOpen() || FSocket.Closing()) return;
  }
}

void THttpClient::Consume(const char* data, std::size_t size) {
  using Step = THttpResponseParser::TStep;
  std::size_t offset = 0;
  while ((FState == httpWaitingHeader || FState == httpWaitingBody) && !FResponseEnded) {
    if (FState == httpWaitingBody && !FDocBegun) {
      if (offset == size) return;  // the document begins with its first byte
      FDocBegun = true;
      if (OnDocBegin) OnDocBegin(*this);
      FBodyStart = FReceiveStream ? FReceiveStream->Size() : 0;
      continue;  // the handler may have stopped the request
    }
    std::size_t used = 0;
    const Step step = FParser.Parse(FResponse, data + offset, size - offset, used);
    offset += used;
    switch (step) {
      case Step::NeedMore: return;
      case Step::Header: EndOfHeader(); break;
      case Step::Body: Deliver(FParser.Body(), FParser.BodySize()); break;
      case Step::Complete: return DocumentComplete();
      case Step::Error: return ProtocolError(FParser.Error());
    }
  }
}

void THttpClient::EndOfHeader() {
  if (FResponse.locationGiven && FollowRelocation && FRequestType != httpPUT) {
    FLocationFlag = true;
    WorkOutRelocation(FResponse.location);
  }
  if (!FParser.BodyFollows()) {
    FResponseEnded = true;  // whatever else arrives is dropped
    FBodyComplete = true;
    AfterAnswer();
    return;
  }
  SetState(httpWaitingBody);
}

void THttpClient::Deliver(const char* data, std::size_t count) {
  FReceivedCount += static_cast<int64_t>(count);
  if (FReceiveStream) FReceiveStream->Write(data, count);
  if (OnDocData) OnDocData(*this, data, count);
}

void THttpClient::DocumentComplete() {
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
  } else if (FResponse.closeAfter) {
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
    FResponse.statusCode = 404;
    FResponse.reasonPhrase = FSocket.TLSFailure();
    FBodyComplete = false;
    PostEnd();
    return;
  }
  if (FState == httpWaitingBody && FParser.EndsAtClose()) {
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
    FResponse.header.clear();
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
    if (FResponse.closeAfter) {
      CloseConnection();
    } else {
      PostEnd();
    }
    return;
  }
  if (OnLocationChange) OnLocationChange(*this);
  const bool newConnection = FNewConnHost != FConnHost || FNewConnPort != FConnPort || FNewScheme != FConnScheme ||
                             FResponse.closeAfter || !FSocket.IsOpen();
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
  FResponse.header.clear();
  SetState(httpConnected);
  SendRequest();
}

void THttpClient::CutBackStream() {
  if (FReceiveStream) FReceiveStream->SetSize(FBodyStart);
}

}  // namespace ridola
