#pragma once
// Measures how long the window's event loop went without running: a 10 ms
// timer notes the longest time between two of its ticks.
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace ridola {

// The window's event loop as the user meets it: a timer of 10 ms that notes
// the longest time between two of its ticks (start and stop count as ticks,
// so a loop that never runs shows the whole time), over the whole run and
// from a mark on.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Note(); });
  }
  void Start() {
    last_ = std::chrono::steady_clock::now();
    timer_.start();
  }
  void Mark() {
    Note();
    longestSinceMark_ = std::chrono::steady_clock::duration::zero();
  }
  void Stop() {
    Note();
    timer_.stop();
  }
  std::chrono::milliseconds Longest() const { return std::chrono::duration_cast<std::chrono::milliseconds>(longest_); }
  std::chrono::milliseconds LongestSinceMark() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(longestSinceMark_);
  }

 private:
  void Note() {
    const auto now = std::chrono::steady_clock::now();
    longest_ = std::max(longest_, now - last_);
    longestSinceMark_ = std::max(longestSinceMark_, now - last_);
    last_ = now;
  }
  QTimer timer_;
  std::chrono::steady_clock::time_point last_;
  std::chrono::steady_clock::duration longest_ = std::chrono::steady_clock::duration::zero();
  std::chrono::steady_clock::duration longestSinceMark_ = std::chrono::steady_clock::duration::zero();
};

}  // namespace ridola
