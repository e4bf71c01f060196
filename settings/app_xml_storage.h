#pragma once
// A storage whose values are elements of an XML document: the path
// "Hoofdscherm\Dagen_Value" is the element Dagen_Value below the element
// Hoofdscherm below the root element.
#include <string>

#include "settings/app_memory_file_storage.h"
#include "settings/app_storage_options.h"
#include "settings/simple_xml_component.h"

namespace ridola {

class TCustomAppXMLStorage : public TCustomAppMemoryFileStorage {
 public:
  ~TCustomAppXMLStorage() override;

  TAppXMLStorageOptions& StorageOptions() { return static_cast<TAppXMLStorageOptions&>(BaseOptions()); }
  const TAppXMLStorageOptions& StorageOptions() const {
    return static_cast<const TAppXMLStorageOptions&>(BaseOptions());
  }

  const std::string& RootNodeName() const { return rootNodeName_; }
  void SetRootNodeName(std::string name);

  TSimpleXML& Xml() { return xml_.Xml(); }
  const TSimpleXML& Xml() const { return xml_.Xml(); }

  // The element name a value name is stored under. Throws EAppStorageError for
  // white space when no replacement is set.
  std::string ElementName(std::string_view valueName) const;

 protected:
  TCustomAppXMLStorage(std::string fileName, TFileLocation location);

  std::string RootPath() const override { return rootNodeName_; }
  bool DoValueStored(const std::string& absPath) override;
  std::optional<std::string> DoReadValue(const std::string& absPath) override;
  void DoWriteValue(const std::string& absPath, const std::string& text) override;

  void ClearContent() override;
  void LoadContent(const std::string& fileName) override;
  std::string SaveContent() const override;

 private:
  // The value's element; created on the way when `create`, else nullptr when
  // any part is missing.
  TSimpleXMLElem* ValueElem(const std::string& absPath, bool create);

  TSimpleXMLComponent xml_;
  std::string rootNodeName_ = "Configuration";
};

}  // namespace ridola
