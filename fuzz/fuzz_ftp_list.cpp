// FTP directory listings: the detection and every parser, on lines as the
// data connection delivers them. The first byte picks the listing kind and
// the system type the server named.
#include "fuzz/fuzz_check.h"
#include "net/ftp_list.h"
#include "net/net_exceptions.h"

namespace {

void Parse(const ridola::TNetListingLines& lines, bool detailed, const std::string& system) {
  using namespace ridola;
  const TNetFTPRegParseList& parsers = TNetFTPRegParseList::Instance();
  TNetFTPListItems items;
  std::string format;
  parsers.DetectAndParse(lines, items, detailed, system, format);
  FUZZ_CHECK(items.Count() <= lines.size());
  for (const std::string& identity : parsers.Identities()) {
    TNetFTPListItems each;
    parsers.ParseWithFormat(lines, each, identity);
    FUZZ_CHECK(each.Count() <= lines.size());
    for (std::size_t i = 0; i < each.Count(); ++i) FUZZ_CHECK(each[i].FileSize >= 0 || !each[i].SizeKnown);
  }
  TNetFTPListItems machine;
  ParseMachineListing(lines, machine);
  FUZZ_CHECK(machine.Count() <= lines.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ridola;
  if (size == 0) return 0;
  static const char* const kSystems[] = {"UNIX Type: L8", "Windows_NT", "", "UNIX emulated by FileZilla", "MVS"};
  const bool detailed = data[0] & 1;
  const std::string system = kSystems[(data[0] >> 1) % 5];
  const TNetListingLines lines = fuzz::Lines(fuzz::Bytes(data + 1, size - 1));
  // A line whose date no calendar has (day 0, month 13) fails the whole
  // listing with ENetConvertError from the Unix parser, as it should: the
  // search goes on.
  try {
    Parse(lines, detailed, system);
  } catch (const ENetConvertError&) {
  }
  return 0;
}
