#include "app/handler_guard.h"

#include "common/exception_message.h"

namespace ridola {

void RunGuarded(const std::function<void()>& handler, const ErrorReporter& report) noexcept {
  if (!handler) return;
  try {
    handler();
  } catch (const EAbort&) {
  } catch (...) {
    if (!report) return;
    try {
      report(CurrentExceptionMessage());
    } catch (...) {
      // Reporting must not take the program down; there is nowhere left to report to.
    }
  }
}

}  // namespace ridola
