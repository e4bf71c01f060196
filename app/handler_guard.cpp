#include "app/handler_guard.h"

namespace ridola {

std::string ErrorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

void RunGuarded(const std::function<void()>& handler, const ErrorReporter& report) noexcept {
  if (!handler) return;
  try {
    handler();
  } catch (const EAbort&) {
  } catch (...) {
    if (!report) return;
    try {
      report(ErrorMessage(std::current_exception()));
    } catch (...) {
      // Reporting must not take the program down; there is nowhere left to report to.
    }
  }
}

}  // namespace ridola
