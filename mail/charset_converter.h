#pragma once
// Registry of character converters, looked up by charset name, most recently
// registered first. Header and body text pass through the converter of the
// header charset before it is encoded.
#include <memory>
#include <string>
#include <string_view>

namespace ridola {

class TNetCharsetConverter {
 public:
  virtual ~TNetCharsetConverter() = default;
  virtual bool Accepts(std::string_view charset) const = 0;
  // Converts code points; one-byte charsets return byte values (0..255).
  virtual std::u32string Convert(std::u32string_view text) const = 0;
};

void RegisterCharsetConverter(std::shared_ptr<const TNetCharsetConverter> converter);
// The converter for a charset, or null when none accepts it.
std::shared_ptr<const TNetCharsetConverter> FindCharsetConverter(std::string_view charset);
// Text through the charset's converter (unchanged when there is none).
std::u32string ConvertForCharset(std::u32string_view text, std::string_view charset);
std::string ConvertForCharset(std::string_view utf8, std::string_view charset);

}  // namespace ridola
