// E-mail address lists as typed in the window (several addresses separated
// by commas or semicolons), and the header text made of them.
#include "fuzz/fuzz_check.h"
#include "mail/email_address.h"
#include "mail/header_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ridola;
  const std::string text(fuzz::Bytes(data, size));
  TNetEMailAddressList list;
  list.SetAddressText(text);
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const std::string header = list[i].Text();
    FUZZ_CHECK(header.find_first_of("\r\n") == std::string::npos);
    (void)list[i].User();
    (void)list[i].Domain();
  }
  for (const char* encoding : {"Q", "B", "8"}) {
    (void)FormatAddressList(list, encoding, "ISO-8859-1", true);
    (void)EncodeHeaderText(text, kAddressSpecials, encoding, "UTF-8");
  }
  return 0;
}
