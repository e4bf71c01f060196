#include "platform/regional_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string_view>

#include "common/text_encoding.h"

namespace ridola {

std::string RegionalDecimalSeparator() {
  const lconv* conv = std::localeconv();
  return conv && conv->decimal_point && *conv->decimal_point ? conv->decimal_point : ".";
}

std::string RegionalThousandsSeparator() {
  const lconv* conv = std::localeconv();
  return conv && conv->thousands_sep ? conv->thousands_sep : "";
}

std::string RegionalTimeSeparator() {
  const char* format = nl_langinfo(T_FMT);
  if (format == nullptr) return ":";
  std::string_view f(format);
  for (std::size_t i = 0; i + 2 < f.size(); ++i) {
    if (f[i] != '%') continue;
    char c = f[i + 1];
    if (c == 'H' || c == 'I' || c == 'k' || c == 'l') {
      char sep = f[i + 2];
      if (sep != '%' && !std::isalnum(static_cast<unsigned char>(sep)) && sep != ' ') return std::string(1, sep);
      break;
    }
  }
  return ":";
}

std::string RegionalLongDayName(int dayOfWeek, const char* localeName) {
  locale_t loc = newlocale(LC_TIME_MASK, localeName ? localeName : "", locale_t(0));
  if (loc == locale_t(0)) loc = newlocale(LC_TIME_MASK, "C", locale_t(0));
  std::string name = nl_langinfo_l(static_cast<nl_item>(DAY_1 + (dayOfWeek - 1)), loc);
  freelocale(loc);
  // Locales in an 8-bit code set give their names in it.
  if (!IsValidUtf8(name)) name = Windows1252ToUtf8(name);
  return name;
}

std::string RegionalLocaleName() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  std::string name = current ? current : "";
  if (name.empty() || name == "C" || name == "POSIX") {
    // The program may not have adopted the user's locale; its settings are
    // then still in the environment.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value != nullptr && *value != '\0') return value;
    }
  }
  return name;
}

}  // namespace ridola
