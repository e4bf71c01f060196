#pragma once
// A window timer: fires OnTimer every Interval milliseconds while enabled, on
// the window thread. Periods may exceed what the toolkit's own timer takes in
// one go (the scheduler needs up to 1440 days), so long periods are counted
// down in slices. Disabling and enabling again, or changing the period,
// restarts the countdown from the full period; enabling an enabled timer
// changes nothing.
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

namespace ridola {

// One single-shot countdown at a time, calling its handler when it runs out.
class TCountdown {
 public:
  virtual ~TCountdown() = default;
  // Starts counting `milliseconds` afresh, dropping a running countdown.
  virtual void Start(int milliseconds) = 0;
  virtual void Stop() = 0;
  // Milliseconds left, 0 when due, -1 when stopped.
  virtual std::int64_t Remaining() const = 0;
};

// What window timers count time on. The program counts on the toolkit's
// timers; tests move a clock of their own.
class TTimerClock {
 public:
  virtual ~TTimerClock() = default;
  virtual std::unique_ptr<TCountdown> NewCountdown(std::function<void()> due) = 0;
};

// The toolkit's timers, on the thread of the window.
TTimerClock& ToolkitClock();

class TWindowTimer : public QObject {
  Q_OBJECT
 public:
  explicit TWindowTimer(std::int64_t interval, bool enabled, QObject* parent = nullptr);

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  std::int64_t Interval() const { return FInterval; }
  // Takes effect at once: an enabled timer restarts its countdown.
  void SetInterval(std::int64_t milliseconds);
  // Milliseconds left until the next event, -1 while disabled.
  std::int64_t RemainingTime() const;
  // Counts on `clock` from now on; an enabled timer restarts its countdown.
  void SetClock(TTimerClock& clock);

  // Set by the window: runs the handler (under the central error handler).
  std::function<void()> OnTimer;

 private:
  void Restart();
  void Slice();

  std::unique_ptr<TCountdown> FCountdown;
  std::int64_t FInterval;
  bool FEnabled = false;
  std::int64_t FRemaining = 0;  // still to count after the running slice
};

}  // namespace ridola
