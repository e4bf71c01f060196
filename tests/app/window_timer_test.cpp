#include "app/window_timer.h"

#include <QTest>
#include <gtest/gtest.h>

#include "manual_clock.h"
#include "qt_application.h"

namespace ridola {
namespace {

TEST(WindowTimer, FiresEveryPeriodWhileEnabledAndNeverWhileDisabled) {
  TestApplication();
  test::ManualClock clock;
  TWindowTimer timer(20, false, nullptr);
  timer.SetClock(clock);
  int fired = 0;
  timer.OnTimer = [&] {
    if (++fired == 3) timer.SetEnabled(false);
  };
  clock.Advance(60);
  EXPECT_EQ(fired, 0) << "a disabled timer never fires";
  timer.SetEnabled(true);
  clock.Advance(19);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(timer.RemainingTime(), 1);
  clock.Advance(1);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(timer.RemainingTime(), 20) << "the next period starts as the event fires";
  clock.Advance(1000);
  EXPECT_EQ(fired, 3) << "the handler's own disabling wins";
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.RemainingTime(), -1);
}

TEST(WindowTimer, EnablingAgainKeepsTheCountdownButARestartResetsIt) {
  TestApplication();
  test::ManualClock clock;
  TWindowTimer timer(400, false, nullptr);
  timer.SetClock(clock);
  timer.SetEnabled(true);
  clock.Advance(150);
  timer.SetEnabled(true);
  EXPECT_EQ(timer.RemainingTime(), 250) << "enabling an enabled timer must not restart it";
  timer.SetEnabled(false);
  timer.SetEnabled(true);
  EXPECT_EQ(timer.RemainingTime(), 400);
  clock.Advance(150);
  timer.SetInterval(400);  // the same period: nothing changes
  EXPECT_EQ(timer.RemainingTime(), 250);
  timer.SetInterval(300);
  EXPECT_EQ(timer.RemainingTime(), 300);
}

TEST(WindowTimer, TakesPeriodsBeyondThirtyTwoBits) {
  TestApplication();
  test::ManualClock clock;
  // 1440 days, the scheduler's longest interval.
  const std::int64_t period = 1440LL * 86400000LL;
  TWindowTimer timer(10000, true, nullptr);
  timer.SetClock(clock);
  int fired = 0;
  timer.OnTimer = [&] { ++fired; };
  timer.SetInterval(period);
  EXPECT_EQ(timer.Interval(), period);
  EXPECT_EQ(timer.RemainingTime(), period);
  clock.Advance(period - 1);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(timer.RemainingTime(), 1);
  clock.Advance(1);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(timer.RemainingTime(), period);
}

// The program's timers count on the toolkit's clock.
TEST(WindowTimer, ToolkitClockFiresAndStops) {
  TestApplication();
  TWindowTimer timer(20, false, nullptr);
  EXPECT_EQ(timer.RemainingTime(), -1);
  int fired = 0;
  timer.OnTimer = [&] {
    if (++fired == 3) timer.SetEnabled(false);
  };
  timer.SetEnabled(true);
  EXPECT_GE(timer.RemainingTime(), 0);
  EXPECT_LE(timer.RemainingTime(), 20);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !timer.Enabled(); }, 5000));
  EXPECT_EQ(fired, 3);
}

}  // namespace
}  // namespace ridola
