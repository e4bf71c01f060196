/*
 * Drives THttpResponseParser through a table of answers, feeding each one whole, in fixed-size
 * pieces and cut in two at every place, and checks that the outcome is the same every time: end
 * state, error text, body, status, reason, content length and the close flags. Feed is the loop a
 * socket reader would run, calling Parse again on what a piece has left until it asks for more,
 * and collecting body bytes at each Body step. Arrivals supplies the splits. A second test checks
 * which header lines and fields survive a 100 interim answer and a later Reset for the next answer
 * on the same connection.
 */
#include "update/http_response_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ridola {
namespace {

using Step = THttpResponseParser::TStep;
using Request = THttpResponseParser::TRequest;

// Complete and Error come from the parser's own steps; Open is what Feed leaves in place when no
// step ended the answer.
enum class End { Complete, Error, Open };  // Open: the bytes ran out first

// The result of one Feed run; bodyFollows is taken at the Header step and endsAtClose only when
// the input ran out.
struct Outcome {
  End end = End::Open;
  std::string error, body;
  bool bodyFollows = false;
  bool endsAtClose = false;
  THttpResponse response;
};

// Feeds the pieces one after the other, as reads from a socket would come.
Outcome Feed(const Request& request, const std::vector<std::string>& pieces) {
  // end starts as Open, so an answer the parser never finishes is reported as Open rather than as
  // an error.
  Outcome out;
  THttpResponseParser parser;
  // Reset must come before the first Parse; it is given the request so the parser knows about HEAD
  // and the body limit.
  parser.Reset(out.response, request);
  for (const std::string& piece : pieces) {
    std::size_t offset = 0;
    // One piece can yield several steps, such as a Header and then a Body, so Parse is called
    // again on the rest of the piece until it answers NeedMore.
    for (;;) {
      std::size_t used = 0;
      const Step step = parser.Parse(out.response, piece.data() + offset, piece.size() - offset, used);
      offset += used;
      // On NeedMore the loop goes to the next piece and does not feed again any bytes past offset.
      if (step == Step::NeedMore) break;
      // Error() is read on Complete too, where the cases expect an empty string.
      if (step == Step::Complete || step == Step::Error) {
        out.end = step == Step::Complete ? End::Complete : End::Error;
        out.error = parser.Error();
        return out;
      }
      if (step == Step::Header) out.bodyFollows = parser.BodyFollows();
      // The body arrives in slices, one per Body step, and is rebuilt here by appending each
      // slice.
      if (step == Step::Body) out.body.append(parser.Body(), parser.BodySize());
    }
  }
  // Only reached when every piece was fed without a Complete or Error step.
  out.endsAtClose = parser.EndsAtClose();
  return out;
}

// The ways one answer may arrive: whole, in small pieces of several sizes,
// and cut in two at every place (for short answers).
std::vector<std::pair<std::string, std::vector<std::string>>> Arrivals(const std::string& input) {
  std::vector<std::pair<std::string, std::vector<std::string>>> ways = {{"whole", {input}}};
  // The last piece of each split may be shorter: 26 letters in pieces of 7 give 7, 7, 7 and 5.
  // Pieces of 4096 match the whole input for short answers but cut the 64 KiB and 70 KiB inputs.
  for (std::size_t size : {1, 2, 3, 7, 4096}) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < input.size(); i += size) pieces.push_back(input.substr(i, size));
    ways.push_back({"pieces of " + std::to_string(size), pieces});
  }
  // Every cut adds one more feed, so the 64 KiB and 70 KiB inputs skip this and would otherwise
  // cost about seventy thousand feeds each.
  if (input.size() < 600) {
    // Cuts run from 1 to size minus 1, so neither half is ever empty.
    for (std::size_t cut = 1; cut < input.size(); ++cut)
      ways.push_back({"cut at " + std::to_string(cut), {input.substr(0, cut), input.substr(cut)}});
  }
  return ways;
}

const std::string kOk11 = "HTTP/1.1 200 OK\r\n";
// Ends with the blank line that closes the header; the "bad length beside chunked" case strips
// that final CRLF to add one more field.
const std::string kChunked = kOk11 + "Transfer-Encoding: chunked\r\n\r\n";
const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";

struct Case {
  std::string name;
  std::string input;
  Request request;
  End end;
  std::string error;
  // The limit cases use none because a piece can reach the parser whole, so how much of it is
  // passed on before the error varies.
  std::optional<std::string> body;  // none: it depends on where the pieces end (never past the limit)
  int status;
  std::string reason;
  // -1 where the answer gave no usable length, as in the chunked, the until-the-close and the
  // invalid-length cases.
  int64_t contentLength;
  // True for the 1.0 answers, for Connection: close, for HEAD and for input that is not HTTP,
  // unless Keep-Alive is given.
  bool closeAfter;
};

// The first two fields are what set k11, k10 and kHead apart; the third is the body limit, -1
// where no limit is tested.
const Request k11{false, false, -1};
const Request k10{false, true, -1};
const Request kHead{true, true, -1};
Request Limit(int64_t bytes) { return {false, false, bytes}; }

