#pragma once
// The component by which a settings storage holds its XML document.
#include <string>

#include "settings/simple_xml.h"

namespace ridola {

class TSimpleXMLComponent {
 public:
  TSimpleXML& Xml() { return xml_; }
  const TSimpleXML& Xml() const { return xml_; }
  TSimpleXMLElemClassic& Root() { return xml_.Root(); }
  const TSimpleXMLElemClassic& Root() const { return xml_.Root(); }
  TSimpleXMLOptions Options() const { return xml_.Options(); }
  void SetOptions(TSimpleXMLOptions options) { xml_.SetOptions(options); }
  const std::string& IndentString() const { return xml_.IndentString(); }
  void SetIndentString(std::string indent) { xml_.SetIndentString(std::move(indent)); }
  void LoadFromFile(const std::string& fileName) { xml_.LoadFromFile(fileName); }
  void SaveToFile(const std::string& fileName) const { xml_.SaveToFile(fileName); }

 private:
  TSimpleXML xml_;
};

}  // namespace ridola
