/*
 * Splits a URL-like text into scheme, user, password, host, port and path by position. A scheme
 * before "://" is lowercased, or replaced by "http" when it holds characters other than letters,
 * digits, '+', '-' and '.'. A text starting with a single '/' is a bare path. In the rest, the
 * authority ends at the first '/' or '?', and user info and port are cut at the last '@' and the
 * last ':'. For example, "u:p@host:8080/x" gives user "u", password "p", host "host", port "8080"
 * and path "/x".
 */
#include "update/url_parser.h"

#include <cctype>

#include "common/text_encoding.h"

namespace ridola {

TUrlParts ParseURL(const std::string& url) {
  TUrlParts parts;
  std::string rest = url;
  auto sep = url.find("://");
  bool schemeFound = false;
  if (sep != std::string::npos) {
    bool valid = true;
    for (size_t i = 0; i < sep; ++i) {
      unsigned char c = static_cast<unsigned char>(url[i]);
      if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') valid = false;
    }
    if (valid) {
      parts.scheme = AsciiLower(url.substr(0, sep));
      rest = url.substr(sep + 3);
    } else {
      // With an invalid scheme, rest stays the whole text, so the scheme's characters go into the
      // host part.
      parts.scheme = "http";
    }
    schemeFound = true;
  }
  if (!schemeFound) {
    if (rest.size() >= 1 && rest[0] == '/' && (rest.size() < 2 || rest[1] != '/')) {
      parts.scheme = "http";
      parts.path = rest;
      return parts;
    }
    // Only the scheme is set; the text is split in the same way as any other.
    if (SameTextAscii(rest.substr(0, 7), "mailto:")) parts.scheme = "mailto";
  }
  auto end = rest.find_first_of("/?");
  std::string hostPart = end == std::string::npos ? rest : rest.substr(0, end);
  if (end != std::string::npos) parts.path = rest.substr(end);
  auto at = hostPart.rfind('@');
  if (at != std::string::npos) {
    std::string userInfo = hostPart.substr(0, at);
    hostPart = hostPart.substr(at + 1);
    auto colon = userInfo.find(':');
    parts.user = userInfo.substr(0, colon);
    if (colon != std::string::npos) parts.password = userInfo.substr(colon + 1);
  }
  auto colon = hostPart.rfind(':');
  parts.host = hostPart.substr(0, colon);
  if (colon != std::string::npos) parts.port = hostPart.substr(colon + 1);
  return parts;
}

}  // namespace ridola
