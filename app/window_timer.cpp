#include "app/window_timer.h"

#include <QTimer>

#include <algorithm>

namespace ridola {
namespace {
// Longest slice counted by the toolkit's timer in one go: one day, well inside
// the signed 32-bit millisecond count it takes.
constexpr std::int64_t kMaxSlice = 86400000;

class TToolkitCountdown : public TCountdown {
 public:
  explicit TToolkitCountdown(std::function<void()> due) {
    FTimer.setSingleShot(true);
    // Precise timers would wake the idle program more often than needed.
    FTimer.setTimerType(Qt::CoarseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, [due = std::move(due)] { due(); });
  }
  void Start(int milliseconds) override { FTimer.start(milliseconds); }
  void Stop() override { FTimer.stop(); }
  std::int64_t Remaining() const override { return FTimer.isActive() ? std::max(FTimer.remainingTime(), 0) : -1; }

 private:
  QTimer FTimer;
};

class TToolkitClock : public TTimerClock {
 public:
  std::unique_ptr<TCountdown> NewCountdown(std::function<void()> due) override {
    return std::make_unique<TToolkitCountdown>(std::move(due));
  }
};

}  // namespace

TTimerClock& ToolkitClock() {
  static TToolkitClock clock;
  return clock;
}

TWindowTimer::TWindowTimer(std::int64_t interval, bool enabled, QObject* parent)
    : QObject(parent),
      FCountdown(ToolkitClock().NewCountdown([this] { Slice(); })),
      FInterval(std::max<std::int64_t>(interval, 0)) {
  SetEnabled(enabled);
}

void TWindowTimer::SetClock(TTimerClock& clock) {
  FCountdown = clock.NewCountdown([this] { Slice(); });
  if (FEnabled) Restart();
}

void TWindowTimer::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  if (enabled) {
    Restart();
  } else {
    FCountdown->Stop();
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
  return FRemaining + std::max<std::int64_t>(FCountdown->Remaining(), 0);
}

void TWindowTimer::Restart() {
  // A period of 0 never fires, as a window timer with no period does not.
  FCountdown->Stop();
  if (FInterval <= 0) return;
  std::int64_t slice = std::min(FInterval, kMaxSlice);
  FRemaining = FInterval - slice;
  FCountdown->Start(static_cast<int>(slice));
}

void TWindowTimer::Slice() {
  if (!FEnabled) return;
  if (FRemaining > 0) {
    std::int64_t slice = std::min(FRemaining, kMaxSlice);
    FRemaining -= slice;
    FCountdown->Start(static_cast<int>(slice));
    return;
  }
  // Re-arm before the handler runs: the handler may disable the timer or
  // change its period, and that must win.
  Restart();
  if (OnTimer) OnTimer();
}

}  // namespace ridola
