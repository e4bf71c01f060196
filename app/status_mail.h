#pragma once
// The HTML status report mailed after every backup delivery or failure, and
// the test mail of the mail server settings.
#include <string>
#include <string_view>
#include <vector>

namespace ridola {

// The first two characters of a password followed by "*****", so the
// report shows which password was used without giving it away.
std::string MaskPassword(std::string_view password);

struct TStatusReport {
  std::string backupBestand;
  std::string backupLocatie;
  int actiesNa = 0;  // 1: datacenter lines, 2: vault line
  std::string dataCenterFTP;
  std::string ftpDir;
  std::string dataCenterInlognaam;
  std::string dataCenterPaswoord;
  std::string bestemmingsMap;
  std::string tijdstip;  // already formatted
  std::string status;
};

// The report as one HTML text without line breaks.
std::string StatusReportHtml(const TStatusReport& report);

// The six body lines of the test mail.
std::vector<std::string> TestMailLines();

}  // namespace ridola
