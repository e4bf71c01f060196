#pragma once
// What the tables of faults through the proxy share: its words, and the
// bound a cell keeps. A test takes them with `using namespace
// test::fault_cells;`.
#include <chrono>

#include "tests/support/fault_proxy.h"

namespace ridola::test::fault_cells {

using test::Fault;
using test::FaultPlan;
using test::FaultProxy;
using Kind = Fault::Kind;

// The time-out a cell gives its client's connect and reads: short, so that a
// table of stalls ends in seconds.
constexpr int kTimeoutMs = 1000;
// What a cell may take beyond it: connecting, a reply or two, the window's
// database stamp and the failure's own mail.
constexpr std::chrono::milliseconds kMargin{2000};

}  // namespace ridola::test::fault_cells
