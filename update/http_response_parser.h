#pragma once
// Reads one HTTP/1.x answer from raw bytes fed in pieces of any size as they
// arrive: the status line, the header, then a body sized by Content-Length,
// chunked, or running until the connection closes. It knows no socket and
// calls nobody: each call returns the next step for its caller to act on, so
// a handler run for one step can stop the request without the parser in the
// middle of anything. Every limit on what a peer may send lives here; the
// parser keeps at most one unfinished header line, and body bytes are handed
// back in place.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ridola {

// What an answer said, as far as it came. The parser fills it in; the client
// owns it, clears it per request and writes its own failures into the status
// and phrase.
struct THttpResponse {
  std::vector<std::string> header;  // every header line, status line first
  int statusCode = 0;               // as long as no status line gives one: unchanged
  std::string reasonPhrase;
  int64_t contentLength = -1;                 // -1: none announced
  std::string contentType, transferEncoding;  // in lower case
  std::string contentEncoding, contentRange, acceptRanges;
  std::string location;        // the last Location value
  bool locationGiven = false;  // this answer carried a Location field
  // The connection ends after the answer: as the versions and Connection
  // fields say, or as the last answer on the connection left it.
  bool closeAfter = true;
};

class THttpResponseParser {
 public:
  // No real server comes near these.
  static constexpr std::size_t kMaxHeaderLine = 64 * 1024;
  static constexpr std::size_t kMaxHeader = 1024 * 1024;

  struct TRequest {
    bool head = false;      // no body follows the header
    bool version10 = true;  // asked as HTTP/1.0: the connection closes after the answer
    int64_t maxBody = -1;   // largest body accepted, in bytes; negative: no limit
  };

  enum class TStep {
    NeedMore,  // every byte given was taken; the answer goes on
    Header,    // the header is complete; BodyFollows() says whether a body comes
    Body,      // body bytes: Body(), BodySize()
    Complete,  // the answer is whole; bytes after it belong to none of it
    Error,     // the answer broke a rule or a limit; Error() says which
  };

  // Starts a new answer to `request`. Of `response` only the fields that
  // describe one answer's body are cleared: header lines, status and location
  // stay until the answer brings its own, and an interim 100 answer's fields
  // carry over into the final one.
  void Reset(THttpResponse& response, const TRequest& request);
  // Reads from `data` up to the next step and says how many bytes that took.
  // After Complete or Error it takes nothing and returns the same step again.
  TStep Parse(THttpResponse& response, const char* data, std::size_t size, std::size_t& used);

  bool BodyFollows() const { return phase_ == Phase::Sized || phase_ == Phase::Chunked || phase_ == Phase::UntilClose; }
  // The body has no announced end: the connection's close completes it.
  bool EndsAtClose() const { return phase_ == Phase::UntilClose; }
  const char* Body() const { return body_; }
  std::size_t BodySize() const { return bodySize_; }
  // Body bytes handed out so far for this answer.
  int64_t BodyCount() const { return bodyCount_; }
  const std::string& Error() const { return error_; }

 private:
  enum class Phase { Header, Sized, Chunked, UntilClose, Complete, Failed };
  enum class Chunk { Size, SizeLine, Data, DataEnd };

  TStep Fail(std::string reason);
  TStep ParseHeader(THttpResponse& response, const char* data, std::size_t size, std::size_t& used);
  void HeaderLine(THttpResponse& response, const std::string& line);
  TStep EndOfHeader(THttpResponse& response);
  TStep ParseChunked(const char* data, std::size_t size, std::size_t& used);
  // Hands out `count` bytes at `data` as one Body step, or fails when they
  // would take the body past the limit (then none of them is handed out).
  TStep GiveBody(const char* data, std::size_t count);
  // Skips to the end of a chunk's size line or data line.
  bool SkipLine(const char* data, std::size_t size, std::size_t& used, bool& tooLong);

  TRequest request_;
  Phase phase_ = Phase::Header;
  std::string line_;  // an unfinished header line
  std::size_t headerBytes_ = 0;
  bool statusLineSeen_ = false;
  bool headerDone_ = false;
  std::string version_;                // of the status line: "1.0", "1.1" or empty
  bool contentLengthInvalid_ = false;  // a Content-Length that gives no single length
  Chunk chunk_ = Chunk::Size;
  uint64_t chunkSize_ = 0;
  int chunkDigits_ = 0;
  std::size_t chunkLineBytes_ = 0;
  int64_t bodyCount_ = 0;
  const char* body_ = nullptr;
  std::size_t bodySize_ = 0;
  std::string error_;
};

}  // namespace ridola
