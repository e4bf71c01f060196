#include "app/logic/scheduler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ridola {
namespace {

constexpr double kSecond = 1.0 / 86400.0;

// A scheduler wired to plain values, a clock the test moves, and a record of
// what it did to its timer and how often it clicked the backup button.
class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start = EncodeDate(2025, 12, 8) + EncodeTime(14, 5, 7, 0);
    now = start;
    volgende = Today0(start) - 1;  // as the window sets it at creation
    scheduler.Clock = [this] { return now; };
    scheduler.AutoBackupChecked = [this] { return autoBackup; };
    scheduler.DagenValue = [this] { return dagen; };
    scheduler.TijdstipTime = [this] { return tijdstip; };
    scheduler.SetTimerEnabled = [this](bool on) {
      timerEnabled = on;
      timerEvents.push_back(on ? "on" : "off");
    };
    scheduler.ClickBackup = [this] {
      ++runs;
      runTimerState.push_back(timerEnabled);
      if (onClick) onClick();
    };
  }
  static double Today0(double t) { return static_cast<double>(static_cast<long long>(t)); }

  TBackupScheduler scheduler;
  double start = 0, now = 0, volgende = 0;
  bool autoBackup = true;
  int dagen = 1;
  double tijdstip = EncodeDate(2012, 1, 28) + EncodeTime(3, 0, 0, 0);
  bool timerEnabled = true;
  std::vector<std::string> timerEvents;
  std::vector<bool> runTimerState;
  int runs = 0;
  std::function<void()> onClick;
};

TEST(NextBackupTime, IsTodayPlusIntervalAtTheChosenTimeOfDay) {
  const double now = EncodeDate(2025, 12, 8) + EncodeTime(14, 5, 7, 250);
  const double at3 = EncodeDate(2012, 1, 28) + EncodeTime(3, 0, 0, 0);
  struct Case {
    int dagen;
    double tijdstip;
    double expected;
  } cases[] = {
      {1, at3, EncodeDate(2025, 12, 9) + EncodeTime(3, 0, 0, 0)},
      {3, at3, EncodeDate(2025, 12, 11) + EncodeTime(3, 0, 0, 0)},
      {1440, at3, EncodeDate(2025, 12, 8) + 1440 + EncodeTime(3, 0, 0, 0)},
      // Only the time of day of the picker counts, not its date.
      {1, EncodeDate(2030, 5, 5) + EncodeTime(23, 30, 0, 0), EncodeDate(2025, 12, 9) + EncodeTime(23, 30, 0, 0)},
      {2, EncodeDate(2012, 1, 28), EncodeDate(2025, 12, 10)},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(NextBackupTime(now, c.dagen, c.tijdstip), c.expected, 1e-9) << c.dagen;
  }
}

TEST_F(SchedulerTest, FirstTickAfterStartBacksUpAtOnceThenWaitsForTheChosenTime) {
  now = start + 13 * kSecond;
  EXPECT_TRUE(scheduler.Tick(volgende));
  EXPECT_EQ(runs, 1);
  EXPECT_NEAR(volgende, EncodeDate(2025, 12, 9) + EncodeTime(3, 0, 0, 0), 1e-9);

  // Every 10 seconds until the chosen time: nothing, also exactly at it.
  for (now = start + 23 * kSecond; now < volgende; now += 3600 * kSecond) {
    EXPECT_FALSE(scheduler.Tick(volgende));
  }
  now = volgende;
  EXPECT_FALSE(scheduler.Tick(volgende));
  EXPECT_EQ(runs, 1);

  now = volgende + 10 * kSecond;
  EXPECT_TRUE(scheduler.Tick(volgende));
  EXPECT_EQ(runs, 2);
  EXPECT_NEAR(volgende, EncodeDate(2025, 12, 10) + EncodeTime(3, 0, 0, 0), 1e-9);
}

TEST_F(SchedulerTest, IntervalOfSeveralDaysKeepsTheTimeOfDay) {
  dagen = 3;
  now = start + 13 * kSecond;
  ASSERT_TRUE(scheduler.Tick(volgende));
  const double due = EncodeDate(2025, 12, 11) + EncodeTime(3, 0, 0, 0);
  EXPECT_NEAR(volgende, due, 1e-9);

  // The interval changes: the countdown restarts, the due time stays.
  scheduler.DagenChanged();
  EXPECT_EQ(timerEvents, (std::vector<std::string>{"off", "on", "off", "on"}));
  EXPECT_NEAR(volgende, due, 1e-9);

  now = due - 10 * kSecond;
  EXPECT_FALSE(scheduler.Tick(volgende));
  now = due + 10 * kSecond;
  EXPECT_TRUE(scheduler.Tick(volgende));
  EXPECT_EQ(runs, 2);
}

TEST_F(SchedulerTest, AutoBackupOffDoesNothingUntilSwitchedOn) {
  autoBackup = false;
  const double before = volgende;
  for (int i = 1; i <= 360; ++i) {
    now = start + i * 10 * kSecond;
    EXPECT_FALSE(scheduler.Tick(volgende));
  }
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(volgende, before);
  EXPECT_TRUE(timerEvents.empty());

  autoBackup = true;
  now += 10 * kSecond;
  EXPECT_TRUE(scheduler.Tick(volgende));
  EXPECT_EQ(runs, 1);
}

TEST_F(SchedulerTest, NoSecondRunFromInsideTheFirst) {
  now = start + 13 * kSecond;
  bool nested = true;
  onClick = [&] {
    // A timer event delivered while the run pumps messages, due again.
    double alsoDue = now - 1;
    nested = scheduler.Tick(alsoDue);
    EXPECT_TRUE(scheduler.Running());
  };
  EXPECT_TRUE(scheduler.Tick(volgende));
  EXPECT_FALSE(nested);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(runTimerState, std::vector<bool>{false});
  EXPECT_EQ(timerEvents, (std::vector<std::string>{"off", "on"}));
  EXPECT_FALSE(scheduler.Running());
}

TEST_F(SchedulerTest, FailingRunStillAdvancesAndReenablesTheTimer) {
  now = start + 13 * kSecond;
  onClick = [] { throw std::runtime_error("boom"); };
  EXPECT_THROW(scheduler.Tick(volgende), std::runtime_error);
  EXPECT_TRUE(timerEnabled);
  EXPECT_FALSE(scheduler.Running());
  EXPECT_GT(volgende, now);
}

TEST_F(SchedulerTest, WaitsWhileABackupStartedByHandRuns) {
  bool manualRun = true;
  scheduler.BackupRunning = [&] { return manualRun; };
  now = start + 13 * kSecond;
  const double before = volgende;
  EXPECT_FALSE(scheduler.Tick(volgende));
  EXPECT_EQ(volgende, before);
  manualRun = false;
  EXPECT_TRUE(scheduler.Tick(volgende));
}

}  // namespace
}  // namespace ridola
