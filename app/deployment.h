#pragma once
// Values of the deployment: fixed when the program is built (CMake cache
// variables RIDOLA_UPDATE_HOST and RIDOLA_DATACENTER_FTP), overridable from
// the environment variables of the same names for tests and demonstrations.
#include <string>

namespace ridola {

// The update server, as "http://host[:port]" (a bare host name gets "http://").
std::string UpdateHost();
// Where the update descriptor lies, and the product's web page (the root).
std::string UpdateFileUrl();
std::string UpdatePageUrl();
// The datacenter FTP server a new installation starts with.
std::string DefaultDataCenterFTP();

}  // namespace ridola
