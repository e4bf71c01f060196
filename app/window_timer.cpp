#include "app/window_timer.h"

#include <algorithm>

namespace ridola {
namespace {
// Longest slice counted by the toolkit's timer in one go: one day, well inside
// the signed 32-bit millisecond count it takes.
constexpr std::int64_t kMaxSlice = 86400000;
}  // namespace

TWindowTimer::TWindowTimer(std::int64_t interval, bool enabled, QObject* parent)
    : QObject(parent), FTimer(this), FInterval(std::max<std::int64_t>(interval, 0)) {
  FTimer.setSingleShot(true);
  // Precise timers would wake the idle program more often than needed.
  FTimer.setTimerType(Qt::CoarseTimer);
  connect(&FTimer, &QTimer::timeout, this, [this] { Slice(); });
  SetEnabled(enabled);
}

void TWindowTimer::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  if (enabled) {
    Restart();
  } else {
    FTimer.stop();
  }
}

void TWindowTimer::SetInterval(std::int64_t milliseconds) {
  milliseconds = std::max<std::int64_t>(milliseconds, 0);
  if (milliseconds == FInterval) return;
  FInterval = milliseconds;
  if (FEnabled) Restart();
}

std::int64_t TWindowTimer::RemainingTime() const {
  if (!FEnabled) return -1;
  return FRemaining + std::max(FTimer.remainingTime(), 0);
}

void TWindowTimer::Restart() {
  // A period of 0 never fires, as a window timer with no period does not.
  FTimer.stop();
  if (FInterval <= 0) return;
  std::int64_t slice = std::min(FInterval, kMaxSlice);
  FRemaining = FInterval - slice;
  FTimer.start(static_cast<int>(slice));
}

void TWindowTimer::Slice() {
  if (!FEnabled) return;
  if (FRemaining > 0) {
    std::int64_t slice = std::min(FRemaining, kMaxSlice);
    FRemaining -= slice;
    FTimer.start(static_cast<int>(slice));
    return;
  }
  // Re-arm before the handler runs: the handler may disable the timer or
  // change its period, and that must win.
  Restart();
  if (OnTimer) OnTimer();
}

}  // namespace ridola
