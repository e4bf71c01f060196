#include "update/http_response_parser.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "common/text_encoding.h"

namespace ridola {
namespace {

constexpr int kMaxChunkDigits = 15;  // 2^60 bytes: no body is that large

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

bool Chunked(const THttpResponse& response) { return TrimSpaceTab(response.transferEncoding) == "chunked"; }

}  // namespace

void THttpResponseParser::Reset(THttpResponse& response, const TRequest& request) {
  response.contentLength = -1;
  response.contentType.clear();
  response.transferEncoding.clear();
  response.contentEncoding.clear();
  response.contentRange.clear();
  response.acceptRanges.clear();
  response.locationGiven = false;
  request_ = request;
  phase_ = Phase::Header;
  line_.clear();
  headerBytes_ = 0;
  statusLineSeen_ = headerDone_ = false;
  version_.clear();
  contentLengthInvalid_ = false;
  chunk_ = Chunk::Size;
  chunkSize_ = 0;
  chunkDigits_ = 0;
  chunkLineBytes_ = 0;
  bodyCount_ = 0;
  body_ = nullptr;
  bodySize_ = 0;
  error_.clear();
}

THttpResponseParser::TStep THttpResponseParser::Fail(std::string reason) {
  phase_ = Phase::Failed;
  error_ = std::move(reason);
  line_.clear();
  return TStep::Error;
}

THttpResponseParser::TStep THttpResponseParser::Parse(THttpResponse& response, const char* data, std::size_t size,
                                                      std::size_t& used) {
  used = 0;
  body_ = nullptr;
  bodySize_ = 0;
  switch (phase_) {
    case Phase::Header: return ParseHeader(response, data, size, used);
    case Phase::Sized: {
      const int64_t missing = response.contentLength - bodyCount_;
      if (missing <= 0) {
        phase_ = Phase::Complete;
        return TStep::Complete;
      }
      if (size == 0) return TStep::NeedMore;
      used = static_cast<std::size_t>(std::min<int64_t>(missing, static_cast<int64_t>(size)));
      return GiveBody(data, used);
    }
    case Phase::UntilClose:
      if (size == 0) return TStep::NeedMore;
      used = size;
      return GiveBody(data, size);
    case Phase::Chunked: return ParseChunked(data, size, used);
    case Phase::Complete: return TStep::Complete;
    case Phase::Failed: return TStep::Error;
  }
  return TStep::Error;
}

THttpResponseParser::TStep THttpResponseParser::ParseHeader(THttpResponse& response, const char* data, std::size_t size,
                                                            std::size_t& used) {
  while (used < size) {
    const char* begin = data + used;
    const std::size_t left = size - used;
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', left));
    const std::size_t piece = lf ? static_cast<std::size_t>(lf - begin) : left;
    if (line_.size() + piece > kMaxHeaderLine) return Fail("Header line too long");
    line_.append(begin, piece);
    if (lf == nullptr) {
      used = size;
      return TStep::NeedMore;
    }
    used += piece + 1;
    headerBytes_ += line_.size() + 1;
    if (headerBytes_ > kMaxHeader) return Fail("Header too long");
    std::size_t length = line_.size();
    if (length > 0 && line_[length - 1] == '\r') --length;
    // A CR within a line ends nothing: it is read as a blank, so that no
    // reason phrase or value carries it into a text shown to the user.
    std::string line = Latin1ToUtf8(std::string_view(line_.data(), length));
    std::replace(line.begin(), line.end(), '\r', ' ');
    line_.clear();
    HeaderLine(response, line);
    if (headerDone_) return EndOfHeader(response);
  }
  return TStep::NeedMore;
}

void THttpResponseParser::HeaderLine(THttpResponse& response, const std::string& line) {
  if (!statusLineSeen_) {
    if (line.empty()) return;  // blank lines before a status line carry nothing
    response.header.push_back(line);
    statusLineSeen_ = true;
    if (line.rfind("HTTP/1.0", 0) == 0 || line.rfind("HTTP/1.1", 0) == 0) {
      version_ = line.substr(5, 3);
      std::size_t digit = line.find_first_of("0123456789", 9);
      if (digit != std::string::npos) {
        std::string code = line.substr(digit, 3);
        response.statusCode =
            code.size() == 3 && code.find_first_not_of("0123456789") == std::string::npos ? std::stoi(code) : 0;
        response.reasonPhrase = digit + 4 < line.size() ? line.substr(digit + 4) : "";
      }
    }
    if (request_.version10 || version_ == "1.0") {
      response.closeAfter = true;
    } else if (version_ == "1.1") {
      response.closeAfter = false;
    }
    return;
  }
  if (line.empty()) {
    if (version_ == "1.1" && response.statusCode == 100) {
      response.header.clear();
      statusLineSeen_ = false;
      return;
    }
    headerDone_ = true;
    return;
  }
  response.header.push_back(line);
  auto colon = line.find(':');
  if (colon == std::string::npos) return;
  const std::string name = AsciiLower(line.substr(0, colon));
  std::size_t start = line.find_first_not_of(' ', colon + 1);
  const std::string value = start == std::string::npos ? "" : line.substr(start);
  if (name == "location") {
    response.location = value;
    response.locationGiven = true;
  } else if (name == "content-length") {
    const int64_t length = ParseContentLength(value);
    if (length < 0 || (response.contentLength >= 0 && length != response.contentLength)) contentLengthInvalid_ = true;
    response.contentLength = length;
  } else if (name == "transfer-encoding") {
    response.transferEncoding = AsciiLower(value);
  } else if (name == "content-type") {
    response.contentType = AsciiLower(value);
  } else if (name == "content-encoding") {
    response.contentEncoding = value;
  } else if (name == "content-range") {
    response.contentRange = value;
  } else if (name == "accept-ranges") {
    response.acceptRanges = value;
  } else if (name == "connection" || name == "proxy-connection") {
    const std::string v = AsciiLower(TrimSpaceTab(value));
    if (v == "close") response.closeAfter = true;
    if (v == "keep-alive") response.closeAfter = false;
  }
}

THttpResponseParser::TStep THttpResponseParser::EndOfHeader(THttpResponse& response) {
  const int s = response.statusCode;
  const bool chunked = Chunked(response);
  const bool noLengthNoBody = response.contentLength == -1 && !chunked &&
                              (s < 200 || s == 204 || s == 301 || s == 302 || s == 304 || s == 401 || s == 407);
  if (request_.head || response.contentLength == 0 || noLengthNoBody) {
    phase_ = Phase::Complete;
    return TStep::Header;
  }
  if (chunked) {
    phase_ = Phase::Chunked;
    return TStep::Header;
  }
  // Without a length that can be trusted the answer's end is unknown.
  if (contentLengthInvalid_) {
    response.contentLength = -1;
    return Fail("Invalid Content-Length");
  }
  if (request_.maxBody >= 0 && response.contentLength > request_.maxBody) {
    return Fail("Response larger than " + std::to_string(request_.maxBody) + " bytes");
  }
  phase_ = response.contentLength >= 0 ? Phase::Sized : Phase::UntilClose;
  return TStep::Header;
}

THttpResponseParser::TStep THttpResponseParser::GiveBody(const char* data, std::size_t count) {
  if (request_.maxBody >= 0 && static_cast<uint64_t>(bodyCount_) + count > static_cast<uint64_t>(request_.maxBody)) {
    return Fail("Response larger than " + std::to_string(request_.maxBody) + " bytes");
  }
  bodyCount_ += static_cast<int64_t>(count);
  body_ = data;
  bodySize_ = count;
  return TStep::Body;
}

bool THttpResponseParser::SkipLine(const char* data, std::size_t size, std::size_t& used, bool& tooLong) {
  const char* p = data + used;
  const char* lf = static_cast<const char*>(std::memchr(p, '\n', size - used));
  chunkLineBytes_ += static_cast<std::size_t>((lf ? lf : data + size) - p);
  if (chunkLineBytes_ > kMaxHeaderLine) {
    tooLong = true;  // an extension without end
    return false;
  }
  if (lf == nullptr) {
    used = size;
    return false;
  }
  used = static_cast<std::size_t>(lf + 1 - data);
  chunkLineBytes_ = 0;
  return true;
}

THttpResponseParser::TStep THttpResponseParser::ParseChunked(const char* data, std::size_t size, std::size_t& used) {
  while (used < size) {
    switch (chunk_) {
      case Chunk::Size: {
        const int digit = HexValue(data[used]);
        if (digit < 0) {
          chunk_ = Chunk::SizeLine;
          break;
        }
        // Leading zeros do not count towards the limit.
        if (!(chunkSize_ == 0 && digit == 0 && chunkDigits_ > 0) && ++chunkDigits_ > kMaxChunkDigits)
          return Fail("Chunk size too large");
        chunkSize_ = chunkSize_ * 16 + static_cast<uint64_t>(digit);
        ++used;
        break;
      }
      case Chunk::SizeLine: {
        bool tooLong = false;
        if (!SkipLine(data, size, used, tooLong)) return tooLong ? Fail("Chunk line too long") : TStep::NeedMore;
        if (chunkSize_ == 0) {
          phase_ = Phase::Complete;
          return TStep::Complete;
        }
        chunk_ = Chunk::Data;
        break;
      }
      case Chunk::Data: {
        const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(chunkSize_, size - used));
        const char* start = data + used;
        const TStep step = GiveBody(start, take);
        if (step != TStep::Body) return step;
        used += take;
        chunkSize_ -= take;
        if (chunkSize_ == 0) chunk_ = Chunk::DataEnd;
        return step;
      }
      case Chunk::DataEnd: {
        bool tooLong = false;
        if (!SkipLine(data, size, used, tooLong)) return tooLong ? Fail("Chunk line too long") : TStep::NeedMore;
        chunk_ = Chunk::Size;
        chunkDigits_ = 0;
        break;
      }
    }
  }
  return TStep::NeedMore;
}

}  // namespace ridola
