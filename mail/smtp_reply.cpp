/*
 * Parses and formats SMTP replies. AssignFromLines takes the code from the first line and, from
 * each line, a leading enhanced status code, which goes into EnhancedCode while the rest of the
 * line goes into Text. IsValidReplyCode vets enhanced-code text before SetReplyAsStr converts it,
 * and ReplyAsStr turns the numbers back into text.
 */
#include "common/text.h"
#include "mail/smtp_reply.h"

#include <algorithm>

namespace ridola {
namespace {

bool IsNumber(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

uint32_t NumberOr0(std::string_view s) {
  // Nine digits at most: 999999999 fits in uint32_t, while ten could wrap; longer or non-digit
  // text yields 0.
  if (!IsNumber(s) || s.size() > 9) return 0;
  uint32_t value = 0;
  for (char c : s) value = value * 10 + static_cast<uint32_t>(c - '0');
  return value;
}

}  // namespace

void TNetSMTPEnhancedCode::SetStatusClass(uint32_t value) {
  if (value != 2 && value != 4 && value != 5) throw ENetSMTPReplyInvalidClass();
  FStatusClass = value;
}

void TNetSMTPEnhancedCode::SetAvailable(bool value) {
  if (value) {
    FStatusClass = 2;
    Subject = 0;
    Details = 0;
  }
  FAvailable = value;
}

std::string TNetSMTPEnhancedCode::ReplyAsStr() const {
  if (!FAvailable) return std::string();
  // Each part is cut to its field width: a Subject of 1234 prints as "123".
  return std::to_string(FStatusClass).substr(0, 1) + "." + std::to_string(Subject).substr(0, 3) + "." +
         std::to_string(Details).substr(0, 3);
}

bool TNetSMTPEnhancedCode::IsValidReplyCode(std::string_view text) {
  if (text.empty()) return true;
  const std::size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return false;
  const std::size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos || text.find('.', d2 + 1) != std::string_view::npos) return false;
  const std::string_view cls = text.substr(0, d1);
  if (cls.empty() || (cls[0] != '2' && cls[0] != '4' && cls[0] != '5')) return false;
  return IsNumber(text.substr(d1 + 1, d2 - d1 - 1)) && IsNumber(text.substr(d2 + 1));
}

void TNetSMTPEnhancedCode::SetReplyAsStr(std::string_view text) {
  if (!IsValidReplyCode(text)) throw ENetSMTPReplyInvalidReplyString();
  if (text.empty()) {
    SetAvailable(false);
    return;
  }
  SetAvailable(true);
  const std::size_t d1 = text.find('.');
  const std::size_t d2 = text.find('.', d1 + 1);
  // For "25.1.5" the class reads 25, which is not 2, 4 or 5, so the first digit, 2, is kept.
  const uint32_t cls = NumberOr0(text.substr(0, d1));
  // The class digit was checked; a longer class text keeps its first digit.
  FStatusClass = cls == 2 || cls == 4 || cls == 5 ? cls : static_cast<uint32_t>(text[0] - '0');
  Subject = NumberOr0(text.substr(d1 + 1, d2 - d1 - 1));
  Details = NumberOr0(text.substr(d2 + 1));
}

void TNetReplySMTP::AssignFromLines(const std::vector<std::string>& lines) {
  Clear();
  EnhancedCode.SetAvailable(false);
  if (lines.empty()) return;
  std::string code = Trim(std::string_view(lines[0]).substr(0, 4));
  // A continuation line's "250-" and a last line's "250 " (its space trimmed) both give "250".
  if (code.size() == 4 && code[3] == '-') code.resize(3);
  SetCode(code);
  for (const std::string& line : lines) {
    std::string text = line.size() > 4 ? line.substr(4) : std::string();
    const std::size_t space = text.find(' ');
    const std::string word = text.substr(0, space);
    // The empty check is needed since IsValidReplyCode accepts empty text. For "250-2.1.5 Ok" the
    // code 2.1.5 is stored and "Ok" kept as text; a later line's code replaces an earlier one's.
    if (!word.empty() && TNetSMTPEnhancedCode::IsValidReplyCode(word)) {
      EnhancedCode.SetReplyAsStr(word);
      text.erase(0, space == std::string::npos ? text.size() : space + 1);
    }
    Text.push_back(text);
  }
}

void TNetReplySMTP::RaiseAsError() const { throw ENetSMTPReplyError(CodeValue(), EnhancedCode, TextWithLineBreaks()); }

void TNetReplySMTP::Assign(const TNetReply& other) {
  TNetReplyRFC::Assign(other);
  // From a reply of another class only the base fields are taken; EnhancedCode keeps its own
  // value.
  if (const auto* smtp = dynamic_cast<const TNetReplySMTP*>(&other)) EnhancedCode = smtp->EnhancedCode;
}

}  // namespace ridola
