#pragma once
// Every click and timer handler runs under one guard, so no error escapes into
// the window toolkit's event loop: it reaches the central error handler instead.
#include <exception>
#include <functional>
#include <string>

namespace ridola {

// The silent kind of error: it ends a handler without any report.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

using ErrorReporter = std::function<void(const std::string& message)>;

// Runs handler; an error leaving it goes to report with its message
// (CurrentExceptionMessage), except EAbort, which is dropped. Never throws.
void RunGuarded(const std::function<void()>& handler, const ErrorReporter& report) noexcept;

}  // namespace ridola
