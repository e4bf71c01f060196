#pragma once
// Lets code outside the window toolkit keep the window alive while it waits:
// the program installs a function that processes pending window messages.
#include <functional>

namespace ridola {

using PumpFunction = std::function<void()>;
void InstallPumpFunction(PumpFunction pump);  // empty removes it
// Runs the installed function, if any.
void Pump();

}  // namespace ridola
