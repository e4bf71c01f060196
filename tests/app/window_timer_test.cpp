#include "app/window_timer.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include "qt_application.h"

namespace ridola {
namespace {

TEST(WindowTimer, FiresRepeatedlyWhileEnabledAndStopsWhenDisabled) {
  TestApplication();
  TWindowTimer timer(20, false, nullptr);
  int fired = 0;
  timer.OnTimer = [&] {
    if (++fired == 3) timer.SetEnabled(false);
  };
  QTest::qWait(60);
  EXPECT_EQ(fired, 0) << "a disabled timer never fires";
  timer.SetEnabled(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fired == 3; }, 2000));
  QTest::qWait(80);
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.RemainingTime(), -1);
}

TEST(WindowTimer, EnablingAgainKeepsTheCountdownButARestartResetsIt) {
  TestApplication();
  TWindowTimer timer(400, true, nullptr);
  QTest::qWait(150);
  timer.SetEnabled(true);
  EXPECT_LT(timer.RemainingTime(), 330) << "enabling an enabled timer must not restart it";
  timer.SetEnabled(false);
  timer.SetEnabled(true);
  EXPECT_GT(timer.RemainingTime(), 350);
}

TEST(WindowTimer, TakesPeriodsBeyondThirtyTwoBits) {
  TestApplication();
  // 1440 days, the scheduler's longest interval.
  const std::int64_t period = 1440LL * 86400000LL;
  TWindowTimer timer(10000, true, nullptr);
  bool fired = false;
  timer.OnTimer = [&] { fired = true; };
  timer.SetInterval(period);
  EXPECT_EQ(timer.Interval(), period);
  EXPECT_GT(timer.RemainingTime(), period - 1000);
  // Coarse timers may run a few percent of their slice (one day) late.
  EXPECT_LT(timer.RemainingTime(), period + 86400000 / 10);
  QTest::qWait(30);
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace ridola