TEST(HttpResponseParserTest, AnswersComeOutTheSameHoweverTheyArrive) {
  const Case cases[] = {
      // sized, chunked, until the close
      {"sized", kOk11 + "Content-Length: 5\r\n\r\nhello and more", k11, End::Complete, "", "hello", 200, "OK", 5,
       false},
      {"chunked with extensions and leading zeros",
       kChunked + "001a;x=y\r\n" + kLetters + "\r\n3\r\nABC\r\n0\r\n\r\n", k11, End::Complete, "", kLetters + "ABC",
       200, "OK", -1, false},
      {"chunked in upper case", kOk11 + "Transfer-Encoding: Chunked\r\n\r\n2\r\nok\r\n0\r\n", k11, End::Complete, "",
       "ok", 200, "OK", -1, false},
      {"until the close", "HTTP/1.0 200 OK\r\n\r\nto the end", k11, End::Open, "", "to the end", 200, "OK", -1, true},
      {"100 then 200, lines ended by LF alone",
       "HTTP/1.1 100 Continue\n\nHTTP/1.1 203 Fine by me\nContent-Length: 2\n\nok", k11, End::Complete, "", "ok",
       203, "Fine by me", 2, false},
      {"blank lines before the status line", "\r\n\r\nHTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno", k10,
       End::Complete, "", "no", 404, "Not Found", 2, true},
      {"lone CR in the reason", "HTTP/1.0 404 Not\rFound\r\nContent-Length: 0\r\n\r\n", k10, End::Complete, "", "",
       404, "Not Found", 0, true},
      {"keep-alive on a 1.0 answer", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", k10,
       End::Complete, "", "x", 200, "OK", 1, false},
      {"close on a 1.1 answer", kOk11 + "Connection: close\r\nContent-Length: 1\r\n\r\nx", k11, End::Complete, "",
       "x", 200, "OK", 1, true},
      // answers without a body
      {"HEAD", kOk11 + "Content-Length: 5\r\n\r\nhello", kHead, End::Complete, "", "", 200, "OK", 5, true},
      {"304 without length", "HTTP/1.1 304 Not Modified\r\n\r\nstray", k11, End::Complete, "", "", 304,
       "Not Modified", -1, false},
      {"length zero", kOk11 + "Content-Length: 0\r\n\r\nstray", k11, End::Complete, "", "", 200, "OK", 0, false},
      {"not HTTP", "SSH-2.0-OpenSSH\r\nX: y\r\n\r\nbody", k10, End::Complete, "", "", 0, "", -1, true},
      {"cut in the header", "HTTP/1.0 200 OK\r\nContent-Le", k10, End::Open, "", "", 200, "OK", -1, true},
      {"cut in a chunk", kChunked + "10\r\nonly", k11, End::Open, "", "only", 200, "OK", -1, false},
      // lies
      {"length no number", kOk11 + "Content-Length: abc\r\n\r\nx", k11, End::Error, "Invalid Content-Length", "", 200,
       "OK", -1, false},
      {"length negative", kOk11 + "Content-Length: -3\r\n\r\nabc", k11, End::Error, "Invalid Content-Length", "", 200,
       "OK", -1, false},
      {"two lengths", kOk11 + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", k11, End::Error,
       "Invalid Content-Length", "", 200, "OK", -1, false},
      {"list of one length", kOk11 + "Content-Length: 3, 3\r\n\r\nabcdef", k11, End::Complete, "", "abc", 200, "OK", 3,
       false},
      {"bad length beside chunked", kChunked.substr(0, kChunked.size() - 2) + "Content-Length: x\r\n\r\n2\r\nab\r\n0\r\n",
       k11, End::Complete, "", "ab", 200, "OK", -1, false},
      {"chunk of 2^64", kChunked + "10000000000000000\r\nabc", k11, End::Error, "Chunk size too large", "", 200, "OK",
       -1, false},
      {"chunk data after a broken size", kChunked + "2\r\nab\r\nfffffffffffffffff\r\n", k11, End::Error,
       "Chunk size too large", "ab", 200, "OK", -1, false},
      // the body limit
      {"announced beyond the limit", kOk11 + "Content-Length: 11\r\n\r\nhello world", Limit(10), End::Error,
       "Response larger than 10 bytes", "", 200, "OK", 11, false},
      {"announced at the limit", kOk11 + "Content-Length: 10\r\n\r\nhello world", Limit(10), End::Complete, "",
       "hello worl", 200, "OK", 10, false},
      {"until the close beyond the limit", "HTTP/1.0 200 OK\r\n\r\nhello world", Limit(10), End::Error,
       "Response larger than 10 bytes", std::nullopt, 200, "OK", -1, true},
      {"chunks beyond the limit", kChunked + "6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n", Limit(10), End::Error,
       "Response larger than 10 bytes", std::nullopt, 200, "OK", -1, false},
      {"chunks at the limit", kChunked + "6\r\nhello \r\n4\r\nworl\r\n0\r\n\r\n", Limit(10), End::Complete, "",
       "hello worl", 200, "OK", -1, false},
      // endless input ends at a limit, wherever the pieces end
      {"status line", std::string(70 * 1024, 'H'), k11, End::Error, "Header line too long", "", 0, "", -1, true},
      {"header line", kOk11 + "X-Long: " + std::string(64 * 1024, 'a') + "\r\n\r\n", k11, End::Error,
       "Header line too long", "", 200, "OK", -1, false},
      {"header lines", [] {
         // Each line is short, so the header fails on its total size, past kMaxHeader, and not on
         // one line's length.
         std::string many = kOk11;
         while (many.size() <= THttpResponseParser::kMaxHeader) many += "X-Many: aaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
         return many;
       }(),
       k11, End::Error, "Header too long", "", 200, "OK", -1, false},
      {"chunk size", kChunked + std::string(100, 'f'), k11, End::Error, "Chunk size too large", "", 200, "OK", -1,
       false},
      {"chunk extension", kChunked + "5;" + std::string(70 * 1024, 'e'), k11, End::Error, "Chunk line too long", "",
       200, "OK", -1, false},
      {"after the chunk data", kChunked + "1\r\nx" + std::string(70 * 1024, ' '), k11, End::Error,
       "Chunk line too long", "x", 200, "OK", -1, false},
  };
  // Every case is run once for each way Arrivals splits its input.
  for (const Case& c : cases) {
    for (const auto& [way, pieces] : Arrivals(c.input)) {
      SCOPED_TRACE(c.name + ", " + way);
      const Outcome out = Feed(c.request, pieces);
      // ASSERT returns from the whole test body, so a wrong end state stops every remaining case;
      // the parser's error is printed with it.
      ASSERT_EQ(out.end, c.end) << out.error;
      EXPECT_EQ(out.error, c.error);
      // With no expected body, only the limit is checked: for Limit(10), at most 10 bytes may have
      // come out before the error.
      if (c.body) {
        EXPECT_EQ(out.body, *c.body);
      } else {
        EXPECT_LE(out.body.size(), static_cast<std::size_t>(c.request.maxBody));
      }
      EXPECT_EQ(out.response.statusCode, c.status);
      EXPECT_EQ(out.response.reasonPhrase, c.reason);
      EXPECT_EQ(out.response.contentLength, c.contentLength);
      EXPECT_EQ(out.response.closeAfter, c.closeAfter);
      // endsAtClose must be true exactly for a body with neither length nor transfer encoding that
      // was still open: true for "until the close", false for "cut in a chunk" (chunked) and for
      // "cut in the header" (no Header step, so bodyFollows stays false).
      EXPECT_EQ(out.endsAtClose,
                c.end == End::Open && out.bodyFollows && c.contentLength < 0 && out.response.transferEncoding.empty());
    }
  }
}

