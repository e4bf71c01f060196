#pragma once
// Lets code outside the window toolkit keep the window alive while it waits:
// the program installs a function that processes pending window messages.
#include <chrono>
#include <functional>
#include <future>
#include <utility>

namespace ridola {

using PumpFunction = std::function<void()>;
void InstallPumpFunction(PumpFunction pump);  // empty removes it
// Runs the installed function, if any.
void Pump();

// Runs `work` on a thread of its own and returns what it returns (or throws
// what it throws), running `pump` every 50 ms meanwhile: work that takes
// seconds must not hold the window.
template <typename Work>
auto RunWhilePumping(Work work, const std::function<void()>& pump) {
  auto running = std::async(std::launch::async, std::move(work));
  while (running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (pump) pump();
  }
  return running.get();
}

}  // namespace ridola
