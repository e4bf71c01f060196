#pragma once
// Header text on the wire: the charset and encoding letter chosen from the
// locale, RFC 2047 encoded words, and address lists as header values.
#include <string>
#include <string_view>

#include "mail/email_address.h"

namespace ridola {

struct THeaderCoding {
  std::string CharSet;   // e.g. "ISO-8859-1"
  std::string Encoding;  // "Q", "B", or "8" for no encoding
};

// Chosen from the primary language (and sub-language) of a locale name such
// as "nl_NL.UTF-8" or "zh_CN".
THeaderCoding HeaderCodingForLocale(std::string_view localeName);

// Specials that force a display name into an encoded word.
inline constexpr std::string_view kAddressSpecials = "()[]<>:;.,@\\\"";

// RFC 2047 form of a header value: runs of words holding characters that
// need encoding become encoded words of at most 75 characters.
std::string EncodeHeaderText(std::string_view text, std::string_view specials, std::string_view encoding,
                             std::string_view charset);

// Header value of an address list: the items joined by ", ". With
// `useAddressForEmptyName` an empty display name is first set to the address.
std::string FormatAddressList(TNetEMailAddressList& list, std::string_view encoding, std::string_view charset,
                              bool useAddressForEmptyName);
std::string FormatAddressItem(TNetEMailAddressItem& item, std::string_view encoding, std::string_view charset,
                              bool useAddressForEmptyName);

}  // namespace ridola
