#include "mail/charset_converter.h"

#include <mutex>
#include <vector>

#include "common/text.h"
#include "common/text_encoding.h"

namespace ridola {
namespace {

// One-byte charsets: the text is taken as it is.
class PassThroughConverter : public TNetCharsetConverter {
 public:
  bool Accepts(std::string_view charset) const override {
    if (SameTextAscii(charset, "ISO-2022-JP")) return false;
    return StartsWithNoCase(charset, "ISO") || StartsWithNoCase(charset, "WINDOWS") ||
           StartsWithNoCase(charset, "KOI8") || StartsWithNoCase(charset, "GB2312") ||
           SameTextAscii(charset, "US-ASCII");
  }
  std::u32string Convert(std::u32string_view text) const override { return std::u32string(text); }
};

// UTF-8: every character becomes the values of its UTF-8 bytes.
class Utf8Converter : public TNetCharsetConverter {
 public:
  bool Accepts(std::string_view charset) const override { return SameTextAscii(charset, "UTF-8"); }
  std::u32string Convert(std::u32string_view text) const override {
    const std::string bytes = CodePointsToUtf8(text);
    std::u32string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) out += static_cast<char32_t>(b);
    return out;
  }
};

// ISO-2022-JP: without the JIS tables only its ASCII subset is kept; other
// characters become "?".
class Iso2022JpConverter : public TNetCharsetConverter {
 public:
  bool Accepts(std::string_view charset) const override { return SameTextAscii(charset, "ISO-2022-JP"); }
  std::u32string Convert(std::u32string_view text) const override {
    std::u32string out(text);
    for (char32_t& c : out)
      if (c > 127) c = U'?';
    return out;
  }
};

struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<const TNetCharsetConverter>> converters;
  Registry() {
    converters.push_back(std::make_shared<PassThroughConverter>());
    converters.push_back(std::make_shared<Iso2022JpConverter>());
    converters.push_back(std::make_shared<Utf8Converter>());
  }
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterCharsetConverter(std::shared_ptr<const TNetCharsetConverter> converter) {
  if (!converter) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.converters.push_back(std::move(converter));
}

std::shared_ptr<const TNetCharsetConverter> FindCharsetConverter(std::string_view charset) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (auto it = r.converters.rbegin(); it != r.converters.rend(); ++it)
    if ((*it)->Accepts(charset)) return *it;
  return nullptr;
}

std::u32string ConvertForCharset(std::u32string_view text, std::string_view charset) {
  const auto converter = FindCharsetConverter(charset);
  return converter ? converter->Convert(text) : std::u32string(text);
}

std::string ConvertForCharset(std::string_view utf8, std::string_view charset) {
  const auto converter = FindCharsetConverter(charset);
  if (!converter) return std::string(utf8);
  return CodePointsToUtf8(converter->Convert(Utf8ToCodePoints(utf8)));
}

}  // namespace ridola
