// The HTTP answer parser over any bytes, in memory: status line, header,
// chunked or sized body or one that runs to the close, under a body limit.
// The input is read once whole and once in pieces of varying size; the
// pieces must change nothing of what the parser makes of it, every body byte
// handed out lies within the input, and no body passes the limit.
#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "fuzz/fuzz_check.h"
#include "update/http_response_parser.h"

namespace {

using ridola::THttpResponse;
using ridola::THttpResponseParser;
using Step = THttpResponseParser::TStep;

struct Outcome {
  Step last = Step::NeedMore;  // Complete, Error, or NeedMore when the input ended first
  bool header = false;         // a Header step came
  std::string error, body;
  THttpResponse response;
};

// Feeds `answer` in pieces of the sizes in `pieces`, over and over; whole
// when `pieces` is empty.
Outcome Run(std::string_view answer, const THttpResponseParser::TRequest& request,
            const std::vector<std::size_t>& pieces) {
  Outcome out;
  THttpResponseParser parser;
  parser.Reset(out.response, request);
  std::size_t start = 0, next = 0;
  do {
    std::size_t size = answer.size() - start;
    if (!pieces.empty()) size = std::min(size, pieces[next++ % pieces.size()]);
    const char* piece = answer.data() + start;
    std::size_t offset = 0;
    for (;;) {
      std::size_t used = 0;
      const Step step = parser.Parse(out.response, piece + offset, size - offset, used);
      FUZZ_CHECK(used <= size - offset);
      offset += used;
      if (step == Step::NeedMore) {
        FUZZ_CHECK(offset == size);
        break;
      }
      if (step == Step::Complete || step == Step::Error) {
        out.last = step;
        out.error = parser.Error();
        // Finished: it stays so and takes nothing more.
        FUZZ_CHECK(parser.Parse(out.response, piece + offset, size - offset, used) == step && used == 0);
        return out;
      }
      FUZZ_CHECK(used > 0);  // every other step moves on
      if (step == Step::Header) {
        FUZZ_CHECK(!out.header);
        out.header = true;
      } else {
        FUZZ_CHECK(out.header && parser.BodySize() > 0);
        FUZZ_CHECK(parser.Body() >= piece && parser.Body() + parser.BodySize() <= piece + offset);
        out.body.append(parser.Body(), parser.BodySize());
        FUZZ_CHECK(static_cast<int64_t>(out.body.size()) == parser.BodyCount());
      }
    }
    start += size;
  } while (start < answer.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view answer = ridola::fuzz::Bytes(data, size);
  THttpResponseParser::TRequest request;
  request.version10 = size % 2 == 0;
  request.head = size % 7 == 0;
  request.maxBody = size % 5 == 0 ? 16 : 64 * 1024;
  // Piece sizes from the input itself, so that a stored input replays alike.
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < std::min<std::size_t>(size, 8); ++i) pieces.push_back(1 + data[size - 1 - i] % 23);

  const Outcome whole = Run(answer, request, {});
  for (const auto& split : {std::vector<std::size_t>{1}, pieces}) {
    const Outcome cut = Run(answer, request, split);
    FUZZ_CHECK(cut.last == whole.last && cut.error == whole.error && cut.header == whole.header);
    FUZZ_CHECK(cut.response.header == whole.response.header);
    FUZZ_CHECK(cut.response.statusCode == whole.response.statusCode);
    FUZZ_CHECK(cut.response.reasonPhrase == whole.response.reasonPhrase);
    FUZZ_CHECK(cut.response.contentLength == whole.response.contentLength);
    FUZZ_CHECK(cut.response.closeAfter == whole.response.closeAfter);
    // A body that broke the limit stops at a piece's edge; any other is the same.
    if (whole.error.rfind("Response larger", 0) != 0) FUZZ_CHECK(cut.body == whole.body);
    FUZZ_CHECK(static_cast<int64_t>(cut.body.size()) <= request.maxBody);
  }
  FUZZ_CHECK(whole.body.size() <= size);
  FUZZ_CHECK(static_cast<int64_t>(whole.body.size()) <= request.maxBody);
  FUZZ_CHECK(whole.response.reasonPhrase.find_first_of("\r\n") == std::string::npos);
  if (request.head) FUZZ_CHECK(whole.body.empty());
  if (whole.last == Step::Complete && whole.response.contentLength >= 0 &&
      ridola::TrimSpaceTab(whole.response.transferEncoding) != "chunked" && !request.head)
    FUZZ_CHECK(static_cast<int64_t>(whole.body.size()) == whole.response.contentLength);
  return 0;
}
