/*
 * Keeps header fields as text lines. SetValue strips stray line breaks from a value, joins it to
 * the name, and replaces the field's line and its continuation lines with the pieces from
 * FoldHeaderLine, which cuts after blanks or commas outside quotes. IndexOfName finds a field by
 * its first line, and ContinuationEnd tells how many lines belong to it, so the UnfoldLines
 * setting affects both removal and GetValue.
 */
#include "mail/header_list.h"

#include "common/text.h"
#include "common/text_encoding.h"

namespace ridola {
namespace {

constexpr std::string_view kSeparator = ": ";

bool IsContinuation(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// The name part of a field line: text before ": " (or ":"), trailing blanks ignored.
std::string NameOf(const std::string& line) {
  std::size_t p = line.find(kSeparator);
  if (p == std::string::npos) p = line.find(':');
  if (p == std::string::npos) return std::string();
  // Example: "Subject : hi" gives the name "Subject".
  return TrimRightSpaceTab(line.substr(0, p));
}

bool IsFoldBreak(char c) { return c == ' ' || c == '\t' || c == ','; }

// A value may carry folds of its own (CR LF before a blank, as encoded words
// are joined), but any other CR or LF would end the field and start a header
// line of the value's making, so those are dropped.
std::string WithOnlyFoldingBreaks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A CR LF is kept only when a blank follows it. Example: "a\r\n b" stays as it is, while
    // "a\r\nb" becomes "ab".
    if (c == '\r' && i + 2 < value.size() && value[i + 1] == '\n' && (value[i + 2] == ' ' || value[i + 2] == '\t')) {
      out += "\r\n";
      ++i;
    } else if (c != '\r' && c != '\n') {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> FoldHeaderLine(std::string_view line, std::size_t foldLength) {
  std::string out;
  const std::size_t n = line.size();
  std::size_t pieceStart = 0;
  std::size_t i = 0;
  std::size_t lastBreak = std::string::npos;
  char quote = 0;
  while (i < n) {
    // An existing break ends the piece here, and quote tracking starts again.
    if (line.substr(i, 3) == "\r\n ") {
      // An existing break: the next piece starts with its space.
      out.append(line.substr(pieceStart, i + 2 - pieceStart));
      pieceStart = i + 2;
      i = pieceStart;
      lastBreak = std::string::npos;
      quote = 0;
      continue;
    }
    const char c = line[i];
    // No cut is made inside double quotes; the quote state is reset at existing breaks.
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"') {
      quote = c;
    } else if (IsFoldBreak(c)) {
      lastBreak = i;
    }
    // The line is cut once the piece reaches foldLength, after the last break character past its
    // start. Example, with foldLength 10: "To: aaaa, bbbb" becomes "To: aaaa," and " bbbb".
    if (quote == 0 && foldLength > 0 && i + 1 - pieceStart >= foldLength && lastBreak != std::string::npos &&
        lastBreak > pieceStart) {
      std::size_t next = lastBreak + 1;
      bool brokenAlready = false;
      // Blanks, commas and line breaks after the cut stay on this piece; a LF among them means a
      // break is already there.
      while (next < n && (IsFoldBreak(line[next]) || line[next] == '\r' || line[next] == '\n')) {
        if (line[next] == '\n') brokenAlready = true;
        ++next;
      }
      out.append(line.substr(pieceStart, next - pieceStart));
      // No fold is added when fewer than two characters remain.
      if (!brokenAlready && n - next >= 2) out += "\r\n ";
      pieceStart = next;
      i = next;
      lastBreak = std::string::npos;
      continue;
    }
    ++i;
  }
  out.append(line.substr(pieceStart));

  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t p = out.find("\r\n", start);
    std::string piece = TrimRightSpaceTab(out.substr(start, p == std::string::npos ? std::string::npos : p - start));
    // A continuation holding nothing would be the empty line that ends the
    // header block.
    if (pieces.empty() || !piece.empty()) pieces.push_back(std::move(piece));
    if (p == std::string::npos) break;
    start = p + 2;
  }
  return pieces;
}

long TNetHeaderList::IndexOfName(std::string_view name) const {
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    if (IsContinuation(FLines[i])) continue;
    if (SameTextAscii(NameOf(FLines[i]), name)) return static_cast<long>(i);
  }
  return -1;
}

std::size_t TNetHeaderList::ContinuationEnd(std::size_t index) const {
  std::size_t end = index + 1;
  // With UnfoldLines off, a field is only its first line, so continuation lines are neither
  // removed nor read.
  if (UnfoldLines)
    while (end < FLines.size() && IsContinuation(FLines[end])) ++end;
  return end;
}

void TNetHeaderList::SetValue(std::string_view name, std::string_view value) {
  const long found = IndexOfName(name);
  if (value.empty()) {
    if (found >= 0) {
      const auto at = static_cast<std::size_t>(found);
      // An empty value removes the whole field and its continuation lines.
      FLines.erase(FLines.begin() + found, FLines.begin() + static_cast<long>(ContinuationEnd(at)));
    }
    return;
  }
  std::size_t at;
  if (found < 0) {
    FLines.emplace_back();
    at = FLines.size() - 1;
  } else {
    at = static_cast<std::size_t>(found);
    // Only the old continuation lines are erased; the field keeps its position in the list.
    FLines.erase(FLines.begin() + found + 1, FLines.begin() + static_cast<long>(ContinuationEnd(at)));
  }
  std::string joined = std::string(name) + std::string(kSeparator) + WithOnlyFoldingBreaks(value);
  if (!FoldLines) {
    FLines[at] = std::move(joined);
    return;
  }
  std::vector<std::string> pieces = FoldHeaderLine(joined, FoldLength);
  FLines[at] = pieces[0];
  FLines.insert(FLines.begin() + static_cast<long>(at) + 1, pieces.begin() + 1, pieces.end());
}

std::string TNetHeaderList::GetValue(std::string_view name) const {
  const long found = IndexOfName(name);
  if (found < 0) return std::string();
  const auto at = static_cast<std::size_t>(found);
  const std::string& first = FLines[at];
  std::size_t p = first.find(kSeparator);
  // The value follows ": ", or a bare ":" when there is no blank.
  std::string value = p == std::string::npos ? first.substr(first.find(':') + 1) : first.substr(p + kSeparator.size());
  value = Trim(value);
  for (std::size_t i = at + 1; i < ContinuationEnd(at); ++i) {
    const std::string piece = Trim(FLines[i]);
    // Each continuation line is trimmed and joined with a single space.
    value += " " + piece;
  }
  return Trim(value);
}

}  // namespace ridola
