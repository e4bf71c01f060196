#pragma once
// The check that ends most scripted-server tests: the server played its
// script to the end and met nothing it did not expect. As one assertion, so
// that a test cannot wait for the end and forget to look at the errors.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/script_server.h"

namespace ridola::test {

inline ::testing::AssertionResult ScriptRanClean(ScriptServer& server) {
  if (!server.Wait()) return ::testing::AssertionFailure() << "the script did not end in time; " << server.Errors();
  const std::string errors = server.Errors();
  if (!errors.empty()) return ::testing::AssertionFailure() << errors;
  return ::testing::AssertionSuccess();
}

}  // namespace ridola::test