TEST(HttpResponseParserTest, HeaderLinesAndFieldsOfTheFinalAnswer) {
  THttpResponse response;
  THttpResponseParser parser;
  parser.Reset(response, k11);
  // The input has a 100 interim answer, Location given twice with names in different case, a
  // mixed-case Content-Type, a padded value, a line with no colon and the non-ASCII byte 0xE9 in a
  // field name.
  const std::string answer =
      "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\n"
      "HTTP/1.1 302 Found\r\nLocation: /first\r\nlocation:   /moved/here\r\nContent-Type: Text/HTML\r\n"
      "X-B:   two  \r\nNo colon\r\nCaf\xe9: ok\r\n\r\n";
  std::size_t used = 0;
  // With no body to follow, one call takes the whole input and stops at the Header step.
  EXPECT_EQ(parser.Parse(response, answer.data(), answer.size(), used), Step::Header);
  EXPECT_EQ(used, answer.size());
  EXPECT_FALSE(parser.BodyFollows());  // a 302 without length has none
  // Only the final answer's lines are kept, exactly as they came, except that the byte 0xE9 is
  // stored as its two-byte UTF-8 form.
  EXPECT_EQ(response.header,
            (std::vector<std::string>{"HTTP/1.1 302 Found", "Location: /first", "location:   /moved/here",
                                      "Content-Type: Text/HTML", "X-B:   two  ", "No colon", "Caf\xc3\xa9: ok"}));
  EXPECT_TRUE(response.locationGiven);
  // The last Location wins whatever the case of its name, with the spaces before its value
  // dropped.
  EXPECT_EQ(response.location, "/moved/here");
  EXPECT_EQ(response.contentType, "text/html");
  // With no body, a call with no bytes at all finishes the answer.
  EXPECT_EQ(parser.Parse(response, nullptr, 0, used), Step::Complete);

  // The next answer on the connection: its own fields, the header lines and
  // location kept until it brings its own.
  parser.Reset(response, k11);
  // Reset clears locationGiven and contentType, but leaves location itself, as the check after the
  // next answer shows.
  EXPECT_FALSE(response.locationGiven);
  EXPECT_EQ(response.contentType, "");
  const std::string next = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  EXPECT_EQ(parser.Parse(response, next.data(), next.size(), used), Step::Header);
  // The new answer brings no Location, so the one from the 302 is still there.
  EXPECT_EQ(response.location, "/moved/here");
}

}  // namespace
}  // namespace ridola
