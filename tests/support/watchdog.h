#pragma once
// A hang's own bound for a test: unless disarmed within `limit`, runs
// `release` (which makes the hung call fail, e.g. by ending the server's
// connections) from a thread of its own.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ridola::test {

class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds limit, std::function<void()> release)
      : thread_([this, limit, release = std::move(release)] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, limit, [this] { return disarmed_; })) {
            fired_ = true;
            release();
          }
        }) {}
  ~Watchdog() { Disarm(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // Whether the bound ran out.
  bool Disarm() {
    {
      std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool disarmed_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace ridola::test
