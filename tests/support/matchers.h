#pragma once
// The gMock matchers the tests use, by their short names: a test takes them
// with `using namespace test::matchers;` rather than a list of its own.
#include <gmock/gmock.h>

namespace ridola::test::matchers {

using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

}  // namespace ridola::test::matchers
