#pragma once
// A clock for window timers that moves only when the test moves it, so a
// test sees exactly which events fall within a stretch of time.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/window_timer.h"

namespace ridola::test {

class ManualClock : public TTimerClock {
 public:
  std::unique_ptr<TCountdown> NewCountdown(std::function<void()> due) override {
    return std::make_unique<Countdown>(state_, std::move(due));
  }

  // Moves time on by `milliseconds`, running each countdown that runs out on
  // the way at its own moment, in order.
  void Advance(std::int64_t milliseconds) {
    const std::int64_t target = state_->now + milliseconds;
    for (;;) {
      Countdown* next = nullptr;
      for (Countdown* c : state_->countdowns) {
        if (c->dueAt >= 0 && c->dueAt <= target && (next == nullptr || c->dueAt < next->dueAt)) next = c;
      }
      if (next == nullptr) break;
      state_->now = next->dueAt;
      next->dueAt = -1;
      next->due();
    }
    state_->now = target;
  }

 private:
  struct Countdown;
  struct State {
    std::int64_t now = 0;
    std::vector<Countdown*> countdowns;
  };
  struct Countdown : TCountdown {
    Countdown(std::shared_ptr<State> state, std::function<void()> handler)
        : state(std::move(state)), due(std::move(handler)) {
      this->state->countdowns.push_back(this);
    }
    ~Countdown() override { std::erase(state->countdowns, this); }
    void Start(int milliseconds) override { dueAt = state->now + milliseconds; }
    void Stop() override { dueAt = -1; }
    std::int64_t Remaining() const override { return dueAt < 0 ? -1 : dueAt - state->now; }

    std::shared_ptr<State> state;
    std::function<void()> due;
    std::int64_t dueAt = -1;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ridola::test
