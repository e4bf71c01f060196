#include "common/base64.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ridola {
namespace {

TEST(Base64Test, Rfc4648VectorsBothWays) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    EXPECT_EQ(Base64Decode(encoded), plain);
  }
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), "foobar");
  EXPECT_EQ(Base64Decode("Zm8"), "fo");  // padding may be left out
}

TEST(Base64Test, BadInputIsRejected) {
  for (const char* bad : {"Zm9v!", "Z", "Zm9vY", "Zg=x", "Zg="})
    EXPECT_THROW(Base64Decode(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace ridola
