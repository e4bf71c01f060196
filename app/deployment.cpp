#include "app/deployment.h"

#include <cstdlib>

#ifndef RIDOLA_UPDATE_HOST
#define RIDOLA_UPDATE_HOST ""
#endif
#ifndef RIDOLA_DATACENTER_FTP
#define RIDOLA_DATACENTER_FTP ""
#endif

namespace ridola {
namespace {

std::string Value(const char* variable, const char* built) {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : built;
}

}  // namespace

std::string UpdateHost() {
  std::string host = Value("RIDOLA_UPDATE_HOST", RIDOLA_UPDATE_HOST);
  while (!host.empty() && host.back() == '/') host.pop_back();
  if (!host.empty() && host.find("://") == std::string::npos) host = "http://" + host;
  return host;
}

std::string UpdateFileUrl() {
  const std::string host = UpdateHost();
  return host.empty() ? "" : host + "/liveupdate/RidolaBackup/Updates.txt";
}

std::string UpdatePageUrl() {
  const std::string host = UpdateHost();
  return host.empty() ? "" : host + "/";
}

std::string DefaultDataCenterFTP() { return Value("RIDOLA_DATACENTER_FTP", RIDOLA_DATACENTER_FTP); }

}  // namespace ridola
