#include "app/logic/restore_drill.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ridola {
namespace {

// Monday 8 December 2025.
TDateTime At(int day, int hour, int minute = 0) {
  return EncodeDate(2025, 12, 8) + day + EncodeTime(hour, minute, 0, 0);
}

TEST(FirstDrillTime, IsTheComingWeekdayAtItsTime) {
  struct Case {
    const char* name;
    TDateTime now;
    int weekday;  // 0 = maandag
    TDateTime time;
    TDateTime first;
  } cases[] = {
      {"later today", At(0, 14), 0, EncodeTime(22, 30, 0, 0), At(0, 22, 30)},
      {"today's time has passed: next week", At(0, 23), 0, EncodeTime(22, 30, 0, 0), At(7, 22, 30)},
      {"exactly now: next week", At(0, 22, 30), 0, EncodeTime(22, 30, 0, 0), At(7, 22, 30)},
      {"sunday", At(0, 14), 6, EncodeTime(3, 0, 0, 0), At(6, 3)},
      {"wednesday, a time with a date part", At(0, 14), 2, EncodeDate(2012, 1, 28) + EncodeTime(1, 15, 0, 0),
       At(2, 1, 15)},
  };
  for (const Case& c : cases) EXPECT_NEAR(FirstDrillTime(c.now, {true, 1, c.weekday, c.time}), c.first, 1e-6) << c.name;
}

TEST(DrillScheduler, RunsOnceWhenItsTimeHasPassedThenEveryNWeeks) {
  TDateTime now = At(0, 14);
  TDrillSchedule schedule{true, 2, 1, EncodeTime(22, 0, 0, 0)};  // every two weeks, tuesday 22:00
  bool free = true;
  int runs = 0;
  TDrillScheduler scheduler;
  scheduler.Clock = [&] { return now; };
  scheduler.Schedule = [&] { return schedule; };
  scheduler.MayStart = [&] { return free; };
  TDateTime next = 0;
  scheduler.RunDrill = [&] {
    ++runs;
    EXPECT_TRUE(scheduler.Running());
    EXPECT_FALSE(scheduler.Tick(next));  // a tick while it runs
  };
  EXPECT_FALSE(scheduler.Tick(next));
  EXPECT_NEAR(next, At(1, 22), 1e-6);
  now = At(1, 21, 59);
  EXPECT_FALSE(scheduler.Tick(next));
  // Due, but the backup holds the database: the drill waits for a later tick.
  now = At(1, 22, 1);
  free = false;
  EXPECT_FALSE(scheduler.Tick(next));
  EXPECT_NEAR(next, At(1, 22), 1e-6);
  free = true;
  EXPECT_TRUE(scheduler.Tick(next));
  EXPECT_EQ(runs, 1);
  EXPECT_NEAR(next, At(15, 22), 1e-6);
  EXPECT_FALSE(scheduler.Tick(next));
  // The program was off for two months: one drill, then on in step.
  now = At(70, 9);
  EXPECT_TRUE(scheduler.Tick(next));
  EXPECT_EQ(runs, 2);
  EXPECT_NEAR(next, At(71, 22), 1e-6);
  // Switched off: nothing runs, and once on again it starts from its settings.
  schedule.on = false;
  now = At(80, 9);
  EXPECT_FALSE(scheduler.Tick(next));
  EXPECT_EQ(next, 0);
  schedule.on = true;
  schedule.weekday = 4;  // vrijdag
  EXPECT_FALSE(scheduler.Tick(next));
  EXPECT_NEAR(next, At(81, 22), 1e-6);
  EXPECT_EQ(runs, 2);
}

TEST(DrillReport, ShowsEachStepsTimeTheTotalAndTheStatus) {
  TDrillResult result;
  result.copy = "RIDOLA_1234_maandag.BAK";
  result.size = 1073741824;
  result.database = "Suite_hersteltest";
  result.steps = {{"Ophalen", 12.34, true}, {"Hash", 2.05, true}, {"Terugzetten", 40.0, false}};
  result.totalSeconds = 54.44;
  result.failedStep = "Terugzetten";
  result.message = "RESTORE DATABASE is terminating abnormally.";
  const std::string html = DrillReportHtml(result, "08-12-2025 22:00:00");
  for (const char* piece :
       {"Kopie: RIDOLA_1234_maandag.BAK<BR>", "Grootte: 1073741824 bytes<BR>", "Testdatabase: Suite_hersteltest<BR>",
        "Ophalen: 12,3 s<BR>", "Hash: 2,0 s<BR>", "Terugzetten: 40,0 s (mislukt)<BR>", "Totaal: 54,4 s<BR>",
        "Status hersteltest: Mislukt Hersteltest Terugzetten: RESTORE DATABASE is terminating abnormally.<BR>"})
    EXPECT_THAT(html, ::testing::HasSubstr(piece));
  result.failedStep.clear();
  result.passed = true;
  EXPECT_EQ(DrillStatus(result), "Hersteltest geslaagd");
}

}  // namespace
}  // namespace ridola
