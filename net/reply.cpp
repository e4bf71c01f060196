/*
 * Holds a numbered reply as a code plus text lines and converts between received lines and wire
 * lines. SetCode validates through the virtual IsValidCode. AssignFromLines takes the code from
 * the first line and strips code prefixes from each line. FormatLines rebuilds coded lines into
 * the shared formatted_ buffer, which every call refills. FormattedReply joins those lines with CR
 * LF. The FTP variant records in ReplyFormat whether uncoded lines indented by a space appeared,
 * so formatting can reproduce them.
 */
#include "net/reply.h"

#include <cctype>

#include "common/text.h"
#include "common/text_encoding.h"
#include "net/net_exceptions.h"

namespace ridola {
namespace {

// A count of 0 returns true for any string, including an empty one.
bool AllDigits(const std::string& s, std::size_t count) {
  if (s.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Text from 1-based position `from` on.
std::string From(const std::string& s, std::size_t from) {
  // Callers pass 5 or more, so from - 1 never wraps: From("220 ready", 5) gives "ready", and a
  // shorter line gives "".
  return from - 1 < s.size() ? s.substr(from - 1) : std::string();
}

}  // namespace

void TNetReply::SetCode(const std::string& code) {
  // Returning early leaves Text untouched, so after Clear, SetCode("") keeps the code empty
  // without validation.
  if (code == code_) return;
  if (!IsValidCode(code)) throw ENetException("Reply Code is not valid: " + code);
  Clear();
  code_ = code;
}

int32_t TNetReply::CodeValue() const {
  const std::string t = Trim(code_);
  // Nine characters at most keep the value within int32_t, as in 999999999. A non-numeric code
  // yields 0, which HasReply and FormatLines treat as no code.
  if (t.empty() || t.size() > 9) return 0;
  std::size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
  if (i == t.size()) return 0;
  int32_t v = 0;
  for (std::size_t k = i; k < t.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return 0;
    v = v * 10 + (t[k] - '0');
  }
  return t[0] == '-' ? -v : v;
}

void TNetReply::Clear() {
  code_.clear();
  Text.clear();
}

std::string TNetReply::TextWithLineBreaks() const {
  std::string out;
  for (const auto& line : Text) out += line + "\r\n";
  return out;
}

std::string TNetReply::FormattedReply() {
  std::string out;
  for (const auto& line : FormatLines()) out += line + "\r\n";
  return out;
}

bool TNetReply::IsValidCode(const std::string&) const { return true; }

void TNetReply::RaiseAsError() const { throw ENetReplyRFCError(CodeValue(), TextWithLineBreaks()); }

void TNetReply::Assign(const TNetReply& other) {
  Clear();
  code_ = other.code_;
  Text = other.Text;
}

bool TNetReplyRFC::IsValidCode(const std::string& code) const {
  if (Trim(code).empty()) return true;
  if (!AllDigits(Trim(code), Trim(code).size())) return false;
  const std::string t = Trim(code);
  if (t.size() > 3) return false;
  // The code is all digits and at most 3 long, so stoi cannot throw; "099" becomes 99 and is
  // refused.
  const int v = std::stoi(t);
  return v >= 100 && v <= 999;
}

bool TNetReplyRFC::IsFinalLine(const std::string& line) const { return line.size() < 4 || line[3] == ' '; }

void TNetReplyRFC::AssignFromLines(const std::vector<std::string>& lines) {
  Clear();
  if (lines.empty()) return;
  // Only the first line's code is used; later lines are not checked against it.
  SetCode(Trim(lines.front().substr(0, 3)));
  for (const auto& line : lines) Text.push_back(From(line, 5));
}

const std::vector<std::string>& TNetReplyRFC::FormatLines() {
  formatted_.clear();
  if (CodeValue() < 1) {
    formatted_ = Text;
  } else if (Text.empty() || (Text.size() == 1 && Text[0].empty())) {
    formatted_.push_back(Code());
  } else {
    for (std::size_t i = 0; i < Text.size(); ++i) {
      // For code "250" and Text {"a","b"}, this yields "250-a" then "250 b".
      formatted_.push_back(Code() + (i + 1 < Text.size() ? "-" : " ") + Text[i]);
    }
  }
  return formatted_;
}

bool TNetReplyFTP::IsFinalLine(const std::string& line) const {
  // A bare code such as "226" is final; an empty line is not.
  if (line.size() <= 3) return !line.empty() && AllDigits(line, line.size());
  return AllDigits(line, 3) && line[3] == ' ';
}

void TNetReplyFTP::AssignFromLines(const std::vector<std::string>& lines) {
  Clear();
  if (lines.empty()) return;
  std::string code = Trim(lines.front().substr(0, 4));
  // "230-Welcome" gives "230-", cut to "230", so skip is 5; an empty code makes skip 2.
  if (code.size() == 4 && code[3] == '-') code.resize(3);
  SetCode(code);
  const std::size_t skip = Code().size() + 2;
  Text.push_back(From(lines.front(), skip));
  ReplyFormat = rfNormal;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!Code().empty() && SameTextAscii(line.substr(0, Code().size()), Code())) {
      Text.push_back(From(line, skip));
    } else if (!line.empty() && line[0] == ' ') {
      ReplyFormat = rfIndentMidLines;
      Text.push_back(Trim(line));
    } else {
      Text.push_back(line);
    }
  }
}

const std::vector<std::string>& TNetReplyFTP::FormatLines() {
  // With Text {"a","b","c"}, this yields "230-a", " b", "230 c".
  if (ReplyFormat != rfIndentMidLines || CodeValue() < 1 || Text.empty()) return TNetReplyRFC::FormatLines();
  formatted_.clear();
  for (std::size_t i = 0; i < Text.size(); ++i) {
    if (i == 0 && Text.size() > 1)
      formatted_.push_back(Code() + "-" + Text[i]);
    else if (i + 1 == Text.size())
      formatted_.push_back(Code() + " " + Text[i]);
    else
      formatted_.push_back(" " + Text[i]);
  }
  return formatted_;
}

void TNetReplyFTP::Assign(const TNetReply& other) {
  TNetReply::Assign(other);
  // Copying from a non-FTP reply keeps this object's own ReplyFormat.
  if (const auto* ftp = dynamic_cast<const TNetReplyFTP*>(&other)) ReplyFormat = ftp->ReplyFormat;
}

}  // namespace ridola
