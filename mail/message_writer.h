#pragma once
// Writes a message as it goes out after DATA: the header block, then the body
// (plain text, single-part MIME or multi-part MIME). The final "." line is the
// session's.
#include <string>
#include <string_view>
#include <vector>

#include "mail/header_encoding.h"
#include "mail/message.h"

namespace ridola {

// Receives the message line by line; each line is sent followed by CR LF.
class TNetLineSink {
 public:
  virtual ~TNetLineSink() = default;
  virtual void WriteLine(std::string_view line) = 0;
};

// Builds the headers (unless NoEncode) and writes header block and body.
// No line handed to the sink contains CR or LF, and body lines are
// dot-stuffed, so nothing in the message can end the data early or add
// header lines of its own.
void WriteMessage(TNetMessage& message, TNetLineSink& sink);

// One text part: its content fields, its extra headers, an empty line and its
// body in the part's transfer encoding.
void WriteTextPart(const TNetText& part, const THeaderCoding& coding, TNetLineSink& sink);

// The bytes of base64 text in lines of 76 characters.
std::vector<std::string> EncodeBase64Lines(std::string_view bytes);

// A line beginning with "." gets one more in front.
std::string DotStuffed(std::string_view line);

}  // namespace ridola
