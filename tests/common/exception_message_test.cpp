#include "common/exception_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ridola {
namespace {

std::string MessageOf(const std::function<void()>& fail) {
  try {
    fail();
  } catch (...) {
    return CurrentExceptionMessage();
  }
  return "nothing thrown";
}

TEST(CurrentExceptionMessage, StandardErrorsGiveTheirTextAnythingElseAFixedOne) {
  EXPECT_EQ(MessageOf([] { throw std::runtime_error("Back-up bestand niet gevonden: /x"); }),
            "Back-up bestand niet gevonden: /x");
  EXPECT_EQ(MessageOf([] { throw std::system_error(std::make_error_code(std::errc::io_error), "kopie"); }),
            "kopie: " + std::make_error_code(std::errc::io_error).message());
  EXPECT_EQ(MessageOf([] { throw 42; }), "Unknown error");
  EXPECT_EQ(MessageOf([] { throw std::string("no exception class"); }), "Unknown error");
}

}  // namespace
}  // namespace ridola
