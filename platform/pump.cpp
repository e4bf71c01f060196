#include "platform/pump.h"

namespace ridola {
namespace {
PumpFunction& Installed() {
  static PumpFunction pump;
  return pump;
}
}  // namespace

void InstallPumpFunction(PumpFunction pump) { Installed() = std::move(pump); }

void Pump() {
  if (Installed()) Installed()();
}

}  // namespace ridola
