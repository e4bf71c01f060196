/*
 * Turns a TNetMessage into lines for a TNetLineSink. With NoEncode the raw Headers and Body are
 * sent as they are; otherwise BuildHeaders runs first, and its result, together with Encoding,
 * picks one of four body shapes: a whole-body base64 or quoted-printable encoding, plain text with
 * the text parts appended, a single text part, or multi-part MIME with a preamble, one boundary
 * section per part and closing boundaries. WriteTextPart renders each TNetText part. Header lines
 * lose their line breaks and body lines are dot-stuffed on the way out.
 */
#include "mail/message_writer.h"

#include <string>

#include "common/base64.h"
#include "common/text.h"
#include "common/text_encoding.h"
#include "mail/charset_converter.h"
#include "mail/quoted_printable.h"

namespace ridola {
namespace {

constexpr std::string_view kPreamble = "This is a multi-part message in MIME format";

void WriteHeaderLine(TNetLineSink& sink, std::string_view line) { sink.WriteLine(WithoutLineBreaks(line)); }

// A body line holding line breaks goes out as several lines, each
// dot-stuffed, so that no "." line inside it can end the data.
void WriteBodyLine(TNetLineSink& sink, std::string_view line) {
  std::size_t start = 0;
  while (true) {
    const std::size_t p = line.find_first_of("\r\n", start);
    if (p == std::string_view::npos) {
      sink.WriteLine(DotStuffed(line.substr(start)));
      return;
    }
    sink.WriteLine(DotStuffed(line.substr(start, p - start)));
    // A CR LF pair counts as one break, and a lone CR or LF counts as one too. For example,
    // "a\r\nb" advances start to 3 and writes "a" and "b", while "a\n" writes "a" and then an
    // empty line.
    start = p + ((line[p] == '\r' && p + 1 < line.size() && line[p + 1] == '\n') ? 2 : 1);
  }
}

std::string JoinedText(const std::vector<std::string>& lines) {
  std::string text;
  // Every line gets CR LF, the last one included, so the encoded text ends with an encoded line
  // break.
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The content type without any "charset" parameter.
std::string WithoutCharsetParameter(std::string_view type) {
  std::string out;
  std::size_t start = 0;
  bool first = true;
  // Using <= also visits the empty segment after a trailing ";", so "text/plain;" stays
  // "text/plain;". For "text/plain; charset=utf-8; format=flowed" the result is "text/plain;
  // format=flowed". The first segment is always kept, and any later parameter whose name begins
  // with "charset", in any case, is dropped.
  while (start <= type.size()) {
    std::size_t end = type.find(';', start);
    if (end == std::string_view::npos) end = type.size();
    std::string_view param = type.substr(start, end - start);
    std::size_t b = param.find_first_not_of(" \t");
    std::string_view name = b == std::string_view::npos ? std::string_view() : param.substr(b);
    if (first || !(name.size() >= 7 && SameTextAscii(name.substr(0, 7), "charset"))) {
      if (!first) out += ';';
      out += param;
    }
    first = false;
    start = end + 1;
  }
  return out;
}

bool HasCharAbove127(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    for (unsigned char c : line)
      if (c > 127) return true;
  return false;
}

}  // namespace

void WriteTextPart(const TNetText& part, const THeaderCoding& coding, TNetLineSink& sink) {
  const std::string type = part.ContentType.empty() ? "text/plain" : WithoutLineBreaks(part.ContentType);
  std::string transfer = part.ContentTransfer.empty() ? "quoted-printable" : WithoutLineBreaks(part.ContentTransfer);
  // A named transfer such as "7bit" turns into "8bit" as soon as any body byte is above 127, which
  // includes every byte of a UTF-8 multibyte character.
  if (!SameTextAscii(transfer, "quoted-printable") && !SameTextAscii(transfer, "base64") && HasCharAbove127(part.Body))
    transfer = "8bit";
  std::string disposition = part.ContentDisposition();
  if (disposition.empty()) disposition = "inline";
  std::string fileName = part.FileName;
  // Only the last path component is kept: "C:\docs\a.txt" gives "a.txt".
  const std::size_t slash = fileName.find_last_of("/\\");
  if (slash != std::string::npos) fileName.erase(0, slash + 1);
  if (!fileName.empty()) {
    // The name is encoded with the header coding and then escaped for a quoted string, so a"b
    // becomes a\"b.
    fileName = EncodeHeaderText(fileName, "", coding.Encoding, coding.CharSet);
    std::string escaped;
    for (char c : WithoutLineBreaks(fileName)) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    fileName = escaped;
  }

  // A trailing ";" continues the field onto the following indented "name=" line. When the part has
  // a CharSet, its value replaces any charset parameter already in ContentType.
  if (part.CharSet.empty())
    WriteHeaderLine(sink, "Content-Type: " + type + (fileName.empty() ? "" : ";"));
  else
    WriteHeaderLine(sink, "Content-Type: " + WithoutCharsetParameter(type) + "; charset=\"" + part.CharSet + "\"" +
                              (fileName.empty() ? "" : ";"));
  if (!fileName.empty()) WriteHeaderLine(sink, "        name=\"" + fileName + "\"");
  WriteHeaderLine(sink, "Content-Transfer-Encoding: " + transfer);
  WriteHeaderLine(sink, "Content-Disposition: " + disposition + (fileName.empty() ? "" : ";"));
  if (!fileName.empty()) WriteHeaderLine(sink, "        filename=\"" + fileName + "\"");
  if (!part.ContentID().empty()) WriteHeaderLine(sink, "Content-ID: " + part.ContentID());
  for (const std::string& line : part.ExtraHeaders.Lines()) WriteHeaderLine(sink, line);
  // The empty line ends the part's header block, and the body follows it.
  sink.WriteLine("");

  // One body line can become several output lines joined by soft breaks. Non-empty output lines
  // are converted for the header charset, and empty ones pass through as they are.
  if (SameTextAscii(transfer, "quoted-printable")) {
    for (const std::string& line : part.Body)
      for (const std::string& encoded : EncodeQuotedPrintableLine(line))
        WriteBodyLine(sink, encoded.empty() ? encoded : ConvertForCharset(encoded, coding.CharSet));
  } else if (SameTextAscii(transfer, "base64")) {
    // The whole body is joined, cut to the low byte of each character and encoded as base64 in
    // 76-character lines. Base64 output never needs dot-stuffing.
    for (const std::string& line : EncodeBase64Lines(LowByteString(JoinedText(part.Body)))) sink.WriteLine(line);
  } else {
    for (const std::string& line : part.Body) WriteBodyLine(sink, line);
  }
}

void WriteMessage(TNetMessage& message, TNetLineSink& sink) {
  // The message is sent without BuildHeaders, without parts and without any encoding; only line
  // breaks in header lines are stripped.
  if (message.NoEncode) {
    for (const std::string& line : message.Headers().Lines()) WriteHeaderLine(sink, line);
    sink.WriteLine("");
    for (const std::string& line : message.Body) WriteBodyLine(sink, line);
    return;
  }
  // IsSinglePart, which the branches below read, is set by this build.
  message.BuildHeaders();
  // No empty line is written here; each branch below ends the header block itself.
  for (const std::string& line : message.LastGeneratedHeaders().Lines()) WriteHeaderLine(sink, line);
  const THeaderCoding& coding = message.HeaderCoding();
  const std::string& transfer = message.ContentTransferEncoding;

  // Here only Body is written, in the message's own transfer encoding, and Parts are ignored.
  // Unlike a text part, the quoted-printable lines are not converted for the charset.
  if (!message.IsSinglePart() && (SameTextAscii(transfer, "base64") || SameTextAscii(transfer, "quoted-printable"))) {
    sink.WriteLine("");
    if (SameTextAscii(transfer, "base64")) {
      for (const std::string& line : EncodeBase64Lines(LowByteString(JoinedText(message.Body)))) sink.WriteLine(line);
    } else {
      for (const std::string& line : message.Body)
        for (const std::string& encoded : EncodeQuotedPrintableLine(line)) WriteBodyLine(sink, encoded);
    }
    return;
  }

  // Non-text parts are skipped. Every block, the body included, is followed by an empty line.
  if (message.Encoding() == mePlainText) {
    sink.WriteLine("");
    for (const std::string& line : message.Body) WriteBodyLine(sink, ConvertForCharset(line, coding.CharSet));
    sink.WriteLine("");
    // Text parts of a plain-text message follow as plain text.
    for (std::size_t i = 0; i < message.Parts.Count(); ++i) {
      if (const auto* text = dynamic_cast<const TNetText*>(&message.Parts[i])) {
        for (const std::string& line : text->Body) WriteBodyLine(sink, ConvertForCharset(line, coding.CharSet));
        sink.WriteLine("");
      }
    }
    return;
  }

  if (message.IsSinglePart()) {
    // operator[] uses at(), so with no parts this throws std::out_of_range. A part that is not a
    // TNetText gets only the empty line.
    if (const auto* text = dynamic_cast<const TNetText*>(&message.Parts[0])) WriteTextPart(*text, coding, sink);
    sink.WriteLine("");
    return;
  }

  sink.WriteLine("");
  // A blank body gives the standard preamble. A non-blank body with ConvertPreamble and no text
  // parts is moved into a new text/plain part, appended last, which stays in Parts after this
  // call. Otherwise the body lines themselves form the preamble.
  bool standardPreamble = message.IsBodyBlank();
  if (!standardPreamble && message.ConvertPreamble && message.Parts.TextPartCount() == 0) {
    TNetText& text = TNetText::Create(message.Parts, message.Body);
    text.ContentType = "text/plain";
    // WriteTextPart still switches this to "8bit" when the body has bytes above 127.
    text.ContentTransfer = "7bit";
    standardPreamble = true;
  }
  if (standardPreamble) {
    sink.WriteLine(kPreamble);
  } else {
    for (const std::string& line : message.Body) WriteBodyLine(sink, line);
  }
  sink.WriteLine("");
  // The innermost boundary is read once here; every top-level part section opens with it, and each
  // section ends with an empty line.
  const std::string boundary = message.MIMEBoundary().Boundary();
  for (std::size_t i = 0; i < message.Parts.Count(); ++i) {
    sink.WriteLine("--" + boundary);
    if (const auto* text = dynamic_cast<const TNetText*>(&message.Parts[i])) WriteTextPart(*text, coding, sink);
    sink.WriteLine("");
  }
  // Every open boundary is closed, innermost first, and popped, so the boundary stack is empty
  // after the write.
  while (message.MIMEBoundary().Count() > 0) {
    sink.WriteLine("--" + message.MIMEBoundary().Boundary() + "--");
    sink.WriteLine("");
    message.MIMEBoundary().Pop();
  }
}

// 57 bytes encode to exactly 76 base64 characters (57 / 3 × 4). The last line may be shorter, and
// empty input gives no lines.
std::vector<std::string> EncodeBase64Lines(std::string_view bytes) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < bytes.size(); i += 57) lines.push_back(Base64Encode(bytes.substr(i, 57)));
  return lines;
}

// ".x" becomes "..x". The session's final "." goes out through SendCommand, not through this.
std::string DotStuffed(std::string_view line) {
  if (!line.empty() && line[0] == '.') return "." + std::string(line);
  return std::string(line);
}

}  // namespace ridola
