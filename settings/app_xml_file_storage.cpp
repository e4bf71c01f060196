/*
 * Creates the settings storage either beside the executable under the default name or at a given
 * full path.
 */
#include "settings/app_xml_file_storage.h"

namespace ridola {

TAppXMLFileStorage::TAppXMLFileStorage() : TCustomAppXMLStorage(kDefaultFileName, TFileLocation::flExeFile) {}

TAppXMLFileStorage::TAppXMLFileStorage(std::string fullFileName)
    : TCustomAppXMLStorage(std::move(fullFileName), TFileLocation::flCustom) {}

}  // namespace ridola
