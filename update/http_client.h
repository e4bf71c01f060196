#pragma once
// An event-driven HTTP/1.0 client for GET and HEAD, synchronous for its
// caller: Get, Head and Close wait while running the program's pump function,
// so the window stays alive and a cancel button may call Abort and Close.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "update/http_response_parser.h"
#include "update/http_socket.h"
#include "update/receive_stream.h"
#include "update/update_errors.h"

namespace ridola {

class EHttpException : public EUpdateError {
 public:
  EHttpException(const std::string& message, uint16_t code) : EUpdateError(message), ErrorCode(code) {}
  uint16_t ErrorCode;
};

enum THttpState {
  httpReady,
  httpNotConnected,
  httpConnected,
  httpDnsLookup,
  httpDnsLookupDone,
  httpWaitingHeader,
  httpWaitingBody,
  httpBodyReceived,
  httpWaitingProxyConnect,
  httpClosing,
  httpAborting
};
enum THttpRequest { httpABORT, httpGET, httpPOST, httpPUT, httpHEAD, httpCLOSE };

class THttpClient {
 public:
  explicit THttpClient(std::string name = "HttpClient1");
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // Settings. An empty text leaves its header line out.
  std::string URL;
  std::string Proxy;  // host or host:port; empty for a direct connection
  std::string ProxyPort = "80";
  std::string LocalAddr = "0.0.0.0";
  std::string Agent, Accept, Sender, Reference, Connection, ProxyConnection, AcceptLanguage, Cookie;
  std::string ContentRangeBegin, ContentRangeEnd;  // "Range: bytes=begin-end" when either is set
  double ModifiedSince = 0;  // local date-time (days since 30-12-1899); 0 sends no If-Modified-Since
  bool NoCache = false;
  // The certificate rules for https addresses (the system's store and the
  // host name unless told otherwise).
  TNetTLSOptions TLSOptions;
  bool FollowRelocation = true;
  int LocationChangeMaxCount = 5;
  // Largest body accepted, in bytes; a longer one fails the request before it
  // is stored. Negative: no limit (a download goes to a file of any size).
  int64_t MaxBodySize = -1;
  // Longest silence of a request (no connect, no byte) before it fails with
  // "Connect timed out.", "TLS handshake with <host> timed out." or "Read
  // timed out." (status 404); 0: no limit.
  int ReadTimeoutMs = 60000;
  const std::string& RequestVer() const { return FRequestVer; }
  void SetRequestVer(const std::string& version);  // "1.0" or "1.1"

  const std::string& Name() const { return FName; }
  TReceiveStream* ReceiveStream() const { return FReceiveStream; }
  void SetReceiveStream(TReceiveStream* stream) { FReceiveStream = stream; }
  // Tests resolve names their own way (to hold a lookup pending).
  void SetResolver(THttpSocket::Resolver resolver) { FSocket.SetResolver(std::move(resolver)); }

  // Values of the last request.
  const std::vector<std::string>& ReceivedHeader() const { return FResponse.header; }
  int64_t ReceivedCount() const { return FReceivedCount; }
  int StatusCode() const { return FResponse.statusCode; }
  const std::string& ReasonPhrase() const { return FResponse.reasonPhrase; }
  int64_t ContentLength() const { return FResponse.contentLength; }
  const std::string& ContentType() const { return FResponse.contentType; }
  const std::string& TransferEncoding() const { return FResponse.transferEncoding; }
  const std::string& Location() const { return FResponse.location; }
  THttpState State() const { return FState; }
  // The final response's body arrived whole: its announced length, its last
  // chunk, or the close that ends a body without length.
  bool BodyComplete() const { return FBodyComplete; }
  // The request failed on this side (no connection, a time-out, an answer
  // that broke off or broke the rules), not by the server's status.
  bool FailedHere() const { return FFailedHere; }

  std::function<void(THttpClient& sender)> OnStateChange;
  std::function<void(THttpClient& sender)> OnDocBegin;
  std::function<void(THttpClient& sender, const char* data, std::size_t count)> OnDocData;
  std::function<void(THttpClient& sender)> OnDocEnd;
  std::function<void(THttpClient& sender)> OnLocationChange;
  std::function<void(THttpClient& sender)> OnRequestDone;

  // Set by the program: true once it is shutting down. A waiting request is
  // then aborted and the wait ends.
  static inline std::function<bool()> ApplicationTerminated;

  void Get();
  void Head();
  void Close();
  void Abort();

 private:
  void Request(THttpRequest kind);
  void Prepare();
  void Wait();
  void DropRequest();  // ends a request that failed with an exception, without events
  // What ran out when the peer went silent: the connect, the TLS handshake
  // (the connection was made) or the answer.
  std::string TimeOutText() const;
  void SetState(THttpState state);
  void PostEnd() { FEndPosted = true; }
  void StartConnection();
  void SendRequest();
  void ResetResponse();
  void CloseConnection();
  // Bytes no HTTP answer holds: the connection is dropped and the request
  // fails with `reason` (status 404, as every failure found on this side).
  void ProtocolError(const std::string& reason);
  // Sets the status and phrase of a request that failed on this side.
  void FailHere(int status, const std::string& reason);

  void LookupDone(int error);
  void Connected(int error);
  void DataAvailable();
  void ConnectionClosed(int error);

  // Hands received bytes to the parser and acts on each step.
  void Consume(const char* data, std::size_t size);
  void EndOfHeader();
  void Deliver(const char* data, std::size_t count);
  void DocumentComplete();
  // After a whole answer: the relocation it asks for, the close the server
  // asked for, or the end of the request.
  void AfterAnswer();
  void WorkOutRelocation(const std::string& location);
  void StartRelocation();
  void CutBackStream();

  std::string FName;
  std::string FRequestVer = "1.0";
  TReceiveStream* FReceiveStream = nullptr;
  THttpSocket FSocket;

  THttpState FState = httpReady;
  std::chrono::steady_clock::time_point FLastActivity{};
  THttpRequest FRequestType = httpGET;
  bool FEndPosted = false;

  THttpResponse FResponse;
  THttpResponseParser FParser;
  int64_t FReceivedCount = 0;
  bool FBodyComplete = false;
  bool FFailedHere = false;

  // the open connection, and where the next one goes
  std::string FConnHost, FConnPort, FConnScheme;
  std::string FNextConnHost, FNextConnPort;
  // the request
  std::string FScheme, FTargetHost, FTargetPort, FPath;
  // a relocation worked out from a Location field
  bool FLocationFlag = false;
  bool FRelocPending = false;  // waiting for the close before reconnecting
  int FLocationChangeCurCount = 0;
  std::string FNewScheme, FNewTargetHost, FNewTargetPort, FNewPath, FNewConnHost, FNewConnPort;

  bool FResponseEnded = false;  // complete: later bytes are dropped
  std::vector<char> FBuffer;    // where received bytes are read to

  bool FDocBegun = false;
  int64_t FBodyStart = 0;
};

}  // namespace ridola
