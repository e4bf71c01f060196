#pragma once
// Checks on what a statement throws, for tests that look at more than the
// type: the message, or the error object itself (a reply code, an error
// number).
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <typeinfo>

namespace ridola::test {

// The error of type E that `action` throws. A test failure, and nothing,
// when it throws nothing or an error of another type.
template <typename E, typename Action>
std::optional<E> Caught(Action&& action) {
  try {
    action();
  } catch (const E& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "threw another error: " << e.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "no exception";
  return std::nullopt;
}

// The message of the error of type E that `action` throws; see Caught.
template <typename E, typename Action>
std::string ThrownMessage(Action&& action) {
  const std::optional<E> e = Caught<E>(action);
  return e ? std::string(e->what()) : std::string("(no ") + typeid(E).name() + ")";
}

}  // namespace ridola::test
