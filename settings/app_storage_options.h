#pragma once
// How a settings storage turns values into text.
#include <string>

namespace ridola {

class TAppStorageOptions {
 public:
  virtual ~TAppStorageOptions() = default;
  // Comma-and-blank separated words; the first of each list is written.
  std::string BooleanStringTrueValues = "TRUE, YES, Y";
  std::string BooleanStringFalseValues = "FALSE, NO, N";
};

class TAppXMLStorageOptions : public TAppStorageOptions {
 public:
  // Replaces white space in element names; empty rejects such names.
  std::string WhiteSpaceReplacement;
  // Replaces every other character an element name may not hold.
  std::string InvalidCharReplacement = "_";
};

}  // namespace ridola
