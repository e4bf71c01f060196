#pragma once
// A window timer: fires OnTimer every Interval milliseconds while enabled, on
// the window thread. Periods may exceed what the toolkit's own timer takes in
// one go (the scheduler needs up to 1440 days), so long periods are counted
// down in slices. Disabling and enabling again, or changing the period,
// restarts the countdown from the full period; enabling an enabled timer
// changes nothing.
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace ridola {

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

  // Set by the window: runs the handler (under the central error handler).
  std::function<void()> OnTimer;

 private:
  void Restart();
  void Slice();

  QTimer FTimer;
  std::int64_t FInterval;
  bool FEnabled = false;
  std::int64_t FRemaining = 0;  // still to count after the running slice
};

}  // namespace ridola
