#include "app/logic/datacenter_transport.h"

namespace ridola {

std::vector<TRemoteEntry> ListRestoreFolder(IDatacenterTransport& transport) {
  std::vector<TRemoteEntry> entries = transport.List();
  std::erase_if(entries, [](const TRemoteEntry& entry) { return IsUploadTempName(entry.name); });
  return entries;
}

}  // namespace ridola
