#pragma once
// The settings file of the program: "RidolaBackup.xml" beside the executable,
// root element "Configuration".
//
// Life cycle: create, Reload() once the window's controls exist, read and
// write values, Flush() at any save point; the destructor flushes once more
// (errors there cannot be reported, so call Flush() where they can).
#include "settings/app_xml_storage.h"

namespace ridola {

class TAppXMLFileStorage : public TCustomAppXMLStorage {
 public:
  static constexpr const char* kDefaultFileName = "RidolaBackup.xml";

  // The file beside the running program.
  TAppXMLFileStorage();
  // Another file, at a full path.
  explicit TAppXMLFileStorage(std::string fullFileName);
};

}  // namespace ridola
